/*
 * Turns classic insets into wall toolpaths and answers area queries on a layer's parts. Each inset
 * polygon becomes a closed line whose junctions all carry one width, and the innermost inset,
 * shrunk by half its line width, becomes the area left for skin and infill. The layer queries
 * append part by part to the caller's polygons without clearing them first, so results from
 * several layers can be gathered in one object.
 */
#include "storage/slice_layer.h"

#include "utils/checked_conversion.h"

namespace plyra
{

namespace
{
//! One closed line per polygon of wall, all with the given indices and width.
VariableWidthLines linesFromWall(const Polygons& wall, size_t wall_index, float width)
{
    const coord_t junction_width = truncateOr<coord_t>(width, 0);
    VariableWidthLines lines;
    lines.reserve(wall.size());
    for (const ClipperLib::Path& polygon : wall)
    {
        ExtrusionLine& line = lines.emplace_back(wall_index, false);
        line.is_closed = true;
        line.junctions.reserve(polygon.size());
        for (const IntPoint& point : polygon)
        {
            line.junctions.emplace_back(point, junction_width, wall_index);
        }
    }
    return lines;
}
} // namespace

void SliceLayerPart::setWallToolpathsFromInsets()
{
    if (insets.empty())
    {
        return;
    }
    // A wall without a recorded width counts as 0 wide, so a short inset_line_widths never causes
    // a read past its end.
    const auto widthOf = [this](size_t wall) { return wall < inset_line_widths.size() ? inset_line_widths[wall] : 0.0f; };
    for (size_t wall = 0; wall < insets.size(); ++wall)
    {
        // Lists are appended, so wall_toolpaths must be empty beforehand for list position and
        // wall index to agree.
        wall_toolpaths.push_back(linesFromWall(insets[wall], wall, widthOf(wall)));
    }
    // The early return on empty insets keeps size() - 1 from wrapping around. With a last width of
    // 400, the offset below is -200, from the wall's centre line to its inner edge.
    const float half_width = widthOf(insets.size() - 1) * 0.5f; // single precision, as the width is kept
    inner_area = insets.back().offset(truncateOr<int>(-half_width, 0));
}

void SliceLayerPart::prependFixedOuterWall()
{
    if (insets.empty())
    {
        return;
    }
    const float width = inset_line_widths.empty() ? 0.0f : inset_line_widths[0];
    wall_toolpaths.insert(wall_toolpaths.begin(), linesFromWall(insets[0], 0, width));
    // The insert moved each existing list back one place, so the former wall 0 now sits at 1 and
    // takes that index.
    for (size_t wall = 1; wall < wall_toolpaths.size(); ++wall)
    {
        for (ExtrusionLine& line : wall_toolpaths[wall])
        {
            line.inset_idx = wall;
        }
    }
}

SkinPositionType SliceLayerPart::getInsideWallsKind() const
{
    bool roof = false;
    bool floor = false;
    // Infill counts as other content, so a part with roofing above infill gives OTHER, as does one
    // with both roofing and flooring or with nothing inside.
    bool other = ! infill_area.empty();
    for (const SkinPart& skin : skin_parts)
    {
        roof = roof || ! skin.roofing_fill.empty();
        floor = floor || ! skin.flooring_fill.empty();
        other = other || ! skin.skin_fill.empty();
    }
    if (roof && ! floor && ! other)
    {
        return SkinPositionType::ROOFING;
    }
    if (floor && ! roof && ! other)
    {
        return SkinPositionType::FLOORING;
    }
    return SkinPositionType::OTHER;
}

const Polygons& SliceLayerPart::getOwnInfillArea() const
{
    return infill_area_own ? *infill_area_own : infill_area;
}

Polygons SliceLayer::getOutlines(bool external_polys_only) const
{
    Polygons result;
    getOutlines(result, external_polys_only);
    return result;
}

void SliceLayer::getOutlines(Polygons& result, bool external_polys_only) const
{
    for (const SliceLayerPart& part : parts)
    {
        if (external_polys_only)
        {
            if (! part.outline.empty())
            {
                result.add(part.outline[0]);
            }
        }
        else
        {
            result.add(part.print_outline);
        }
    }
}

void SliceLayer::getExpandOuterAreas(Polygons& result) const
{
    for (const SliceLayerPart& part : parts)
    {
        result.add(part.expand_outer_area);
    }
}

void SliceLayer::getSecondOrInnermostWalls(Polygons& result) const
{
    for (const SliceLayerPart& part : parts)
    {
        // The choice goes by the number of insets, so an empty second wall adds nothing and does
        // not fall back to the first.
        if (part.insets.size() >= 2)
        {
            result.add(part.insets[1]);
        }
        else if (part.insets.size() == 1)
        {
            result.add(part.insets[0]);
        }
        else
        {
            result.add(part.outline);
        }
    }
}

} // namespace plyra

// AreaSupport: refinement of the support infill parts: walls and density
// levels, combined thicker layers, small parts and simplification.
#include "support/area_support.h"

#include "geometry/polygon_utils.h"
#include "infill/infill.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <cmath>

namespace plyra
{

namespace
{

//! Closed-interval overlap on both axes: boxes that only touch overlap; an empty box overlaps nothing.
bool boxesOverlap(const AABB& a, const AABB& b)
{
    return a.max.X >= b.min.X && b.max.X >= a.min.X && a.max.Y >= b.min.Y && b.max.Y >= a.min.Y;
}

// All the settings used for support here come from the extruder that prints the infill.
// storage.meshgroup must be set before this is called, because it is dereferenced unchecked.
const ExtruderTrain& supportInfillTrain(const SliceDataStorage& storage)
{
    const MeshGroup& group = *storage.meshgroup;
    return group.getExtruderTrain(group.support_infill_extruder_nr);
}

/*!
 * The one wall of a tree's branch part and the area inside it. A branch
 * round and wide all round gets the wall that the variable-width walls would
 * give it, a line of constant width half a line inside the outline, without
 * a skeleton (thousands of branches a layer under a wide overhang); any
 * other part gets the variable-width wall.
 */
Polygons branchWall(std::vector<VariableWidthLines>& toolpaths, Polygons& outline, coord_t line_width, const SliceMeshStorage& mesh)
{
    // Three line widths leave room for a wall on both sides and at least one line width between
    // them: with 400 micron lines the branch must be 1200 wide. An outline with a hole has more
    // than one polygon and takes the general path.
    if (outline.size() == 1 && line_width > 0 && PolygonUtils::roundishWidth(outline[0]) >= 3 * line_width)
    {
        const Polygons centre = outline.offset(-static_cast<int>(line_width / 2));
        Polygons inside = outline.offset(-static_cast<int>(line_width));
        // The inward offsets can split the shape or make it vanish. Nothing has been added to
        // toolpaths yet, so such a part can still fall through to the variable-width walls.
        if (centre.size() == 1 && centre[0].size() >= 3 && inside.size() == 1)
        {
            ExtrusionLine wall(0, false);
            // The closed flag also protects this wall later: simplifySupportInfillParts drops
            // short lines only when they are open.
            wall.is_closed = true;
            for (const IntPoint& point : centre[0])
            {
                wall.junctions.emplace_back(point, line_width, 0);
            }
            toolpaths.push_back(VariableWidthLines{ std::move(wall) });
            return inside;
        }
    }
    return Infill::generateWallToolPaths(toolpaths, outline, 1, line_width, 0, mesh);
}
} // namespace

// Gives each part its walls and a list of nested infill areas, one per density level. A region
// that ends soon above lies in every entry, and one that continues far upward lies only in the
// later ones. Entries are appended, so a second run would add the levels again. The other passes
// read these lists and must come after this one.
void AreaSupport::generateGradualSupport(SliceDataStorage& storage)
{
    if (storage.meshes.empty())
    {
        return;
    }
    const coord_t h = storage.layer_height;
    const ExtruderTrain& train = supportInfillTrain(storage);
    const int layer_count = std::min(storage.layer_count, static_cast<int>(storage.support.supportLayers.size()));
    // The height is a divisor below, and the cost list has layer_count - 1 entries, so a count of
    // zero would turn into a huge size.
    if (h <= 0 || layer_count < 2)
    {
        return;
    }
    const int gradual_steps = train.gradual_support_infill_steps;
    const coord_t step_height = train.gradual_support_infill_step_height;
    // Rounds to the nearest whole number of layers: a step of 300 at a layer height of 200 gives
    // (100 + 300) / 200 = 2. Negative step heights become 0 and are raised to 1 further down.
    int step_layers = step_height + h / 2 <= 0 ? 0 : static_cast<int>((h / 2 + step_height) / h);
    if (step_layers < 1 && gradual_steps > 0)
    {
        // Fewer than one layer per step would never walk upward.
        logWarning("gradual_support_infill_step_height = %lld microns is below half a layer; each density step takes one layer\n", static_cast<long long>(step_height));
    }
    // With zero layers per step, skip would be 0 and the upward walk would never advance past its
    // end.
    step_layers = std::max(step_layers, 1);
    // Looks at one layer above per eight or fewer, rather than at every one. For 20 layers per
    // step, ceil(2.5) gives 3 samples, 6.67 layers apart; for 5 layers there is one sample, 5
    // layers up.
    const float sub_steps = std::max(1.0f, std::ceil(static_cast<float>(step_layers) * 0.125f));
    const float skip = static_cast<float>(step_layers) / sub_steps;
    const coord_t line_width = train.support_line_width;
    const SliceMeshStorage& first_mesh = storage.meshes.front();
    std::vector<SupportLayer>& layers = storage.support.supportLayers;
    const int total_layer_count = storage.layer_count;
    const bool tree = train.getSettingAsSupportStructure("support_structure") == ESupportStructure::TREE;

    // Each layer writes only its own parts; the layers above are only read
    // (their outlines). Layers with the most to do start first: under a wide
    // overhang a few layers of a tree hold most of the parts.
    std::vector<uint64_t> costs(static_cast<size_t>(layer_count - 1), 0);
    for (size_t layer = 0; layer < costs.size(); ++layer)
    {
        for (const SupportInfillPart& part : layers[layer].support_infill_parts)
        {
            for (ConstPolygonRef path : part.outline)
            {
                // The number of outline points stands in for the work that the polygon operations
                // on a layer will take.
                costs[layer] += path.size();
            }
        }
    }
    parallel_for_costliest_first(costs, [&](size_t layer_position) {
        const int layer_idx = static_cast<int>(layer_position);
        for (SupportInfillPart& part : layers[static_cast<size_t>(layer_idx)].support_infill_parts)
        {
            if (part.outline.empty())
            {
                continue;
            }
            // Wall generation takes the outline by non-const reference, so it works on a copy.
            // Threads handling lower layers read part.outline at the same time, and it must stay
            // as it is.
            Polygons outline = part.outline;
            const Polygons infill_area = tree && part.wall_count == 1 ? branchWall(part.wall_lines, outline, line_width, first_mesh)
                                                                      : Infill::generateWallToolPaths(part.wall_lines, outline, static_cast<size_t>(std::max(part.wall_count, 0)), line_width, 0, first_mesh);
            // Shrinks as the walk goes up and is not reset between density steps, so what is left
            // after a step has support in all the layers sampled so far.
            Polygons still_supported = infill_area;
            for (int density_step = 0; density_step < gradual_steps; ++density_step)
            {
                const float walk_end = static_cast<float>(layer_idx + (density_step + 1) * step_layers);
                // For layer 10 with 20 layers per step, the walk starts at 16 and samples layers
                // 16, 22 and 29, ending before 30. Truncating the start leaves slack, so rounding
                // errors in the additions cannot push the last sample past walk_end.
                for (float upper = std::trunc(static_cast<float>(layer_idx + density_step * step_layers) + skip); upper <= walk_end; upper += skip)
                {
                    const int upper_idx = static_cast<int>(upper);
                    // Above the last layer there is no support, so the whole part counts as ending
                    // within this step.
                    if (upper_idx >= total_layer_count || upper_idx >= static_cast<int>(layers.size()))
                    {
                        still_supported.clear();
                        break;
                    }
                    Polygons upper_outlines;
                    for (const SupportInfillPart& upper_part : layers[static_cast<size_t>(upper_idx)].support_infill_parts)
                    {
                        if (boxesOverlap(upper_part.outline_box, part.outline_box))
                        {
                            upper_outlines.add(upper_part.outline);
                        }
                    }
                    still_supported = still_supported.intersection(upper_outlines);
                }
                // Nothing continues upward, so this step's area would be the whole infill area.
                // The push after the loop adds exactly that, and stopping here avoids a duplicate
                // entry.
                if (still_supported.empty())
                {
                    break;
                }
                // Holds what ended within the steps so far. If the left half of a part ends in the
                // first of two steps and the right half goes on, the entries are left half, left
                // half, whole. The inner list starts with one area, for infill one layer thick.
                part.infill_area_per_combine_per_density.push_back({ infill_area.difference(still_supported) });
            }
            part.infill_area_per_combine_per_density.push_back({ infill_area });
        }
    });
}

// Moves infill that several layers share into the top layer of each group, to be printed thicker
// there, and takes it out of the layers below. Within a density level, index k holds the area that
// is k + 1 layers thick.
void AreaSupport::combineSupportInfillLayers(SliceDataStorage& storage)
{
    const coord_t h = std::max<coord_t>(1, storage.layer_height);
    const ExtruderTrain& train = supportInfillTrain(storage);
    // Rounds to the nearest number of layers: a thickness of 300 at a layer height of 100 gives
    // (50 + 300) / 100 = 3.
    const int g = static_cast<int>(std::max<coord_t>(1, (h / 2 + train.support_infill_sparse_thickness) / h));
    if (g <= 1)
    {
        return;
    }
    std::vector<SupportLayer>& layers = storage.support.supportLayers;
    // Comes out as 0 for every g, since (g - 1) % g is g - 1. The tops are therefore layers 0, g,
    // 2g and so on; layer 0 has nothing under it, and layers above the last top stay uncombined.
    const int first_top = (g - 1) - ((g - 1) % g);
    int last_top = std::min(storage.layer_count, static_cast<int>(layers.size())) - 1;
    if (last_top < 0)
    {
        return;
    }
    last_top -= last_top % g;

    // A top layer and the g - 1 layers under it belong to it alone, so the
    // groups run concurrently.
    parallel_for<int>(
        first_top, last_top + 1,
        [&](int top_idx) {
            // Goes down one layer at a time, and each round builds on the one before. With g = 3
            // and top 6, layer 5 moves shared area from index 0 to index 1, then layer 4 moves
            // shared area from index 1 to index 2.
            for (int combine = 1; combine < g && combine <= top_idx && top_idx - combine >= first_top; ++combine)
            {
                std::vector<SupportInfillPart>& lower_parts = layers[static_cast<size_t>(top_idx - combine)].support_infill_parts;
                for (SupportInfillPart& part : layers[static_cast<size_t>(top_idx)].support_infill_parts)
                {
                    if (part.outline.empty() || part.infill_area_per_combine_per_density.empty())
                    {
                        continue;
                    }
                    const size_t level_count = part.infill_area_per_combine_per_density.size();
                    for (size_t level = 0; level < level_count; ++level)
                    {
                        std::vector<Polygons>& areas = part.infill_area_per_combine_per_density[level];
                        if (areas.size() < static_cast<size_t>(combine))
                        {
                            continue;
                        }
                        Polygons result;
                        for (SupportInfillPart& lower : lower_parts)
                        {
                            if (! boxesOverlap(lower.outline_box, part.outline_box))
                            {
                                continue;
                            }
                            // Slivers narrower than about 400 microns are not worth combining.
                            const Polygons common = areas[static_cast<size_t>(combine - 1)].intersection(lower.outline).offset(-200).offset(200);
                            if (common.empty())
                            {
                                continue;
                            }
                            result.add(common);
                            // Taking the shared area out of the thinner entry keeps it from being
                            // printed twice, and keeps the next lower part from claiming it again.
                            areas[static_cast<size_t>(combine - 1)] = areas[static_cast<size_t>(combine - 1)].difference(common);
                            const size_t lower_levels = lower.infill_area_per_combine_per_density.size();
                            // The top part's last level covers all its infill, so it must also
                            // clear any further levels of the lower part. With 2 levels above and
                            // 4 below, level 0 clears level 0, and level 1 clears levels 1, 2 and
                            // 3.
                            const size_t last_level = level + 1 == level_count ? (lower_levels == 0 ? 0 : lower_levels - 1) : level;
                            for (size_t lower_level = level; lower_level <= last_level && lower_level < lower_levels; ++lower_level)
                            {
                                std::vector<Polygons>& lower_areas = lower.infill_area_per_combine_per_density[lower_level];
                                if (! lower_areas.empty())
                                {
                                    // Index 0 is the only entry a lower layer has, because only
                                    // top layers gain thicker ones.
                                    lower_areas[0] = lower_areas[0].difference(common);
                                }
                            }
                        }
                        // Added even when empty, so that an index keeps matching its thickness and
                        // the next round finds its source area.
                        areas.push_back(std::move(result));
                    }
                }
            }
        },
        g);
}

// Drops parts that have no walls and no single area larger than a square one line width wide:
// 160000 square microns for a 400 micron line. Run before the infill areas exist, it would drop
// every part without walls.
void AreaSupport::removeSmallSupportInfillParts(SliceDataStorage& storage)
{
    const double threshold = static_cast<double>(supportInfillTrain(storage).support_line_width);
    const double threshold2 = threshold * threshold;
    for (SupportLayer& layer : storage.support.supportLayers)
    {
        std::vector<SupportInfillPart>& parts = layer.support_infill_parts;
        size_t part_idx = 0;
        while (part_idx < parts.size())
        {
            const SupportInfillPart& part = parts[part_idx];
            bool keep = part.wall_count > 0;
            for (const std::vector<Polygons>& level : part.infill_area_per_combine_per_density)
            {
                for (const Polygons& area : level)
                {
                    // Areas are tested one by one, not summed. The sign of an area depends on the
                    // winding direction, hence the absolute value.
                    keep = keep || std::abs(area.area()) > threshold2;
                }
            }
            if (keep)
            {
                ++part_idx;
                continue;
            }
            if (part_idx + 1 != parts.size())
            {
                // Filling the gap with the last part avoids shifting the rest, but does not keep
                // the order of the parts. The index stays put so that the moved part is tested
                // too.
                parts[part_idx] = std::move(parts.back());
            }
            parts.pop_back();
        }
    }
}

void AreaSupport::simplifySupportInfillParts(SliceDataStorage& storage)
{
    if (storage.meshes.empty())
    {
        return;
    }
    const SliceMeshStorage& first_mesh = storage.meshes.front();
    const int max_resolution = static_cast<int>(first_mesh.meshfix_maximum_resolution);
    const int max_deviation = static_cast<int>(first_mesh.meshfix_maximum_deviation);
    std::vector<SupportLayer>& layers = storage.support.supportLayers;
    // Each layer changes only its own parts, so the layers can run concurrently. The first mesh's
    // resolution limits apply to the support of all meshes.
    parallel_for<size_t>(0, layers.size(), [&](size_t layer_idx) {
        for (SupportInfillPart& part : layers[layer_idx].support_infill_parts)
        {
            for (std::vector<Polygons>& level : part.infill_area_per_combine_per_density)
            {
                for (Polygons& area : level)
                {
                    area.simplify(max_resolution, max_deviation, false);
                }
            }
            const std::vector<std::vector<Polygons>>& levels = part.infill_area_per_combine_per_density;
            const bool has_infill = ! levels.empty() && ! levels.front().empty() && ! levels.front().front().empty();
            if (has_infill)
            {
                continue;
            }
            // Walls are all that prints of this part: short open bits of wall only make blobs.
            for (size_t inset = part.wall_lines.size(); inset-- > 0;)
            {
                VariableWidthLines& lines = part.wall_lines[inset];
                for (size_t line_idx = lines.size(); line_idx-- > 0;)
                {
                    // Lengths are in microns, so open lines under 1 mm go, while closed loops stay
                    // however short they are.
                    if (! lines[line_idx].is_closed && lines[line_idx].getLength() < 1000)
                    {
                        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line_idx));
                    }
                }
                if (lines.empty())
                {
                    part.wall_lines.erase(part.wall_lines.begin() + static_cast<std::ptrdiff_t>(inset));
                }
            }
        }
    });
}

} // namespace plyra

/*
 * Cuts areas out of a layer's support parts and adds new parts from polygons. A cut can shrink a
 * part, split it or leave nothing; splits go to the end of the list and emptied parts are removed
 * after the loop, so indices stay valid while it runs. Part order is not kept.
 */
#include "storage/support_layer.h"

#include <cstddef>
#include <vector>

namespace plyra
{

namespace
{
// Borders count: boxes that only touch overlap.
bool boxesOverlap(const AABB& a, const AABB& b)
{
    return b.max.X >= a.min.X && a.max.X >= b.min.X && b.max.Y >= a.min.Y && a.max.Y >= b.min.Y;
}
} // namespace

void SupportLayer::excludeAreasFromSupportInfillAreas(const Polygons& exclude_polygons, const AABB& exclude_polygons_boundary_box)
{
    // Fixed before the loop because splits are appended during it; they are already cut and need
    // no second pass.
    const size_t original_count = support_infill_parts.size();
    std::vector<size_t> emptied;
    for (size_t part_idx = 0; part_idx < original_count; ++part_idx)
    {
        // A cheap box test skips the costly polygon difference for parts the exclusion cannot
        // reach, which relies on the given box enclosing all of exclude_polygons.
        if (! boxesOverlap(support_infill_parts[part_idx].outline_box, exclude_polygons_boundary_box))
        {
            continue;
        }
        const Polygons remaining = support_infill_parts[part_idx].outline.difference(exclude_polygons);
        if (remaining.empty())
        {
            emptied.push_back(part_idx);
            continue;
        }
        std::vector<PolygonsPart> pieces = remaining.splitIntoParts();
        if (pieces.empty())
        {
            emptied.push_back(part_idx);
            continue;
        }
        // Piece 0 is left for the original slot, so three pieces add two parts that inherit the
        // original's settings.
        for (size_t piece = 1; piece < pieces.size(); ++piece)
        {
            const SupportInfillPart& original = support_infill_parts[part_idx]; // the list may have grown
            SupportInfillPart split(pieces[piece], original.line_width, original.producer_flag, original.wall_count, original.line_distance_override);
            support_infill_parts.push_back(std::move(split));
        }
        SupportInfillPart& part = support_infill_parts[part_idx];
        part.outline = std::move(pieces[0]);
        part.outline_box = AABB(part.outline); // keeps overlap tests right for the smaller part
    }
    // From the highest index down: the last part moves into the removed slot.
    for (auto it = emptied.rbegin(); it != emptied.rend(); ++it)
    {
        // With 5 parts and 0 and 4 emptied, going upward would move emptied part 4 into slot 0 and
        // then index past the end.
        const size_t idx = *it;
        // The last part has nothing to fill its slot with, so it is just popped, which avoids
        // moving it onto itself.
        if (idx + 1 != support_infill_parts.size())
        {
            support_infill_parts[idx] = std::move(support_infill_parts.back());
        }
        support_infill_parts.pop_back();
    }
}

void SupportLayer::addInfillPartsFromAreas(const Polygons& area, coord_t line_width, int wall_count, bool producer_flag, coord_t line_distance_override)
{
    for (const PolygonsPart& part : area.splitIntoParts(true))
    {
        support_infill_parts.emplace_back(part, line_width, producer_flag, wall_count, line_distance_override);
    }
}

} // namespace plyra

// SkinInfillAreaComputation: the mesh-wide infill passes (infill support, gradual infill, combined infill layers).
#include "infill/infill.h"
#include "layers/skin_infill_area_computation.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "utils/checked_conversion.h"
#include "utils/exception_capture.h"

#include <algorithm>
#include <vector>
#include <cmath>
#include <cstdint>
#include <limits>

namespace plyra
{

namespace
{

//! Boxes that touch count as overlapping.
bool boxesOverlap(const AABB& a, const AABB& b)
{
    return a.min.X <= b.max.X && b.min.X <= a.max.X && a.min.Y <= b.max.Y && b.min.Y <= a.max.Y;
}

//! A length as the int that the offset operations take, clamped into range.
int offsetDistance(coord_t distance)
{
    return static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// Works downwards because each layer needs the already shrunk own infill of the layer above. A
// part keeps the own infill that lies under that infill, or where the layer above has no infill
// area and the span is too wide to bridge. The top layer stays as it is, and only infill_area_own
// is written.
void SkinInfillAreaComputation::buildInfillSupport(SliceMeshStorage& mesh)
{
    const double angle = mesh.getSettingInRadiansOfOneTurn("infill_support_angle");
    const coord_t layer_height = mesh.getSettingInMicrons("layer_height");
    // A steep angle gives a distance beyond any offset; the clamp keeps it finite.
    const double bridging = static_cast<double>(layer_height) * (std::tan(angle) - 0.01);
    const coord_t max_distance = std::numeric_limits<int>::max() / 2;
    // With 200 micron layers and an angle of 45 degrees, bridging is 200 * (1 - 0.01), about 198
    // microns. A value that is not finite becomes the positive limit.
    const coord_t distance = std::isfinite(bridging) ? std::clamp<coord_t>(truncateOr<coord_t>(bridging, bridging > 0 ? max_distance : -max_distance), -max_distance, max_distance) : max_distance;

    const size_t layer_count = mesh.layers.size();
    // A single layer has nothing above it to hold up, and with no layers the unsigned layer_count
    // - 1 below would wrap around.
    if (layer_count < 2)
    {
        return;
    }
    // The decrement sits in the condition, so the body starts at layer_count - 2 and still runs
    // for layer 0: five layers give 3, 2, 1, 0.
    for (size_t layer_idx = layer_count - 1; layer_idx-- > 0;)
    {
        const SliceLayer& layer_above = mesh.layers[layer_idx + 1];
        Polygons inside_above;
        Polygons infill_above;
        for (const SliceLayerPart& part_above : layer_above.parts)
        {
            inside_above.add(part_above.infill_area);
            infill_above.add(part_above.getOwnInfillArea());
        }

        for (SliceLayerPart& part : mesh.layers[layer_idx].parts)
        {
            if (part.infill_area.empty())
            {
                continue;
            }
            // Shrinking drops what can be bridged from the edges: at 198 microns, a strip less
            // than 396 wide vanishes. What remains outside the infill area above needs support.
            const Polygons unsupported = part.infill_area.offset(offsetDistance(-distance)).difference(inside_above);
            // Grows the remainder back, 50 microns past the edge it was shrunk from; the
            // intersection below cuts off what sticks out.
            const Polygons needed = unsupported.offset(offsetDistance(distance + 50)).difference(inside_above);
            const Polygons supporting = infill_above.unionPolygons(needed, ClipperLib::pftNonZero);
            part.infill_area_own = supporting.intersection(part.getOwnInfillArea());
        }
    }
}

void SkinInfillAreaComputation::buildGradualInfillAreas(SliceMeshStorage& mesh, coord_t gradual_infill_step_height, int max_infill_steps)
{
    const coord_t layer_height = std::max<coord_t>(1, mesh.getSettingInMicrons("layer_height"));
    const bool no_small_gaps_heuristic = mesh.getSettingBoolean("skin_no_small_gaps_heuristic");
    const int bottom_layers = mesh.getSettingAsCount("bottom_layers");
    const int top_layers = mesh.getSettingAsCount("top_layers");
    const size_t infill_wall_count = static_cast<size_t>(std::max(0, mesh.getSettingAsCount("infill_wall_line_count")));
    const coord_t infill_line_width = mesh.getSettingInMicrons("infill_line_width");
    const coord_t infill_overlap = mesh.getSettingInMicrons("infill_overlap_mm") / 2;
    const double min_infill_area_setting = mesh.getSettingAsNumber("min_infill_area");
    const double min_infill_area = min_infill_area_setting > 0.0 ? min_infill_area_setting : 0.16;

    // Steps of at least one layer and a skip of at least one layer: a step
    // height below half a layer would otherwise never move up.
    const coord_t step_layers_wide = std::max<coord_t>(1, (layer_height / 2 + std::max<coord_t>(0, gradual_infill_step_height)) / layer_height);
    const uint32_t step_layers = static_cast<uint32_t>(std::min<coord_t>(step_layers_wide, std::numeric_limits<int32_t>::max()));
    float skip = no_small_gaps_heuristic ? 8.0f : 1.0f;
    // Spaces the layers looked at evenly, so that the last one falls on the end of the step. With
    // the heuristic on and 20 layers per step, ceil(20 / 8) = 3 layers are checked, about 6.67
    // apart; with it off, skip is 1.
    skip = static_cast<float>(step_layers) / std::max(1.0f, std::ceil(static_cast<float>(step_layers) / skip));
    skip = std::max(1.0f, skip);

    const int64_t layer_count = static_cast<int64_t>(mesh.layers.size());
    const int64_t min_layer = bottom_layers;
    const int64_t max_layer = layer_count - top_layers - 1;

    // Layers are independent here: each writes only its own parts and reads
    // the own infill areas of the layers above, which are kept until every
    // layer is done (dropped in the loop after this one).
    // Which parts got their density levels from their own infill area: only
    // those give it up afterwards; the others keep theirs.
    std::vector<std::vector<char>> leveled(static_cast<size_t>(layer_count));
    for (int64_t layer_idx = 0; layer_idx < layer_count; ++layer_idx)
    {
        leveled[static_cast<size_t>(layer_idx)].assign(mesh.layers[static_cast<size_t>(layer_idx)].parts.size(), 0);
    }
    // An exception may not leave the body of an OpenMP loop, so it is held here and thrown on
    // after the loop, before any own infill area is dropped.
    ExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t layer_idx = 0; layer_idx < layer_count; ++layer_idx)
    {
        capture.run([&] {
            std::vector<SliceLayerPart>& parts = mesh.layers[static_cast<size_t>(layer_idx)].parts;
            for (size_t part_idx = 0; part_idx < parts.size(); ++part_idx)
            {
                SliceLayerPart& part = parts[part_idx];
                // A local copy, because the call below changes it while threads working on lower
                // layers may be reading this part's own infill area.
                Polygons own_infill = part.getOwnInfillArea(); // grown by the overlap in the call
                Polygons area = Infill::generateWallToolPaths(part.infill_walls, own_infill, infill_wall_count, infill_line_width, infill_overlap, mesh);
                area.removeSmallAreas(min_infill_area);

                if (area.empty() || layer_idx < min_layer || layer_idx > max_layer)
                {
                    // One level with one empty entry. leveled stays 0, so this part keeps its own
                    // infill area.
                    part.infill_area_per_combine_per_density.emplace_back(1);
                    continue;
                }

                // less_dense only shrinks from step to step, so each level pushed contains the one
                // before it. With 8 layers per step and a skip of 1, layer 10 checks layers 11 to
                // 18 in step 0 and 19 to 26 in step 1.
                Polygons less_dense = area;
                for (int step = 0; step < max_infill_steps; ++step)
                {
                    const double first_upper = static_cast<double>(layer_idx) + static_cast<double>(step) * step_layers;
                    const double last_upper = first_upper + step_layers;
                    for (float upper = static_cast<float>(first_upper) + skip;; upper += skip)
                    {
                        // Tells a step cut short by the top of the mesh from one that had already
                        // ended. With 100 layers, 8 per step and a skip of 1, layer 95 reaches 100
                        // while its step lasts to 103, so less_dense is cleared; layer 91 has its
                        // step end at 99 and keeps its result.
                        if (static_cast<double>(upper) >= static_cast<double>(layer_count))
                        {
                            // A walk that reaches above the mesh leaves nothing to be denser for.
                            if (std::floor(static_cast<double>(upper)) <= last_upper)
                            {
                                less_dense.clear();
                            }
                            break;
                        }
                        // Truncated before the comparison, so a float sum that drifts slightly
                        // above the last layer of the step still counts as that layer.
                        const int64_t upper_idx = static_cast<uint32_t>(upper);
                        if (static_cast<double>(upper_idx) > last_upper)
                        {
                            break;
                        }
                        Polygons above;
                        for (const SliceLayerPart& part_above : mesh.layers[static_cast<size_t>(upper_idx)].parts)
                        {
                            if (boxesOverlap(part.bounding_box, part_above.bounding_box))
                            {
                                above.add(part_above.getOwnInfillArea());
                            }
                        }
                        less_dense = less_dense.intersection(above);
                    }
                    // With nothing sparser left, this step's level would equal the whole area,
                    // which is pushed after the loop anyway. A part close to the top thus gets the
                    // whole area as its first, densest level.
                    if (less_dense.empty())
                    {
                        break;
                    }
                    part.infill_area_per_combine_per_density.emplace_back(1, area.difference(less_dense));
                }
                part.infill_area_per_combine_per_density.emplace_back(1, area);
                leveled[static_cast<size_t>(layer_idx)][part_idx] = 1;
            }
        });
    }
    capture.rethrowIfCaught();

    for (int64_t layer_idx = 0; layer_idx < layer_count; ++layer_idx)
    {
        std::vector<SliceLayerPart>& parts = mesh.layers[static_cast<size_t>(layer_idx)].parts;
        for (size_t part_idx = 0; part_idx < parts.size(); ++part_idx)
        {
            if (leveled[static_cast<size_t>(layer_idx)][part_idx])
            {
                parts[part_idx].infill_area_own.reset();
            }
        }
    }
}

void SkinInfillAreaComputation::combineSparseInfillLayers(SliceMeshStorage& mesh, int amount)
{
    const int64_t layer_count = static_cast<int64_t>(mesh.layers.size());
    const int top_layers = mesh.getSettingAsCount("top_layers");
    const int bottom_layers = mesh.getSettingAsCount("bottom_layers");
    if (layer_count == 0 || layer_count - 1 < top_layers || mesh.getSettingInMicrons("infill_line_distance") <= 0 || amount <= 1)
    {
        return;
    }

    const int64_t min_layer = (std::max<int64_t>(0, bottom_layers) + amount - 1) / amount * amount;
    // With 100 layers, 4 bottom and 4 top layers and an amount of 3, min_layer is 4 rounded up to
    // 6, highest is 95, and the last group ends at layer 93.
    const int64_t highest = layer_count - top_layers - 1;
    // Rounded down to a multiple, also for negative values.
    const int64_t max_layer = highest >= 0 ? highest / amount * amount : -((-highest + amount - 1) / amount * amount);
    if (min_layer > max_layer)
    {
        return;
    }

    for (int64_t layer_idx = min_layer; layer_idx <= max_layer; layer_idx += amount)
    {
        SliceLayer& layer = mesh.layers[static_cast<size_t>(layer_idx)];
        // Entry i of a density level is printed i + 1 layers thick. For layer 9 and an amount of
        // 3, round 1 moves what layer 8 shares from entry 0 to entry 1, and round 2 moves what
        // layer 7 shares from entry 1 to entry 2, so an area grows thicker only through adjoining
        // layers.
        for (int combine = 1; combine < amount; ++combine)
        {
            // The group at min_layer has nothing below to take from: with min_layer 6, layer 6
            // stops at once, while layer 9 takes from 8 and 7.
            if (layer_idx < combine || layer_idx - combine < min_layer)
            {
                break;
            }
            SliceLayer& lower_layer = mesh.layers[static_cast<size_t>(layer_idx - combine)];
            for (SliceLayerPart& part : layer.parts)
            {
                const size_t level_count = part.infill_area_per_combine_per_density.size();
                for (size_t density_idx = 0; density_idx < level_count; ++density_idx)
                {
                    std::vector<Polygons>& level = part.infill_area_per_combine_per_density[density_idx];
                    if (level.size() < static_cast<size_t>(combine))
                    {
                        continue; // not filled by the gradual infill: nothing to move
                    }
                    Polygons result;
                    for (SliceLayerPart& lower_part : lower_layer.parts)
                    {
                        if (! boxesOverlap(part.bounding_box, lower_part.bounding_box))
                        {
                            continue;
                        }
                        // The open and close drop slivers of the overlap.
                        const Polygons overlap = level[static_cast<size_t>(combine - 1)].intersection(lower_part.infill_area).offset(-200).offset(200);
                        result.add(overlap);
                        // Taken out of the thinner entry, so the same area is not kept in two
                        // thicknesses.
                        level[static_cast<size_t>(combine - 1)] = level[static_cast<size_t>(combine - 1)].difference(overlap);

                        std::vector<std::vector<Polygons>>& lower_levels = lower_part.infill_area_per_combine_per_density;
                        if (lower_levels.empty())
                        {
                            continue;
                        }
                        // The last level of the upper part also stands for any further levels of
                        // the lower part: if the upper part has one level and the lower three, the
                        // overlap is cut from all three. An earlier level cuts only the level with
                        // its own index.
                        const size_t highest_level = density_idx + 1 == level_count ? lower_levels.size() - 1 : density_idx;
                        for (size_t lower_density = density_idx; lower_density <= highest_level && lower_density < lower_levels.size(); ++lower_density)
                        {
                            if (! lower_levels[lower_density].empty())
                            {
                                // Only entry 0 needs cutting: a lower layer lies between two
                                // multiples of amount, so it never collects thicker entries
                                // itself.
                                lower_levels[lower_density][0] = lower_levels[lower_density][0].difference(overlap);
                            }
                        }
                    }
                    // Pushed even when empty, so that an entry's index keeps matching its
                    // thickness in the next round.
                    level.push_back(std::move(result));
                }
            }
        }
    }
}

} // namespace plyra

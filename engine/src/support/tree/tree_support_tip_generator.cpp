// TreeSupportTipGenerator: its settings, the roof areas, the dropped
// overhangs and the per-layer roof output.
#include "support/tree/tree_support_tip_generator.h"

#include "storage/slice_data_storage.h"
#include "support/tree/branch_geometry.h"
#include "support/tree/tree_model_volumes.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace plyra
{

namespace
{
// Stands for "no limit" in a layer count. It is the largest int64_t and not the largest uint64_t,
// so a count up to this value can be cast to int64_t without turning negative, as the drop loop
// does with its lag.
constexpr uint64_t largest_count = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

int offsetDistance(coord_t distance)
{
    // Narrowing directly could flip the sign: with a 32 bit int, 3000000000 would become
    // -1294967296 and an outset would turn into an inset. Clamping first keeps the direction of
    // the distance.
    return static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! How many layers an area that no safe outset reaches may be carried down.
uint64_t maxDropLayers(double support_angle_degrees, const TreeSupportSettings& config)
{
    const double angle = support_angle_degrees / 180.0 * M_PI;
    coord_t speed = std::numeric_limits<coord_t>::max();
    // From 90 degrees on the tangent gives no usable step, so speed stays at its maximum and the
    // xy distance counts as one layer at most.
    if (angle < M_PI / 2.0)
    {
        speed = truncateOr<coord_t>(std::tan(angle) * static_cast<double>(config.layer_height), std::numeric_limits<coord_t>::max());
        // An angle close to 0 gives no sideways step per layer, so no number of layers would cover
        // the xy distance and the count is left unlimited.
        if (speed <= 0)
        {
            return largest_count;
        }
    }
    const coord_t half = speed / 2;
    // A step of 1 micron halves to 0, which would divide by zero below.
    if (half == 0)
    {
        return largest_count;
    }
    const uint64_t xy = static_cast<uint64_t>(std::max<coord_t>(config.xy_distance, 0));
    // Rounds up. At 50 degrees and 200 micron layers the step is 238 and its half 119; an xy
    // distance of 700 then needs (700 + 118) / 119 = 6 layers. Twice the top gap is the lower
    // bound of the result.
    const uint64_t layers = (xy + static_cast<uint64_t>(half) - 1) / static_cast<uint64_t>(half);
    return std::max(layers, 2 * config.top_gap_layers);
}
} // namespace

// Derives the values that the later steps read. Many of these members have no default, so the
// order of the assignments matters: tips_make_roof reads minimum_roof_area, support_roof_layers
// and fake_roof_enabled, and tip_roof_area reads tips_make_roof. Moving one above its source would
// use an undefined value.
TreeSupportTipGenerator::TreeSupportTipGenerator(const SliceMeshStorage& mesh, TreeModelVolumes& volumes)
    : config(mesh)
    , volumes(volumes)
{
    // The copied settings may already hold heights; without clearing, push_back would append after
    // them and the index would no longer match the mesh layer.
    config.layer_heights.clear();
    for (const SliceLayer& layer : mesh.layers)
    {
        config.layer_heights.push_back(static_cast<coord_t>(layer.print_z));
    }
    const coord_t line_width = config.support_line_width;
    const coord_t layer_height = std::max<coord_t>(config.layer_height, 1);

    fake_roof_enabled = ! mesh.support_roof_enable;
    minimum_support_area = mesh.minimum_support_area;
    minimum_roof_area = fake_roof_enabled ? std::max(minimum_support_area, 100.0) : mesh.minimum_roof_area;
    if (fake_roof_enabled)
    {
        support_roof_layers = 1;
    }
    else
    {
        const coord_t roof_height = mesh.getSettingInMicrons("support_roof_height");
        // Rounds to the nearest whole layer: a height of 1000 with layers of 300 gives 1150 / 300
        // = 3, a height of 1100 gives 1250 / 300 = 4. A height under half a layer gives 0, which
        // means no roof.
        support_roof_layers = roof_height <= 0 ? 0 : static_cast<uint64_t>((roof_height + layer_height / 2) / layer_height);
    }

    double top_rate = mesh.getSettingAsNumber("support_tree_top_rate");
    // Written as a negated comparison so that a NaN is caught too, not only 0 and negative rates.
    if (! (top_rate > 0.0))
    {
        logWarning("Tree support: 'support_tree_top_rate' = '%s' leaves no spacing between tips; no tree support tips for mesh %d\n",
                   mesh.getSettingString("support_tree_top_rate").c_str(), mesh.mesh_idx);
        usable = false;
        top_rate = 100.0; // keeps the values below defined; nothing is placed with them
    }
    const coord_t pattern_factor = config.support_pattern == EFillMethod::TRIANGLES ? 3 : config.support_pattern == EFillMethod::GRID ? 2 : 1;
    // With a line width of 400, a rate of 10 and a min_radius of 400 this is 4000 + 400 = 4400. A
    // grid pattern then doubles the distance between tip lines to 8800, because its lines are
    // shared out over two directions.
    tip_spacing = truncateOr<coord_t>(static_cast<double>(line_width) * 100.0 / top_rate + static_cast<double>(std::max<coord_t>(2 * config.min_radius - line_width, 0)), 0);
    tip_line_distance = tip_spacing * pattern_factor;
    roof_line_distance = fake_roof_enabled ? truncateOr<coord_t>(static_cast<double>(line_width) * 100.0 / top_rate * static_cast<double>(pattern_factor), 0)
                                           : mesh.getSettingInMicrons("support_roof_line_distance");
    roof_grow = fake_roof_enabled ? 0 : mesh.getSettingInMicrons("support_roof_offset");
    const double min_radius = static_cast<double>(config.min_radius);
    // The radius is in microns and the roof area in mm², hence the factor of one million. A radius
    // of 800 gives about 2.01 mm², so with a minimum of 1 mm² a single tip counts as a roof.
    tips_make_roof = min_radius * min_radius * M_PI > minimum_roof_area * 1000000.0 && support_roof_layers != 0 && ! fake_roof_enabled;
    limit_branch_reach = mesh.getSettingBoolean("support_tree_limit_branch_reach");
    branch_reach_limit = limit_branch_reach ? mesh.getSettingInMicrons("support_tree_branch_reach_limit") : 0;
    overhang_layer_delta = std::min<uint64_t>(mesh.overhang_basic_areas.size(), config.top_gap_layers + 1);
    xy_overrides = config.support_xy_overrides_z == ESupportXYOverridesZ::XY_OVERRIDES_Z;
    max_drop_layers = maxDropLayers(mesh.getSettingAsNumber("support_angle"), config);
    tip_roof_area = tips_make_roof ? min_radius * min_radius / 1000000.0 * M_PI : 0.0;

    // The smallest distance between tip lines at which two neighbouring tips
    // do not merge before they have grown apart at the slow move distance.
    uint64_t layers = config.tip_layers;
    const double move_slow = static_cast<double>(config.move_limit_slow);
    // The loop below ends only if the gap, growing by twice the slow move distance per layer,
    // outruns the growing radius. Where it does not, the search is skipped and tip_layers is used.
    if (config.move_limit_slow > 0 && 2.0 * move_slow > static_cast<double>(config.branch_radius) * config.radius_growth_per_layer)
    {
        layers = 1;
        // With a slow move of 100, a line width of 400 and a radius that stays at 500, four layers
        // give 800 - 400 = 400, which is too little, and five give 600, so the search stops at 5.
        while (2 * config.move_limit_slow * static_cast<coord_t>(layers) - line_width < config.getRadius(layers, 0.0))
        {
            ++layers;
        }
    }
    min_tip_distance = line_width + 2 * config.getRadius(layers, 0.0) + 50;
    // Never more than twice the closest distance either: with sparse ordinary
    // support (lines 30 mm apart) the tip lines would otherwise bridge tens of
    // millimetres under the roof.
    fake_roof_tip_distance = std::clamp<coord_t>(2 * config.min_radius + std::max<coord_t>(config.line_spacing, 0), min_tip_distance, 2 * min_tip_distance);

    const size_t overhang_layers = mesh.overhang_basic_areas.size();
    // These four lists share one index, the layer number, and are sized here once so that parallel
    // work on different layers never has to grow them.
    inserted_tip_points.resize(overhang_layers);
    roof_areas.resize(overhang_layers);
    roof_top_areas.resize(overhang_layers);
    tip_roof_areas.resize(overhang_layers);
}

// A tip that may end on the model only has to clear the collision on its own layer. One that must
// reach the plate is also kept out of the places from which the fast move cannot get it there.
const Polygons& TreeSupportTipGenerator::tipAvoidance(LayerIndex layer) const
{
    const AvoidanceKind kind = config.may_rest_on_model ? AvoidanceKind::CollisionOnly : AvoidanceKind::FastMove;
    return volumes.getAvoidance(config.getRadius(0, 0.0), layer, kind, config.may_rest_on_model, ! xy_overrides);
}

void TreeSupportTipGenerator::dropOverhangAreas(const SliceMeshStorage& mesh, std::vector<Polygons>& result, bool roof)
{
    const coord_t outset = roof ? roof_grow : support_grow;
    const coord_t collision_radius = roof ? 0 : config.getRadius(0, 0.0);
    const int64_t overhang_layers = static_cast<int64_t>(mesh.overhang_basic_areas.size());
    const int64_t delta = static_cast<int64_t>(overhang_layer_delta);
    // Layer L supports the overhang of layer L + delta, so the last delta layers have nothing
    // above them to support. With 100 overhang layers and a delta of 3, end is 97 and layer 96
    // reads overhang 99.
    const int32_t end = static_cast<int32_t>(std::max<int64_t>(overhang_layers - delta, 0));
    const bool min_xy = ! xy_overrides;

    // What each layer drops onto the layers below it, applied in layer order afterwards.
    std::vector<std::vector<std::pair<int32_t, Polygons>>> dropped_by_layer(static_cast<size_t>(std::max(end, 0)));
    parallel_for<int32_t>(1, end, [&](int32_t layer) {
        const Polygons& overhang = mesh.overhang_basic_areas[static_cast<size_t>(layer + delta)];
        // Pieces go only to layers below this one, so a result with exactly as many entries as the
        // layer number is still long enough.
        if (overhang.empty() || static_cast<int64_t>(result.size()) < layer)
        {
            return;
        }
        const Polygons& collision = volumes.getCollision(collision_radius, layer, min_xy);
        // Shrinking the zero-radius collision leaves a core that dropped pieces must never enter,
        // while the ring around it stays open to them.
        const Polygons model = volumes.getCollision(0, layer, min_xy).offset(offsetDistance(-config.xy_distance_min), ClipperLib::jtRound);
        const coord_t safe_step = truncateOr<coord_t>(static_cast<double>(config.min_radius) * 1.75 + static_cast<double>(config.xy_distance_min), 0);
        const Polygons reach = BranchGeometry::offsetAvoidingStepwise(overhang, outset, collision, safe_step, 0, 1, config.line_spacing / 2, &config.simplifier);
        // What is carried down is the part of the plain outset that the stepwise one did not reach
        // and that lies in the collision but outside the core.
        Polygons dropped = overhang.offset(offsetDistance(outset)).difference(reach).intersection(collision).difference(model);
        // From layer 10 with a limit of 4 the piece goes to layers 9, 8, 7 and 6; from layer 3 it
        // goes to 2 and 1, as layer 0 is never a target. The piece is stored before it is cut, so
        // it still lands on the first layer where it leaves the collision.
        for (uint64_t lag = 1; lag <= max_drop_layers && layer - static_cast<int64_t>(lag) >= 1 && ! dropped.empty(); ++lag)
        {
            const int32_t below = layer - static_cast<int32_t>(lag);
            dropped_by_layer[static_cast<size_t>(layer)].emplace_back(below, dropped);
            dropped = dropped.intersection(volumes.getCollision(collision_radius, below, min_xy).offset(5)).unionPolygons().difference(model);
        }
    });
    for (auto& drops : dropped_by_layer)
    {
        for (auto& [below, area] : drops)
        {
            result[static_cast<size_t>(below)].add(area);
        }
    }
    // Several layers may drop overlapping pieces onto one layer; add only collects them, so they
    // are merged once at the end.
    parallel_for<size_t>(0, result.size(), [&](size_t layer) { result[layer] = result[layer].unionPolygons(); });
}

void TreeSupportTipGenerator::calculateRoofAreas(const SliceMeshStorage& mesh)
{
    const size_t overhang_layers = mesh.overhang_basic_areas.size();
    const int64_t delta = static_cast<int64_t>(overhang_layer_delta);
    const coord_t tip_radius = config.getRadius(0, 0.0);
    // Each layer's forbidden ground is read for its own roof, for the roof of
    // the layer above and for the candidates: made once, on first use.
    std::vector<Polygons> forbidden_areas(overhang_layers);
    std::vector<std::once_flag> forbidden_made(overhang_layers);
    const auto forbidden = [&](int32_t layer) -> const Polygons& {
        const size_t index = static_cast<size_t>(layer);
        // The avoidance holds for the centre of a tip, so it is shrunk by the tip radius to get
        // the ground closed to the roof itself. Parallel layers may ask for the same entry, and
        // call_once makes the later ones wait for the finished area.
        std::call_once(forbidden_made[index], [&] { forbidden_areas[index] = tipAvoidance(layer).offset(offsetDistance(-tip_radius), ClipperLib::jtRound); });
        return forbidden_areas[index];
    };

    std::vector<Polygons> potential(overhang_layers);
    std::vector<Polygons> dropped(overhang_layers);
    std::vector<Polygons> additional(overhang_layers);
    if (xy_overrides)
    {
        dropOverhangAreas(mesh, dropped, true);
    }

    // Each layer's roof reaches down support_roof_layers layers; the pieces
    // are collected per layer and laid onto the lower layers in order.
    const int32_t end = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(overhang_layers) - delta, 0));
    std::vector<std::vector<std::pair<int32_t, Polygons>>> roofs_by_layer(static_cast<size_t>(end));
    parallel_for<int32_t>(0, end, [&](int32_t layer) {
        const size_t overhang_layer = static_cast<size_t>(layer + delta);
        if (mesh.overhang_basic_areas[overhang_layer].empty())
        {
            return;
        }
        Polygons overhang = overhang_layer < mesh.overhang_full_areas.size() ? mesh.overhang_full_areas[overhang_layer] : Polygons();
        // Without the xy override nothing was dropped, and the union merely joins the overhang's
        // own parts.
        overhang = overhang.unionPolygons(dropped[static_cast<size_t>(layer)]);
        Polygons full = BranchGeometry::offsetAvoidingStepwise(overhang, roof_grow, forbidden(layer), config.support_line_width, 0, 1, config.line_spacing / 2, &config.simplifier);
        // With three roof layers, layer 10 fills targets 10, 9 and 8, while layer 2 fills only 2
        // and 1. Stopping at 1 keeps target - 1 a valid layer.
        for (uint64_t depth = 0; depth < support_roof_layers && layer - static_cast<int64_t>(depth) >= 1; ++depth)
        {
            const int32_t target = layer - static_cast<int32_t>(depth);
            // Each target is cut by the ground of the layer beneath it, where the roof has to be
            // held up. The cuts add up on the way down, so a roof can only lose area with depth,
            // and once it is nearly gone the deeper targets are skipped.
            full = full.difference(forbidden(target - 1));
            if (fake_roof_enabled)
            {
                full.removeSmallAreas(minimum_roof_area, false);
            }
            if (! (full.area() > 5.0))
            {
                break;
            }
            roofs_by_layer[static_cast<size_t>(layer)].emplace_back(target, full);
        }
    });
    for (size_t layer = 0; layer < roofs_by_layer.size(); ++layer)
    {
        for (auto& [target, area] : roofs_by_layer[layer])
        {
            // Only the piece at depth 0 lies directly under its overhang gap; it is recorded apart
            // because the fractional layer repeats just that one.
            if (target == static_cast<int32_t>(layer))
            {
                roof_top_areas[layer].add(area);
            }
            potential[static_cast<size_t>(target)].add(area);
        }
    }

    // Close gaps narrower than twice the minimum xy distance that removing
    // the avoidance opened.
    const int closing = offsetDistance(config.xy_distance_min);
    parallel_for<size_t>(0, overhang_layers, [&](size_t layer) {
        const Polygons united = potential[layer].unionPolygons();
        const Polygons closed = united.offset(closing).unionPolygons().offset(-closing);
        // The original is joined back in, so closing can only add area and never rounds a piece of
        // the roof away.
        potential[layer] = potential[layer].unionPolygons(closed);
    });

    const double smallest_roof = std::max(tip_roof_area, minimum_roof_area);
    parallel_for<size_t>(0, overhang_layers, [&](size_t layer) {
        if (potential[layer].empty())
        {
            return;
        }
        const Polygons candidate = potential[layer].difference(forbidden(static_cast<int32_t>(layer)));
        if (fake_roof_enabled)
        {
            Polygons kept = candidate;
            kept.removeSmallAreas(smallest_roof, false);
            additional[layer].add(kept);
            return;
        }
        // A roof fragment survives only next to a roof of allowed size within
        // the roof height above or below it.
        const size_t first = layer - std::min<size_t>(support_roof_layers, layer);
        const size_t last = layer + std::min<size_t>(support_roof_layers + 1, overhang_layers - layer);
        Polygons neighbourhood;
        for (size_t k = first; k < last; ++k)
        {
            // Other tasks read these same lists for their own neighbourhoods, so survivors go into
            // additional and reach roof_areas only after the loop has ended.
            neighbourhood = neighbourhood.unionPolygons(roof_areas[k].unionPolygons(potential[k]));
        }
        neighbourhood.removeSmallAreas(smallest_roof, false);
        for (const PolygonsPart& part : candidate.splitIntoParts())
        {
            if (! part.intersection(neighbourhood).empty())
            {
                additional[layer].add(part);
            }
        }
    });
    parallel_for<size_t>(0, overhang_layers, [&](size_t layer) { roof_areas[layer] = roof_areas[layer].unionPolygons(additional[layer]); });
}

// Hands the roof of one layer either to placed_line_areas, for fake roofs, or to the support
// layer. It reads the finished roof areas of this layer and the one below, so it must run after
// calculateRoofAreas and after the tip roofs are added.
void TreeSupportTipGenerator::writeRoofOfLayer(SliceDataStorage& storage, LayerIndex layer_index, std::vector<Polygons>& additional_support_areas,
                                               std::vector<std::vector<FakeRoofArea>>& placed_line_areas)
{
    const size_t layer = static_cast<size_t>(layer_index.value);
    // A top gap of 500 with layers of 200 leaves a remainder of 100, so the gap ends inside a
    // layer and the roof needs a fractional layer.
    const bool fractional = config.top_gap % std::max<coord_t>(config.layer_height, 1) != 0;
    if (fake_roof_enabled)
    {
        if (layer >= placed_line_areas.size())
        {
            return;
        }
        placed_line_areas[layer].emplace_back(roof_areas[layer], roof_line_distance, false);
        if (fractional && layer > 0)
        {
            placed_line_areas[layer].emplace_back(roof_top_areas[layer - 1].intersection(roof_areas[layer - 1]), roof_line_distance, true);
        }
        return;
    }
    if (layer >= storage.support.supportLayers.size())
    {
        return;
    }
    SupportLayer& support_layer = storage.support.supportLayers[layer];
    const Polygons roofs = roof_areas[layer].unionPolygons(tip_roof_areas[layer]);
    // With support walls but no roof walls, a part too small for a roof line would print nothing
    // as roof, so each part is tried on its own and sorted by whether any line comes out.
    if (config.support_wall_count > 0 && config.support_roof_wall_count == 0)
    {
        // A roof that cannot hold a single roof line is printed as support,
        // which its walls outline.
        for (const PolygonsPart& part : roofs.splitIntoParts())
        {
            const bool holds_lines = ! BranchGeometry::makeSupportLines(cross_fill_provider, part, config, true, layer_index, roof_line_distance, false, false).empty();
            if (! holds_lines && layer < additional_support_areas.size())
            {
                additional_support_areas[layer].add(part);
            }
            else if (holds_lines)
            {
                support_layer.support_roof.add(part);
            }
        }
        if (layer < additional_support_areas.size())
        {
            additional_support_areas[layer] = additional_support_areas[layer].unionPolygons();
        }
        support_layer.support_roof = support_layer.support_roof.unionPolygons();
        return;
    }
    if (fractional && layer > 0)
    {
        // The topmost roof repeats on the fractional layer above it.
        const Polygons fraction = roof_top_areas[layer - 1].intersection(roof_areas[layer - 1].unionPolygons(tip_roof_areas[layer - 1]));
        support_layer.support_fractional_roof = support_layer.support_fractional_roof.unionPolygons(fraction);
        // The fraction is also added to the ordinary roof, so this layer's roof covers both; the
        // union below merges the overlap.
        support_layer.support_roof.add(fraction);
    }
    support_layer.support_roof = support_layer.support_roof.unionPolygons(roofs);
}

} // namespace plyra

// Mesh planners of the G-code writer: the sparse infill of a layer part (combined layers, density steps, skin edge support, infill walls).
#include "writer/fff_gcode_writer.h"
#include "writer/fff_gcode_writer_mesh_common.h"
#include "infill/infill.h"
#include "infill/spaghetti_infill_path_generator.h"
#include "order/inset_order_optimizer.h"
#include "plan/layer_plan.h"
#include "plan/path_config_storage.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "utils/logoutput.h"
#include "utils/random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace plyra
{

namespace
{
//! Whether the pattern's scan lines are joined along the contour when it is zig-zaggified.
bool connectsLines(EFillMethod pattern)
{
    switch (pattern)
    {
    case EFillMethod::LINES:
    case EFillMethod::GRID:
    case EFillMethod::CUBIC:
    case EFillMethod::TETRAHEDRAL:
    case EFillMethod::QUARTER_CUBIC:
    case EFillMethod::TRIANGLES:
    case EFillMethod::TRIHEXAGON:
        return true;
    // ZIG_ZAG and CONCENTRIC end up here too. The planners combine the result with zig_zaggify, so
    // connect_lines stays false for those patterns even when zig-zagging is on.
    default:
        return false;
    }
}

/*!
 * The infill angle of a layer: the mesh's angle list walked once per
 * "infill_sparse_thickness" worth of layers of \p layer_height (at most
 * MAX_INFILL_COMBINE layers, as many as are combined).
 */
double infillAngle(const SliceMeshStorage& mesh, int layer_nr, coord_t layer_height)
{
    if (mesh.infill_angles.empty())
    {
        return 45.0;
    }
    // A layer height below 1 micron is raised to 1, because it is the divisor two lines further
    // down.
    const uint64_t height = static_cast<uint64_t>(std::max<coord_t>(1, layer_height));
    const coord_t thickness = std::max<coord_t>(0, mesh.getSettingInMicrons("infill_sparse_thickness"));
    // As many layers as the slicing stage combines: no more than there are path configurations.
    const uint64_t combined = std::clamp<uint64_t>((static_cast<uint64_t>(thickness) + height / 2) / height, 1, MAX_INFILL_COMBINE);
    // Layers that are combined share one angle: with two combined, layers 4 and 5 both use index
    // 2. Negative layer numbers are treated as layer 0.
    return cycleAngle(mesh.infill_angles, static_cast<size_t>(static_cast<uint64_t>(std::max(0, layer_nr)) / combined));
}

//! The centre of the mesh's box moved by the infill offset: where the pattern is anchored.
IntPoint infillOrigin(const SliceMeshStorage& mesh)
{
    // The box belongs to the whole mesh, not to a part or a layer, so the anchor is the same for
    // each part and layer and the pattern lines up from one layer to the next.
    const IntPoint centre((mesh.bounding_box.min.x + mesh.bounding_box.max.x) / 2, (mesh.bounding_box.min.y + mesh.bounding_box.max.y) / 2);
    return centre + IntPoint(mesh.getSettingInMicrons("infill_offset_x"), mesh.getSettingInMicrons("infill_offset_y"));
}

//! The first point of a randomly drawn non-empty path; none without one.
std::optional<IntPoint> randomPathStart(const Polygons& paths)
{
    // Drawing from the indices of non-empty paths keeps the random index within range and
    // guarantees that the chosen path has a point 0. The draw uses the current generator state, so
    // callers reseed first.
    std::vector<size_t> candidates;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        if (! paths[i].empty())
        {
            candidates.push_back(i);
        }
    }
    if (candidates.empty())
    {
        return std::nullopt;
    }
    return paths[candidates[randomIndex(candidates.size())]][0];
}

// A set may hold groups that contain no lines, so checking the outer vector for emptiness would
// not be enough to tell whether there is anything to print.
bool hasWalls(const std::vector<VariableWidthLines>& wall_set)
{
    return std::any_of(wall_set.begin(), wall_set.end(), [](const VariableWidthLines& group) { return ! group.empty(); });
}
} // namespace

// Entry point for the infill of one part. Spaghetti infill replaces the regular planning
// completely. Otherwise the areas that span several layers are planned first, followed by the
// single-layer ones, and the result is true if either planner reports true.
bool FffGcodeWriter::planPartInfill(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part)
{
    if (extruder_nr != mesh.infill_extruder_nr)
    {
        return false;
    }
    if (mesh.getSettingBoolean("spaghetti_infill_enabled"))
    {
        return SpaghettiInfillPathGenerator::processSpaghettiInfill(storage, this, plan, mesh, static_cast<int>(mesh_idx), extruder_nr, mesh_config, part);
    }
    // Both results are stored before they are combined. Writing the two calls directly around the
    // || would skip the single-layer infill whenever combined infill was planned.
    const bool combined = planCombinedLayerInfill(storage, plan, mesh, mesh_idx, extruder_nr, mesh_config, part);
    const bool single = planLayerInfill(storage, plan, mesh, mesh_idx, extruder_nr, mesh_config, part);
    return combined || single;
}

// Plans the infill that is printed once for several layers. The areas are indexed by density step
// first and by combine index second; index 0 is single-layer infill and is left to
// planLayerInfill. Each combine index has its own path configuration, so paths are gathered over
// all density steps of one index and then planned together.
bool FffGcodeWriter::planCombinedLayerInfill(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part)
{
    const std::vector<std::vector<Polygons>>& areas = part.infill_area_per_combine_per_density;
    const coord_t base_distance = mesh.getSettingInMicrons("infill_line_distance");
    // Fewer than two entries in the first density step means that there is nothing beyond
    // single-layer infill. The check on areas.empty() has to come before the access to areas[0].
    if (extruder_nr != mesh.getSettingAsExtruderNr("infill_extruder_nr") || base_distance <= 0 || areas.empty() || areas[0].size() < 2)
    {
        return false;
    }
    const EFillMethod pattern = mesh.infill_pattern;
    // ZIG_ZAG is joined by nature, so it counts as zig-zaggified whatever the mesh flag says. This
    // also makes its paths go to the optimizer as polylines further down.
    const bool zig_zaggify = mesh.zig_zaggify_infill || pattern == EFillMethod::ZIG_ZAG;
    const double angle = infillAngle(mesh, plan.layer_nr, storage.layer_height);
    const IntPoint origin = infillOrigin(mesh);
    const coord_t pocket_size = mesh.getSettingInMicrons("cross_infill_pocket_size");
    const bool random_start = mesh.getSettingBoolean("infill_randomize_start_location");

    bool added = false;
    for (size_t combine_idx = 1; combine_idx < areas[0].size(); ++combine_idx)
    {
        // Later indices would be out of range as well, so the loop stops here. Infill already
        // planned for lower indices stays in the plan. Index 2 stands for three layers, hence the
        // + 1 in the message.
        if (combine_idx >= mesh_config.infill_config.size())
        {
            logError("Infill of mesh %zu on layer %d: no path configuration for %zu combined layers\n", mesh_idx, plan.layer_nr, combine_idx + 1);
            break;
        }
        const GCodePathConfig& config = mesh_config.infill_config[combine_idx];
        Polygons polygons;
        Polygons lines;
        // The decrement inside the condition lets an unsigned counter run down to 0 without
        // wrapping: three steps are visited as 2, 1, 0.
        for (size_t step = areas.size(); step-- > 0;)
        {
            // The outer loop takes its bound from density step 0, and other steps may hold fewer
            // combine entries, so each one is checked before it is indexed.
            if (areas[step].size() <= combine_idx)
            {
                continue;
            }
            const auto [distance, shift] = infillDensityStepDistance(base_distance, step, areas.size(), pattern);
            InfillParameters parameters;
            parameters.pattern = pattern;
            parameters.zig_zaggify = zig_zaggify;
            parameters.connect_lines = zig_zaggify && connectsLines(pattern);
            parameters.connect_polygons = mesh.connect_infill_polygons;
            parameters.outer_contour = areas[step][combine_idx];
            parameters.infill_line_width = config.getLineWidth();
            parameters.line_distance = distance;
            parameters.infill_overlap = 0;
            parameters.infill_multiplier = static_cast<size_t>(std::max(1, mesh.infill_multiplier));
            parameters.fill_angle = angle;
            parameters.z = plan.z;
            parameters.shift = shift;
            parameters.max_resolution = mesh.meshfix_maximum_resolution;
            parameters.max_deviation = mesh.meshfix_maximum_deviation;
            parameters.wall_line_count = 0;
            parameters.infill_origin = origin;
            parameters.connect_zigzags = false;
            parameters.use_end_pieces = true;
            parameters.pocket_size = pocket_size;
            // The part is const, so the generator is handed a copy to work on. That copy is
            // dropped after each step and no walls are planned from it; planLayerInfill adds the
            // part's infill walls to the plan.
            std::vector<VariableWidthLines> scratch_walls = part.infill_walls;
            Infill(parameters).generate(scratch_walls, polygons, lines, mesh, mesh.cross_fill_provider.get(), &mesh);
        }
        // Leaving before the extruder is set avoids an extruder change for a combine index that
        // produced no paths.
        if (lines.empty() && polygons.empty())
        {
            continue;
        }
        added = true;
        setExtruderAddPrimeByTowerType(storage, plan, extruder_nr);
        plan.is_inside = true;
        if (! polygons.empty())
        {
            // The list can be non-empty while its first polygon has no points, so this is tested
            // before its first vertex is used as the travel target.
            if (! polygons[0].empty())
            {
                plan.addTravel(polygons[0][0]);
            }
            plan.addPolygonsByOptimizer(polygons, static_cast<int>(mesh_idx), config, ZSeamConfig(), 0, false, 1.0, std::nullopt);
        }
        if (! lines.empty())
        {
            std::optional<IntPoint> start_near;
            if (random_start)
            {
                // Reseeding inside the loop restarts the random sequence for each combine index,
                // so the start chosen for one index does not depend on how many draws were made
                // for the ones before it.
                reseedRandom(static_cast<uint32_t>(plan.layer_nr));
                start_near = randomPathStart(lines);
            }
            plan.addLinesByOptimizer(lines, static_cast<int>(mesh_idx), config, zig_zaggify ? PathFillKind::PolyLines : PathFillKind::Lines, mesh.infill_enable_travel_optimization, 0, 1.0f, start_near, -1.0);
        }
    }
    return added;
}

// Plans the single-layer infill of a part together with its infill walls. Paths of all density
// steps are collected first, and only then is the extruder set and the output added: walls, then
// closed polygons, then lines. Skin edge support, when it applies, splits the area in two, and
// each piece is generated by its own call.
bool FffGcodeWriter::planLayerInfill(const SliceDataStorage& storage, LayerPlan& plan, const SliceMeshStorage& mesh, size_t mesh_idx, int extruder_nr, const MeshPathConfigs& mesh_config, const SliceLayerPart& part)
{
    const std::vector<std::vector<Polygons>>& areas = part.infill_area_per_combine_per_density;
    // This is a copy and not a const because the ear mesh branch below replaces it. The guard that
    // follows tests the mesh's own distance, so an ear mesh with a distance of 0 is left without
    // infill too.
    coord_t base_distance = mesh.infill_line_distance;
    if (extruder_nr != mesh.infill_extruder_nr || base_distance <= 0 || areas.empty() || areas[0].empty())
    {
        return false;
    }
    if (mesh_config.infill_config.empty())
    {
        logError("Infill of mesh %zu on layer %d: the mesh has no infill path configuration\n", mesh_idx, plan.layer_nr);
        return false;
    }
    const GCodePathConfig& config = mesh_config.infill_config[0];
    const coord_t w = config.getLineWidth();
    EFillMethod pattern = mesh.infill_pattern;
    const bool zig_zaggify = mesh.zig_zaggify_infill;
    const coord_t overlap = mesh.infill_overlap_mm / 2;
    const int wall_count = std::max(0, mesh.infill_wall_line_count);
    if (mesh.getSettingBoolean("normal_ear_mesh"))
    {
        // Ear meshes are filled with concentric lines spaced slightly wider than the line: a width
        // of 400 gives a distance of 440.
        base_distance = static_cast<coord_t>(static_cast<double>(w) * 1.1);
        pattern = EFillMethod::CONCENTRIC;
    }
    const double angle = infillAngle(mesh, plan.layer_nr, mesh.layer_height);
    const IntPoint origin = infillOrigin(mesh);
    const coord_t pocket_size = mesh.getSettingInMicrons("cross_infill_pocket_size");

    Polygons skin_edge_support;
    Polygons remaining_infill;
    // The two output areas are meaningful together only when this returns true. On false the
    // density steps below use their own areas and ignore whatever was written to them.
    const bool edge_support = computeSkinEdgeSupport(plan, mesh, part, w, skin_edge_support, remaining_infill);

    const bool single_step = areas.size() == 1;
    std::vector<std::vector<VariableWidthLines>> wall_sets;
    Polygons polygons;
    Polygons lines;
    // Polygons and lines from each call accumulate in the shared lists, while walls go into a
    // fresh set per call. That keeps the walls of separate areas apart, since each set gets its
    // own InsetOrderOptimizer later.
    const auto generate = [&](const Polygons& outline, coord_t distance, coord_t shift, coord_t area_overlap, size_t walls) {
        InfillParameters parameters;
        parameters.pattern = pattern;
        parameters.zig_zaggify = zig_zaggify;
        parameters.connect_lines = zig_zaggify && connectsLines(pattern);
        parameters.connect_polygons = mesh.connect_infill_polygons;
        parameters.outer_contour = outline;
        parameters.infill_line_width = w;
        parameters.line_distance = distance;
        parameters.infill_overlap = area_overlap;
        parameters.infill_multiplier = static_cast<size_t>(std::max(1, mesh.infill_multiplier));
        parameters.fill_angle = angle;
        parameters.z = plan.z;
        parameters.shift = shift;
        parameters.max_resolution = mesh.meshfix_maximum_resolution;
        parameters.max_deviation = mesh.meshfix_maximum_deviation;
        parameters.wall_line_count = walls;
        parameters.infill_origin = origin;
        parameters.connect_zigzags = false;
        // End pieces are used only if the part has a single density step; the combined-layer
        // planner turns them on regardless.
        parameters.use_end_pieces = single_step;
        parameters.pocket_size = pocket_size;
        wall_sets.emplace_back();
        Infill(parameters).generate(wall_sets.back(), polygons, lines, mesh, mesh.cross_fill_provider.get(), &mesh);
    };

    for (size_t step = areas.size(); step-- > 0;)
    {
        if (areas[step].empty() || areas[step][0].empty())
        {
            continue;
        }
        const bool last_step = step + 1 == areas.size();
        const auto [distance, shift] = infillDensityStepDistance(base_distance, step, areas.size(), pattern);
        Polygons outline = areas[step][0];
        if (edge_support)
        {
            // Steps other than the last get no walls here, so the width of the walls is taken off
            // their overlap, with 0 as the lower limit. With an overlap of 100, a width of 400 and
            // one wall, the last step keeps 100 and the others get 0.
            const coord_t edge_overlap = std::max<coord_t>(0, overlap - (last_step ? 0 : w * wall_count));
            // The last step gets at least one wall around the supported area even if the mesh asks
            // for no infill walls.
            const size_t edge_walls = last_step ? static_cast<size_t>(wall_count == 0 ? 1 : wall_count) : 0;
            generate(skin_edge_support, distance, shift, edge_overlap, edge_walls);
            outline = remaining_infill;
        }
        const double w_mm = static_cast<double>(w) / 1000.0;
        // The limit is in square millimetres and grows with the outline length up to four squared
        // line widths. For a 0.4 mm line the cap is 0.64: an outline of 100000 microns gives 0.4,
        // and one of 200000 would give 0.8 and is capped.
        outline.removeSmallAreas(std::min(0.000004 * static_cast<double>(outline.polygonLength()), 4.0 * w_mm * w_mm), false);
        generate(outline, distance, shift, 0, static_cast<size_t>(std::max(0, part.infill_wall_count)));
    }
    // The part's own infill walls are appended last, so they are ordered after the sets made by
    // the calls above.
    wall_sets.push_back(part.infill_walls);

    const bool any_walls = std::any_of(wall_sets.begin(), wall_sets.end(), hasWalls);
    if (lines.empty() && polygons.empty() && ! any_walls)
    {
        return true;
    }
    setExtruderAddPrimeByTowerType(storage, plan, extruder_nr);
    plan.is_inside = true;

    std::optional<IntPoint> start_near;
    if (mesh.getSettingBoolean("infill_randomize_start_location"))
    {
        // Seeded with the layer number on the planning thread's own
        // generator: the start depends on the layer only, not on which
        // thread planned it or what it planned before.
        reseedRandom(static_cast<uint32_t>(plan.layer_nr));
        // A start on the lines is preferred, and a polygon vertex is drawn only if the lines offer
        // none. The chosen point is then handed to both the polygon and the line optimizer.
        start_near = randomPathStart(lines);
        if (! start_near && ! polygons.empty())
        {
            std::vector<size_t> candidates;
            for (size_t i = 0; i < polygons.size(); ++i)
            {
                if (! polygons[i].empty())
                {
                    candidates.push_back(i);
                }
            }
            if (! candidates.empty())
            {
                const ConstPolygonRef polygon = polygons[candidates[randomIndex(candidates.size())]];
                // A closed polygon can be entered at any vertex, so a second draw picks the
                // vertex. For lines the first point of the chosen path is taken instead.
                start_near = polygon[randomIndex(polygon.size())];
            }
        }
        else if (! start_near)
        {
            std::vector<size_t> candidates;
            for (size_t i = 0; i < wall_sets.size(); ++i)
            {
                if (hasWalls(wall_sets[i]))
                {
                    candidates.push_back(i);
                }
            }
            if (! candidates.empty())
            {
                const std::vector<VariableWidthLines>& wall_set = wall_sets[candidates[randomIndex(candidates.size())]];
                for (const VariableWidthLines& group : wall_set)
                {
                    if (! group.empty())
                    {
                        if (! group.front().empty())
                        {
                            start_near = group.front().front().p;
                        }
                        break;
                    }
                }
            }
        }
    }

    if (any_walls)
    {
        const ZSeamConfig seam = meshWallSeamConfig(mesh, w);
        for (const std::vector<VariableWidthLines>& wall_set : wall_sets)
        {
            // The same configuration fills all four configuration arguments, so each of these
            // walls is printed as infill whatever its place in the set.
            InsetOrderOptimizer wall_order(this, storage, plan, mesh, static_cast<int>(mesh_idx), extruder_nr, config, config, config, config, false, 0, 0, extruder_nr, extruder_nr, seam, wall_set,
                                           SkinPositionType::OTHER);
            wall_order.addToLayer();
        }
    }
    if (! polygons.empty())
    {
        // The position is read after the walls have been added, so the travel begins where the
        // last wall ended. Asking for it earlier would choose a vertex near the wrong point.
        const PolygonsPointIndex nearest = PolygonUtils::findNearestVert(plan.getLastPlannedPositionOrStartingPosition(), polygons);
        if (nearest.initialized())
        {
            plan.addTravel(nearest.p());
        }
        plan.addPolygonsByOptimizer(polygons, static_cast<int>(mesh_idx), config, ZSeamConfig(), 0, false, 1.0, start_near);
    }
    if (! lines.empty())
    {
        // The local pattern is used rather than the mesh's, so an ear mesh gets the line kind that
        // belongs to CONCENTRIC.
        const auto [kind, wipe] = lineKindAndWipe(pattern, mesh.infill_wipe_dist);
        plan.addLinesByOptimizer(lines, static_cast<int>(mesh_idx), config, kind, mesh.infill_enable_travel_optimization, static_cast<int>(wipe), 1.0f, start_near, -1.0);
    }
    return true;
}

// Splits the sparse area of the last density step into the part lying under skin of the next few
// layers and the rest. The skins are merged into one set of regions, clipped to the sparse area
// and cleared of slivers. The result is true only if both pieces are worth generating separately.
bool FffGcodeWriter::computeSkinEdgeSupport(const LayerPlan& plan, const SliceMeshStorage& mesh, const SliceLayerPart& part, coord_t line_width, Polygons& skin_edge_support, Polygons& remaining_infill) const
{
    // Clearing first means that the early return leaves both outputs empty rather than holding
    // data from a previous call.
    skin_edge_support.clear();
    remaining_infill.clear();
    const std::vector<std::vector<Polygons>>& areas = part.infill_area_per_combine_per_density;
    // A negative count is read as none.
    const int layers_above = mesh.getSettingAsCount("skin_edge_support_layers");
    if (layers_above <= 0 || areas.empty() || areas.back().empty())
    {
        return false;
    }
    const Polygons& sparse = areas.back()[0];
    const int w = static_cast<int>(line_width);

    // The skins of the layers above, topmost first. Overlapping skin of
    // different layers is kept apart by 20-micron gaps rather than merged.
    Polygons accumulated;
    for (int i = layers_above; i >= 1; --i)
    {
        const int64_t layer_nr = static_cast<int64_t>(plan.layer_nr) + i;
        // Layers past the top are skipped and not treated as the end, because the loop runs
        // downwards and closer layers may still exist. On layer 98 of 100 with four layers asked
        // for, 102, 101 and 100 are passed over and 99 is used.
        if (layer_nr < 0 || static_cast<size_t>(layer_nr) >= mesh.layers.size())
        {
            continue;
        }
        for (const SliceLayerPart& above : mesh.layers[static_cast<size_t>(layer_nr)].parts)
        {
            for (const SkinPart& skin : above.skin_parts)
            {
                const Polygons& outline = skin.outline;
                if (accumulated.empty())
                {
                    accumulated.add(outline);
                    continue;
                }
                const Polygons overlap = accumulated.intersection(outline);
                if (overlap.empty())
                {
                    accumulated.add(outline);
                }
                else if (i > 1)
                {
                    // For layers further up, the shared region becomes an island of its own: it is
                    // grown by 20 microns, cut out of both the collected area and the new skin,
                    // and then put back at its original size.
                    const Polygons gap = overlap.offset(20);
                    accumulated = accumulated.difference(gap);
                    accumulated.add(outline.difference(gap));
                    accumulated.add(overlap);
                }
                else
                {
                    // The layer directly above comes last and keeps its skin outline whole. What
                    // was collected from higher layers is cut back to 20 microns outside it.
                    accumulated = accumulated.difference(outline.offset(20));
                    accumulated.add(outline);
                }
            }
        }
    }

    const double w_mm = static_cast<double>(line_width) / 1000.0;
    const double min_area = 25.0 * w_mm * w_mm;
    // Shrinking by one line width and growing back removes strips narrower than two lines, which
    // is below 800 microns for a 400 micron line.
    Polygons edge = accumulated.intersection(sparse).offset(-w).offset(w);
    for (size_t i = edge.size(); i-- > 0;)
    {
        // Holes have a negative area, so the absolute value is compared, and a hole below the
        // limit is removed and thereby filled. For a 0.4 mm line the limit is 25 * 0.16 = 4 square
        // millimetres. Counting down keeps the indices still to be visited valid during removal.
        if (std::abs(ConstPolygonRef(edge[i]).area()) / 1000000.0 < min_area)
        {
            edge.remove(i);
        }
    }
    // The difference is taken after the clean-up, so strips and small pieces dropped from the edge
    // area fall back to the regular infill.
    remaining_infill = sparse.difference(edge);
    remaining_infill.removeSmallAreas(min_area, false);
    skin_edge_support = edge;

    const coord_t wall_width = part.wall_toolpaths.size() > 1 ? mesh.wall_line_width_x : mesh.wall_line_width_0;
    // The shrink is just a test, and the returned area keeps its full size. With 400 micron walls
    // it is 20 + 100 = 120 microns. If the skin covers the whole sparse area nothing remains, the
    // result is false, and the caller fills the area undivided.
    return ! skin_edge_support.offset(static_cast<int>(-(20 + wall_width / 4))).empty() && ! remaining_infill.empty();
}

} // namespace plyra

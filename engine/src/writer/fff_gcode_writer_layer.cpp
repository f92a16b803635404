// FffGcodeWriter: the planning frame of one layer, its skirt, brim, shields
// and surface-mode meshes, and the extruder switch with prime blob and tower.
#include "writer/fff_gcode_writer.h"

#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "plan/layer_plan.h"
#include "plan/path_config_storage.h"
#include "layers/raft.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "utils/engine_build.h"
#include "utils/logoutput.h"
#include "utils/random.h"

#include <algorithm>

namespace plyra
{

// Plans one layer from start to finish. planLayer works out the layer's height and thickness,
// creates a LayerPlan, fills it with skirt, shields, support, meshes and prime tower, and hands it
// to the caller inside a ProducedLayer. The extruders take their turns in the order given by
// precomputed per-layer lists. An extruder switch follows one of two routes, picked by the prime
// tower type, and either route can add a prime blob, a first-layer skirt and a tower. Flags in the
// LayerPlan record which extruders already have their skirt or tower, so the steps depend on what
// ran before them.
std::vector<int> FffGcodeWriter::extruderOrderOf(int layer_nr) const
{
    if (layer_nr < 0)
    {
        // Raft orders are indexed from the end: with 3 entries, layer -1 reads entry 2 and layer
        // -3 reads entry 0. Layer -4 gives index -1 and drops to the fallbacks below.
        const std::int64_t index = static_cast<std::int64_t>(raft_extruder_orders.size()) + layer_nr;
        if (index >= 0)
        {
            return raft_extruder_orders[static_cast<size_t>(index)];
        }
    }
    else if (static_cast<size_t>(layer_nr) < layer_extruder_orders.size())
    {
        return layer_extruder_orders[static_cast<size_t>(layer_nr)];
    }
    // A layer the orders do not cover (a mesh with more layers than the
    // storage prints): the extruder that ended the last known layer.
    if (! layer_extruder_orders.empty())
    {
        // Relies on the last layer's list holding at least one extruder.
        return { layer_extruder_orders.back().back() };
    }
    // Without any orders the result still has one entry, because planLayer calls front() on it.
    return { exporter.getExtruderNr() };
}

// The sequence matters because later steps read the plan's current extruder and position: helpers
// of the starting extruder come first, then for each extruder its support, its meshes and its
// tower step. Negative layer numbers lie between the raft height and layer 0 and get no meshes.
FffGcodeWriter::ProducedLayer FffGcodeWriter::planLayer(const SliceDataStorage& storage, int layer_nr, int total_layers)
{
    if (engineBuild() == EngineBuild::CommandLine)
    {
        logDebug("GcodeWriter processing layer %i of %i\n", layer_nr, total_layers);
    }
    // Random choices of this layer (random seams) start from the layer's own
    // seed: the same input gives the same bytes on whichever thread and in
    // whatever order the layers are planned.
    reseedRandom(static_cast<uint32_t>(layer_nr));
    const coord_t layer_height = storage.layer_height;
    coord_t z = 0;
    coord_t thickness = layer_height;
    if (layer_nr < 0)
    {
        // At least 1, since the count is a divisor below.
        const int filler_layers = std::max(1, fillerLayerCount(storage));
        const coord_t gap = std::max(0, Raft::getZDiffToFirstLayer(storage));
        if (getSettingAsAdhesionType("adhesion_type") == EAdhesionType::RAFT)
        {
            // Splits the gap evenly, rounded to the nearest unit: a gap of 250 over 3 layers gives
            // (250 + 1) / 3 = 83.
            thickness = (gap + filler_layers / 2) / filler_layers;
        }
        // The lowest filler layer ends one thickness above the raft. With 3 layers of 83, layer -3
        // is at raft + 83 and layer -1 at raft + 249, so rounding can leave the last one slightly
        // off the full gap.
        z = Raft::getTotalThickness(storage) + (layer_nr + 1 + filler_layers) * thickness;
    }
    else
    {
        // A provisional height from the first mesh, whatever its kind. It stands only if the loop
        // below finds no ordinary mesh that reaches this layer.
        if (! storage.meshes.empty() && static_cast<size_t>(layer_nr) < storage.meshes.front().layers.size())
        {
            z = storage.meshes.front().layers[static_cast<size_t>(layer_nr)].print_z;
        }
        for (const SliceMeshStorage& mesh : storage.meshes)
        {
            // The size test has to come first: it is what makes indexing the mesh's layers valid
            // after the loop passes this point.
            if (static_cast<size_t>(layer_nr) >= mesh.layers.size() || mesh.getSettingBoolean("support_mesh") || mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("cutting_mesh")
                || mesh.getSettingBoolean("infill_mesh"))
            {
                continue;
            }
            z = mesh.layers[static_cast<size_t>(layer_nr)].print_z;
            thickness = mesh.layers[static_cast<size_t>(layer_nr)].thickness;
            break;
        }
    }

    const EAdhesionType adhesion = getSettingAsAdhesionType("adhesion_type");
    // On a raft, layer 0 leaves out the skirt, shields, support and closing tower call. The
    // negative layers do plan shields and support, reading the data stored for layer 0.
    const bool include_helpers = ! (layer_nr == 0 && adhesion == EAdhesionType::RAFT);
    MeshGroup& group = *storage.meshgroup;

    coord_t avoid_distance = 0;
    const std::vector<bool> used = storage.getExtrudersUsed();
    for (size_t extruder = 0; extruder < used.size() && extruder < MAX_EXTRUDERS; ++extruder)
    {
        const ExtruderTrain& train = group.getExtruderTrain(static_cast<int>(extruder));
        if (used[extruder] && train.getSettingBoolean("travel_avoid_other_parts"))
        {
            // The plan takes a single avoid distance, so the largest one among the used extruders
            // that avoid parts wins. It stays 0 when none of them does.
            avoid_distance = std::max(avoid_distance, train.getSettingInMicrons("travel_avoid_distance"));
        }
    }

    coord_t max_inner_wall_width = 0;
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        const bool several_walls = mesh.getSettingAsCount("wall_line_count") > 1;
        coord_t width = mesh.getSettingInMicrons(several_walls ? "wall_line_width_x" : "wall_line_width_0");
        if (layer_nr == 0)
        {
            const int wall_extruder = mesh.getSettingAsExtruderNr(several_walls ? "wall_x_extruder_nr" : "wall_0_extruder_nr");
            // The first layer's lines are scaled by the factor of the extruder that prints the
            // wall: a width of 400 with factor 1.2 counts as 480.
            width = static_cast<coord_t>(static_cast<double>(width) * group.getExtruderTrain(wall_extruder).getSettingAsRatio("initial_layer_line_width_factor"));
        }
        max_inner_wall_width = std::max(max_inner_wall_width, width);
    }

    const std::vector<int> order = extruderOrderOf(layer_nr);
    // The plan starts on the first extruder of the order. The wall width is passed doubled, so a
    // widest wall of 480 gives 960.
    auto plan = std::make_unique<LayerPlan>(this, storage, layer_nr, z, thickness, order.front(), order, cooling_settings, getSettingAsCombingMode("retraction_combing"), 2 * max_inner_wall_width,
                                            getSettingInMicrons("wall_line_width_0"), avoid_distance);
    if (layer_nr == 1 && getSettingBoolean("machine_heated_bed"))
    {
        // The first layer's bed temperature holds for the first layer only.
        const double bed = bedTemperature(storage, "material_bed_temperature");
        // A negative temperature, or one equal to the first layer's, leaves the plan's bed
        // temperature untouched.
        if (bed >= 0.0 && bed != bedTemperature(storage, "material_bed_temperature_layer_0"))
        {
            plan->bed_temperature = bed;
        }
    }

    if (include_helpers)
    {
        if (layer_nr == 0)
        {
            const int extruder = plan->getExtruder();
            // The starting extruder gets its skirt here because the nested tower route plans one
            // only when the extruder really changes.
            if (extruder >= 0 && extruder < MAX_EXTRUDERS && ! storage.skirt_brim_lines[static_cast<size_t>(extruder)].empty())
            {
                planSkirtBrim(storage, *plan, extruder);
            }
        }
        const int shield_layer = std::max(plan->layer_nr, 0);
        // Negative layers use shield 0. With a brim, the shield of layer 0 is left out, as
        // planDraftShield does for its own.
        if (! (shield_layer == 0 && adhesion == EAdhesionType::BRIM) && static_cast<size_t>(shield_layer) < storage.ooze_shield.size())
        {
            plan->addPolygonsByOptimizer(storage.ooze_shield[static_cast<size_t>(shield_layer)], -1, plan->configs_storage.skirt_brim_config_per_extruder[0]);
        }
        planDraftShield(storage, *plan);
    }

    const int support_extruder_layer_0 = group.getSettingAsExtruderNr("support_extruder_nr_layer_0");
    // The layer 0 extruder's own count decides how long it keeps the support infill: with a count
    // of 2 it prints layers 0 and 1, and the regular infill extruder takes over at layer 2.
    // Negative layers are below any positive count.
    const int support_infill_extruder = layer_nr < group.getExtruderTrain(support_extruder_layer_0).getSettingAsCount("support_initial_layer_count") ? support_extruder_layer_0
                                                                                                                                                       : group.getSettingAsExtruderNr("support_infill_extruder_nr");
    const int roof_extruder = group.getSettingAsExtruderNr("support_roof_extruder_nr");
    const int bottom_extruder = group.getSettingAsExtruderNr("support_bottom_extruder_nr");
    const int roof_skin_extruder = group.getSettingAsExtruderNr("support_roof_skin_extruder_nr");
    const int bottom_skin_extruder = group.getSettingAsExtruderNr("support_bottom_skin_extruder_nr");
    const bool nested_tower = getSettingAsPrimeTowerType("prime_tower_type") == EPrimeTowerType::NESTED;

    for (const int extruder : order)
    {
        const bool support_role = extruder == support_infill_extruder || extruder == roof_extruder || extruder == bottom_extruder || extruder == roof_skin_extruder || extruder == bottom_skin_extruder;
        if (include_helpers && support_role && storage.support.generated && plan->layer_nr <= storage.support.max_filled_layer)
        {
            // Negative layers share support layer 0.
            const size_t support_layer_idx = static_cast<size_t>(std::max(layer_nr, 0));
            if (support_layer_idx < storage.support.supportLayers.size())
            {
                const SupportLayer& support_layer = storage.support.supportLayers[support_layer_idx];
                if (! support_layer.support_infill_parts.empty() || ! support_layer.support_roof.empty() || ! support_layer.support_bottom.empty() || ! support_layer.support_roof_skin.empty()
                    || ! support_layer.support_bottom_skin.empty())
                {
                    // Separate tests instead of else branches, because one extruder can hold
                    // several roles. Its work then runs in this order: roof skin, infill, roof,
                    // bottom, bottom skin.
                    if (extruder == roof_skin_extruder)
                    {
                        planSupportRoofSkin(storage, *plan);
                    }
                    if (extruder == support_infill_extruder)
                    {
                        planSupportInfill(storage, *plan);
                    }
                    if (extruder == roof_extruder)
                    {
                        planSupportRoof(storage, *plan);
                    }
                    if (extruder == bottom_extruder)
                    {
                        planSupportBottom(storage, *plan);
                    }
                    if (extruder == bottom_skin_extruder)
                    {
                        planSupportBottomSkin(storage, *plan);
                    }
                }
            }
        }

        if (layer_nr >= 0 && extruder >= 0 && static_cast<size_t>(extruder) < mesh_orders.size())
        {
            // A mesh listed under several extruders is visited once in each one's turn, and
            // planMeshLayer receives the extruder so that it can plan only that share.
            for (const size_t mesh_idx : mesh_orders[static_cast<size_t>(extruder)])
            {
                const SliceMeshStorage& mesh = storage.meshes[mesh_idx];
                const MeshPathConfigs& mesh_config = plan->configs_storage.mesh_configs[mesh_idx];
                if (mesh.getSettingAsSurfaceMode("magic_mesh_surface_mode") == ESurfaceMode::SURFACE)
                {
                    // No extruder is passed: this planner switches to the mesh's outer wall
                    // extruder itself.
                    planMeshLayerSurfaceMode(storage, mesh, mesh_idx, mesh_config, *plan);
                }
                else
                {
                    planMeshLayer(storage, mesh, mesh_idx, extruder, mesh_config, *plan);
                }
            }
        }

        // Also when the extruder printed nothing here: the next layer starts
        // with it, so its tower must be printed on this layer.
        if (nested_tower)
        {
            setExtruderAddPrime(storage, *plan, extruder);
        }
        else
        {
            // Switches to this extruder if nothing in its turn has done so. Above layer 0 the call
            // returns at once when the extruder is already active.
            setExtruderAddPrimeSecondTower(storage, *plan, extruder);
        }
    }

    if (include_helpers)
    {
        // Passes the current extruder as the previous one, so a layer without any switch still
        // reaches the tower code.
        addPrimeTower(storage, *plan, plan->getExtruder());
    }
    plan->wall_mask_outlines_below.clear();
    plan->wall_mask_layer_below.clear();
    return ProducedLayer(std::move(plan), layer_nr);
}

// Plans an extruder's skirt or brim at most once per plan. The flag is set before the empty check,
// so an extruder without lines also counts as done.
void FffGcodeWriter::planSkirtBrim(const SliceDataStorage& storage, LayerPlan& plan, int extruder_nr)
{
    if (extruder_nr < 0 || extruder_nr >= MAX_EXTRUDERS || plan.skirt_brim_planned_per_extruder[extruder_nr])
    {
        return;
    }
    plan.skirt_brim_planned_per_extruder[extruder_nr] = true;
    const Polygons& skirt_brim = storage.skirt_brim_lines[static_cast<size_t>(extruder_nr)];
    if (skirt_brim.empty())
    {
        return;
    }

    IntPoint start = plan.getLastPlannedPositionOrStartingPosition();
    const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(extruder_nr);
    if (train.getSettingBoolean("prime_blob_enable"))
    {
        const IntPoint prime(train.getSettingInMicrons("extruder_prime_pos_x"), train.getSettingInMicrons("extruder_prime_pos_y"));
        // A relative prime position is an offset from where the nozzle was last planned; an
        // absolute one replaces that position.
        start = train.getSettingBoolean("extruder_prime_pos_abs") ? prime : start + prime;
    }

    // Start at the vertex of the last loop nearest to where the nozzle is.
    IntPoint target = start;
    const ConstPolygonRef last_path = skirt_brim.back();
    float best = 0;
    bool found = false;
    for (const IntPoint& vertex : last_path)
    {
        const float dx = static_cast<float>(vertex.X - start.X);
        const float dy = static_cast<float>(vertex.Y - start.Y);
        const float distance = dx * dx + dy * dy;
        // Squared distances are enough for comparing. The strict test keeps the first of several
        // equally near vertices, and a loop without vertices leaves the target at the start point.
        if (! found || distance < best)
        {
            best = distance;
            target = vertex;
            found = true;
        }
    }
    // The travel comes before the lines are added, so the optimizer starts from the chosen vertex.
    plan.addTravel(target, false, 0);
    plan.addPolygonsByOptimizer(skirt_brim, -1, plan.configs_storage.skirt_brim_config_per_extruder[static_cast<size_t>(extruder_nr)]);
}

void FffGcodeWriter::planDraftShield(const SliceDataStorage& storage, LayerPlan& plan)
{
    const int layer = std::max(plan.layer_nr, 0);
    if (storage.draft_shield.empty() || ! getSettingBoolean("draft_shield_enabled"))
    {
        return;
    }
    if (layer == 0 && getSettingAsAdhesionType("adhesion_type") == EAdhesionType::BRIM)
    {
        return; // the brim includes it
    }
    if (getSettingAsDraftShieldHeightLimitation("draft_shield_height_limitation") == EDraftShieldHeightLimitation::LIMITED && storage.layer_height > 0)
    {
        // The last layer that still gets a shield, with the division rounding down. For a height
        // of 10000, a first layer of 300 and layers of 200 it is 9700 / 200 + 1 = 49, so layer 50
        // is the first without. The test above also keeps a zero layer height out of the division.
        const std::int64_t top = (getSettingInMicrons("draft_shield_height") - getSettingInMicrons("layer_height_0")) / storage.layer_height + 1;
        if (layer > top)
        {
            return;
        }
    }
    plan.addPolygonsByOptimizer(storage.draft_shield, -1, plan.configs_storage.skirt_brim_config_per_extruder[0]);
}

void FffGcodeWriter::planMeshLayerSurfaceMode(const SliceDataStorage& storage, const SliceMeshStorage& mesh, size_t mesh_idx, const MeshPathConfigs& mesh_config, LayerPlan& plan)
{
    if (plan.layer_nr > mesh.max_filled_layer_nr || mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("support_mesh"))
    {
        return;
    }
    if (plan.layer_nr < 0 || static_cast<size_t>(plan.layer_nr) >= mesh.layers.size())
    {
        return;
    }
    // The switch must precede the outlines, so that they are planned with the outer wall's
    // extruder and after any blob or tower.
    setExtruderAddPrimeByTowerType(storage, plan, mesh.getSettingAsExtruderNr("wall_0_extruder_nr"));

    const SliceLayer& layer = mesh.layers[static_cast<size_t>(plan.layer_nr)];
    Polygons outlines;
    for (const SliceLayerPart& part : layer.parts)
    {
        outlines.add(part.outline);
    }
    // Works on the collected copy; the stored part outlines stay as they are.
    outlines.simplify(static_cast<int>(mesh.getSettingInMicrons("meshfix_maximum_resolution")), static_cast<int>(mesh.getSettingInMicrons("meshfix_maximum_deviation")), false);

    const ZSeamConfig seam(mesh.getSettingAsZSeamType("z_seam_type"), mesh.getZSeamHint(), mesh.getSettingAsZSeamPosition("z_seam_position"), mesh.getSettingAsZSeamCorner("z_seam_corner"),
                           2 * mesh.getSettingInMicrons("wall_line_width_0"));
    plan.addPolygonsByOptimizer(outlines, static_cast<int>(mesh_idx), mesh_config.outer_wall_config, seam, mesh.getSettingInMicrons("wall_0_wipe_dist"), false, 1.0);
    // Closed outlines first, then the pieces of the mesh that never closed into a loop.
    planMeshOpenPolylines(mesh, mesh_idx, mesh_config, plan);
}

void FffGcodeWriter::planMeshOpenPolylines(const SliceMeshStorage& mesh, size_t mesh_idx, const MeshPathConfigs& mesh_config, LayerPlan& plan)
{
    if (plan.layer_nr < 0 || static_cast<size_t>(plan.layer_nr) >= mesh.layers.size())
    {
        return;
    }
    Polygons segments;
    for (ConstPolygonRef polyline : mesh.layers[static_cast<size_t>(plan.layer_nr)].open_polylines)
    {
        // Cuts a polyline into two-point segments so that the optimizer can order them one by one.
        // Four points give three segments, and a single point gives none.
        for (size_t point_idx = 1; point_idx < polyline.size(); ++point_idx)
        {
            Polygon segment;
            segment.add(polyline[point_idx - 1]);
            segment.add(polyline[point_idx]);
            segments.add(segment);
        }
    }
    plan.addLinesByOptimizer(segments, static_cast<int>(mesh_idx), mesh_config.outer_wall_config, PathFillKind::PolyLines, false, 0, 1.0f, std::nullopt, -1.0);
}

// ---- Extruder switch ----

void FffGcodeWriter::planPrimeBlobWhenDue(LayerPlan& plan, int extruder_nr)
{
    // A blob is due only on the one layer recorded for this extruder. The range test comes first
    // because it guards the array read.
    if (extruder_nr < 0 || extruder_nr >= MAX_EXTRUDERS || plan.layer_nr != extruder_prime_layers[extruder_nr])
    {
        return;
    }
    const ExtruderTrain& train = plan.storage.meshgroup->getExtruderTrain(extruder_nr);
    if (! train.getSettingBoolean("prime_blob_enable"))
    {
        return;
    }
    const IntPoint prime(train.getSettingInMicrons("extruder_prime_pos_x"), train.getSettingInMicrons("extruder_prime_pos_y"));
    const IntPoint position = train.getSettingBoolean("extruder_prime_pos_abs") ? prime : plan.getLastPlannedPositionOrStartingPosition() + prime;
    plan.addTravel(position, false, 0);
    plan.planPrime();
}

// Switch route for the nested tower. Blob and skirt depend on a real change of extruder, but the
// tower does not: it is planned for any extruder whose tower flag is still unset on this layer.
void FffGcodeWriter::setExtruderAddPrime(const SliceDataStorage& storage, LayerPlan& plan, int extruder_nr)
{
    if (extruder_nr == -1)
    {
        return;
    }
    const int layer_nr = plan.layer_nr;
    if (plan.setExtruder(extruder_nr))
    {
        planPrimeBlobWhenDue(plan, extruder_nr);
        if (layer_nr == 0 && extruder_nr >= 0 && extruder_nr < MAX_EXTRUDERS && ! plan.skirt_brim_planned_per_extruder[extruder_nr])
        {
            planSkirtBrim(storage, plan, extruder_nr);
        }
    }
    if (layer_nr >= 0 && static_cast<size_t>(extruder_nr) < plan.has_prime_tower_planned_per_extruder.size() && ! plan.has_prime_tower_planned_per_extruder[static_cast<size_t>(extruder_nr)])
    {
        // This extruder as the previous one: the tower sees no switch and plans no wipe.
        addPrimeTower(storage, plan, extruder_nr);
    }
}

// Switch route for the ring tower. Above layer 0 it acts only on a real change; on layer 0 it
// carries on without one, so the starting extruder also gets its blob, skirt and tower. Negative
// layers get no tower.
void FffGcodeWriter::setExtruderAddPrimeSecondTower(const SliceDataStorage& storage, LayerPlan& plan, int extruder_nr)
{
    if (extruder_nr == -1)
    {
        return;
    }
    // Has to be read before setExtruder, because the tower needs both the old and the new
    // extruder.
    const int previous = plan.getExtruder();
    if (previous == extruder_nr && plan.layer_nr > 0)
    {
        return;
    }
    const bool changed = plan.setExtruder(extruder_nr);
    if (! changed && plan.layer_nr != 0)
    {
        return;
    }
    planPrimeBlobWhenDue(plan, extruder_nr);
    if (plan.layer_nr == 0)
    {
        if (extruder_nr >= 0 && extruder_nr < MAX_EXTRUDERS && ! plan.skirt_brim_planned_per_extruder[extruder_nr])
        {
            planSkirtBrim(storage, plan, extruder_nr);
        }
        addPrimeTower(storage, plan, previous);
    }
    else if (plan.layer_nr > 0)
    {
        addPrimeTower(storage, plan, previous);
    }
}

void FffGcodeWriter::setExtruderAddPrimeByTowerType(const SliceDataStorage& storage, LayerPlan& plan, int extruder_nr)
{
    if (getSettingAsPrimeTowerType("prime_tower_type") == EPrimeTowerType::NESTED)
    {
        setExtruderAddPrime(storage, plan, extruder_nr);
    }
    else
    {
        setExtruderAddPrimeSecondTower(storage, plan, extruder_nr);
    }
}

// Call this after the switch: the new extruder is read from the plan, and only the previous one is
// passed in. Equal values mean that no switch took place.
void FffGcodeWriter::addPrimeTower(const SliceDataStorage& storage, LayerPlan& plan, int prev_extruder)
{
    if (! getSettingBoolean("prime_tower_enable"))
    {
        return;
    }
    const int new_extruder = plan.getExtruder();
    if (getSettingAsPrimeTowerType("prime_tower_type") == EPrimeTowerType::NESTED)
    {
        storage.primeTower.addToGcode(storage, plan, exporter, prev_extruder, new_extruder);
    }
    else
    {
        storage.ringPrimeTower.addToGcode(storage, plan, exporter, prev_extruder, new_extruder);
    }
}

} // namespace plyra

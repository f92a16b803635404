// LayerPlan and ExtruderPlan: the ordered plan of one layer, per extruder visit, before it becomes G-code.
#include "plan/layer_plan.h"

#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "export/gcode_export.h"
#include "layers/raft.h"
#include "settings/settings_base.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "geometry/polygon_utils.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace plyra
{
namespace
{

// Gathers the moves of one layer into paths, grouped by extruder visit, and works out the area its
// travels are combed in. The constructor prepares the comb boundaries and opens the first extruder
// plan; later moves go to the last plan in the list. addExtrusionMove extends the newest path
// while its settings match, or opens another, and records the position the next move starts from.
// Each extruder plan also holds a queue of temperature changes, which is emptied according to how
// far the writing of its paths has come.
constexpr coord_t comb_boundary_inset = 410; //!< parts are combed this far inside their outline
constexpr coord_t raft_comb_outset = 100;

} // namespace

// ---- ExtruderPlan ----

ExtruderPlan::ExtruderPlan(int extruder_nr, int layer_nr, bool is_initial_layer, bool is_raft_layer, int layer_thickness, const CoolingSettings* fan_speed_layer_time_settings, const RetractionSettings* retraction_config)
    : extruder_nr(extruder_nr)
    , prev_extruder(extruder_nr)
    , layer_nr(layer_nr)
    , is_initial_layer(is_initial_layer)
    , is_raft_layer(is_raft_layer)
    , layer_thickness(layer_thickness)
    , fan_speed_layer_time_settings(fan_speed_layer_time_settings)
    , retraction_config(retraction_config)
{
}

void ExtruderPlan::handleInserts(size_t path_idx, GCodeExport& gcode, double fraction_written, double path_time)
{
    // Stops at the first insert that is not due yet, so the queue must be ordered by path and by
    // time within a path.
    while (! inserts.empty())
    {
        const NozzleTempInsert& insert = inserts.front();
        if (insert.path_idx > path_idx)
        {
            break;
        }
        // A path of no time has written all of itself: only inserts at its very start are due then.
        const double due_fraction = path_time > 0.0 ? insert.time_after_path_start / path_time : (insert.time_after_path_start > 0.0 ? INFINITY : 0.0);
        // The comparison is strict: on a path of 8 seconds, an insert due 2 seconds in has a due
        // fraction of 0.25, still waits when exactly 0.25 is written, and goes out at 0.5.
        if (! (fraction_written > due_fraction))
        {
            break;
        }
        insert.write(gcode);
        // The insert is a reference to the front element, so it may be removed only after it has
        // been written.
        inserts.pop_front();
    }
}

void ExtruderPlan::handleAllRemainingInserts(GCodeExport& gcode)
{
    for (const NozzleTempInsert& insert : inserts)
    {
        insert.write(gcode);
    }
    // Emptying the queue keeps a later call from writing the same inserts again.
    inserts.clear();
}

// ---- LayerPlan: construction and model ----

LayerPlan::LayerPlan(FffGcodeWriter* writer,
                     const SliceDataStorage& storage,
                     int layer_nr,
                     coord_t z,
                     coord_t layer_thickness,
                     int start_extruder,
                     const std::vector<int>& extruder_order,
                     const std::vector<CoolingSettings>& fan_speed_layer_time_settings_per_extruder,
                     ECombingMode combing_mode,
                     coord_t comb_boundary_offset,
                     coord_t comb_move_inside_distance,
                     coord_t travel_avoid_distance,
                     const std::vector<double>& raft_temperatures)
    : storage(storage)
    , writer(writer)
    , configs_storage(storage, layer_nr, configWidth(static_cast<double>(layer_thickness), "layer thickness"))
    , z(z)
    , layer_nr(layer_nr)
    , is_initial_layer(layer_nr == -Raft::getTotalExtraLayers(storage))
    , is_raft_layer(static_cast<int64_t>(layer_nr) < -static_cast<int64_t>(Raft::getFillerLayerCount(storage)))
    , layer_thickness(static_cast<int>(layer_thickness))
    , extruder_order(extruder_order)
    , layer_start_extruder(start_extruder)
    , comb_move_inside_distance(comb_move_inside_distance)
    , fan_speed_layer_time_settings_per_extruder(fan_speed_layer_time_settings_per_extruder)
    , raft_temperatures(raft_temperatures)
{
    // The number of travel configurations stands for the number of extruders, so configs_storage
    // has to be filled before this point.
    const int extruder_count = static_cast<int>(configs_storage.travel_config_per_extruder.size());
    has_prime_tower_planned_per_extruder.assign(extruder_count, false);
    // Checked before the number is used to fetch the extruder train and open the first plan.
    if (start_extruder < 0 || start_extruder >= extruder_count)
    {
        logError("Layer %d starts with extruder %d, but there are %d extruders\n", layer_nr, start_extruder, extruder_count);
        throw SliceAbandoned("layer plan: no extruder " + std::to_string(start_extruder));
    }
    current_extruder_settings = &storage.meshgroup->getExtruderTrain(start_extruder);
    current_mesh_extruder_settings = current_extruder_settings;

    comb_boundary_minimum = computeCombBoundary();
    comb_boundary_preferred = computeCombBoundary();
    // Comb copies both boundaries in its constructor, so they must be computed first. Otherwise
    // comb stays null.
    if (combing_mode != ECombingMode::OFF && Comb::canComb(comb_boundary_offset, travel_avoid_distance))
    {
        comb = std::make_unique<Comb>(storage, layer_nr, comb_boundary_minimum, comb_boundary_preferred, comb_boundary_offset, travel_avoid_distance, comb_move_inside_distance);
    }

    // These positions stand in for the nozzle position until the first move is planned.
    layer_start_pos_per_extruder.reserve(extruder_count);
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(extruder_nr);
        layer_start_pos_per_extruder.emplace_back(train.getSettingInMicrons("layer_start_x"), train.getSettingInMicrons("layer_start_y"));
    }

    extruder_plans.reserve(extruder_count);
    // Other methods use extruder_plans.back() without checking, so the list must hold a plan from
    // here on.
    appendExtruderPlan(start_extruder);
    std::fill(std::begin(skirt_brim_planned_per_extruder), std::end(skirt_brim_planned_per_extruder), false);
}

void LayerPlan::appendExtruderPlan(int extruder)
{
    // The extruder plan keeps pointers into these lists, so they must not be resized while it
    // lives. An extruder beyond the end of a list gets a null pointer.
    const CoolingSettings* cooling = static_cast<size_t>(extruder) < fan_speed_layer_time_settings_per_extruder.size() ? &fan_speed_layer_time_settings_per_extruder[extruder] : nullptr;
    const RetractionSettings* retraction = static_cast<size_t>(extruder) < storage.retraction_settings_per_extruder.size() ? &storage.retraction_settings_per_extruder[extruder] : nullptr;
    extruder_plans.emplace_back(extruder, layer_nr, is_initial_layer, is_raft_layer, layer_thickness, cooling, retraction);
}

Polygons LayerPlan::computeCombBoundary() const
{
    Polygons boundary;
    const ECombingMode mode = storage.getSettingAsCombingMode("retraction_combing");
    if (mode == ECombingMode::OFF || (layer_nr < 0 && mode == ECombingMode::NO_SKIN))
    {
        return boundary;
    }
    // Negative layers take the raft outline and return here, which also keeps a negative number
    // from being used as an index into the mesh layers below.
    if (layer_nr < 0)
    {
        return storage.raftOutline.offset(raft_comb_outset, ClipperLib::jtMiter, 1.2);
    }
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (mesh.getSettingBoolean("infill_mesh") && mesh.getSettingBoolean("anti_overhang_mesh"))
        {
            continue;
        }
        // Meshes can differ in height; one that ends below this layer adds nothing.
        if (static_cast<size_t>(layer_nr) >= mesh.layers.size())
        {
            continue;
        }
        const ECombingMode mesh_mode = mesh.getSettingAsCombingMode("retraction_combing");
        // The storage-wide mode above only decides whether to go on. From here each mesh follows
        // its own mode, so one mesh can be left out while others are combed.
        if (mesh_mode == ECombingMode::OFF)
        {
            continue;
        }
        for (const SliceLayerPart& part : mesh.layers[layer_nr].parts)
        {
            // A part 10000 microns wide keeps 9180 after losing 410 on each side; one narrower
            // than 820 disappears and cannot be combed in.
            const Polygons inset = part.outline.offset(-static_cast<int>(comb_boundary_inset), ClipperLib::jtMiter, 1.2);
            if (mesh_mode == ECombingMode::NO_SKIN)
            {
                // Whatever lies in inner_area but not in infill_area is cut out, leaving the
                // infill and the band outside inner_area.
                boundary.add(inset.difference(part.inner_area.difference(part.infill_area)));
            }
            else
            {
                boundary.add(inset);
            }
        }
    }
    return boundary;
}

// The returned reference holds only until another path is added, because the vector may then move
// its elements.
GCodePath& LayerPlan::getLatestPathWithConfig(const GCodePathConfig& config, PathFillKind space_fill_type, int mesh_index, float flow, float width_factor, bool spiralize, double speed_factor)
{
    std::vector<GCodePath>& paths = extruder_plans.back().paths;
    if (! paths.empty())
    {
        GCodePath& last = paths.back();
        // Configurations are compared by address, so an equal copy stored elsewhere starts a new
        // path. The ratios must match exactly.
        if (! last.done && last.config == &config && last.flow == flow && last.width_factor == width_factor && last.speed_factor == speed_factor)
        {
            return last;
        }
    }
    paths.emplace_back(config, space_fill_type, mesh_index, flow, width_factor, spiralize, speed_factor);
    return paths.back();
}

void LayerPlan::forceNewPathStart()
{
    std::vector<GCodePath>& paths = extruder_plans.back().paths;
    if (! paths.empty())
    {
        // The next move then opens a new path even when its settings are the same.
        paths.back().done = true;
    }
}

IntPoint LayerPlan::getLastPlannedPositionOrStartingPosition() const
{
    if (last_planned_position)
    {
        return *last_planned_position;
    }
    // Nothing has been planned yet, so the current extruder's layer start is used, or the origin
    // when it has none.
    const size_t extruder = static_cast<size_t>(getExtruder());
    return extruder < layer_start_pos_per_extruder.size() ? layer_start_pos_per_extruder[extruder] : IntPoint(0, 0);
}

const SettingsBaseVirtual& LayerPlan::extruderSettings() const
{
    return *current_extruder_settings;
}

coord_t LayerPlan::retractionMinTravelDistance() const
{
    const RetractionSettings* retraction = extruder_plans.back().retraction_config;
    // Without retraction settings the minimum is 0.
    return retraction ? retraction->retraction_min_travel_distance : 0;
}

void LayerPlan::addExtrusionMove(const IntPoint& p, const GCodePathConfig& config, PathFillKind space_fill_type, int mesh_index, float flow, float width_factor, bool spiralize, double speed_factor, double fan_speed)
{
    GCodePath& path = getLatestPathWithConfig(config, space_fill_type, mesh_index, flow, width_factor, spiralize, speed_factor);
    path.points.push_back(p);
    // A fan speed of -1 leaves the path as it is. A fresh path holds -1, so a first value of 50 is
    // stored, while 50.05 after it is too close to count.
    if (fan_speed != -1.0 && std::abs(path.fan_speed - fan_speed) > 0.1)
    {
        path.fan_speed_set = true;
        path.fan_speed = fan_speed;
    }
    last_planned_position = p;
}

void LayerPlan::setWallMasks(const Polygons& mask_0, const Polygons& mask_1, const Polygons& mask_2)
{
    // A caller may pass the plan's own mask back to keep it; comparing addresses then skips a
    // needless copy.
    if (&mask_0 != &overhang_mask_0)
    {
        overhang_mask_0 = mask_0;
    }
    if (&mask_1 != &overhang_mask_1)
    {
        overhang_mask_1 = mask_1;
    }
    if (&mask_2 != &overhang_mask_2)
    {
        overhang_mask_2 = mask_2;
    }
}

} // namespace plyra

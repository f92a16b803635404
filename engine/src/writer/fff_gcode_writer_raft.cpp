// FffGcodeWriter: the raft layers (base, interface layers, surface layers and
// the raft skin), planned bottom up on the calling thread and handed to the
// buffer before any model layer.
#include "writer/fff_gcode_writer.h"

#include "infill/infill.h"
#include "layers/raft.h"
#include "order/inset_order_optimizer.h"
#include "plan/layer_plan.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace plyra
{

namespace
{

// Saturates instead of wrapping: 3,000,000,000 comes back as 2,147,483,647. The raft code uses it
// where a coord_t has to go into an int parameter.
int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! The values of one kind of raft layer, read on the kind's own extruder train.
struct RaftKind
{
    int extruder_nr;
    // Points at the train given to the constructor and does not own it, so the train has to
    // outlive this object. In planRaftLayers the trains belong to the mesh group.
    const ExtruderTrain* train;
    coord_t thickness; //!< microns
    coord_t line_width; //!< microns
    coord_t line_spacing; //!< microns
    double temperature; //!< °C
    double fan_speed; //!< percent, never negative

    //! The keys name the kind's line spacing, print temperature and fan speed.
    RaftKind(const ExtruderTrain& train, int extruder_nr, coord_t thickness, coord_t line_width, double cached_temperature, const char* spacing_key, const char* temperature_key,
             const char* fan_speed_key)
        : extruder_nr(extruder_nr)
        , train(&train)
        , thickness(thickness)
        , line_width(line_width)
        , line_spacing(train.getSettingInMicrons(spacing_key))
        // A cached temperature of exactly 0 means: take the setting's text.
        , temperature(cached_temperature != 0.0 ? cached_temperature : train.getSettingAsNumber(temperature_key))
        , fan_speed(train.getSettingInMillimetersPerSecond(fan_speed_key))
    {
    }
};

//! What the infill generator makes of one raft layer's area.
struct RaftFill
{
    // Wall paths. Only the base and skin code read them, and they are passed to an
    // InsetOrderOptimizer when not empty; interface and surface layers ask for zero walls and use
    // just the lines and polygons.
    std::vector<VariableWidthLines> toolpaths;
    Polygons polygons;
    Polygons lines;
};

// Translates one raft layer into infill parameters and runs the generator on it. The plan must
// already exist, because its z goes into the parameters, and the config is normally a reference
// into that same plan. Nothing is added to the plan here; the caller decides how the returned
// paths are ordered.
RaftFill fillRaftLayer(const SliceDataStorage& storage, const RaftKind& kind, const LayerPlan& plan, const GCodePathConfig& config, const Polygons& area, EFillMethod pattern, bool zig_zaggify,
                       bool connect_polygons, double angle, int wall_count, bool keep_lines_separate)
{
    InfillParameters parameters;
    parameters.pattern = pattern;
    parameters.zig_zaggify = zig_zaggify;
    parameters.connect_lines = false; // neither lines without zig-zaggify nor zig-zag join scan lines
    parameters.connect_polygons = connect_polygons;
    parameters.outer_contour = area;
    // The width comes from the path config while the spacing below comes from the kind's setting.
    // The two are independent, so a spacing larger than the width leaves gaps between the lines.
    parameters.infill_line_width = config.getLineWidth();
    parameters.line_distance = kind.line_spacing;
    parameters.infill_overlap = 0;
    parameters.infill_multiplier = 1;
    parameters.fill_angle = angle;
    parameters.z = plan.z;
    parameters.shift = 0;
    parameters.max_resolution = kind.train->meshfix_maximum_resolution;
    parameters.max_deviation = kind.train->getSettingInMicrons("meshfix_maximum_deviation");
    // A negative count has to become 0 before the cast, as -1 would turn into a huge unsigned
    // number.
    parameters.wall_line_count = static_cast<size_t>(std::max(0, wall_count));
    parameters.infill_origin = IntPoint(0, 0);
    parameters.skip_line_stitching = keep_lines_separate;
    parameters.connect_zigzags = false;
    parameters.use_end_pieces = true;
    parameters.skip_some_zags = false;
    parameters.zag_skip_count = 0;
    parameters.pocket_size = 0;
    RaftFill fill;
    // A slice without meshes passes a null mesh pointer to the generator, since front() on an
    // empty container is undefined.
    const SliceMeshStorage* first_mesh = storage.meshes.empty() ? nullptr : &storage.meshes.front();
    Infill(parameters).generate(fill.toolpaths, fill.polygons, fill.lines, *kind.train, nullptr, first_mesh);
    return fill;
}

//! The raft outline shrunk by half a line (miter joins) and simplified.
Polygons raftLayerArea(const SliceDataStorage& storage, coord_t line_width, int smallest_segment)
{
    // The negative distance moves the outline inwards: a line width of 800 microns gives -400, so
    // a line centred on the new edge reaches just to the old one. An odd width rounds down, 701
    // giving 350.
    Polygons area = storage.raftOutline.offset(clampToInt(-(line_width / 2)), ClipperLib::jtMiter, 1.2);
    area.simplify(smallest_segment, 5);
    return area;
}

} // namespace

// Counts the layers without planning them. Two interface and three surface layers give 2 + 2 + 3 =
// 7, where the constant 2 stands for the base and the skin. Any layer added to or removed from
// planRaftLayers has to be reflected in this sum.
int FffGcodeWriter::raftLayerCount(const SliceDataStorage& storage)
{
    if (Raft::getTotalExtraLayers(storage) <= 0)
    {
        return 0;
    }
    // The layers planRaftLayers plans: the base, the interface and surface layers, the skin.
    const MeshGroup& group = *storage.meshgroup;
    const int interface_layers = group.getExtruderTrain(group.raft_interface_extruder_nr).getSettingAsCount("raft_interface_layers");
    const int surface_layers = group.getExtruderTrain(group.raft_surface_extruder_nr).getSettingAsCount("raft_surface_layers");
    // Negative counts are taken as 0, which matches the planning loops: they do not run at all for
    // a count below 1.
    return 2 + std::max(interface_layers, 0) + std::max(surface_layers, 0);
}

// Each layer goes through the same steps: raise z, make a plan, fill the area, add the paths, hand
// the plan over. The local z, previous_extruder and previous_end carry the state from one layer to
// the next and are captured by reference in the lambdas, so the blocks below must stay in printing
// order.
void FffGcodeWriter::planRaftLayers(const SliceDataStorage& storage)
{
    const MeshGroup& group = *storage.meshgroup;
    // This total fixes the lowest layer number. With a total of 7, two interface and three surface
    // layers, the base is -7, the interface -6 and -5, the surface -4 to -2 and the skin -1.
    const int extra_layers = Raft::getTotalExtraLayers(storage);
    if (extra_layers <= 0)
    {
        return; // the base train does not ask for a raft
    }
    const ExtruderTrain& base_train = group.getExtruderTrain(group.raft_base_extruder_nr);
    const ExtruderTrain& interface_train = group.getExtruderTrain(group.raft_interface_extruder_nr);
    const ExtruderTrain& surface_train = group.getExtruderTrain(group.raft_surface_extruder_nr);
    const ExtruderTrain& skin_train = group.getExtruderTrain(group.raft_skin_extruder_nr);
    const RaftKind base(base_train, group.raft_base_extruder_nr, base_train.raft_base_thickness, base_train.raft_base_line_width, base_train.raft_base_print_temperature,
                        "raft_base_line_spacing", "raft_base_print_temperature", "raft_base_fan_speed");
    const RaftKind interface(interface_train, group.raft_interface_extruder_nr, interface_train.raft_interface_thickness, interface_train.raft_interface_line_width,
                             interface_train.raft_interface_print_temperature, "raft_interface_line_spacing", "raft_interface_print_temperature", "raft_interface_fan_speed");
    const RaftKind surface(surface_train, group.raft_surface_extruder_nr, surface_train.raft_surface_thickness, surface_train.raft_surface_line_width,
                           surface_train.raft_surface_print_temperature, "raft_surface_line_spacing", "raft_surface_print_temperature", "raft_surface_fan_speed");
    const RaftKind skin(skin_train, group.raft_skin_extruder_nr, skin_train.raft_skin_thickness, skin_train.raft_skin_line_width, skin_train.raft_skin_print_temperature,
                        "raft_skin_line_spacing", "raft_skin_print_temperature", "raft_skin_fan_speed");

    // The layer counts come from where the raft's layer numbering takes them
    // (Raft::getTotalExtraLayers), so numbers and layers always agree even
    // when the trains hold different counts.
    const int interface_layers = interface_train.getSettingAsCount("raft_interface_layers");
    const int surface_layers = surface_train.getSettingAsCount("raft_surface_layers");

    const ECombingMode combing = storage.getSettingAsCombingMode("retraction_combing");
    const bool nested_tower = getSettingAsPrimeTowerType("prime_tower_type") == EPrimeTowerType::NESTED;
    // Height of the layer being planned, measured at its top. It starts with the base thickness
    // plus the nozzle offset, and each later layer adds its own thickness first: a base of 300 and
    // an interface of 200 microns give 300 and then 500 with no offset.
    coord_t z = base.thickness + base_train.getSettingInMicrons("machine_nozzle_offset_z");
    // Starting with the base's own extruder means the first plan sees no extruder change.
    int previous_extruder = base.extruder_nr;
    // Empty until the first handOver. Afterwards it holds where the previous layer ended, which
    // the later layers pass to the line optimiser as the place to start near.
    std::optional<IntPoint> previous_end;

    // Reads z and previous_extruder as they are at the time of the call, so z must be raised
    // before calling it. The pointer to the kind below is null only for the base.
    const auto makePlan = [&](const RaftKind& kind, const RaftKind* below, int layer_nr) {
        // Works on a copy, so the raft's fan speeds do not leak into the writer's own cooling
        // settings, which other layers may use.
        std::vector<CoolingSettings> fans = cooling_settings;
        for (CoolingSettings& fan : fans)
        {
            fan.cool_fan_speed_0 = kind.fan_speed;
            fan.cool_fan_speed_min = kind.fan_speed;
        }
        const std::vector<int> order = extruderOrderOf(layer_nr);
        std::vector<double> temperatures{ kind.temperature };
        // Two extruders in the order mean that the layer starts on one and changes to the other.
        // The first then gets the temperature of the kind below and the second that of this kind:
        // 200 below and 210 here give { 200, 210 }. Otherwise the list keeps its single value.
        if (below != nullptr && order.size() == 2)
        {
            temperatures = { below->temperature, kind.temperature };
        }
        auto plan = std::make_unique<LayerPlan>(this, storage, layer_nr, z, kind.thickness, previous_extruder, order, fans, combing, kind.line_spacing, kind.line_width,
                                                kind.train->getSettingInMicrons("travel_avoid_distance"), temperatures);
        plan->is_inside = true;
        plan->setExtruder(kind.extruder_nr);
        // Must come after the constructor call above, which still needs the extruder of the layer
        // before.
        previous_extruder = kind.extruder_nr;
        return plan;
    };
    // Takes ownership of the plan and passes it to the buffer. The config references in the blocks
    // below point into the plan, so neither they nor the plan may be used after this call.
    const auto handOver = [&](std::unique_ptr<LayerPlan> plan) {
        previous_end = plan->getLastPlannedPositionOrStartingPosition(); // before the buffer may drop an empty plan
        plan_buffer.handle(std::move(plan), exporter);
    };
    // Reads the plan's position when called, so the seam is sought near where the nozzle stands
    // before the walls are added.
    const auto seamAtLastPosition = [](const LayerPlan& plan) {
        return ZSeamConfig(EZSeamType::SHORTEST, plan.getLastPlannedPositionOrStartingPosition(), EZSeamPosition::NONE, EZSeamCorner::NONE, 0);
    };

    // Base layer.
    {
        const int layer_nr = -extra_layers;
        std::unique_ptr<LayerPlan> plan = makePlan(base, nullptr, layer_nr);
        const GCodePathConfig& config = plan->configs_storage.raft_base_config;
        // The base fills the raft outline itself, whereas the other layers use raftLayerArea and
        // are drawn in by half a line. It is also the only kind that takes a wall count from a
        // setting.
        const RaftFill fill = fillRaftLayer(storage, base, *plan, config, storage.raftOutline, EFillMethod::LINES, false, true, base_train.getSettingAsNumber("raft_base_line_angle"),
                                            base_train.getSettingAsCount("raft_base_wall_count"), false);
        if (! fill.toolpaths.empty())
        {
            // The optimiser's feature type stays "none": raft walls are never wiped.
            const coord_t wipe = base_train.getSettingInMicrons("infill_wipe_dist");
            InsetOrderOptimizer walls(this, storage, *plan, base_train, -1, base.extruder_nr, config, config, config, config, base_train.getSettingBoolean("travel_retract_before_outer_wall"), wipe, wipe,
                                      base.extruder_nr, base.extruder_nr, seamAtLastPosition(*plan), fill.toolpaths, SkinPositionType::OTHER);
            walls.addToLayer();
        }
        // No start position is given, as there is no earlier raft layer whose end could be used.
        plan->addLinesByOptimizer(fill.lines, -1, config, PathFillKind::Lines, false, 0, 1.0f, std::nullopt, -1.0);
        plan->addPolygonsByOptimizer(fill.polygons, -1, config, ZSeamConfig(), 0, false, 1.0);

        // Every extruder of the first raft layer gets its start (and prime) here.
        for (const int extruder_nr : layerExtruderOrder(storage, base.extruder_nr, layer_nr))
        {
            if (nested_tower)
            {
                setExtruderAddPrime(storage, *plan, extruder_nr);
            }
            else
            {
                setExtruderAddPrimeSecondTower(storage, *plan, extruder_nr);
            }
        }
        // Comes after the priming loop, so previous_end is the position left by the last prime
        // rather than the end of the base lines.
        handOver(std::move(plan));
    }

    // Interface layers: zig-zag, turned by 90 degrees from one to the next.
    const int base_angle = static_cast<int>(std::clamp(std::trunc(base_train.getSettingAsNumber("raft_base_line_angle")), -1e9, 1e9));
    for (int interface_idx = 1; interface_idx <= interface_layers; ++interface_idx)
    {
        const int layer_nr = -extra_layers + interface_idx;
        z += interface.thickness;
        std::unique_ptr<LayerPlan> plan = makePlan(interface, &base, layer_nr);
        const GCodePathConfig& config = plan->configs_storage.raft_interface_config;
        int angle = 0;
        if (surface_layers != 0)
        {
            // With surface layers above, the angles follow the base: a base angle of 45 gives 135
            // for odd and 45 for even layers, and 120 gives 30 and 120. Without surface layers the
            // fixed pair 90 and 0 is used.
            angle = interface_idx % 2 == 1 ? (base_angle + 90) % 180 : base_angle;
        }
        else
        {
            angle = interface_idx % 2 == 1 ? 90 : 0;
        }
        const RaftFill fill = fillRaftLayer(storage, interface, *plan, config, raftLayerArea(storage, interface.line_width, 10), EFillMethod::ZIG_ZAG, true, true, angle, 0, false);
        // previous_end still belongs to the layer below here; the handOver call further down
        // replaces it.
        plan->addLinesByOptimizer(fill.lines, -1, config, PathFillKind::PolyLines, false, 0, 1.0f, previous_end, -1.0);
        plan->addPolygonsByOptimizer(fill.polygons, -1, config, ZSeamConfig(), 0, false, 1.0);
        handOver(std::move(plan));
    }

    // Surface layers (the kind below them is the interface, also when there are no interface layers).
    for (int surface_idx = 1; surface_idx <= surface_layers; ++surface_idx)
    {
        // Surface numbers continue after the interface layers, so interface_layers is part of the
        // sum even though the index starts again at 1.
        const int layer_nr = -extra_layers + interface_layers + surface_idx;
        z += surface.thickness;
        std::unique_ptr<LayerPlan> plan = makePlan(surface, &interface, layer_nr);
        const GCodePathConfig& config = plan->configs_storage.raft_surface_config;
        const Polygons area = raftLayerArea(storage, surface.line_width, clampToInt(surface_train.meshfix_maximum_resolution));
        // The angle grows by a quarter turn per layer, 90, 180, 270 and so on, which makes
        // neighbouring layers cross.
        const RaftFill fill = fillRaftLayer(storage, surface, *plan, config, area, EFillMethod::ZIG_ZAG, true, false, 90.0 * surface_idx, 0, false);
        plan->addLinesByOptimizer(fill.lines, -1, config, PathFillKind::PolyLines, false, 0, 1.0f, previous_end, -1.0);
        plan->addPolygonsByOptimizer(fill.polygons, -1, config, ZSeamConfig(), 0, false, 1.0);
        handOver(std::move(plan));
    }

    // The raft skin: one layer on top.
    {
        const int layer_nr = -extra_layers + surface_layers + interface_layers + 1;
        z += skin.thickness;
        std::unique_ptr<LayerPlan> plan = makePlan(skin, &surface, layer_nr);
        const GCodePathConfig& config = plan->configs_storage.raft_skin_config;
        const bool monotonic = skin_train.getSettingBoolean("raft_skin_monotonic");
        const Polygons area = raftLayerArea(storage, skin.line_width, clampToInt(skin_train.meshfix_maximum_resolution));
        // One quarter turn beyond the last surface layer: after three of them, the last at 270,
        // the skin is filled at 360. The monotonic flag also keeps the lines unstitched, so that
        // they can be ordered one by one below.
        const RaftFill fill = fillRaftLayer(storage, skin, *plan, config, area, EFillMethod::ZIG_ZAG, true, false, 90.0 * surface_layers + 90.0, 0, monotonic);
        if (! fill.toolpaths.empty())
        {
            InsetOrderOptimizer walls(this, storage, *plan, skin_train, -1, skin.extruder_nr, config, config, config, config, false, 0, 0, skin.extruder_nr, skin.extruder_nr, seamAtLastPosition(*plan),
                                      fill.toolpaths, SkinPositionType::OTHER);
            walls.addToLayer();
        }
        if (monotonic)
        {
            // Matches the fill angle up to half turns. Three surface layers give a fill at 360
            // degrees and the direction pi; two give 270 degrees and pi / 2. Changing the skin's
            // fill angle means changing this too.
            const double direction = surface_layers % 2 != 0 ? M_PI : M_PI / 2;
            plan->addLinesMonotonic(area, fill.lines, -1, config, PathFillKind::PolyLines, direction, skin.line_spacing, 0, 0, 1.0f, -1.0);
        }
        else
        {
            plan->addLinesByOptimizer(fill.lines, -1, config, PathFillKind::PolyLines, false, 0, 1.0f, previous_end, -1.0);
            plan->addPolygonsByOptimizer(fill.polygons, -1, config, ZSeamConfig(), 0, false, 1.0);
        }
        handOver(std::move(plan));
    }
}

} // namespace plyra

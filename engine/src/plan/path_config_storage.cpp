// PathConfigStorage and MeshPathConfigs: every path configuration of one layer.
#include "plan/path_config_storage.h"

#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "layers/raft.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <cstdint>
#include <string>

namespace plyra
{
namespace
{

//! The factor of an extruder; a number outside the trains ends the slice.
double factorOf(const std::vector<double>& factors, int extruder_nr, const char* role)
{
    // The factors are indexed by extruder number. Throwing here keeps a wrong number from reading
    // outside the vector, and the role tells the user which setting to correct.
    if (extruder_nr < 0 || static_cast<size_t>(extruder_nr) >= factors.size())
    {
        logError("Path configuration: %s is extruder %d, but there are %zu extruders\n", role, extruder_nr, factors.size());
        throw SliceAbandoned(std::string("path configuration: no extruder for ") + role);
    }
    return factors[extruder_nr];
}

//! Width setting × factor, truncated.
int scaledWidth(coord_t width, double factor, const char* key)
{
    return configWidth(static_cast<double>(width) * factor, key);
}

int plainWidth(coord_t width, const char* key)
{
    // Raft sizes and the ironing width come through here, because they ignore the per-extruder
    // factor.
    return configWidth(static_cast<double>(width), key);
}

SpeedAccelJerk triple(double speed, double acceleration, double jerk)
{
    return SpeedAccelJerk{ speed, acceleration, jerk };
}

//! The first-layer print triple of a train.
SpeedAccelJerk printLayer0(const ExtruderTrain& train)
{
    // These values are the starting point handed to the blend for support, support interfaces and
    // the prime tower. Meshes and travel bring first-layer triples of their own.
    return triple(train.speed_print_layer_0, train.acceleration_print_layer_0, train.jerk_print_layer_0);
}

//! The support layer record of a layer; negative layers read record 0. Null when support has none.
const SupportLayer* supportLayerOf(const SliceDataStorage& storage, int layer_nr)
{
    // The result points into the storage's own vector, so it is valid only while that vector stays
    // unchanged. A layer beyond the last support record gives null, which callers have to test.
    const size_t index = layer_nr < 0 ? 0 : static_cast<size_t>(layer_nr);
    const std::vector<SupportLayer>& layers = storage.support.supportLayers;
    return index < layers.size() ? &layers[index] : nullptr;
}

int extruderCount(const SliceDataStorage& storage)
{
    return storage.meshgroup->getExtruderCount();
}

} // namespace

// Each configuration is filled at its normal speed here. The slow start of the first layers is
// applied afterwards by blendInitialLayerSpeeds, so this constructor has to finish before that
// call.
MeshPathConfigs::MeshPathConfigs(const SliceDataStorage& storage, const SliceMeshStorage& mesh, int layer_thickness, int layer_nr, const std::vector<double>& factors)
{
    // Only layer 0 itself counts. Raft layers have negative numbers and keep the ordinary flows.
    const bool layer0 = layer_nr == 0;
    // On layer 0 one mesh-wide flow replaces the separate flow of every feature that goes through
    // this helper. The bridge configurations bypass it and keep their own flow.
    auto flow = [&](double own) { return layer0 ? mesh.material_flow_layer_0 : own; };
    // A value of -1.0 is passed on when the mesh does not override the fan, in place of a real
    // speed.
    auto fan = [&](double own) { return mesh.override_fan_enable ? own : -1.0; };
    // All six extruder numbers are resolved before any configuration is filled, so an invalid one
    // ends the slice even when the mesh prints nothing with that feature.
    const double wall_0_factor = factorOf(factors, mesh.wall_0_extruder_nr, "wall_0_extruder_nr");
    const double wall_x_factor = factorOf(factors, mesh.wall_x_extruder_nr, "wall_x_extruder_nr");
    const double top_bottom_factor = factorOf(factors, mesh.top_bottom_extruder_nr, "top_bottom_extruder_nr");
    const double roofing_factor = factorOf(factors, mesh.roofing_extruder_nr, "roofing_extruder_nr");
    const double flooring_factor = factorOf(factors, mesh.flooring_extruder_nr, "flooring_extruder_nr");
    const double infill_factor = factorOf(factors, mesh.infill_extruder_nr, "infill_extruder_nr");
    const int T = layer_thickness;
    using F = PrintFeatureType;

    // These four widths are worked out once because the normal and the bridge configurations share
    // them. A width of 400 with a factor of 1.2 becomes 480.
    const int wall_0_width = scaledWidth(mesh.wall_line_width_0, wall_0_factor, "wall_line_width_0");
    const int wall_x_width = scaledWidth(mesh.wall_line_width_x, wall_x_factor, "wall_line_width_x");
    const int top_width = scaledWidth(mesh.top_skin_line_width, top_bottom_factor, "top_skin_line_width");
    const int bottom_width = scaledWidth(mesh.bottom_skin_line_width, top_bottom_factor, "bottom_skin_line_width");

    outer_wall_config = GCodePathConfig(F::WallOuter, wall_0_width, T, flow(mesh.wall_0_material_flow), triple(mesh.speed_wall_0, mesh.acceleration_wall_0, mesh.jerk_wall_0), false, fan(mesh.outer_wall_fan_speed));
    inner_wall_config = GCodePathConfig(F::WallInner, wall_x_width, T, flow(mesh.wall_x_material_flow), triple(mesh.speed_wall_x, mesh.acceleration_wall_x, mesh.jerk_wall_x), false, fan(mesh.inner_wall_fan_speed));
    // Bridge walls take the width, acceleration and jerk of the normal walls but their own speed,
    // flow and fan speed. The flow holds on layer 0 too, and the fan speed applies even when the
    // mesh's fan override is off.
    bridge_outer_wall_config = GCodePathConfig(F::WallOuter, wall_0_width, T, mesh.bridge_wall_material_flow, triple(mesh.bridge_wall_speed, mesh.acceleration_wall_0, mesh.jerk_wall_0), true, mesh.bridge_fan_speed);
    bridge_inner_wall_config = GCodePathConfig(F::WallInner, wall_x_width, T, mesh.bridge_wall_material_flow, triple(mesh.bridge_wall_speed, mesh.acceleration_wall_x, mesh.jerk_wall_x), true, mesh.bridge_fan_speed);
    top_skin_config = GCodePathConfig(F::Skin, top_width, T, flow(mesh.skin_material_flow), triple(mesh.speed_top, mesh.acceleration_top, mesh.jerk_top), false, fan(mesh.top_layers_fan_speed));
    bottom_skin_config = GCodePathConfig(F::Skin, bottom_width, T, flow(mesh.skin_material_flow), triple(mesh.speed_bottom, mesh.acceleration_bottom, mesh.jerk_bottom), false, fan(mesh.bottom_layers_fan_speed));
    // The initial top skin has its own width, speed and fan speed, but shares the flow,
    // acceleration and jerk of the top skin, so changing those settings affects both.
    initial_top_skin_config = GCodePathConfig(F::Skin, scaledWidth(mesh.initial_top_line_width, top_bottom_factor, "initial_top_line_width"), T, flow(mesh.skin_material_flow),
                                              triple(mesh.speed_initial_top, mesh.acceleration_top, mesh.jerk_top), false, fan(mesh.initial_top_layers_fan_speed));

    // The three arrays are read with the same index, so their order must match: index 0 is the
    // setting without a suffix, index 1 the one ending in _2 and index 2 the one ending in _3.
    const std::array<double, 3> bridge_speeds{ mesh.bridge_skin_speed, mesh.bridge_skin_speed_2, mesh.bridge_skin_speed_3 };
    const std::array<double, 3> bridge_flows{ mesh.bridge_skin_material_flow, mesh.bridge_skin_material_flow_2, mesh.bridge_skin_material_flow_3 };
    const std::array<double, 3> bridge_fans{ mesh.bridge_fan_speed, mesh.bridge_fan_speed_2, mesh.bridge_fan_speed_3 };
    for (size_t level = 0; level < 3; ++level)
    {
        // A level changes only speed, flow and fan speed. Width, acceleration and jerk stay those
        // of the top or bottom skin, so level 1 on both sides prints at bridge_skin_speed_2 with
        // different widths where the settings differ.
        bridge_top_skin_config[level] = GCodePathConfig(F::Skin, top_width, T, bridge_flows[level], triple(bridge_speeds[level], mesh.acceleration_top, mesh.jerk_top), true, bridge_fans[level]);
        bridge_bottom_skin_config[level] = GCodePathConfig(F::Skin, bottom_width, T, bridge_flows[level], triple(bridge_speeds[level], mesh.acceleration_bottom, mesh.jerk_bottom), true, bridge_fans[level]);
    }

    roofing_skin_config = GCodePathConfig(F::RoofingSkin, scaledWidth(mesh.roofing_infill_line_width, roofing_factor, "roofing_infill_line_width"), T, flow(mesh.roofing_material_flow),
                                          triple(mesh.speed_roofing_infill, mesh.acceleration_roofing, mesh.jerk_roofing), false, fan(mesh.top_surface_skin_fan_speed));
    // The roofing walls are printed by the wall extruders, so their width factor and flow come
    // from the wall settings. Only the line width, speed, acceleration, jerk and fan speed are
    // specific to roofing.
    roofing_outer_wall_config = GCodePathConfig(F::WallOuter, scaledWidth(mesh.roofing_outer_wall_line_width, wall_0_factor, "roofing_outer_wall_line_width"), T, flow(mesh.wall_0_material_flow),
                                                triple(mesh.speed_roofing_outer_wall, mesh.acceleration_roofing, mesh.jerk_roofing), false, fan(mesh.top_surface_skin_outer_wall_fan_speed));
    roofing_inner_wall_config = GCodePathConfig(F::WallInner, scaledWidth(mesh.roofing_inner_wall_line_width, wall_x_factor, "roofing_inner_wall_line_width"), T, flow(mesh.wall_x_material_flow),
                                                triple(mesh.speed_roofing_inner_wall, mesh.acceleration_roofing, mesh.jerk_roofing), false, fan(mesh.top_surface_skin_innner_wall_fan_speed));
    // Flooring follows the same split as roofing: the skin uses the flooring extruder's factor and
    // the two walls use those of the wall extruders. On layer 0 the three fan speeds set here are
    // replaced further down.
    flooring_skin_config = GCodePathConfig(F::FlooringSkin, scaledWidth(mesh.flooring_infill_line_width, flooring_factor, "flooring_infill_line_width"), T, flow(mesh.flooring_material_flow),
                                           triple(mesh.speed_flooring_infill, mesh.acceleration_flooring, mesh.jerk_flooring), false, fan(mesh.bottom_surface_skin_fan_speed));
    flooring_outer_wall_config = GCodePathConfig(F::WallOuter, scaledWidth(mesh.flooring_outer_wall_line_width, wall_0_factor, "flooring_outer_wall_line_width"), T, flow(mesh.wall_0_material_flow),
                                                 triple(mesh.speed_flooring_outer_wall, mesh.acceleration_flooring, mesh.jerk_flooring), false, fan(mesh.bottom_surface_skin_outer_wall_fan_speed));
    flooring_inner_wall_config = GCodePathConfig(F::WallInner, scaledWidth(mesh.flooring_inner_wall_line_width, wall_x_factor, "flooring_inner_wall_line_width"), T, flow(mesh.wall_x_material_flow),
                                                 triple(mesh.speed_flooring_inner_wall, mesh.acceleration_flooring, mesh.jerk_flooring), false, fan(mesh.bottom_surface_skin_inner_wall_fan_speed));

    infill_config.reserve(MAX_INFILL_COMBINE);
    // Entry i is the configuration for infill combined over i + 1 layers, so index 0 is plain
    // infill. Thickness stays at one layer in every entry; only the width grows.
    for (size_t i = 0; i < MAX_INFILL_COMBINE; ++i)
    {
        // Multiplying everything before the single truncation avoids adding up rounding losses.
        // With a width of 350 and a factor of 1.25, index 0 gives 437 and index 1 gives 875, not
        // twice 437.
        const double width = static_cast<double>(i + 1) * static_cast<double>(mesh.infill_line_width) * infill_factor;
        infill_config.emplace_back(F::Fill, configWidth(width, "infill_line_width"), T, flow(mesh.infill_material_flow), triple(mesh.speed_infill, mesh.acceleration_infill, mesh.jerk_infill), false,
                                   fan(mesh.infill_fan_speed));
    }
    // Ironing reuses the top skin line width but without the first-layer factor, so it stays at
    // the setting's value even on layers where the skin itself is widened.
    ironing_config = GCodePathConfig(F::Skin, plainWidth(mesh.top_skin_line_width, "top_skin_line_width"), T, flow(mesh.ironing_flow), triple(mesh.speed_ironing, mesh.acceleration_ironing, mesh.jerk_ironing));

    if (layer0)
    {
        // The first layer's fan speed holds for flooring whatever the mesh's override says.
        const MeshGroup& group = *storage.meshgroup;
        // This has to come after the flooring configurations are assigned, since those assignments
        // would overwrite it. Each value is read from the extruder that prints the feature, so the
        // three may differ.
        flooring_skin_config.fan_speed = group.getExtruderTrain(mesh.flooring_extruder_nr).cool_fan_speed_0;
        flooring_outer_wall_config.fan_speed = group.getExtruderTrain(mesh.wall_0_extruder_nr).cool_fan_speed_0;
        flooring_inner_wall_config.fan_speed = group.getExtruderTrain(mesh.wall_x_extruder_nr).cool_fan_speed_0;
    }
}

// Only speed, acceleration and jerk are blended; width, flow and fan speed stay as built. The
// bridge wall and bridge skin configurations are left out on purpose of the lists below, so they
// keep bridge speeds during the first layers too.
void MeshPathConfigs::blendInitialLayerSpeeds(const SpeedAccelJerk& initial, int layer_nr, int layer_count)
{
    for (GCodePathConfig* config : { &outer_wall_config, &inner_wall_config, &top_skin_config, &initial_top_skin_config, &bottom_skin_config, &ironing_config })
    {
        config->speed_derivatives.blend(initial, layer_nr, layer_count);
    }
    for (GCodePathConfig& config : infill_config)
    {
        config.speed_derivatives.blend(initial, layer_nr, layer_count);
    }
    for (GCodePathConfig* config : { &roofing_skin_config, &roofing_outer_wall_config, &roofing_inner_wall_config, &flooring_skin_config, &flooring_outer_wall_config, &flooring_inner_wall_config })
    {
        config->speed_derivatives.blend(initial, layer_nr, layer_count);
    }
}

// One extruder, the one printing support on layer 0, decides how many layers count as initial,
// while each extruder supplies its own factor. With a count of 2, layers 0 and 1 and all negative
// layers use the factors, and from layer 2 on every entry is 1.0.
std::vector<double> PathConfigStorage::lineWidthFactorPerExtruder(const SliceDataStorage& storage, int layer_nr)
{
    const MeshGroup& group = *storage.meshgroup;
    const int initial_layers = group.getExtruderTrain(group.support_extruder_nr_layer_0).support_initial_layer_count;
    std::vector<double> factors;
    const int count = extruderCount(storage);
    factors.reserve(count);
    for (int extruder_nr = 0; extruder_nr < count; ++extruder_nr)
    {
        factors.push_back(layer_nr < initial_layers ? group.getExtruderTrain(extruder_nr).initial_layer_line_width_factor : 1.0);
    }
    return factors;
}

// Members are initialised in the order the class declares them, not in the order listed here. Each
// extruder number must therefore be declared before the train that is looked up with it. The
// trains are kept as pointers, so the mesh group has to outlive this object.
PathConfigStorage::PathConfigStorage(const SliceDataStorage& storage, int layer_nr, int layer_thickness)
    : support_infill_extruder_nr(storage.meshgroup->support_infill_extruder_nr)
    , support_roof_extruder_nr(storage.meshgroup->support_roof_extruder_nr)
    , support_bottom_extruder_nr(storage.meshgroup->support_bottom_extruder_nr)
    , support_roof_skin_extruder_nr(storage.meshgroup->support_roof_skin_extruder_nr)
    , support_bottom_skin_extruder_nr(storage.meshgroup->support_bottom_skin_extruder_nr)
    , support_infill_train(&storage.meshgroup->getExtruderTrain(support_infill_extruder_nr))
    , support_roof_train(&storage.meshgroup->getExtruderTrain(support_roof_extruder_nr))
    , support_bottom_train(&storage.meshgroup->getExtruderTrain(support_bottom_extruder_nr))
    , support_roof_skin_train(&storage.meshgroup->getExtruderTrain(support_roof_skin_extruder_nr))
    , support_bottom_skin_train(&storage.meshgroup->getExtruderTrain(support_bottom_skin_extruder_nr))
    , raft_base_extruder_nr(storage.meshgroup->raft_base_extruder_nr)
    , raft_interface_extruder_nr(storage.meshgroup->raft_interface_extruder_nr)
    , raft_surface_extruder_nr(storage.meshgroup->raft_surface_extruder_nr)
    , raft_skin_extruder_nr(storage.meshgroup->raft_skin_extruder_nr)
    , raft_base_train(&storage.meshgroup->getExtruderTrain(raft_base_extruder_nr))
    , raft_interface_train(&storage.meshgroup->getExtruderTrain(raft_interface_extruder_nr))
    , raft_surface_train(&storage.meshgroup->getExtruderTrain(raft_surface_extruder_nr))
    , raft_skin_train(&storage.meshgroup->getExtruderTrain(raft_skin_extruder_nr))
    , line_width_factor_per_extruder(lineWidthFactorPerExtruder(storage, layer_nr))
{
    const MeshGroup& group = *storage.meshgroup;
    const bool layer0 = layer_nr == 0;
    const int T = layer_thickness;
    using F = PrintFeatureType;

    // Raft: never scaled by the first-layer factor.
    auto raft = [&](const ExtruderTrain& train, coord_t width, coord_t thickness, double own_flow, const SpeedAccelJerk& speeds, const char* key) {
        // A raft configuration takes its thickness from the raft settings instead of the layer
        // thickness passed to the constructor. On layer 0 its flow gives way to the first-layer
        // flow of the train that prints that part.
        return GCodePathConfig(F::Raft, plainWidth(width, key), plainWidth(thickness, key), layer0 ? train.material_flow_layer_0 : own_flow, speeds);
    };
    raft_base_config = raft(*raft_base_train, raft_base_train->raft_base_line_width, raft_base_train->raft_base_thickness, raft_base_train->raft_base_material_flow,
                            triple(raft_base_train->raft_base_speed, raft_base_train->raft_base_acceleration, raft_base_train->raft_base_jerk), "raft_base_line_width");
    raft_interface_config = raft(*raft_interface_train, raft_interface_train->raft_interface_line_width, raft_interface_train->raft_interface_thickness, raft_interface_train->raft_interface_material_flow,
                                 triple(raft_interface_train->raft_interface_speed, raft_interface_train->raft_interface_acceleration, raft_interface_train->raft_interface_jerk), "raft_interface_line_width");
    raft_surface_config = raft(*raft_surface_train, raft_surface_train->raft_surface_line_width, raft_surface_train->raft_surface_thickness, raft_surface_train->raft_surface_material_flow,
                               triple(raft_surface_train->raft_surface_speed, raft_surface_train->raft_surface_acceleration, raft_surface_train->raft_surface_jerk), "raft_surface_line_width");
    raft_skin_config = raft(*raft_skin_train, raft_skin_train->raft_skin_line_width, raft_skin_train->raft_skin_thickness, raft_skin_train->raft_skin_material_flow,
                            triple(raft_skin_train->raft_skin_speed, raft_skin_train->raft_skin_acceleration, raft_skin_train->raft_skin_jerk), "raft_skin_line_width");

    // Support interfaces.
    auto override_fan = [](const ExtruderTrain& train, double own) { return train.override_fan_enable ? own : -1.0; };
    const std::vector<double>& factors = line_width_factor_per_extruder;
    {
        const ExtruderTrain& t = *support_roof_train;
        // Line width, flow and speeds come from the train that prints the roof, and the factor is
        // looked up under the same number, so the two cannot refer to different extruders.
        support_roof_config = GCodePathConfig(F::SupportInterface, scaledWidth(t.support_roof_line_width, factorOf(factors, support_roof_extruder_nr, "support_roof_extruder_nr"), "support_roof_line_width"), T,
                                              layer0 ? t.material_flow_layer_0 : t.support_roof_material_flow, triple(t.speed_support_roof, t.acceleration_support_roof, t.jerk_support_roof), false,
                                              override_fan(t, t.support_roof_fan_speed));
    }
    {
        const ExtruderTrain& t = *support_bottom_train;
        support_bottom_config = GCodePathConfig(F::SupportInterface, scaledWidth(t.support_bottom_line_width, factorOf(factors, support_bottom_extruder_nr, "support_bottom_extruder_nr"), "support_bottom_line_width"), T,
                                                layer0 ? t.material_flow_layer_0 : t.support_bottom_material_flow, triple(t.speed_support_bottom, t.acceleration_support_bottom, t.jerk_support_bottom), false,
                                                override_fan(t, t.support_bottom_fan_speed));
    }
    // Null covers two cases, a raft layer below zero and a layer past the last support record. The
    // thickness choices below test for it before looking at the areas.
    const SupportLayer* support_layer = layer_nr >= 0 ? supportLayerOf(storage, layer_nr) : nullptr;
    {
        const ExtruderTrain& t = *support_roof_skin_train;
        // The special thickness applies only where this layer really holds roof skin areas. On
        // other layers the configuration still exists but uses the normal layer thickness.
        const int thickness = (support_layer && ! support_layer->support_roof_skin.empty()) ? storage.support.roof_skin_layer_thickness : T;
        // The roof skin borrows the roof's line width, flow, acceleration and jerk; only its
        // speed, fan speed and thickness are its own. Its extruder may also differ from the
        // roof's.
        support_roof_skin_config = GCodePathConfig(F::SupportRoofSkin, scaledWidth(t.support_roof_line_width, factorOf(factors, support_roof_skin_extruder_nr, "support_roof_skin_extruder_nr"), "support_roof_line_width"),
                                                   thickness, layer0 ? t.material_flow_layer_0 : t.support_roof_material_flow, triple(t.speed_support_roof_skin, t.acceleration_support_roof, t.jerk_support_roof),
                                                   false, override_fan(t, t.support_roof_skin_fan_speed));
    }
    {
        const ExtruderTrain& t = *support_bottom_skin_train;
        // The bottom skin makes the same choice with its own areas and thickness, so one layer can
        // have a special thickness for one skin and the normal one for the other.
        const int thickness = (support_layer && ! support_layer->support_bottom_skin.empty()) ? storage.support.bottom_skin_layer_thickness : T;
        support_bottom_skin_config = GCodePathConfig(F::SupportBottomSkin,
                                                     scaledWidth(t.support_bottom_line_width, factorOf(factors, support_bottom_skin_extruder_nr, "support_bottom_skin_extruder_nr"), "support_bottom_line_width"),
                                                     thickness, layer0 ? t.material_flow_layer_0 : t.support_bottom_material_flow,
                                                     triple(t.speed_support_bottom_skin, t.acceleration_support_bottom, t.jerk_support_bottom), false, override_fan(t, t.support_bottom_skin_fan_speed));
    }

    // Per extruder.
    const int extruder_count = static_cast<int>(factors.size());
    // The position in these three vectors is the extruder number, so entries must be added in that
    // order for every extruder. The blend later indexes two of them with one counter.
    travel_config_per_extruder.reserve(extruder_count);
    skirt_brim_config_per_extruder.reserve(extruder_count);
    prime_tower_config_per_extruder.reserve(extruder_count);
    for (int e = 0; e < extruder_count; ++e)
    {
        const ExtruderTrain& t = group.getExtruderTrain(e);
        // Nothing is extruded while travelling, so width, thickness and flow are zero.
        travel_config_per_extruder.emplace_back(F::Travel, 0, 0, 0.0, triple(t.speed_travel, t.acceleration_travel, t.jerk_travel));
        // The factor is read without a range check because the loop runs over the size of the
        // factor list. Skirt and brim are not blended later, so this speed holds on every layer.
        skirt_brim_config_per_extruder.emplace_back(F::Skirt, scaledWidth(t.skirt_brim_line_width, factors[e], "skirt_brim_line_width"), T, layer0 ? t.material_flow_layer_0 : t.skirt_brim_material_flow,
                                                    triple(t.skirt_brim_speed, t.acceleration_skirt_brim, t.jerk_skirt_brim));
        prime_tower_config_per_extruder.emplace_back(F::PrimeTower, scaledWidth(t.prime_tower_line_width, factors[e], "prime_tower_line_width"), T, layer0 ? t.material_flow_layer_0 : t.prime_tower_flow,
                                                     triple(t.speed_prime_tower, t.acceleration_prime_tower, t.jerk_prime_tower));
    }

    // Meshes.
    mesh_configs.reserve(storage.meshes.size());
    // The configurations follow the order of the storage's meshes, and the blend pairs both lists
    // by index. Skipping a mesh here would give later meshes the wrong initial speeds.
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        mesh_configs.emplace_back(storage, mesh, T, layer_nr, factors);
    }

    // Support infill, combined over 1 to 8 layers.
    const ExtruderTrain& layer0_support_train = group.getExtruderTrain(group.support_extruder_nr_layer_0);
    // The extruder that prints support on layer 0 sets how long the initial phase lasts, even when
    // another extruder prints the support infill. With a count of 3, layers 0 to 2 and all raft
    // layers qualify.
    const bool initial_support_layer = layer_nr < layer0_support_train.support_initial_layer_count;
    {
        const ExtruderTrain& t = *support_infill_train;
        const float factor = static_cast<float>(factorOf(factors, support_infill_extruder_nr, "support_infill_extruder_nr"));
        // Unlike the other features, support infill keeps the first-layer flow for the whole
        // initial phase and not just on layer 0.
        const double support_flow = initial_support_layer ? t.material_flow_layer_0 : t.support_material_flow;
        // During the initial phase the fan speed comes from the layer 0 support extruder, whether
        // or not its fan override is on. Later layers follow the infill extruder's override.
        const double support_fan = initial_support_layer ? layer0_support_train.support_fan_speed_0 : override_fan(t, t.support_infill_fan_speed);
        support_infill_config.reserve(MAX_INFILL_COMBINE);
        for (size_t i = 0; i < MAX_INFILL_COMBINE; ++i)
        {
            // The line width is multiplied as an integer first and the factor is applied in single
            // precision. Changing this to double could move a result near a whole number to the
            // other side when it is truncated.
            const float width = static_cast<float>(static_cast<coord_t>(i + 1) * t.support_line_width) * factor;
            support_infill_config.emplace_back(F::Support, configWidth(width, "support_line_width"), T, support_flow, triple(t.speed_support_infill, t.acceleration_support_infill, t.jerk_support_infill),
                                               false, support_fan);
        }
    }

    // Initial-layer speeds: the raft's filler layers blend like layer 0; the raft below them keeps its speeds.
    const int slowdown_layers = storage.getSettingAsCount("speed_slowdown_layers");
    // The count is widened to a signed 64-bit number before it is negated, so the negation cannot
    // wrap. With 2 filler layers, -1 and -2 go on to the blend while -3 returns here.
    if (layer_nr < 0 && static_cast<int64_t>(layer_nr) < -static_cast<int64_t>(Raft::getFillerLayerCount(storage)))
    {
        return;
    }
    // With 3 slowdown layers, layers 0, 1 and 2 are blended and layer 3 is the first to keep its
    // configured speeds.
    if (layer_nr < slowdown_layers)
    {
        blendInitialLayerSpeeds(storage, layer_nr, slowdown_layers);
    }
}

// This works in place on configurations that are already built, so it may run only once per
// object. The raft and the skirt and brim configurations are not touched.
void PathConfigStorage::blendInitialLayerSpeeds(const SliceDataStorage& storage, int layer_nr, int layer_count)
{
    const MeshGroup& group = *storage.meshgroup;
    const ExtruderTrain& layer0_support_train = group.getExtruderTrain(group.support_extruder_nr_layer_0);
    // During the initial support phase the starting speeds come from the layer 0 support extruder,
    // afterwards from the one that prints the infill. When the slowdown outlasts that phase, the
    // starting speeds can therefore change midway.
    const SpeedAccelJerk support_initial = layer_nr < layer0_support_train.support_initial_layer_count ? printLayer0(layer0_support_train) : printLayer0(*support_infill_train);
    for (GCodePathConfig& config : support_infill_config)
    {
        config.speed_derivatives.blend(support_initial, layer_nr, layer_count);
    }
    // Each interface part starts from the first-layer print speeds of its own train, since the
    // roof, the bottom and their skins may be printed by four different extruders.
    support_roof_config.speed_derivatives.blend(printLayer0(*support_roof_train), layer_nr, layer_count);
    support_bottom_config.speed_derivatives.blend(printLayer0(*support_bottom_train), layer_nr, layer_count);
    support_roof_skin_config.speed_derivatives.blend(printLayer0(*support_roof_skin_train), layer_nr, layer_count);
    support_bottom_skin_config.speed_derivatives.blend(printLayer0(*support_bottom_skin_train), layer_nr, layer_count);

    // The travel and prime tower vectors were filled in the same loop and have equal length, so
    // one counter serves both.
    for (size_t e = 0; e < travel_config_per_extruder.size(); ++e)
    {
        const ExtruderTrain& train = group.getExtruderTrain(static_cast<int>(e));
        // Travel starts from its own first-layer settings, while the prime tower below starts from
        // the print settings.
        travel_config_per_extruder[e].speed_derivatives.blend(triple(train.speed_travel_layer_0, train.acceleration_travel_layer_0, train.jerk_travel_layer_0), layer_nr, layer_count);
        prime_tower_config_per_extruder[e].speed_derivatives.blend(printLayer0(train), layer_nr, layer_count);
    }

    for (size_t mesh_idx = 0; mesh_idx < mesh_configs.size(); ++mesh_idx)
    {
        // The storage passed in must be the one this object was built from, because the index
        // relies on the meshes having kept their number and order.
        const SliceMeshStorage& mesh = storage.meshes[mesh_idx];
        mesh_configs[mesh_idx].blendInitialLayerSpeeds(triple(mesh.speed_print_layer_0, mesh.acceleration_print_layer_0, mesh.jerk_print_layer_0), layer_nr, layer_count);
    }
}

} // namespace plyra

// The settings the engine reads only per extruder: the material and its
// temperatures, retraction, travel, cooling, the skirt, brim and raft, the
// support's printing (its speeds, fans, widths and interface distances) and
// the prime tower's. A value of one of them given for a model or a layer
// range would never be read there.
#include "per_extruder_settings.h"

#include <QSet>

namespace Kyt
{

// Answers by exact, case-sensitive membership in a fixed list, not by prefix or family.
// support_pattern_layer_0 is listed while support_pattern is not, and support_bottom_pattern is
// listed while support_roof_pattern is not, so a related key says nothing about another. Capitals
// count as well: enable_clean_extruder_before_top_bottom_Skin_layer matches only with its capital
// S. The set is a local static, built on the first call and only read afterwards; C++ runs that
// initialisation once even when several threads arrive together.
bool IsPerExtruderSetting(const QString& key)
{
    // Read through an extruder's settings (or cached per extruder) and never
    // through a model's, in the command line and in the library, the
    // library's own tree support included (it reads the support's pattern,
    // distances and interface heights per model, so they are not here).
    static const QSet<QString> keys{
    QStringLiteral("acceleration_prime_tower"), QStringLiteral("acceleration_skirt_brim"),
    QStringLiteral("acceleration_support_bottom"), QStringLiteral("acceleration_support_infill"),
    QStringLiteral("acceleration_support_roof"), QStringLiteral("acceleration_travel"),
    QStringLiteral("acceleration_travel_layer_0"), QStringLiteral("bridge_wall_coast"),
    QStringLiteral("brim_line_count"), QStringLiteral("brim_outside_only"), QStringLiteral("chamber_temperature"),
    QStringLiteral("coasting_enable"), QStringLiteral("coasting_min_volume"), QStringLiteral("coasting_speed"),
    QStringLiteral("coasting_volume"), QStringLiteral("cool_fan_auto_control_enabled"),
    QStringLiteral("cool_fan_enabled"), QStringLiteral("cool_fan_full_layer"), QStringLiteral("cool_fan_speed_0"),
    QStringLiteral("cool_fan_speed_max"), QStringLiteral("cool_fan_speed_min"), QStringLiteral("cool_lift_head"),
    QStringLiteral("cool_min_layer_time"), QStringLiteral("cool_min_layer_time_fan_speed_max"),
    QStringLiteral("cool_min_speed"), QStringLiteral("dual_pre_wipe"),
    QStringLiteral("enable_clean_extruder_before_top_bottom_Skin_layer"),
    QStringLiteral("enable_extruder_interval_cleanup"), QStringLiteral("enable_extruder_layer_cleanup"),
    QStringLiteral("enable_preheat"), QStringLiteral("extruder_prime_pos_abs"),
    QStringLiteral("extruder_prime_pos_x"), QStringLiteral("extruder_prime_pos_y"),
    QStringLiteral("extruder_prime_pos_z"), QStringLiteral("gradual_support_infill_step_height"),
    QStringLiteral("gradual_support_infill_steps"), QStringLiteral("interval_layer_num_cleanup"),
    QStringLiteral("jerk_prime_tower"), QStringLiteral("jerk_skirt_brim"), QStringLiteral("jerk_support_bottom"),
    QStringLiteral("jerk_support_infill"), QStringLiteral("jerk_support_roof"), QStringLiteral("jerk_travel"),
    QStringLiteral("jerk_travel_layer_0"), QStringLiteral("layer_0_z_overlap"), QStringLiteral("layer_start_x"),
    QStringLiteral("layer_start_y"), QStringLiteral("machine_extruder_clean_up_code"),
    QStringLiteral("machine_extruder_end_code"), QStringLiteral("machine_extruder_end_pos_abs"),
    QStringLiteral("machine_extruder_end_pos_x"), QStringLiteral("machine_extruder_end_pos_y"),
    QStringLiteral("machine_extruder_start_code"), QStringLiteral("machine_extruder_start_pos_abs"),
    QStringLiteral("machine_extruder_start_pos_x"), QStringLiteral("machine_extruder_start_pos_y"),
    QStringLiteral("machine_min_cool_heat_time_window"), QStringLiteral("machine_nozzle_id"),
    QStringLiteral("machine_nozzle_offset_x"), QStringLiteral("machine_nozzle_offset_y"),
    QStringLiteral("machine_nozzle_offset_z"), QStringLiteral("machine_nozzle_pre_heating_time"),
    QStringLiteral("machine_nozzle_temp_enabled"), QStringLiteral("machine_nozzle_tip_outer_diameter"),
    QStringLiteral("material_bed_temperature"), QStringLiteral("material_bed_temperature_layer_0"),
    QStringLiteral("material_density"), QStringLiteral("material_diameter"),
    QStringLiteral("material_final_print_temperature"), QStringLiteral("material_flow_dependent_temperature"),
    QStringLiteral("material_flow_temp_graph"), QStringLiteral("material_guid"),
    QStringLiteral("material_initial_print_temperature"), QStringLiteral("material_key"),
    QStringLiteral("material_name"), QStringLiteral("material_print_temperature"),
    QStringLiteral("material_print_temperature_layer_0"), QStringLiteral("material_standby_temperature"),
    QStringLiteral("max_feedrate_z_override"), QStringLiteral("max_interval_extrusion_value"),
    QStringLiteral("prime_blob_enable"), QStringLiteral("prime_tower_flow"),
    QStringLiteral("prime_tower_line_width"), QStringLiteral("prime_tower_purge_volume"),
    QStringLiteral("prime_tower_wipe_enabled"), QStringLiteral("raft_airgap"),
    QStringLiteral("raft_base_acceleration"), QStringLiteral("raft_base_fan_speed"),
    QStringLiteral("raft_base_jerk"), QStringLiteral("raft_base_line_angle"),
    QStringLiteral("raft_base_line_spacing"), QStringLiteral("raft_base_line_width"),
    QStringLiteral("raft_base_material_flow"), QStringLiteral("raft_base_print_temperature"),
    QStringLiteral("raft_base_speed"), QStringLiteral("raft_base_thickness"), QStringLiteral("raft_base_wall_count"),
    QStringLiteral("raft_interface_acceleration"), QStringLiteral("raft_interface_fan_speed"),
    QStringLiteral("raft_interface_jerk"), QStringLiteral("raft_interface_layers"),
    QStringLiteral("raft_interface_line_spacing"), QStringLiteral("raft_interface_line_width"),
    QStringLiteral("raft_interface_material_flow"), QStringLiteral("raft_interface_print_temperature"),
    QStringLiteral("raft_interface_speed"), QStringLiteral("raft_interface_thickness"),
    QStringLiteral("raft_margin"), QStringLiteral("raft_material_flow"),
    QStringLiteral("raft_remove_inside_corners"), QStringLiteral("raft_skin_acceleration"),
    QStringLiteral("raft_skin_fan_speed"), QStringLiteral("raft_skin_jerk"),
    QStringLiteral("raft_skin_line_spacing"), QStringLiteral("raft_skin_line_width"),
    QStringLiteral("raft_skin_material_flow"), QStringLiteral("raft_skin_monotonic"),
    QStringLiteral("raft_skin_print_temperature"), QStringLiteral("raft_skin_speed"),
    QStringLiteral("raft_skin_thickness"), QStringLiteral("raft_smoothing"),
    QStringLiteral("raft_surface_acceleration"), QStringLiteral("raft_surface_fan_speed"),
    QStringLiteral("raft_surface_jerk"), QStringLiteral("raft_surface_layers"),
    QStringLiteral("raft_surface_line_spacing"), QStringLiteral("raft_surface_line_width"),
    QStringLiteral("raft_surface_material_flow"), QStringLiteral("raft_surface_print_temperature"),
    QStringLiteral("raft_surface_speed"), QStringLiteral("raft_surface_thickness"),
    QStringLiteral("retract_at_layer_change"), QStringLiteral("retraction_amount"),
    QStringLiteral("retraction_count_max"), QStringLiteral("retraction_enable"),
    QStringLiteral("retraction_extra_prime_amount"), QStringLiteral("retraction_extra_prime_amount_at_z_seam"),
    QStringLiteral("retraction_extrusion_window"), QStringLiteral("retraction_hop"),
    QStringLiteral("retraction_hop_after_extruder_switch"), QStringLiteral("retraction_hop_enabled"),
    QStringLiteral("retraction_hop_only_when_collides"), QStringLiteral("retraction_min_travel"),
    QStringLiteral("retraction_prime_speed"), QStringLiteral("retraction_prime_speed_at_z_seam"),
    QStringLiteral("retraction_retract_speed"), QStringLiteral("retraction_retract_speed_at_z_seam"),
    QStringLiteral("skirt_brim_line_width"), QStringLiteral("skirt_brim_minimal_length"),
    QStringLiteral("skirt_brim_speed"), QStringLiteral("skirt_gap"), QStringLiteral("skirt_line_count"),
    QStringLiteral("smooth_spiralized_contours"), QStringLiteral("speed_equalize_flow_enabled"),
    QStringLiteral("speed_equalize_flow_max"), QStringLiteral("speed_prime_tower"),
    QStringLiteral("speed_support_bottom"), QStringLiteral("speed_support_bottom_skin"),
    QStringLiteral("speed_support_infill"), QStringLiteral("speed_support_roof"),
    QStringLiteral("speed_support_roof_skin"), QStringLiteral("speed_travel"),
    QStringLiteral("speed_travel_layer_0"), QStringLiteral("support_bottom_angles"),
    QStringLiteral("support_bottom_fan_speed"), QStringLiteral("support_bottom_line_distance"),
    QStringLiteral("support_bottom_line_width"), QStringLiteral("support_bottom_pattern"),
    QStringLiteral("support_bottom_skin_fan_speed"), QStringLiteral("support_bottom_skin_line_distance"),
    QStringLiteral("support_bottom_skin_pattern"), QStringLiteral("support_bottom_wall_count"),
    QStringLiteral("support_fan_speed_0"), QStringLiteral("support_floor_skin_monotonic"),
    QStringLiteral("support_infill_fan_speed"), QStringLiteral("support_infill_multiplier"),
    QStringLiteral("support_infill_sparse_thickness"), QStringLiteral("support_initial_layer_count"),
    QStringLiteral("support_initial_layer_line_distance"),
    QStringLiteral("support_interface_bottom_skin_layer_count"),
    QStringLiteral("support_interface_top_skin_layer_count"), QStringLiteral("support_material_flow"),
    QStringLiteral("support_pattern_layer_0"), QStringLiteral("support_roof_fan_speed"),
    QStringLiteral("support_roof_skin_fan_speed"), QStringLiteral("support_roof_skin_line_distance"),
    QStringLiteral("support_roof_skin_monotonic"), QStringLiteral("support_roof_skin_pattern"),
    QStringLiteral("switch_extruder_prime_speed"), QStringLiteral("switch_extruder_retraction_amount"),
    QStringLiteral("switch_extruder_retraction_speed"), QStringLiteral("travel_avoid_distance"),
    QStringLiteral("travel_avoid_other_parts"), QStringLiteral("travel_avoid_supports"),
    QStringLiteral("wipe_retraction_mode"), QStringLiteral("z_offset_overlap_coefficient"),
    };
    // A key that is not listed, an empty or misspelt one included, gives false, the same answer as
    // for a setting that a model may carry; nothing here reports an unknown key. A change to the
    // list therefore works both ways: a key added by mistake marks a model's value as one the
    // engine would not read, and a key left out lets such a value pass as one it would. The order
    // of the entries has no effect on the lookup, and a repeated entry would be merged by the set.
    // enable_extruder_interval_cleanup and max_interval_extrusion_value, which the expression
    // functions fetch through ExtruderValueOfKey, are both listed.
    return keys.contains(key);
}

} // namespace Kyt

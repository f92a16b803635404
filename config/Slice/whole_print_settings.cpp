// The settings the engine reads once for the whole print: a value of one of
// them given for a single extruder, model or layer range would never be read
// there.
#include "whole_print_settings.h"

#include <QSet>

namespace Kyt
{

bool IsWholePrintSetting(const QString& key)
{
    // Asked only for the whole print (the machine, the plate, the start and
    // end code, the prime tower, the shields, the extruders of the raft and
    // support parts), and those that are asked per extruder or model as well
    // but where the whole print's reading decides what is printed: the layer
    // height (one layer stack for every model), the adhesion and the plate.
    static const QSet<QString> keys{
    QStringLiteral("acceleration_between_wall_travel"), QStringLiteral("acceleration_enabled"),
    QStringLiteral("adaptive_layer_height_enabled"), QStringLiteral("adaptive_layer_height_threshold"),
    QStringLiteral("adaptive_layer_height_variation"), QStringLiteral("adaptive_layer_height_variation_step"),
    QStringLiteral("adhesion_type"), QStringLiteral("alternate_carve_order"),
    QStringLiteral("carve_multiple_volumes"), QStringLiteral("combing_speed"), QStringLiteral("draft_shield_dist"),
    QStringLiteral("draft_shield_enabled"), QStringLiteral("draft_shield_height_limitation"),
    QStringLiteral("enable_arc_fitting"), QStringLiteral("enable_infill_wipe"),
    QStringLiteral("enable_retract_while_traveling"), QStringLiteral("enable_skin_wipe"),
    QStringLiteral("enable_speed_look_ahead"), QStringLiteral("enable_support_wipe"),
    QStringLiteral("enable_z_seam_alignment"), QStringLiteral("flow_rate_extrusion_offset_factor"),
    QStringLiteral("flow_rate_max_extrusion_offset"), QStringLiteral("inset_direction"),
    QStringLiteral("interval_zigzag_support_layer_num"), QStringLiteral("jerk_between_wall_travel"),
    QStringLiteral("jerk_enabled"), QStringLiteral("layer_height"), QStringLiteral("layer_height_0"),
    QStringLiteral("machine_acceleration"), QStringLiteral("machine_center_is_zero"), QStringLiteral("machine_depth"),
    QStringLiteral("machine_end_gcode"), QStringLiteral("machine_extruder_count"),
    QStringLiteral("machine_firmware_retract"), QStringLiteral("machine_gcode_flavor"),
    QStringLiteral("machine_heated_bed"), QStringLiteral("machine_height"), QStringLiteral("machine_key"),
    QStringLiteral("machine_max_acceleration_e"), QStringLiteral("machine_max_acceleration_x"),
    QStringLiteral("machine_max_acceleration_y"), QStringLiteral("machine_max_acceleration_z"),
    QStringLiteral("machine_max_feedrate_e"), QStringLiteral("machine_max_feedrate_x"),
    QStringLiteral("machine_max_feedrate_y"), QStringLiteral("machine_max_feedrate_z"),
    QStringLiteral("machine_max_jerk_e"), QStringLiteral("machine_max_jerk_xy"), QStringLiteral("machine_max_jerk_z"),
    QStringLiteral("machine_minimum_feedrate"), QStringLiteral("machine_name"), QStringLiteral("machine_shape"),
    QStringLiteral("machine_start_gcode"), QStringLiteral("machine_use_extruder_offset_to_offset_coords"),
    QStringLiteral("machine_width"), QStringLiteral("material_alternate_walls"),
    QStringLiteral("material_bed_temp_prepend"), QStringLiteral("material_bed_temp_wait"),
    QStringLiteral("material_print_temp_prepend"), QStringLiteral("material_print_temp_wait"),
    QStringLiteral("max_arc_path_deviation"), QStringLiteral("max_arc_path_length_tolerance"),
    QStringLiteral("max_arc_radius"), QStringLiteral("ooze_shield_angle"), QStringLiteral("ooze_shield_dist"),
    QStringLiteral("ooze_shield_enabled"), QStringLiteral("optimize_wall_printing_order"),
    QStringLiteral("prime_tower_base_height"), QStringLiteral("prime_tower_base_size"),
    QStringLiteral("prime_tower_brim_enable"), QStringLiteral("prime_tower_circular"),
    QStringLiteral("prime_tower_enable"), QStringLiteral("prime_tower_height_type"),
    QStringLiteral("prime_tower_position_x"), QStringLiteral("prime_tower_position_y"),
    QStringLiteral("prime_tower_size"), QStringLiteral("prime_tower_type"), QStringLiteral("raft_base_extruder_nr"),
    QStringLiteral("raft_interface_extruder_nr"), QStringLiteral("raft_skin_extruder_nr"),
    QStringLiteral("raft_surface_extruder_nr"), QStringLiteral("relative_extrusion"),
    QStringLiteral("remove_empty_first_layers"), QStringLiteral("retraction_combing_max_distance"),
    QStringLiteral("single_extruder_insert_gcode_before_model_support_switch_enable"),
    QStringLiteral("skirt_brim_extruder_nr"), QStringLiteral("speed_between_wall_travel"),
    QStringLiteral("speed_slowdown_layers"), QStringLiteral("staggered_zigzag_support_end_height"),
    QStringLiteral("staggered_zigzag_support_layer_num"), QStringLiteral("staggered_zigzag_support_start_height"),
    QStringLiteral("support_bottom_extruder_nr"), QStringLiteral("support_bottom_skin_extruder_nr"),
    QStringLiteral("support_extruder_nr_layer_0"), QStringLiteral("support_infill_extruder_nr"),
    QStringLiteral("support_roof_extruder_nr"), QStringLiteral("support_roof_skin_extruder_nr"),
    QStringLiteral("wipe_speed"), QStringLiteral("wireframe_enabled"),
    };
    return keys.contains(key);
}

} // namespace Kyt

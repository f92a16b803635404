// The setting keys that only the engine library reads; the command-line
// engine lacks the features they control.
#include "library_only_settings.h"

#include <unordered_set>

namespace plyra
{

bool isLibraryOnlySetting(const std::string& key)
{
    static const std::unordered_set<std::string> keys = {
        // arc fitting
        "enable_arc_fitting", "max_arc_path_deviation", "max_arc_path_length_tolerance", "max_arc_radius",
        // scarf seam and seam position
        "filament_scarf_flow_compensation_ratio", "filament_scarf_height", "filament_scarf_length", "filament_scarf_seam_type",
        "seam_slope_steps", "z_seam_position", "retraction_extra_prime_amount_at_z_seam", "retraction_prime_speed_at_z_seam",
        "retraction_retract_speed_at_z_seam",
        // wiping
        "enable_infill_wipe", "enable_skin_wipe", "enable_support_wipe", "retract_before_wiping", "retract_while_wiping",
        "wall_0_wipe_angle", "wall_x_wipe_angle", "wall_x_wipe_dist", "wipe_length", "wipe_retraction_mode", "wipe_speed",
        "enable_retract_while_traveling",
        // size compensation
        "ratio_compensation", "size_compensation_enable", "x_size_compensation_ratio", "y_size_compensation_ratio",
        "z_size_compensation_ratio", "xy_compensation_type", "xy_contour_compensation_ratio", "xy_hole_compensation_ratio",
        // overhang walls by level and fans by surface
        "wall_overhang_settings_enabled", "wall_overhang_speed_factor_0", "wall_overhang_speed_factor_1", "wall_overhang_speed_factor_2",
        "wall_overhang_fan_speed_0", "wall_overhang_fan_speed_1", "wall_overhang_fan_speed_2", "bottom_surface_skin_inner_wall_fan_speed",
        "bottom_surface_skin_outer_wall_fan_speed", "top_surface_skin_innner_wall_fan_speed", "top_surface_skin_outer_wall_fan_speed",
        "support_fan_speed_0",
        // travel between walls and combing
        "acceleration_between_wall_travel", "jerk_between_wall_travel", "speed_between_wall_travel", "combing_speed",
        "retraction_combing_max_distance", "meshfix_maximum_travel_resolution", "travel_avoid_supports",
        // first top layers
        "initial_top_layer_overlap_mm", "initial_top_layers", "initial_top_layers_fan_speed", "initial_top_line_width", "speed_initial_top",
        // walls and skins
        "inner_wall_small_area_flow_factor", "inner_wall_small_area_speed_factor", "small_inner_wall_area", "outer_wall_fixed_width",
        "perimeter_generator_type", "try_variable_wall_line_width", "skin_before_walls", "min_region_area", "flooring_angles",
        // prime tower base
        "prime_tower_base_curve_magnitude", "prime_tower_base_height", "prime_tower_base_size",
        // raft
        "raft_base_line_angle", "raft_base_material_flow", "raft_base_print_temperature", "raft_interface_material_flow",
        "raft_interface_print_temperature", "raft_material_flow", "raft_skin_material_flow", "raft_skin_monotonic",
        "raft_skin_print_temperature", "raft_surface_material_flow", "raft_surface_print_temperature",
        // extruder and model/support switching
        "single_extruder_insert_gcode_before_model_support_switch_enable", "single_extruder_prev_model_code",
        "single_extruder_prev_support_code", "machine_extruder_prev_end_pos_x", "machine_extruder_prev_end_pos_y", "machine_key",
        "machine_nozzle_pre_heating_time",
        // area support
        "interface_area_overwrite_support_area", "interface_lines_overwrite_support_area", "support_area_overwrite_interface_area",
        "support_lines_overwrite_interface_area", "interval_zigzag_support_layer_num", "staggered_zigzag_support_end_height",
        "staggered_zigzag_support_layer_num", "staggered_zigzag_support_start_height", "support_bottom_skin_line_distance",
        "support_bottom_skin_pattern", "support_connect_zigzags", "support_floor_skin_monotonic", "support_infill_multiplier",
        "support_initial_layer_count", "support_pattern_layer_0", "support_roof_skin_line_distance", "support_roof_skin_monotonic",
        "support_roof_skin_pattern",
        // the library's tree support
        "support_tree_enable", "support_tree_angle_slow", "support_tree_bp_diameter", "support_tree_branch_reach_limit",
        "support_tree_limit_branch_reach", "support_tree_max_diameter", "support_tree_max_diameter_increase_by_merges_when_support_to_model",
        "support_tree_min_height_to_model", "support_tree_rest_preference", "support_tree_tip_diameter", "support_tree_top_rate",
        // other
        "normal_ear_mesh",
    };
    return keys.count(key) != 0;
}

} // namespace plyra

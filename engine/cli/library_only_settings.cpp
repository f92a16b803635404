// The setting keys that only the engine library reads; the command-line
// engine lacks the features they control.
#include "library_only_settings.h"

#include "settings/settings_base.h"

#include <map>

namespace plyra
{

namespace
{

//! Every library-only key with the value it keeps in the command-line engine.
const std::map<std::string, std::string>& libraryOnlyDefaults()
{
    // Built once, on the first call, and kept until the program ends, so no other static object
    // can meet it before it is filled. The groups serve the reader only: the map sorts by key. A
    // key listed twice would not be reported; the map keeps one entry for it, so look for an
    // existing one before adding. Values are text whatever the setting means, "0.025" as much as
    // "false", because setSetting is given strings. Both functions below read this one table, so a
    // new entry is recognised and gets its value without further changes.
    static const std::map<std::string, std::string> keys = {
        // arc fitting
        { "enable_arc_fitting", "false" }, { "max_arc_path_deviation", "0.025" }, { "max_arc_path_length_tolerance", "0.05" }, { "max_arc_radius", "1000" },
        // scarf seam and seam position
        { "filament_scarf_flow_compensation_ratio", "100" }, { "filament_scarf_height", "0" }, { "filament_scarf_length", "0" }, { "filament_scarf_seam_type", "none" },
        { "seam_slope_steps", "1" }, { "z_seam_position", "back" }, { "retraction_extra_prime_amount_at_z_seam", "0" }, { "retraction_prime_speed_at_z_seam", "40" },
        { "retraction_retract_speed_at_z_seam", "40" },
        // wiping
        { "enable_infill_wipe", "false" }, { "enable_skin_wipe", "false" }, { "enable_support_wipe", "false" }, { "retract_before_wiping", "false" }, { "retract_while_wiping", "false" },
        { "wall_0_wipe_angle", "0" }, { "wall_x_wipe_angle", "0" }, { "wall_x_wipe_dist", "0" }, { "wipe_length", "0" }, { "wipe_retraction_mode", "none" }, { "wipe_speed", "90" },
        { "enable_retract_while_traveling", "false" },
        // size compensation
        { "ratio_compensation", "false" }, { "size_compensation_enable", "false" }, { "x_size_compensation_ratio", "1" }, { "y_size_compensation_ratio", "1" },
        { "z_size_compensation_ratio", "1" }, { "xy_compensation_type", "size_compensation" }, { "xy_contour_compensation_ratio", "100" }, { "xy_hole_compensation_ratio", "100" },
        // overhang walls by level and fans by surface
        { "wall_overhang_settings_enabled", "false" }, { "wall_overhang_speed_factor_0", "100" }, { "wall_overhang_speed_factor_1", "100" }, { "wall_overhang_speed_factor_2", "100" },
        { "wall_overhang_fan_speed_0", "100" }, { "wall_overhang_fan_speed_1", "100" }, { "wall_overhang_fan_speed_2", "100" }, { "bottom_surface_skin_inner_wall_fan_speed", "100" },
        { "bottom_surface_skin_outer_wall_fan_speed", "100" }, { "top_surface_skin_innner_wall_fan_speed", "100" }, { "top_surface_skin_outer_wall_fan_speed", "100" },
        { "support_fan_speed_0", "0" },
        // travel between walls and combing
        { "acceleration_between_wall_travel", "3000" }, { "jerk_between_wall_travel", "20" }, { "speed_between_wall_travel", "150" }, { "combing_speed", "150" },
        { "retraction_combing_max_distance", "0" }, { "meshfix_maximum_travel_resolution", "0.5" }, { "travel_avoid_supports", "false" },
        // first top layers
        { "initial_top_layer_overlap_mm", "0" }, { "initial_top_layers", "0" }, { "initial_top_layers_fan_speed", "100" }, { "initial_top_line_width", "0.4" }, { "speed_initial_top", "30" },
        // walls and skins
        { "inner_wall_small_area_flow_factor", "100" }, { "inner_wall_small_area_speed_factor", "100" }, { "small_inner_wall_area", "0" }, { "outer_wall_fixed_width", "false" },
        { "perimeter_generator_type", "variable_width" }, { "try_variable_wall_line_width", "false" }, { "skin_before_walls", "false" }, { "min_region_area", "0" }, { "flooring_angles", "[ ]" },
        // prime tower base
        { "prime_tower_base_curve_magnitude", "0" }, { "prime_tower_base_height", "0" }, { "prime_tower_base_size", "0" },
        // raft
        { "raft_base_line_angle", "0" }, { "raft_base_material_flow", "100" }, { "raft_base_print_temperature", "210" }, { "raft_interface_material_flow", "100" },
        { "raft_interface_print_temperature", "210" }, { "raft_material_flow", "100" }, { "raft_skin_material_flow", "100" }, { "raft_skin_monotonic", "false" },
        { "raft_skin_print_temperature", "210" }, { "raft_surface_material_flow", "100" }, { "raft_surface_print_temperature", "210" },
        // extruder and model/support switching
        { "single_extruder_insert_gcode_before_model_support_switch_enable", "false" }, { "single_extruder_prev_model_code", "" },
        { "single_extruder_prev_support_code", "" }, { "machine_extruder_prev_end_pos_x", "0" }, { "machine_extruder_prev_end_pos_y", "0" }, { "machine_key", "" },
        { "machine_nozzle_pre_heating_time", "0" },
        // area support
        { "interface_area_overwrite_support_area", "false" }, { "interface_lines_overwrite_support_area", "false" }, { "support_area_overwrite_interface_area", "false" },
        { "support_lines_overwrite_interface_area", "false" }, { "interval_zigzag_support_layer_num", "0" }, { "staggered_zigzag_support_end_height", "0" },
        { "staggered_zigzag_support_layer_num", "0" }, { "staggered_zigzag_support_start_height", "0" }, { "support_bottom_skin_line_distance", "0.4" },
        { "support_bottom_skin_pattern", "concentric" }, { "support_connect_zigzags", "false" }, { "support_floor_skin_monotonic", "false" }, { "support_infill_multiplier", "1" },
        { "support_initial_layer_count", "0" }, { "support_pattern_layer_0", "zigzag" }, { "support_roof_skin_line_distance", "0.4" }, { "support_roof_skin_monotonic", "false" },
        { "support_roof_skin_pattern", "concentric" },
        // the library's tree support
        { "support_tree_enable", "false" }, { "support_tree_angle_slow", "40" }, { "support_tree_bp_diameter", "7.5" }, { "support_tree_branch_reach_limit", "30" },
        { "support_tree_limit_branch_reach", "false" }, { "support_tree_max_diameter", "7.5" }, { "support_tree_max_diameter_increase_by_merges_when_support_to_model", "1" },
        { "support_tree_min_height_to_model", "3" }, { "support_tree_rest_preference", "buildplate" }, { "support_tree_tip_diameter", "2.0" }, { "support_tree_top_rate", "30" },
        // other
        { "normal_ear_mesh", "false" },
    };
    // Handed out by reference, so a lookup for each option or definition key copies nothing. The
    // reference stays valid as the map is static, and const keeps callers from changing a value
    // for everyone else.
    return keys;
}

} // namespace

// The key must match in full and in case: "support_tree_enable" is in the table and gives true,
// while "Support_Tree_Enable" or the bare prefix "support_tree" gives false. An unknown or
// misspelt key also gives false, so this does not tell whether a setting exists at all, only
// whether it is listed here.
bool isLibraryOnlySetting(const std::string& key)
{
    // A map holds a key at most once, so count is 0 or 1. Only the key is looked at; the stored
    // value plays no part in the answer.
    return libraryOnlyDefaults().count(key) != 0;
}

// Writes to the given settings object alone and reads nothing from it first, so a value already
// stored there under one of these keys is not consulted. A second call passes the same pairs
// again. Keys outside the table are not touched, which lets it run on an object that already holds
// other settings.
void setLibraryOnlyDefaults(SettingsBaseVirtual& settings)
{
    // Bound by const reference, so no pair is copied. The order is that of the sorted keys, from
    // acceleration_between_wall_travel to z_size_compensation_ratio, not that of the list above;
    // no entry may therefore count on another being stored before it.
    for (const auto& [key, value] : libraryOnlyDefaults())
    {
        // The text goes in exactly as listed, without a check or conversion here: max_arc_radius
        // is passed as "1000". A value in the wrong form would pass this point unnoticed, so it
        // has to be right in the table.
        settings.setSetting(key, value);
    }
}

} // namespace plyra

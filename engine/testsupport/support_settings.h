// The settings area support reads, with the values of an ordinary print: for
// tests that build storages with support.
#pragma once

#include "settings/settings_base.h"

#include <map>
#include <string>

namespace plyra::test
{

//! Every key area support reads, with the values of an ordinary print.
inline void setAreaSupportSettings(SettingsBaseVirtual& settings)
{
    const std::map<std::string, std::string> values = {
        { "layer_height", "0.2" },
        { "support_enable", "true" },
        { "support_structure", "normal" },
        { "support_type", "everywhere" },
        { "support_angle", "50" },
        { "support_top_distance", "0.2" },
        { "support_bottom_distance", "0.2" },
        { "support_xy_distance", "0.7" },
        { "support_xy_distance_overhang", "0.2" },
        { "support_xy_overrides_z", "z_overrides_xy" },
        { "support_bottom_stair_step_height", "0" },
        { "support_bottom_stair_step_width", "5" },
        { "support_bottom_stair_step_min_slope", "10" },
        { "support_line_width", "0.4" },
        { "support_join_distance", "2" },
        { "support_offset", "0" },
        { "support_conical_enabled", "false" },
        { "support_conical_angle", "30" },
        { "support_conical_min_width", "5" },
        { "support_use_towers", "false" },
        { "support_minimal_diameter", "3" },
        { "support_tower_diameter", "3" },
        { "support_tower_roof_angle", "65" },
        { "minimum_support_area", "0" },
        { "minimum_roof_area", "0" },
        { "minimum_bottom_area", "0" },
        { "support_roof_enable", "false" },
        { "support_bottom_enable", "false" },
        { "support_roof_height", "1" },
        { "support_bottom_height", "1" },
        { "support_roof_line_width", "0.4" },
        { "support_bottom_line_width", "0.4" },
        { "support_roof_offset", "0" },
        { "support_bottom_offset", "0" },
        { "support_interface_skip_height", "0.2" },
        { "support_interface_top_skin_layer_count", "0" },
        { "support_interface_bottom_skin_layer_count", "0" },
        { "support_pattern", "zigzag" },
        { "support_line_distance", "2" },
        { "support_wall_count", "0" },
        { "gradual_support_infill_steps", "0" },
        { "gradual_support_infill_step_height", "1" },
        { "support_infill_sparse_thickness", "0.2" },
        { "support_roof_pattern", "lines" },
        { "support_roof_skin_pattern", "lines" },
        { "support_roof_line_distance", "0.4" },
        { "support_roof_skin_line_distance", "0.4" },
        { "support_roof_skin_monotonic", "false" },
        { "support_bottom_pattern", "lines" },
        { "support_bottom_skin_pattern", "lines" },
        { "support_bottom_line_distance", "0.4" },
        { "support_bottom_skin_line_distance", "0.4" },
        { "support_floor_skin_monotonic", "false" },
        { "support_mesh", "false" },
        { "support_mesh_drop_down", "false" },
        { "anti_overhang_mesh", "false" },
        { "cutting_mesh", "false" },
        { "infill_mesh", "false" },
        { "adhesion_type", "none" },
        { "cross_support_density_image", "" },
        { "min_even_wall_line_width", "0.34" },
        { "initial_layer_line_width_factor", "100" },
        { "meshfix_maximum_resolution", "0.5" },
        { "meshfix_maximum_deviation", "0.025" },
    };
    // The map hands its entries out sorted by key, not in the order listed above: adhesion_type
    // comes first and support_xy_overrides_z last. A key listed twice would keep just one of its
    // entries, without any warning.
    for (const auto& [key, value] : values)
    {
        // A test that needs another value sets it after this call, the way WallPrint applies its
        // overrides after setWallSettings, and before anything caches the settings.
        settings.setSetting(key, value);
    }
}

} // namespace plyra::test

// Settings of an ordinary print for the benchmarks: the bundled definitions'
// defaults (plyra_p300 and its extruder), as a user's print starts from, with
// the few changes the stage benchmarks need.
#pragma once

#include "library_only_settings.h"
#include "setting_definitions.h"
#include "settings/settings_base.h"

#include <map>
#include <stdexcept>
#include <string>

namespace plyra::bench
{

/*!
 * Every setting of the bundled definitions at its default, then the values of
 * an ordinary print that the stage benchmarks measure with.
 * \throws std::runtime_error when the definitions cannot be loaded.
 */
inline void setSlicingStageSettings(SettingsBaseVirtual& settings)
{
    SettingDefinitionRegistry registry(PLYRA_DEFINITIONS_DIR);
    for (const char* name : { "plyra_p300", "plyra_base_extruder_0" })
    {
        std::string path;
        if (! findDefinitionFile(registry, name, path) || loadDefinitionFile(registry, path, settings, false) != DEFINITION_LOADED)
        {
            throw std::runtime_error(std::string("cannot load the printer definition ") + name + " from " PLYRA_DEFINITIONS_DIR);
        }
    }
    // The loader leaves out what only the library reads; the library's user gets the definitions' default.
    for (const auto& definition : registry.definitions)
    {
        if (isLibraryOnlySetting(definition->key) && definition->type != "polygon" && definition->type != "polygons")
        {
            settings.setSetting(definition->key, definition->default_value);
        }
    }
    const std::map<std::string, std::string> values = {
        { "machine_extruder_count", "1" }, { "extruder_nr", "0" }, { "machine_width", "220" }, { "machine_depth", "220" },
        { "machine_height", "200" }, { "machine_center_is_zero", "false" }, { "machine_shape", "rectangular" }, { "layer_height", "0.2" },
        { "layer_height_0", "0.3" }, { "prime_tower_type", "nested" }, { "prime_tower_enable", "false" }, { "prime_tower_line_count", "0" },
        { "prime_tower_size", "0" }, { "adhesion_type", "none" }, { "infill_mesh", "false" }, { "cutting_mesh", "false" },
        { "anti_overhang_mesh", "false" }, { "support_mesh", "false" }, { "magic_mesh_surface_mode", "normal" }, { "center_object", "true" },
        { "mesh_position_x", "0" }, { "mesh_position_y", "0" }, { "mesh_position_z", "0" }, { "z_seam_x", "0" }, { "z_seam_y", "0" },
        { "slicing_tolerance", "middle" }, { "adaptive_layer_height_enabled", "false" }, { "meshfix_extensive_stitching", "false" },
        { "meshfix_keep_open_polygons", "false" }, { "meshfix_union_all", "true" }, { "meshfix_union_all_remove_holes", "false" },
        { "meshfix_maximum_resolution", "0.25" }, { "xy_offset", "0" }, { "xy_offset_layer_0", "0" }, { "xy_compensation_type", "size_compensation" },
        { "xy_contour_compensation_size", "0" }, { "xy_hole_compensation_size", "0" }, { "xy_contour_compensation_ratio", "100" },
        { "xy_hole_compensation_ratio", "100" }, { "expand_line_count", "0" }, { "expand_layer_count", "0" },
        { "expand_line_air_gap", "0" }, { "wall_line_width_0", "0.4" }, { "mold_enabled", "false" }, { "conical_overhang_enabled", "false" },
        { "normal_ear_mesh", "false" }, { "multiple_mesh_overlap", "0.15" }, { "carve_multiple_volumes", "false" },
        { "alternate_carve_order", "false" }, { "support_mesh_drop_down", "false" }, { "wireframe_enabled", "false" },
    };
    for (const auto& [key, value] : values)
    {
        settings.setSetting(key, value);
    }
}

} // namespace plyra::bench

// Settings of an ordinary print for the benchmarks: every key the slicing
// stage reads, the cached train and mesh keys at 0 unless listed.
#pragma once

#include "storage/extruder_train.h"
#include "settings/settings_base.h"
#include "storage/slice_data_storage.h"

#include <map>
#include <string>

namespace plyra::bench
{

//! Every key the slicing stage reads, with the values of an ordinary print.
inline void setSlicingStageSettings(SettingsBaseVirtual& settings)
{
#define PLYRA_BENCH_ZERO(type, key, reader) settings.setSetting(#key, "0");
    PLYRA_EXTRUDER_TRAIN_CACHE(PLYRA_BENCH_ZERO)
    PLYRA_MESH_STORAGE_CACHE(PLYRA_BENCH_ZERO)
#undef PLYRA_BENCH_ZERO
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

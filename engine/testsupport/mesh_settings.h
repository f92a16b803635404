// Settings for building meshes, groups, trains and storages in tests
// without a host: every key they read, with plain values.
#pragma once

#include "storage/extruder_train.h"
#include "settings/settings_base.h"
#include "storage/slice_data_storage.h"

#include <map>
#include <string>

namespace plyra::test
{

//! Every key an extruder train, a mesh group, its meshes and a slice storage read, with neutral values.
inline void setNeutralSettings(SettingsBaseVirtual& settings)
{
// Receives one entry of a cache list at a time and uses only the key, which #key turns into the
// setting's name; type and reader are ignored. A key added to either list therefore gets a value
// here without further edits. The macro relies on the parameter being called settings, and it is
// undefined again right after its use.
#define PLYRA_TEST_ZERO(type, key, reader) settings.setSetting(#key, "0");
    // The zeros go in before the table below, so that a key found in both ends up with the table's
    // value. Move this after the loop and such keys would fall back to "0". A listed key for which
    // "0" does not suit needs an entry in the table.
    PLYRA_EXTRUDER_TRAIN_CACHE(PLYRA_TEST_ZERO)
    PLYRA_MESH_STORAGE_CACHE(PLYRA_TEST_ZERO)
#undef PLYRA_TEST_ZERO
    const std::map<std::string, std::string> values = {
        { "machine_extruder_count", "1" },
        { "extruder_nr", "0" },
        { "machine_width", "220" },
        { "machine_depth", "220" },
        { "machine_height", "200" },
        { "machine_center_is_zero", "false" },
        { "machine_use_extruder_offset_to_offset_coords", "true" },
        { "machine_nozzle_offset_x", "0" },
        { "machine_nozzle_offset_y", "0" },
        { "machine_shape", "rectangular" },
        { "layer_height", "0.2" },
        { "layer_height_0", "0.3" },
        { "prime_tower_type", "nested" },
        { "prime_tower_enable", "false" },
        { "prime_tower_line_count", "0" },
        { "prime_tower_size", "0" },
        { "prime_tower_height_type", "normal" },
        { "prime_tower_circular", "false" },
        { "prime_tower_position_x", "0" },
        { "prime_tower_position_y", "0" },
        { "prime_tower_wipe_enabled", "false" },
        { "prime_tower_purge_volume", "0" },
        { "dual_pre_wipe", "false" },
        { "machine_nozzle_size", "0.4" },
        { "adhesion_type", "none" },
        { "skirt_brim_extruder_nr", "0" },
        { "ooze_shield_enabled", "false" },
        { "draft_shield_enabled", "false" },
        { "infill_mesh", "false" },
        { "cutting_mesh", "false" },
        { "anti_overhang_mesh", "false" },
        { "support_mesh", "false" },
        { "support_enable", "false" },
        { "magic_spiralize", "false" },
        { "magic_mesh_surface_mode", "normal" },
        { "center_object", "false" },
        { "mesh_position_x", "0" },
        { "mesh_position_y", "0" },
        { "mesh_position_z", "0" },
        { "z_seam_x", "0" },
        { "z_seam_y", "0" },
        { "raft_interface_layers", "0" },
        { "raft_surface_layers", "0" },
        { "raft_airgap", "0" },
        { "layer_0_z_overlap", "0" },
        { "prime_blob_enable", "false" },
        // read by name by the layer processing stage
        { "infill_mesh_order", "0" },
        { "remove_empty_first_layers", "false" },
        { "perimeter_generator_type", "classic" },
        { "try_variable_wall_line_width", "false" },
        { "support_tree_enable", "false" },
        { "ironing_enabled", "false" },
        { "ironing_only_highest_layer", "false" },
    };
    // The map visits keys in sorted order, not as written, which is harmless because each key
    // occurs once. If a key were entered twice, the map would keep just one of the entries without
    // any warning.
    for (const auto& [key, value] : values)
    {
        // Writes to the holder that was passed in, so a test's own values must be set after this
        // function has run, or they are overwritten.
        settings.setSetting(key, value);
    }
}

} // namespace plyra::test

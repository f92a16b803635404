// ExtruderTrain: the settings of one extruder and the per-extruder values
// every stage reads, cached once when the train is built.
#pragma once

#include "settings/enums.h"
#include "settings/settings_base.h"
#include "geometry/intpoint.h"

#include <string>

namespace plyra
{

/*!
 * The cached keys, in the order they are read. Each row is
 * X(member type, key, getter of SettingsBaseVirtual); the member carries the
 * key's name, so a stage reads train.support_line_width where it would have
 * asked for "support_line_width".
 */
#define PLYRA_EXTRUDER_TRAIN_CACHE(X)                                      \
    /* temperatures, degrees Celsius */                                    \
    X(double, material_print_temperature, getSettingAsNumber)              \
    X(double, material_print_temperature_layer_0, getSettingAsNumber)      \
    X(double, material_initial_print_temperature, getSettingAsNumber)      \
    X(double, material_final_print_temperature, getSettingAsNumber)        \
    X(double, material_standby_temperature, getSettingAsNumber)            \
    X(double, raft_base_print_temperature, getSettingAsNumber)             \
    X(double, raft_interface_print_temperature, getSettingAsNumber)        \
    X(double, raft_surface_print_temperature, getSettingAsNumber)          \
    X(double, raft_skin_print_temperature, getSettingAsNumber)             \
    /* material */                                                         \
    X(std::string, material_name, getSettingString)                        \
    /* support patterns */                                                 \
    X(EFillMethod, support_pattern, getSettingAsFillMethod)                \
    X(EFillMethod, support_pattern_layer_0, getSettingAsFillMethod)        \
    X(EFillMethod, support_roof_pattern, getSettingAsFillMethod)           \
    X(EFillMethod, support_roof_skin_pattern, getSettingAsFillMethod)      \
    X(EFillMethod, support_bottom_pattern, getSettingAsFillMethod)         \
    X(EFillMethod, support_bottom_skin_pattern, getSettingAsFillMethod)    \
    /* support lengths, microns */                                         \
    X(coord_t, support_line_width, getSettingInMicrons)                    \
    X(coord_t, support_line_distance, getSettingInMicrons)                 \
    X(coord_t, support_initial_layer_line_distance, getSettingInMicrons)   \
    X(coord_t, support_offset, getSettingInMicrons)                        \
    X(coord_t, support_roof_line_width, getSettingInMicrons)               \
    X(coord_t, support_roof_offset, getSettingInMicrons)                   \
    X(coord_t, support_roof_height, getSettingInMicrons)                   \
    X(coord_t, support_roof_line_distance, getSettingInMicrons)            \
    X(coord_t, support_roof_skin_line_distance, getSettingInMicrons)       \
    X(coord_t, support_bottom_line_width, getSettingInMicrons)             \
    X(coord_t, support_bottom_offset, getSettingInMicrons)                 \
    X(coord_t, support_bottom_height, getSettingInMicrons)                 \
    X(coord_t, support_bottom_line_distance, getSettingInMicrons)          \
    X(coord_t, support_bottom_skin_line_distance, getSettingInMicrons)     \
    X(coord_t, support_infill_sparse_thickness, getSettingInMicrons)       \
    X(coord_t, gradual_support_infill_step_height, getSettingInMicrons)    \
    X(coord_t, infill_overlap_mm, getSettingInMicrons)                     \
    /* support counts */                                                   \
    X(int, support_wall_count, getSettingAsCount)                          \
    X(int, support_roof_wall_count, getSettingAsCount)                     \
    X(int, support_bottom_wall_count, getSettingAsCount)                   \
    X(int, support_interface_top_skin_layer_count, getSettingAsCount)      \
    X(int, support_interface_bottom_skin_layer_count, getSettingAsCount)   \
    X(int, support_initial_layer_count, getSettingAsCount)                 \
    X(int, gradual_support_infill_steps, getSettingAsCount)                \
    X(int, support_zag_skip_count, getSettingAsCount)                      \
    X(int, support_infill_multiplier, getSettingAsCount)                   \
    /* support switches */                                                 \
    X(bool, support_roof_skin_monotonic, getSettingBoolean)                \
    X(bool, support_floor_skin_monotonic, getSettingBoolean)               \
    X(bool, zig_zaggify_support, getSettingBoolean)                        \
    X(bool, support_skip_some_zags, getSettingBoolean)                     \
    /* resolution, microns */                                              \
    X(coord_t, meshfix_maximum_resolution, getSettingInMicrons)            \
    X(coord_t, meshfix_maximum_deviation, getSettingInMicrons)             \
    /* flows, ratios */                                                    \
    X(double, material_flow_layer_0, getSettingAsRatio)                    \
    X(double, support_material_flow, getSettingAsRatio)                    \
    X(double, support_roof_material_flow, getSettingAsRatio)               \
    X(double, support_bottom_material_flow, getSettingAsRatio)             \
    X(double, skirt_brim_material_flow, getSettingAsRatio)                 \
    X(double, prime_tower_flow, getSettingAsRatio)                         \
    X(double, raft_material_flow, getSettingAsRatio)                       \
    X(double, raft_base_material_flow, getSettingAsRatio)                  \
    X(double, raft_interface_material_flow, getSettingAsRatio)             \
    X(double, raft_surface_material_flow, getSettingAsRatio)               \
    X(double, raft_skin_material_flow, getSettingAsRatio)                  \
    X(double, initial_layer_line_width_factor, getSettingAsRatio)          \
    /* raft stack, microns */                                              \
    X(coord_t, raft_base_line_width, getSettingInMicrons)                  \
    X(coord_t, raft_base_thickness, getSettingInMicrons)                   \
    X(coord_t, raft_interface_line_width, getSettingInMicrons)             \
    X(coord_t, raft_interface_thickness, getSettingInMicrons)              \
    X(coord_t, raft_surface_line_width, getSettingInMicrons)               \
    X(coord_t, raft_surface_thickness, getSettingInMicrons)                \
    X(coord_t, raft_skin_line_width, getSettingInMicrons)                  \
    X(coord_t, raft_skin_thickness, getSettingInMicrons)                   \
    /* other widths, microns */                                            \
    X(coord_t, prime_tower_line_width, getSettingInMicrons)                \
    X(coord_t, skirt_brim_line_width, getSettingInMicrons)                 \
    /* raft motion: mm/s, mm/s^2, mm/s; never negative */                 \
    X(double, raft_base_speed, getSettingInMillimetersPerSecond)           \
    X(double, raft_base_acceleration, getSettingInMillimetersPerSecond)    \
    X(double, raft_base_jerk, getSettingInMillimetersPerSecond)            \
    X(double, raft_interface_speed, getSettingInMillimetersPerSecond)      \
    X(double, raft_interface_acceleration, getSettingInMillimetersPerSecond) \
    X(double, raft_interface_jerk, getSettingInMillimetersPerSecond)       \
    X(double, raft_surface_speed, getSettingInMillimetersPerSecond)        \
    X(double, raft_surface_acceleration, getSettingInMillimetersPerSecond) \
    X(double, raft_surface_jerk, getSettingInMillimetersPerSecond)         \
    X(double, raft_skin_speed, getSettingInMillimetersPerSecond)           \
    X(double, raft_skin_acceleration, getSettingInMillimetersPerSecond)    \
    X(double, raft_skin_jerk, getSettingInMillimetersPerSecond)            \
    /* first layer motion */                                               \
    X(double, speed_travel_layer_0, getSettingInMillimetersPerSecond)      \
    X(double, acceleration_travel_layer_0, getSettingInMillimetersPerSecond) \
    X(double, jerk_travel_layer_0, getSettingInMillimetersPerSecond)       \
    X(double, speed_print_layer_0, getSettingInMillimetersPerSecond)       \
    X(double, acceleration_print_layer_0, getSettingInMillimetersPerSecond) \
    X(double, jerk_print_layer_0, getSettingInMillimetersPerSecond)        \
    /* feature motion */                                                   \
    X(double, speed_support_infill, getSettingInMillimetersPerSecond)      \
    X(double, acceleration_support_infill, getSettingInMillimetersPerSecond) \
    X(double, jerk_support_infill, getSettingInMillimetersPerSecond)       \
    X(double, skirt_brim_speed, getSettingInMillimetersPerSecond)          \
    X(double, acceleration_skirt_brim, getSettingInMillimetersPerSecond)   \
    X(double, jerk_skirt_brim, getSettingInMillimetersPerSecond)           \
    X(double, speed_prime_tower, getSettingInMillimetersPerSecond)         \
    X(double, acceleration_prime_tower, getSettingInMillimetersPerSecond)  \
    X(double, jerk_prime_tower, getSettingInMillimetersPerSecond)          \
    X(double, speed_support_roof_skin, getSettingInMillimetersPerSecond)   \
    X(double, speed_support_bottom_skin, getSettingInMillimetersPerSecond) \
    X(double, speed_support_roof, getSettingInMillimetersPerSecond)        \
    X(double, acceleration_support_roof, getSettingInMillimetersPerSecond) \
    X(double, jerk_support_roof, getSettingInMillimetersPerSecond)         \
    X(double, speed_support_bottom, getSettingInMillimetersPerSecond)      \
    X(double, acceleration_support_bottom, getSettingInMillimetersPerSecond) \
    X(double, jerk_support_bottom, getSettingInMillimetersPerSecond)       \
    X(double, speed_travel, getSettingInMillimetersPerSecond)              \
    X(double, acceleration_travel, getSettingInMillimetersPerSecond)       \
    X(double, jerk_travel, getSettingInMillimetersPerSecond)               \
    /* fans, percent, never negative */                                    \
    X(double, cool_fan_speed_0, getSettingInMillimetersPerSecond)          \
    X(double, support_fan_speed_0, getSettingInMillimetersPerSecond)       \
    X(double, support_infill_fan_speed, getSettingInMillimetersPerSecond)  \
    X(double, support_roof_fan_speed, getSettingInMillimetersPerSecond)    \
    X(double, support_bottom_fan_speed, getSettingInMillimetersPerSecond)  \
    X(double, support_roof_skin_fan_speed, getSettingInMillimetersPerSecond) \
    X(double, support_bottom_skin_fan_speed, getSettingInMillimetersPerSecond) \
    /* fan switch */                                                       \
    X(bool, override_fan_enable, getSettingBoolean)

/*!
 * One extruder: its settings (parent: the mesh group; scope: its index) and
 * the cached values of PLYRA_EXTRUDER_TRAIN_CACHE as members of the same
 * names. Stages read the members, never the setting text, in their loops.
 */
class ExtruderTrain : public SettingsBase
{
public:
    /*!
     * The train of index extruder_nr under parent (the mesh group); stores
     * extruder_nr as its own setting. The cache is empty until cacheSettings().
     */
    ExtruderTrain(int extruder_nr, SettingsBaseVirtual* parent);

    //! Reads every cached key once on this train (so the host answers with its scope).
    void cacheSettings();

    // Set once in the constructor's initializer list and const from then on, which also leaves the
    // class without a default copy assignment: a train can be constructed but not assigned over.
    // The constructor writes the same number as text under the key "extruder_nr", but the two are
    // not linked afterwards, so a later change of that setting would not reach this member. The
    // index has no row in the cache table, so cacheSettings() leaves it alone.
    const int extruder_nr;

// Turns a table row into a member declaration; the getter column is unused here and matters only
// to the expansion in cacheSettings(). For example, X(int, support_wall_count, getSettingAsCount)
// becomes int support_wall_count{};. The empty braces give numbers 0, switches false, strings no
// text and fill methods the enumerator value 0, so a read before cacheSettings() is well defined
// but cannot be told from a setting that really is zero or off. The type has to fit in one macro
// argument: a comma outside parentheses, as in a two-parameter template, would split the row into
// too many arguments.
#define PLYRA_EXTRUDER_TRAIN_MEMBER(type, key, getter) type key{};
    // Declares the members from the same table that cacheSettings() reads, so a new row adds both
    // the member and its lookup, and a removed row takes both away. A key must be a valid C++
    // identifier and may appear only once, since a repeated row would declare the same member
    // twice and not compile. The members are public and not const: they hold a snapshot, so a
    // setting changed after cacheSettings() shows up here only when that method runs again. Row
    // order is also declaration order, so moving rows changes the object's layout and the order of
    // the lookups.
    PLYRA_EXTRUDER_TRAIN_CACHE(PLYRA_EXTRUDER_TRAIN_MEMBER)
#undef PLYRA_EXTRUDER_TRAIN_MEMBER
};

} // namespace plyra

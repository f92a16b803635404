// WallPrint: a mesh group, slice storage and mesh storage with the wall settings, for wall tests.
#pragma once

#include "storage/slice_data_storage.h"
#include "testsupport/slicing_fixture.h"

#include <map>
#include <memory>
#include <string>

namespace plyra::test
{

using Settings = std::map<std::string, std::string>;

//! Plain values for every key the wall generator and the wall computation read.
inline void setWallSettings(SettingsBaseVirtual& settings)
{
    const std::map<std::string, std::string> values = {
        { "wall_line_width_0", "0.4" },
        { "wall_line_width_x", "0.4" },
        { "wall_line_count", "3" },
        { "first_layer_wall_count", "3" },
        { "wall_0_inset", "0" },
        { "min_feature_size", "0.1" },
        { "min_bead_width", "0.2" },
        { "min_wall_line_width", "0.2" },
        { "fill_outline_gaps", "true" },
        { "wall_transition_length", "0.4" },
        { "wall_transition_angle", "10" },
        { "wall_distribution_count", "1" },
        { "wall_transition_filter_distance", "100" },
        { "wall_transition_filter_deviation", "0.1" },
        { "min_even_wall_line_width", "0.34" },
        { "min_odd_wall_line_width", "0.34" },
        { "meshfix_maximum_resolution", "0.25" },
        { "meshfix_maximum_deviation", "0.025" },
        { "meshfix_maximum_extrusion_area_deviation", "50000" },
        { "min_region_area", "0" },
        { "initial_layer_line_width_factor", "100" },
        { "magic_spiralize", "false" },
        { "outer_wall_fixed_width", "false" },
        { "try_variable_wall_line_width", "false" },
        { "alternate_extra_perimeter", "false" },
        { "bottom_layers", "3" },
        { "top_layer_wall_count", "3" },
        { "bottom_layer_wall_count", "3" },
        { "top_skin_layer_wall_count", "3" },
        { "bottom_skin_layer_wall_count", "3" },
        { "roofing_outer_wall_line_width", "0.4" },
        { "roofing_inner_wall_line_width", "0.4" },
        { "flooring_outer_wall_line_width", "0.4" },
        { "flooring_inner_wall_line_width", "0.4" },
        { "perimeter_generator_type", "variable_width" },
    };
    for (const auto& [key, value] : values)
    {
        settings.setSetting(key, value);
    }
}

/*!
 * One mesh with the wall settings (plus \p overrides) on its group, its slice
 * storage and its mesh storage with the cache read. Tests change the cached
 * members directly where that is clearer.
 */
struct WallPrint
{
    SlicingPrint print;
    std::unique_ptr<SliceDataStorage> storage;
    std::unique_ptr<SliceMeshStorage> mesh;

    explicit WallPrint(const Settings& overrides = {})
    {
        setWallSettings(print.group);
        for (const auto& [key, value] : overrides)
        {
            print.group.setSetting(key, value);
        }
        print.group.extruders[0]->cacheSettings();
        print.newMesh();
        storage = std::make_unique<SliceDataStorage>(&print.group, nullptr);
        mesh = std::make_unique<SliceMeshStorage>(&print.group.meshes.back(), 0, 10);
        mesh->cacheSettings();
    }
};

//! An axis-parallel rectangle, counter-clockwise.
inline Polygons rectangle(coord_t min_x, coord_t min_y, coord_t max_x, coord_t max_y)
{
    Polygon path;
    path.add(IntPoint(min_x, min_y));
    path.add(IntPoint(max_x, min_y));
    path.add(IntPoint(max_x, max_y));
    path.add(IntPoint(min_x, max_y));
    Polygons result;
    result.add(path);
    return result;
}

} // namespace plyra::test

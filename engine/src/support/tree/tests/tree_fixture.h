// TablePrint: a slice of a small table (four legs under a top) with every
// setting tree support reads, for the tree-support tests.
#pragma once

#include "support/tree/tree_support_settings.h"
#include "testsupport/layer_fixture.h"
#include "utils/thread_pool.h"

#include <map>
#include <memory>
#include <string>

namespace plyra::test
{

//! Every key tree support reads, with the values of an ordinary tree-support print.
inline void setTreeSettings(SettingsBaseVirtual& settings)
{
    // Lengths here are in millimetres, while the geometry further down is in microns: 0.2 for
    // layer_height matches the 200 between layers in fillMesh. A key listed twice would count
    // once, because the map keeps a single entry per key.
    const std::map<std::string, std::string> values = {
        { "support_enable", "true" },
        { "support_structure", "tree" },
        { "support_type", "buildplate" },
        { "support_tree_angle", "60" },
        { "support_tree_angle_slow", "40" },
        { "support_line_width", "0.4" },
        { "layer_height", "0.2" },
        { "support_tree_branch_diameter", "2" },
        { "support_tree_tip_diameter", "0.8" },
        { "support_tree_max_diameter", "5" },
        { "support_bottom_enable", "false" },
        { "support_bottom_height", "1" },
        { "support_tree_branch_diameter_angle", "5" },
        { "support_tree_max_diameter_increase_by_merges_when_support_to_model", "1" },
        { "support_tree_min_height_to_model", "1" },
        { "support_tree_rest_preference", "buildplate" },
        { "support_xy_distance", "0.8" },
        { "support_xy_distance_overhang", "0.4" },
        { "support_xy_overrides_z", "z_overrides_xy" },
        { "support_tree_bp_diameter", "5" },
        { "support_top_distance", "0.2" },
        { "support_bottom_distance", "0.2" },
        { "support_infill_angles", "[]" },
        { "support_roof_angles", "[]" },
        { "support_roof_pattern", "lines" },
        { "support_pattern", "lines" },
        { "support_roof_line_width", "0.4" },
        { "support_line_distance", "2" },
        { "support_bottom_offset", "0" },
        { "support_wall_count", "0" },
        { "support_roof_wall_count", "0" },
        { "zig_zaggify_support", "false" },
        { "meshfix_maximum_deviation", "0.025" },
        { "meshfix_maximum_resolution", "0.5" },
        { "meshfix_maximum_extrusion_area_deviation", "50000" },
        { "support_roof_line_distance", "0.4" },
        { "support_skip_some_zags", "false" },
        { "support_zag_skip_count", "0" },
        { "support_connect_zigzags", "false" },
        { "min_feature_size", "0.1" },
        { "min_even_wall_line_width", "0.34" },
        { "fill_outline_gaps", "true" },
        { "support_roof_enable", "false" },
        { "support_roof_height", "0.4" },
        { "support_roof_offset", "0" },
        { "support_tree_top_rate", "30" },
        { "support_tree_limit_branch_reach", "false" },
        { "support_tree_branch_reach_limit", "30" },
        { "support_angle", "50" },
        { "minimum_support_area", "0" },
        { "minimum_roof_area", "1" },
        { "support_interface_skip_height", "0.2" },
    };
    // The map hands out its pairs sorted by key, not in the order listed above, so no setting may
    // depend on being written after another.
    for (const auto& [key, value] : values)
    {
        settings.setSetting(key, value);
    }
}

/*!
 * A table standing in the middle of the 220 × 220 mm bed: four 2 × 2 mm legs
 * on layers 0 to legs_top, then a 20 × 20 mm top of top_layers layers. Layer
 * legs_top + 1 holds the overhang: the top without the legs.
 */
struct TablePrint
{
    // In microns. The top runs from 100000 to 120000 on both axes, which puts its centre at
    // 110000, the middle of the bed.
    static constexpr coord_t x0 = 100000;
    static constexpr coord_t y0 = 100000;
    static constexpr coord_t size = 20000;
    // Legs this wide leave 16000 free between neighbours, so the centre of the table lies over
    // open space and not over a leg.
    static constexpr coord_t leg = 2000;

    LayerPrint print;
    // The index of the highest leg layer, not a count: 14 means fifteen leg layers, 0 to 14.
    int legs_top;
    // Legs and top together: 14 + 1 + 3 = 18 layers by default, with indices 0 to 17.
    int layer_count;

    // top_layers must be at least 1. With 0 the overhang index legs_top + 1 would equal
    // layer_count and fall outside the arrays fillMesh sizes. In the initialisers legs_top names
    // the parameter, not the member.
    explicit TablePrint(int legs_top = 14, int top_layers = 3, int mesh_count = 1)
        : print(mesh_count)
        , legs_top(legs_top)
        , layer_count(legs_top + 1 + top_layers)
    {
        // The defaults go in during construction, so whatever a test passes to set() comes after
        // them.
        setTreeSettings(print.print.group);
    }

    void set(const std::string& key, const std::string& value) { print.set(key, value); }

    static Polygons top() { return rectangle(x0, y0, x0 + size, y0 + size); }
    static Polygons legs()
    {
        // The legs sit flush with the corners of the top, for example 100000 to 102000 and 118000
        // to 120000 along X. They do not touch, so they split into four parts.
        Polygons result;
        result.add(rectangle(x0, y0, x0 + leg, y0 + leg));
        result.add(rectangle(x0 + size - leg, y0, x0 + size, y0 + leg));
        result.add(rectangle(x0, y0 + size - leg, x0 + leg, y0 + size));
        result.add(rectangle(x0 + size - leg, y0 + size - leg, x0 + size, y0 + size));
        return result;
    }

    //! Builds the storage: every mesh gets the table's layers and overhangs.
    SliceDataStorage& build()
    {
        SliceDataStorage& storage = print.build(static_cast<size_t>(layer_count));
        // One support layer per slice layer, so a test can index any table layer after build() and
        // put a blocker area there.
        storage.support.supportLayers.resize(static_cast<size_t>(layer_count));
        for (SliceMeshStorage& mesh : storage.meshes)
        {
            // Each mesh gets the same outlines at the same place, so a mesh_count above 1 gives
            // meshes that coincide.
            fillMesh(mesh);
        }
        return storage;
    }

    // Needs mesh.layers to hold at least layer_count entries already, since the layers are indexed
    // and not resized here.
    void fillMesh(SliceMeshStorage& mesh) const
    {
        // assign drops earlier contents, so layers without an overhang end up with an empty area
        // even when a mesh is filled again.
        mesh.overhang_basic_areas.assign(static_cast<size_t>(layer_count), Polygons());
        mesh.overhang_full_areas.assign(static_cast<size_t>(layer_count), Polygons());
        for (int layer = 0; layer < layer_count; ++layer)
        {
            SliceLayer& slice_layer = mesh.layers[static_cast<size_t>(layer)];
            // The first layer is 300 thick and the others 200, so layer 5 lies at 300 + 5 × 200 =
            // 1300. These numbers are fixed: changing the layer_height setting does not move the
            // layers.
            slice_layer.print_z = 300 + layer * 200;
            slice_layer.thickness = layer == 0 ? 300 : 200;
            slice_layer.parts.clear();
            // With the defaults, layers 0 to 14 are legs and 15 to 17 are the top.
            const Polygons outline = layer <= legs_top ? legs() : top();
            for (const PolygonsPart& part : outline.splitIntoParts())
            {
                slice_layer.parts.push_back(makePart(part));
            }
        }
        // The leg squares are cut out because the legs directly below carry them: 400 mm² less 4 ×
        // 4 mm² leaves 384 mm². Basic and full overhang get the same area.
        mesh.overhang_basic_areas[static_cast<size_t>(legs_top + 1)] = top().difference(legs());
        mesh.overhang_full_areas[static_cast<size_t>(legs_top + 1)] = top().difference(legs());
        mesh.max_filled_layer_nr = layer_count - 1;
    }
};

/*!
 * Replaces the process-wide pool by one of the given worker count for the
 * life of the object, and restores the default pool afterwards.
 */
struct PoolOfWorkers
{
    // The new pool is built first, then the assignment destroys the old one, so nothing else may
    // be using the pool at that moment.
    explicit PoolOfWorkers(size_t workers) { getThreadPool() = std::make_unique<ThreadPool>(workers); }
    // This empties the pointer and does not bring back the pool that was there before, so two of
    // these objects should not be nested.
    ~PoolOfWorkers() { getThreadPool().reset(); }
};

} // namespace plyra::test

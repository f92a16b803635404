// LayerPrint: a mesh group with hand-built mesh storages, for the tests of
// walls, skins, top surfaces, bridges and the layer processing stage.
#pragma once

#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "testsupport/slicing_fixture.h"

#include <map>
#include <memory>
#include <string>

namespace plyra::test
{

//! The keys the layer processing stage reads by name, with plain values.
inline void setLayerSettings(SettingsBaseVirtual& settings)
{
    setSlicingSettings(settings);
    const std::map<std::string, std::string> values = {
        { "perimeter_generator_type", "classic" },
        { "try_variable_wall_line_width", "false" },
        { "support_tree_enable", "false" },
        // Tree support looks at every mesh: no tree support, a thin roof.
        { "support_structure", "normal" },
        { "support_roof_height", "0" },
        { "ironing_enabled", "false" },
        { "ironing_only_highest_layer", "false" },
        { "infill_mesh_order", "0" },
        { "remove_empty_first_layers", "false" },
        { "bridge_sparse_infill_max_density", "0" },
        { "wall_line_count", "3" },
        { "first_layer_wall_count", "3" },
        { "wall_line_width_x", "0.4" },
        { "top_skin_line_width", "0.4" },
        { "bottom_skin_line_width", "0.4" },
        { "top_layer_wall_count", "3" },
        { "bottom_layer_wall_count", "3" },
        { "top_skin_layer_wall_count", "3" },
        { "bottom_skin_layer_wall_count", "3" },
        { "roofing_outer_wall_line_width", "0.4" },
        { "roofing_inner_wall_line_width", "0.4" },
        { "flooring_outer_wall_line_width", "0.4" },
        { "flooring_inner_wall_line_width", "0.4" },
        // Mesh post-processing: no infill support, spaghetti, gradual steps or fuzzy skin.
        { "infill_support_enabled", "false" },
        { "spaghetti_infill_enabled", "false" },
        { "gradual_infill_steps", "0" },
        { "gradual_infill_step_height", "1.5" },
        { "infill_pattern", "grid" },
        { "infill_line_distance", "4" },
        { "infill_line_width", "0.4" },
        { "infill_sparse_thickness", "0.2" },
        { "infill_wall_line_count", "0" },
        { "infill_overlap_mm", "0" },
        { "magic_fuzzy_skin_enabled", "false" },
        // No shields.
        { "ooze_shield_enabled", "false" },
        { "draft_shield_enabled", "false" },
    };
    for (const auto& [key, value] : values)
    {
        settings.setSetting(key, value);
    }
}

//! A counter-clockwise rectangle (microns).
inline Polygons rectangle(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    Polygons result;
    result.add(Polygon({ IntPoint(x0, y0), IntPoint(x1, y0), IntPoint(x1, y1), IntPoint(x0, y1) }));
    return result;
}

//! A layer part with its outline and box (no walls yet).
inline SliceLayerPart makePart(const Polygons& outline)
{
    SliceLayerPart part;
    part.outline = PolygonsPart(outline);
    part.bounding_box = AABB(outline);
    return part;
}

/*!
 * A group with `mesh_count` empty meshes and a storage with one mesh storage
 * of `layer_count` layers each. Settings go on the group before build().
 */
struct LayerPrint
{
    SlicingPrint print;
    std::unique_ptr<SliceDataStorage> storage;

    explicit LayerPrint(int mesh_count = 1)
    {
        setLayerSettings(print.group);
        for (int mesh_idx = 0; mesh_idx < mesh_count; ++mesh_idx)
        {
            print.newMesh();
        }
    }

    void set(const std::string& key, const std::string& value)
    {
        print.group.setSetting(key, value);
    }

    //! Makes the storage; every mesh storage reads its settings now.
    SliceDataStorage& build(size_t layer_count)
    {
        print.group.extruders[0]->cacheSettings();
        storage = std::make_unique<SliceDataStorage>(&print.group, nullptr);
        for (size_t mesh_idx = 0; mesh_idx < print.group.meshes.size(); ++mesh_idx)
        {
            storage->meshes.emplace_back(&print.group.meshes[mesh_idx], static_cast<int>(mesh_idx), layer_count);
            storage->meshes.back().cacheSettings();
        }
        storage->layer_count = static_cast<int>(layer_count);
        return *storage;
    }

    SliceMeshStorage& mesh(size_t idx = 0)
    {
        return storage->meshes[idx];
    }
};

} // namespace plyra::test

// TreeSupport::generateSupportAreas: the tree pipeline, group after group.
#include "support/tree/tree_support.h"

#include "storage/slice_data_storage.h"
#include "support/area_support.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <memory>

namespace plyra
{

namespace
{
//! Owns the elements of layer_elements: every element and its area go when the group is done, also when a stage throws.
struct LayerElementsOwner
{
    std::vector<ElementSet>& layer_elements;
    ~LayerElementsOwner()
    {
        for (ElementSet& layer : layer_elements)
        {
            for (TreeSupportElement* element : layer)
            {
                delete element->area;
                delete element;
            }
            layer.clear();
        }
    }
};
} // namespace

void TreeSupport::generateSupportAreas(SliceDataStorage& storage)
{
    if (settings_groups.empty())
    {
        return;
    }
    // The support pattern's cross-fill provider is made by area support,
    // which runs before tree support in a slice; when tree support runs on
    // its own, it makes the provider itself.
    if (! storage.support.cross_fill_provider)
    {
        AreaSupport::buildCrossInfillProvider(storage);
    }

    const size_t support_layer_count = storage.support.supportLayers.size();
    for (size_t group_idx = 0; group_idx < settings_groups.size(); ++group_idx)
    {
        const auto& [group_settings, mesh_indices] = settings_groups[group_idx];
        std::vector<ElementSet> layer_elements(support_layer_count);
        LayerElementsOwner owner{ layer_elements };
        additional_support_areas.assign(support_layer_count, Polygons());
        // Each group prints its own fake roofs: those of an earlier group are already in the support layers.
        placed_line_areas.assign(support_layer_count, std::vector<FakeRoofArea>());

        std::vector<Polygons> excluded(support_layer_count);
        parallel_for<size_t>(0, support_layer_count, [&](size_t layer) {
            const SupportLayer& support_layer = storage.support.supportLayers[layer];
            Polygons area = support_layer.support_bottom;
            area.add(support_layer.support_roof);
            for (const SupportInfillPart& part : support_layer.support_infill_parts)
            {
                area.add(part.outline);
            }
            excluded[layer] = area.unionPolygons();
        });

        config = group_settings;
        selectProgressShare(group_idx);
        volumes = std::make_unique<TreeModelVolumes>(storage, config.move_limit, config.move_limit_slow, config.support_line_width / 2, static_cast<size_t>(mesh_indices.front()),
                                                     progress_multiplier, progress_offset, excluded);

        // The highest layer a tip can start on.
        int32_t highest = -1;
        for (const uint64_t mesh_idx : mesh_indices)
        {
            const SliceMeshStorage& mesh = storage.meshes[static_cast<size_t>(mesh_idx)];
            const uint64_t layer_height = static_cast<uint64_t>(std::max<coord_t>(mesh.layer_height, 1));
            const uint64_t top_distance = static_cast<uint64_t>(std::max<coord_t>(mesh.support_top_distance, 0));
            const uint64_t gap = (top_distance + layer_height - 1) / layer_height + 1;
            const uint64_t overhang_layers = mesh.overhang_basic_areas.size();
            if (overhang_layers <= gap)
            {
                continue;
            }
            // Down to layer 0: an overhang that close to the plate gets its tips on the first layer.
            for (uint64_t layer = overhang_layers - gap; layer-- > 0;)
            {
                if (! mesh.overhang_basic_areas[layer + gap].empty())
                {
                    highest = std::max(highest, static_cast<int32_t>(layer + 1));
                    break;
                }
            }
        }
        if (highest == -1)
        {
            continue; // nothing to support in this group
        }

        volumes->precalculate(LayerIndex(highest));
        for (const uint64_t mesh_idx : mesh_indices)
        {
            const SliceMeshStorage& mesh = storage.meshes[static_cast<size_t>(mesh_idx)];
            TreeSupportTipGenerator tip_generator(mesh, *volumes);
            tip_generator.generateTips(storage, mesh, layer_elements, additional_support_areas, placed_line_areas);
        }
        growBranchesDownward(layer_elements, storage);
        placeBranchNodes(storage, layer_elements);
        drawAreas(layer_elements, storage);
    }

    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (! mesh.getSettingBoolean("infill_mesh") && ! mesh.getSettingBoolean("anti_overhang_mesh") && mesh.support_roof_enable)
        {
            generateRoofSkin(storage, mesh);
        }
    }
    storage.support.generated = true;
}

} // namespace plyra

/*
 * Sorts the meshes that want tree support into groups with equal settings and abandons the slice
 * if a group cannot be built. Static flags in TreeSupportSettings are set from all meshes first,
 * as TreeModelVolumes later reads one of them. Grouping follows, then every group gets the same
 * layer heights and is validated, and the per-layer result lists are sized. selectProgressShare
 * can then be called for each group to place its part of the overall progress.
 */
#include "support/tree/tree_support.h"

#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"

#include <string>

namespace plyra
{

TreeSupport::TreeSupport(const SliceDataStorage& storage)
{
    // The flags describe this storage alone: a later slice never sees an earlier one's.
    TreeSupportSettings::thick_roof_anywhere = false;
    TreeSupportSettings::min_xy_distance_only = false;
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        // All meshes count for these flags, even those without tree support, and one match is
        // enough. At a layer height of 200, a roof of 400 already counts as thick.
        if (mesh.getSettingInMicrons("support_roof_height") >= 2 * mesh.layer_height)
        {
            TreeSupportSettings::thick_roof_anywhere = true;
        }
        if (mesh.support_top_distance == 0 || mesh.support_bottom_distance == 0 || mesh.min_feature_size < 100)
        {
            TreeSupportSettings::min_xy_distance_only = true;
        }
    }

    size_t tallest = 0;
    // Calling back() on an empty list is undefined, so both meshes must be known to have layers
    // before this is used.
    const auto topOf = [&storage](size_t mesh_idx) { return storage.meshes[mesh_idx].layers.back().print_z; };
    for (size_t mesh_idx = 0; mesh_idx < storage.meshes.size(); ++mesh_idx)
    {
        const SliceMeshStorage& mesh = storage.meshes[mesh_idx];
        const bool wants_tree = mesh.getSettingAsSupportStructure("support_structure") == ESupportStructure::TREE && mesh.getSettingBoolean("support_enable")
                             && ! mesh.getSettingBoolean("infill_mesh") && ! mesh.getSettingBoolean("anti_overhang_mesh") && ! mesh.getSettingBoolean("support_mesh");
        if (! wants_tree)
        {
            continue;
        }
        // Tips are spaced by the top rate: without one the mesh would get no
        // tree at all and its overhangs would print on nothing.
        if (! (mesh.getSettingAsNumber("support_tree_top_rate") > 0.0))
        {
            // The negated comparison above also catches a rate that is not a number, which a plain
            // test for 0 or less would let through.
            logError("tree support setting 'support_tree_top_rate' = '%s' must be above 0 %%; tree support cannot be built for mesh %zu\n", mesh.getSettingString("support_tree_top_rate").c_str(), mesh_idx);
            throw SliceAbandoned("support_tree_top_rate not above 0");
        }
        TreeSupportSettings settings(mesh);
        bool grouped = false;
        for (auto& [group_settings, mesh_indices] : settings_groups)
        {
            if (group_settings == settings)
            {
                mesh_indices.push_back(mesh_idx);
                grouped = true;
            }
        }
        if (! grouped)
        {
            settings_groups.emplace_back(std::move(settings), std::vector<uint64_t>{ mesh_idx });
        }
        // Meshes without layers have no height to compare.
        if (! storage.meshes[tallest].layers.empty() && ! mesh.layers.empty() && topOf(tallest) < topOf(mesh_idx))
        {
            tallest = mesh_idx;
        }
    }

    std::vector<coord_t> layer_heights;
    if (! storage.meshes.empty())
    {
        for (const SliceLayer& layer : storage.meshes[tallest].layers)
        {
            layer_heights.push_back(layer.print_z);
        }
    }
    for (auto& group : settings_groups)
    {
        group.first.layer_heights = layer_heights;
    }

    // Settings that make the branch geometry undefined stop the slice: a
    // print whose overhangs were meant to stand on trees must not be written
    // as finished without them.
    for (const auto& [group_settings, mesh_indices] : settings_groups)
    {
        std::string meshes;
        for (const uint64_t mesh_idx : mesh_indices)
        {
            // Builds a readable list for the messages, such as "0, 2, 5".
            meshes += (meshes.empty() ? "" : ", ") + std::to_string(mesh_idx);
        }
        // The first invalid group ends the slice, so later groups are not checked.
        if (const std::optional<std::string> error = group_settings.validate())
        {
            logError("%s; tree support cannot be built for mesh %s\n", error->c_str(), meshes.c_str());
            throw SliceAbandoned(*error);
        }
        // These notes only warn; the slice goes on.
        for (const std::string& note : group_settings.heldAngles())
        {
            logWarning("%s (mesh %s)\n", note.c_str(), meshes.c_str());
        }
    }

    // One entry per support layer, so both lists can be indexed by layer.
    additional_support_areas.resize(storage.support.supportLayers.size());
    placed_line_areas.resize(storage.support.supportLayers.size());
}

void TreeSupport::selectProgressShare(size_t group_index)
{
    // Every group gets an equal share. With 4 groups the multiplier is 0.25, and group 2 starts at
    // 2 * 0.25 * 10000 = 5000. Without groups the share is 1, which avoids dividing by 0.
    progress_multiplier = settings_groups.empty() ? 1.0 : 1.0 / static_cast<double>(settings_groups.size());
    progress_offset = group_index == 0 ? 0.0 : static_cast<double>(group_index) * progress_multiplier * 10000.0;
}

} // namespace plyra

// FffGcodeWriter: support staggering and the default support skin angle;
// stand-ins for the support planners, which plan nothing until the
// support-planner issue lands.
#include "writer/fff_gcode_writer.h"

#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"

#include <algorithm>

namespace plyra
{

bool FffGcodeWriter::planSupportInfill(const SliceDataStorage& /*storage*/, LayerPlan& /*plan*/)
{
    return false;
}

bool FffGcodeWriter::planSupportRoof(const SliceDataStorage& /*storage*/, LayerPlan& /*plan*/)
{
    return false;
}

bool FffGcodeWriter::planSupportRoofSkin(const SliceDataStorage& /*storage*/, LayerPlan& /*plan*/)
{
    return false;
}

bool FffGcodeWriter::planSupportBottom(const SliceDataStorage& /*storage*/, LayerPlan& /*plan*/)
{
    return false;
}

bool FffGcodeWriter::planSupportBottomSkin(const SliceDataStorage& /*storage*/, LayerPlan& /*plan*/)
{
    return false;
}

int FffGcodeWriter::angleForLayer(const std::vector<int>& angles, int layer_nr)
{
    if (angles.empty())
    {
        return 0; // a list can be empty (no first support layers, one raft filler layer)
    }
    const std::int64_t size = static_cast<std::int64_t>(angles.size());
    const std::int64_t index = ((static_cast<std::int64_t>(layer_nr) % size) + size) % size;
    return angles[static_cast<size_t>(index)];
}

int FffGcodeWriter::supportSkinDefaultAngle(const SliceDataStorage& storage, EFillMethod pattern, const std::string& height_key, int layer_nr) const
{
    if (pattern == EFillMethod::CONCENTRIC)
    {
        return 0;
    }
    if (pattern == EFillMethod::TRIANGLES)
    {
        return 90;
    }
    const coord_t layer_height = getSettingInMicrons("layer_height");
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (mesh.getSettingInMicrons(height_key) >= 2 * layer_height)
        {
            return ((layer_nr % 2) + 2) % 2 == 0 ? 45 : 135;
        }
    }
    return 90;
}

void FffGcodeWriter::staggerZigzagSupport(SliceDataStorage& storage)
{
    MeshGroup& group = *storage.meshgroup;
    if (! group.getSettingBoolean("support_enable"))
    {
        return;
    }
    const ExtruderTrain& train = group.getExtruderTrain(group.getSettingAsExtruderNr("support_infill_extruder_nr"));
    if (train.getSettingAsSupportStructure("support_structure") != ESupportStructure::NORMAL || train.getSettingAsFillMethod("support_pattern") != EFillMethod::ZIG_ZAG)
    {
        return;
    }

    // The reference heights come from the model mesh with the most layers.
    const SliceMeshStorage* reference = nullptr;
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (mesh.getSettingBoolean("support_mesh") || mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("cutting_mesh") || mesh.getSettingBoolean("infill_mesh"))
        {
            continue;
        }
        if (reference == nullptr || mesh.layers.size() > reference->layers.size())
        {
            reference = &mesh;
        }
    }
    if (reference == nullptr)
    {
        if (storage.meshes.empty())
        {
            return;
        }
        reference = &storage.meshes.front();
    }

    const coord_t start_height = getSettingInMicrons("staggered_zigzag_support_start_height");
    const coord_t end_height = getSettingInMicrons("staggered_zigzag_support_end_height");
    const int interval = getSettingAsCount("interval_zigzag_support_layer_num");
    const int stagger = getSettingAsCount("staggered_zigzag_support_layer_num");
    if (interval <= 0 || stagger <= 0)
    {
        return;
    }

    int count = 0;
    std::vector<SupportLayer>& layers = storage.support.supportLayers;
    for (size_t layer_idx = 0; layer_idx < layers.size(); ++layer_idx)
    {
        if (static_cast<int>(layer_idx) > storage.support.max_filled_layer)
        {
            break;
        }
        SupportLayer& layer = layers[layer_idx];
        if (layer.support_infill_parts.empty())
        {
            continue;
        }
        ++count;
        if (layer_idx >= reference->layers.size())
        {
            continue;
        }
        const coord_t z = reference->layers[layer_idx].print_z;
        if (z < start_height || z > end_height || count % (interval + stagger) <= interval)
        {
            continue;
        }
        for (SupportInfillPart& part : layer.support_infill_parts)
        {
            std::vector<std::vector<Polygons>>& areas = part.infill_area_per_combine_per_density;
            if (areas.empty())
            {
                continue;
            }
            const size_t combine_count = areas.front().size();
            for (size_t combine_idx = 0; combine_idx < combine_count; ++combine_idx)
            {
                for (size_t density = areas.size(); density-- > 0;)
                {
                    if (combine_idx >= areas[density].size())
                    {
                        continue;
                    }
                    for (PolygonRef path : areas[density][combine_idx])
                    {
                        std::reverse(path.begin(), path.end());
                    }
                }
            }
        }
    }
}

} // namespace plyra

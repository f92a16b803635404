// AreaSupport: the classic area support of a mesh group, built into the
// support layers of the slice storage.
#include "support/area_support.h"

#include "settings/settings_base.h"
#include "storage/slice_data_storage.h"
#include "slicing/slicer.h"

#include <algorithm>

namespace plyra
{

bool AreaSupport::handleSupportModifierMesh(SliceDataStorage& storage, const SettingsBaseVirtual& mesh_settings, const std::vector<SlicerLayer>& slicer_layers)
{
    enum class Target
    {
        AntiOverhang,
        SupportDropDown,
        Support,
    };
    Target target;
    if (mesh_settings.getSettingBoolean("anti_overhang_mesh"))
    {
        target = Target::AntiOverhang;
    }
    else if (mesh_settings.getSettingBoolean("support_mesh"))
    {
        target = mesh_settings.getSettingBoolean("support_mesh_drop_down") ? Target::SupportDropDown : Target::Support;
    }
    else
    {
        return false;
    }

    std::vector<SupportLayer>& support_layers = storage.support.supportLayers;
    const size_t layer_count = std::min(slicer_layers.size(), support_layers.size());
    for (size_t layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        SupportLayer& support_layer = support_layers[layer_nr];
        Polygons& area = target == Target::AntiOverhang      ? support_layer.anti_overhang_area
                       : target == Target::SupportDropDown ? support_layer.support_mesh_drop_down_area
                                                            : support_layer.support_mesh_area;
        area.add(slicer_layers[layer_nr].polygons);
    }
    return true;
}

} // namespace plyra

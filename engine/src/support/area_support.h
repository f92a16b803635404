// AreaSupport: the classic area support of a mesh group, built into the
// support layers of the slice storage.
#pragma once

#include <vector>

namespace plyra
{

class SettingsBaseVirtual;
class SliceDataStorage;
class SlicerLayer;

class AreaSupport
{
public:
    /*!
     * Files the sliced outlines of a support or anti-overhang mesh into the
     * support layers: an anti-overhang mesh's into anti_overhang_area, a
     * support mesh's into support_mesh_drop_down_area (with
     * support_mesh_drop_down) or support_mesh_area. The paths of slicer layer
     * i are appended, without a union, to support layer i; slicer layers
     * beyond the support layers have nowhere to go and are left out.
     *
     * \return false, with nothing changed, for any other mesh
     */
    static bool handleSupportModifierMesh(SliceDataStorage& storage, const SettingsBaseVirtual& mesh_settings, const std::vector<SlicerLayer>& slicer_layers);
};

} // namespace plyra

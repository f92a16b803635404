// FffPolygonGenerator: the polygon generator's two pipeline stages, slicing
// (meshes into layers and layer parts) and layer processing.
#pragma once

#include "settings/settings_base.h"
#include "utils/time_keeper.h"

namespace plyra
{

class MeshGroup;
class SliceDataStorage;

/*!
 * Its settings come from its parent: the processor, or the mesh group while
 * a group is processed.
 */
class FffPolygonGenerator : public SettingsMessenger, NoCopy
{
public:
    explicit FffPolygonGenerator(SettingsBaseVirtual* settings_base);

    /*!
     * The slicing stage: checks the layer heights, cuts every mesh into
     * layers (fixed or adaptive heights), applies moulds, conical overhang,
     * cutting, ear, carving and overlap rules, makes one mesh storage per
     * mesh (but anti-overhang meshes) with its layer parts, print heights and
     * cached settings, and files support and anti-overhang meshes into the
     * support layers.
     *
     * \return false after one error line when a layer height setting is not
     * allowed; true otherwise (also when there is nothing to slice)
     */
    bool sliceMeshes(MeshGroup* meshgroup, TimeKeeper& time_keeper, SliceDataStorage& storage);

    /*!
     * The layer processing stage: walls, skins, infill, support, towers,
     * shields and adhesion of the sliced layers.
     */
    void processSlicedLayers(SliceDataStorage& storage, TimeKeeper& time_keeper);

    /*!
     * The number of threads the stages' parallel loops use: 0 (the default)
     * for the engine's count (the hardware threads less one); tests and
     * benchmarks set others.
     */
    void setLoopThreadCount(int thread_count);

private:
    int loop_thread_count = 0;
};

} // namespace plyra

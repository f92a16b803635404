// SpaghettiInfillPathGenerator: turns the spaghetti volumes of a layer part into short, heavy extrusions.
#pragma once

namespace plyra
{

class FffGcodeWriter;
class LayerPlan;
class MeshPathConfigs;
class SliceDataStorage;
class SliceLayerPart;
class SliceMeshStorage;

class SpaghettiInfillPathGenerator
{
public:
    /*!
     * For every (filling area, volume) of \p part, one 10-micron extrusion
     * upward in Y inside the filling area whose flow deposits the volume
     * ("spaghetti_flow" percent of it plus "spaghetti_infill_extra_volume").
     * Entries whose volume comes to 0 or less are skipped. Does nothing when
     * \p extruder_nr is not the mesh's infill extruder.
     *
     * \param mesh_index Goes unchanged into every path created here.
     * \return false: the short extrusions do not count as added paths.
     */
    static bool processSpaghettiInfill(const SliceDataStorage& storage, const FffGcodeWriter* writer, LayerPlan& layer_plan, const SliceMeshStorage& mesh, int mesh_index, int extruder_nr,
                                       const MeshPathConfigs& mesh_configs, const SliceLayerPart& part);
};

} // namespace plyra

// Stand-ins for the services the layer processing stage calls before their own issues land: support.
#pragma once

namespace plyra
{

class SliceDataStorage;
class SliceMeshStorage;

namespace stand_in
{

// Each function below holds the place of one named operation and says in its
// first comment line which; docs/stand-ins.md lists them.

//! Stand-in for AreaSupport::generateOverhangAreasForMesh: computes no overhang.
void generateOverhangAreasForMesh(SliceDataStorage& storage, SliceMeshStorage& mesh);
//! Stand-in for AreaSupport::generateSupportAreas: builds no area support.
void generateSupportAreas(SliceDataStorage& storage);
//! Stand-in for AreaSupport::generateGradualSupport, combineSupportInfillLayers, removeSmallSupportInfillParts and simplifySupportInfillParts: changes nothing.
void finishSupportInfill(SliceDataStorage& storage);

} // namespace stand_in

} // namespace plyra

// Stand-ins for the services the layer processing stage calls before their own issues land: support, prime towers, shields, adhesion, fuzzy skin.
#include "layers/layer_stage_stand_ins.h"

#include "storage/slice_data_storage.h"

namespace plyra::stand_in
{

// Stand-in for AreaSupport::generateOverhangAreasForMesh.
void generateOverhangAreasForMesh(SliceDataStorage&, SliceMeshStorage&)
{
}

// Stand-in for AreaSupport::generateSupportAreas.
void generateSupportAreas(SliceDataStorage&)
{
}

// Stand-in for TreeSupport::generateSupportAreas.
void generateTreeSupportAreas(SliceDataStorage&)
{
}

// Stand-in for the nested prime tower's preparation.
void prepareNestedPrimeTower(SliceDataStorage&)
{
}

// Stand-in for the ring prime tower's preparation.
void prepareRingPrimeTower(SliceDataStorage&)
{
}

// Stand-in for FffPolygonGenerator::buildOozeShield.
void buildOozeShield(SliceDataStorage&)
{
}

// Stand-in for FffPolygonGenerator::buildDraftShield.
void buildDraftShield(SliceDataStorage&)
{
}

// Stand-in for FffPolygonGenerator::buildPlatformAdhesion.
void buildPlatformAdhesion(SliceDataStorage&)
{
}

// Stand-in for FffPolygonGenerator::applyFuzzySkin.
void applyFuzzySkin(SliceMeshStorage&)
{
}

// Stand-in for the four support infill finishing steps.
void finishSupportInfill(SliceDataStorage&)
{
}

} // namespace plyra::stand_in

// Stand-ins for the services the layer processing stage calls before their own issues land: support.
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

// Stand-in for the four support infill finishing steps.
void finishSupportInfill(SliceDataStorage&)
{
}

} // namespace plyra::stand_in

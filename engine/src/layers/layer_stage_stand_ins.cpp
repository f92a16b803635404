// Stand-ins for the services the layer processing stage calls before their own issues land: support.
#include "layers/layer_stage_stand_ins.h"

#include "storage/slice_data_storage.h"

namespace plyra::stand_in
{

// Stand-in for TreeSupport::generateSupportAreas.
void generateTreeSupportAreas(SliceDataStorage&)
{
}

} // namespace plyra::stand_in

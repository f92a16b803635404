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

//! Stand-in for TreeSupport::generateSupportAreas: grows no tree support.
void generateTreeSupportAreas(SliceDataStorage& storage);

} // namespace stand_in

} // namespace plyra

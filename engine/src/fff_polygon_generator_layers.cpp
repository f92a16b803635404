// Stand-in for FffPolygonGenerator::processSlicedLayers (the layer processing
// stage) until the layer processing issue lands: it processes nothing.
#include "fff_polygon_generator.h"

namespace plyra
{

void FffPolygonGenerator::processSlicedLayers(SliceDataStorage&, TimeKeeper&)
{
}

} // namespace plyra

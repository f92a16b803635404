// Layer parts: the closed outlines of every sliced layer split into parts,
// with the XY compensation of contours and holes and the expand lines.
#pragma once

#include "geometry/polygon.h"

#include <vector>

namespace plyra
{

class SettingsBaseVirtual;
class SliceLayer;
class SliceLayerPart;
class SliceMeshStorage;
class SlicerLayer;

/*!
 * Builds the parts of every layer of a mesh (in parallel over the layers)
 * and sets its max_filled_layer_nr. Does nothing when the mesh storage holds
 * fewer layers than there are slicer layers. With union_all_remove_holes the
 * slicer layers' polygons are reversed in place.
 */
void buildLayerParts(SliceMeshStorage& mesh, std::vector<SlicerLayer>& slicer_layers, bool union_all, bool union_all_remove_holes);

/*!
 * The parts of one layer: the slicer layer's polygons split into parts, each
 * compensated in XY (by ratio or by size, see the xy_compensation_ settings),
 * with its expand lines on the first expand_layer_count layers. Settings are
 * the mesh's.
 */
void buildPartsOfLayer(const SettingsBaseVirtual& settings, SliceLayer& layer, SlicerLayer& slicer_layer, int layer_nr, bool union_all,
                       bool union_all_remove_holes);

} // namespace plyra

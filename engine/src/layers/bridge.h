// computeBridgeAngle: whether a skin region lies over air and in which
// direction its lines should span the gap.
#pragma once

#include "geometry/polygon.h"

namespace plyra
{

class SettingsBaseVirtual;
class SliceDataStorage;
class SupportLayer;

/*!
 * The bridging direction of a skin region on layer layer_nr, looking
 * bridge_layer (1, 2 or 3) layers down: the direction of the longest skin
 * edge over air, or else from the largest to the second-largest island the
 * skin rests on. Degrees in [0, 360) as atan2(dx, dy) (0 along +Y, 90 along
 * +X), or -1 when the skin is not to be bridged.
 *
 * supported_regions receives the parts of the skin that rest on material
 * below or on the given support layer (which may be null); it is filled
 * even when no bridge is reported. Read-only on the storage.
 */
double computeBridgeAngle(const SettingsBaseVirtual& settings, const Polygons& skin_outline, const SliceDataStorage& storage, int layer_nr, int bridge_layer,
                          const SupportLayer* support_layer, Polygons& supported_regions);

} // namespace plyra

// Adhesion limits: what of the skirt, brim, raft and shields fits on the
// machine, and the refusal of values that would print a broken part.
#pragma once

#include "geometry/intpoint.h" // coord_t

#include <cstdint>

namespace plyra
{

class ExtruderTrain;
class SettingsBaseVirtual;
class SliceDataStorage;

//! A train's skirt and brim width on the first layer: the width times the first-layer factor, truncated.
coord_t firstLayerSkirtBrimWidth(const ExtruderTrain& train);

/*!
 * How many closed lines of \p line_width (microns) fit around an outline on
 * the plate before they leave it: the plate's diagonal in line widths,
 * rounded up (a line further out than the diagonal cannot touch the plate).
 * The plate is "machine_width" by "machine_depth" of \p machine; at least 1.
 */
int64_t maxLinesAcrossPlate(const SettingsBaseVirtual& machine, coord_t line_width);

/*!
 * Refuses the platform adhesion and shield values that would print a broken
 * part or never end, each by its key, with an error line that names the key,
 * the settings object and the value given, then ends the slice
 * (SliceAbandoned):
 *
 * - skirt or brim: a negative line count or skirt gap (lines inside the
 *   print); more lines than fit across the plate; a minimal length longer
 *   than lines of that width can be on the plate;
 * - raft: a negative margin, smoothing, layer count or thickness; a raft
 *   taller than the machine; a first-layer overlap (layer_0_z_overlap)
 *   deeper than the first layer (layer_height_0), which lowers the layers
 *   above it into it;
 * - an ooze or draft shield at a negative distance (through the print).
 *
 * Values that are merely far (a skirt a metre away) are printed; the writer
 * warns once that the print leaves the machine.
 */
void refuseUnusableAdhesionSettings(const SliceDataStorage& storage);

} // namespace plyra

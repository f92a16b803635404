// Moulds: meshes printed as a shell around the model, sloping outward
// toward the bottom and optionally closed over the top.
#pragma once

#include <vector>

namespace plyra
{

class SliceDataStorage;
class Slicer;

/*!
 * Turns the layers of every mesh with mold_enabled into its mould: the model
 * section widened by mold_width, with a lid of mold_roof_height, hollowed by
 * the sections of all mould models. At 90° or more the outside follows the
 * model; below, each layer also keeps the mould of the layer above stepped
 * in by tan(mold_angle) × layer height, so the outside steps in no faster
 * than that going down. Every such mesh's box grows by mold_width in X and
 * Y. Open polylines of mould meshes join the model as lines of the outer
 * wall's width and are then cleared.
 *
 * \param slicers the group's slicers in mesh order
 * \param layer_height `layer_height`, microns
 */
void buildMoulds(SliceDataStorage& storage, std::vector<Slicer*>& slicers, int layer_height);

} // namespace plyra

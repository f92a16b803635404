// Conical overhang: widening every layer so that no overhang is steeper than
// a set angle, which lets a model print without support.
#pragma once

#include <vector>

namespace plyra
{

class SlicerLayer;

/*!
 * From the second-highest layer down, every layer takes in the layer above
 * it shrunk by layer_height × tan(angle). When that is less than 5 microns
 * per layer, the layer above is added wherever it sticks out by more than 20
 * microns, and the result is smoothed and simplified.
 *
 * \param angle the largest overhang angle, radians
 * \param layer_height microns
 */
void applyConicalOverhang(std::vector<SlicerLayer>& layers, double angle, int layer_height);

} // namespace plyra

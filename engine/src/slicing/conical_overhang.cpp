// Conical overhang: widening every layer so that no overhang is steeper than
// a set angle, which lets a model print without support.
#include "slicing/conical_overhang.h"

#include "slicing/slicer.h"
#include "utils/checked_conversion.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace plyra
{

void applyConicalOverhang(std::vector<SlicerLayer>& layers, double angle, int layer_height)
{
    // Near 90° the tangent has no bound: the step is held at the 32-bit
    // range instead of overflowing (such a step removes the layer above).
    const double step = layer_height * std::tan(angle);
    const int max_dist_from_lower_layer = truncateOr<int>(step, step > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min() + 1);
    for (size_t layer_nr = layers.size() >= 2 ? layers.size() - 1 : 0; layer_nr-- > 0;)
    {
        const Polygons& layer_above = layers[layer_nr + 1].polygons;
        Polygons& layer = layers[layer_nr].polygons;
        if (std::abs(max_dist_from_lower_layer) >= 5)
        {
            layer = layer.unionPolygons(layer_above.offset(-max_dist_from_lower_layer, ClipperLib::jtMiter, 1.2));
        }
        else
        {
            // Too little per layer to show as an offset: take the parts of
            // the layer above that stick out by more than 20 microns.
            const Polygons sticking_out = layer_above.difference(layer.offset(-20, ClipperLib::jtMiter, 1.2));
            layer = layer.unionPolygons(sticking_out).smooth(20);
            layer.simplify(20, 100, false);
        }
    }
}

} // namespace plyra

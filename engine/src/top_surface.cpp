// TopSurface: the part of a mesh layer that is exposed from above.
#include "top_surface.h"

#include "slice_data_storage.h"

namespace plyra
{

TopSurface::TopSurface(const SliceMeshStorage& mesh, int layer_nr)
{
    const int64_t layer_count = static_cast<int64_t>(mesh.layers.size());
    if (layer_nr < 0 || layer_nr >= layer_count)
    {
        return;
    }
    Polygons above;
    // Signed comparison: a mesh without layers never reads past its end.
    if (int64_t(layer_nr) + 1 < layer_count)
    {
        above = mesh.layers[layer_nr + 1].getOutlines();
    }
    areas = mesh.layers[layer_nr].getOutlines().difference(above);
}

} // namespace plyra

// TopSurface: the part of a mesh layer that is exposed from above.
#pragma once

#include "utils/polygon.h"

namespace plyra
{

class SliceMeshStorage;

/*!
 * Built once per layer by the layer processing stage (inside its parallel
 * layer loop; it reads only the finished parts of layers n and n + 1) and
 * kept in the layer; the G-code writer reads it.
 */
class TopSurface
{
public:
    //! No exposed area.
    TopSurface() = default;

    /*!
     * The print outlines of the parts of layer layer_nr minus those of the
     * layer above (holes included). A layer outside the mesh has none.
     */
    TopSurface(const SliceMeshStorage& mesh, int layer_nr);

    Polygons areas; //!< the exposed area
};

} // namespace plyra

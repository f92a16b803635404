// TopSurface: the part of a mesh layer that is exposed from above.
#pragma once

#include "geometry/polygon.h"

namespace plyra
{

class LayerPlan;
class SliceMeshStorage;
struct GCodePathConfig;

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

    /*!
     * Plans no ironing lines: for the "lines" and "zigzag" patterns it moves
     * the nozzle to the end of the surface nearest to it along the ironing
     * direction (the layer's roofing or skin angle plus 90 degrees).
     *
     * \return false: nothing was ironed
     */
    bool ironing(const SliceMeshStorage& mesh, const GCodePathConfig& line_config, LayerPlan& layer) const;

    Polygons areas; //!< the exposed area
};

} // namespace plyra

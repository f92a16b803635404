// BoxedPolygons: a set of polygons filed by the boxes of its paths, to take
// out what lies near a box without walking every path.
#pragma once

#include "geometry/aabb.h"
#include "geometry/grids/box_grid_index.h"
#include "geometry/polygon.h"

#include <memory>
#include <vector>

namespace plyra
{

/*!
 * Polygons made once for a whole layer and then asked for many times, by
 * each part of a layer, for what lies near the part. Only reads once built:
 * near() may be called from many threads at once.
 */
class BoxedPolygons
{
public:
    explicit BoxedPolygons(Polygons polygons);

    const Polygons& all() const
    {
        return polygons;
    }

    /*!
     * The paths whose boxes touch box, in their order, each cut down by
     * PolygonUtils::addNearAABB: any boolean operation gives the same result
     * inside box as with all().
     */
    Polygons near(const AABB& box) const;

private:
    Polygons polygons;
    std::vector<AABB> boxes; //!< of each path
    std::unique_ptr<BoxGridIndex> index; //!< null for a few paths, looked through faster than filed
};

} // namespace plyra

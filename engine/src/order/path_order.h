// PathOrder: the base of the path orders (entries, origin, seam, optimize).
#ifndef PLYRA_PATHPLANNING_PATH_ORDER_H
#define PLYRA_PATHPLANNING_PATH_ORDER_H

#include "order/path_order_path.h"
#include "settings/z_seam_config.h"
#include "geometry/intpoint.h"

#include <vector>

namespace plyra
{

/*!
 * A batch of paths of one layer to be put in print order. The caller appends
 * entries, calls optimize() once and reads `entries` back in their new order,
 * each with its start vertex and direction. Used by one thread.
 */
template<typename PathType>
class PathOrder
{
public:
    using Path = PathOrderPath<PathType>;

    //! The entries in the order appended; replaced by the ordered entries.
    std::vector<Path> entries;
    //! The nozzle position before the first path.
    IntPoint origin = IntPoint(0, 0);
    //! Seam rules of the closed paths.
    ZSeamConfig seam;

    virtual ~PathOrder() = default;

    //! Appends a closed path.
    void addPolygon(PathType item) { entries.emplace_back(item, true); }
    //! Appends an open path.
    void addPolyline(PathType item) { entries.emplace_back(item, false); }

    //! Orders `entries`; called once.
    virtual void optimize() = 0;
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_PATH_ORDER_H

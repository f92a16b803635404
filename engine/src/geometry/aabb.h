// AABB: an axis-aligned box in the plane.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"

namespace plyra
{

/*!
 * An axis-aligned box in microns. The empty box has its minimum corner at
 * (INT64_MAX, INT64_MAX) and its maximum at (INT64_MIN, INT64_MIN), so that
 * including any point makes that point both corners.
 */
class AABB
{
public:
    IntPoint min;
    IntPoint max;

    AABB();
    AABB(const IntPoint& min, const IntPoint& max);
    //! The box of one polygon's points; empty for an empty polygon.
    explicit AABB(ConstPolygonRef polygon);
    //! The box of all points of all paths; empty when there are none.
    explicit AABB(const Polygons& polygons);

    //! Grows the box to hold \p point.
    void include(const IntPoint& point);

    /*!
     * Squared distance from \p point to the box outline, negated when the
     * point lies inside or on the outline. INT64_MAX for an empty box.
     */
    coord_t distanceSquared(const IntPoint& point) const;

    //! The four corners counter-clockwise from the minimum corner (positive area).
    Polygon toPolygon() const;
};

} // namespace plyra

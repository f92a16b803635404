// AABB3D: an axis-aligned box in space.
#pragma once

#include "geometry/point3.h"

#include <algorithm>
#include <cstdint>

namespace plyra
{

/*!
 * An axis-aligned box in microns. The empty box uses the 32-bit limits (not
 * the 64-bit ones): minimum INT32_MAX and maximum INT32_MIN on every axis, so
 * that mesh boxes read the same as the mesh data that starts from them.
 */
struct AABB3D
{
    Point3 min;
    Point3 max;

    AABB3D() : min(INT32_MAX, INT32_MAX, INT32_MAX), max(INT32_MIN, INT32_MIN, INT32_MIN) {}
    AABB3D(const Point3& min, const Point3& max) : min(min), max(max) {}

    //! Grows the box to hold \p point. An axis still empty takes the coordinate
    //! as both ends, so a point beyond the 32-bit limits of the empty box is
    //! not cut to them.
    void include(const Point3& point)
    {
        const Point3 low = min;
        const Point3 high = max;
        min = Point3(grown(low.x, high.x, point.x, false), grown(low.y, high.y, point.y, false), grown(low.z, high.z, point.z, false));
        max = Point3(grown(low.x, high.x, point.x, true), grown(low.y, high.y, point.y, true), grown(low.z, high.z, point.z, true));
    }

private:
    static coord_t grown(coord_t low, coord_t high, coord_t value, bool upper)
    {
        if (low > high)
        {
            return value;
        }
        return upper ? std::max(high, value) : std::min(low, value);
    }

public:
    //! The centre: per axis (minimum + maximum) / 2, truncated toward zero.
    Point3 getMiddle() const { return Point3((min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2); }
};

} // namespace plyra

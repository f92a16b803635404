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

    //! Grows the box to hold \p point; into an empty box the point becomes both corners.
    void include(const Point3& point)
    {
        min = Point3(std::min(min.x, point.x), std::min(min.y, point.y), std::min(min.z, point.z));
        max = Point3(std::max(max.x, point.x), std::max(max.y, point.y), std::max(max.z, point.z));
    }

    //! The centre: per axis (minimum + maximum) / 2, truncated toward zero.
    Point3 getMiddle() const { return Point3((min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2); }
};

} // namespace plyra

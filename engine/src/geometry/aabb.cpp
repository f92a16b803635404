// AABB: an axis-aligned box in the plane.
#include "geometry/aabb.h"

#include <algorithm>
#include <cstdint>

namespace plyra
{

namespace
{
// Squared distance from p to the closed segment a–b, projecting in integers.
coord_t segmentDistance2(const IntPoint& p, const IntPoint& a, const IntPoint& b)
{
    const IntPoint ab = b - a;
    const IntPoint ap = p - a;
    const coord_t length = vSize(ab);
    // A box of zero width or height has sides of length 0; each counts as a single point, which
    // also keeps the division below from dividing by zero.
    if (length == 0)
    {
        return vSize2(ap);
    }
    const coord_t projection = dot(ap, ab) / length;
    if (projection < 0)
    {
        return vSize2(ap);
    }
    if (projection > length)
    {
        return vSize2(p - b);
    }
    // Pythagoras: with a at (0, 0), b at (10, 0) and p at (3, 4), the dot product 30 over length
    // 10 gives projection 3, and 25 - 9 leaves 16.
    return vSize2(ap) - projection * projection;
}
} // namespace

AABB::AABB() : min(INT64_MAX, INT64_MAX), max(INT64_MIN, INT64_MIN)
{
}

AABB::AABB(const IntPoint& min, const IntPoint& max) : min(min), max(max)
{
}

AABB::AABB(ConstPolygonRef polygon) : AABB()
{
    for (const IntPoint& point : polygon)
    {
        include(point);
    }
}

AABB::AABB(const Polygons& polygons) : AABB()
{
    for (ConstPolygonRef polygon : polygons)
    {
        for (const IntPoint& point : polygon)
        {
            include(point);
        }
    }
}

void AABB::include(const IntPoint& point)
{
    // Both corners are tested for each point, without an else: the first point put into an empty
    // box has to lower min and raise max at once.
    min.X = std::min(min.X, point.X);
    min.Y = std::min(min.Y, point.Y);
    max.X = std::max(max.X, point.X);
    max.Y = std::max(max.Y, point.Y);
}

coord_t AABB::distanceSquared(const IntPoint& point) const
{
    if (min.X > max.X || min.Y > max.Y)
    {
        // An empty box has no outline; its corners' differences would overflow.
        return INT64_MAX;
    }
    const IntPoint corner_right_bottom(max.X, min.Y);
    const IntPoint corner_left_top(min.X, max.Y);
    const coord_t best = std::min({segmentDistance2(point, min, corner_right_bottom),
                                   segmentDistance2(point, corner_right_bottom, max),
                                   segmentDistance2(point, max, corner_left_top),
                                   segmentDistance2(point, corner_left_top, min)});
    const bool inside = min.X <= point.X && point.X <= max.X && min.Y <= point.Y && point.Y <= max.Y;
    // For the box (0, 0) to (10, 10), the point (3, 4) is nearest to the left side and gives -9,
    // while (13, 14) is nearest to the corner max and gives 25.
    return inside ? -best : best;
}

Polygon AABB::toPolygon() const
{
    return Polygon({min, IntPoint(max.X, min.Y), max, IntPoint(min.X, max.Y)});
}

} // namespace plyra

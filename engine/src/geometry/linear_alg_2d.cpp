// LinearAlg2D: line geometry in the plane (corner angles, distances to lines, points on segments).
#include "geometry/linear_alg_2d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plyra
{

namespace
{
// The largest value whose square still fits a signed 64-bit integer.
constexpr coord_t max_squarable = 3037000499LL;
} // namespace

float LinearAlg2D::getAngleLeft(const IntPoint& a, const IntPoint& b, const IntPoint& c)
{
    const IntPoint ba = a - b;
    const IntPoint bc = c - b;
    const coord_t cross_product = cross(ba, bc);
    const coord_t dot_product = dot(ba, bc);
    if (cross_product == 0)
    {
        // Collinear: the legs point the same way (turning back, 0) or opposite ways (straight on, π).
        if (ba.X != 0)
        {
            return ((bc.X > 0) == (ba.X > 0)) ? 0.0f : static_cast<float>(M_PI);
        }
        return ((bc.Y > 0) == (ba.Y > 0)) ? 0.0f : static_cast<float>(M_PI);
    }
    const float angle = static_cast<float>(-std::atan2(static_cast<double>(cross_product), static_cast<double>(dot_product)));
    if (angle < 0)
    {
        return static_cast<float>(angle + 2.0 * M_PI);
    }
    return angle;
}

bool LinearAlg2D::pointOnSegmentAtDistance(const IntPoint& p, const IntPoint& a, const IntPoint& b, coord_t dist, IntPoint& result)
{
    const IntPoint ab = b - a;
    const coord_t ab_length = vSize(ab);
    const IntPoint ap = p - a;

    // Position of p's projection along ab. Short segments are projected on a
    // direction of length 1000 so the integer division keeps some precision.
    coord_t along;
    if (ab_length >= 50)
    {
        along = dot(ap, ab) / ab_length;
    }
    else
    {
        const IntPoint direction = ab_length == 0 ? IntPoint(1000, 0) : ab * 1000 / ab_length;
        along = dot(ap, direction) / 1000;
    }

    const coord_t off_line2 = std::max<coord_t>(0, vSize2(ap) - along * along);
    const coord_t off_line = static_cast<coord_t>(std::sqrt(static_cast<double>(off_line2)));
    if (off_line > dist)
    {
        return false;
    }
    // Computed in double so that long distances cannot overflow the square;
    // squares of realistic lengths are exact in double.
    const coord_t reach = static_cast<coord_t>(std::sqrt(static_cast<double>(dist) * static_cast<double>(dist) - static_cast<double>(off_line) * static_cast<double>(off_line)));

    coord_t position;
    if (along <= 0)
    {
        position = along + reach;
        if (position < 0 || position > ab_length)
        {
            return false;
        }
    }
    else if (along >= ab_length)
    {
        position = along - reach;
        if (position < 0 || position > ab_length)
        {
            return false;
        }
    }
    else if (along - reach >= 0)
    {
        position = along - reach;
    }
    else if (along + reach < ab_length)
    {
        position = along + reach;
    }
    else
    {
        return false;
    }

    result = ab_length == 0 ? a + IntPoint(position, 0) : a + ab * position / ab_length;
    return true;
}

coord_t LinearAlg2D::dist2FromLine(const IntPoint& p, const IntPoint& a, const IntPoint& b)
{
    const IntPoint ab = b - a;
    const IntPoint ap = p - a;
    const coord_t ab_length2 = vSize2(ab);
    if (ab_length2 == 0)
    {
        return vSize2(ap);
    }
    const coord_t dot_product = dot(ap, ab);
    if (dot_product > max_squarable || dot_product < -max_squarable)
    {
        // dot² would overflow: go through the plain distance instead.
        const coord_t dist = distFromLine(p, a, b);
        if (dist > max_squarable)
        {
            return INT64_MAX;
        }
        return dist * dist;
    }
    return std::max<coord_t>(0, vSize2(ap) - dot_product * dot_product / ab_length2);
}

coord_t LinearAlg2D::distFromLine(const IntPoint& p, const IntPoint& a, const IntPoint& b)
{
    const coord_t ab_length = vSize(b - a);
    if (ab_length == 0)
    {
        return vSize(p - a);
    }
    const coord_t twice_area = (p.X - b.X) * (p.Y - a.Y) + (p.Y - b.Y) * (a.X - p.X);
    return static_cast<coord_t>(std::abs(static_cast<double>(twice_area)) / static_cast<double>(ab_length));
}

double vectorAngleDegrees(const IntPoint& a, const IntPoint& b)
{
    const double ax = a.X / 1000.0;
    const double ay = a.Y / 1000.0;
    const double bx = b.X / 1000.0;
    const double by = b.Y / 1000.0;
    double cosine = (ax * bx + ay * by) / (std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by));
    // A zero-length vector gives 0/0. Plain comparisons let NaN through the
    // clamps (std::min/std::max would turn it into a bound) and acos keeps it.
    if (cosine > 1.0)
    {
        cosine = 1.0;
    }
    if (cosine < -1.0)
    {
        cosine = -1.0;
    }
    return std::acos(cosine) * 180.0 / M_PI;
}

double LinearAlg2D::dist2ToSegment(const IntPoint& p, const IntPoint& a, const IntPoint& b)
{
    const double abx = static_cast<double>(b.X - a.X);
    const double aby = static_cast<double>(b.Y - a.Y);
    const double apx = static_cast<double>(p.X - a.X);
    const double apy = static_cast<double>(p.Y - a.Y);
    const double length2 = abx * abx + aby * aby;
    double t = length2 > 0.0 ? (apx * abx + apy * aby) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double dx = apx - t * abx;
    const double dy = apy - t * aby;
    return dx * dx + dy * dy;
}

} // namespace plyra

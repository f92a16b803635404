// VoronoiUtils: between the engine's integer geometry and Boost's Voronoi diagram of polygon segments.
#include "walls/voronoi_utils.h"

#include "utils/checked_conversion.h"
#include "utils/logoutput.h"

#include <cmath>
#include <limits>

namespace plyra
{

namespace
{

//! Truncation toward zero that saturates instead of overflowing; NaN gives 0.
coord_t truncateSaturated(double value)
{
    if (std::isnan(value))
    {
        return 0;
    }
    // The fallback is the limit on the value's own side: 1e300 gives the largest coord_t, -1e300
    // the lowest.
    return truncateOr<coord_t>(value, value < 0 ? std::numeric_limits<coord_t>::lowest() : std::numeric_limits<coord_t>::max());
}

const PolygonsSegmentIndex& emptySegment()
{
    // A function-local static outlives the call, so getSourceSegment can return a reference to it.
    static const PolygonsSegmentIndex empty;
    return empty;
}

} // namespace

IntPoint PolygonsSegmentIndex::from() const
{
    if (polygons == nullptr)
    {
        return IntPoint(0, 0);
    }
    return (*polygons)[poly_idx][point_idx];
}

IntPoint PolygonsSegmentIndex::to() const
{
    if (polygons == nullptr)
    {
        return IntPoint(0, 0);
    }
    const ConstPolygonRef polygon = (*polygons)[poly_idx];
    // The modulo closes the outline: with 4 vertices, point_idx 3 runs from vertex 3 to vertex 0.
    // The polygon needs at least one vertex, or this divides by zero.
    return polygon[(point_idx + 1) % polygon.size()];
}

IntPoint VoronoiUtils::p(const vd_t::vertex_type* node)
{
    // For example 2.5 becomes 3.0 and gives 3, -2.5 becomes -3.0 and gives -3, and -2.4 becomes
    // -2.9 and gives -2.
    const auto round = [](double x) { return truncateSaturated(x + 0.5 - (x < 0 ? 1.0 : 0.0)); };
    return IntPoint(round(node->x()), round(node->y()));
}

IntPoint VoronoiUtils::getSourcePoint(const vd_t::cell_type& cell, const std::vector<IntPoint>& points, const std::vector<PolygonsSegmentIndex>& segments)
{
    if (! cell.contains_point())
    {
        logWarning("Voronoi cell doesn't contain a source point!");
    }
    const size_t index = cell.source_index();
    switch (cell.source_category())
    {
    case boost::polygon::SOURCE_CATEGORY_SEGMENT_START_POINT:
    case boost::polygon::SOURCE_CATEGORY_SEGMENT_END_POINT:
    {
        // Boost numbers the point sites before the segments, so with 3 points, index 4 is segment
        // 1. The comparison with points.size() comes first because the unsigned subtraction would
        // wrap for a smaller index.
        if (index < points.size() || index - points.size() >= segments.size())
        {
            return IntPoint(0, 0);
        }
        const PolygonsSegmentIndex& segment = segments[index - points.size()];
        // Segments go to the builder from `to` to `from`, so its start point is our `to`.
        return cell.source_category() == boost::polygon::SOURCE_CATEGORY_SEGMENT_START_POINT ? segment.to() : segment.from();
    }
    // A segment cell also lands here after the warning; its index lies past the points, so it
    // gives (0, 0).
    default:
        return index < points.size() ? points[index] : IntPoint(0, 0);
    }
}

const PolygonsSegmentIndex& VoronoiUtils::getSourceSegment(const vd_t::cell_type& cell, const std::vector<IntPoint>& points, const std::vector<PolygonsSegmentIndex>& segments)
{
    if (! cell.contains_segment())
    {
        logWarning("Voronoi cell doesn't contain a source segment!");
    }
    const size_t index = cell.source_index();
    if (index < points.size() || index - points.size() >= segments.size())
    {
        return emptySegment();
    }
    // The reference points into the caller's vector and is valid as long as that element stays in
    // place.
    return segments[index - points.size()];
}

std::vector<IntPoint> VoronoiUtils::discretizeParabola(
    const IntPoint& p, const PolygonsSegmentIndex& segment, const IntPoint& s, const IntPoint& e, coord_t approximate_step_size, float transitioning_angle)
{
    const IntPoint a = segment.from();
    const IntPoint b = segment.to();
    const IntPoint ab = b - a;
    const coord_t ab_size = vSize(ab);
    if (ab_size == 0)
    {
        // A segment of no length has no direction to project on: the edge is straight.
        return { s, e };
    }
    // Positions along the segment in microns, measured from a. With a = (0, 0), b = (1000, 0) and
    // s = (200, 300), the dot product 200000 / 1000 gives 200.
    const coord_t sx = dot(s - a, ab) / ab_size;
    const coord_t ex = dot(e - a, ab) / ab_size;
    const coord_t sxex = ex - sx;
    const coord_t px = dot(p - a, ab) / ab_size;

    // The foot of the perpendicular from p onto the segment's line. Multiplying before dividing
    // keeps the precision that an integer ratio px / ab_size would lose.
    const IntPoint foot = a + IntPoint(ab.X * px / ab_size, ab.Y * px / ab_size);
    const IntPoint pxx = foot - p;
    const coord_t d = vSize(pxx);
    // The frame and the height below both divide by this distance.
    if (d == 0)
    {
        return { s, e };
    }

    // A frame with x along the segment and y rising from it toward p, in
    // which the edge is the parabola y = x² / (2d) + d / 2.
    const double exact_length = std::sqrt(vSize2f(pxx));
    // This axis is pxx turned a quarter turn counterclockwise. It runs the same way as ab when p
    // lies to the left of the segment, which the x values taken from sx, ex and px rely on.
    const double u_x = -static_cast<double>(pxx.Y) / exact_length;
    const double u_y = static_cast<double>(pxx.X) / exact_length;
    const double v_x = -static_cast<double>(pxx.X) / exact_length;
    const double v_y = -static_cast<double>(pxx.Y) / exact_length;
    const auto world = [&](coord_t x, coord_t y)
    {
        const double fx = static_cast<double>(x);
        const double fy = static_cast<double>(y);
        return foot + IntPoint(truncateSaturated(fx * u_x + fy * v_x), truncateSaturated(fx * u_y + fy * v_y));
    };
    // With d = 400 and x = 200 this is 40000 / 800 + 200 = 250, which is the distance to the line
    // and also to p at (0, 400).
    const auto height = [d](coord_t x) { return x * x / (2 * d) + d / 2; };

    // Where the edge's slope reaches the transitioning angle.
    const float marking_bound = std::atan(transitioning_angle * 0.5f);
    coord_t msx = truncateSaturated(-marking_bound * static_cast<float>(d));
    coord_t mex = truncateSaturated(static_cast<float>(d) * marking_bound);
    // The parabola is symmetric about x = 0, so one height serves both markings.
    const coord_t marking_height = height(msx);
    IntPoint marking_start = world(msx, marking_height);
    IntPoint marking_end = world(mex, marking_height);

    // Multiplying by dir lets the comparisons below treat x as rising from s to e, even when the
    // edge runs against the segment. The swap puts the marking met first into marking_start.
    const coord_t dir = sx > ex ? -1 : 1;
    if (dir < 0)
    {
        std::swap(marking_start, marking_end);
        std::swap(msx, mex);
    }

    // The strict comparisons leave out a marking that falls on s or e, which are in the list
    // already.
    bool add_marking_start = msx * dir > (sx - px) * dir && msx * dir < (ex - px) * dir;
    bool add_marking_end = mex * dir > (sx - px) * dir && mex * dir < (ex - px) * dir;

    const IntPoint apex = world(0, d / 2);
    bool add_apex = (sx - px) * dir < 0 && (ex - px) * dir > 0;

    if (add_marking_start && add_marking_end && ! add_apex)
    {
        logWarning("Failing to discretize parabola! Must add an apex or one of the endpoints.");
    }

    // Rounded to the nearest count: a span of 1000 with steps of 300 gives 3. A step size of zero
    // or less gives 0, so the loop adds no samples.
    const coord_t step_count = approximate_step_size > 0
                                 ? truncateSaturated(static_cast<float>(std::llabs(ex - sx)) / static_cast<float>(approximate_step_size) + 0.5f)
                                 : 0;

    std::vector<IntPoint> discretized;
    discretized.push_back(s);
    for (coord_t step = 1; step < step_count; step++)
    {
        // Evenly spaced and relative to the foot: sx = 200, ex = 800, px = 500 and 3 steps put the
        // first sample at 200 + 200 - 500 = -100.
        const coord_t x = sx + sxex * step / step_count - px;
        const coord_t y = height(x);

        // Each special point goes in just before the first sample beyond it, which keeps the list
        // in order along the edge. Clearing the flag stops a second insertion.
        if (add_marking_start && msx * dir < x * dir)
        {
            discretized.push_back(marking_start);
            add_marking_start = false;
        }
        if (add_apex && x * dir > 0)
        {
            discretized.push_back(apex);
            add_apex = false;
        }
        if (add_marking_end && mex * dir < x * dir)
        {
            discretized.push_back(marking_end);
            add_marking_end = false;
        }
        discretized.push_back(world(x, y));
    }
    if (add_apex)
    {
        discretized.push_back(apex);
    }
    if (add_marking_end)
    {
        discretized.push_back(marking_end);
    }
    discretized.push_back(e);
    return discretized;
}

} // namespace plyra

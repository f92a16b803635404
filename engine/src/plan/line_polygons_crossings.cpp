// LinePolygonsCrossings: combs one straight travel around the boundary polygons it crosses.
#include "plan/line_polygons_crossings.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace plyra
{

namespace
{

//! Whether a travel of \p delta is no longer than \p limit (box test first, then the squared length).
bool notLongerThan(const IntPoint& delta, coord_t limit)
{
    // The box test keeps the squares small: once both components are within the limit, vSize2 sums
    // squares no larger than limit * limit each. A negative limit rejects every travel, even one
    // of zero length.
    if (std::llabs(delta.X) > limit || std::llabs(delta.Y) > limit)
    {
        return false;
    }
    return vSize2(delta) <= limit * limit;
}

//! X where the edge p0-p1 meets the horizontal line at \p y; 128-bit so large coordinates cannot overflow.
coord_t scanlineX(const IntPoint& p0, const IntPoint& p1, coord_t y)
{
    // The slope is multiplied out before dividing, so precision is lost in just one truncating
    // division. For p0 = (0, 0), p1 = (10, 4) and y = 1 the result is 10 * 1 / 4 = 2. Callers must
    // leave out horizontal edges, which would divide by zero.
    const __int128 numerator = static_cast<__int128>(p1.X - p0.X) * static_cast<__int128>(y - p0.Y);
    return p0.X + static_cast<coord_t>(numerator / (p1.Y - p0.Y));
}

// The legs from entry and to exit are counted too, so the two ways round a polygon can be compared
// as whole detours.
coord_t pathLength(const IntPoint& entry, const std::vector<IntPoint>& points, const IntPoint& exit)
{
    if (points.empty())
    {
        return 0;
    }
    coord_t length = vSize(points.front() - entry);
    for (size_t i = 1; i < points.size(); ++i)
    {
        length += vSize(points[i] - points[i - 1]);
    }
    return length + vSize(exit - points.back());
}

// Factors by which a kept point is pulled towards its neighbour while the line stays free.
constexpr float nudge_factors[] = { 0.9f, 0.9f, 0.7f, 0.5f };

// Scales the offset from anchor to point, so a factor below 1 moves the point closer to the anchor
// on the same line. Only the offset goes through float, not the absolute coordinates, which keeps
// rounding relative to the distance. The cast truncates towards the anchor.
IntPoint towards(const IntPoint& anchor, const IntPoint& point, float factor)
{
    const IntPoint delta = point - anchor;
    return anchor + IntPoint(static_cast<coord_t>(static_cast<float>(delta.X) * factor), static_cast<coord_t>(static_cast<float>(delta.Y) * factor));
}

} // namespace

LinePolygonsCrossings::LinePolygonsCrossings(const Polygons& boundary, const LocToLineGrid& grid, const IntPoint& start, const IntPoint& end, coord_t dist_to_move)
    : boundary(boundary)
    , grid(grid)
    , start_point(start)
    , end_point(end)
    , dist_to_move(dist_to_move)
{
}

// Appends to result.points without clearing them. On success the added points begin with start and
// finish with end; on failure result is left as it was.
bool LinePolygonsCrossings::comb(const Polygons& boundary, const LocToLineGrid& grid, const IntPoint& start, const IntPoint& end, CombLeg& result, coord_t dist_to_move, coord_t straight_limit, bool fail_on_unavoidable_obstacles)
{
    LinePolygonsCrossings crossings(boundary, grid, start, end, dist_to_move);
    // The order matters: a travel within the limit goes straight even if it crosses a boundary,
    // and the collision check that follows also sets up the transformed points that the later
    // steps read.
    if (notLongerThan(end - start, straight_limit) || ! crossings.lineSegmentCollidesWithBoundary())
    {
        result.points.push_back(start);
        result.points.push_back(end);
        return true;
    }
    if (! crossings.calcScanlineCrossings(fail_on_unavoidable_obstacles))
    {
        return false;
    }
    std::vector<IntPoint> basic_path;
    crossings.getBasicCombingPath(basic_path);
    std::vector<IntPoint> optimized;
    crossings.optimizePath(basic_path, optimized);
    result.points.insert(result.points.end(), optimized.begin(), optimized.end());
    return true;
}

// Turns the plane so that the travel runs along increasing X, which reduces each crossing test to
// comparing Y values. The matrix and both transformed end points stay in the members, so this has
// to run before the scanline crossings are collected.
bool LinePolygonsCrossings::lineSegmentCollidesWithBoundary()
{
    // Only called for travels longer than the straight limit (at least 0), so the direction is not zero.
    transformation_matrix = PointMatrix(end_point - start_point);
    transformed_start_point = transformation_matrix.apply(start_point);
    transformed_end_point = transformation_matrix.apply(end_point);
    const coord_t y = transformed_start_point.Y;
    for (size_t poly_idx = 0; poly_idx < boundary.size(); ++poly_idx)
    {
        const ConstPolygonRef poly = boundary[poly_idx];
        if (poly.empty())
        {
            continue;
        }
        IntPoint p0 = transformation_matrix.apply(poly.back());
        for (const IntPoint& vertex : poly)
        {
            const IntPoint p1 = transformation_matrix.apply(vertex);
            if (p0.Y != p1.Y && ((p0.Y >= y && y >= p1.Y) || (p1.Y >= y && y >= p0.Y)))
            {
                const coord_t x = scanlineX(p0, p1, y);
                // Strict comparison: a boundary that merely meets the start or end point does not
                // block the travel.
                if (x > transformed_start_point.X && x < transformed_end_point.X)
                {
                    return true;
                }
            }
            p0 = p1;
        }
    }
    return false;
}

// Records where polygon edges cut the travel, sorted from start to end. Unlike the collision
// check, it counts crossings exactly at the start or end.
bool LinePolygonsCrossings::calcScanlineCrossings(bool fail_on_unavoidable_obstacles)
{
    const coord_t y = transformed_start_point.Y;
    for (unsigned int poly_idx = 0; poly_idx < boundary.size(); ++poly_idx)
    {
        const ConstPolygonRef poly = boundary[poly_idx];
        if (poly.empty())
        {
            continue;
        }
        // Starting from the last vertex includes the closing edge. An edge is identified by the
        // index of its second vertex, which is what min_idx holds.
        IntPoint p0 = transformation_matrix.apply(poly.back());
        for (unsigned int point_idx = 0; point_idx < poly.size(); ++point_idx)
        {
            const IntPoint p1 = transformation_matrix.apply(poly[point_idx]);
            const bool straddles = (p0.Y >= y && p1.Y <= y) || (p1.Y >= y && p0.Y <= y);
            // A vertex on the scanline counts once where the polygon passes
            // through it, twice where it touches from below, never from above:
            // an edge whose end on the line is its lower end is left out.
            const bool touches_from_above = (p1.Y == y && p0.Y > y) || (p0.Y == y && p1.Y > y);
            if (straddles && p0.Y != p1.Y && ! touches_from_above)
            {
                const coord_t x = scanlineX(p0, p1, y);
                if (x >= transformed_start_point.X && x <= transformed_end_point.X)
                {
                    crossings.push_back(Crossing{ poly_idx, x, point_idx });
                }
            }
            p0 = p1;
        }
        // An earlier polygon with an odd count would already have returned, so the parity of the
        // running total is that of the current polygon.
        if (fail_on_unavoidable_obstacles && crossings.size() % 2 == 1)
        {
            return false; // start and end lie in different areas
        }
    }
    std::stable_sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
    return true;
}

// Pairs a crossing with the next one of the same polygon and replaces the stretch between them
// with a detour. Crossings of other polygons inside the pair are passed over: for the order A B B
// A, the detour around A covers both B crossings and the loop ends.
void LinePolygonsCrossings::getBasicCombingPath(std::vector<IntPoint>& combed_path)
{
    combed_path.push_back(start_point);
    for (size_t i = 0; i < crossings.size();)
    {
        size_t next = i + 1;
        while (next < crossings.size() && crossings[next].poly_idx != crossings[i].poly_idx)
        {
            ++next;
        }
        if (next < crossings.size())
        {
            getCombingPathAroundPolygon(crossings[i], crossings[next], combed_path);
            i = next + 1;
        }
        else
        {
            // No later crossing of this polygon exists, as can happen when odd counts are
            // tolerated, so it adds no detour.
            ++i;
        }
    }
    combed_path.push_back(end_point);
}

void LinePolygonsCrossings::getCombingPathAroundPolygon(const Crossing& from, const Crossing& to, std::vector<IntPoint>& combed_path)
{
    const ConstPolygonRef poly = boundary[from.poly_idx];
    const size_t count = poly.size();
    const coord_t offset = std::llabs(dist_to_move);
    // Entry and exit lie on the travel line, moved outwards from the two crossings. The absolute
    // offset is used here, while the vertices below get the signed distance.
    const IntPoint entry = transformation_matrix.unapply(IntPoint(from.x - offset, transformed_start_point.Y));
    const IntPoint exit = transformation_matrix.unapply(IntPoint(to.x + offset, transformed_start_point.Y));

    std::vector<IntPoint> forward;
    // Walks from the end of the entered edge to the start of the left one, wrapping at count. With
    // 6 vertices, from.min_idx 4 and to.min_idx 1, forward visits 4, 5, 0 and backward visits 3,
    // 2, 1.
    for (size_t point_idx = from.min_idx; point_idx != to.min_idx; point_idx = (point_idx + 1) % count)
    {
        forward.push_back(PolygonUtils::getBoundaryPointWithOffset(poly, static_cast<unsigned int>(point_idx), dist_to_move));
    }
    const coord_t forward_length = pathLength(entry, forward, exit);

    std::vector<IntPoint> backward;
    // Stays at the maximum if the backward walk is abandoned, so its incomplete point list can
    // never be chosen below.
    coord_t backward_length = std::numeric_limits<coord_t>::max();
    const size_t before_from = (from.min_idx + count - 1) % count;
    const size_t before_to = (to.min_idx + count - 1) % count;
    if (before_from != before_to)
    {
        coord_t running = 0;
        bool gave_up = false;
        IntPoint previous = entry;
        for (size_t point_idx = before_from;; point_idx = (point_idx + count - 1) % count)
        {
            const IntPoint point = PolygonUtils::getBoundaryPointWithOffset(poly, static_cast<unsigned int>(point_idx), dist_to_move);
            running += vSize(point - previous);
            backward.push_back(point);
            previous = point;
            if (running > forward_length)
            {
                gave_up = true; // already longer than going forward
                break;
            }
            if (point_idx == to.min_idx)
            {
                break;
            }
        }
        if (! gave_up)
        {
            backward_length = running + vSize(exit - previous);
        }
    }

    combed_path.push_back(entry);
    const std::vector<IntPoint>& shorter = forward_length < backward_length ? forward : backward;
    combed_path.insert(combed_path.end(), shorter.begin(), shorter.end());
    combed_path.push_back(exit);
}

bool LinePolygonsCrossings::collides(const IntPoint& a, const IntPoint& b) const
{
    return PolygonUtils::polygonCollidesWithLineSegment(a, b, grid);
}

// Greedily removes points from the basic path. A point is not stored when it is reached; it is
// stored one step later, if the last kept point cannot see the point after it. The basic path must
// begin with start_point.
void LinePolygonsCrossings::optimizePath(const std::vector<IntPoint>& comb_path, std::vector<IntPoint>& optimized_comb_path)
{
    optimized_comb_path.push_back(start_point);
    for (size_t point_idx = 1; point_idx < comb_path.size(); ++point_idx)
    {
        if (comb_path[point_idx] == comb_path[point_idx - 1])
        {
            continue;
        }
        const IntPoint& current = comb_path[point_idx];
        if (! collides(optimized_comb_path.back(), current))
        {
            // The last kept point can be skipped; so can those before it while the way stays free.
            while (optimized_comb_path.size() >= 2 && ! collides(optimized_comb_path[optimized_comb_path.size() - 2], current))
            {
                optimized_comb_path.pop_back();
            }
            continue;
        }

        // Blocked: the previous point must be kept. First try to skip some kept points on the way to it.
        const size_t kept = optimized_comb_path.size();
        // Tries the longest jump first and halves it, so at most four tests are made. With 6 kept
        // points it goes 6, 3, 1; the 6 is refused because the start must remain, and a success
        // with 3 leaves indices 0 to 2.
        const size_t tries = std::min<size_t>(kept, 8);
        for (size_t drop = tries; drop >= 1; drop /= 2)
        {
            if (drop < kept && ! collides(optimized_comb_path[kept - 1 - drop], comb_path[point_idx - 1]))
            {
                optimized_comb_path.resize(kept - drop);
                break;
            }
        }
        optimized_comb_path.push_back(comb_path[point_idx - 1]);
        if (point_idx == 1)
        {
            // Pull the kept point towards the first point of the path while the way from the start stays free.
            for (const float factor : nudge_factors)
            {
                // At this index the kept point is a second copy of the start. The factors
                // accumulate, because each candidate begins from the last accepted one: the
                // remaining distance falls to about 0.9, 0.81, 0.57 and 0.28 of the original.
                const IntPoint candidate = towards(comb_path[1], optimized_comb_path.back(), factor);
                if (collides(start_point, candidate))
                {
                    break;
                }
                optimized_comb_path.back() = candidate;
            }
        }
    }

    // The end point has not been stored yet, so the last kept point may still be dropped or moved.
    // With just the start kept, the result is a straight line.
    if (optimized_comb_path.size() >= 2)
    {
        const IntPoint second_to_last = optimized_comb_path[optimized_comb_path.size() - 2];
        if (! collides(second_to_last, end_point))
        {
            optimized_comb_path.pop_back();
        }
        else
        {
            for (const float factor : nudge_factors)
            {
                // The candidate stays on the segment from the point before it, so only the new leg
                // to the end needs testing. The first blocked candidate ends the loop and the last
                // accepted position stands.
                const IntPoint candidate = towards(second_to_last, optimized_comb_path.back(), factor);
                if (collides(candidate, end_point))
                {
                    break;
                }
                optimized_comb_path.back() = candidate;
            }
        }
    }
    optimized_comb_path.push_back(end_point);
}

} // namespace plyra

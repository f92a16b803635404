/*
 * Answers geometric questions about outlines: the nearest boundary point, whether a point lies
 * inside, where a walk reaches a given distance, whether a segment hits an edge. It also moves
 * points to a wanted side, repairs and unites outlines, and thins them outside a box. Filled area
 * is taken to lie left of each edge, so turning an edge direction left gives the way inward. The
 * nearest-point searches return a location with the index of its edge's first vertex, which the
 * functions that move or walk take as input. Grids and boxes narrow some searches, with the full
 * search as a fallback.
 */
#include "geometry/polygon_utils.h"

#include "geometry/geometry_error.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace plyra
{

namespace
{
//! v scaled to length len (truncating); (len, 0) for a zero vector, so a
//! degenerate direction still gives a step of the wanted length.
IntPoint towardLength(const IntPoint& v, coord_t len)
{
    // len may be negative, which reverses the step; getBoundaryPointWithOffset uses that to choose
    // between inward and outward. For example (3000, 4000) has size 5000, so len 100 gives (60,
    // 80).
    const coord_t size = vSize(v);
    if (size == 0)
    {
        return IntPoint(len, 0);
    }
    // Wide products: a coordinate times a length may pass the 64-bit range
    // although the quotient fits.
    return IntPoint(static_cast<coord_t>(static_cast<__int128>(v.X) * len / size), static_cast<coord_t>(static_cast<__int128>(v.Y) * len / size));
}

IntPoint turn90CCW(const IntPoint& v)
{
    return IntPoint(-v.Y, v.X);
}

//! a + ab * numerator / denominator per coordinate, truncating, without overflow in the product.
IntPoint alongSegment(const IntPoint& a, const IntPoint& ab, coord_t numerator, coord_t denominator)
{
    // denominator must not be 0, so callers test the edge length first. Truncation pulls each
    // coordinate towards a by less than one unit.
    return IntPoint(a.X + static_cast<coord_t>(static_cast<__int128>(ab.X) * numerator / denominator), a.Y + static_cast<coord_t>(static_cast<__int128>(ab.Y) * numerator / denominator));
}

//! The point of segment a-b nearest to p.
IntPoint closestOnSegment(const IntPoint& p, const IntPoint& a, const IntPoint& b)
{
    const IntPoint ab = b - a;
    const coord_t ab_length2 = vSize2(ab);
    // Comparing d with 0 and the squared length places p before a, past b or in between without a
    // division. Ends come back exactly, and moveInside depends on that when it compares a location
    // with the vertices of its edge.
    const coord_t d = dot(p - a, ab);
    if (ab_length2 == 0 || d <= 0)
    {
        return a;
    }
    if (d < ab_length2)
    {
        return alongSegment(a, ab, d, ab_length2);
    }
    return b;
}

//! Whether v lies within len: per axis and as a length.
bool shorterThanOrEqual(const IntPoint& v, coord_t len)
{
    // Far points are turned away by one axis alone. The squares are formed in 128 bits, so long
    // vectors do not overflow.
    if (v.X > len || v.X < -len || v.Y > len || v.Y < -len)
    {
        return false;
    }
    return static_cast<__int128>(v.X) * v.X + static_cast<__int128>(v.Y) * v.Y <= static_cast<__int128>(len) * len;
}

//! Index i stepped by step along a path of size count, wrapping either way.
size_t wrapIndex(int64_t index, size_t count)
{
    // count must not be 0. Index -1 with count 5 gives 4, where a single remainder would leave -1.
    const int64_t n = static_cast<int64_t>(count);
    return static_cast<size_t>(((index % n) + n) % n);
}

//! Whether the rotated edge p0-p1 crosses the horizontal segment from sx to ex at height ty.
bool edgeCollides(const IntPoint& p0, const IntPoint& p1, coord_t sx, coord_t ex, coord_t ty)
{
    // The comparisons include their ends, here and below, so mere touching counts as a collision.
    // sx must not be greater than ex.
    if (! ((p0.Y >= ty && ty >= p1.Y) || (p1.Y >= ty && ty >= p0.Y)))
    {
        return false;
    }
    // A level edge would divide by zero below. It lies at height ty itself, so the two collide
    // when their X ranges overlap.
    if (p0.Y == p1.Y)
    {
        return std::min(p0.X, p1.X) <= ex && sx <= std::max(p0.X, p1.X);
    }
    // The X at which the edge passes height ty: from (0, 0) to (10, 10) with ty = 4 it is 0 + 10 *
    // 4 / 10 = 4.
    const coord_t x = p0.X + static_cast<coord_t>(static_cast<__int128>(p1.X - p0.X) * (ty - p0.Y) / (p1.Y - p0.Y));
    return sx <= x && x <= ex;
}

//! Whether from lies on the wanted side of poly: inside for a positive preferred distance.
bool onWantedSide(ConstPolygonRef poly, const IntPoint& from, bool is_outer, int preferred_dist_inside)
{
    const int in_polygon = ClipperLib::PointInPolygon(from, *poly); // 1 inside, 0 outside, -1 on the boundary
    // The inside of a hole's outline is empty space, so the answer turns round for it. A point on
    // the boundary counts as outside for an outer outline and as inside for a hole. A preferred
    // distance of 0 asks for the outside.
    const bool is_inside = (in_polygon == 1 && is_outer) || (in_polygon != 1 && ! is_outer);
    return is_inside == (preferred_dist_inside > 0);
}
} // namespace

int PolygonUtils::noPenalty(IntPoint)
{
    // Adds nothing to the score, so the searches rank by squared distance alone.
    return 0;
}

IntPoint PolygonUtils::getVertexInwardNormal(ConstPolygonRef poly, unsigned int point_idx)
{
    const size_t count = poly.size();
    const IntPoint p1 = poly[point_idx];

    // Repeated points are skipped both ways, because an edge of zero length has no direction. The
    // test against point_idx ends the search when all points coincide.
    size_t before = wrapIndex(static_cast<int64_t>(point_idx) - 1, count);
    while (poly[before] == p1 && before != point_idx)
    {
        before = wrapIndex(static_cast<int64_t>(before) - 1, count);
    }
    size_t after = wrapIndex(static_cast<int64_t>(point_idx) + 1, count);
    while (poly[after] == p1 && after != point_idx)
    {
        after = wrapIndex(static_cast<int64_t>(after) + 1, count);
    }
    const IntPoint& p0 = poly[before];
    const IntPoint& p2 = poly[after];

    // Both normals get the same length, so their sum halves the corner whatever the lengths of the
    // edges. At corner (0, 0) of a counter-clockwise square the incoming edge gives (10000, 0) and
    // the outgoing one (0, 10000), together (10000, 10000). The length of the sum changes with the
    // angle, so callers rescale it.
    const IntPoint off0 = turn90CCW(towardLength(p1 - p0, 10000));
    const IntPoint off1 = turn90CCW(towardLength(p2 - p1, 10000));
    return off0 + off1;
}

IntPoint PolygonUtils::getBoundaryPointWithOffset(ConstPolygonRef poly, unsigned int point_idx, int64_t offset)
{
    // A positive offset goes outward, hence the minus sign. The distance is measured along the
    // middle of the corner, not from its edges: 100 at a right angle ends about 71 from either
    // edge.
    return poly[point_idx] + towardLength(getVertexInwardNormal(poly, point_idx), -offset);
}

IntPoint PolygonUtils::moveInside(const ClosestPolygonPoint& cpp, int distance)
{
    if (! cpp.isValid() || ! cpp.poly)
    {
        return no_point;
    }
    if (distance == 0)
    {
        return cpp.location;
    }
    const ConstPolygonRef poly = *cpp.poly;
    const size_t count = poly.size();
    const unsigned int p1_idx = cpp.point_idx;
    const IntPoint p1 = poly[p1_idx];
    size_t p2_idx = wrapIndex(static_cast<int64_t>(p1_idx) + 1, count);
    // Finds the next vertex that differs from p1, so the edge used below has a direction even
    // where points repeat.
    while (poly[p2_idx] == p1 && p2_idx != p1_idx)
    {
        p2_idx = wrapIndex(static_cast<int64_t>(p2_idx) + 1, count);
    }
    const IntPoint p2 = poly[p2_idx];

    // Two edges meet at a vertex, so the normal of the whole corner is used there instead of that
    // of one edge. The end vertex needs the same test, because findClosest reports a corner as the
    // end of the earlier edge.
    if (cpp.location == p1)
    {
        return getBoundaryPointWithOffset(poly, p1_idx, -distance);
    }
    if (cpp.location == p2)
    {
        return getBoundaryPointWithOffset(poly, static_cast<unsigned int>(p2_idx), -distance);
    }
    return cpp.location + turn90CCW(towardLength(p2 - p1, distance));
}

IntPoint PolygonUtils::moveInsideAtCorner(const ClosestPolygonPoint& cpp, coord_t inset)
{
    if (! cpp.isValid() || ! cpp.poly)
    {
        return no_point;
    }
    const ConstPolygonRef poly = *cpp.poly;
    const unsigned int a_idx = cpp.point_idx;
    const unsigned int b_idx = static_cast<unsigned int>(wrapIndex(static_cast<int64_t>(a_idx) + 1, poly.size()));
    // Takes the nearer end of the edge, the second one on a tie. Only the direction comes from
    // that corner; the step itself starts at cpp.location.
    const unsigned int corner = vSize2(poly[a_idx] - cpp.location) < vSize2(poly[b_idx] - cpp.location) ? a_idx : b_idx;
    return cpp.location + towardLength(getVertexInwardNormal(poly, corner), inset);
}

namespace
{

/*!
 * The search of moveInside: the nearest boundary point of the polygons
 * offered, and where from moves to for it. The nearest wins; of equally near
 * points, the one of the lower polygon, and in one polygon the first, so the
 * polygons may be offered in any order.
 */
struct MoveInsideSearch
{
    IntPoint from;
    // Positive moves inward, negative outward, and 0 puts the point on the boundary.
    int distance;
    IntPoint moved;
    int64_t best_dist2 = std::numeric_limits<int64_t>::max();
    unsigned int best_poly = NO_INDEX;
    // Whether from already lies on the side that distance points to, judged at the best point so
    // far. It stays false for distance 0, so finish then goes by max_dist2.
    bool on_correct_side = false;

    MoveInsideSearch(const IntPoint& from, int distance)
        : from(from)
        , distance(distance)
        , moved(from)
    {
    }

    bool better(int64_t dist2, unsigned int poly_idx) const
    {
        return dist2 < best_dist2 || (dist2 == best_dist2 && poly_idx < best_poly);
    }

    // Looks at three points at a time: p0-p1 is the previous edge, p1-p2 the current one. Vertex
    // p1 is a candidate only when from lies past the end of the previous edge and before the start
    // of the current one; otherwise one of the two edges has a point at least as near. Starting at
    // the last two points makes the closing edge the first one tested.
    void offer(unsigned int poly_idx, ConstPolygonRef poly)
    {
        if (poly.size() < 2)
        {
            return;
        }
        IntPoint p0 = poly[poly.size() - 2];
        IntPoint p1 = poly.back();
        // Whether from projects beyond the end of the previous segment, so
        // that it may lie in the wedge outside a convex corner.
        bool beyond_prev = dot(p1 - p0, from - p0) >= vSize2(p1 - p0);
        for (const IntPoint& p2 : poly)
        {
            const IntPoint ab = p2 - p1;
            const coord_t ab_length2 = vSize2(ab);
            // p0 and beyond_prev are kept as they are, so the next corner is still judged against
            // the last edge that has a length.
            if (ab_length2 == 0)
            {
                p1 = p2; // a repeated point
                continue;
            }
            const coord_t d = dot(ab, from - p1);
            if (d <= 0)
            {
                if (beyond_prev)
                {
                    const int64_t dist2 = vSize2(from - p1);
                    if (better(dist2, poly_idx))
                    {
                        best_dist2 = dist2;
                        best_poly = poly_idx;
                        if (distance == 0)
                        {
                            moved = p1;
                        }
                        else
                        {
                            // Adding both edge directions at equal length and turning the sum left
                            // gives the inward direction that halves the corner.
                            const IntPoint inward = turn90CCW(towardLength(ab, 10000) + towardLength(p1 - p0, 10000));
                            moved = p1 + towardLength(inward, distance);
                            // The dot product is positive when from lies inward of the corner, so
                            // its product with distance is not negative exactly when from is on
                            // the side asked for. 128 bits hold that product.
                            on_correct_side = static_cast<__int128>(dot(inward, from - p1)) * distance >= 0;
                        }
                    }
                }
                beyond_prev = false;
            }
            else if (d >= ab_length2)
            {
                beyond_prev = true;
            }
            else
            {
                const IntPoint x = alongSegment(p1, ab, d, ab_length2);
                const int64_t dist2 = vSize2(from - x);
                if (better(dist2, poly_idx))
                {
                    best_dist2 = dist2;
                    best_poly = poly_idx;
                    if (distance == 0)
                    {
                        moved = x;
                    }
                    else
                    {
                        const IntPoint offset = turn90CCW(towardLength(ab, distance));
                        moved = x + offset;
                        // offset already carries the sign of distance, so the dot product alone
                        // tells the side.
                        on_correct_side = dot(offset, from - x) >= 0;
                    }
                }
                beyond_prev = false;
            }
            p0 = p1;
            p1 = p2;
        }
    }

    unsigned int finish(IntPoint& point, int64_t max_dist2) const
    {
        // On the wanted side the point is moved only when it is nearer to the boundary than
        // distance, and max_dist2 plays no part. With distance 100, a point 40 inside is put at
        // 100 inside, while one 150 inside keeps its place; the polygon is reported in both cases.
        if (on_correct_side)
        {
            if (best_dist2 < static_cast<int64_t>(distance) * distance)
            {
                point = moved;
            }
            return best_poly;
        }
        // On the wrong side the move is made only within max_dist2. If no polygon was offered,
        // best_dist2 still holds the largest value, which is below nothing, so the answer is
        // NO_INDEX and the point is left alone.
        if (best_dist2 < max_dist2)
        {
            point = moved;
            return best_poly;
        }
        return NO_INDEX;
    }
};

} // namespace

unsigned int PolygonUtils::moveInside(const Polygons& polygons, IntPoint& from, int distance, int64_t max_dist2)
{
    MoveInsideSearch search(from, distance);
    for (unsigned int poly_idx = 0; poly_idx < polygons.size(); ++poly_idx)
    {
        search.offer(poly_idx, polygons[poly_idx]);
    }
    return search.finish(from, max_dist2);
}

unsigned int PolygonUtils::moveInside(const Polygons& polygons, BoxGridIndex& boxes, IntPoint& from, int distance, int64_t max_dist2)
{
    MoveInsideSearch search(from, distance);
    const IntPoint point = from;
    boxes.nearFirst(
        point,
        [&](unsigned int poly_idx)
        {
            // A polygon whose box lies further than the best point cannot do better; one as far may tie.
            const AABB& box = boxes.box(poly_idx);
            // The gap between the point and the box along X, 0 while the point is within the box's
            // range. For a box from 100 to 200 and a point at 250 the three values are -150, 0 and
            // 50, so the gap is 50.
            const __int128 dx = std::max<__int128>({ static_cast<__int128>(box.min.X) - point.X, 0, static_cast<__int128>(point.X) - box.max.X });
            const __int128 dy = std::max<__int128>({ static_cast<__int128>(box.min.Y) - point.Y, 0, static_cast<__int128>(point.Y) - box.max.Y });
            if (dx * dx + dy * dy <= static_cast<__int128>(search.best_dist2))
            {
                search.offer(poly_idx, polygons[poly_idx]);
            }
        },
        [&] { return search.best_dist2; });
    return search.finish(from, max_dist2);
}

bool PolygonUtils::inside(const Polygons& polygons, const BoxGridIndex& boxes, const IntPoint& point, bool border_result)
{
    if (polygons.empty())
    {
        return false;
    }
    // The clipping library's range: what lies beyond it is refused by the plain test, with its reason.
    constexpr coord_t clipper_max_coordinate = 0x3FFFFFFFFFFFFFFFLL;
    const auto inRange = [](const IntPoint& p) { return std::llabs(p.X) <= clipper_max_coordinate && std::llabs(p.Y) <= clipper_max_coordinate; };
    if (! inRange(point))
    {
        return polygons.inside(point, border_result);
    }
    // Only a polygon whose box holds the point can hold it or pass through it.
    std::size_t containing = 0;
    for (const unsigned int poly_idx : boxes.touching(AABB(point, point)))
    {
        const ClipperLib::Path& path = *polygons[poly_idx];
        // A single vertex out of range hands the whole question to the plain test, and the count
        // made so far is dropped.
        if (! std::all_of(path.begin(), path.end(), inRange))
        {
            return polygons.inside(point, border_result);
        }
        const int result = ClipperLib::PointInPolygon(point, path);
        if (result == -1)
        {
            return border_result;
        }
        // result is 0 or 1 here, so this counts the outlines around the point, and an odd count
        // means inside. A point in a hole is within the outer outline and within the hole, 2 in
        // all, and so outside.
        containing += static_cast<std::size_t>(result);
    }
    return containing % 2 == 1;
}

ClosestPolygonPoint PolygonUtils::findAndMoveInside(const Polygons& polygons, IntPoint& from, int distance, int64_t max_dist2, const Polygons* loc_to_line_polygons, const LocToLineGrid* loc_to_line_grid)
{
    ClosestPolygonPoint closest;
    std::optional<ClosestPolygonPoint> near;
    // The grid is a shortcut: if it finds nothing near from, the full search below takes over. It
    // must have been built on loc_to_line_polygons, since findClose applies the grid's indices to
    // that set.
    if (loc_to_line_grid && loc_to_line_polygons)
    {
        near = findClose(from, *loc_to_line_polygons, *loc_to_line_grid);
    }
    closest = near ? *near : findClosest(from, polygons);
    if (! closest.isValid())
    {
        return ClosestPolygonPoint();
    }

    const IntPoint v = from - closest.location;
    const IntPoint moved = moveInside(closest, distance);
    const int64_t distance2 = static_cast<int64_t>(distance) * distance;
    // v points from the boundary to from. If the move goes the same way, from is already on the
    // wanted side and is moved only when it is no farther from the boundary than distance. For
    // distance 0 the dot product is 0, so from goes to the boundary when it is within max_dist2.
    if (dot(moved - closest.location, v) > 0)
    {
        if (vSize2(v) <= distance2)
        {
            from = moved;
        }
        return closest;
    }
    if (vSize2(v) > max_dist2)
    {
        // Too far away: from stays where it is, and the result is built from the polygon alone,
        // without a location.
        return closest.poly ? ClosestPolygonPoint(*closest.poly) : ClosestPolygonPoint();
    }
    from = moved;
    return closest;
}

ClosestPolygonPoint PolygonUtils::ensureInsideOrOutside(const Polygons& polygons, IntPoint& from, const ClosestPolygonPoint& closest, int preferred_dist_inside, const Polygons* loc_to_line_polygons, const LocToLineGrid* loc_to_line_grid, const PenaltyFunction& penalty)
{
    if (! closest.isValid() || ! closest.poly)
    {
        return ClosestPolygonPoint();
    }
    const ConstPolygonRef closest_poly = *closest.poly;
    // The sign of the area gives the orientation: a negative one marks a hole.
    const bool is_outer = closest_poly.area() >= 0;
    if (onWantedSide(closest_poly, from, is_outer, preferred_dist_inside))
    {
        return closest;
    }

    // First try half the distance from the nearest boundary point.
    const int half = preferred_dist_inside / 2;
    std::optional<ClosestPolygonPoint> near;
    if (loc_to_line_grid && loc_to_line_polygons)
    {
        near = findClose(from, *loc_to_line_polygons, *loc_to_line_grid, penalty);
    }
    const ClosestPolygonPoint found = near ? *near : findClosest(from, closest_poly, penalty);
    if (found.isValid())
    {
        // half keeps the sign of preferred_dist_inside, so the step goes towards the wanted side.
        // It is taken when from is on the other side, or on the right side but no farther than
        // half from the boundary.
        const IntPoint moved = moveInside(found, half);
        const IntPoint from_rel = from - found.location;
        if (dot(moved - found.location, from_rel) <= 0 || vSize2(from_rel) <= static_cast<int64_t>(half) * half)
        {
            from = moved;
        }
    }
    if (onWantedSide(closest_poly, from, is_outer, preferred_dist_inside))
    {
        return closest;
    }

    // Then through an offset outline of that polygon, and of the whole set.
    const bool want_inside = preferred_dist_inside > 0;
    // The filled side of a hole lies outside its own outline, so the sign is reversed for it. With
    // 100 wanted inside, an outer outline is offset by -50 and a hole by 50.
    const Polygons insetted = closest_poly.offset((is_outer ? -preferred_dist_inside : preferred_dist_inside) / 2);
    if (insetted.empty())
    {
        return ClosestPolygonPoint();
    }
    const ClosestPolygonPoint on_inset = findClosest(from, insetted, penalty);
    if (! on_inset.isValid())
    {
        return closest;
    }
    // Tested against the whole set, because a point that suits this one polygon can still fall
    // into a hole or another outline.
    if (polygons.inside(on_inset.location, false) == want_inside)
    {
        from = on_inset.location;
        return closest;
    }
    // The last attempt offsets all polygons together, by the full distance, so that neighbours and
    // holes shape the outline too. If its nearest point is also on the wrong side, the empty
    // result tells the caller that no place was found.
    const Polygons all_insetted = polygons.offset(-preferred_dist_inside);
    const ClosestPolygonPoint on_all = findClosest(from, all_insetted, penalty);
    if (! on_all.isValid() || polygons.inside(on_all.location, false) != want_inside)
    {
        return ClosestPolygonPoint();
    }
    from = on_all.location;
    return closest;
}

ClosestPolygonPoint PolygonUtils::findClosest(const IntPoint& from, ConstPolygonRef polygon, const PenaltyFunction& penalty)
{
    if (polygon.empty())
    {
        return ClosestPolygonPoint(polygon);
    }
    IntPoint best = polygon[0];
    // The penalty is added to a squared distance, so it has to be given in squared units. Below it
    // is asked only at the nearest point of each edge, not along the rest of the edge.
    int64_t best_score = vSize2(from - best) + penalty(best);
    unsigned int best_idx = 0;
    const size_t count = polygon.size();
    for (size_t i = 0; i < count; ++i)
    {
        const size_t j = i + 1 < count ? i + 1 : 0;
        const IntPoint candidate = closestOnSegment(from, polygon[i], polygon[j]);
        const int64_t score = vSize2(from - candidate) + penalty(candidate);
        // Strictly less, so a corner shared by two edges goes to the one tested first. If vertex 2
        // is the nearest, the result is index 1 with the location of vertex 2.
        if (score < best_score)
        {
            best_score = score;
            best = candidate;
            best_idx = static_cast<unsigned int>(i);
        }
    }
    return ClosestPolygonPoint(best, best_idx, polygon);
}

ClosestPolygonPoint PolygonUtils::findClosest(const IntPoint& from, const Polygons& polygons, const PenaltyFunction& penalty)
{
    size_t first = 0;
    // Passes over empty polygons so that the starting best is a real vertex. If there is none, the
    // default result is returned, and callers find out through isValid.
    while (first < polygons.size() && polygons[first].empty())
    {
        ++first;
    }
    if (first == polygons.size())
    {
        return ClosestPolygonPoint();
    }
    ClosestPolygonPoint best(polygons[first][0], 0, polygons[first], static_cast<unsigned int>(first));
    int64_t best_score = vSize2(from - best.location) + penalty(best.location);
    for (size_t poly_idx = first; poly_idx < polygons.size(); ++poly_idx)
    {
        const ConstPolygonRef poly = polygons[poly_idx];
        if (poly.empty())
        {
            continue;
        }
        ClosestPolygonPoint candidate = findClosest(from, poly, penalty);
        if (! candidate.isValid())
        {
            continue;
        }
        const int64_t score = vSize2(from - candidate.location) + penalty(candidate.location);
        if (score < best_score)
        {
            best_score = score;
            best = candidate;
            // The search above saw a single polygon, so its index in the set is filled in here.
            best.poly_idx = static_cast<unsigned int>(poly_idx);
        }
    }
    return best;
}

PolygonsPointIndex PolygonUtils::findNearestVert(const IntPoint& from, const Polygons& polygons)
{
    // Compares vertices only, not points along edges. Ties keep the first vertex found, and a set
    // without vertices gives the default index.
    int64_t best_dist2 = std::numeric_limits<int64_t>::max();
    PolygonsPointIndex best;
    for (unsigned int poly_idx = 0; poly_idx < polygons.size(); ++poly_idx)
    {
        const ConstPolygonRef poly = polygons[poly_idx];
        for (unsigned int point_idx = 0; point_idx < poly.size(); ++point_idx)
        {
            const int64_t dist2 = vSize2(poly[point_idx] - from);
            if (dist2 < best_dist2)
            {
                best_dist2 = dist2;
                best = PolygonsPointIndex(&polygons, poly_idx, point_idx);
            }
        }
    }
    return best;
}

std::unique_ptr<LocToLineGrid> PolygonUtils::createLocToLineGrid(const Polygons& polygons, int square_size)
{
    size_t vertex_count = 0;
    for (const ClipperLib::Path& path : polygons)
    {
        vertex_count += path.size();
    }
    auto grid = std::make_unique<LocToLineGrid>(square_size, vertex_count, 1.0f);
    for (unsigned int poly_idx = 0; poly_idx < polygons.size(); ++poly_idx)
    {
        const size_t count = polygons[poly_idx].size();
        for (unsigned int point_idx = 0; point_idx < count; ++point_idx)
        {
            // Each element stands for the edge that starts at its vertex and holds a pointer to
            // polygons. The set has to outlive the grid, and adding or removing polygons or points
            // would make the stored indices wrong.
            grid->insert(PolygonsPointIndex(&polygons, poly_idx, point_idx));
        }
    }
    return grid;
}

std::optional<ClosestPolygonPoint> PolygonUtils::findClose(const IntPoint& from, const Polygons& polygons, const LocToLineGrid& loc_to_line, const PenaltyFunction& penalty)
{
    // Searches one cell size around from. An empty optional therefore means that nothing was found
    // near, not that there are no polygons. polygons must be the set the grid was built on,
    // because the stored indices are applied to it directly.
    const std::vector<PolygonsPointIndex> near = loc_to_line.getNearby(from, loc_to_line.getCellSize());
    std::optional<ClosestPolygonPoint> best;
    int64_t best_score = std::numeric_limits<int64_t>::max();
    for (const PolygonsPointIndex& element : near)
    {
        const ConstPolygonRef poly = polygons[element.poly_idx];
        const size_t next = element.point_idx + 1 < poly.size() ? element.point_idx + 1 : 0;
        const IntPoint candidate = closestOnSegment(from, poly[element.point_idx], poly[next]);
        const int64_t score = vSize2(from - candidate) + penalty(candidate);
        if (score < best_score)
        {
            best_score = score;
            best = ClosestPolygonPoint(candidate, element.point_idx, poly, element.poly_idx);
        }
    }
    return best;
}

std::vector<std::pair<ClosestPolygonPoint, ClosestPolygonPoint>> PolygonUtils::findClose(ConstPolygonRef from, const Polygons& destination, const LocToLineGrid& destination_loc_to_line)
{
    std::vector<std::pair<ClosestPolygonPoint, ClosestPolygonPoint>> result;
    if (from.empty())
    {
        return result;
    }
    const int64_t grid_size = destination_loc_to_line.getCellSize();

    // Starting from the last vertex makes the closing edge the first one sampled. Points on an
    // edge carry prev_idx, the vertex where the edge starts. The pair for vertex i is stored
    // before the pairs on the edge that leads to it.
    IntPoint p0 = from.back();
    unsigned int prev_idx = static_cast<unsigned int>(from.size() - 1);
    for (unsigned int i = 0; i < from.size(); ++i)
    {
        const IntPoint p1 = from[i];
        if (const std::optional<ClosestPolygonPoint> best = findClose(p1, destination, destination_loc_to_line))
        {
            result.emplace_back(ClosestPolygonPoint(p1, i, from), *best);
        }
        // Points every cell size along the segment, while more than two cell sizes remain.
        int64_t remaining = vSize(p1 - p0);
        // A length of 1000 with cells of 200 gives points at 200, 400 and 600; then 400 remain and
        // the loop ends. Each point is computed from p0 anew, so rounding errors do not add up.
        for (int64_t k = 1; remaining > 2 * grid_size; ++k)
        {
            const IntPoint x = p0 + towardLength(p1 - p0, k * grid_size);
            remaining -= grid_size;
            if (const std::optional<ClosestPolygonPoint> best = findClose(x, destination, destination_loc_to_line))
            {
                result.emplace_back(ClosestPolygonPoint(x, prev_idx, from), *best);
            }
        }
        p0 = p1;
        prev_idx = i;
    }
    return result;
}

ClosestPolygonPoint PolygonUtils::walkToClosest(const IntPoint& from, ConstPolygonRef polygon, int start_idx, int direction)
{
    if (polygon.empty())
    {
        return ClosestPolygonPoint(polygon);
    }
    const size_t count = polygon.size();
    IntPoint best = polygon[0];
    unsigned int best_idx = 0;
    int64_t best_dist2 = vSize2(from - best);
    for (size_t p = 0; p < count; ++p)
    {
        const size_t i1 = wrapIndex(static_cast<int64_t>(direction) * static_cast<int64_t>(p) + start_idx, count);
        const size_t i2 = wrapIndex(static_cast<int64_t>(direction) * static_cast<int64_t>(p + 1) + start_idx, count);
        const IntPoint x = closestOnSegment(from, polygon[i1], polygon[i2]);
        const int64_t dist2 = vSize2(from - x);
        // Stops at the first edge that is no nearer than the best so far. This makes it a local
        // search: edges further on are not looked at, even if one of them is nearer.
        if (dist2 >= best_dist2)
        {
            break;
        }
        best_dist2 = dist2;
        best = x;
        // Walking backward, i2 is the edge's first vertex in polygon order. From start 2 with
        // direction -1 the first edge runs from 2 to 1 and is named 1.
        best_idx = static_cast<unsigned int>(direction > 0 ? i1 : i2);
    }
    return ClosestPolygonPoint(best, best_idx, polygon);
}

ClosestPolygonPoint PolygonUtils::walkToClosest(const IntPoint& from, ConstPolygonRef polygon, int start_idx)
{
    const ClosestPolygonPoint forth = walkToClosest(from, polygon, start_idx, 1);
    if (! forth.isValid())
    {
        return forth;
    }
    const ClosestPolygonPoint back = walkToClosest(from, polygon, start_idx, -1);
    // On equal distances the backward walk wins.
    return vSize2(back.location - from) <= vSize2(forth.location - from) ? back : forth;
}

void PolygonUtils::findSmallestConnection(ClosestPolygonPoint& poly1_result, ClosestPolygonPoint& poly2_result)
{
    if (! poly1_result.isValid() || ! poly2_result.isValid() || ! poly1_result.poly || ! poly2_result.poly)
    {
        return;
    }
    // The two points take turns: each walks to the place nearest to the other's latest location.
    // The search ends once both keep their edge index, or after 100 rounds with whatever was
    // reached by then. Like the walk it is built on, it looks for a short link nearby, which need
    // not be the shortest of all.
    for (int round = 0; round < 100; ++round)
    {
        const unsigned int before1 = poly1_result.point_idx;
        const unsigned int before2 = poly2_result.point_idx;
        poly1_result = walkToClosest(poly2_result.location, *poly1_result.poly, static_cast<int>(poly1_result.point_idx));
        poly2_result = walkToClosest(poly1_result.location, *poly2_result.poly, static_cast<int>(poly2_result.point_idx));
        if (poly1_result.point_idx == before1 && poly2_result.point_idx == before2)
        {
            break;
        }
    }
}

void PolygonUtils::spreadDots(const PolygonsPointIndex& start, const PolygonsPointIndex& end, unsigned int n_dots, std::vector<ClosestPolygonPoint>& result)
{
    if (n_dots == 0 || ! start.initialized())
    {
        return;
    }
    const ConstPolygonRef poly = (*start.polygons)[start.poly_idx];
    const size_t count = poly.size();
    if (count == 0 || end.point_idx >= count)
    {
        return; // no outline to walk, or an end the walk would never reach
    }

    // Sums the way from start to end in polygon order. If both are the same vertex, the stop test
    // first holds at i = count, so the sum covers the whole outline.
    coord_t total_length = 0;
    {
        IntPoint p0 = poly[start.point_idx];
        for (size_t i = 1; i <= count; ++i)
        {
            const size_t idx = (start.point_idx + i) % count;
            const IntPoint& p1 = poly[idx];
            total_length += vSize(p1 - p0);
            p0 = p1;
            if (idx == end.point_idx)
            {
                break;
            }
        }
    }

    uint64_t dots_left = n_dots;
    if (start == end)
    {
        result.emplace_back(poly[start.point_idx], start.point_idx, poly);
        --dots_left;
    }
    // Dots between two ends leave one gap more than there are dots: a length of 1000 with 4 dots
    // gives steps of 200 and dots at 200, 400, 600 and 800. On a full round with 5 dots the first
    // sits on the start vertex and the other 4 follow at the same step.
    const coord_t step = total_length / static_cast<coord_t>(dots_left + 1);
    coord_t next_dist = step;
    uint64_t placed = 0;
    size_t idx = start.point_idx;
    // The body has to run before the test, because on a full round idx equals the end from the
    // outset.
    do
    {
        const IntPoint p0 = poly[idx];
        const IntPoint p1 = poly[(idx + 1) % count];
        const coord_t length = vSize(p1 - p0);
        // One edge can take several dots or none. The count is tested as well, because the
        // truncated step can leave room for an extra dot: 1003 with 4 dots also has step 200, and
        // a fifth would fit at 1000. With a step of 0 the count alone ends the loop.
        for (; next_dist < length && placed < dots_left; next_dist += step)
        {
            result.emplace_back(p0 + towardLength(p1 - p0, next_dist), static_cast<unsigned int>(idx), poly);
            ++placed;
        }
        // Carries the rest of the step over to the next edge: with next_dist 300 on an edge of
        // 250, the dot lies 50 into the next one.
        next_dist -= length;
        idx = (idx + 1) % count;
    } while (idx != end.point_idx);
}

bool PolygonUtils::getNextPointWithDistance(const IntPoint& from, int64_t dist, ConstPolygonRef poly, int start_idx, int poly_start_idx, GivenDistPoint& result)
{
    const size_t count = poly.size();
    if (count == 0 || start_idx < 0)
    {
        return false;
    }
    // Indices in this walk count from poly_start_idx, and so does the one stored in result. The
    // walk ends when it has come round to poly_start_idx; it does not pass that vertex.
    const auto walkVertex = [&](int64_t k) { return poly[wrapIndex(k + poly_start_idx, count)]; };

    IntPoint prev = walkVertex(start_idx);
    for (int64_t prev_idx = start_idx; prev_idx < static_cast<int64_t>(count); ++prev_idx)
    {
        const IntPoint next = walkVertex(prev_idx + 1);
        if (shorterThanOrEqual(next - from, dist))
        {
            prev = next;
            continue; // still within reach: the crossing lies further on
        }
        const IntPoint prev_next = next - prev;
        if (shorterThanOrEqual(prev_next, 100))
        {
            // Too short to intersect exactly: take its middle when that is close enough.
            const IntPoint middle = (prev + next) / 2;
            if (std::llabs(vSize(from - middle) - dist) < 100)
            {
                result = GivenDistPoint{ middle, static_cast<int>(prev_idx) };
                return true;
            }
        }
        else
        {
            const coord_t length = vSize(prev_next);
            // The length along the segment, from prev, to the foot x of the perpendicular from
            // from. It is divided by the plain length, not its square, so that t and the
            // denominator passed to alongSegment are both lengths.
            const coord_t t = dot(from - prev, prev_next) / length;
            const IntPoint x = alongSegment(prev, prev_next, t, length);
            const IntPoint x_from = from - x;
            if (shorterThanOrEqual(x_from, dist))
            {
                // By Pythagoras, a point h further along the segment than x lies dist away from
                // from: with dist 500 and x 300 away, h is 400. The line meets the circle twice,
                // and going forward from x picks the later place, where the path leaves it.
                const coord_t h = static_cast<coord_t>(std::sqrt(static_cast<double>(static_cast<__int128>(dist) * dist - vSize2(x_from))));
                // next has to lie beyond the crossing; otherwise the crossing is not on this
                // segment and the walk goes on.
                if (vSize(next - x) - h > 0)
                {
                    result = GivenDistPoint{ alongSegment(x, prev_next, h, length), static_cast<int>(prev_idx) };
                    return true;
                }
            }
        }
        prev = next;
    }
    return false;
}

bool PolygonUtils::polygonCollidesWithLineSegment(ConstPolygonRef poly, const IntPoint& transformed_start, const IntPoint& transformed_end, const PointMatrix& matrix)
{
    if (poly.empty())
    {
        return false;
    }
    // The caller's matrix has turned the segment level, so one height and two X values describe
    // it. The edges are turned by the same matrix one by one, beginning with the closing edge.
    const coord_t sx = transformed_start.X;
    const coord_t ex = transformed_end.X;
    const coord_t ty = transformed_start.Y;
    IntPoint p0 = matrix.apply(poly.back());
    for (const IntPoint& point : poly)
    {
        const IntPoint p1 = matrix.apply(point);
        if (edgeCollides(p0, p1, sx, ex, ty))
        {
            return true;
        }
        p0 = p1;
    }
    return false;
}

bool PolygonUtils::polygonCollidesWithLineSegment(const Polygons& polygons, const IntPoint& start, const IntPoint& end)
{
    // Two equal points give no direction to build the rotation from.
    if (start == end)
    {
        return false;
    }
    const PointMatrix matrix(end - start);
    const IntPoint transformed_start = matrix.apply(start);
    const IntPoint transformed_end = matrix.apply(end);
    for (const ClipperLib::Path& path : polygons)
    {
        if (! path.empty() && polygonCollidesWithLineSegment(ConstPolygonRef(path), transformed_start, transformed_end, matrix))
        {
            return true;
        }
    }
    return false;
}

bool PolygonUtils::polygonCollidesWithLineSegment(const IntPoint& from, const IntPoint& to, const LocToLineGrid& loc_to_line, PolygonsPointIndex* collision_result)
{
    // Also covers equal points, which give no rotation. A segment no longer than one unit is
    // reported as hitting nothing.
    if (vSize2(to - from) <= 1)
    {
        return false;
    }
    const PointMatrix matrix(to - from);
    const IntPoint transformed_from = matrix.apply(from);
    const IntPoint transformed_to = matrix.apply(to);
    bool collides = false;
    loc_to_line.processLine(std::make_pair(from, to),
                            [&](const PolygonsPointIndex& element)
                            {
                                const IntPoint a = matrix.apply(element.p());
                                const IntPoint b = matrix.apply(element.next().p());
                                if (edgeCollides(a, b, transformed_from.X, transformed_to.X, transformed_from.Y))
                                {
                                    // collision_result may be null, and it is left untouched when
                                    // nothing is hit. Otherwise it names the first hit in the
                                    // order the grid offers its elements, which need not be the
                                    // one nearest to from.
                                    if (collision_result)
                                    {
                                        *collision_result = element;
                                    }
                                    collides = true;
                                    return false;
                                }
                                return true;
                            });
    return collides;
}

void PolygonUtils::fixSelfIntersections(coord_t epsilon, Polygons& polygons)
{
    const auto simplifyAll = [&polygons]()
    {
        // Works on a copy of the paths, so polygons keeps its content when the clipping library
        // throws.
        ClipperLib::Paths paths(polygons.begin(), polygons.end());
        try
        {
            // Under the even-odd rule a region enclosed twice counts as empty.
            ClipperLib::SimplifyPolygons(paths, ClipperLib::pftEvenOdd);
        }
        catch (const ClipperLib::clipperException& error)
        {
            throw GeometryError(std::string("fixSelfIntersections: ") + error.what());
        }
        polygons = Polygons(std::move(paths));
    };

    if (epsilon < 1)
    {
        simplifyAll();
        return;
    }

    // half is how near to an edge a point must be to get pushed, push how far it then goes.
    // epsilon 100 gives 50 and 48. epsilon 5 would give 3, so the lower bound of 10 applies and
    // push is 8; the bound also keeps push positive.
    const coord_t half = std::max<coord_t>(10, (epsilon + 1) / 2);
    const coord_t push = half - 2;
    const std::unique_ptr<LocToLineGrid> grid = createLocToLineGrid(polygons, 2000);

    for (unsigned int poly_idx = 0; poly_idx < polygons.size(); ++poly_idx)
    {
        PolygonRef poly = polygons[poly_idx];
        const size_t count = poly.size();
        for (unsigned int point_idx = 0; point_idx < count; ++point_idx)
        {
            // A reference, so a push takes effect at once and the remaining near edges are
            // measured against the moved point. One point can be pushed several times.
            IntPoint& pt = poly[point_idx];
            const std::vector<PolygonsPointIndex> near = grid->getNearby(pt, 2 * epsilon);
            for (const PolygonsPointIndex& element : near)
            {
                const PolygonsPointIndex element_next = element.next();
                if (element.poly_idx == poly_idx && (element.point_idx == point_idx || element_next.point_idx == point_idx))
                {
                    continue; // the two segments that meet at pt
                }
                const IntPoint a = element.p();
                const IntPoint b = element_next.p();
                const IntPoint c = closestOnSegment(pt, a, b);
                if (vSize2(pt - c) > half * half)
                {
                    continue;
                }
                const IntPoint q = poly[(point_idx + 1) % count];
                // Directs v so that the next vertex q lies on its left. The left turn below then
                // pushes pt off the edge towards the side where its own outline goes on.
                const IntPoint v = cross(b - a, q - a) <= 0 ? a - b : b - a;
                const coord_t length = vSize(v);
                if (length > 0)
                {
                    pt += turn90CCW(v) * push / length;
                }
            }
        }
    }
    // Comes last, because the pushes can themselves make edges cross.
    simplifyAll();
}

// Splits the set by alternate index, unites each half in the same way and then joins the two
// results, so the larger unions get outlines that are already merged. Nine polygons split into
// five with even indices, in b, and four in a. Eight is the smallest count that is split, so the
// recursion ends.
Polygons PolygonUtils::unionManySmall(const Polygons& polygons)
{
    if (polygons.size() < 8)
    {
        return polygons.unionPolygons();
    }
    Polygons a;
    Polygons b;
    a.reserve(polygons.size() / 2);
    b.reserve(polygons.size() / 2 + 1);
    for (size_t i = 0; i < polygons.size(); ++i)
    {
        (i % 2 == 0 ? b : a).add(polygons[i]);
    }
    return unionManySmall(a).unionPolygons(unionManySmall(b), ClipperLib::pftNonZero);
}

namespace
{
struct BoxedGroup
{
    // Points into the vector that unionGroups holds, which must stay unchanged until the last
    // union is done.
    const Polygons* area;
    AABB box;
    IntPoint centre; // twice the centre of the box, so that it stays whole
};

Polygons uniteBoxedGroups(std::vector<BoxedGroup>::iterator begin, std::vector<BoxedGroup>::iterator end)
{
    const size_t count = static_cast<size_t>(end - begin);
    // Small ranges are united in one go, and so is an empty range, which ends the recursion for no
    // groups at all.
    if (count <= 8)
    {
        Polygons all;
        for (auto it = begin; it != end; ++it)
        {
            all.add(*it->area);
        }
        return all.unionPolygons();
    }
    // The box of the centres, not of the groups. Splitting across its longer side keeps groups
    // that lie near each other in the same half, so they are united first.
    AABB box;
    for (auto it = begin; it != end; ++it)
    {
        box.include(it->centre);
    }
    const bool along_x = box.max.X - box.min.X >= box.max.Y - box.min.Y;
    const auto middle = begin + static_cast<std::ptrdiff_t>(count / 2);
    // Stable and total: equal centres keep their given order.
    std::nth_element(begin, middle, end, [along_x](const BoxedGroup& a, const BoxedGroup& b) {
        // Both areas are elements of one vector, so comparing their addresses on a tie is the same
        // as comparing their indices.
        const coord_t ka = along_x ? a.centre.X : a.centre.Y;
        const coord_t kb = along_x ? b.centre.X : b.centre.Y;
        return ka != kb ? ka < kb : a.area < b.area;
    });
    return uniteBoxedGroups(begin, middle).unionPolygons(uniteBoxedGroups(middle, end), ClipperLib::pftNonZero);
}
} // namespace

coord_t PolygonUtils::roundishWidth(ConstPolygonRef path, size_t max_points)
{
    const size_t n = path.size();
    // -1 is the answer for a path that does not qualify. The limit on points bounds the work,
    // because further down each hull edge is checked against the hull's corners and against the
    // points of the path.
    if (n < 3 || n > max_points)
    {
        return -1;
    }
    // The convex hull, counter-clockwise (monotone chain).
    std::vector<IntPoint> points(path.begin(), path.end());
    std::sort(points.begin(), points.end(), [](const IntPoint& a, const IntPoint& b) { return a.X != b.X ? a.X < b.X : a.Y < b.Y; });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3)
    {
        return -1;
    }
    // Twice the signed area of the triangle, positive when o, a, b turn left. Doubles lose some
    // precision on large coordinates, but the products do not overflow as integers would.
    const auto cross = [](const IntPoint& o, const IntPoint& a, const IntPoint& b) {
        return static_cast<double>(a.X - o.X) * static_cast<double>(b.Y - o.Y) - static_cast<double>(a.Y - o.Y) * static_cast<double>(b.X - o.X);
    };
    std::vector<IntPoint> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        // Removing zero as well as right turns drops points in the middle of a straight run, so
        // only true corners stay.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0)
        {
            --k;
        }
        hull[k++] = points[i];
    }
    // The upper chain runs back from the second-last point. lower keeps it from removing corners
    // of the finished lower chain.
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;)
    {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0)
        {
            --k;
        }
        hull[k++] = points[i];
    }
    // The upper chain ends on the point where the lower one began, so the repeat is cut off.
    // Points that all lie on one line leave two corners and are refused below.
    hull.resize(k - 1);
    const size_t h = hull.size();
    if (h < 3)
    {
        return -1;
    }

    // Across: the least, over the hull's edges, of the farthest point from
    // the edge's line. Notches: how far the path dips below the hull.
    double width = std::numeric_limits<double>::max();
    std::vector<double> edge_length(h);
    for (size_t i = 0; i < h; ++i)
    {
        const IntPoint& a = hull[i];
        const IntPoint& b = hull[(i + 1) % h];
        const IntPoint& c = hull[(i + 2) % h];
        // No hull corner sharper than a right angle.
        if (static_cast<double>(b.X - a.X) * static_cast<double>(c.X - b.X) + static_cast<double>(b.Y - a.Y) * static_cast<double>(c.Y - b.Y) < 0.0)
        {
            // The dot product of two successive edges is negative when the outline turns by more
            // than 90 degrees. A rectangle gives 0 and passes; a triangle has at least two acute
            // corners and is refused.
            return -1;
        }
        edge_length[i] = std::hypot(static_cast<double>(b.X - a.X), static_cast<double>(b.Y - a.Y));
        double farthest = 0.0;
        for (const IntPoint& point : hull)
        {
            // Twice the triangle's area over its base is the height of the point above the edge.
            // The edge length is not 0, because repeated points were removed before the hull was
            // built.
            farthest = std::max(farthest, cross(a, b, point) / edge_length[i]);
        }
        // The least of these heights is the narrowest width of the hull: a rectangle of 20 by 50
        // gives 20.
        width = std::min(width, farthest);
    }
    double deepest_notch = 0.0;
    for (const IntPoint& point : path)
    {
        double depth = std::numeric_limits<double>::max();
        for (size_t i = 0; i < h; ++i)
        {
            // The distance to the nearest hull edge, 0 for a point on the hull; the largest of
            // them is the deepest notch. A width of 1000 with a notch of 200 gives 1000 - 400 =
            // 600. Results below -1 are raised to -1, so a shape cut that deeply looks the same as
            // a refused one.
            depth = std::min(depth, cross(hull[i], hull[(i + 1) % h], point) / edge_length[i]);
        }
        deepest_notch = std::max(deepest_notch, depth);
    }
    // Two notches facing each other narrow the path by both their depths.
    return static_cast<coord_t>(std::max(width - 2.0 * deepest_notch, -1.0));
}

Polygons PolygonUtils::unionGroups(std::vector<Polygons> groups)
{
    std::vector<BoxedGroup> boxed;
    boxed.reserve(groups.size());
    for (const Polygons& group : groups)
    {
        // An empty group has no box to sort by and would add nothing to the union.
        if (group.empty())
        {
            continue;
        }
        const AABB box(group);
        // min plus max is twice the centre, so nothing is lost to halving: a box from 0 to 5 gives
        // 5, where a whole-number centre would be 2.
        boxed.push_back(BoxedGroup{ &group, box, IntPoint(box.min.X + box.max.X, box.min.Y + box.max.Y) });
    }
    return uniteBoxedGroups(boxed.begin(), boxed.end());
}

namespace
{
//! Which sides of box p lies beyond: 1 left, 2 right, 4 above, 8 below; 0 inside or on it.
int sideCode(const AABB& box, const IntPoint& p)
{
    // One bit per side lets a corner region carry two: beyond the left and above gives 1 + 4 = 5.
    // If the codes of two points share a bit, the edge between them lies wholly beyond that side.
    int code = 0;
    if (p.X < box.min.X)
    {
        code |= 1;
    }
    if (p.X > box.max.X)
    {
        code |= 2;
    }
    if (p.Y > box.max.Y)
    {
        code |= 4;
    }
    if (p.Y < box.min.Y)
    {
        code |= 8;
    }
    return code;
}

/*!
 * path (3 points or more) without the points that, with both remaining
 * neighbours, lie beyond one side of box: the edges between the points that
 * stay lie beyond that side too, so nothing inside the box changes.
 */
ClipperLib::Path withoutPointsBeyondAABB(const ClipperLib::Path& path, const AABB& box)
{
    ClipperLib::Path kept;
    // From here on prev is the code of the last point kept, not of the last one seen. The path's
    // last point stands in at the start, because the outline is closed.
    int prev = sideCode(box, path.back());
    int current = sideCode(box, path.front());
    for (size_t i = 0; i + 1 < path.size(); ++i)
    {
        const int next = sideCode(box, path[i + 1]);
        // A point goes only if all three share a side. Codes 1, 1, 1 drop the middle one. Codes 1,
        // 5, 4 have no bit in common, so it stays: a straight edge from left of the box to above
        // it could cut across the box's corner.
        if (current == 0 || (prev & current & next) == 0)
        {
            kept.push_back(path[i]);
            prev = current;
        }
        current = next;
    }
    if (! kept.empty())
    {
        // The outline closes on the first point that was kept, so that one is the last point's
        // next neighbour. If no other point was kept, the last one is left out too.
        const int next = sideCode(box, kept.front());
        if (current == 0 || (prev & current & next) == 0)
        {
            kept.push_back(path.back());
        }
    }
    return kept;
}
} // namespace

// Thins the outlines and does not cut them at the box: points beyond it can remain, and their
// edges may differ from those of src. Only what lies within the box is unchanged.
Polygons PolygonUtils::clipPolygonWithAABB(const Polygons& src, const AABB& box)
{
    Polygons result;
    for (ConstPolygonRef path : src)
    {
        if (path.size() < 3)
        {
            return Polygons();
        }
        const ClipperLib::Path kept = withoutPointsBeyondAABB(*path, box);
        if (! kept.empty())
        {
            result.add(ConstPolygonRef(kept));
        }
    }
    return result;
}

void PolygonUtils::addNearAABB(ConstPolygonRef path, const AABB& box, Polygons& result)
{
    if (path.size() < 3)
    {
        return;
    }
    const AABB path_box(path);
    // A path wholly within the box would lose no point, so it is copied without testing each one.
    if (box.min.X <= path_box.min.X && path_box.max.X <= box.max.X && box.min.Y <= path_box.min.Y && path_box.max.Y <= box.max.Y)
    {
        result.add(path);
        return;
    }
    const ClipperLib::Path kept = withoutPointsBeyondAABB(*path, box);
    // Fewer than three points enclose no area. Paths are appended, so what result held before the
    // call stays.
    if (kept.size() >= 3)
    {
        result.add(ConstPolygonRef(kept));
    }
}

void PolygonUtils::addNearAABB(const Polygons& src, const AABB& box, Polygons& result)
{
    for (ConstPolygonRef path : src)
    {
        addNearAABB(path, box, result);
    }
}

} // namespace plyra

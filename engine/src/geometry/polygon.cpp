// Polygon class family: ConstPolygonRef, PolygonRef, Polygon, Polygons, PolygonsPart and PartsView.
#include "geometry/polygon.h"

#include "utils/checked_conversion.h"
#include "geometry/geometry_error.h"
#include "geometry/linear_alg_2d.h"
#include "geometry/polyline_stitcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace plyra
{

namespace
{

// Every offset keeps round joins within 10 microns of the true arc.
constexpr double arc_tolerance = 10.0;

// The clipping library accepts coordinates up to this magnitude; beyond it
// its own range test negates INT64_MIN and its offsetter subtracts points,
// both of which overflow. So every path is checked before it is handed over.
constexpr coord_t clipper_max_coordinate = 0x3FFFFFFFFFFFFFFFLL;

// Both limits are inclusive. The lower test compares with the negated limit instead of negating
// the coordinate, because negating INT64_MIN would overflow.
bool inClipperRange(const IntPoint& point)
{
    return point.X <= clipper_max_coordinate && point.X >= -clipper_max_coordinate && point.Y <= clipper_max_coordinate && point.Y >= -clipper_max_coordinate;
}

[[noreturn]] void throwOutOfRange(const char* operation, const IntPoint& point)
{
    throw GeometryError(std::string(operation) + ": coordinate (" + std::to_string(point.X) + ", " + std::to_string(point.Y) + ") is beyond the range polygon operations support");
}

// Throws at the first point out of range, so the operation ends before the library has seen the
// path. An empty path passes.
void checkRange(const ClipperLib::Path& path, const char* operation)
{
    for (const IntPoint& point : path)
    {
        if (! inClipperRange(point))
        {
            throwOutOfRange(operation, point);
        }
    }
}

void checkRange(const ClipperLib::Paths& paths, const char* operation)
{
    for (const ClipperLib::Path& path : paths)
    {
        checkRange(path, operation);
    }
}

/*!
 * Runs one call into the clipping library and turns its own exception (it
 * has one for internal failures besides the range test) into GeometryError.
 */
template<typename Call>
void clipperCall(const char* operation, Call&& call)
{
    // The callable runs at once, so it may capture the caller's locals by reference. Exceptions of
    // other types, such as std::bad_alloc, pass through unchanged.
    try
    {
        call();
    }
    catch (const ClipperLib::clipperException& error)
    {
        throw GeometryError(std::string(operation) + ": " + error.what());
    }
}

//! Union of closed subject paths into a polygon tree.
void unionIntoTree(const ClipperLib::Paths& paths, ClipperLib::PolyFillType fill_type, ClipperLib::PolyTree& tree, const char* operation)
{
    // The resulting tree alternates by depth: children of the root are outlines, their children
    // are holes, and the children of holes are outlines of islands. The collectors further down
    // rely on this alternation.
    checkRange(paths, operation);
    clipperCall(
        operation,
        [&]
        {
            ClipperLib::Clipper clipper;
            clipper.AddPaths(paths, ClipperLib::ptSubject, true);
            clipper.Execute(ClipperLib::ctUnion, tree, fill_type, fill_type);
        });
}

coord_t segmentLength(const IntPoint& from, const IntPoint& to)
{
    // The result is a whole number, so sums over many short segments drift from the true length:
    // (0,0) to (1,1) counts as 1.
    return vSize(to - from);
}

/*!
 * Joins clipped pieces back into long polylines (ends within 10 microns).
 * Chains that come back to their start are returned as polylines too, with
 * the first point repeated at the end so that they print closed.
 */
Polygons restitchPolylines(const Polygons& pieces)
{
    Polygons result;
    Polygons loops;
    PolylineStitcher<Polygons, Polygon, IntPoint>::stitch(pieces, result, loops, 10, 10);
    for (PolygonRef loop : loops)
    {
        if (loop.empty())
        {
            continue;
        }
        if (loop.size() > 2)
        {
            // Copied before add(), which grows the same path and could invalidate a reference into
            // it. A loop of two points or fewer encloses nothing and is passed on without the
            // repeated point.
            const IntPoint first = loop.front();
            loop.add(first);
        }
        result.add(loop);
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------- ConstPolygonRef

double ConstPolygonRef::area() const
{
    // The area is signed: counter-clockwise paths are positive, clockwise ones negative, and fewer
    // than three points give 0.
    return ClipperLib::Area(*path);
}

coord_t ConstPolygonRef::polylineLength() const
{
    // The closing segment is left out; polygonLength() adds it separately. A path of zero or one
    // point has length 0.
    coord_t length = 0;
    for (size_t i = 1; i < path->size(); ++i)
    {
        length += segmentLength((*path)[i - 1], (*path)[i]);
    }
    return length;
}

bool ConstPolygonRef::shorterThan(coord_t check_length) const
{
    // There is no first or last point to measure between, so an empty path counts as shorter
    // whatever the limit is.
    if (path->empty())
    {
        return true;
    }
    // The closing segment counts first.
    coord_t length = segmentLength(path->back(), path->front());
    // Returning as soon as the limit is reached spares the rest of a long path. Reaching it
    // exactly is not shorter: a 100 by 100 square with limit 400 sums to 100, 200, 300, 400 and
    // gives false.
    if (length >= check_length)
    {
        return false;
    }
    for (size_t i = 1; i < path->size(); ++i)
    {
        length += segmentLength((*path)[i - 1], (*path)[i]);
        if (length >= check_length)
        {
            return false;
        }
    }
    return true;
}

IntPoint ConstPolygonRef::centerOfMass() const
{
    if (path->empty())
    {
        return IntPoint(0, 0);
    }
    // Centroid formula: each edge adds the sum of its end points weighted by their cross product,
    // and the total is divided by six times the signed area. A counter-clockwise square from (0,0)
    // to (10,10) gives x = 2000 + 1000 = 3000, and 3000 / 6 / 100 = 5. For a clockwise path the
    // sums and the area both change sign, so the result is the same.
    double x = 0;
    double y = 0;
    // Starting from the last point makes the first edge the closing one.
    IntPoint previous = path->back();
    for (const IntPoint& current : *path)
    {
        const coord_t cross_product = cross(previous, current);
        x += static_cast<double>(previous.X + current.X) * static_cast<double>(cross_product);
        y += static_cast<double>(previous.Y + current.Y) * static_cast<double>(cross_product);
        previous = current;
    }
    const double signed_area = area();

    // Degenerate polygon (no area, e.g. collinear points): the centroid
    // formula divides by zero, so the mean of the points stands in for it.
    const auto meanOfPoints = [this]()
    {
        double sum_x = 0;
        double sum_y = 0;
        for (const IntPoint& point : *path)
        {
            sum_x += static_cast<double>(point.X);
            sum_y += static_cast<double>(point.Y);
        }
        // The early return for an empty path keeps the count above zero and makes front() valid as
        // the fallback.
        const double count = static_cast<double>(path->size());
        return IntPoint(truncateOr<coord_t>(sum_x / count, path->front().X), truncateOr<coord_t>(sum_y / count, path->front().Y));
    };
    // The comparison is exact, so a tiny area still goes through the formula; the check on the
    // converted quotients catches those that grew too large.
    if (signed_area == 0.0)
    {
        return meanOfPoints();
    }
    const std::optional<coord_t> center_x = truncateToInteger<coord_t>(x / 6 / signed_area);
    const std::optional<coord_t> center_y = truncateToInteger<coord_t>(y / 6 / signed_area);
    if (! center_x || ! center_y)
    {
        // A sliver so thin that the quotient leaves the integer range.
        return meanOfPoints();
    }
    return IntPoint(*center_x, *center_y);
}

Polygons ConstPolygonRef::offset(int distance, ClipperLib::JoinType join_type, double miter_limit) const
{
    Polygons result;
    // A zero distance returns a plain copy, without the range check and without the library
    // touching the path.
    if (distance == 0)
    {
        result.add(*this);
        return result;
    }
    checkRange(*path, "polygon offset");
    clipperCall(
        "polygon offset",
        [&]
        {
            ClipperLib::ClipperOffset offsetter(miter_limit, arc_tolerance);
            offsetter.AddPath(*path, join_type, ClipperLib::etClosedPolygon);
            offsetter.Execute(result.paths, distance);
        });
    return result;
}

coord_t ConstPolygonRef::closestPointTo(const IntPoint& from, IntPoint& closest, size_t& vertex_a, size_t& vertex_b) const
{
    // The largest value lets the first candidate win. For an empty path the loop does not run:
    // closest and both vertex indices stay as the caller passed them, and the returned distance is
    // the root of INT64_MAX, about 3037000499.
    coord_t best_dist2 = INT64_MAX;
    const size_t count = path->size();
    for (size_t i = 0; i < count; ++i)
    {
        const size_t next = (i + 1 < count) ? i + 1 : 0;
        const IntPoint& a = (*path)[i];
        const IntPoint& b = (*path)[next];

        const coord_t dist2_a = vSize2(from - a);
        // The strict comparison keeps the earlier candidate when two are equally near.
        if (dist2_a < best_dist2)
        {
            best_dist2 = dist2_a;
            closest = a;
            vertex_a = i;
            vertex_b = next;
        }
        const coord_t dist2_b = vSize2(from - b);
        // When the end point wins, the reported segment is the one that starts there, so vertex_a
        // is the index of the closest vertex, as in the case above. With four points and i = 2,
        // the end is point 3 and the pair becomes 3 and 0.
        if (dist2_b < best_dist2)
        {
            best_dist2 = dist2_b;
            closest = b;
            vertex_a = next;
            vertex_b = (next + 1 < count) ? next + 1 : 0;
        }

        const IntPoint ab = b - a;
        const coord_t ab_length2 = vSize2(ab);
        if (ab_length2 == 0)
        {
            continue; // A zero-length segment has no interior; its ends were tried above.
        }
        // The projection of the point onto the segment, as a fraction of its length. For a =
        // (0,0), b = (10,0) and from = (4,3), t is 40 / 100 = 0.4 and the foot is (4,0). Values
        // outside the open range 0 to 1 fall on or past an end.
        const double t = static_cast<double>(dot(from - a, ab)) / static_cast<double>(ab_length2);
        if (t > 0.0 && t < 1.0)
        {
            // Adding 0.5 before floor rounds to the nearest unit for negative values too: -3.7
            // becomes -4, where a plain cast would give -3.
            const IntPoint foot(static_cast<coord_t>(std::floor(static_cast<double>(a.X) + t * static_cast<double>(ab.X) + 0.5)),
                                static_cast<coord_t>(std::floor(static_cast<double>(a.Y) + t * static_cast<double>(ab.Y) + 0.5)));
            // Measured to the rounded foot, so the returned distance belongs to the point handed
            // back in closest.
            const coord_t dist2_foot = vSize2(from - foot);
            if (dist2_foot < best_dist2)
            {
                best_dist2 = dist2_foot;
                closest = foot;
                vertex_a = i;
                vertex_b = next;
            }
        }
    }
    return static_cast<coord_t>(std::sqrt(static_cast<double>(best_dist2)));
}

void ConstPolygonRef::splitPolylineIntoSegments(Polygons& result) const
{
    // Starting at 1 gives n - 1 two-point segments for n points, with no closing one. The segments
    // are appended, so earlier contents of the result stay.
    for (size_t i = 1; i < path->size(); ++i)
    {
        PolygonRef segment = result.newPoly();
        segment.add((*path)[i - 1]);
        segment.add((*path)[i]);
    }
}

// ---------------------------------------------------------------- PolygonRef

void PolygonRef::reverse()
{
    // Reversing flips the sign of area(), and with it whether removeSmallAreas() takes the path
    // for an outline or a hole.
    std::reverse(path->begin(), path->end());
}

void PolygonRef::removeColinearEdges(double max_deviation_angle)
{
    // Passes repeat until one removes nothing. Within a pass, sweeps re-examine
    // only the points whose neighbourhood changed in the previous sweep.
    size_t removed_in_pass;
    do
    {
        removed_in_pass = 0;
        std::vector<bool> examine(path->size(), true);
        bool changed = true;
        while (changed)
        {
            changed = false;
            const ClipperLib::Path& old_path = *path;
            const size_t count = old_path.size();
            // Fewer than four points end the whole call, not just this sweep, so a triangle is
            // left as it is even when flat.
            if (count < 4)
            {
                return;
            }
            ClipperLib::Path new_path;
            new_path.reserve(count);
            std::vector<bool> examine_next; // Parallel to new_path.
            examine_next.reserve(count);

            for (size_t i = 0; i < count; ++i)
            {
                // Nothing near this point has changed since it was last judged, so it is copied
                // without computing the angle again.
                if (! examine[i])
                {
                    new_path.push_back(old_path[i]);
                    examine_next.push_back(false);
                    continue;
                }
                if (i == count - 1 && examine_next.front())
                {
                    // The first point was replaced in this sweep, so this
                    // corner's neighbour is not settled yet: look again next sweep.
                    new_path.push_back(old_path[i]);
                    examine_next.push_back(true);
                    changed = true;
                    break;
                }
                // The neighbours are read from the old path, wrapping at both ends. A removal
                // earlier in this sweep is not visible in them, which is why affected points are
                // flagged for the next sweep instead.
                const IntPoint& previous = old_path[(i + count - 1) % count];
                const IntPoint& current = old_path[i];
                const IntPoint& next = old_path[(i + 1) % count];
                float angle = LinearAlg2D::getAngleLeft(previous, current, next);
                // Folding by half a turn lets one test find both a straight run and a turn
                // straight back. With a deviation of 0.01, an angle of 3.145 folds to about 0.0034
                // and counts as straight, while 3.14 stays and passes the upper test.
                if (angle >= M_PI)
                {
                    angle = static_cast<float>(angle - M_PI);
                }
                if (angle <= max_deviation_angle || angle >= M_PI - max_deviation_angle)
                {
                    ++removed_in_pass;
                    // The point after a removed one is copied untested and skipped, because its
                    // previous neighbour has just gone; the flag makes the next sweep judge it.
                    // This keeps two adjacent points from being dropped on the strength of each
                    // other. The path's last point has no successor left to copy, so it is simply
                    // omitted, and the next pass examines everything afresh.
                    if (i != count - 1)
                    {
                        new_path.push_back(next);
                        examine_next.push_back(true);
                        changed = true;
                        ++i;
                    }
                }
                else
                {
                    new_path.push_back(current);
                    examine_next.push_back(false);
                }
            }
            *path = std::move(new_path);
            examine = std::move(examine_next);
        }
    } while (removed_in_pass > 0);
}

// ---------------------------------------------------------------- Polygons: container

void Polygons::add(const Polygons& other)
{
    // Paths are only appended; overlaps remain until a union is run.
    paths.insert(paths.end(), other.paths.begin(), other.paths.end());
}

PolygonRef Polygons::newPoly()
{
    // The returned reference points into the vector's last element, so it must be used up before
    // another path is added, since growth can move the elements.
    paths.emplace_back();
    return PolygonRef(paths.back());
}

void Polygons::remove(size_t index)
{
    // The last path fills the gap, which makes removal cheap but does not keep the order; loops
    // that remove must look at the same index again. The test avoids moving the last path onto
    // itself. The index must exist.
    if (index + 1 < paths.size())
    {
        paths[index] = std::move(paths.back());
    }
    paths.pop_back();
}

// ---------------------------------------------------------------- Polygons: boolean operations

Polygons Polygons::difference(const Polygons& other) const
{
    Polygons result;
    checkRange(paths, "polygon difference");
    checkRange(other.paths, "polygon difference");
    clipperCall(
        "polygon difference",
        [&]
        {
            // This set is the subject and the other the clip, both filled even-odd, so an outline
            // inside an outline acts as a hole whatever its direction. An empty other set is no
            // shortcut: this area is still rebuilt by the library.
            ClipperLib::Clipper clipper;
            clipper.AddPaths(paths, ClipperLib::ptSubject, true);
            clipper.AddPaths(other.paths, ClipperLib::ptClip, true);
            clipper.Execute(ClipperLib::ctDifference, result.paths, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
        });
    return result;
}

Polygons Polygons::intersection(const Polygons& other) const
{
    Polygons result;
    // Nothing can overlap an empty set, so neither side is range-checked in this case.
    if (paths.empty() || other.paths.empty())
    {
        return result;
    }
    checkRange(paths, "polygon intersection");
    checkRange(other.paths, "polygon intersection");
    clipperCall(
        "polygon intersection",
        [&]
        {
            ClipperLib::Clipper clipper;
            clipper.AddPaths(paths, ClipperLib::ptSubject, true);
            clipper.AddPaths(other.paths, ClipperLib::ptClip, true);
            clipper.Execute(ClipperLib::ctIntersection, result.paths, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
        });
    return result;
}

Polygons Polygons::unionPolygons(const Polygons& other, ClipperLib::PolyFillType fill_type) const
{
    // A lone path passes through untouched: not normalised, not resolved.
    if (paths.empty())
    {
        // With nothing to merge it with, zero or one path is returned as a copy, without a range
        // check. Two or more still go through the library, since they may overlap one another.
        if (other.paths.size() <= 1)
        {
            return other;
        }
    }
    else if (other.paths.empty() && paths.size() <= 1)
    {
        return *this;
    }
    Polygons result;
    checkRange(paths, "polygon union");
    checkRange(other.paths, "polygon union");
    clipperCall(
        "polygon union",
        [&]
        {
            ClipperLib::Clipper clipper;
            clipper.AddPaths(paths, ClipperLib::ptSubject, true);
            // Both sets are subjects, so the fill type judges their combined coverage. Two
            // overlapping outlines of the same direction merge under non-zero filling, whereas
            // even-odd would leave their common area out.
            clipper.AddPaths(other.paths, ClipperLib::ptSubject, true);
            clipper.Execute(ClipperLib::ctUnion, result.paths, fill_type, fill_type);
        });
    return result;
}

Polygons Polygons::unionPolygons() const
{
    // The empty second set triggers the shortcut for a single path, which therefore comes back
    // with its self-crossings unresolved.
    return unionPolygons(Polygons(), ClipperLib::pftNonZero);
}

Polygons Polygons::unionEvenOdd() const
{
    // There is no shortcut for a single path here: even one that overlaps itself is rebuilt, and
    // the doubly covered area drops out.
    Polygons result;
    checkRange(paths, "polygon union");
    clipperCall(
        "polygon union",
        [&]
        {
            ClipperLib::Clipper clipper;
            clipper.AddPaths(paths, ClipperLib::ptSubject, true);
            clipper.Execute(ClipperLib::ctUnion, result.paths, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
        });
    return result;
}

// ---------------------------------------------------------------- Polygons: offsets

Polygons Polygons::offset(int distance, ClipperLib::JoinType join_type, double miter_limit) const
{
    if (paths.empty())
    {
        return Polygons();
    }
    if (distance == 0)
    {
        return *this;
    }
    // Merging first removes edges that lie inside the combined area. Otherwise, shrinking two
    // overlapping squares would also move those inner edges and eat into their shared strip.
    return unionPolygons().offsetUnited(distance, join_type, miter_limit);
}

Polygons Polygons::offsetUnited(int distance, ClipperLib::JoinType join_type, double miter_limit) const
{
    // The paths are handed to the offsetter as they are, so overlaps must already have been
    // merged, as offset() does before calling this.
    if (paths.empty())
    {
        return Polygons();
    }
    if (distance == 0)
    {
        return *this;
    }
    // A single path skipped the union's own check.
    checkRange(paths, "polygon offset");
    Polygons result;
    clipperCall(
        "polygon offset",
        [&]
        {
            ClipperLib::ClipperOffset offsetter(miter_limit, arc_tolerance);
            offsetter.AddPaths(paths, join_type, ClipperLib::etClosedPolygon);
            offsetter.MiterLimit = miter_limit;
            offsetter.Execute(result.paths, static_cast<double>(distance));
        });
    return result;
}

Polygons Polygons::offsetPolylines(int distance) const
{
    checkRange(paths, "polyline offset");
    Polygons result;
    clipperCall(
        "polyline offset",
        [&]
        {
            constexpr double miter_limit = 1.2;
            ClipperLib::ClipperOffset offsetter(miter_limit, arc_tolerance);
            offsetter.AddPaths(paths, ClipperLib::jtMiter, ClipperLib::etOpenSquare);
            offsetter.MiterLimit = miter_limit;
            offsetter.Execute(result.paths, static_cast<double>(distance));
        });
    return result;
}

// ---------------------------------------------------------------- Polygons: open-line clipping

Polygons Polygons::splitPolylinesIntoSegments() const
{
    Polygons result;
    for (const ClipperLib::Path& path : paths)
    {
        // Segments of successive paths are appended to one result in order; paths with fewer than
        // two points leave nothing.
        ConstPolygonRef(path).splitPolylineIntoSegments(result);
    }
    return result;
}

Polygons Polygons::intersectionPolyLines(const Polygons& polylines, bool restitch) const
{
    // Clipping segment by segment keeps every piece a simple open path; the
    // stitcher joins the pieces back into long lines afterwards.
    const Polygons segments = polylines.splitPolylinesIntoSegments();
    checkRange(segments.paths, "polyline clipping");
    checkRange(paths, "polyline clipping");
    Polygons pieces;
    clipperCall(
        "polyline clipping",
        [&]
        {
            ClipperLib::Clipper clipper;
            // The last argument marks the segments as open, while the clip area below is closed.
            clipper.AddPaths(segments.paths, ClipperLib::ptSubject, false);
            clipper.AddPaths(paths, ClipperLib::ptClip, true);
            // The library returns open paths only through a tree, so a plain path list cannot be
            // used as the output here.
            ClipperLib::PolyTree tree;
            clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
            for (const ClipperLib::PolyNode* node : tree.Childs)
            {
                if (node->IsOpen())
                {
                    pieces.paths.push_back(node->Contour);
                }
            }
        });
    // Unstitched pieces are the clipped single segments. One that crosses a hole in the area comes
    // back as two pieces.
    if (! restitch)
    {
        return pieces;
    }
    return restitchPolylines(pieces);
}

// ---------------------------------------------------------------- Polygons: queries

bool Polygons::inside(const IntPoint& point, bool border_result) const
{
    if (paths.empty())
    {
        return false;
    }
    if (! inClipperRange(point))
    {
        throwOutOfRange("point-in-area test", point);
    }
    checkRange(paths, "point-in-area test");
    // Counts the paths around the point and applies the even-odd rule. Inside an outline and its
    // hole the count is 2, so the answer is false; on an island within that hole it is 3, so the
    // answer is true. A point on the boundary of a path ends the search at once with
    // border_result.
    size_t containing = 0;
    for (const ClipperLib::Path& path : paths)
    {
        const int result = ClipperLib::PointInPolygon(point, path);
        if (result == -1)
        {
            return border_result;
        }
        containing += static_cast<size_t>(result);
    }
    return containing % 2 == 1;
}

double Polygons::area() const
{
    // Signed areas are summed, so a clockwise hole of 30 in an outline of 100 leaves 70.
    // Overlapping outlines count twice unless they were united before.
    double total = 0.0;
    for (const ClipperLib::Path& path : paths)
    {
        total += ClipperLib::Area(path);
    }
    return total;
}

coord_t Polygons::polygonLength() const
{
    coord_t length = 0;
    for (const ClipperLib::Path& path : paths)
    {
        length += ConstPolygonRef(path).polylineLength();
        // An empty path has no end points to join. A path of two points counts its segment there
        // and back: (0,0) to (100,0) gives 200 here and 100 in polyLineLength().
        if (! path.empty())
        {
            length += segmentLength(path.back(), path.front());
        }
    }
    return length;
}

coord_t Polygons::polyLineLength() const
{
    coord_t length = 0;
    for (const ClipperLib::Path& path : paths)
    {
        length += ConstPolygonRef(path).polylineLength();
    }
    return length;
}

// ---------------------------------------------------------------- Polygons: parts and nesting

namespace
{

// Each outline's part is appended after its holes' islands: islands come first.
void collectParts(const ClipperLib::PolyNode& node, std::vector<PolygonsPart>& parts)
{
    for (const ClipperLib::PolyNode* outline : node.Childs)
    {
        // The part stays a local until its holes are done, so the recursion can grow the list
        // without invalidating it. An outline with a hole and an island in that hole gives the
        // island's part, then the outline with its hole.
        PolygonsPart part;
        part.add(ConstPolygonRef(outline->Contour));
        for (const ClipperLib::PolyNode* hole : outline->Childs)
        {
            part.add(ConstPolygonRef(hole->Contour));
            collectParts(*hole, parts);
        }
        parts.push_back(std::move(part));
    }
}

// Each outline's entry is made before its holes' islands: outer parts come first.
void collectPartsView(const ClipperLib::PolyNode& node, PartsView& view, Polygons& reordered)
{
    for (const ClipperLib::PolyNode* outline : node.Childs)
    {
        view.emplace_back();
        const size_t entry = view.size() - 1; // An index, since recursion grows the view.
        // The index is taken before the path is added, so it names the slot the path is about to
        // fill. An outline with a hole and an island in it is stored as 0, 1 and 2, and the view
        // becomes {0, 1}, {2}.
        view[entry].push_back(static_cast<unsigned int>(reordered.size()));
        reordered.add(ConstPolygonRef(outline->Contour));
        for (const ClipperLib::PolyNode* hole : outline->Childs)
        {
            view[entry].push_back(static_cast<unsigned int>(reordered.size()));
            reordered.add(ConstPolygonRef(hole->Contour));
            collectPartsView(*hole, view, reordered);
        }
    }
}

void collectByDepth(const ClipperLib::PolyNode& node, size_t depth, std::vector<Polygons>& result)
{
    for (const ClipperLib::PolyNode* child : node.Childs)
    {
        // Levels are created on first use. A child is reached through its parent, which has
        // already filled the level above, so no level in between stays empty.
        if (result.size() <= depth)
        {
            result.resize(depth + 1);
        }
        result[depth].add(ConstPolygonRef(child->Contour));
        collectByDepth(*child, depth + 1, result);
    }
}

// keep_filled: outlines and filled holes (recursing into them); otherwise only
// the empty holes of this level's outlines.
void collectHoles(const ClipperLib::PolyNode& node, bool keep_filled, Polygons& result)
{
    for (const ClipperLib::PolyNode* outline : node.Childs)
    {
        if (keep_filled)
        {
            result.add(ConstPolygonRef(outline->Contour));
        }
        for (const ClipperLib::PolyNode* hole : outline->Childs)
        {
            // In filled mode, a hole without islands is left out, which makes that area solid. In
            // the other mode only holes without islands pass, and the recursion into them finds
            // nothing, so empty holes inside islands are not reported.
            if ((hole->ChildCount() > 0) == keep_filled)
            {
                result.add(ConstPolygonRef(hole->Contour));
                collectHoles(*hole, keep_filled, result);
            }
        }
    }
}

} // namespace

std::vector<PolygonsPart> Polygons::splitIntoParts(bool union_all) const
{
    std::vector<PolygonsPart> parts;
    ClipperLib::PolyTree tree;
    // Non-zero filling makes nested outlines of the same direction one solid part, while even-odd
    // turns the inner one into a hole.
    unionIntoTree(paths, union_all ? ClipperLib::pftNonZero : ClipperLib::pftEvenOdd, tree, "splitting into parts");
    collectParts(tree, parts);
    return parts;
}

PartsView Polygons::splitIntoPartsView()
{
    PartsView view(*this);
    ClipperLib::PolyTree tree;
    unionIntoTree(paths, ClipperLib::pftEvenOdd, tree, "splitting into parts");
    Polygons reordered;
    collectPartsView(tree, view, reordered);
    // The view's indices count in the reordered list, so the paths are replaced by it. Adding,
    // removing or reordering paths by other means later can make the view point at the wrong ones.
    paths = std::move(reordered.paths);
    return view;
}

PolygonsPart PartsView::assemblePart(size_t part_idx) const
{
    PolygonsPart part;
    // A -1 converted to size_t is the largest value, so this one comparison covers it too.
    if (part_idx >= size())
    {
        return part; // −1 asks for no part; any other missing index gets the same.
    }
    for (unsigned int path_idx : (*this)[part_idx])
    {
        part.add(polygons[path_idx]);
    }
    return part;
}

std::vector<Polygons> Polygons::sortByNesting() const
{
    std::vector<Polygons> result;
    ClipperLib::PolyTree tree;
    unionIntoTree(paths, ClipperLib::pftEvenOdd, tree, "sorting by nesting");
    // Entry 0 holds the outermost outlines, entry 1 their holes, entry 2 the islands in those
    // holes, and so on. An empty set gives an empty vector.
    collectByDepth(tree, 0, result);
    return result;
}

Polygons Polygons::getOutsidePolygons() const
{
    Polygons result;
    ClipperLib::PolyTree tree;
    unionIntoTree(paths, ClipperLib::pftEvenOdd, tree, "finding outer outlines");
    // Only the root's children are taken, without their holes, so the results are solid and
    // islands inside holes do not appear.
    for (const ClipperLib::PolyNode* outline : tree.Childs)
    {
        result.add(ConstPolygonRef(outline->Contour));
    }
    return result;
}

Polygons Polygons::removeEmptyHoles() const
{
    Polygons result;
    ClipperLib::PolyTree tree;
    unionIntoTree(paths, ClipperLib::pftEvenOdd, tree, "removing empty holes");
    collectHoles(tree, true, result);
    return result;
}

Polygons Polygons::getEmptyHoles() const
{
    Polygons result;
    ClipperLib::PolyTree tree;
    unionIntoTree(paths, ClipperLib::pftEvenOdd, tree, "finding empty holes");
    collectHoles(tree, false, result);
    return result;
}

// ---------------------------------------------------------------- Polygons: clean-up

void Polygons::removeSmallAreas(double min_area_size, bool remove_holes)
{
    if (remove_holes)
    {
        for (size_t i = 0; i < paths.size();)
        {
            // Coordinates are microns, so dividing by a million gives square millimetres: a 1000
            // by 1000 square counts as 1.0. The absolute value treats outlines and holes alike,
            // and a path exactly at the limit stays.
            if (std::abs(ClipperLib::Area(paths[i]) / 1000000.0) < min_area_size)
            {
                remove(i); // The moved-in path is examined in the same slot.
            }
            else
            {
                ++i;
            }
        }
        return;
    }

    // Small outlines are swapped behind kept_end; [removed_begin, size) then
    // holds exactly the removed outlines.
    size_t kept_end = paths.size();
    std::vector<size_t> small_holes;
    for (size_t i = 0; i < kept_end;)
    {
        const double area = ClipperLib::Area(paths[i]) / 1000000.0;
        if (std::abs(area) >= min_area_size)
        {
            ++i;
        }
        else if (area >= 0)
        {
            // A path with no area, including an empty one, is handled here as an outline, so the
            // holes collected below have a first point to test.
            --kept_end;
            std::swap(paths[i], paths[kept_end]); // The swapped-in path is examined next.
        }
        else
        {
            // A hole can be judged only once all small outlines are known. Its stored index stays
            // valid meanwhile, because later swaps touch only slots after it.
            small_holes.push_back(i);
            ++i;
        }
    }
    const size_t removed_begin = kept_end;
    // The point-in-polygon test below needs coordinates within the library's range; without small
    // holes it does not run.
    if (! small_holes.empty())
    {
        checkRange(paths, "removing small areas");
    }

    // A small hole goes when it lay in a removed outline (strictly inside;
    // on its boundary does not count). Holes are visited from the last, so
    // moving the last kept path into a freed slot never moves an unvisited hole.
    for (auto hole = small_holes.rbegin(); hole != small_holes.rend(); ++hole)
    {
        const IntPoint& first_point = paths[*hole].front();
        bool in_removed_outline = false;
        for (size_t outline = removed_begin; outline < paths.size(); ++outline)
        {
            if (ClipperLib::PointInPolygon(first_point, paths[outline]) == 1)
            {
                in_removed_outline = true;
                break;
            }
        }
        if (in_removed_outline)
        {
            --kept_end;
            // When the hole is itself the last kept path, shrinking the kept range is enough.
            if (*hole != kept_end)
            {
                paths[*hole] = std::move(paths[kept_end]);
            }
        }
    }
    // One cut drops the removed outlines together with the slots freed by holes.
    paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(kept_end), paths.end());
}

void Polygons::removeDegenerateVerts(bool for_polyline)
{
    // A point is degenerate when the path turns straight back at it or repeats
    // it: then the dot product equals minus the product of the (truncated)
    // leg lengths; a zero-length leg always satisfies this.
    const auto isDegenerate = [](const IntPoint& last, const IntPoint& now, const IntPoint& next)
    {
        // From (0,0) to (100,0) and back to (40,0), the legs are (100,0) and (-60,0); their dot
        // product -6000 equals -(100 * 60), so the middle point is degenerate.
        const IntPoint last_leg = now - last;
        const IntPoint next_leg = next - now;
        return dot(last_leg, next_leg) == -1 * vSize(last_leg) * vSize(next_leg);
    };

    for (size_t poly_idx = 0; poly_idx < paths.size(); ++poly_idx)
    {
        const ClipperLib::Path& poly = paths[poly_idx];
        const size_t count = poly.size();
        if (for_polyline && count < 3)
        {
            continue; // Only end points, which a polyline always keeps.
        }
        ClipperLib::Path result;
        result.reserve(count);
        bool changed = false;
        // A polyline's end points are copied outside the loop and not tested; for a polygon, the
        // first and last points are tested like the others.
        const size_t first = for_polyline ? 1 : 0;
        const size_t stop = for_polyline ? count - 1 : count;
        if (for_polyline)
        {
            result.push_back(poly.front());
        }
        for (size_t idx = first; idx < stop; ++idx)
        {
            const IntPoint& last = result.empty() ? poly.back() : result.back();
            // After a polygon's last point the next one is the first kept; while
            // nothing is kept yet that is still the path's own first point.
            const IntPoint next = (idx + 1 < count) ? poly[idx + 1] : (result.empty() ? poly.front() : result.front());
            if (isDegenerate(last, poly[idx], next))
            {
                changed = true;
                // Dropping a point gives the kept point before it a new successor, so that one is
                // tested again. For (0,0), (50,0), (100,0), (20,0), dropping (100,0) makes (50,0)
                // turn straight back toward (20,0), and it goes as well. The first kept point is
                // not removed here.
                while (result.size() >= 2 && isDegenerate(result[result.size() - 2], result.back(), next))
                {
                    result.pop_back();
                }
            }
            else
            {
                result.push_back(poly[idx]);
            }
        }
        if (for_polyline)
        {
            result.push_back(poly.back());
        }
        if (! changed)
        {
            continue;
        }
        // A polygon reduced below three points encloses nothing and is removed whole; a polyline
        // keeps at least its two ends.
        if (! for_polyline && result.size() < 3)
        {
            remove(poly_idx);
            --poly_idx; // Wraps at 0 and comes back with the loop's increment.
        }
        else
        {
            paths[poly_idx] = std::move(result);
        }
    }
}

void Polygons::removeColinearEdges(double max_deviation_angle)
{
    // Brings the angle into the range from 0 up to a full turn: -0.1 becomes about 6.18. The inner
    // fmod can be negative, hence the added turn and the second fmod.
    const double angle = std::fmod(std::fmod(max_deviation_angle, 2 * M_PI) + 2 * M_PI, 2 * M_PI);
    for (size_t i = 0; i < paths.size(); ++i)
    {
        PolygonRef(paths[i]).removeColinearEdges(angle);
        // A sweep over four points can drop two of them, so the three-point floor inside the
        // path's own method does not rule out a shorter result.
        if (paths[i].size() < 3)
        {
            remove(i);
            --i; // Wraps at 0 and comes back with the loop's increment.
        }
    }
}

void Polygons::makeConvex()
{
    for (ClipperLib::Path& poly : paths)
    {
        const size_t count = poly.size();
        if (count < 4)
        {
            continue;
        }
        // The leftmost point, and the lowest among equals, is a corner of the convex hull, so the
        // walk can start there without having to drop it later.
        size_t start = 0;
        for (size_t i = 1; i < count; ++i)
        {
            if (poly[i].X < poly[start].X || (poly[i].X == poly[start].X && poly[i].Y < poly[start].Y))
            {
                start = i;
            }
        }
        ClipperLib::Path convex;
        convex.reserve(count + 1);
        convex.push_back(poly[start]);
        // Running up to count brings the start vertex round once more as a candidate, so that
        // points just before it are tested against the closing edge.
        for (size_t i = 1; i <= count; ++i)
        {
            const IntPoint& candidate = poly[(start + i) % count];
            // Points are dropped while the path turns right or runs straight on toward the
            // candidate, which leaves left turns only. The walk thus expects counter-clockwise
            // paths. Each drop exposes an earlier point, hence the loop.
            while (convex.size() >= 2 && cross(convex.back() - convex[convex.size() - 2], candidate - convex[convex.size() - 2]) <= 0)
            {
                convex.pop_back();
            }
            convex.push_back(candidate);
        }
        convex.pop_back(); // The start vertex came round again.
        poly = std::move(convex);
    }
}

// ---------------------------------------------------------------- Polygons: derived shapes

Polygons Polygons::approxConvexHull(int extra_outset) const
{
    // Growing each path by 100 mm and shrinking the merged result back closes
    // every concavity narrower than about 200 mm.
    constexpr int overshoot = 100000;
    checkRange(paths, "hull approximation");
    // One slot per path, so that results can be picked in sorted order later on.
    std::vector<ClipperLib::Paths> grown_paths(paths.size());
    for (std::size_t path_idx = 0; path_idx < paths.size(); ++path_idx)
    {
        clipperCall(
            "hull approximation",
            [&]
            {
                ClipperLib::ClipperOffset offsetter(1.2, arc_tolerance);
                offsetter.AddPath(paths[path_idx], ClipperLib::jtRound, ClipperLib::etClosedPolygon);
                offsetter.Execute(grown_paths[path_idx], overshoot);
            });
    }

    // A few paths are merged at once. Many small ones (a plate of pins) grow
    // into discs that nearly all overlap: merged at once they make a sweep
    // over millions of crossing edges, so neighbours are merged first, in
    // groups and then pairwise, and each merge stays small.
    constexpr std::size_t merged_at_once = 64;
    if (paths.size() <= merged_at_once)
    {
        Polygons grown;
        for (ClipperLib::Paths& offset_paths : grown_paths)
        {
            grown.paths.insert(grown.paths.end(), offset_paths.begin(), offset_paths.end());
        }
        // The shrink undoes the growth except for the requested outset: with 500 extra, the merged
        // shape is offset by 500 - 100000 = -99500.
        return grown.unionPolygons().offset(extra_outset - overshoot, ClipperLib::jtRound);
    }
    std::vector<std::size_t> order(paths.size());
    std::vector<ClipperLib::IntPoint> corner(paths.size(), ClipperLib::IntPoint(0, 0));
    for (std::size_t path_idx = 0; path_idx < paths.size(); ++path_idx)
    {
        order[path_idx] = path_idx;
        if (! paths[path_idx].empty())
        {
            corner[path_idx] = paths[path_idx].front();
        }
    }
    // Sorting by first point puts paths with similar X next to each other. The index as last key
    // settles equal corners, so the order does not depend on the sort's handling of ties. Empty
    // paths sort as if at the origin.
    std::sort(order.begin(), order.end(),
              [&corner](std::size_t a, std::size_t b) { return std::tie(corner[a].X, corner[a].Y, a) < std::tie(corner[b].X, corner[b].Y, b); });
    constexpr std::size_t group_size = 16;
    std::vector<Polygons> merged;
    // For 100 paths this makes six groups of 16 and one of 4; the pairwise rounds then go from 7
    // to 4, 2 and 1.
    for (std::size_t start = 0; start < order.size(); start += group_size)
    {
        Polygons group;
        for (std::size_t i = start; i < std::min(order.size(), start + group_size); ++i)
        {
            ClipperLib::Paths& offset_paths = grown_paths[order[i]];
            group.paths.insert(group.paths.end(), offset_paths.begin(), offset_paths.end());
        }
        merged.push_back(group.unionPolygons());
    }
    while (merged.size() > 1)
    {
        std::vector<Polygons> next;
        for (std::size_t i = 0; i < merged.size(); i += 2)
        {
            if (i + 1 < merged.size())
            {
                merged[i].add(merged[i + 1]);
                next.push_back(merged[i].unionPolygons());
            }
            else
            {
                // With an odd count, the last set has no partner and moves on to the next round as
                // it is.
                next.push_back(std::move(merged[i]));
            }
        }
        merged = std::move(next);
    }
    // More than 64 paths reach this point, so at least one group was made and front() exists.
    return merged.front().offset(extra_outset - overshoot, ClipperLib::jtRound);
}

Polygons Polygons::tubeShape(int inner_offset, int outer_offset) const
{
    // The grown shape minus the shrunken one leaves a band along the outline. For a square 1000
    // wide with an inner offset of 100 and an outer of 200, the band lies between squares 800 and
    // 1400 wide. If shrinking leaves nothing, the whole grown shape remains.
    return offset(outer_offset).difference(offset(-inner_offset));
}

} // namespace plyra

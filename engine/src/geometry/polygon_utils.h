// PolygonUtils: nearest boundary points, moving points into or out of areas,
// collision tests, outline repair, many-polygon union and box reduction.
#pragma once

#include "geometry/aabb.h"
#include "geometry/intpoint.h"
#include "geometry/paths_point_index.h"
#include "geometry/point_matrix.h"
#include "geometry/polygon.h"
#include "geometry/grids/box_grid_index.h"
#include "geometry/grids/sparse_line_grid.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace plyra
{

//! The unset index of ClosestPolygonPoint (all bits set).
constexpr unsigned int NO_INDEX = std::numeric_limits<unsigned int>::max();

//! Returned where no point can be formed: both coordinates at the smallest 64-bit value.
inline const IntPoint no_point(std::numeric_limits<coord_t>::min(), std::numeric_limits<coord_t>::min());

/*!
 * A point on a polygon's boundary: where it is, the path it lies on and the
 * vertex that starts its segment (which runs to the next vertex, the last
 * vertex followed by the first). Valid when point_idx is not NO_INDEX.
 */
struct ClosestPolygonPoint
{
    IntPoint location;
    std::optional<ConstPolygonRef> poly; //!< the path; absent in some unset results
    unsigned int poly_idx; //!< index of the path in its Polygons, or NO_INDEX
    unsigned int point_idx; //!< start vertex of the segment, or NO_INDEX

    //! Unset, without a path.
    ClosestPolygonPoint()
        : location(0, 0)
        , poly_idx(NO_INDEX)
        , point_idx(NO_INDEX)
    {
    }
    //! Unset, keeping the path it was searched on.
    explicit ClosestPolygonPoint(ConstPolygonRef polygon)
        : location(0, 0)
        , poly(polygon)
        , poly_idx(NO_INDEX)
        , point_idx(NO_INDEX)
    {
    }
    ClosestPolygonPoint(const IntPoint& location, unsigned int point_idx, ConstPolygonRef polygon, unsigned int poly_idx = NO_INDEX)
        : location(location)
        , poly(polygon)
        , poly_idx(poly_idx)
        , point_idx(point_idx)
    {
    }

    bool isValid() const
    {
        return point_idx != NO_INDEX;
    }
    IntPoint p() const
    {
        return location;
    }
};

//! A point at a given distance and the walk index of the segment it lies on.
struct GivenDistPoint
{
    IntPoint location;
    int pos;
};

//! Every polygon segment, filed in every cell it crosses.
using LocToLineGrid = SparseLineGrid<PolygonsPointIndex, PolygonsPointIndexSegmentLocator>;

/*!
 * Added to a squared distance to make some candidates less attractive. An
 * empty function raises std::bad_function_call when called.
 */
using PenaltyFunction = std::function<int(IntPoint)>;

class PolygonUtils
{
public:
    //! The penalty of every point: 0.
    static int noPenalty(IntPoint);

    //! The direction into a counter-clockwise polygon at vertex point_idx (not normalised).
    static IntPoint getVertexInwardNormal(ConstPolygonRef poly, unsigned int point_idx);

    //! Vertex point_idx moved along its inward normal by -offset: a positive offset moves it outward.
    static IntPoint getBoundaryPointWithOffset(ConstPolygonRef poly, unsigned int point_idx, int64_t offset);

    //! The point distance inside (negative: outside) from a boundary point; no_point for an unset input.
    static IntPoint moveInside(const ClosestPolygonPoint& cpp, int distance);

    //! The boundary point moved by inset along the inward normal of the nearer end of its segment; no_point for an unset input.
    static IntPoint moveInsideAtCorner(const ClosestPolygonPoint& cpp, coord_t inset);

    /*!
     * Moves from to distance inside the nearest boundary of polygons (outside
     * for a negative distance). A point already deeper than distance stays; a
     * point on the wrong side stays unless it is within sqrt(max_dist2).
     * Returns the index of the polygon used, or NO_INDEX when from stayed
     * for being too far away.
     */
    static unsigned int moveInside(const Polygons& polygons, IntPoint& from, int distance = 0, int64_t max_dist2 = std::numeric_limits<int64_t>::max());

    /*!
     * As moveInside, with the same result, looking only at the polygons near
     * from: \p boxes holds the box of every polygon of \p polygons, by index.
     */
    static unsigned int moveInside(const Polygons& polygons, BoxGridIndex& boxes, IntPoint& from, int distance, int64_t max_dist2);

    //! As Polygons::inside, looking only at the polygons whose box (in \p boxes, by index) holds the point.
    static bool inside(const Polygons& polygons, const BoxGridIndex& boxes, const IntPoint& point, bool border_result);

    /*!
     * As moveInside, through the location-to-line grid when one is given.
     * Returns the boundary point used; unset (keeping its path) when from was
     * too far away to move.
     */
    static ClosestPolygonPoint findAndMoveInside(const Polygons& polygons, IntPoint& from, int distance = 0, int64_t max_dist2 = std::numeric_limits<int64_t>::max(), const Polygons* loc_to_line_polygons = nullptr, const LocToLineGrid* loc_to_line_grid = nullptr);

    /*!
     * Makes sure from ends inside closest's area (positive
     * preferred_dist_inside) or outside it (otherwise), moving it by half the
     * distance first and through an offset outline when that is not enough.
     * Returns closest, or an unset point when no position was found.
     */
    static ClosestPolygonPoint ensureInsideOrOutside(const Polygons& polygons, IntPoint& from, const ClosestPolygonPoint& closest, int preferred_dist_inside, const Polygons* loc_to_line_polygons = nullptr, const LocToLineGrid* loc_to_line_grid = nullptr, const PenaltyFunction& penalty = noPenalty);

    //! The nearest boundary point over all polygons (squared distance plus penalty).
    static ClosestPolygonPoint findClosest(const IntPoint& from, const Polygons& polygons, const PenaltyFunction& penalty = noPenalty);

    //! The nearest boundary point of one polygon.
    static ClosestPolygonPoint findClosest(const IntPoint& from, ConstPolygonRef polygon, const PenaltyFunction& penalty = noPenalty);

    //! The nearest vertex; (null, 0, 0) when the set has none.
    static PolygonsPointIndex findNearestVert(const IntPoint& from, const Polygons& polygons);

    //! A new grid of every segment of polygons; polygons must outlive it and stay unchanged.
    static std::unique_ptr<LocToLineGrid> createLocToLineGrid(const Polygons& polygons, int square_size);

    //! The nearest point on the segments filed within one cell of from; nothing when none is.
    static std::optional<ClosestPolygonPoint> findClose(const IntPoint& from, const Polygons& polygons, const LocToLineGrid& loc_to_line, const PenaltyFunction& penalty = noPenalty);

    /*!
     * For every vertex of from, and every grid cell along its segments, the
     * pair (point on from, nearest point on destination) where the grid finds one.
     */
    static std::vector<std::pair<ClosestPolygonPoint, ClosestPolygonPoint>> findClose(ConstPolygonRef from, const Polygons& destination, const LocToLineGrid& destination_loc_to_line);

    //! The nearest point reached by walking from start_idx in direction (+1 or -1) while points get nearer.
    static ClosestPolygonPoint walkToClosest(const IntPoint& from, ConstPolygonRef polygon, int start_idx, int direction);

    //! The better of the two walks; ties go to the backward walk.
    static ClosestPolygonPoint walkToClosest(const IntPoint& from, ConstPolygonRef polygon, int start_idx);

    //! Refines both points in place toward the closest pair of their polygons (at most 100 rounds).
    static void findSmallestConnection(ClosestPolygonPoint& poly1_result, ClosestPolygonPoint& poly2_result);

    /*!
     * Appends n_dots points spread evenly along the path from start to end
     * (once around when they are the same vertex; then the start vertex
     * itself is the first of them). n_dots 0 appends nothing.
     */
    static void spreadDots(const PolygonsPointIndex& start, const PolygonsPointIndex& end, unsigned int n_dots, std::vector<ClosestPolygonPoint>& result);

    /*!
     * The first point along poly, walking from walk index start_idx (walk
     * index k is vertex (k + poly_start_idx) % size), that lies dist from
     * from. False, result untouched, when there is none.
     */
    static bool getNextPointWithDistance(const IntPoint& from, int64_t dist, ConstPolygonRef poly, int start_idx, int poly_start_idx, GivenDistPoint& result);

    //! Whether a segment filed in the grid crosses from-to; segments of at most one micron never do.
    static bool polygonCollidesWithLineSegment(const IntPoint& from, const IntPoint& to, const LocToLineGrid& loc_to_line, PolygonsPointIndex* collision_result = nullptr);

    //! Whether poly, rotated by matrix, crosses the horizontal segment transformed_start-transformed_end.
    static bool polygonCollidesWithLineSegment(ConstPolygonRef poly, const IntPoint& transformed_start, const IntPoint& transformed_end, const PointMatrix& matrix);

    //! Whether any polygon crosses start-end; a segment from a point to itself never collides.
    static bool polygonCollidesWithLineSegment(const Polygons& polygons, const IntPoint& start, const IntPoint& end);

    /*!
     * Pushes vertices that come within about epsilon / 2 of another segment
     * away from it, then simplifies the set into strictly simple polygons
     * (even-odd). epsilon below 1 only simplifies.
     */
    static void fixSelfIntersections(coord_t epsilon, Polygons& polygons);

    //! The union of many polygons, by halving the set so that each union stays small.
    static Polygons unionManySmall(const Polygons& polygons);

    /*!
     * How wide a roundish path is at least (a branch circle, stretched, or
     * a few of them united): the least width across its convex hull, less
     * twice the deepest dip of the path below the hull, since two dips may
     * face each other. -1 when a corner of the hull is sharper than a right
     * angle (a wedge narrows for long) and for paths of more than max_points
     * points, which are not measured.
     */
    static coord_t roundishWidth(ConstPolygonRef path, size_t max_points = 128);

    /*!
     * The union of many groups of polygons, each group a whole area with its
     * own holes (a group is never split, so a hole always meets its
     * outline). The groups are halved by place, along the wider side of
     * their boxes, so that the unions of the halves stay local and small:
     * thousands of overlapping circles unite in a fraction of one union of
     * them all. Groups whose boxes share a centre stay in their given
     * order, so the same groups give the same result.
     */
    static Polygons unionGroups(std::vector<Polygons> groups);

    /*!
     * Drops the points of src that, with both remaining neighbours, lie
     * beyond one side of box; what lies inside the box keeps its shape. Any
     * path of fewer than 3 points makes the whole result empty.
     */
    static Polygons clipPolygonWithAABB(const Polygons& src, const AABB& box);

    /*!
     * Adds the paths of src to result, cut down as clipPolygonWithAABB cuts
     * them: every edge that reaches into box stays as it is, so any boolean
     * operation gives the same result inside box as with src itself. A path
     * that lies wholly inside box is copied; paths of fewer than 3 points
     * hold no area and are left out.
     */
    static void addNearAABB(const Polygons& src, const AABB& box, Polygons& result);
    //! addNearAABB for one path.
    static void addNearAABB(ConstPolygonRef path, const AABB& box, Polygons& result);
};

} // namespace plyra

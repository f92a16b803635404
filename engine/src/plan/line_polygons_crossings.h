// LinePolygonsCrossings: combs one straight travel around the boundary polygons it crosses.
#ifndef PLYRA_PATHPLANNING_LINE_POLYGONS_CROSSINGS_H
#define PLYRA_PATHPLANNING_LINE_POLYGONS_CROSSINGS_H

#include "plan/comb_legs.h"
#include "geometry/intpoint.h"
#include "geometry/point_matrix.h"
#include "geometry/polygon.h"
#include "geometry/polygon_utils.h"

#include <vector>

namespace plyra
{

/*!
 * The geometric core of combing. The straight line from start to end is
 * turned onto the +X axis; every boundary polygon it crosses twice is walked
 * around on its shorter side (the boundary points moved by `dist_to_move`),
 * and the result is then shortened wherever a straight segment is free.
 *
 * Short-lived: one object per leg, made inside comb().
 */
class LinePolygonsCrossings
{
public:
    /*!
     * Combs the travel from \p start to \p end within \p boundary.
     *
     * \param grid The location-to-line grid of \p boundary.
     * \param result Receives the start point, the points around the crossed
     * polygons and the end point; nothing when false is returned.
     * \param dist_to_move Offset of the boundary points (negative: into the
     * area, as combing inside passes it; positive: out of it).
     * \param straight_limit A travel no longer than this goes straight.
     * \param fail_on_unavoidable_obstacles Fail when start and end lie in
     * different areas (an odd number of crossings).
     * \return false only for an unavoidable obstacle.
     */
    static bool comb(const Polygons& boundary, const LocToLineGrid& grid, const IntPoint& start, const IntPoint& end, CombLeg& result, coord_t dist_to_move, coord_t straight_limit, bool fail_on_unavoidable_obstacles);

private:
    //! Where the travel line crosses one polygon edge.
    struct Crossing
    {
        unsigned int poly_idx;
        coord_t x; //!< X in the rotated frame
        unsigned int min_idx; //!< the vertex that ends the crossed edge
    };

    std::vector<Crossing> crossings;
    const Polygons& boundary;
    const LocToLineGrid& grid;
    IntPoint start_point;
    IntPoint end_point;
    coord_t dist_to_move;
    PointMatrix transformation_matrix;
    IntPoint transformed_start_point;
    IntPoint transformed_end_point;

    LinePolygonsCrossings(const Polygons& boundary, const LocToLineGrid& grid, const IntPoint& start, const IntPoint& end, coord_t dist_to_move);

    //! Whether the straight travel crosses the boundary (strictly between its ends); sets up the rotated frame.
    bool lineSegmentCollidesWithBoundary();

    //! Records every crossing of the scanline; false when an odd count shows an unavoidable obstacle.
    bool calcScanlineCrossings(bool fail_on_unavoidable_obstacles);

    //! The travel with every twice-crossed polygon walked around: start, points around, end.
    void getBasicCombingPath(std::vector<IntPoint>& combed_path);

    //! Appends the way around one polygon from crossing \p from to crossing \p to, on its shorter side.
    void getCombingPathAroundPolygon(const Crossing& from, const Crossing& to, std::vector<IntPoint>& combed_path);

    //! Drops every point that a free straight segment can skip.
    void optimizePath(const std::vector<IntPoint>& comb_path, std::vector<IntPoint>& optimized_comb_path);

    bool collides(const IntPoint& a, const IntPoint& b) const;
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_LINE_POLYGONS_CROSSINGS_H

// PolylineStitcher: joins open lines whose ends lie close together into longer lines and closed loops.
#pragma once

#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"
#include "geometry/paths_point_index.h"
#include "geometry/polygon.h"

namespace plyra
{

/*!
 * Joins open polylines end to end. A chain starts as a copy of an unused
 * line and grows at its end by the nearest free line end within the maximum
 * stitch distance; then it is reversed and grows at its other end the same
 * way. A chain that comes back near its own start (and is long enough to be
 * a loop) is finished as a closed polygon instead.
 *
 * Two instances exist, which differ only in a few per-line rules:
 * - PolylineStitcher<Polygons, Polygon, IntPoint>: plain polylines. Any line
 *   may join in either direction; an open chain is returned in the direction
 *   of the last pass (reversed with respect to its first line).
 * - PolylineStitcher<VariableWidthLines, ExtrusionLine, ExtrusionJunction>:
 *   variable-width wall lines. Lines join only lines of equal is_odd; even
 *   lines join only in their own direction, and an even open chain is
 *   returned in its first line's direction. A chain started from an odd line
 *   prefers to close until an odd line joins it.
 */
template<typename Paths, typename Path, typename Junction>
class PolylineStitcher
{
public:
    /*!
     * Stitches \p lines, appending open chains to \p result_lines and closed
     * chains to \p result_polygons. The input is not changed; every input line
     * ends up in exactly one output line or polygon (a line without points is
     * passed on to \p result_lines as it is). A closed chain is appended as it
     * was built: its last point may repeat or lie near its first.
     *
     * \param max_stitch_distance Line ends farther apart than this are not
     * joined; it is also the grid's cell size (at least 1).
     * \param snap_distance A joined line end this close to the chain's end is
     * left out instead of adding a tiny segment; a join this close ends the
     * search for better candidates.
     * \throws GeometryError for more lines or points than a vertex index can address.
     */
    static void stitch(const Paths& lines, Paths& result_lines, Paths& result_polygons, coord_t max_stitch_distance = 10, coord_t snap_distance = 10);

    /*!
     * The same, for lines the caller no longer needs: variable-width lines
     * hand their points on instead of being copied, and are left without
     * points.
     */
    static void stitch(Paths&& lines, Paths& result_lines, Paths& result_polygons, coord_t max_stitch_distance = 10, coord_t snap_distance = 10);
};

extern template class PolylineStitcher<Polygons, Polygon, IntPoint>;
extern template class PolylineStitcher<VariableWidthLines, ExtrusionLine, ExtrusionJunction>;

} // namespace plyra

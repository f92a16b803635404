// Simplify: removes the least important vertices of polygons and variable-width lines within three limits.
#pragma once

#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

namespace plyra
{

/*!
 * Reduces the vertex count of outlines and wall lines while the result stays
 * within three limits. Vertices are visited in order of importance (their
 * squared distance from the line through their neighbours), least important
 * first, and removed or merged into a neighbouring corner while that keeps the
 * outline within the allowed deviation.
 *
 * The cheaper single-pass simplification of one path is PolygonRef::simplify
 * and Polygons::simplify.
 */
class Simplify
{
public:
    /*!
     * \param max_resolution Segments at most this long (microns) may lose a
     * vertex even when it moves the outline.
     * \param max_deviation The distance (microns) by which the outline may move.
     * \param max_area_deviation The extrusion area (square microns) by which a
     * wall line may change where widths differ; a negative value keeps every
     * vertex that lies more than 5 microns off the line through its neighbours.
     */
    Simplify(coord_t max_resolution, coord_t max_deviation, coord_t max_area_deviation);

    //! Every path simplified as a polygon; those that simplify to nothing are left out.
    Polygons polygons(const Polygons& polygons) const;

    //! One polygon simplified; empty when fewer than 3 vertices or only a tiny triangle remain.
    Polygon polygon(ConstPolygonRef polygon) const;

    /*!
     * One variable-width line simplified, read as closed when \p is_closed.
     * The ends of an open line always stay. The result keeps the line's
     * fields; it has no junctions when too few, or only a tiny triangle, remain.
     */
    ExtrusionLine extrusionLine(const ExtrusionLine& line, bool is_closed) const;

private:
    coord_t max_resolution; //!< Segment length below which a vertex may go (microns).
    coord_t max_deviation; //!< Distance by which the outline may move (microns).
    coord_t max_area_deviation; //!< Extrusion area by which a wall line may change (square microns).
};

} // namespace plyra

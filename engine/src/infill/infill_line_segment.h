// InfillLineSegment: one piece of a connected infill chain, linked to its neighbours at both ends.
#pragma once

#include "geometry/intpoint.h"

#include <cstddef>

namespace plyra
{

/*!
 * A straight piece of infill: a scan segment, a stretch along a contour edge
 * to that edge's end vertex (border segment), or a stretch along an edge
 * between two line ends (connecting segment).
 *
 * The vertex index of an end is the index of the contour vertex that ends
 * the contour edge the end lies on; the polygon index names the contour
 * polygon. The links are not owned: the Infill that makes the segments keeps
 * them and releases them all after the chains are written out.
 */
struct InfillLineSegment
{
    IntPoint start;
    size_t start_segment; //!< vertex index of the start's contour edge
    size_t start_polygon;
    IntPoint end;
    size_t end_segment; //!< vertex index of the end's contour edge
    size_t end_polygon;
    InfillLineSegment* previous = nullptr; //!< the neighbour linked at the start
    InfillLineSegment* next = nullptr; //!< the neighbour linked at the end

    InfillLineSegment(const IntPoint& start, size_t start_segment, size_t start_polygon, const IntPoint& end, size_t end_segment, size_t end_polygon)
        : start(start), start_segment(start_segment), start_polygon(start_polygon), end(end), end_segment(end_segment), end_polygon(end_polygon)
    {
    }
};

} // namespace plyra

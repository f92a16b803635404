// VoronoiUtils: between the engine's integer geometry and Boost's Voronoi diagram of polygon segments.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <boost/polygon/voronoi.hpp>

#include <vector>

namespace plyra
{

/*!
 * One boundary segment of an outline, by position: from vertex point_idx of
 * polygon poly_idx to the vertex after it (wrapping). A record without
 * polygons yields (0, 0) for both ends.
 */
struct PolygonsSegmentIndex
{
    const Polygons* polygons = nullptr;
    unsigned int poly_idx = 0;
    unsigned int point_idx = 0;

    PolygonsSegmentIndex() = default;
    PolygonsSegmentIndex(const Polygons* polygons, unsigned int poly_idx, unsigned int point_idx) : polygons(polygons), poly_idx(poly_idx), point_idx(point_idx) {}

    IntPoint from() const;
    IntPoint to() const;
};

class VoronoiUtils
{
public:
    using vd_t = boost::polygon::voronoi_diagram<double>;

    /*!
     * A Voronoi vertex rounded to microns, halves away from zero. Vertices far
     * outside any outline saturate instead of overflowing.
     */
    static IntPoint p(const vd_t::vertex_type* node);

    /*!
     * The point site of a point cell: the `to` of its segment for a segment
     * start point, the `from` for a segment end point, else the point site.
     * Warns (every time) when the cell holds no point.
     */
    static IntPoint getSourcePoint(const vd_t::cell_type& cell, const std::vector<IntPoint>& points, const std::vector<PolygonsSegmentIndex>& segments);

    /*!
     * The segment record of a segment cell. Warns (every time) when the cell
     * holds no segment, and uses the same index. An index outside the list
     * gives an empty record.
     */
    static const PolygonsSegmentIndex& getSourceSegment(const vd_t::cell_type& cell, const std::vector<IntPoint>& points, const std::vector<PolygonsSegmentIndex>& segments);

    /*!
     * Points along the parabolic Voronoi edge between point \p p and
     * \p segment, from \p s to \p e, about \p approximate_step_size apart,
     * with the apex and the two transition markings (where the edge's slope
     * reaches \p transitioning_angle) inserted where they fall inside. A
     * segment of zero length, or a point on the segment's line, gives {s, e}.
     */
    static std::vector<IntPoint> discretizeParabola(
        const IntPoint& p, const PolygonsSegmentIndex& segment, const IntPoint& s, const IntPoint& e, coord_t approximate_step_size, float transitioning_angle);
};

} // namespace plyra

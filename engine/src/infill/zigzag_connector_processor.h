// ZigzagConnectorProcessor and NoZigZagConnectorProcessor: turn the contour pieces between scan-line crossings into zigzag connectors.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/point_matrix.h"
#include "geometry/polygon.h"

#include <vector>

namespace plyra
{

/*!
 * Follows the contour of the area while the scan-line engine walks it: every
 * vertex and every crossing with a scan line is registered in contour order.
 * The stretches of contour between two crossings (connectors) are emitted as
 * two-point lines when they join two scan lines the zigzag uses; stretches
 * that start and end on the same scan line are end pieces.
 *
 * Points are registered in the rotated frame and emitted un-rotated.
 */
class ZigzagConnectorProcessor
{
public:
    /*!
     * \param rotation_matrix The scan-line frame (not owned).
     * \param result Where the connector lines go (not owned).
     * \param use_end_pieces Print the end pieces.
     * \param connected_endpieces Also print the last segment of an end piece.
     * \param skip_some_zags Leave out every zag_skip_count-th zag.
     * \param zag_skip_count n of the above.
     */
    ZigzagConnectorProcessor(const PointMatrix& rotation_matrix, Polygons& result, bool use_end_pieces, bool connected_endpieces, bool skip_some_zags, int zag_skip_count);
    virtual ~ZigzagConnectorProcessor() = default;

    //! A contour vertex, in contour order.
    virtual void registerVertex(const IntPoint& vertex);
    //! A crossing of the contour with scan line scanline_index, in contour order.
    virtual void registerScanlineSegmentIntersection(const IntPoint& intersection, int scanline_index);
    //! The end of one contour polygon.
    virtual void registerPolyFinished();

protected:
    //! Whether the zag that ends on scan line last (or last − 1 when it goes left) is one to leave out.
    bool shouldSkipZag(int from_index, int to_index) const;
    //! Emits the segments of a connector; an end piece's last segment only with connected end pieces.
    void addConnector(std::vector<IntPoint>& points, bool is_endpiece);
    //! Emits one segment unless it is shorter than the minimum; then the next segment starts at from.
    void addConnectorSegment(const IntPoint& from, IntPoint& to);

    const PointMatrix& rotation_matrix;
    Polygons& result;
    bool use_end_pieces;
    bool connected_endpieces;
    int skip_some_zags;
    int zag_skip_count;
    bool is_first_connector = true;
    int first_connector_end_scanline_index = 0;
    int last_connector_index = 0;
    //! Segments shorter than this (microns) are merged into the next one.
    coord_t minimum_connection_length = 5;
    std::vector<IntPoint> first_connector;
    std::vector<IntPoint> current_connector;
};

//! For plain line sets: registers nothing and emits nothing.
class NoZigZagConnectorProcessor final : public ZigzagConnectorProcessor
{
public:
    NoZigZagConnectorProcessor(const PointMatrix& rotation_matrix, Polygons& result)
        : ZigzagConnectorProcessor(rotation_matrix, result, false, false, false, 0)
    {
    }

    void registerVertex(const IntPoint&) override {}
    void registerScanlineSegmentIntersection(const IntPoint&, int) override {}
    void registerPolyFinished() override {}
};

} // namespace plyra

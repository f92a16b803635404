// PolygonConnector: joins nearby closed loops into fewer, longer loops over
// short double bridges, so they print without travel moves in between.
#pragma once

#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace plyra
{

/*!
 * Two neighbouring loops are joined by a bridge: two short parallel
 * connections about one line width apart. The merged loop runs along the
 * first loop, crosses one connection, runs along the second loop and comes
 * back over the other connection.
 *
 * Works on Polygon loops (every vertex has the connector's line width) and on
 * closed ExtrusionLine loops (every junction has its own width). Open
 * variable-width lines and empty loops pass through unchanged.
 *
 * One connector is used by one thread at a time.
 */
class PolygonConnector
{
public:
    //! One end of a connection: a point on the edge that starts at point_index of its loop.
    template<typename Loop>
    struct ConnectionEnd
    {
        Loop* polygon;
        size_t point_index;
        IntPoint position;
    };

    //! A connection from a point on the loop being connected to a point on another loop.
    template<typename Loop>
    struct PolygonConnection
    {
        ConnectionEnd<Loop> from;
        ConnectionEnd<Loop> to;
    };

    //! Two connections between the same two loops.
    template<typename Loop>
    struct PolygonBridge
    {
        PolygonConnection<Loop> first;
        PolygonConnection<Loop> second;
    };

    //! line_width (microns) sets the search thresholds: loops whose lines are
    //! less than half a line width apart (edge to edge) are joined.
    explicit PolygonConnector(coord_t line_width);

    //! Adds copies of the closed polygons to connect.
    void add(const Polygons& input);
    //! Adds every line of every wall list to connect.
    void add(const std::vector<VariableWidthLines>& input);

    /*!
     * Connects what was added: output_polygons receives the connected
     * polygons, output_paths a single list with the connected lines.
     */
    void connect(Polygons& output_polygons, std::vector<VariableWidthLines>& output_paths);

    /*!
     * Connects the loops of to_connect (which is consumed): the loops are
     * taken from the end of the list, each joined with its best partner when
     * a bridge exists, the merged loop taking the partner's place.
     */
    template<typename Loop>
    std::vector<Loop> connect(std::vector<Loop>& to_connect);

    //! The bridge with the smallest gap between current and any loop of others.
    template<typename Loop>
    std::optional<PolygonBridge<Loop>> findBestBridge(Loop& current, std::vector<Loop>& others);

    //! The connection parallel to first, about average_width away, that does not cross it.
    template<typename Loop>
    std::optional<PolygonConnection<Loop>> findSecondConnection(const PolygonConnection<Loop>& first, coord_t average_width);

    /*!
     * Walks from start_index in direction (+1 or -1) to where the loop's
     * distance from the line line_start-line_end becomes distance.
     */
    template<typename Loop>
    std::optional<ConnectionEnd<Loop>> walkToLineDistance(Loop& loop, size_t start_index, coord_t distance, const IntPoint& line_start, const IntPoint& line_end, int direction);

    //! The empty space across a connection: its length minus half the line width at each end.
    template<typename Loop>
    coord_t connectionGap(const PolygonConnection<Loop>& connection) const;

    //! Writes the loop merged along bridge into result (the loop of bridge.first.to).
    template<typename Loop>
    void joinAlongBridge(const PolygonBridge<Loop>& bridge, Loop& result);

    coord_t line_width;
    std::vector<Polygon> input_polygons;
    std::vector<ExtrusionLine> input_paths;

private:
    //! The width at position on the edge from vertex point_index to the next.
    template<typename Loop>
    coord_t widthAt(const Loop& loop, size_t point_index, const IntPoint& position) const;
    template<typename Loop>
    coord_t widthAtVertex(const Loop& loop, size_t index) const;
};

} // namespace plyra

// ZigzagConnectorProcessor: the zigzag connectors along the contour.
#include "infill/zigzag_connector_processor.h"

namespace plyra
{

// Cuts each contour into connectors at its scan-line crossings and emits the ones the zigzag needs
// as two-point lines. Points gather in first_connector until the first crossing and in
// current_connector after it; a later crossing closes one connector and opens the next. A contour
// may start between two crossings, so its opening stretch is held back and joined to the closing
// one in registerPolyFinished, which also resets the state. A polygon must therefore be finished
// before points of the next one are registered.
ZigzagConnectorProcessor::ZigzagConnectorProcessor(const PointMatrix& rotation_matrix, Polygons& result, bool use_end_pieces, bool connected_endpieces, bool skip_some_zags, int zag_skip_count)
    : rotation_matrix(rotation_matrix)
    , result(result)
    , use_end_pieces(use_end_pieces)
    , connected_endpieces(connected_endpieces)
    , skip_some_zags(skip_some_zags ? 1 : 0)
    , zag_skip_count(zag_skip_count)
{
}

void ZigzagConnectorProcessor::registerVertex(const IntPoint& vertex)
{
    if (is_first_connector)
    {
        first_connector.push_back(vertex);
    }
    else
    {
        current_connector.push_back(vertex);
    }
}

bool ZigzagConnectorProcessor::shouldSkipZag(int from_index, int to_index) const
{
    if (skip_some_zags == 0 || zag_skip_count <= 0)
    {
        return false;
    }
    // The zag is numbered by the lower of its two neighbouring scan lines, so both directions
    // agree: with a count of 3, going 3 to 4 and going 4 to 3 both give 3 and are left out.
    const int reference = to_index - from_index >= 1 ? from_index : from_index - 1;
    // C++ keeps the sign of the dividend, as wanted.
    return reference % zag_skip_count == 0;
}

void ZigzagConnectorProcessor::registerScanlineSegmentIntersection(const IntPoint& intersection, int scanline_index)
{
    if (is_first_connector)
    {
        first_connector.push_back(intersection);
        first_connector_end_scanline_index = scanline_index;
        is_first_connector = false;
    }
    else
    {
        // The low bit also tells odd from even for negative indices, where % 2 would give -1.
        const bool is_even = (last_connector_index & 1) == 0;
        const bool skipped = shouldSkipZag(last_connector_index, scanline_index);
        const bool is_endpiece = scanline_index == last_connector_index;
        if ((is_even && ! is_endpiece && ! skipped) || (use_end_pieces && is_endpiece))
        {
            current_connector.push_back(intersection);
            addConnector(current_connector, is_endpiece);
        }
    }
    current_connector.clear();
    current_connector.push_back(intersection);
    last_connector_index = scanline_index;
}

void ZigzagConnectorProcessor::registerPolyFinished()
{
    bool add = false;
    bool is_endpiece = false;
    // A single crossing leaves both indices equal and makes an end piece, as does a contour that
    // met no scan line.
    if (! is_first_connector && last_connector_index != first_connector_end_scanline_index)
    {
        const bool is_even = (last_connector_index & 1) == 0;
        add = is_even && ! shouldSkipZag(last_connector_index, first_connector_end_scanline_index);
    }
    else
    {
        is_endpiece = true;
        add = use_end_pieces;
    }
    if (add)
    {
        current_connector.insert(current_connector.end(), first_connector.begin(), first_connector.end());
        first_connector.clear();
        addConnector(current_connector, is_endpiece);
    }

    is_first_connector = true;
    first_connector_end_scanline_index = 0;
    last_connector_index = 0;
    first_connector.clear();
    current_connector.clear();
}

void ZigzagConnectorProcessor::addConnector(std::vector<IntPoint>& points, bool is_endpiece)
{
    const size_t count = points.size();
    for (size_t i = 1; i + 1 < count; ++i)
    {
        addConnectorSegment(points[i - 1], points[i]);
    }
    if (count >= 2 && ! (is_endpiece && ! connected_endpieces))
    {
        addConnectorSegment(points[count - 2], points[count - 1]);
    }
}

void ZigzagConnectorProcessor::addConnectorSegment(const IntPoint& from, IntPoint& to)
{
    // With a minimum of 5, a step of 3 microns (9 < 25) is held over and the next one is measured
    // from the same start. This overwrites the caller's points, which both users of addConnector
    // clear afterwards.
    if (vSize2(to - from) < minimum_connection_length * minimum_connection_length)
    {
        // Too short to print: the next segment starts where this one did.
        to = from;
        return;
    }
    PolygonRef line = result.newPoly();
    line.add(rotation_matrix.unapply(from));
    line.add(rotation_matrix.unapply(to));
}

} // namespace plyra

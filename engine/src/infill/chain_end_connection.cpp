// InfillChains: line runs of an infill pattern and the joining of their ends along the outline.
#include "infill/chain_end_connection.h"

#include <limits>

namespace plyra
{

// Grows all five lists together, so one index stays valid in each; -1 marks both ends as not yet
// joined.
void InfillChains::add(const IntPoint& first, const IntPoint& second, int line_number)
{
    end0.push_back(first);
    end1.push_back(second);
    connection0.push_back(-1);
    connection1.push_back(-1);
    line_numbers.push_back(line_number);
}

// Crossings pair up in order of arrival: the first waits in pending_crossing, the second completes
// a chain, the third waits again. An unpaired one stays until startLine drops it, so that call is
// needed between pattern lines or a chain would span two of them.
void InfillChains::addCrossing(const IntPoint& crossing, int line_number)
{
    if (! has_pending_crossing)
    {
        pending_crossing = crossing;
        has_pending_crossing = true;
        return;
    }
    add(pending_crossing, crossing, line_number);
    has_pending_crossing = false;
}

namespace
{

//! Whether \p e lies within √10 µm of the segment a–b (integer projection).
bool liesOnSegment(const IntPoint& e, const IntPoint& a, const IntPoint& b)
{
    const IntPoint ab = b - a;
    const IntPoint ae = e - a;
    const coord_t length = vSize(ab);
    // A zero-length segment has no direction and would divide by zero below, so the distance from
    // a decides.
    if (length == 0)
    {
        return vSize2(ae) < 10;
    }
    // t is a distance along the segment in microns, not a fraction: for ab = (100, 0) and ae =
    // (40, 2), t = 4000 / 100 = 40, the projection is (40, 0) and the squared distance 4 passes.
    const coord_t t = dot(ae, ab) / length;
    if (t < 0 || t > length)
    {
        return false;
    }
    const IntPoint projection(ab.X * t / length, ab.Y * t / length);
    return vSize2(ae - projection) < 10;
}

void emit(const Polygon& connector, ConnectorOutput output, Polygons& result)
{
    if (output == ConnectorOutput::SEGMENTS)
    {
        for (size_t i = 1; i < connector.size(); ++i)
        {
            result.add(Polygon({ connector[i - 1], connector[i] }));
        }
    }
    else if (connector.size() >= 2)
    {
        // A lone point is no line to print.
        result.add(connector);
    }
}

struct ChainEnd
{
    int chain;
    int end; //!< 0 or 1
    IntPoint location;
};

} // namespace

// For each outline segment this gathers the chain ends lying on it and takes them in order of
// travel. A join finishes the connector, and the outline after it stays bare until the next end
// starts a new one. Each segment scans all chains, so time grows with the product of both counts.
void connectChainEnds(InfillChains& chains, const Polygons& outline, ConnectorOutput output, Polygons& result)
{
    const auto connection = [&chains](int chain, int end) -> int& { return end == 0 ? chains.connection0[static_cast<size_t>(chain)] : chains.connection1[static_cast<size_t>(chain)]; };
    const auto endLocation = [&chains](int chain, int end) { return end == 0 ? chains.end0[static_cast<size_t>(chain)] : chains.end1[static_cast<size_t>(chain)]; };

    long remaining = 2 * static_cast<long>(chains.size());
    for (ConstPolygonRef path : outline)
    {
        Polygon connector;
        // Keeps the outline from the first vertex to the first chain end, since a connector that
        // passes over that vertex can only be finished after the last segment.
        Polygon first_connector;
        int first_chain = -1;
        bool drawing = false;
        int start_chain = -1;
        int start_end = -1;
        IntPoint current(0, 0);

        for (size_t i = 0; i < path.size(); ++i)
        {
            // Once the ends are used up, only a connector still being drawn is a reason to keep
            // walking.
            if (remaining <= 0 && ! drawing)
            {
                return;
            }
            const IntPoint& a = path[i];
            const IntPoint& b = path[(i + 1) % path.size()];

            std::vector<ChainEnd> collected;
            for (int chain = 0; chain < static_cast<int>(chains.size()); ++chain)
            {
                for (int end = 0; end < 2; ++end)
                {
                    const IntPoint e = endLocation(chain, end);
                    if (liesOnSegment(e, a, b))
                    {
                        collected.push_back({ chain, end, e });
                    }
                }
            }

            // A vertex within 10 µm of the last point taken is left out as a near duplicate. The
            // first vertex is exempt, because current still holds (0, 0) and not a point of this
            // path.
            if (i == 0 || vSize2(a - current) > 100)
            {
                if (first_chain == -1)
                {
                    first_connector.add(a);
                }
                current = a;
                if (drawing)
                {
                    connector.add(a);
                }
            }

            while (! collected.empty())
            {
                // The ends were collected in chain order. As current moves to each end taken,
                // picking the nearest one each time visits them from a toward b.
                size_t nearest = 0;
                float nearest_distance2 = std::numeric_limits<float>::max();
                for (size_t c = 0; c < collected.size(); ++c)
                {
                    const float dx = static_cast<float>(collected[c].location.X - current.X);
                    const float dy = static_cast<float>(collected[c].location.Y - current.Y);
                    const float distance2 = dx * dx + dy * dy;
                    if (distance2 < nearest_distance2)
                    {
                        nearest_distance2 = distance2;
                        nearest = c;
                    }
                }
                const ChainEnd taken = collected[nearest];
                current = taken.location;

                if (drawing && ! connector.empty() && vSize2(current - connector.back()) < 100)
                {
                    connector.pop_back(); // the end replaces a point it nearly coincides with
                }
                connector.add(current);
                if (first_chain == -1)
                {
                    first_chain = taken.chain;
                    first_connector.add(current);
                }

                if (drawing)
                {
                    // If chains 0 and 1 are already joined and the connector runs from the free
                    // end of 0 to the free end of 1, the other end of 1 is connected to 0, and a
                    // second join would close a loop.
                    if (taken.chain != start_chain && connection(taken.chain, 1 - taken.end) != start_chain)
                    {
                        emit(connector, output, result);
                        drawing = false;
                        connector.clear();
                        // Both chains record the join, because the test above reads it from
                        // whichever chain is reached later.
                        connection(taken.chain, taken.end) = start_chain;
                        connection(start_chain, start_end) = taken.chain;
                    }
                    else
                    {
                        // Joining here would close a chain on itself: start again from this end.
                        connector.clear();
                        connector.add(current);
                        start_chain = taken.chain;
                        start_end = taken.end;
                    }
                }
                else
                {
                    drawing = true;
                    if (start_chain == -1 || chains.line_numbers[static_cast<size_t>(taken.chain)] != chains.line_numbers[static_cast<size_t>(start_chain)])
                    {
                        start_chain = taken.chain;
                        start_end = taken.end;
                    }
                }
                collected.erase(collected.begin() + static_cast<std::ptrdiff_t>(nearest));
                --remaining;
            }
        }

        // Both connections of the first chain are tested because only its number was kept, not
        // which end was met first.
        if (drawing && first_chain != -1 && first_chain != start_chain && connection(first_chain, 0) != start_chain && connection(first_chain, 1) != start_chain)
        {
            // The connector that runs over the path's first vertex reaches the
            // result in two pieces meeting there.
            connector.add(path[0]);
            emit(connector, output, result);
            emit(first_connector, output, result);
        }
        if (remaining < 1)
        {
            return;
        }
    }
}

} // namespace plyra

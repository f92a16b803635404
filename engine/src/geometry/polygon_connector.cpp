/*
 * Merges closed loops that lie close together into longer ones, for plain polygons and
 * variable-width lines alike. What the two add overloads gather goes through the same templates,
 * which reach vertices and widths through small overloads for each loop kind. One loop at a time
 * is taken from the work list, its best bridge to a remaining loop is sought edge by edge, and the
 * merged outline replaces that partner in the list, so it can be joined again in a later round.
 * Bridges hold raw pointers to both loops, so neither may move between search and join.
 */
#include "geometry/polygon_connector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace plyra
{

namespace
{
// Access to the vertices of the two kinds of loops.
size_t loopSize(const Polygon& loop)
{
    return loop.size();
}
size_t loopSize(const ExtrusionLine& loop)
{
    return loop.size();
}
const IntPoint& position(const Polygon& loop, size_t index)
{
    return loop[index];
}
const IntPoint& position(const ExtrusionLine& loop, size_t index)
{
    return loop.junctions[index].p;
}

// A variable-width line takes part only when it is a loop: marked closed, or
// ending within 5 microns of its start. The wall generator's closed lines do
// not repeat their first junction (simplification drops the repeat), so the
// distance alone would turn away every ring it makes.
bool isClosedLoop(const Polygon& loop)
{
    return ! loop.empty();
}
bool isClosedLoop(const ExtrusionLine& loop)
{
    // 25 is 5 microns squared, since vSize2 gives a squared length. The empty test must come
    // first, because front and back need a junction to read.
    return ! loop.empty() && (loop.is_closed || vSize2(loop.front().p - loop.back().p) < 25);
}

// Brings a possibly negative index into the range 0 to count - 1. A remainder in C++ takes the
// sign of its left operand, so n is added and the remainder taken again: index -1 with count 4
// gives -1, then 3. count must not be 0.
size_t wrap(int64_t index, size_t count)
{
    const int64_t n = static_cast<int64_t>(count);
    return static_cast<size_t>(((index % n) + n) % n);
}

//! Distance from p to the line through a and b; |p - a| when a and b coincide.
double distanceToLine(const IntPoint& p, const IntPoint& a, const IntPoint& b)
{
    const coord_t ab_length = vSize(b - a);
    if (ab_length == 0)
    {
        return static_cast<double>(vSize(p - a));
    }
    // The cross product is twice the area of triangle p, a, b, so dividing by the base leaves the
    // height. With a = (0, 0), b = (10, 0) and p = (5, 3) it is 30 / 10 = 3. The line runs on past
    // both ends, so a point beyond an end can seem nearer than it is to the segment.
    return std::fabs(static_cast<double>(cross(p - b, p - a))) / static_cast<double>(ab_length);
}

//! The point of segment a-b nearest to p.
IntPoint closestOnSegment(const IntPoint& p, const IntPoint& a, const IntPoint& b)
{
    const IntPoint ab = b - a;
    const coord_t ab_length2 = vSize2(ab);
    // projection is the fraction along a-b times the squared length, so comparing it with 0 and
    // ab_length2 finds points before a or past b without a division. Both ends come back exactly,
    // which lets findBestBridge compare the result with an edge's end vertex.
    const coord_t projection = dot(p - a, ab);
    if (ab_length2 == 0 || projection <= 0)
    {
        return a;
    }
    if (projection >= ab_length2)
    {
        return b;
    }
    // The product is formed in 128 bits because a coordinate times a squared length can pass 64
    // bits. For a = (0, 0), b = (10, 0) and p = (4, 3) the projection is 40 of 100, so X is 10 *
    // 40 / 100 = 4.
    return IntPoint(a.X + static_cast<coord_t>(static_cast<__int128>(ab.X) * projection / ab_length2), a.Y + static_cast<coord_t>(static_cast<__int128>(ab.Y) * projection / ab_length2));
}

// Appending vertices to a merged loop.
void appendVertex(Polygon& merged, const Polygon& source, size_t index)
{
    merged.add(source[index]);
}
void appendVertex(ExtrusionLine& merged, const ExtrusionLine& source, size_t index)
{
    merged.junctions.push_back(source.junctions[index]);
}
void appendBridgeEnd(Polygon& merged, const IntPoint& point, coord_t)
{
    merged.add(point);
}
void appendBridgeEnd(ExtrusionLine& merged, const IntPoint& point, coord_t width)
{
    merged.junctions.emplace_back(point, width, 1);
}
// Repeating the first vertex gives the merged loop a last edge of zero length once indices wrap
// round. Later rounds meet that edge, which is one reason why distanceToLine, closestOnSegment and
// widthAt each handle an edge whose ends coincide.
void closeLoop(Polygon& merged)
{
    if (merged.back() != merged.front())
    {
        merged.add(merged.front());
    }
}
void closeLoop(ExtrusionLine& merged)
{
    if (merged.back().p != merged.front().p)
    {
        // A copy, so that no reference into junctions is in use while the container grows.
        const ExtrusionJunction first = merged.front();
        merged.junctions.emplace_back(first.p, first.w, 1);
    }
}

Polygon newLoop(const Polygon&)
{
    return Polygon();
}
ExtrusionLine newLoop(const ExtrusionLine&)
{
    ExtrusionLine line(1, false);
    // Lets isClosedLoop accept the merged line when it comes up again in a later round.
    line.is_closed = true;
    return line;
}
} // namespace

PolygonConnector::PolygonConnector(coord_t line_width)
    : line_width(line_width)
{
}

void PolygonConnector::add(const Polygons& input)
{
    for (const ClipperLib::Path& path : input)
    {
        input_polygons.emplace_back(path);
    }
}

void PolygonConnector::add(const std::vector<VariableWidthLines>& input)
{
    for (const VariableWidthLines& lines : input)
    {
        input_paths.insert(input_paths.end(), lines.begin(), lines.end());
    }
}

// Both inputs are consumed, so a second call without new input yields no loops. Both outputs are
// cleared first, and output_paths receives one list even when there are no lines.
void PolygonConnector::connect(Polygons& output_polygons, std::vector<VariableWidthLines>& output_paths)
{
    output_polygons.clear();
    for (Polygon& polygon : connect(input_polygons))
    {
        output_polygons.add(polygon);
    }
    output_paths.clear();
    output_paths.push_back(connect(input_paths));
}

template<typename Loop>
coord_t PolygonConnector::widthAtVertex(const Loop& loop, size_t index) const
{
    // Chosen at compile time: the access to junctions must not be compiled for a Polygon.
    if constexpr (std::is_same_v<Loop, ExtrusionLine>)
    {
        return loop.junctions[index].w;
    }
    else
    {
        (void)loop;
        (void)index;
        return line_width;
    }
}

template<typename Loop>
coord_t PolygonConnector::widthAt(const Loop& loop, size_t point_index, const IntPoint& point) const
{
    const size_t next_index = wrap(static_cast<int64_t>(point_index) + 1, loopSize(loop));
    const IntPoint& a = position(loop, point_index);
    const IntPoint& b = position(loop, next_index);
    const coord_t edge_length = vSize(b - a);
    const coord_t w_a = widthAtVertex(loop, point_index);
    if (edge_length == 0)
    {
        return w_a;
    }
    const coord_t w_b = widthAtVertex(loop, next_index);
    const coord_t along = vSize(point - a);
    // Linear interpolation between the two vertex widths; adding half the edge length rounds each
    // term to the nearest unit. With an edge of 100, widths 400 and 300 and a point 25 along, the
    // terms are 300 and 75, together 375. As the terms are rounded separately, the sum can be a
    // unit off.
    return (edge_length / 2 + w_a * (edge_length - along)) / edge_length + (edge_length / 2 + w_b * along) / edge_length;
}

template<typename Loop>
std::vector<Loop> PolygonConnector::connect(std::vector<Loop>& to_connect)
{
    std::vector<Loop> result;
    // Each round takes one loop out and adds none, since a merge overwrites its partner in place,
    // so the list shrinks every time and the loop ends.
    while (! to_connect.empty())
    {
        if (to_connect.size() == 1)
        {
            result.push_back(std::move(to_connect.back()));
            to_connect.clear();
            break;
        }
        // Taken from the end, so removing it costs nothing and pointers into
        // the rest of the list stay valid.
        Loop current = std::move(to_connect.back());
        to_connect.pop_back();
        if (! isClosedLoop(current))
        {
            result.push_back(std::move(current));
            continue;
        }
        std::optional<PolygonBridge<Loop>> bridge = findBestBridge(current, to_connect);
        if (! bridge)
        {
            result.push_back(std::move(current));
            continue;
        }
        const IntPoint first_from = bridge->first.from.position;
        // Swapping whole connections keeps each from end on current and each to end on the
        // partner. The sign tells on which side of the first connection the second one starts, so
        // the direction in which joinAlongBridge runs the merged loop follows from the geometry,
        // not from which connection was found first.
        if (cross(bridge->first.to.position - first_from, bridge->second.from.position - first_from) > 0)
        {
            std::swap(bridge->first, bridge->second);
        }
        // The merged loop lands in the partner's slot of to_connect. current, which the bridge
        // still points to, lives until the end of this round.
        joinAlongBridge(*bridge, *bridge->first.to.polygon);
    }
    return result;
}

// Tests vertices of each loop against edges of the other, since the shortest link between two
// outlines that do not cross ends at a vertex of at least one of them. The work grows with the
// product of the two vertex counts.
template<typename Loop>
std::optional<PolygonConnector::PolygonBridge<Loop>> PolygonConnector::findBestBridge(Loop& current, std::vector<Loop>& others)
{
    std::optional<PolygonBridge<Loop>> best;
    coord_t best_gap = static_cast<coord_t>(line_width * 0.5);
    const double max_gap = 0.5 * static_cast<double>(line_width);
    const size_t current_size = loopSize(current);

    for (Loop& other : others)
    {
        if (! isClosedLoop(other))
        {
            continue;
        }
        const size_t other_size = loopSize(other);
        for (size_t s = 0; s < other_size; ++s)
        {
            const size_t s_next = s + 1 < other_size ? s + 1 : 0;
            const IntPoint& x = position(other, s);
            const IntPoint& y = position(other, s_next);
            const coord_t width_x = widthAtVertex(other, s);
            const coord_t width_y = widthAtVertex(other, s_next);
            for (size_t u = 0; u < current_size; ++u)
            {
                const size_t u_next = u + 1 < current_size ? u + 1 : 0;
                const IntPoint& p = position(current, u);
                const IntPoint& q = position(current, u_next);
                const coord_t width_p = widthAtVertex(current, u);
                const coord_t width_q = widthAtVertex(current, u_next);

                // From vertex p to edge x-y.
                if (distanceToLine(p, x, y) - static_cast<double>(width_p) - static_cast<double>(std::min(width_x, width_y)) < max_gap)
                {
                    // The test above used the endless line through x and y, so the gap is measured
                    // anew to the nearest point on the edge itself.
                    const IntPoint v = closestOnSegment(p, x, y);
                    if (v != y) // that point belongs to the next edge
                    {
                        const coord_t width_v = widthAt(other, s, v);
                        const coord_t gap = vSize(v - p) - width_v - width_p;
                        if (gap < best_gap)
                        {
                            const PolygonConnection<Loop> first{ { &current, u, p }, { &other, s, v } };
                            // A first connection counts only if a second one fits beside it.
                            // best_gap is lowered only then, so a narrow spot without room for a
                            // bridge does not shut out a wider spot that has it. Widths 400 and
                            // 300 ask for a second connection 350 away.
                            if (std::optional<PolygonConnection<Loop>> second = findSecondConnection(first, (width_p + width_v) / 2))
                            {
                                best_gap = gap;
                                best = PolygonBridge<Loop>{ first, *second };
                            }
                        }
                    }
                }

                // From vertex x to edge p-q.
                if (distanceToLine(x, p, q) - static_cast<double>(std::min(width_p, width_q)) - static_cast<double>(width_x) < max_gap)
                {
                    const IntPoint c = closestOnSegment(x, p, q);
                    // An end at q is left to the edge that starts there, as with y above.
                    if (c != q)
                    {
                        const coord_t width_c = widthAt(current, u, c);
                        const coord_t gap = vSize(c - x) - width_c - width_x;
                        if (gap < best_gap)
                        {
                            // The vertex now lies on the other loop, yet from still names the
                            // point on current and to the point on other. The swap in connect and
                            // joinAlongBridge rely on these roles.
                            const PolygonConnection<Loop> first{ { &current, u, c }, { &other, s, x } };
                            if (std::optional<PolygonConnection<Loop>> second = findSecondConnection(first, (width_c + width_x) / 2))
                            {
                                best_gap = gap;
                                best = PolygonBridge<Loop>{ first, *second };
                            }
                        }
                    }
                }
            }
        }
    }
    return best;
}

template<typename Loop>
std::optional<PolygonConnector::PolygonConnection<Loop>> PolygonConnector::findSecondConnection(const PolygonConnection<Loop>& first, coord_t average_width)
{
    const IntPoint from = first.from.position;
    const IntPoint to = first.to.position;
    // Each loop is walked both ways from the first connection, which gives up to two possible ends
    // per loop and so up to four pairings to compare below.
    const std::optional<ConnectionEnd<Loop>> from_ends[2] = { walkToLineDistance(*first.from.polygon, first.from.point_index, average_width, from, to, 1),
                                                              walkToLineDistance(*first.from.polygon, first.from.point_index, average_width, from, to, -1) };
    const std::optional<ConnectionEnd<Loop>> to_ends[2] = { walkToLineDistance(*first.to.polygon, first.to.point_index, average_width, from, to, 1),
                                                            walkToLineDistance(*first.to.polygon, first.to.point_index, average_width, from, to, -1) };

    std::optional<PolygonConnection<Loop>> best;
    coord_t best_gap = std::numeric_limits<coord_t>::max();
    const double max_gap = 0.5 * static_cast<double>(line_width);
    for (const std::optional<ConnectionEnd<Loop>>& from_end : from_ends)
    {
        if (! from_end)
        {
            continue;
        }
        const bool side = cross(from_end->position - from, to - from) > 0;
        for (const std::optional<ConnectionEnd<Loop>>& to_end : to_ends)
        {
            // Both ends on the same side of the first connection, so the two
            // connections do not cross.
            if (! to_end || (cross(from_end->position - from, to_end->position - from) > 0) != side)
            {
                continue;
            }
            const PolygonConnection<Loop> candidate{ *from_end, *to_end };
            const coord_t gap = connectionGap(candidate);
            if (static_cast<double>(gap) < max_gap && gap < best_gap)
            {
                best_gap = gap;
                best = candidate;
            }
        }
    }
    return best;
}

template<typename Loop>
std::optional<PolygonConnector::ConnectionEnd<Loop>> PolygonConnector::walkToLineDistance(Loop& loop, size_t start_index, coord_t distance, const IntPoint& line_start, const IntPoint& line_end, int direction)
{
    const coord_t line_length = vSize(line_end - line_start);
    const size_t count = loopSize(loop);
    // A first connection of zero length gives no line to measure from, and signedDistance would
    // divide by zero.
    if (line_length == 0 || count == 0)
    {
        return std::nullopt;
    }
    const IntPoint& f = line_start;
    const IntPoint& t = line_end;
    const auto signedDistance = [&](const IntPoint& v) { return ((f.Y - v.Y) * (f.X - t.X) - (f.X - v.X) * (f.Y - t.Y)) / line_length; };

    size_t previous = start_index % count;
    // Ends when it is back at the start, so a loop that stays nearer to the line than distance
    // throughout gives no result.
    for (size_t index = wrap(static_cast<int64_t>(previous) + direction, count); index != start_index % count; index = wrap(static_cast<int64_t>(index) + direction, count))
    {
        const IntPoint& v = position(loop, index);
        const coord_t d_v = signedDistance(v);
        if (std::llabs(d_v) >= distance)
        {
            const IntPoint& w = position(loop, previous);
            const coord_t d_w = signedDistance(w);
            // Equal distances mean that the edge runs parallel to the line: it has no single
            // crossing, and span would be zero.
            if (d_w != d_v)
            {
                const double span = static_cast<double>(d_v - d_w);
                // Solves for the place between w and v where the signed distance is +distance (t1)
                // or -distance (t2). With distance 350, d_w = 100 and d_v = 600, t1 is 250 / 500 =
                // 0.5 and t2 is -0.9, so the point lies halfway. On the other side of the line,
                // with -100 and -600, t1 is -0.9 and t2 is 0.5.
                const double t1 = static_cast<double>(distance - d_w) / span;
                const double t2 = static_cast<double>(-(d_w + distance)) / span;
                std::optional<double> fraction;
                if (t1 >= 0.0 && t1 < 1.0)
                {
                    fraction = t1;
                }
                else if (t2 >= 0.0 && t2 < 1.0)
                {
                    fraction = t2;
                }
                if (fraction)
                {
                    const IntPoint point(w.X + static_cast<coord_t>(static_cast<double>(v.X - w.X) * *fraction), w.Y + static_cast<coord_t>(static_cast<double>(v.Y - w.Y) * *fraction));
                    // Always name the edge's first vertex in loop order.
                    return ConnectionEnd<Loop>{ &loop, direction > 0 ? previous : index, point };
                }
            }
        }
        previous = index;
    }
    return std::nullopt;
}

template<typename Loop>
coord_t PolygonConnector::connectionGap(const PolygonConnection<Loop>& connection) const
{
    const coord_t width_to = widthAt(*connection.to.polygon, connection.to.point_index, connection.to.position);
    const coord_t width_from = widthAt(*connection.from.polygon, connection.from.point_index, connection.from.position);
    // With widths 400 and 300 a connection 400 long leaves 400 - 200 - 150 = 50. For a line width
    // of 400 findSecondConnection accepts that, as it is below 200.
    return vSize(connection.to.position - connection.from.position) - width_to / 2 - width_from / 2;
}

// Leaves out the stretches between the two connections, which opens both loops where the bridge
// sits. connect passes the second loop itself as result, so the merged loop is built apart and
// moved in at the very end, after the last read of that loop.
template<typename Loop>
void PolygonConnector::joinAlongBridge(const PolygonBridge<Loop>& bridge, Loop& result)
{
    const ConnectionEnd<Loop>& a_from = bridge.first.from;
    const ConnectionEnd<Loop>& a_to = bridge.first.to;
    const ConnectionEnd<Loop>& b_from = bridge.second.from;
    const ConnectionEnd<Loop>& b_to = bridge.second.to;
    const Loop& loop1 = *a_from.polygon;
    const Loop& loop2 = *a_to.polygon;
    const int64_t c1 = static_cast<int64_t>(loopSize(loop1));
    const int64_t c2 = static_cast<int64_t>(loopSize(loop2));
    const auto mod = [](int64_t value, int64_t n) { return ((value % n) + n) % n; };

    Loop merged = newLoop(loop1);
    appendBridgeEnd(merged, b_from.position, widthAt(loop1, b_from.point_index, b_from.position));

    // Loop 1 from B.from to A.from, the long way around.
    {
        const int64_t a = static_cast<int64_t>(a_from.point_index);
        const int64_t b = static_cast<int64_t>(b_from.point_index);
        bool forward;
        if (a == b)
        {
            // With both ends on one edge the index differences are 0, so the order along the edge
            // decides. If B.from lies past A.from the walk leaves forward, and either way all c1
            // vertices belong to the long way.
            const IntPoint edge = position(loop1, static_cast<size_t>(mod(a + 1, c1))) - position(loop1, static_cast<size_t>(a));
            forward = dot(edge, b_from.position - a_from.position) > 0;
        }
        else
        {
            // The short way is judged by vertex count, and the walk goes the other way. With 10
            // vertices, a = 2 and b = 4, the differences are 2 and 8, so it runs forward over 8
            // vertices: 5, 6, 7, 8, 9, 0, 1, 2.
            forward = mod(b - a, c1) < mod(a - b, c1);
        }
        const int64_t count = a == b ? c1 : (forward ? mod(a - b, c1) : mod(b - a, c1));
        for (int64_t k = 1; k <= count; ++k)
        {
            // Going forward, the first vertex met is the end of B's edge, b + 1. Going backward it
            // is the start of that edge, b itself, hence the + 1.
            appendVertex(merged, loop1, static_cast<size_t>(forward ? mod(b + k, c1) : mod(b - k + 1, c1)));
        }
    }

    appendBridgeEnd(merged, a_from.position, widthAt(loop1, a_from.point_index, a_from.position));
    appendBridgeEnd(merged, a_to.position, widthAt(loop2, a_to.point_index, a_to.position));

    // Loop 2 from A.to to B.to, the long way around.
    {
        const int64_t a = static_cast<int64_t>(a_to.point_index);
        const int64_t b = static_cast<int64_t>(b_to.point_index);
        bool forward;
        if (a == b)
        {
            const IntPoint edge = position(loop2, static_cast<size_t>(mod(a + 1, c2))) - position(loop2, static_cast<size_t>(a));
            // The sign is the reverse of the one for loop 1, because this walk starts at A and
            // ends at B: if B.to lies behind A.to on the edge, leaving forward is the long way.
            forward = dot(edge, b_to.position - a_to.position) < 0;
        }
        else
        {
            forward = mod(a - b, c2) < mod(b - a, c2);
        }
        const int64_t count = a == b ? c2 : (forward ? mod(b - a, c2) : mod(a - b, c2));
        for (int64_t k = 1; k <= count; ++k)
        {
            appendVertex(merged, loop2, static_cast<size_t>(forward ? mod(a + k, c2) : mod(a - k + 1, c2)));
        }
    }

    appendBridgeEnd(merged, b_to.position, widthAt(loop2, b_to.point_index, b_to.position));
    closeLoop(merged);
    result = std::move(merged);
}

// The template bodies are in this source file, so other units can link only against what is
// instantiated here. A further loop type needs its own lines below as well as overloads of the
// helpers at the top.
template std::vector<Polygon> PolygonConnector::connect<Polygon>(std::vector<Polygon>&);
template std::vector<ExtrusionLine> PolygonConnector::connect<ExtrusionLine>(std::vector<ExtrusionLine>&);
template std::optional<PolygonConnector::PolygonBridge<Polygon>> PolygonConnector::findBestBridge<Polygon>(Polygon&, std::vector<Polygon>&);
template std::optional<PolygonConnector::PolygonBridge<ExtrusionLine>> PolygonConnector::findBestBridge<ExtrusionLine>(ExtrusionLine&, std::vector<ExtrusionLine>&);

} // namespace plyra

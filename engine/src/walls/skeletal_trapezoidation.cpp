// SkeletalTrapezoidation: building the skeleton graph from the Voronoi diagram of an outline.
#include "walls/skeletal_trapezoidation.h"

#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "walls/voronoi_exact.h"

#include <boost/polygon/point_data.hpp>
#include <boost/polygon/segment_data.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace plyra
{

namespace
{

// Turns an outline into a skeleton graph of half edges whose nodes carry their distance to the
// outline. The cleaned outline becomes segments, the segments a Voronoi diagram, and each cell
// inside the outline is cut to the chain of edges between its two source points and copied edge by
// edge, with ribs between the pieces. The first cell to reach an edge splits it; the cell across
// reuses those pieces as twins, through tables indexed by Voronoi edge and vertex. Splitting
// nodes, collapsing small edges and choosing incident edges follow, in that order.
constexpr double pi = 3.14159265358979323846;

// Once-per-process messages, shared by all threads.
std::atomic_flag edge_without_twin_warned = ATOMIC_FLAG_INIT;
std::atomic_flag odd_discretization_reported = ATOMIC_FLAG_INIT;
std::atomic_flag degenerate_discretization_warned = ATOMIC_FLAG_INIT;
std::atomic_flag prev_edge_nowhere_warned = ATOMIC_FLAG_INIT;
std::atomic_flag broken_cell_range_warned = ATOMIC_FLAG_INIT;

// The message goes through "%s", so a percent sign in it is not read as a format.
void warnOnce(std::atomic_flag& flag, const char* message)
{
    if (! flag.test_and_set())
    {
        logWarning("%s", message);
    }
}

/*!
 * The outline with repeated vertices dropped (the closing one included) and
 * polygons of fewer than three distinct vertices left out: the builder needs
 * segments of positive length, and corner tests need distinct neighbours.
 */
Polygons withoutRepeatedVertices(const Polygons& input)
{
    Polygons cleaned;
    for (size_t poly_idx = 0; poly_idx < input.size(); poly_idx++)
    {
        const ConstPolygonRef path = input[poly_idx];
        Polygon polygon;
        for (const IntPoint& point : path)
        {
            // Compares with the last point kept, so a run of equal points shrinks to one: A A B C
            // A becomes A B C A here, and the loop below takes the closing A off.
            if (polygon.empty() || polygon.back() != point)
            {
                polygon.add(point);
            }
        }
        while (polygon.size() > 1 && polygon.back() == polygon.front())
        {
            polygon.pop_back();
        }
        if (polygon.size() >= 3)
        {
            cleaned.add(polygon);
        }
    }
    return cleaned;
}

//! The first point of \p polys beyond ±limit, if any.
const IntPoint* pointOutOfRange(const Polygons& polys, coord_t limit)
{
    for (const ClipperLib::Path& path : polys)
    {
        for (const IntPoint& point : path)
        {
            if (point.X > limit || point.X < -limit || point.Y > limit || point.Y < -limit)
            {
                return &point;
            }
        }
    }
    return nullptr;
}

} // namespace

SkeletalTrapezoidation::SkeletalTrapezoidation(
    const Polygons& polys,
    const BeadingStrategy& beading_strategy,
    double transitioning_angle,
    coord_t transition_filter_dist,
    coord_t allowed_filter_deviation,
    coord_t beading_propagation_transition_dist)
    : transitioning_angle(transitioning_angle)
    , discretization_step_size(800)
    , transition_filter_dist(transition_filter_dist)
    , allowed_filter_deviation(allowed_filter_deviation)
    , beading_propagation_transition_dist(beading_propagation_transition_dist)
    , beading_strategy(beading_strategy)
{
    constructFromPolygons(polys);
}

bool SkeletalTrapezoidation::isInsideCorner(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& query_point)
{
    // Equal arm lengths make the parallel projections below compare angles only; with raw arms a
    // long one could pass for the one closer to the query.
    const IntPoint ba = SkeletalTrapezoidationGraph::normal(a - b, 10000);
    const IntPoint bc = SkeletalTrapezoidationGraph::normal(c - b, 10000);
    const IntPoint bq = query_point - b;
    const IntPoint perpendicular(-bq.Y, bq.X);
    const coord_t a_perp = dot(ba, perpendicular);
    const coord_t c_perp = dot(bc, perpendicular);
    const coord_t a_parallel = dot(ba, bq);
    const coord_t c_parallel = dot(bc, bq);
    // The arm closer in direction to the query decides by the side it lies on; the inside is to
    // the left of a, b, c. For a = (0, 0), b = (10, 0), c = (10, 10) and query (8, 6), bq is (−2,
    // 6): c is closer (60000 against 20000) and c_perp is −20000, so the point is inside. Query
    // (12, 6) makes c_perp 20000: outside.
    if (c_parallel < a_parallel)
    {
        return a_perp > 0;
    }
    return c_perp <= 0;
}

void SkeletalTrapezoidation::constructFromPolygons(const Polygons& input)
{

    // The segment records point into this copy, which lives until the graph is done.
    const Polygons polys = withoutRepeatedVertices(input);
    // Has to precede the casts to 32 bits below, which would change a coordinate beyond that range
    // without notice.
    if (const IntPoint* far_point = pointOutOfRange(polys, max_coordinate))
    {
        logError(
            "Outline point (%lld, %lld) lies beyond the %lld micron range of the wall skeleton; no variable-width walls for this outline.\n",
            static_cast<long long>(far_point->X),
            static_cast<long long>(far_point->Y),
            static_cast<long long>(max_coordinate));
        return;
    }

    std::vector<Segment> segments;
    for (size_t poly_idx = 0; poly_idx < polys.size(); poly_idx++)
    {
        for (size_t point_idx = 0; point_idx < polys[poly_idx].size(); point_idx++)
        {
            segments.emplace_back(&polys, static_cast<unsigned int>(poly_idx), static_cast<unsigned int>(point_idx));
        }
    }
    if (segments.empty())
    {
        return;
    }

    // The builder gets each segment from its `to` to its `from`, so a cell of
    // category segment start point stands for the segment's `to` vertex.
    using BoostPoint = boost::polygon::point_data<std::int32_t>;
    std::vector<boost::polygon::segment_data<std::int32_t>> boost_segments;
    boost_segments.reserve(segments.size());
    for (const Segment& segment : segments)
    {
        const IntPoint from = segment.from();
        const IntPoint to = segment.to();
        boost_segments.emplace_back(
            BoostPoint(static_cast<std::int32_t>(to.X), static_cast<std::int32_t>(to.Y)),
            BoostPoint(static_cast<std::int32_t>(from.X), static_cast<std::int32_t>(from.Y)));
    }
    vd_t vd;
    voronoi_exact::Builder builder;
    boost::polygon::insert(boost_segments.begin(), boost_segments.end(), &builder);
    builder.construct(&vd);
    // One entry for each Voronoi edge and vertex, found by its offset from the begin pointers
    // below. Those point into the local vd, so a lookup through them makes sense only while this
    // method runs.
    vd_edge_to_he_edge.assign(vd.edges().size(), MadeEdge());
    vd_node_to_he_node.assign(vd.vertices().size(), nullptr);
    vd_edges_begin = vd.edges().data();
    vd_vertices_begin = vd.vertices().data();

    const std::vector<IntPoint> points; // No point sites: every source index is a segment index.

    for (const vd_t::cell_type& cell : vd.cells())
    {
        if (cell.incident_edge() == nullptr)
        {
            continue;
        }
        IntPoint start_source_point;
        IntPoint end_source_point;
        const vd_t::edge_type* starting_vd_edge = nullptr;
        const vd_t::edge_type* ending_vd_edge = nullptr;
        if (cell.contains_point())
        {
            if (! computePointCellRange(cell, start_source_point, end_source_point, starting_vd_edge, ending_vd_edge, points, segments))
            {
                continue;
            }
        }
        else
        {
            computeSegmentCellRange(cell, start_source_point, end_source_point, starting_vd_edge, ending_vd_edge, points, segments);
        }
        // computePointCellRange returns true even if no edge of the cell ends at the source point,
        // and then both pointers are still null.
        if (starting_vd_edge == nullptr || ending_vd_edge == nullptr)
        {
            continue;
        }

        // Every edge of the range must be finite and the walk must reach the
        // ending edge; a cell that breaks this (only possible for input that
        // breaks the outline's contract) is left out.
        bool range_is_sound = true;
        {
            const vd_t::edge_type* edge = starting_vd_edge;
            size_t steps = 0;
            while (true)
            {
                if (edge == nullptr || edge->is_infinite() || ++steps > vd.num_edges())
                {
                    range_is_sound = false;
                    break;
                }
                if (edge == ending_vd_edge)
                {
                    break;
                }
                edge = edge->next();
            }
        }
        if (! range_is_sound)
        {
            warnOnce(broken_cell_range_warned, "Skipping a Voronoi cell whose range is not a finite chain of edges.\n");
            continue;
        }

        edge_t* prev_edge = nullptr;
        // The chain runs from the outline into the skeleton and back. The first and last transfer
        // pass the source points instead of the Voronoi vertices' coordinates, so a node made
        // there lies exactly on the outline and its distance is 0. A rib follows each edge but the
        // last, which already ends on the outline.
        transferEdge(start_source_point, VoronoiUtils::p(starting_vd_edge->vertex1()), *starting_vd_edge, prev_edge, start_source_point, end_source_point, points, segments);
        if (node_t* start_node = madeNode(starting_vd_edge->vertex0()))
        {
            start_node->data.distance_to_boundary = 0;
        }
        graph.makeRib(prev_edge, start_source_point, end_source_point);
        for (const vd_t::edge_type* vd_edge = starting_vd_edge->next(); vd_edge != ending_vd_edge; vd_edge = vd_edge->next())
        {
            transferEdge(VoronoiUtils::p(vd_edge->vertex0()), VoronoiUtils::p(vd_edge->vertex1()), *vd_edge, prev_edge, start_source_point, end_source_point, points, segments);
            graph.makeRib(prev_edge, start_source_point, end_source_point);
        }
        transferEdge(VoronoiUtils::p(ending_vd_edge->vertex0()), end_source_point, *ending_vd_edge, prev_edge, start_source_point, end_source_point, points, segments);
        if (prev_edge != nullptr && prev_edge->to != nullptr)
        {
            prev_edge->to->data.distance_to_boundary = 0;
        }
    }

    separatePointyQuadEndNodes();
    graph.collapseSmallEdges();

    // Let every walk over a node's outgoing edges start at a chain start, so
    // that it never needs to step backward.
    for (edge_t& edge : graph.edges)
    {
        if (edge.prev == nullptr)
        {
            edge.from->incident_edge = &edge;
        }
    }
}

// Gives cells that meet at a Voronoi vertex one shared node. The first caller's p sets its
// position; a later p for the same vertex is ignored.
SkeletalTrapezoidation::node_t& SkeletalTrapezoidation::makeNode(const vd_t::vertex_type& vd_node, const IntPoint& p)
{
    node_t*& made = vd_node_to_he_node[static_cast<size_t>(&vd_node - vd_vertices_begin)];
    if (made != nullptr)
    {
        return *made;
    }
    graph.nodes.emplace_front(SkeletalTrapezoidationJoint(), p);
    made = &graph.nodes.front();
    return *made;
}

// Copies one Voronoi edge into the graph for the current cell and leaves prev_edge at its last
// piece, for the caller to hang the next rib on. If the cell across has made the edge, its pieces
// are mirrored; otherwise the edge is discretized and recorded for that cell.
void SkeletalTrapezoidation::transferEdge(
    const IntPoint& from,
    const IntPoint& to,
    const vd_t::edge_type& vd_edge,
    edge_t*& prev_edge,
    const IntPoint& start_source_point,
    const IntPoint& end_source_point,
    const std::vector<IntPoint>& points,
    const std::vector<Segment>& segments)
{
    const MadeEdge& twin_made = madeEdge(*vd_edge.twin());
    if (twin_made.made)
    {
        // The neighbouring cell made this edge already: walk its pieces back
        // to front and make each one's twin, with ribs in between.
        const node_t* end_node = madeNode(vd_edge.vertex1());
        // Two rib edges, out and back, lie between neighbouring pieces, and the step skips them:
        // from a piece to the rib coming back, to its twin going out, to the piece before. Pieces
        // 1, 2, 3 of the neighbour yield twins of 3, 2, 1, which is this cell's direction.
        for (edge_t* twin = twin_made.last;; twin = twin->prev->twin->prev)
        {
            if (twin == nullptr)
            {
                warnOnce(edge_without_twin_warned, "Encountered a voronoi edge without twin.");
                return;
            }
            graph.edges.emplace_front(SkeletalTrapezoidationEdge());
            edge_t* edge = &graph.edges.front();
            edge->from = twin->to;
            edge->to = twin->from;
            edge->twin = twin;
            twin->twin = edge;
            edge->from->incident_edge = edge;
            if (prev_edge != nullptr)
            {
                edge->prev = prev_edge;
                prev_edge->next = edge;
            }
            prev_edge = edge;

            // Tested before the rib is made, because the last piece gets its rib from the caller.
            if (prev_edge->to == end_node)
            {
                return;
            }
            // The loop's step follows these three pointers, so they are checked before it does.
            if (twin->prev == nullptr || twin->prev->twin == nullptr || twin->prev->twin->prev == nullptr)
            {
                if (! odd_discretization_reported.test_and_set())
                {
                    logError("Discretized segment behaves oddly!\n");
                }
                return;
            }
            graph.makeRib(prev_edge, start_source_point, end_source_point);
        }
    }

    const std::vector<IntPoint> discretized = discretize(vd_edge, points, segments);
    if (discretized.size() < 2)
    {
        warnOnce(degenerate_discretization_warned, "Discretized Voronoi edge is degenerate.");
    }
    if (prev_edge != nullptr && prev_edge->to == nullptr)
    {
        warnOnce(prev_edge_nowhere_warned, "Previous edge doesn't go anywhere.");
    }

    // Continues from the node the chain has reached, so the pieces stay connected; without one,
    // the start vertex's node is looked up or made.
    node_t* tail = prev_edge != nullptr && prev_edge->to != nullptr ? prev_edge->to : &makeNode(*vd_edge.vertex0(), from);
    for (size_t point_idx = 1; point_idx < discretized.size(); point_idx++)
    {
        const bool is_last = point_idx + 1 == discretized.size();
        node_t* head;
        if (is_last)
        {
            // The end goes through makeNode, so other cells at this vertex share it. The nodes in
            // between are in no table; the neighbouring cell reaches them through the pieces it
            // mirrors.
            head = &makeNode(*vd_edge.vertex1(), to);
        }
        else
        {
            graph.nodes.emplace_front(SkeletalTrapezoidationJoint(), discretized[point_idx]);
            head = &graph.nodes.front();
        }

        graph.edges.emplace_front(SkeletalTrapezoidationEdge());
        edge_t* edge = &graph.edges.front();
        edge->from = tail;
        edge->to = head;
        tail->incident_edge = edge;
        if (prev_edge != nullptr)
        {
            edge->prev = prev_edge;
            prev_edge->next = edge;
        }
        prev_edge = edge;
        tail = head;

        if (! is_last)
        {
            graph.makeRib(prev_edge, start_source_point, end_source_point);
        }
    }
    // The rib after the last piece is left to the caller.
    MadeEdge& made = madeEdge(vd_edge);
    made.made = true;
    made.last = prev_edge;
}

// Chooses by the sources of the cells on both sides: just the ends between two segments, a
// parabola for a point against a segment, and evenly spaced points with angle markings between two
// points.
std::vector<IntPoint> SkeletalTrapezoidation::discretize(const vd_t::edge_type& vd_edge, const std::vector<IntPoint>& points, const std::vector<Segment>& segments) const
{
    const vd_t::cell_type& left_cell = *vd_edge.cell();
    const vd_t::cell_type& right_cell = *vd_edge.twin()->cell();
    const IntPoint start = VoronoiUtils::p(vd_edge.vertex0());
    const IntPoint end = VoronoiUtils::p(vd_edge.vertex1());

    const bool point_left = left_cell.contains_point();
    const bool point_right = right_cell.contains_point();
    if ((! point_left && ! point_right) || vd_edge.is_secondary())
    {
        // Between two segments, or touching a segment's end: straight, and R changes linearly.
        return { start, end };
    }
    if (point_left != point_right)
    {
        const vd_t::cell_type& point_cell = point_left ? left_cell : right_cell;
        const vd_t::cell_type& segment_cell = point_left ? right_cell : left_cell;
        const IntPoint source_point = VoronoiUtils::getSourcePoint(point_cell, points, segments);
        const Segment& source_segment = VoronoiUtils::getSourceSegment(segment_cell, points, segments);
        return VoronoiUtils::discretizeParabola(source_point, source_segment, start, end, discretization_step_size, static_cast<float>(transitioning_angle));
    }

    // Between two reflex vertices: a straight edge along which R is smallest
    // in the middle, between the two points.
    const IntPoint left_point = VoronoiUtils::getSourcePoint(left_cell, points, segments);
    const IntPoint right_point = VoronoiUtils::getSourcePoint(right_cell, points, segments);
    const coord_t d = vSize(right_point - left_point);
    const IntPoint middle = (left_point + right_point) / 2;
    const IntPoint x_axis_dir(-(right_point - left_point).Y, (right_point - left_point).X);
    const coord_t x_axis_length = vSize(x_axis_dir);
    if (x_axis_length == 0)
    {
        // Two cells of one point: no axis to measure along.
        return { start, end };
    }

    // Signed distance from the middle along the edge's direction: for source points (0, 0) and
    // (1000, 0), the position (500, 300) gives 300.
    const auto projected_x = [&](const IntPoint& from) { return dot(from - middle, x_axis_dir) / x_axis_length; };
    const coord_t start_x = projected_x(start);
    const coord_t end_x = projected_x(end);

    // Where the edge's R changes at the transitioning angle. Markings beyond
    // the edge are never output, so they are held just outside it rather
    // than at a distance that would overflow (the bound grows without limit
    // as the angle nears half a turn).
    const float bound = static_cast<float>(0.5 / std::tan((pi - transitioning_angle) * 0.5));
    const coord_t outside = std::max(std::llabs(start_x), std::llabs(end_x)) + 2;
    const auto marking_x = [outside](float value)
    {
        if (std::isnan(value))
        {
            return outside;
        }
        return std::clamp(truncateOr<coord_t>(value, value < 0 ? -outside : outside), -outside, outside);
    };
    // At a transitioning angle of π / 2 the tangent is 1 and bound is 0.5, so source points 1000
    // apart put the markings 500 to either side of the middle, if the edge reaches that far.
    coord_t marking_start_x = marking_x(-static_cast<float>(d) * bound);
    coord_t marking_end_x = marking_x(static_cast<float>(d) * bound);
    IntPoint marking_start = middle + x_axis_dir * marking_start_x / x_axis_length;
    IntPoint marking_end = middle + x_axis_dir * marking_end_x / x_axis_length;

    coord_t direction = 1;
    // Times direction, positions rise from start to end whichever way the edge runs. Going from
    // 700 to −700, the swap makes 500 the first marking, and the comparisons see −700, −500, 500,
    // 700.
    if (start_x > end_x)
    {
        direction = -1;
        std::swap(marking_start, marking_end);
        std::swap(marking_start_x, marking_end_x);
    }

    bool add_marking_start = marking_start_x * direction > start_x * direction;
    bool add_marking_end = marking_end_x * direction > start_x * direction;

    const IntPoint ab = end - start;
    const coord_t ab_size = vSize(ab);
    // Rounds to the nearest whole number of steps. With a step size of 800, an edge of 2000 gives
    // (2000 + 400) / 800 = 3, raised to 4 steps of 500. An edge shorter than 400 gives 0, so the
    // loop below does not run.
    coord_t step_count = (ab_size + discretization_step_size / 2) / discretization_step_size;
    if (step_count % 2 == 1)
    {
        step_count++; // An even count puts a point in the middle, where R is smallest.
    }

    std::vector<IntPoint> discretized;
    discretized.push_back(start);
    for (coord_t step = 1; step < step_count; step++)
    {
        const IntPoint here = start + ab * step / step_count;
        const coord_t here_x = projected_x(here);
        // Inserting a marking before the first step point past it keeps the order along the edge.
        // With an edge from −700 to 700, two steps and markings at ±500, the output is −700, −500,
        // 0, 500, 700; the last marking is added after the loop.
        if (add_marking_start && marking_start_x * direction < here_x * direction)
        {
            discretized.push_back(marking_start);
            add_marking_start = false;
        }
        if (add_marking_end && marking_end_x * direction < here_x * direction)
        {
            discretized.push_back(marking_end);
            add_marking_end = false;
        }
        discretized.push_back(here);
    }
    if (add_marking_end && marking_end_x * direction < end_x * direction)
    {
        discretized.push_back(marking_end);
    }
    discretized.push_back(end);
    return discretized;
}

// Finds the chain of a point cell by walking round it to the edge that ends at the source point:
// the chain ends with that edge and starts with the next one. False tells the caller to skip the
// cell, and the outputs are then untouched.
bool SkeletalTrapezoidation::computePointCellRange(
    const vd_t::cell_type& cell,
    IntPoint& start_source_point,
    IntPoint& end_source_point,
    const vd_t::edge_type*& starting_vd_edge,
    const vd_t::edge_type*& ending_vd_edge,
    const std::vector<IntPoint>& points,
    const std::vector<Segment>& segments) const
{
    if (cell.incident_edge()->is_infinite())
    {
        return false; // Infinite cells lie outside every outline.
    }
    const IntPoint source_point = VoronoiUtils::getSourcePoint(cell, points, segments);

    // The polygon vertex that the cell stands for, to test its corner.
    const size_t segment_idx = cell.source_index() - points.size();
    // With a smaller source index the subtraction above wraps round, so segment_idx is used only
    // once both tests have passed.
    if (cell.source_index() < points.size() || segment_idx >= segments.size())
    {
        return false;
    }
    Segment source_vertex = segments[segment_idx];
    const ConstPolygonRef polygon = (*source_vertex.polygons)[source_vertex.poly_idx];
    const size_t size = polygon.size();
    if (cell.source_category() == boost::polygon::SOURCE_CATEGORY_SEGMENT_START_POINT)
    {
        // The start category stands for the segment's end vertex, the polygon's next point; in a
        // polygon of 4 the modulo takes point 3 to point 0.
        source_vertex.point_idx = static_cast<unsigned int>((source_vertex.point_idx + 1) % size);
    }

    IntPoint some_point = VoronoiUtils::p(cell.incident_edge()->vertex0());
    // The source point itself gives no direction for the corner test, so the other end of the edge
    // is taken then. Both vertices exist, as the edge was found not to be infinite.
    if (some_point == source_point)
    {
        some_point = VoronoiUtils::p(cell.incident_edge()->vertex1());
    }

    const IntPoint previous = polygon[(source_vertex.point_idx + size - 1) % size];
    const IntPoint current = polygon[source_vertex.point_idx];
    const IntPoint next = polygon[(source_vertex.point_idx + 1) % size];
    if (! isInsideCorner(previous, current, next, some_point))
    {
        return false; // The cell lies outside the outline: a convex corner.
    }

    const vd_t::edge_type* vd_edge = cell.incident_edge();
    do
    {
        if (vd_edge->vertex1() != nullptr && VoronoiUtils::p(vd_edge->vertex1()) == source_point)
        {
            start_source_point = source_point;
            end_source_point = source_point;
            starting_vd_edge = vd_edge->next();
            ending_vd_edge = vd_edge;
        }
        vd_edge = vd_edge->next();
    } while (vd_edge != cell.incident_edge());
    return true;
}

// Walks the whole cell once from whichever edge it offers first, so the edge arriving at "from"
// may come up before the one leaving "to". Both edge pointers must be null on entry: the ending
// one is tested before it is set.
void SkeletalTrapezoidation::computeSegmentCellRange(
    const vd_t::cell_type& cell,
    IntPoint& start_source_point,
    IntPoint& end_source_point,
    const vd_t::edge_type*& starting_vd_edge,
    const vd_t::edge_type*& ending_vd_edge,
    const std::vector<IntPoint>& points,
    const std::vector<Segment>& segments) const
{
    const Segment& source_segment = VoronoiUtils::getSourceSegment(cell, points, segments);
    const IntPoint from = source_segment.from();
    const IntPoint to = source_segment.to();

    // The cell covers both sides of the segment; its inside part runs from
    // the edge that leaves `to` round to the edge that arrives at `from`.
    bool seen_possible_start = false;
    bool after_start = false;
    bool ending_edge_is_set_before_start = false;
    const vd_t::edge_type* vd_edge = cell.incident_edge();
    do
    {
        if (vd_edge->is_finite())
        {
            const IntPoint v0 = VoronoiUtils::p(vd_edge->vertex0());
            const IntPoint v1 = VoronoiUtils::p(vd_edge->vertex1());
            // Of several edges in a row that leave "to", the last is kept; the first finite edge
            // after them that starts elsewhere closes the choice.
            if (v0 == to && ! after_start)
            {
                starting_vd_edge = vd_edge;
                seen_possible_start = true;
            }
            else if (seen_possible_start)
            {
                after_start = true;
            }
            // An ending edge met while after_start is false is provisional and gives way to a
            // later one; the first met after that is final. If none follows, the provisional one
            // stands, as when the walk began partway along the chain.
            if (v1 == from && (ending_vd_edge == nullptr || ending_edge_is_set_before_start))
            {
                ending_edge_is_set_before_start = ! after_start;
                ending_vd_edge = vd_edge;
            }
        }
        vd_edge = vd_edge->next();
    } while (vd_edge != cell.incident_edge());

    start_source_point = to;
    end_source_point = from;
}

// Leaves each node as the start of at most one chain. A chain starts at an edge without prev; the
// first such edge keeps its node and each further one gets a copy, since a node has room for a
// single incident edge.
void SkeletalTrapezoidation::separatePointyQuadEndNodes()
{
    for (node_t& node : graph.nodes)
    {
        node.starts_chain = false;
    }
    for (edge_t& edge : graph.edges)
    {
        if (edge.prev != nullptr)
        {
            continue;
        }
        if (! edge.from->starts_chain)
        {
            edge.from->starts_chain = true;
            continue;
        }
        // A second chain starts here: give it a copy of the node.
        graph.nodes.emplace_back(*edge.from);
        node_t* new_node = &graph.nodes.back();
        // The copy took over a set flag and the old node's incident edge, so both are given new
        // values.
        new_node->starts_chain = false;
        new_node->incident_edge = &edge;
        edge.from = new_node;
        if (edge.twin != nullptr)
        {
            // The twin ends where this edge starts, so it has to follow to the new node or the
            // pair would no longer match.
            edge.twin->to = new_node;
        }
    }
}

} // namespace plyra

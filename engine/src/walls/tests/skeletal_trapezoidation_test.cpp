// Tests of building the skeletal trapezoidation graph from the Voronoi diagram of an outline.
#include "walls/skeletal_trapezoidation.h"

#include "walls/beading_strategy_factory.h"
#include "walls/voronoi_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>

using namespace plyra;

namespace
{

// Builds skeleton graphs from small outlines and checks them against geometry worked out
// independently. The helpers make the outlines, skeletonOf turns one into a graph, and quadStarts
// and pointCellVertices read the result back as chains of next-linked edges. The parameterised
// tests check links, distances and walks round nodes on all of the listed shapes. The single tests
// then look at one property each, such as where an edge is cut, which vertices own a cell or how
// unusual outlines are taken. The VoronoiUtils tests call the rounding and parabola helpers
// directly, without a graph.
constexpr double pi = 3.14159265358979323846;
// 30 degrees. The expected marking positions of 267 and 512 further down are derived from this
// angle and change with it.
constexpr double transitioning_angle = pi / 6;

BeadingStrategyPtr strategy()
{
    return BeadingStrategyFactory::makeStrategy(400, 400, 400, transitioning_angle, false, 200, 100, 0.5, 0.5, 6, 0, 1, 0.5);
}

SkeletalTrapezoidationGraph skeletonOf(const Polygons& outline)
{
    // The named local keeps the strategy alive while the trapezoidation below works with a
    // reference to it.
    const BeadingStrategyPtr beading = strategy();
    SkeletalTrapezoidation st(outline, *beading, beading->getTransitioningAngle(), 100, 50, 400);
    // The constructor has already done all the building, so the graph can be taken out at once.
    // Edges and nodes refer to one another by address, so the move has to leave the elements where
    // they are.
    return std::move(st.graph);
}

Polygon path(std::initializer_list<IntPoint> points)
{
    Polygon polygon;
    for (const IntPoint& p : points)
    {
        polygon.add(p);
    }
    return polygon;
}

Polygons outline(std::initializer_list<Polygon> paths)
{
    Polygons result;
    for (const Polygon& p : paths)
    {
        result.add(p);
    }
    return result;
}

// Approximates a circle by vertices rounded to whole coordinates, starting at angle 0. Outer
// boundaries run counter-clockwise and holes clockwise, which the sign of the angle decides: with
// four vertices and radius 5000, vertex 1 is (0, 5000) for an outline and (0, -5000) for a hole.
Polygon circle(coord_t radius, size_t vertex_count, IntPoint centre = IntPoint(0, 0), bool hole = false)
{
    Polygon polygon;
    for (size_t i = 0; i < vertex_count; i++)
    {
        const double angle = 2 * pi * static_cast<double>(i) / static_cast<double>(vertex_count) * (hole ? -1.0 : 1.0);
        polygon.add(centre + IntPoint(std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))));
    }
    return polygon;
}

// Runs counter-clockwise, as an outer boundary must, as long as x0 < x1 and y0 < y1.
Polygon rectangle(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    return path({ IntPoint(x0, y0), IntPoint(x1, y0), IntPoint(x1, y1), IntPoint(x0, y1) });
}

// Both arms are 4000 wide, and (4000, 4000) is the one reflex vertex.
Polygon lShape()
{
    return path({ IntPoint(0, 0), IntPoint(10000, 0), IntPoint(10000, 4000), IntPoint(4000, 4000), IntPoint(4000, 10000), IntPoint(0, 10000) });
}

/*
 * A wide block with a V-shaped slit cut in from the top and from the bottom;
 * the slits' tips, reflex vertices at (0, ±1000), face each other. The
 * Voronoi edge between the tips' cells runs along y = 0 for about 4 mm.
 */
Polygon neck()
{
    // The side walls at ±4236 fix where the edge between the tips ends. At (2000, 0) a tip is
    // √(2000² + 1000²) = 2236 away, and so is the wall: 4236 - 2000 = 2236. Moving a wall or a tip
    // moves the ends that the subdivision test expects at ±2000.
    return path({ IntPoint(-4236, -6000),
                  IntPoint(-100, -6000),
                  IntPoint(0, -1000),
                  IntPoint(100, -6000),
                  IntPoint(4236, -6000),
                  IntPoint(4236, 6000),
                  IntPoint(100, 6000),
                  IntPoint(0, 1000),
                  IntPoint(-100, 6000),
                  IntPoint(-4236, 6000) });
}

double distanceToSegment(const IntPoint& p, const IntPoint& a, const IntPoint& b)
{
    const double abx = double(b.X - a.X), aby = double(b.Y - a.Y);
    const double apx = double(p.X - a.X), apy = double(p.Y - a.Y);
    const double length2 = abx * abx + aby * aby;
    // The projection onto the line, clamped so that points beyond an end measure to that end. For
    // p = (5, 3) and the segment (0, 0) to (4, 0), t is 20 / 16 = 1.25, becomes 1, and the result
    // is √(1 + 9) ≈ 3.16. A segment of zero length counts as its start point, which also avoids
    // dividing by zero.
    const double t = length2 == 0 ? 0 : std::clamp((apx * abx + apy * aby) / length2, 0.0, 1.0);
    return std::hypot(apx - t * abx, apy - t * aby);
}

// Tries all edges of all polygons, so the result owes nothing to the graph under test. The modulo
// joins the last vertex to the first. Without any polygon edges the result is the largest double.
double distanceToBoundary(const IntPoint& p, const Polygons& polys)
{
    double best = std::numeric_limits<double>::max();
    for (size_t i = 0; i < polys.size(); i++)
    {
        const ConstPolygonRef polygon = polys[i];
        for (size_t j = 0; j < polygon.size(); j++)
        {
            best = std::min(best, distanceToSegment(p, polygon[j], polygon[(j + 1) % polygon.size()]));
        }
    }
    return best;
}

//! The quads: the first edge of each next-linked chain.
std::vector<const SkeletonEdge*> quadStarts(const SkeletalTrapezoidationGraph& graph)
{
    std::vector<const SkeletonEdge*> starts;
    for (const SkeletonEdge& e : graph.edges)
    {
        if (e.prev == nullptr)
        {
            starts.push_back(&e);
        }
    }
    return starts;
}

/*!
 * Outline vertices at which some quad starts and ends: every quad of a
 * vertex's cell does. (A quad of a segment's cell does so only where its
 * skeleton piece is perpendicular to the segment.)
 */
std::set<std::pair<coord_t, coord_t>> pointCellVertices(const SkeletalTrapezoidationGraph& graph, const Polygons& polys)
{
    std::set<std::pair<coord_t, coord_t>> outline_vertices;
    for (const ClipperLib::Path& polygon : polys)
    {
        for (const IntPoint& p : polygon)
        {
            outline_vertices.emplace(p.X, p.Y);
        }
    }
    std::set<std::pair<coord_t, coord_t>> vertices;
    for (const SkeletonEdge* start : quadStarts(graph))
    {
        const auto [from, to] = graph.getSource(*start);
        // Equal ends alone do not prove a point source: a segment's cell also yields them, at a
        // rib foot in the middle of the segment, and the lookup among the outline's vertices drops
        // those. A chain of a single edge is no quad and is skipped too.
        if (from == to && start->next != nullptr && outline_vertices.count({ from.X, from.Y }))
        {
            vertices.emplace(from.X, from.Y);
        }
    }
    return vertices;
}

std::set<std::pair<coord_t, coord_t>> pointCellVertices(const Polygons& polys)
{
    return pointCellVertices(skeletonOf(polys), polys);
}

struct ShapeCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    Polygons polys;
};

std::vector<ShapeCase> shapes()
{
    // The order matters: the reflex vertex test picks the square with a hole by its index, 3. The
    // hole's vertices run clockwise, against the outer square.
    return {
        { "square", outline({ rectangle(0, 0, 10000, 10000) }) },
        { "thin_rectangle", outline({ rectangle(0, 0, 100000, 3000) }) },
        { "l_shape", outline({ lShape() }) },
        { "square_with_hole", outline({ rectangle(0, 0, 10000, 10000), path({ IntPoint(3000, 3000), IntPoint(3000, 7000), IntPoint(7000, 7000), IntPoint(7000, 3000) }) }) },
        { "circle", outline({ circle(5000, 64) }) },
        { "ring", outline({ circle(5000, 90), circle(3000, 60, IntPoint(0, 0), true) }) },
        { "star", outline({ path({ IntPoint(0, 6000), IntPoint(-1500, 1500), IntPoint(-6000, 0), IntPoint(-1500, -1500), IntPoint(0, -6000), IntPoint(1500, -1500), IntPoint(6000, 0), IntPoint(1500, 1500) }) }) },
        { "neck", outline({ neck() }) },
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShapeCase. Without it a failure would print the parameter's raw bytes.
void PrintTo(const ShapeCase& shape, std::ostream* os)
{
    *os << shape.name;
}

class SkeletonShapes : public ::testing::TestWithParam<ShapeCase>
{
};

} // namespace

// Checks the rules that walks over the graph rely on: twins are mutual and reversed, next and prev
// agree, and chains run from boundary to boundary.
TEST_P(SkeletonShapes, GraphIsASoundHalfEdgeStructure)
{
    const Polygons& polys = GetParam().polys;
    const SkeletalTrapezoidationGraph graph = skeletonOf(polys);
    ASSERT_FALSE(graph.edges.empty());

    // Nodes are compared by address, since an edge left pointing at a removed node could not be
    // told from its contents.
    std::unordered_set<const SkeletonNode*> nodes;
    for (const SkeletonNode& n : graph.nodes)
    {
        nodes.insert(&n);
    }
    std::unordered_set<const SkeletonNode*> chain_start_nodes;
    for (const SkeletonEdge& e : graph.edges)
    {
        ASSERT_TRUE(nodes.count(e.from) && nodes.count(e.to)) << "edge refers to a node outside the graph";
        // Fatal, unlike the checks after it, because they dereference the twin.
        ASSERT_NE(e.twin, nullptr);
        EXPECT_EQ(e.twin->twin, &e);
        EXPECT_EQ(e.twin->from, e.to);
        EXPECT_EQ(e.twin->to, e.from);
        if (e.next != nullptr)
        {
            EXPECT_EQ(e.next->prev, &e);
            EXPECT_EQ(e.next->from, e.to);
        }
        else
        {
            EXPECT_EQ(e.to->data.distance_to_boundary, 0) << "a chain ends on the boundary";
        }
        if (e.prev == nullptr)
        {
            EXPECT_EQ(e.from->data.distance_to_boundary, 0) << "a chain starts on the boundary";
            // Each chain has a start node of its own, so the boundary node's incident edge,
            // checked next, can be nothing but that chain's first edge.
            EXPECT_TRUE(chain_start_nodes.insert(e.from).second) << "two chains start at one node";
            EXPECT_EQ(e.from->incident_edge, &e);
        }
        // Building the graph leaves the central flag undecided, and the bead counts checked below
        // are still at -1.
        EXPECT_FALSE(e.data.centralIsSet());
    }
    for (const SkeletonNode& n : graph.nodes)
    {
        ASSERT_NE(n.incident_edge, nullptr);
        EXPECT_EQ(n.incident_edge->from, &n);
        EXPECT_EQ(n.data.bead_count, -1);
        // R is the distance to the nearest boundary, up to rounding.
        const double distance = distanceToBoundary(n.p, polys);
        EXPECT_NEAR(static_cast<double>(n.data.distance_to_boundary), distance, 5.0) << n.p.X << ", " << n.p.Y;
        // Rib feet are truncated onto the boundary, so they may lie a micron or two outside.
        EXPECT_TRUE(polys.inside(n.p, true) || distance <= 2.0) << n.p.X << ", " << n.p.Y;
    }
}

TEST_P(SkeletonShapes, EveryInnerNodeCanBeWalkedRoundWithoutMeetingAMissingLink)
{
    const SkeletalTrapezoidationGraph graph = skeletonOf(GetParam().polys);
    for (const SkeletonNode& n : graph.nodes)
    {
        if (n.data.distance_to_boundary == 0)
        {
            continue; // Boundary nodes have no edges beyond the boundary.
        }
        size_t count = 0;
        const OutgoingWalkEnd end = forEachOutgoing(
            n,
            [&](const SkeletonEdge& e)
            {
                EXPECT_EQ(e.from, &n);
                // No ring can hold more edges than the graph has. The count cuts off a walk that
                // never gets back to its first edge, so a broken ring fails the check below and
                // does not hang the test.
                return ++count <= graph.edges.size();
            });
        EXPECT_EQ(end, OutgoingWalkEnd::COMPLETE) << n.p.X << ", " << n.p.Y;
    }
}

INSTANTIATE_TEST_SUITE_P(SkeletalTrapezoidation, SkeletonShapes, ::testing::ValuesIn(shapes()), [](const auto& info) { return info.param.name; });

TEST(SkeletalTrapezoidation, EmptyOrDegenerateOutlineGivesAnEmptyGraph)
{
    EXPECT_TRUE(skeletonOf(Polygons()).edges.empty());
    EXPECT_TRUE(skeletonOf(Polygons()).nodes.empty());
    // Polygons of fewer than three distinct vertices have no inside.
    const SkeletalTrapezoidationGraph degenerate = skeletonOf(outline({ path({ IntPoint(0, 0) }), path({ IntPoint(0, 0), IntPoint(1000, 0) }), path({ IntPoint(5, 5), IntPoint(5, 5), IntPoint(5, 5) }) }));
    EXPECT_TRUE(degenerate.edges.empty());
    EXPECT_TRUE(degenerate.nodes.empty());
}

// Seen from inside a convex polygon, the nearest boundary point lies on a side, so no vertex has
// an area of its own. The third polygon has no axis-parallel sides, and the circle has many very
// blunt corners.
TEST(SkeletalTrapezoidation, ConvexPolygonsHaveNoPointCells)
{
    EXPECT_TRUE(pointCellVertices(outline({ rectangle(0, 0, 10000, 6000) })).empty());
    EXPECT_TRUE(pointCellVertices(outline({ circle(8000, 100) })).empty());
    EXPECT_TRUE(pointCellVertices(outline({ path({ IntPoint(0, 0), IntPoint(9000, 1000), IntPoint(7000, 8000), IntPoint(-2000, 5000) }) })).empty());
}

TEST(SkeletalTrapezoidation, ReflexVertexGivesAPointCellChain)
{
    const std::set<std::pair<coord_t, coord_t>> vertices = pointCellVertices(outline({ lShape() }));
    EXPECT_EQ(vertices, (std::set<std::pair<coord_t, coord_t>>{ { 4000, 4000 } }));
    // The vertex's own cell gives at least two quads there (its first and
    // last), besides the one of each neighbouring segment's cell.
    const SkeletalTrapezoidationGraph graph = skeletonOf(outline({ lShape() }));
    size_t quads_at_vertex = 0;
    for (const SkeletonEdge* start : quadStarts(graph))
    {
        const auto [from, to] = graph.getSource(*start);
        // Two quads of the vertex's own cell and one from each of the two neighbouring segments
        // make the minimum of four. It is a lower bound because a cell cut into more pieces adds
        // quads.
        quads_at_vertex += from == IntPoint(4000, 4000) && to == from ? 1 : 0;
    }
    EXPECT_GE(quads_at_vertex, 4u);

    // The corners of a hole are reflex vertices of the area as well.
    const std::set<std::pair<coord_t, coord_t>> hole_corners = pointCellVertices(shapes()[3].polys);
    // Just the hole's corners: the four convex corners of the outer square give none.
    EXPECT_EQ(hole_corners.size(), 4u);
}

TEST(SkeletalTrapezoidation, EdgeBetweenTwoSegmentsIsNeverSubdivided)
{
    // The centre line of a 100 mm by 3 mm strip is one skeleton edge, about 97 mm long.
    const SkeletalTrapezoidationGraph graph = skeletonOf(outline({ rectangle(0, 0, 100000, 3000) }));
    coord_t longest = 0;
    for (const SkeletonEdge& e : graph.edges)
    {
        // Ribs have other types and would only blur the measurement.
        if (e.data.type == SkeletalTrapezoidationEdge::EdgeType::NORMAL)
        {
            longest = std::max(longest, vSize(e.to->p - e.from->p));
        }
    }
    // The corner bisectors meet 1500 in from each short side, half the strip's width, so the
    // centre line runs from x = 1500 to 98500. The bound leaves 1000 of slack below that 97000.
    EXPECT_GE(longest, 96000);
}

TEST(SkeletalTrapezoidation, EdgeBetweenTwoReflexVerticesIsCutIntoAnEvenNumberOfPiecesWithMarkings)
{
    const SkeletalTrapezoidationGraph graph = skeletonOf(outline({ neck() }));
    // Pieces along y = 0, one direction only.
    std::vector<std::pair<coord_t, coord_t>> pieces;
    for (const SkeletonEdge& e : graph.edges)
    {
        // A tolerance of one for rounding. Comparing the X values keeps one edge of each twin
        // pair, so no piece is counted twice.
        if (e.data.type == SkeletalTrapezoidationEdge::EdgeType::NORMAL && std::llabs(e.from->p.Y) <= 1 && std::llabs(e.to->p.Y) <= 1 && e.from->p.X < e.to->p.X)
        {
            pieces.emplace_back(e.from->p.X, e.to->p.X);
        }
    }
    // The graph's edge order says nothing about position, and the checks below need neighbours
    // side by side.
    std::sort(pieces.begin(), pieces.end());
    // 4 mm: 5 steps of 0.8 mm rounded up to 6, plus the two markings where R
    // grows at the transitioning angle: ±d × 0.5 / tan(75°) = ±267.
    ASSERT_EQ(pieces.size(), 8u);
    EXPECT_NEAR(pieces.front().first, -2000, 3);
    EXPECT_NEAR(pieces.back().second, 2000, 3);
    for (size_t i = 1; i < pieces.size(); i++)
    {
        // Adjoining pieces share an exact point, so the cuts leave neither gap nor overlap.
        EXPECT_EQ(pieces[i - 1].second, pieces[i].first);
    }
    // Looks only at where pieces start, which covers all the points but the last end at 2000.
    const auto has_point_at = [&](coord_t x) { return std::any_of(pieces.begin(), pieces.end(), [x](const auto& piece) { return std::llabs(piece.first - x) <= 1; }); };
    EXPECT_TRUE(has_point_at(-267));
    EXPECT_TRUE(has_point_at(267));
    // This is what the even number is for: five steps of 800 would cut at ±400 and ±1200 and miss
    // the middle, while six steps put a point on it.
    EXPECT_TRUE(has_point_at(0)); // the middle, where R is smallest
}

TEST(SkeletalTrapezoidation, RepeatedVerticesGiveTheSameGraphAsWithout)
{
    const Polygons clean = outline({ lShape() });
    // Holds a vertex twice, another three times in a row, and the first one again at the end,
    // where the repeat only shows once the polygon is closed.
    const Polygons repeated = outline({ path({ IntPoint(0, 0),
                                               IntPoint(0, 0),
                                               IntPoint(10000, 0),
                                               IntPoint(10000, 4000),
                                               IntPoint(10000, 4000),
                                               IntPoint(10000, 4000),
                                               IntPoint(4000, 4000),
                                               IntPoint(4000, 10000),
                                               IntPoint(0, 10000),
                                               IntPoint(0, 0) }) });
    const SkeletalTrapezoidationGraph expected = skeletonOf(clean);
    const SkeletalTrapezoidationGraph graph = skeletonOf(repeated);
    // Only the sizes are compared, not positions or links.
    EXPECT_EQ(graph.nodes.size(), expected.nodes.size());
    EXPECT_EQ(graph.edges.size(), expected.edges.size());
}

TEST(SkeletalTrapezoidation, OutlineBeyondTheCoordinateRangeGivesAnEmptyGraph)
{
    // The limit itself is still accepted, as the last check shows. The second check goes past it
    // on the negative side, so both signs have to be tested.
    const coord_t far = SkeletalTrapezoidation::max_coordinate + 1;
    EXPECT_TRUE(skeletonOf(outline({ rectangle(0, 0, far, 1000) })).edges.empty());
    EXPECT_TRUE(skeletonOf(outline({ rectangle(-far, -far, 0, 0) })).edges.empty());
    EXPECT_FALSE(skeletonOf(outline({ rectangle(0, 0, SkeletalTrapezoidation::max_coordinate, 1000) })).edges.empty());
}

TEST(SkeletalTrapezoidation, OutlinesBreakingTheContractDoNotCrash)
{
    const Polygons cases[] = {
        // Self-intersecting bow tie.
        outline({ path({ IntPoint(0, 0), IntPoint(10000, 10000), IntPoint(10000, 0), IntPoint(0, 10000) }) }),
        // A spike that doubles back over itself.
        outline({ path({ IntPoint(0, 0), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(5000, 10000), IntPoint(5000, 20000), IntPoint(5000, 10000), IntPoint(0, 10000) }) }),
        // Two squares touching at a corner, and a clockwise outer boundary.
        outline({ rectangle(0, 0, 5000, 5000), rectangle(5000, 5000, 10000, 10000) }),
        outline({ path({ IntPoint(0, 0), IntPoint(0, 5000), IntPoint(5000, 5000), IntPoint(5000, 0) }) }),
        // Overlapping polygons.
        outline({ rectangle(0, 0, 6000, 6000), rectangle(3000, 3000, 9000, 9000) }),
    };
    for (const Polygons& polys : cases)
    {
        // Nothing is expected of the graph's shape, and an empty one passes as well. What counts
        // is that building returns and that the edges it leaves have both end nodes.
        const SkeletalTrapezoidationGraph graph = skeletonOf(polys);
        for (const SkeletonEdge& e : graph.edges)
        {
            EXPECT_NE(e.from, nullptr);
            EXPECT_NE(e.to, nullptr);
        }
    }
}

TEST(VoronoiUtils, RoundsVerticesHalfAwayFromZero)
{
    using vertex_t = VoronoiUtils::vd_t::vertex_type;
    // The negative halves tell this apart from adding 0.5 and rounding down, which would turn -2.5
    // into -2. The last value lies far beyond coord_t and must be capped, since converting such a
    // double directly is undefined.
    const std::pair<double, coord_t> cases[] = { { 2.5, 3 }, { 2.4, 2 }, { -2.5, -3 }, { -2.4, -2 }, { -0.3, 0 }, { 1e30, std::numeric_limits<coord_t>::max() } };
    for (const auto& [value, expected] : cases)
    {
        const vertex_t vertex(value, -value);
        const IntPoint p = VoronoiUtils::p(&vertex);
        EXPECT_EQ(p.X, expected) << value;
    }
}

TEST(VoronoiUtils, ParabolaPointsLieOnTheParabolaWithApexAndMarkings)
{
    const Polygons segment_holder = outline({ path({ IntPoint(-10000, 0), IntPoint(10000, 0), IntPoint(0, 20000) }) });
    // Edge 0 of polygon 0, from (-10000, 0) to (10000, 0). It refers to the polygons by pointer,
    // so they need a named variable that outlives it.
    const PolygonsSegmentIndex segment(&segment_holder, 0, 0);
    // 2000 above the segment's line, which puts the apex halfway between them at (0, 1000).
    const IntPoint focus(0, 2000);
    // y = x² / 4000 + 1000 over x in [−2800, 3000]
    const IntPoint s(-2800, 2960);
    const IntPoint e(3000, 3250);
    const std::vector<IntPoint> points = VoronoiUtils::discretizeParabola(focus, segment, s, e, 800, static_cast<float>(transitioning_angle));

    // 7 steps, the apex and two markings at ±truncate(atan(π/12) × 2000) = ±512.
    ASSERT_EQ(points.size(), 11u);
    EXPECT_EQ(points.front(), s);
    EXPECT_EQ(points.back(), IntPoint(3000, 3250));
    EXPECT_NE(std::find(points.begin(), points.end(), IntPoint(0, 1000)), points.end());
    // On the curve 512² / 4000 + 1000 is about 1065.5, cut to 1065.
    EXPECT_NE(std::find(points.begin(), points.end(), IntPoint(-512, 1065)), points.end());
    EXPECT_NE(std::find(points.begin(), points.end(), IntPoint(512, 1065)), points.end());
    for (size_t i = 0; i < points.size(); i++)
    {
        // Equidistant from the focus and the segment's line, and in order along x.
        EXPECT_NEAR(vSize(points[i] - focus), points[i].Y, 2.0) << i;
        if (i > 0)
        {
            EXPECT_LT(points[i - 1].X, points[i].X);
        }
    }

    // Walking the other way finds the apex and both markings as well.
    const std::vector<IntPoint> reversed = VoronoiUtils::discretizeParabola(focus, segment, e, s, 800, static_cast<float>(transitioning_angle));
    EXPECT_EQ(reversed.size(), points.size());
    EXPECT_NE(std::find(reversed.begin(), reversed.end(), IntPoint(0, 1000)), reversed.end());
}

TEST(VoronoiUtils, DegenerateParabolasAreStraight)
{
    // A zero-length segment has no direction; a focus on the segment's line has no parabola.
    const Polygons holder = outline({ path({ IntPoint(500, 500), IntPoint(500, 500), IntPoint(0, 20000) }), path({ IntPoint(-10000, 0), IntPoint(10000, 0), IntPoint(0, 20000) }) });
    // Both ends have the same height, and 6000 between them would allow several steps of 800. A
    // result of just the two ends therefore shows that no subdividing took place.
    const IntPoint s(-3000, 3250);
    const IntPoint e(3000, 3250);
    EXPECT_EQ(VoronoiUtils::discretizeParabola(IntPoint(0, 2000), PolygonsSegmentIndex(&holder, 0, 0), s, e, 800, 0.5f), (std::vector<IntPoint>{ s, e }));
    // The second polygon's first edge runs along y = 0, through the focus.
    EXPECT_EQ(VoronoiUtils::discretizeParabola(IntPoint(300, 0), PolygonsSegmentIndex(&holder, 1, 0), s, e, 800, 0.5f), (std::vector<IntPoint>{ s, e }));
    // A default-built index was given no polygon, yet asking for its start must still work and
    // gives the origin.
    EXPECT_EQ(PolygonsSegmentIndex().from(), IntPoint(0, 0));
}

// The first three points are the corner in outline order and the fourth is the point it is seen
// from. In the first case the path heads right and then down, leaving a 270 degree interior that
// contains (5, 5).
TEST(SkeletalTrapezoidation, InsideCornerTestSeparatesReflexFromConvexCorners)
{
    // Counter-clockwise: a → b → c turning right at b is a reflex corner.
    EXPECT_TRUE(SkeletalTrapezoidation::isInsideCorner(IntPoint(-10, 0), IntPoint(0, 0), IntPoint(0, -10), IntPoint(5, 5)));
    // Turning up instead of down makes a left turn with a 90 degree interior, so the corner is
    // convex.
    EXPECT_FALSE(SkeletalTrapezoidation::isInsideCorner(IntPoint(-10, 0), IntPoint(0, 0), IntPoint(0, 10), IntPoint(5, -5)));
}

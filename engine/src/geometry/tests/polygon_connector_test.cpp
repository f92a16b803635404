/*
 * Checks how nested or neighbouring loops are joined by bridges into fewer closed loops, for plain
 * polygons and for lines that carry a width at each junction. Loops are either handed straight to
 * connect(), or collected with add() first and fetched through the output arguments of the other
 * connect(). Most cases use squares set one line width inside each other, near enough to be
 * bridged. As the place of a bridge is not fixed, merged loops are checked by the corners they
 * keep and by being closed, not point by point.
 */
#include "geometry/polygon_connector.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace plyra;
using ClipperLib::Path;
using ClipperLib::Paths;

namespace
{

// In microns; the distances between the squares below are chosen as multiples of it.
constexpr coord_t line_width = 400;

Polygon square(coord_t x0, coord_t y0, coord_t size)
{
    return Polygon(Path{ { x0, y0 }, { x0 + size, y0 }, { x0 + size, y0 + size }, { x0, y0 + size } });
}

// Copies the points as they are: the flag marks the line as closed, but no junction is added to
// repeat the first one.
ExtrusionLine lineOf(const Polygon& polygon, bool closed)
{
    ExtrusionLine line(0, false);
    line.is_closed = closed;
    for (const IntPoint& p : polygon)
    {
        line.junctions.emplace_back(p, line_width, 0);
    }
    return line;
}

bool contains(const Polygon& loop, const IntPoint& point)
{
    return std::find(loop.begin(), loop.end(), point) != loop.end();
}

} // namespace

TEST(PolygonConnector, ASingleLoopOrNoneComesBackUnchanged)
{
    PolygonConnector connector(line_width);
    std::vector<Polygon> none;
    EXPECT_TRUE(connector.connect(none).empty());

    std::vector<Polygon> one{ square(0, 0, 1000) };
    const std::vector<Polygon> result = connector.connect(one);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(*result[0], *square(0, 0, 1000));
    // connect() takes the loops out of the vector it is given, which is why the expected square is
    // built anew.
    EXPECT_TRUE(one.empty());
}

TEST(PolygonConnector, ConcentricSquaresOneLineWidthApartBecomeOneClosedLoop)
{
    PolygonConnector connector(line_width);
    // The inner square runs from 400 to 9600, so it keeps one line width from the outer one on
    // every side.
    std::vector<Polygon> loops{ square(0, 0, 10000), square(400, 400, 9200) };
    const std::vector<Polygon> result = connector.connect(loops);
    ASSERT_EQ(result.size(), 1u);
    const Polygon& merged = result[0];
    EXPECT_EQ(merged.front(), merged.back());
    // It runs around both squares: every corner but those cut by the bridge is on it.
    int corners_kept = 0;
    for (const Polygon& original : { square(0, 0, 10000), square(400, 400, 9200) })
    {
        for (const IntPoint& corner : original)
        {
            corners_kept += contains(merged, corner) ? 1 : 0;
        }
    }
    // A bridge may cost at most two of the eight corners; one square alone would reach only four.
    EXPECT_GE(corners_kept, 6);
    // The two outlines measure 40000 + 36800 = 76800 together; the limit of 66800 leaves room for
    // what the bridge cuts away, yet neither square alone comes near it.
    EXPECT_GT(merged.polylineLength(), 4 * 9200 + 3 * 10000);
}

TEST(PolygonConnector, LoopsTwoAndAHalfLineWidthsApartStaySeparate)
{
    PolygonConnector connector(line_width);
    // The gap runs from x = 1000 to x = 2000, which is 2.5 line widths of 400.
    std::vector<Polygon> loops{ square(0, 0, 1000), square(2000, 0, 1000) };
    EXPECT_EQ(connector.connect(loops).size(), 2u);
}

TEST(PolygonConnector, ThreeLoopsInARowAreJoinedPairwiseIntoOne)
{
    PolygonConnector connector(line_width);
    // The outermost and innermost squares are two line widths apart, with the middle one a single
    // width from both.
    std::vector<Polygon> loops{ square(0, 0, 10000), square(400, 400, 9200), square(800, 800, 8400) };
    const std::vector<Polygon> result = connector.connect(loops);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].front(), result[0].back());
}

TEST(PolygonConnector, OpenOrEmptyVariableWidthLinesPassThroughAndAreNoTargets)
{
    PolygonConnector connector(line_width);
    ExtrusionLine open = lineOf(square(400, 400, 9200), false); // first and last junction far apart
    ExtrusionLine empty(0, false);
    std::vector<ExtrusionLine> lines{ lineOf(square(0, 0, 10000), true), open, empty };
    const std::vector<ExtrusionLine> result = connector.connect(lines);
    ASSERT_EQ(result.size(), 3u);
    // The results come out in the reverse of the input order: the empty line, the open one, then
    // the closed ring. The ring still has its four junctions because it found no partner.
    EXPECT_TRUE(result[0].empty());
    EXPECT_EQ(result[1].junctions, open.junctions);
    EXPECT_EQ(result[2].size(), 4u);
}

TEST(PolygonConnector, ClosedVariableWidthLoopsAreJoinedWithTheirWidths)
{
    Polygon outer = square(0, 0, 10000);
    outer.add(outer.front()); // closed within 5 microns: first and last junction coincide
    Polygon inner = square(400, 400, 9200);
    inner.add(inner.front());
    PolygonConnector connector(line_width);
    // The loops arrive as two separate groups of one line each, yet have to end up as a single
    // line in a single group.
    connector.add(std::vector<VariableWidthLines>{ { lineOf(outer, true) }, { lineOf(inner, true) } });
    Polygons polygons_out;
    std::vector<VariableWidthLines> paths_out;
    connector.connect(polygons_out, paths_out);
    ASSERT_EQ(paths_out.size(), 1u);
    ASSERT_EQ(paths_out[0].size(), 1u);
    const ExtrusionLine& merged = paths_out[0][0];
    EXPECT_TRUE(merged.is_closed);
    EXPECT_EQ(merged.inset_idx, 1u);
    EXPECT_EQ(merged.front().p, merged.back().p);
    for (const ExtrusionJunction& junction : merged)
    {
        // This includes the junctions made for the bridge, which need a width as well.
        EXPECT_EQ(junction.w, line_width);
    }
}

TEST(PolygonConnector, WallRingsMarkedClosedAreJoinedThoughTheyDoNotRepeatTheirFirstJunction)
{
    // The wall generator's closed lines end one edge before their start; the flag makes them loops.
    PolygonConnector connector(line_width);
    const Polygon outer = square(0, 0, 10000);
    const Polygon inner = square(400, 400, 9200);
    std::vector<ExtrusionLine> lines{ lineOf(outer, true), lineOf(inner, true) };
    const std::vector<ExtrusionLine> result = connector.connect(lines);
    ASSERT_EQ(result.size(), 1u);
    const ExtrusionLine& merged = result[0];
    EXPECT_TRUE(merged.is_closed);
    // Unlike the rings that went in, the merged line does repeat its first junction at the end.
    EXPECT_EQ(merged.front().p, merged.back().p);
    // The merged loop runs around both rings: it keeps all but the bridged corners of each.
    size_t outer_corners = 0;
    size_t inner_corners = 0;
    for (const ExtrusionJunction& junction : merged)
    {
        outer_corners += std::count(outer.begin(), outer.end(), junction.p);
        inner_corners += std::count(inner.begin(), inner.end(), junction.p);
    }
    // The two squares share no corner, so a ring that was dropped rather than joined would count
    // zero here.
    EXPECT_GE(outer_corners, 3u);
    EXPECT_GE(inner_corners, 3u);
}

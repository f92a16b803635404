// Tests of joining scan segments along the contour.
#include "infill/infill.h"
#include "infill_fixture.h"

#include <gtest/gtest.h>

namespace plyra
{
namespace
{

/*!
 * An Infill over the square 0..10 mm (vertices (0,0), (10,0), (10,10),
 * (0,10) mm; edge v ends in vertex v: edge 1 is the bottom, edge 3 the top)
 * with hand-made scan segments from the bottom edge to the top edge.
 */
struct SquareConnector
{
    Infill infill;
    std::deque<InfillLineSegment> segments;

    SquareConnector() : infill(test::plainParameters(EFillMethod::LINES, test::rectangle(-1000, -1000, 11000, 11000)))
    {
        infill.inner_contour = test::rectangle(0, 0, 10000, 10000);
        infill.crossings_on_line.assign(1, std::vector<std::vector<InfillLineSegment*>>(4));
    }

    void addBottomToTop(coord_t bottom_x, coord_t top_x)
    {
        segments.emplace_back(IntPoint(bottom_x, 0), 1, 0, IntPoint(top_x, 10000), 3, 0);
        infill.crossings_on_line[0][1].push_back(&segments.back());
        infill.crossings_on_line[0][3].push_back(&segments.back());
    }

    Polygons connect()
    {
        Polygons lines;
        infill.connectLinesAlongContour(lines);
        return lines;
    }
};

TEST(ConnectedLines, TwoLinesJoinAlongTheBorderAndTheWalkFollowsTheContourToItsVertex)
{
    SquareConnector square;
    square.addBottomToTop(2000, 2000);
    square.addBottomToTop(4000, 4000);
    const Polygons lines = square.connect();
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<IntPoint> expected = { IntPoint(2000, 10000), IntPoint(2000, 0), IntPoint(4000, 0), IntPoint(4000, 10000), IntPoint(0, 10000) };
    EXPECT_EQ(*lines[0], ClipperLib::Path(expected.begin(), expected.end()));
    for (const auto& edge_lists : square.infill.crossings_on_line[0])
    {
        EXPECT_TRUE(edge_lists.empty()) << "every edge list is emptied";
    }
}

TEST(ConnectedLines, EndsAtTheSameBorderPointAreLinkedWithoutAConnectingSegment)
{
    SquareConnector square;
    square.addBottomToTop(2000, 2000);
    square.addBottomToTop(2000, 6000);
    const Polygons lines = square.connect();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_GE(lines[0].size(), 3u);
    EXPECT_EQ(lines[0][0], IntPoint(2000, 10000));
    EXPECT_EQ(lines[0][1], IntPoint(2000, 0));
    EXPECT_EQ(lines[0][2], IntPoint(6000, 10000));
}

TEST(ConnectedLines, AStretchThatCrossesTheOuterContourEndsThePolyline)
{
    SquareConnector square;
    // A hole in the outer contour across the bottom between the two lines.
    square.infill.outer_contour.add(test::circle(3000, 0, 300, 8, true));
    square.addBottomToTop(2000, 2000);
    square.addBottomToTop(4000, 4000);
    const Polygons lines = square.connect();
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<IntPoint> expected = { IntPoint(2000, 10000), IntPoint(2000, 0) };
    EXPECT_EQ(*lines[0], ClipperLib::Path(expected.begin(), expected.end())) << "the rest of the chain is not printed";
}

TEST(ConnectedLines, LinesThatWouldCloseALoopStayUnjoinedThere)
{
    SquareConnector square;
    square.addBottomToTop(2000, 2000);
    square.addBottomToTop(4000, 4000);
    square.addBottomToTop(6000, 6000);
    const Polygons lines = square.connect();
    ASSERT_EQ(lines.size(), 1u);
    // Bottom: 2 and 4 join; 6 follows the border round the corner to the
    // top, where 6 itself is passed over (that would close a loop) and 4
    // joins. Then 2 starts a stretch to the top left corner.
    const std::vector<IntPoint> expected = { IntPoint(0, 10000), IntPoint(2000, 10000), IntPoint(2000, 0), IntPoint(4000, 0), IntPoint(4000, 10000),
                                             IntPoint(10000, 10000), IntPoint(10000, 0), IntPoint(6000, 0), IntPoint(6000, 10000) };
    EXPECT_EQ(*lines[0], ClipperLib::Path(expected.begin(), expected.end()));
}

TEST(ConnectedLines, ALineEndOnTheVertexThatEndsItsEdgeGetsNoBorderSegment)
{
    SquareConnector square;
    // The segment's bottom end is the corner (10, 0) that ends the bottom edge.
    square.addBottomToTop(10000, 5000);
    const Polygons lines = square.connect();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_GE(lines[0].size(), 2u);
    for (size_t i = 1; i < lines[0].size(); ++i)
    {
        EXPECT_NE(lines[0][i - 1], lines[0][i]) << "no zero-length stretch";
    }
}

TEST(ConnectedLines, GridAndTrianglesConnectIntoFewerPolylinesInsideTheArea)
{
    test::WallPrint print;
    const Polygons area = test::circleWithHole();
    for (EFillMethod pattern : { EFillMethod::GRID, EFillMethod::TRIANGLES, EFillMethod::CUBIC })
    {
        SCOPED_TRACE(static_cast<int>(pattern));
        InfillParameters parameters = test::plainParameters(pattern, area);
        const test::InfillResult plain = test::generateInfill(parameters, print);
        parameters.zig_zaggify = true;
        parameters.connect_lines = true;
        const test::InfillResult connected = test::generateInfill(parameters, print);
        EXPECT_LT(connected.lines.size() * 3, plain.lines.size());
        test::expectInside(area, connected);
    }
}

} // namespace
} // namespace plyra

/*
 * Runs PolylineStitcher on small sets of lines and checks the returned chains by points, sizes or
 * area, so that grouping and, in the smaller cases, direction are pinned down. Each test builds
 * plain polylines or wall lines, hands them to stitch with one container for open chains and one
 * for closed ones, and converts results to ClipperLib paths for comparison. Plain polylines and
 * odd wall lines may be walked either way, and their open chains come out reversed; even wall
 * lines keep their direction. Input order matters, since the expected chains start from the
 * earliest line not yet used.
 */
#include "geometry/extrusion_line.h"
#include "geometry/polygon.h"
#include "geometry/polyline_stitcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

using namespace plyra;

namespace
{

using PolygonStitcher = PolylineStitcher<Polygons, Polygon, IntPoint>;
using WallStitcher = PolylineStitcher<VariableWidthLines, ExtrusionLine, ExtrusionJunction>;

// Comparing as a plain path makes the start point and the direction count: the same loop begun at
// another corner, or walked the other way, is unequal.
ClipperLib::Path pathOf(const ConstPolygonRef& polygon)
{
    return ClipperLib::Path(polygon.begin(), polygon.end());
}

// Keeps the order of the paths, which decides where chains start, and filters nothing, so a path
// of one point becomes an entry too.
Polygons linesOf(std::initializer_list<ClipperLib::Path> paths)
{
    Polygons result;
    for (const ClipperLib::Path& path : paths)
    {
        result.add(Polygon(path));
    }
    return result;
}

// Gives each junction the same width, so a test that uses this can only tell lines apart by
// position, order and oddness.
ExtrusionLine wallLine(std::initializer_list<IntPoint> points, bool is_odd)
{
    ExtrusionLine line(1, is_odd);
    for (const IntPoint& point : points)
    {
        line.emplace_back(point, 400, 1);
    }
    return line;
}

// Drops the widths, so a test that cares about them has to look at the junctions itself.
ClipperLib::Path positionsOf(const ExtrusionLine& line)
{
    ClipperLib::Path result;
    for (const ExtrusionJunction& junction : line)
    {
        result.push_back(junction.p);
    }
    return result;
}

} // namespace

// The gap from 100 to 105 is 5, within both distances of 10. The join keeps the point at 100 and
// drops the one at 105, which leaves three points instead of four.
TEST(PolylineStitcher, ClosesSmallGapAndLeavesOutTheSnappedPoint)
{
    const Polygons lines = linesOf({ { IntPoint(0, 0), IntPoint(100, 0) }, { IntPoint(105, 0), IntPoint(200, 0) } });
    Polygons open;
    Polygons closed;
    PolygonStitcher::stitch(lines, open, closed, 10, 10);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(closed.empty());
    // The reverse pass leaves the polyline reversed.
    EXPECT_EQ(pathOf(open[0]), (ClipperLib::Path{ IntPoint(200, 0), IntPoint(100, 0), IntPoint(0, 0) }));
}

// Both lines end at (100, 0), so the second has to be walked backwards to continue the first. The
// shared point appears once in the result.
TEST(PolylineStitcher, JoinsLinesGivenInOppositeDirections)
{
    const Polygons lines = linesOf({ { IntPoint(0, 0), IntPoint(100, 0) }, { IntPoint(200, 0), IntPoint(100, 0) } });
    Polygons open;
    Polygons closed;
    PolygonStitcher::stitch(lines, open, closed, 10, 10);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(pathOf(open[0]), (ClipperLib::Path{ IntPoint(200, 0), IntPoint(100, 0), IntPoint(0, 0) }));
}

// A closed chain repeats its start as its last point, hence five points for four sides. It keeps
// the direction of the first line, unlike the open chains above, which come out reversed.
TEST(PolylineStitcher, FourSidesOfASquareBecomeOneClosedChain)
{
    const Polygons lines = linesOf({ { IntPoint(0, 0), IntPoint(1000, 0) },
                                     { IntPoint(1000, 0), IntPoint(1000, 1000) },
                                     { IntPoint(1000, 1000), IntPoint(0, 1000) },
                                     { IntPoint(0, 1000), IntPoint(0, 0) } });
    Polygons open;
    Polygons closed;
    PolygonStitcher::stitch(lines, open, closed, 10, 10);
    EXPECT_TRUE(open.empty());
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(pathOf(closed[0]), (ClipperLib::Path{ IntPoint(0, 0), IntPoint(1000, 0), IntPoint(1000, 1000), IntPoint(0, 1000), IntPoint(0, 0) }));
}

TEST(PolylineStitcher, NearlyClosedChainClosesOnlyWhenLongEnough)
{
    // Ends 2 microns apart; the chain closes only when its length plus the gap
    // reaches three times the stitch distance (30).
    struct Case
    {
        // Stretches all but the last point, so the gap between the ends stays at 2 while the
        // length grows.
        coord_t scale;
        // Whether the chain is expected among the closed results; otherwise it must be among the
        // open ones.
        bool closes;
    };
    for (const Case& c : { Case{ 1, false }, Case{ 10, true } })
    {
        const coord_t s = c.scale;
        // At scale 1 the length is 10 + 5 + 9.4, which with the gap makes about 26 and stays below
        // 30. At scale 10 it is 100 + 50 + 110, about 262 with the gap, so the chain closes.
        const Polygons lines = linesOf({ { IntPoint(0, 0), IntPoint(10 * s, 0), IntPoint(10 * s, 5 * s), IntPoint(2, 0) } });
        Polygons open;
        Polygons closed;
        PolygonStitcher::stitch(lines, open, closed, 10, 10);
        EXPECT_EQ(closed.size(), c.closes ? 1u : 0u) << "scale " << s;
        EXPECT_EQ(open.size(), c.closes ? 0u : 1u) << "scale " << s;
    }
}

TEST(PolylineStitcher, LonelyLineIsReversedAndEmptyInputLeavesResultsAlone)
{
    const Polygons lines = linesOf({ { IntPoint(0, 0), IntPoint(100, 0), IntPoint(100, 50) } });
    // A point already in the container shows that stitch appends: it must still be at index 0
    // afterwards, with the new chain at index 1.
    Polygons open = linesOf({ { IntPoint(7, 7) } });
    Polygons closed;
    PolygonStitcher::stitch(lines, open, closed, 10, 10);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(pathOf(open[1]), (ClipperLib::Path{ IntPoint(100, 50), IntPoint(100, 0), IntPoint(0, 0) }));

    // With no lines there is nothing to append, and what the earlier call left must not be
    // cleared.
    PolygonStitcher::stitch(Polygons(), open, closed, 10, 10);
    EXPECT_EQ(open.size(), 2u);
    EXPECT_TRUE(closed.empty());
}

TEST(PolylineStitcher, ShuffledAndFlippedPiecesOfARingFormOneLoop)
{
    // 200 pieces of a regular polygon, shuffled and every other one reversed.
    const int count = 200;
    std::vector<IntPoint> corners;
    for (int i = 0; i < count; ++i)
    {
        const double angle = 2 * M_PI * i / count;
        // Each corner is rounded once and shared by both its pieces, so their ends coincide
        // exactly. Sides are about 1571 microns long, far above the stitch distance of 100, so a
        // piece cannot skip to a wrong corner.
        corners.emplace_back(static_cast<coord_t>(std::lround(50000 * std::cos(angle))), static_cast<coord_t>(std::lround(50000 * std::sin(angle))));
    }
    std::vector<ClipperLib::Path> pieces;
    for (int i = 0; i < count; ++i)
    {
        // The modulo lets the last piece lead from corner 199 back to corner 0, without which the
        // ring would stay open.
        ClipperLib::Path piece{ corners[i], corners[(i + 1) % count] };
        if (i % 2)
        {
            std::reverse(piece.begin(), piece.end());
        }
        pieces.push_back(piece);
    }
    // The fixed seed makes repeated runs shuffle alike, so a failure can be reproduced.
    std::mt19937 random(1234);
    std::shuffle(pieces.begin(), pieces.end(), random);
    Polygons lines;
    for (const ClipperLib::Path& piece : pieces)
    {
        lines.add(Polygon(piece));
    }
    Polygons open;
    Polygons closed;
    PolygonStitcher::stitch(lines, open, closed, 100, 10);
    EXPECT_TRUE(open.empty());
    ASSERT_EQ(closed.size(), 1u);
    ASSERT_EQ(closed[0].size(), size_t(count + 1)); // every corner once, the start repeated at the end
    EXPECT_EQ(closed[0].front(), closed[0].back());
    // The sign of the area depends on which piece the shuffle puts first, so only the size is
    // compared. A circle of this radius has 7.854e9; the 200-sided polygon falls short by about
    // 1.3e6, well inside the tolerance of 7.85e6.
    EXPECT_NEAR(std::abs(closed[0].area()), 2 * M_PI * 50000.0 * 50000.0 / 2, 1e-3 * 7.85e9);
}

TEST(PolylineStitcher, EvenWallLinesJoinOnlyInTheirOwnDirection)
{
    VariableWidthLines lines = { wallLine({ IntPoint(0, 0), IntPoint(100, 0) }, false), wallLine({ IntPoint(200, 0), IntPoint(100, 0) }, false),
                                 wallLine({ IntPoint(300, 0), IntPoint(200, 0) }, false) };
    VariableWidthLines open;
    VariableWidthLines closed;
    WallStitcher::stitch(lines, open, closed, 10, 10);
    EXPECT_TRUE(closed.empty());
    ASSERT_EQ(open.size(), 2u);
    // Lines 0 and 1 meet head to head and stay apart; line 2 leads into line 1,
    // so the chain of line 1 picks it up in its reverse pass and is turned back
    // to the lines' own direction.
    EXPECT_EQ(positionsOf(open[0]), (ClipperLib::Path{ IntPoint(0, 0), IntPoint(100, 0) }));
    EXPECT_EQ(positionsOf(open[1]), (ClipperLib::Path{ IntPoint(300, 0), IntPoint(200, 0), IntPoint(100, 0) }));
    EXPECT_FALSE(open[1].is_odd);
}

TEST(PolylineStitcher, OddWallLinesJoinEitherWayButNeverWithEvenOnes)
{
    VariableWidthLines lines = { wallLine({ IntPoint(0, 0), IntPoint(100, 0) }, true), wallLine({ IntPoint(200, 0), IntPoint(100, 0) }, true),
                                 wallLine({ IntPoint(200, 0), IntPoint(300, 0) }, false) };
    VariableWidthLines open;
    VariableWidthLines closed;
    WallStitcher::stitch(lines, open, closed, 10, 10);
    EXPECT_TRUE(closed.empty());
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(positionsOf(open[0]), (ClipperLib::Path{ IntPoint(200, 0), IntPoint(100, 0), IntPoint(0, 0) }));
    EXPECT_TRUE(open[0].is_odd);
    EXPECT_EQ(positionsOf(open[1]), (ClipperLib::Path{ IntPoint(200, 0), IntPoint(300, 0) }));
}

TEST(PolylineStitcher, EvenWallLoopClosesInItsInputDirection)
{
    VariableWidthLines lines = { wallLine({ IntPoint(1000, 1000), IntPoint(0, 1000) }, false), wallLine({ IntPoint(0, 0), IntPoint(1000, 0) }, false),
                                 wallLine({ IntPoint(1000, 0), IntPoint(1000, 1000) }, false), wallLine({ IntPoint(0, 1000), IntPoint(0, 0) }, false) };
    VariableWidthLines open;
    VariableWidthLines closed;
    WallStitcher::stitch(lines, open, closed, 10, 10);
    EXPECT_TRUE(open.empty());
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(positionsOf(closed[0]),
              (ClipperLib::Path{ IntPoint(1000, 1000), IntPoint(0, 1000), IntPoint(0, 0), IntPoint(1000, 0), IntPoint(1000, 1000) }));
    // The positions say nothing about widths, so one junction is checked to have kept its own.
    EXPECT_EQ(closed[0][1].w, 400);
}

TEST(PolylineStitcher, LinesHandedOverStitchLikeCopiedOnes)
{
    // Odd and even lines, a loop and open chains: taking the lines' points
    // must give the chains that copying them gives.
    const VariableWidthLines lines = { wallLine({ IntPoint(1000, 1000), IntPoint(0, 1000) }, false), wallLine({ IntPoint(0, 0), IntPoint(1000, 0) }, false),
                                       wallLine({ IntPoint(5000, 0), IntPoint(5100, 0) }, true), wallLine({ IntPoint(1000, 0), IntPoint(1000, 1000) }, false),
                                       wallLine({ IntPoint(5200, 0), IntPoint(5100, 0) }, true), wallLine({ IntPoint(0, 1000), IntPoint(0, 0) }, false),
                                       wallLine({ IntPoint(9000, 0), IntPoint(9100, 0) }, false), ExtrusionLine(2, false) };
    VariableWidthLines copied_open, copied_closed, taken_open, taken_closed;
    WallStitcher::stitch(lines, copied_open, copied_closed, 10, 10);
    // The second call may take the points out of its input, so it gets its own copy and the
    // constant lines stay whole.
    VariableWidthLines handed_over = lines;
    WallStitcher::stitch(std::move(handed_over), taken_open, taken_closed, 10, 10);
    ASSERT_EQ(copied_closed.size(), 1u);
    // The two odd lines join into one chain, the even line at 9000 stays alone, and the line
    // without junctions is the third. Fixing the counts first also keeps two empty results from
    // passing as equal.
    ASSERT_EQ(copied_open.size(), 3u);
    // Pairs of pointers let one loop cover open and closed results without copying the containers.
    for (const auto& [copied, taken] : { std::pair{ &copied_open, &taken_open }, std::pair{ &copied_closed, &taken_closed } })
    {
        ASSERT_EQ(copied->size(), taken->size());
        for (size_t i = 0; i < copied->size(); ++i)
        {
            EXPECT_EQ(positionsOf((*copied)[i]), positionsOf((*taken)[i])) << i;
            EXPECT_EQ((*copied)[i].is_odd, (*taken)[i].is_odd) << i;
            EXPECT_EQ((*copied)[i].inset_idx, (*taken)[i].inset_idx) << i;
        }
    }
}

TEST(PolylineStitcher, SpokesMeetingAtOnePointJoinInPairsThroughIt)
{
    // Ten thousand spokes from one hub, their outer ends far apart: each
    // chain takes one more spoke through the hub, whose used ends the later
    // searches step over; every spoke ends up in exactly one line.
    constexpr int spokes = 10000;
    Polygons lines;
    for (int i = 0; i < spokes; ++i)
    {
        const double angle = 2 * M_PI * i / spokes;
        // Neighbouring outer ends lie about 63000 microns apart, so with distances of 10 only the
        // hub can join spokes, and no chain can close.
        lines.add(Polygon{ { 0, 0 }, { std::llround(1e8 * std::cos(angle)), std::llround(1e8 * std::sin(angle)) } });
    }
    Polygons result_lines;
    Polygons result_polygons;
    PolygonStitcher::stitch(lines, result_lines, result_polygons, 10, 10);
    EXPECT_TRUE(result_polygons.empty());
    // A chain has two ends and each spoke brings one outer end, so 10000 spokes give 5000 chains.
    ASSERT_EQ(result_lines.size(), static_cast<size_t>(spokes / 2));
    size_t points = 0;
    for (ConstPolygonRef line : result_lines)
    {
        ASSERT_EQ(line.size(), 3u); // outer end, hub (the second hub point snapped away), outer end
        EXPECT_EQ(line[1], IntPoint(0, 0));
        points += line.size();
    }
    // The input has 20000 points and each of the 5000 joins drops one hub point, which leaves
    // 15000. A lost or doubly used spoke would upset this count or the one above.
    EXPECT_EQ(points, static_cast<size_t>(spokes / 2 * 3));
}

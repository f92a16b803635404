// Tests of the scan-line engine, the half-tetrahedral sets and the zigzag connectors.
#include "infill/infill.h"
#include "infill/zigzag_connector_processor.h"
#include "infill_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace plyra
{
namespace
{

using test::plainParameters;

//! An Infill whose inner contour is area as given (no walls, no preparation).
Infill scanInfill(EFillMethod pattern, const Polygons& area, coord_t line_width = 400)
{
    InfillParameters parameters = plainParameters(pattern, area);
    parameters.infill_line_width = line_width;
    Infill infill(parameters);
    infill.inner_contour = area;
    return infill;
}

//! The x positions of vertical two-point lines.
std::vector<coord_t> lineXs(const Polygons& lines)
{
    // Sorting frees the callers from the order in which lines were emitted, so they can compare
    // whole lists or take front() as the leftmost line.
    std::vector<coord_t> xs;
    for (ConstPolygonRef line : lines)
    {
        EXPECT_EQ(line.size(), 2u);
        EXPECT_EQ(line[0].X, line[1].X);
        xs.push_back(line[0].X);
    }
    std::sort(xs.begin(), xs.end());
    return xs;
}

// With a distance of 1000, scan lines fall at x = 0, 1000, ... 10000. The first and last coincide
// with the square's sides and must vanish, which leaves nine lines from 1000 to 9000.
TEST(ScanLines, ScanLinesOnTheLeftAndRightEdgesOfASquareGiveNoLine)
{
    Infill infill = scanInfill(EFillMethod::LINES, test::rectangle(0, 0, 10000, 10000));
    Polygons lines;
    infill.generateLineSet(lines, 1000, 0, 0);
    EXPECT_EQ(lineXs(lines), (std::vector<coord_t>{ 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000 }));
    for (ConstPolygonRef line : lines)
    {
        // A line may run up or down, so the ends are compared through min and max instead of by
        // index.
        EXPECT_EQ(std::min(line[0].Y, line[1].Y), 0);
        EXPECT_EQ(std::max(line[0].Y, line[1].Y), 10000);
    }
}

TEST(ScanLines, AnAngleOfNinetyDegreesRunsTheLinesAlongX)
{
    Infill infill = scanInfill(EFillMethod::LINES, test::rectangle(0, 0, 10000, 4000));
    Polygons lines;
    infill.generateLineSet(lines, 1000, 90, 0);
    // The area is 4000 high, so the lines sit at y = 1000, 2000 and 3000; those at 0 and 4000
    // would lie on edges.
    ASSERT_EQ(lines.size(), 3u);
    for (ConstPolygonRef line : lines)
    {
        // The small tolerances leave room for rounding when points are rotated to and from the
        // scan direction.
        EXPECT_NEAR(line[0].Y, line[1].Y, 1);
        EXPECT_NEAR(std::abs(line[1].X - line[0].X), 10000, 2);
    }
}

TEST(ScanLines, ShiftsThatDifferByWholeLineDistancesGiveTheSameLines)
{
    // The width of 10500 keeps the right edge off the scan grid, so only the line at x = 0
    // coincides with an edge.
    const Polygons area = test::rectangle(0, 0, 10500, 10000);
    Infill reference = scanInfill(EFillMethod::LINES, area);
    Polygons reference_lines;
    reference.generateLineSet(reference_lines, 1000, 0, 0);
    for (coord_t shift : { coord_t(-1000), coord_t(-3000), coord_t(2000) })
    {
        SCOPED_TRACE(shift);
        Infill infill = scanInfill(EFillMethod::LINES, area);
        infill.shift = shift;
        Polygons lines;
        infill.generateLineSet(lines, 1000, 0, 0);
        EXPECT_EQ(lineXs(lines), lineXs(reference_lines));
    }
    Infill shifted = scanInfill(EFillMethod::LINES, area);
    // A shift that is no multiple of the distance moves the grid: lines fall at -250, 750, 1750
    // and so on. The first is outside the area, so 750 is the leftmost.
    shifted.shift = -250;
    Polygons lines;
    shifted.generateLineSet(lines, 1000, 0, 0);
    EXPECT_EQ(lineXs(lines).front(), 750);
}

TEST(ScanLines, SegmentsShorterThanAnEighthOfTheLineWidthAreDropped)
{
    struct Case
    {
        coord_t height;
        size_t lines;
    };
    // Line width 400: the limit is 50 microns.
    for (const Case& c : { Case{ 49, 0 }, Case{ 50, 3 }, Case{ 51, 3 } })
    {
        SCOPED_TRACE(c.height);
        // The lines are vertical, so the height is the segment length. A width of 3500 leaves
        // three scan lines inside, at 1000, 2000 and 3000. A segment of exactly 50 is kept, so the
        // limit itself is not too short.
        Infill infill = scanInfill(EFillMethod::LINES, test::rectangle(0, 0, 3500, c.height));
        Polygons lines;
        infill.generateLineSet(lines, 1000, 0, 0);
        EXPECT_EQ(lines.size(), c.lines);
    }
}

TEST(ScanLines, OnlyLinesAndZigzagEmitScanSegmentsWhenZigZaggifiedWithoutConnectedLines)
{
    for (EFillMethod pattern : { EFillMethod::LINES, EFillMethod::GRID, EFillMethod::TRIANGLES })
    {
        SCOPED_TRACE(static_cast<int>(pattern));
        Infill infill = scanInfill(pattern, test::rectangle(0, 0, 10000, 10000));
        infill.zig_zaggify = true;
        Polygons lines;
        infill.generateLineSet(lines, 1000, 0, 0);
        EXPECT_EQ(lines.empty(), pattern != EFillMethod::LINES);
    }
}

TEST(ScanLines, HalfTetrahedralSetsLieBesideTheScanGridAtZeroHeight)
{
    // Line distance 1000, width 400: period 2000, shift min(0, 2000, 800) = 0 raised to 200.
    Infill infill = scanInfill(EFillMethod::TETRAHEDRAL, test::rectangle(0, 0, 10000, 10000));
    // generateHalfTetrahedral takes no distance argument, unlike generateLineSet, so the distance
    // has to be set on the object first.
    infill.line_distance = 1000;
    Polygons lines;
    infill.generateHalfTetrahedral(0.0f, 0, lines);
    std::set<coord_t> offsets;
    for (coord_t x : lineXs(lines))
    {
        offsets.insert(x % 2000);
    }
    EXPECT_EQ(offsets, (std::set<coord_t>{ 200, 1800 }));
}

TEST(ScanLines, TheInfillOriginPutsAScanLineThroughIt)
{
    Infill infill = scanInfill(EFillMethod::LINES, test::rectangle(0, 0, 10000, 10000));
    // 1300 is no multiple of the line distance, so a grid that ignored the origin would have lines
    // at 1000 and 2000 but none here.
    infill.infill_origin = IntPoint(1300, 4000);
    Polygons lines;
    infill.generateLineSet(lines, 1000, 0, 0);
    const std::vector<coord_t> xs = lineXs(lines);
    EXPECT_NE(std::find(xs.begin(), xs.end(), 1300), xs.end());
}

// ---- Zigzag ----

struct ZigzagRun
{
    Polygons lines;
};

//! Runs a connector processor over one closed contour as the scan-line engine would: vertices and crossings in order.
Polygons zigzagConnectors(const std::vector<std::pair<IntPoint, int>>& events, bool use_end_pieces, bool connected_endpieces)
{
    Polygons result;
    // Without any rotation the connectors come out in the coordinates of the events, so tests can
    // compare points exactly.
    const PointMatrix identity;
    ZigzagConnectorProcessor processor(identity, result, use_end_pieces, connected_endpieces, false, 0);
    for (const auto& [point, scanline] : events)
    {
        if (scanline == -1000)
        {
            processor.registerVertex(point);
        }
        else
        {
            processor.registerScanlineSegmentIntersection(point, scanline);
        }
    }
    // This must follow the last event: until the contour ends, it is still open whether another
    // crossing will come.
    processor.registerPolyFinished();
    return result;
}

// Marks an event as a plain vertex; any other number is a scan line index. zigzagConnectors tests
// for the same literal, so both must change together.
constexpr int vertex = -1000;

// The first point is repeated to close the contour, so five events make four segments. Without end
// pieces none is emitted, with them three, and the closing segment from (500, 1000) to (0, 1000)
// is added only when end pieces are connected.
TEST(ZigzagConnectors, AContourWithoutCrossingsIsOneEndPieceItsLastSegmentOnlyWhenConnected)
{
    const std::vector<std::pair<IntPoint, int>> square = {
        { IntPoint(0, 1000), vertex }, { IntPoint(0, 0), vertex }, { IntPoint(500, 0), vertex }, { IntPoint(500, 1000), vertex }, { IntPoint(0, 1000), vertex }
    };
    EXPECT_EQ(zigzagConnectors(square, false, false).size(), 0u);
    EXPECT_EQ(zigzagConnectors(square, true, false).size(), 3u);
    EXPECT_EQ(zigzagConnectors(square, true, true).size(), 4u);
}

// The point (3, 0) is 3 microns from (0, 0) and is skipped, so four segments become three. Both
// flags are on so that the closing segment is counted too.
TEST(ZigzagConnectors, PointsCloserThanFiveMicronsMergeIntoTheNextSegment)
{
    const std::vector<std::pair<IntPoint, int>> contour = {
        { IntPoint(0, 1000), vertex }, { IntPoint(0, 0), vertex }, { IntPoint(3, 0), vertex }, { IntPoint(500, 0), vertex }, { IntPoint(0, 1000), vertex }
    };
    const Polygons lines = zigzagConnectors(contour, true, true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1][0], IntPoint(0, 0)) << "the segment after the merged point starts at the earlier point";
    EXPECT_EQ(lines[1][1], IntPoint(500, 0));
}

// Going round, the crossings pair up as 1 to 2, 2 to 3, 3 to 3 over the right side, 3 to 2, 2 to
// 1, and 1 to 1 over the left side, where the contour wraps from its end to its start. Only 2 to 3
// and 2 to 1 leave an even line for a different one.
TEST(ZigzagConnectors, OnlyConnectorsLeavingAnEvenScanLineForAnotherAreKept)
{
    // A rectangle crossed by scan lines 1, 2 and 3 at its bottom (moving right) and top (moving left).
    const std::vector<std::pair<IntPoint, int>> contour = {
        { IntPoint(0, 1000), vertex }, { IntPoint(0, 0), vertex },   { IntPoint(100, 0), 1 },    { IntPoint(200, 0), 2 },    { IntPoint(300, 0), 3 },
        { IntPoint(350, 0), vertex },  { IntPoint(350, 1000), vertex }, { IntPoint(300, 1000), 3 }, { IntPoint(200, 1000), 2 }, { IntPoint(100, 1000), 1 },
        { IntPoint(0, 1000), vertex },
    };
    const Polygons lines = zigzagConnectors(contour, false, false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], IntPoint(200, 0));
    EXPECT_EQ(lines[0][1], IntPoint(300, 0));
    EXPECT_EQ(lines[1][0], IntPoint(200, 1000));
    EXPECT_EQ(lines[1][1], IntPoint(100, 1000));
}

TEST(ZigzagInfill, ASquareBecomesOneZigzagPolylineInside)
{
    test::WallPrint print;
    const Polygons area = test::rectangle(0, 0, 20000, 20000);
    InfillParameters parameters = plainParameters(EFillMethod::ZIG_ZAG, area);
    const test::InfillResult result = test::generateInfill(parameters, print);
    ASSERT_EQ(result.lines.size(), 1u);
    // Nine scan lines have eighteen ends, so the bound shows that they were joined into this one
    // polyline without fixing the exact point count.
    EXPECT_GT(result.lines[0].size(), 16u) << "nine scan lines and the connectors between them";
    test::expectInside(area, result);
}

TEST(ZigzagInfill, ASingleZagWithConnectedEndPiecesEmitsNothing)
{
    // Only scan line 1 (x = 1000) crosses this narrow area, twice.
    Infill infill = scanInfill(EFillMethod::ZIG_ZAG, test::rectangle(600, 0, 1400, 5000));
    infill.connect_zigzags = true;
    Polygons lines;
    infill.generateZigZagInfill(lines, 1000, 0);
    EXPECT_TRUE(lines.empty());
    // The same list is reused: it was just checked to be empty, so the single line counted below
    // comes from the second run alone.
    infill.connect_zigzags = false;
    infill.generateZigZagInfill(lines, 1000, 0);
    EXPECT_EQ(lines.size(), 1u);
}

} // namespace
} // namespace plyra

// Tests of the honeycomb pattern: cell geometry, rotation, clipping and the joined line ends.
#include "infill/honeycomb_infill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace plyra
{
namespace
{

Polygons square(coord_t x0, coord_t y0, coord_t size)
{
    Polygons result;
    result.add(Polygon({ IntPoint(x0, y0), IntPoint(x0 + size, y0), IntPoint(x0 + size, y0 + size), IntPoint(x0, y0 + size) }));
    return result;
}

Polygons honeycomb(const Polygons& outline, bool zig_zaggify, double angle = 0, coord_t line_distance = 2000, IntPoint origin = IntPoint(0, 0))
{
    HoneycombGenerator generator(zig_zaggify, line_distance, origin, angle, 400);
    Polygons lines;
    generator.generate(lines, outline);
    return lines;
}

TEST(HoneycombGeometry, CellSizesFollowTheLineDistance)
{
    EXPECT_EQ(HoneycombGenerator::cellWidth(2000), 8840);
    EXPECT_EQ(HoneycombGenerator::cellWidth(2000) / 3, 2946);
    EXPECT_EQ(HoneycombGenerator::rowHeight(8840), 5102);
}

TEST(HoneycombCells, RowSidesAreASideAndTwoLengtheningsLongAndLieInPairsOneLineWidthApart)
{
    const Polygons lines = honeycomb(square(0, 0, 40000), false);
    ASSERT_FALSE(lines.empty());
    // Unclipped sides along the rows: W / 3 + 2k = 2946 + 220 µm.
    std::map<coord_t, int> row_side_heights;
    for (ConstPolygonRef line : lines)
    {
        ASSERT_EQ(line.size(), 2u);
        if (line[0].Y == line[1].Y && line[0].X > 2000 && line[1].X < 38000 && line[0].X < 38000 && line[1].X > 2000)
        {
            EXPECT_EQ(std::abs(line[1].X - line[0].X), 3166);
            row_side_heights[line[0].Y]++;
        }
    }
    ASSERT_GE(row_side_heights.size(), 4u);
    // Around each row centre r the low sides lie at r ± half (400 apart);
    // between rows the high sides lie 2 × half + (H mod 2) = 400 apart too.
    std::vector<coord_t> heights;
    for (const auto& [y, count] : row_side_heights)
    {
        heights.push_back(y);
    }
    for (size_t i = 1; i < heights.size(); ++i)
    {
        const coord_t gap = heights[i] - heights[i - 1];
        // Between the pairs: from r + half to r + (H / 2 − half), 2151 µm.
        EXPECT_TRUE(gap == 400 || gap == 2151) << gap;
    }
}

TEST(HoneycombCells, TheGridPassesThroughTheOrigin)
{
    // A row centre line runs through the origin: its low sides lie half a line width above and below it.
    const IntPoint origin(1234, 5678);
    const Polygons lines = honeycomb(square(-20000, -20000, 50000), false, 0, 2000, origin);
    bool below = false;
    bool above = false;
    for (ConstPolygonRef line : lines)
    {
        below = below || (line[0].Y == line[1].Y && line[0].Y == origin.Y - 200);
        above = above || (line[0].Y == line[1].Y && line[0].Y == origin.Y + 200);
    }
    EXPECT_TRUE(below);
    EXPECT_TRUE(above);
}

TEST(HoneycombCells, AQuarterTurnMakesTheRowsRunAlongY)
{
    const Polygons lines = honeycomb(square(0, 0, 30000), false, M_PI / 2);
    int along_x = 0;
    int along_y = 0;
    for (ConstPolygonRef line : lines)
    {
        const coord_t dx = std::abs(line[1].X - line[0].X);
        const coord_t dy = std::abs(line[1].Y - line[0].Y);
        along_x += dy <= 1 && dx > 1000 ? 1 : 0;
        along_y += dx <= 1 && dy > 1000 ? 1 : 0;
    }
    EXPECT_EQ(along_x, 0);
    EXPECT_GT(along_y, 10);
}

TEST(HoneycombCells, LinesStayInsideTheOutline)
{
    // A triangle turned by an odd angle: many clipped segments.
    Polygons outline;
    outline.add(Polygon({ IntPoint(0, 0), IntPoint(40000, 3000), IntPoint(12000, 35000) }));
    for (const bool zig_zaggify : { false, true })
    {
        SCOPED_TRACE(zig_zaggify);
        const Polygons lines = honeycomb(outline, zig_zaggify, 0.4);
        ASSERT_GT(lines.size(), 20u);
        const Polygons grown = outline.offset(3);
        for (ConstPolygonRef line : lines)
        {
            EXPECT_EQ(line.size(), 2u);
            for (const IntPoint& p : line)
            {
                EXPECT_TRUE(grown.inside(p, true)) << p.X << "," << p.Y;
            }
        }
    }
}

TEST(HoneycombCells, ZigZaggifyAddsConnectorSegmentsOnTheOutline)
{
    const Polygons outline = square(0, 0, 30000);
    const Polygons plain = honeycomb(outline, false);
    const Polygons connected = honeycomb(outline, true);
    ASSERT_GT(connected.size(), plain.size());
    const Polygons border = outline.offset(3).difference(outline.offset(-3));
    for (size_t i = plain.size(); i < connected.size(); ++i)
    {
        for (const IntPoint& p : connected[i])
        {
            EXPECT_TRUE(border.inside(p, true)) << p.X << "," << p.Y;
        }
    }
}

TEST(HoneycombCells, EmptyOutlinesAndUnusableOrFarTooFineDistancesGiveNothing)
{
    EXPECT_TRUE(honeycomb(Polygons(), true).empty());
    EXPECT_TRUE(honeycomb(square(0, 0, 10000), true, 0, 0).empty());
    EXPECT_TRUE(honeycomb(square(0, 0, 10000), true, 0, -100).empty());
    // 1 µm cells over 300 mm would walk some 10^11 points; over 0.1 mm they are drawn.
    EXPECT_TRUE(honeycomb(square(0, 0, 300000), false, 0, 1).empty());
    EXPECT_FALSE(honeycomb(square(0, 0, 100), false, 0, 1).empty());
}

} // namespace
} // namespace plyra

// Tests of the gyroid pattern: its period, its repetition in height, and lines that stay inside the area.
#include "infill/gyroid_infill.h"

#include <gtest/gtest.h>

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

//! Every point lies in the outline or within a micron or two of its border (clipping rounds).
void expectInside(const Polygons& lines, const Polygons& outline)
{
    const Polygons grown = outline.offset(3);
    for (ConstPolygonRef line : lines)
    {
        for (const IntPoint& p : line)
        {
            EXPECT_TRUE(grown.inside(p, true)) << p.X << "," << p.Y;
        }
    }
}

TEST(GyroidPeriod, SamplesPerPeriodFollowTheLineDistance)
{
    struct Case
    {
        coord_t line_distance;
        coord_t step;
        coord_t steps;
        coord_t pitch;
    };
    const Case cases[] = {
        { 400, 241, 4, 964 },
        { 831, 500, 4, 2000 }, // the largest distance with 4 samples
        { 832, 250, 8, 2000 },
        { 1663, 500, 8, 4000 },
        { 1664, 250, 16, 4000 },
        { 2000, 301, 16, 4816 },
        { 2, 1, 4, 4 }, // the smallest usable distance
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line_distance);
        const GyroidGenerator::Period period = GyroidGenerator::period(c.line_distance);
        EXPECT_EQ(period.step, c.step);
        EXPECT_EQ(period.steps, c.steps);
        EXPECT_EQ(period.pitch, c.pitch);
    }
}

TEST(GyroidLines, LineDistancesWithoutAPeriodGiveNoLines)
{
    for (const coord_t line_distance : { coord_t(-5), coord_t(0), coord_t(1), GyroidGenerator::max_line_distance + 1 })
    {
        SCOPED_TRACE(line_distance);
        Polygons lines = square(0, 0, 1000); // replaced by the result
        GyroidGenerator::generateLines(lines, true, line_distance, square(0, 0, 20000), 300);
        EXPECT_TRUE(lines.empty());
    }
}

TEST(GyroidLines, ALineDistanceFarTooFineForTheAreaIsRefusedRatherThanWalked)
{
    // 2 µm over 300 mm would walk some 10^10 points.
    Polygons lines;
    GyroidGenerator::generateLines(lines, false, 2, square(0, 0, 300000), 0);
    EXPECT_TRUE(lines.empty());
    // The same distance over a small area is walked.
    GyroidGenerator::generateLines(lines, false, 2, square(0, 0, 100), 0);
    EXPECT_FALSE(lines.empty());
}

TEST(GyroidLines, AnEmptyOutlineGivesNoLines)
{
    Polygons lines;
    GyroidGenerator::generateLines(lines, true, 2000, Polygons(), 0);
    EXPECT_TRUE(lines.empty());
}

TEST(GyroidLines, TwoHeightsOnePitchApartGiveTheSameLines)
{
    const Polygons outline = square(-3000, 1000, 20000);
    const coord_t pitch = GyroidGenerator::period(2000).pitch;
    for (const coord_t z : { coord_t(0), coord_t(700), coord_t(1900), coord_t(3100) })
    {
        SCOPED_TRACE(z);
        Polygons low;
        Polygons high;
        GyroidGenerator::generateLines(low, false, 2000, outline, z);
        GyroidGenerator::generateLines(high, false, 2000, outline, z + pitch);
        ASSERT_FALSE(low.empty());
        ASSERT_EQ(low.size(), high.size());
        for (size_t i = 0; i < low.size(); ++i)
        {
            EXPECT_EQ(*low[i], *high[i]);
        }
    }
}

TEST(GyroidLines, TheWaveChangesWithHeight)
{
    const Polygons outline = square(0, 0, 20000);
    Polygons bottom;
    Polygons quarter;
    GyroidGenerator::generateLines(bottom, false, 2000, outline, 0);
    GyroidGenerator::generateLines(quarter, false, 2000, outline, GyroidGenerator::period(2000).pitch / 4);
    // At z = 0 the lines run as columns along Y, a quarter period up as rows along X.
    coord_t bottom_dy = 0;
    coord_t quarter_dy = 0;
    for (ConstPolygonRef line : bottom)
    {
        bottom_dy += std::abs(line[1].Y - line[0].Y) - std::abs(line[1].X - line[0].X);
    }
    for (ConstPolygonRef line : quarter)
    {
        quarter_dy += std::abs(line[1].Y - line[0].Y) - std::abs(line[1].X - line[0].X);
    }
    EXPECT_GT(bottom_dy, 0);
    EXPECT_LT(quarter_dy, 0);
}

TEST(GyroidLines, WithoutZigZaggifyEveryLineHasTwoPointsInsideTheArea)
{
    // An L shape, so that lines leave and re-enter the area.
    Polygons outline;
    outline.add(Polygon({ IntPoint(0, 0), IntPoint(30000, 0), IntPoint(30000, 10000), IntPoint(10000, 10000), IntPoint(10000, 30000), IntPoint(0, 30000) }));
    for (const coord_t z : { coord_t(0), coord_t(1500) })
    {
        SCOPED_TRACE(z);
        Polygons lines;
        GyroidGenerator::generateLines(lines, false, 1500, outline, z);
        ASSERT_GT(lines.size(), 100u);
        for (ConstPolygonRef line : lines)
        {
            EXPECT_EQ(line.size(), 2u);
        }
        expectInside(lines, outline);
    }
}

TEST(GyroidLines, ZigZaggifyAddsConnectorsAlongTheOutlineAfterTheLines)
{
    const Polygons outline = square(0, 0, 15000);
    Polygons plain;
    Polygons connected;
    GyroidGenerator::generateLines(plain, false, 2000, outline, 0);
    GyroidGenerator::generateLines(connected, true, 2000, outline, 0);
    ASSERT_GT(connected.size(), plain.size());
    // The lines come first, unchanged; the connectors follow and run on the outline.
    for (size_t i = 0; i < plain.size(); ++i)
    {
        EXPECT_EQ(*plain[i], *connected[i]);
    }
    const Polygons border = outline.offset(3).difference(outline.offset(-3));
    for (size_t i = plain.size(); i < connected.size(); ++i)
    {
        EXPECT_GE(connected[i].size(), 2u);
        for (const IntPoint& p : connected[i])
        {
            EXPECT_TRUE(border.inside(p, true)) << p.X << "," << p.Y;
        }
    }
}

} // namespace
} // namespace plyra

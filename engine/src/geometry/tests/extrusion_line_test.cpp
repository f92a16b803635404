/*
 * Checks the length, defaults and copying of ExtrusionLine on tiny lines whose lengths can be
 * worked out by hand. One helper builds the input for the length and copy tests, while the
 * fresh-line test calls the constructor directly. The tests share no state, so their order is
 * free.
 */
#include "geometry/extrusion_line.h"

#include <gtest/gtest.h>

using namespace plyra;

namespace
{
ExtrusionLine line(std::initializer_list<IntPoint> points, bool closed)
{
    ExtrusionLine result(1, false);
    // The constructor leaves a line open, so closedness has to be set separately.
    result.is_closed = closed;
    for (const IntPoint& point : points)
    {
        result.emplace_back(point, 400, 1);
    }
    return result;
}
} // namespace

TEST(ExtrusionLine, LengthAddsTheClosingSegmentOnlyWhenClosed)
{
    // The segments measure 5 (a 3-4-5 triangle) and 10.
    EXPECT_EQ(line({{0, 0}, {3, 4}, {3, 14}}, false).getLength(), 15);
    EXPECT_EQ(line({{0, 0}, {3, 4}, {3, 14}}, true).getLength(), 29); // back to (0,0): sqrt(205) -> 14
}

TEST(ExtrusionLine, IsShorterThanCountsTheClosingSegmentEvenWhenOpen)
{
    const ExtrusionLine open = line({{0, 0}, {3, 4}, {3, 14}}, false);
    EXPECT_FALSE(open.isShorterThan(20)); // open length 15, but 14 + 5 + 10 = 29
    // The limit is strict: a length equal to it is not shorter.
    EXPECT_FALSE(open.isShorterThan(29));
    EXPECT_TRUE(open.isShorterThan(30));
    // An empty line passes even for 0, where a plain 0 < 0 would fail.
    EXPECT_TRUE(line({}, false).isShorterThan(0));
    EXPECT_TRUE(line({{5, 5}}, false).isShorterThan(1));
}

TEST(ExtrusionLine, FreshLineIsEmptyWithoutSeam)
{
    const ExtrusionLine fresh(3, true);
    EXPECT_EQ(fresh.inset_idx, 3u);
    EXPECT_TRUE(fresh.is_odd);
    EXPECT_FALSE(fresh.is_closed);
    EXPECT_EQ(fresh.size(), 0u);
    EXPECT_EQ(fresh.getLength(), 0);
    EXPECT_EQ(fresh.seam_index, -1);
    EXPECT_EQ(fresh.area_open, 0.0);
    EXPECT_EQ(fresh.area_closed, 0.0);
}

TEST(ExtrusionLine, CopiesEveryFieldAndConvertsToAPolygon)
{
    ExtrusionLine original = line({{0, 0}, {10, 0}, {10, 10}}, true);
    original.seam_index = 2;
    original.area_closed = 50.0;
    original.from_polygon = true;
    ExtrusionLine copy;
    copy = original;
    EXPECT_EQ(copy.seam_index, 2);
    EXPECT_EQ(copy.area_closed, 50.0);
    EXPECT_TRUE(copy.from_polygon);
    EXPECT_TRUE(copy.is_closed);
    EXPECT_EQ(copy.junctions, original.junctions);

    const Polygon polygon = original.toPolygon();
    EXPECT_EQ(*polygon, (ClipperLib::Path{{0, 0}, {10, 0}, {10, 10}}));

    // Reversing comes last because it changes the junction order compared above.
    copy.reverse();
    EXPECT_EQ(copy.front().p, IntPoint(10, 10));
}

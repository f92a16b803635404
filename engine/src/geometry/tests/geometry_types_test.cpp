/*
 * Checks the geometry value types and helpers by fixed examples: boxes in two and three
 * dimensions, wrapped angles, layer numbers, dates and line maths. Each test builds its own inputs
 * and shares no state with the others, so they can run in any order. Most of the examples sit on
 * edges where an implementation has to choose: empty boxes, points on an outline, zero vectors,
 * zero-length segments and rounding. A changed expectation here therefore means changed behaviour
 * for callers, not just another rounding.
 */
#include "geometry/aabb.h"
#include "geometry/aabb3d.h"
#include "geometry/angle.h"
#include "utils/date.h"
#include "utils/layer_index.h"
#include "geometry/linear_alg_2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>

using namespace plyra;

TEST(AABB, EmptyBoxTakesTheFirstIncludedPoint)
{
    // The corners start inverted, min at the largest value and max at the smallest, so taking the
    // smaller and larger coordinate makes the first point replace both without a special case.
    AABB box;
    EXPECT_EQ(box.min, IntPoint(INT64_MAX, INT64_MAX));
    EXPECT_EQ(box.max, IntPoint(INT64_MIN, INT64_MIN));
    box.include(IntPoint(-5, 7));
    EXPECT_EQ(box.min, IntPoint(-5, 7));
    EXPECT_EQ(box.max, IntPoint(-5, 7));

    const AABB of_empty(Polygons{});
    EXPECT_EQ(of_empty.min, IntPoint(INT64_MAX, INT64_MAX));
    // Each bound is taken per coordinate over both paths: the minimum pairs x = -1 from the second
    // path with y = -2 from the first.
    const AABB of_set(Polygons(ClipperLib::Paths{{{0, 5}, {3, -2}}, {{-1, 1}}}));
    EXPECT_EQ(of_set.min, IntPoint(-1, -2));
    EXPECT_EQ(of_set.max, IntPoint(3, 5));
}

TEST(AABB, ToPolygonRunsCounterClockwiseFromTheMinimum)
{
    const Polygon polygon = AABB(IntPoint(0, 0), IntPoint(10, 20)).toPolygon();
    // The points are compared in sequence, so the starting corner and the direction count, not
    // just the shape.
    EXPECT_EQ(*polygon, (ClipperLib::Path{{0, 0}, {10, 0}, {10, 20}, {0, 20}}));
    EXPECT_GT(polygon.area(), 0.0);
}

TEST(AABB, DistanceSquaredIsNegativeInsideAndZeroOnTheOutline)
{
    const AABB box(IntPoint(0, 0), IntPoint(10, 20));
    struct Case
    {
        IntPoint point;
        coord_t expected;
    };
    // Outside, the squares of both axis distances add up: (-3, -4) gives 9 + 16 = 25, and (5, 23)
    // is 3 above the box, so 9. Inside, the nearest side counts with a minus sign: (5, 10) is 5
    // from the left and right, so -25, and (1, 2) is 1 from the left, so -1.
    for (const Case& c : {Case{IntPoint(10, 7), 0}, Case{IntPoint(5, 10), -25}, Case{IntPoint(-3, -4), 25}, Case{IntPoint(5, 23), 9}, Case{IntPoint(1, 2), -1}})
    {
        EXPECT_EQ(box.distanceSquared(c.point), c.expected) << c.point;
    }
    // Squaring the distance to the inverted limit corners would overflow, so the empty box needs
    // an answer of its own.
    EXPECT_EQ(AABB().distanceSquared(IntPoint(0, 0)), INT64_MAX) << "an empty box is infinitely far";
}

TEST(AABB3D, EmptyBoxUsesThe32BitLimitsAndMiddleTruncatesTowardZero)
{
    AABB3D box;
    EXPECT_EQ(box.min, Point3(INT32_MAX, INT32_MAX, INT32_MAX));
    EXPECT_EQ(box.max, Point3(INT32_MIN, INT32_MIN, INT32_MIN));
    box.include(Point3(-3, 4, 10));
    box.include(Point3(0, 9, 11));
    EXPECT_EQ(box.min, Point3(-3, 4, 10));
    EXPECT_EQ(box.max, Point3(0, 9, 11));
    // The sums are -3, 13 and 21; halving gives -1, 6 and 10. Rounding down instead would give -2
    // for x.
    EXPECT_EQ(box.getMiddle(), Point3(-1, 6, 10));
}

TEST(AngleDegrees, WrapsIntoZeroTo360)
{
    struct Case
    {
        double in;
        double out;
    };
    // The last case is the subtle one: -1e-20 + 360 rounds to exactly 360 in a double, which lies
    // outside the half-open range and must become 0.
    for (const Case& c : {Case{-90, 270}, Case{720, 0}, Case{-360, 0}, Case{45.5, 45.5}, Case{359.5, 359.5}, Case{-1e-20, 0}})
    {
        EXPECT_DOUBLE_EQ(static_cast<double>(AngleDegrees(c.in)), c.out) << c.in;
    }
}

TEST(LayerIndex, OrdersAndHashesLikeItsNumber)
{
    LayerIndex layer = 3;
    ++layer;
    EXPECT_EQ(layer, LayerIndex(4));
    // 4 - 5 has to be a signed -1 that sorts below layer 0; an unsigned number would wrap to a
    // huge layer.
    EXPECT_LT(layer - 5, LayerIndex(0));
    std::unordered_map<LayerIndex, int> cache{{LayerIndex(-2), 7}};
    // The key is a fresh object made from -2, so the lookup works only if equal layers also hash
    // equally; at() throws when the key is not found.
    EXPECT_EQ(cache.at(-2), 7);
}

TEST(Date, BuildDateIsComplete)
{
    const Date date = Date::getDate();
    // The date is not fixed by the test, so only ranges can be checked.
    EXPECT_GE(date.year, 2024);
    EXPECT_GE(date.month, 1);
    EXPECT_LE(date.month, 12);
    EXPECT_GE(date.day, 1);
    EXPECT_LE(date.day, 31);
    // Month and day are padded to two digits.
    EXPECT_EQ(Date(2024, 3, 5).toStringDashed(), "2024-03-05");
    EXPECT_EQ(Date(2025, 12, 31).toStringDashed(), "2025-12-31");
}

TEST(LinearAlg2D, AngleLeftOfTurnsAndStraightLines)
{
    // The angle is measured at b, on the left-hand side when walking from a over b to the third
    // point. It therefore grows from 0 for turning back, through half a turn for going straight
    // on, towards a full turn.
    const IntPoint a(0, 0);
    const IntPoint b(100, 0);
    EXPECT_FLOAT_EQ(LinearAlg2D::getAngleLeft(a, b, IntPoint(100, 100)), static_cast<float>(M_PI / 2)); // left turn
    EXPECT_FLOAT_EQ(LinearAlg2D::getAngleLeft(a, b, IntPoint(100, -100)), static_cast<float>(3 * M_PI / 2)); // right turn
    EXPECT_FLOAT_EQ(LinearAlg2D::getAngleLeft(a, b, IntPoint(200, 0)), static_cast<float>(M_PI)); // straight on
    EXPECT_FLOAT_EQ(LinearAlg2D::getAngleLeft(a, b, IntPoint(50, 0)), 0.0f); // straight back
    // The straight cases again on a vertical line, where the x difference is zero.
    EXPECT_FLOAT_EQ(LinearAlg2D::getAngleLeft(IntPoint(0, 0), IntPoint(0, 100), IntPoint(0, 300)), static_cast<float>(M_PI));
    EXPECT_FLOAT_EQ(LinearAlg2D::getAngleLeft(IntPoint(0, 0), IntPoint(0, 100), IntPoint(0, -300)), 0.0f);
}

TEST(LinearAlg2D, VectorAngleDegrees)
{
    // The vectors differ in length on purpose: only their directions may count.
    EXPECT_DOUBLE_EQ(vectorAngleDegrees(IntPoint(1000, 0), IntPoint(0, 5)), 90.0);
    EXPECT_DOUBLE_EQ(vectorAngleDegrees(IntPoint(1000, 0), IntPoint(-1, 0)), 180.0);
    EXPECT_DOUBLE_EQ(vectorAngleDegrees(IntPoint(7, 7), IntPoint(3, 3)), 0.0);
    // A zero vector has no direction. The result is NaN rather than an error, and since
    // comparisons such as < and == are false for NaN, callers have to test for it.
    EXPECT_TRUE(std::isnan(vectorAngleDegrees(IntPoint(0, 0), IntPoint(1, 0))));
}

TEST(LinearAlg2D, DistancesFromALine)
{
    // With both line points equal there is no direction to measure across, so the distance to that
    // point is used: 9 + 16 = 25.
    EXPECT_EQ(LinearAlg2D::dist2FromLine(IntPoint(3, 4), IntPoint(0, 0), IntPoint(0, 0)), 25);
    EXPECT_EQ(LinearAlg2D::distFromLine(IntPoint(3, 4), IntPoint(0, 0), IntPoint(0, 0)), 5);
    EXPECT_EQ(LinearAlg2D::dist2FromLine(IntPoint(50, 30), IntPoint(0, 0), IntPoint(100, 0)), 900);
    EXPECT_EQ(LinearAlg2D::dist2FromLine(IntPoint(500, 30), IntPoint(0, 0), IntPoint(100, 0)), 900) << "the line, not the segment";
    EXPECT_EQ(LinearAlg2D::distFromLine(IntPoint(50, -30), IntPoint(0, 0), IntPoint(100, 0)), 30);
    // A dot product beyond the squarable range goes through the plain distance.
    EXPECT_EQ(LinearAlg2D::dist2FromLine(IntPoint(4000000000LL, 30), IntPoint(0, 0), IntPoint(100, 0)), 900);
}

TEST(LinearAlg2D, PointOnSegmentAtDistance)
{
    // The point comes back through this variable and the return value tells whether there is one,
    // so it is read only after a successful call.
    IntPoint result;
    // From (0, 30) the segment (−100,0)–(100,0) is reached at distance 50 at x = ±40; the nearer end of the projection wins.
    ASSERT_TRUE(LinearAlg2D::pointOnSegmentAtDistance(IntPoint(0, 30), IntPoint(-100, 0), IntPoint(100, 0), 50, result));
    // The foot is at x = 0 and sqrt(50² - 30²) = 40, so x = -40 and x = 40 both fit.
    EXPECT_EQ(result, IntPoint(-40, 0));
    // Too far from the line.
    EXPECT_FALSE(LinearAlg2D::pointOnSegmentAtDistance(IntPoint(0, 60), IntPoint(-100, 0), IntPoint(100, 0), 50, result));
    // Before the segment: the point must still lie on it.
    ASSERT_TRUE(LinearAlg2D::pointOnSegmentAtDistance(IntPoint(-30, 0), IntPoint(0, 0), IntPoint(100, 0), 50, result));
    // The solutions are x = -80 and x = 20; the first is off the segment, so the second has to be
    // tried.
    EXPECT_EQ(result, IntPoint(20, 0));
    // Both solutions, x = -350 and x = -250, lie before the segment.
    EXPECT_FALSE(LinearAlg2D::pointOnSegmentAtDistance(IntPoint(-300, 0), IntPoint(0, 0), IntPoint(100, 0), 50, result));
    // A zero-length segment does not divide by zero.
    EXPECT_FALSE(LinearAlg2D::pointOnSegmentAtDistance(IntPoint(30, 0), IntPoint(0, 0), IntPoint(0, 0), 50, result));
    ASSERT_TRUE(LinearAlg2D::pointOnSegmentAtDistance(IntPoint(50, 0), IntPoint(0, 0), IntPoint(0, 0), 50, result));
    // The single point is a solution only when its own distance matches: 50 does, 30 above does
    // not.
    EXPECT_EQ(result, IntPoint(0, 0));
}

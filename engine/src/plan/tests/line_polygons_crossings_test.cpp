// Tests of combing one straight travel around the boundary polygons it crosses.
#include "plan/line_polygons_crossings.h"

#include <gtest/gtest.h>

namespace plyra
{
namespace
{

// A 20 mm square area with a 4 mm square hole in its middle.
Polygons squareWithHole()
{
    Polygons area;
    area.add(Polygon({ IntPoint(0, 0), IntPoint(20000, 0), IntPoint(20000, 20000), IntPoint(0, 20000) }));
    // The hole runs clockwise, against the counter-clockwise outer square. It is added second, so
    // tests can pick it out as polygon 1.
    area.add(Polygon({ IntPoint(8000, 8000), IntPoint(8000, 12000), IntPoint(12000, 12000), IntPoint(12000, 8000) }));
    return area;
}

// Tests the leg segment by segment, pairing each point with the one before it. A leg with fewer
// than two points has no segment and so counts as not crossing, which is why callers check the
// point count or the ends separately.
bool legCrosses(const CombLeg& leg, const Polygons& polygons)
{
    for (size_t i = 1; i < leg.points.size(); ++i)
    {
        if (PolygonUtils::polygonCollidesWithLineSegment(polygons, leg.points[i - 1], leg.points[i]))
        {
            return true;
        }
    }
    return false;
}

TEST(LinePolygonsCrossings, FreeOrShortTravelGoesStraight)
{
    const Polygons area = squareWithHole();
    const auto grid = PolygonUtils::createLocToLineGrid(area, 2000);
    struct Case
    {
        IntPoint from, to;
        coord_t straight_limit;
    };
    // The second travel runs from x 7000 to x 13000, exactly the limit of 6000, so it pins the
    // limit as inclusive: a travel of just that length still goes straight through the hole. The
    // third has length 0 and limit 0, and must still give two equal points rather than one or
    // none.
    const Case cases[] = {
        { IntPoint(1000, 1000), IntPoint(19000, 1000), 0 },    // below the hole: nothing crossed
        { IntPoint(7000, 10000), IntPoint(13000, 10000), 6000 }, // through the hole, but within the limit
        { IntPoint(5000, 5000), IntPoint(5000, 5000), 0 },     // no travel at all
    };
    for (const Case& c : cases)
    {
        CombLeg leg;
        EXPECT_TRUE(LinePolygonsCrossings::comb(area, *grid, c.from, c.to, leg, -40, c.straight_limit, true));
        // This has to be an assertion that stops the test, since the next lines index both points.
        ASSERT_EQ(leg.points.size(), 2u);
        EXPECT_EQ(leg.points[0], c.from);
        EXPECT_EQ(leg.points[1], c.to);
    }
}

TEST(LinePolygonsCrossings, SquareObstacleIsPassedOnItsShorterSide)
{
    const Polygons area = squareWithHole();
    Polygons hole;
    hole.add(area[1]);
    const auto grid = PolygonUtils::createLocToLineGrid(area, 2000);
    // The hole spans y 8000 to 12000. At 10500 the way over the top is 1500 and the way below
    // 2500; at 9500 the distances swap, so the expected side swaps too.
    for (const coord_t y : { 10500, 9500 })
    {
        const bool over_the_top = y > 10000;
        CombLeg leg;
        ASSERT_TRUE(LinePolygonsCrossings::comb(area, *grid, IntPoint(2000, y), IntPoint(18000, y), leg, -40, 0, true));
        // Going round a square takes at least the start, two corners on the chosen side and the
        // end.
        ASSERT_GE(leg.points.size(), 4u);
        EXPECT_EQ(leg.points.front(), IntPoint(2000, y));
        EXPECT_EQ(leg.points.back(), IntPoint(18000, y));
        EXPECT_FALSE(legCrosses(leg, hole)) << y;
        for (const IntPoint& p : leg.points)
        {
            // Every point stays on the chosen side, at most a little beyond the hole's edge.
            if (over_the_top)
            {
                // The bound is 100 past the hole's edge at 12000, which leaves room for the
                // distance of 40 handed to comb but not for a wide detour.
                EXPECT_GE(p.Y, y);
                EXPECT_LE(p.Y, 12100);
            }
            else
            {
                EXPECT_LE(p.Y, y);
                EXPECT_GE(p.Y, 7900);
            }
        }
    }
}

TEST(LinePolygonsCrossings, VertexOnTheTravelLineCountsOnceThroughTwiceFromBelowNeverFromAbove)
{
    // Travel along +X, so the rotated frame is the plane itself. An odd number
    // of crossings is an unavoidable obstacle when failing on obstacles.
    struct Case
    {
        const char* name;
        Polygon triangle;
        bool succeeds;
    };
    // All three triangles have a vertex at (5000, 0), right on the travel. The first widens
    // towards x 20000, so the travel ends inside it at x 10000 with one crossing, an odd count.
    // The other two lie wholly on one side of the line, so their two edges at that vertex must add
    // up to an even count, two or none.
    const Case cases[] = {
        { "passes through", Polygon({ IntPoint(5000, 0), IntPoint(20000, 3000), IntPoint(20000, -3000) }), false },
        { "touches from below", Polygon({ IntPoint(5000, 0), IntPoint(2000, -3000), IntPoint(8000, -3000) }), true },
        { "touches from above", Polygon({ IntPoint(5000, 0), IntPoint(8000, 3000), IntPoint(2000, 3000) }), true },
    };
    for (const Case& c : cases)
    {
        Polygons boundary;
        boundary.add(c.triangle);
        const auto grid = PolygonUtils::createLocToLineGrid(boundary, 2000);
        CombLeg leg;
        EXPECT_EQ(LinePolygonsCrossings::comb(boundary, *grid, IntPoint(0, 0), IntPoint(10000, 0), leg, -40, 0, true), c.succeeds) << c.name;
        if (! c.succeeds)
        {
            // A failed call must leave no partial route behind in the leg.
            EXPECT_TRUE(leg.points.empty()) << c.name;
        }
        else
        {
            EXPECT_EQ(leg.points.front(), IntPoint(0, 0)) << c.name;
            EXPECT_EQ(leg.points.back(), IntPoint(10000, 0)) << c.name;
        }
    }
}

TEST(LinePolygonsCrossings, StartInsideAHoleAndEndOutsideFailsOnlyWhenAsked)
{
    const Polygons area = squareWithHole();
    const auto grid = PolygonUtils::createLocToLineGrid(area, 2000);
    CombLeg failed;
    // The start is the centre of the hole, so the travel crosses the hole's boundary once, at x
    // 12000. With an odd count there is no second crossing to route to, and the last argument
    // decides whether that is a failure or a leg that is still delivered.
    EXPECT_FALSE(LinePolygonsCrossings::comb(area, *grid, IntPoint(10000, 10000), IntPoint(18000, 10000), failed, -40, 0, true));
    EXPECT_TRUE(failed.points.empty());

    CombLeg straight;
    EXPECT_TRUE(LinePolygonsCrossings::comb(area, *grid, IntPoint(10000, 10000), IntPoint(18000, 10000), straight, -40, 0, false));
    EXPECT_EQ(straight.points.front(), IntPoint(10000, 10000));
    EXPECT_EQ(straight.points.back(), IntPoint(18000, 10000));
}

TEST(LinePolygonsCrossings, DiagonalTravelAroundTwoObstaclesAvoidsBoth)
{
    Polygons area;
    area.add(Polygon({ IntPoint(0, 0), IntPoint(30000, 0), IntPoint(30000, 30000), IntPoint(0, 30000) }));
    area.add(Polygon({ IntPoint(6000, 6000), IntPoint(6000, 10000), IntPoint(10000, 10000), IntPoint(10000, 6000) }));
    area.add(Polygon({ IntPoint(18000, 18000), IntPoint(18000, 23000), IntPoint(23000, 23000), IntPoint(23000, 18000) }));
    Polygons holes;
    holes.add(area[1]);
    holes.add(area[2]);
    const auto grid = PolygonUtils::createLocToLineGrid(area, 2000);
    CombLeg leg;
    // The straight line meets both holes: it is at about y 6270 when it reaches x 6000, inside the
    // first, and at about y 22290 when it leaves the x range of the second at 23000. Avoiding only
    // one of them would therefore fail the next check.
    ASSERT_TRUE(LinePolygonsCrossings::comb(area, *grid, IntPoint(2000, 2500), IntPoint(28000, 27000), leg, -40, 0, true));
    EXPECT_FALSE(legCrosses(leg, holes));
    EXPECT_GT(leg.points.size(), 2u);
}

} // namespace
} // namespace plyra

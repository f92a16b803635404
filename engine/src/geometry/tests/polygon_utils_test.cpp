/*
 * Checks polygon operations on small hand-built outlines whose answers can be worked out on paper,
 * and checks the lookups through grids and boxes, and the divided unions, against a plain pass
 * over the same polygons. The path builders at the top give corners in a fixed counter-clockwise
 * order (y up), and many expected segment indices depend on that order; a reversed copy serves as
 * a hole. Several calls move a point or fill a result passed by reference, so tests read both the
 * return value and the changed argument. Every test builds its own polygons, so no state passes
 * from one to another. Coordinates are in microns.
 */
#include "geometry/polygon_utils.h"
#include "geometry/boxed_polygons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>
#include <set>
#include <utility>

using namespace plyra;
using ClipperLib::Path;
using ClipperLib::Paths;

namespace
{

// The corner order fixes the side numbers that tests expect: side 0 is the bottom, 1 the right, 2
// the top and 3 the left, each starting at the vertex of the same number. Starting at another
// corner would break those expectations.
Path square(coord_t x0, coord_t y0, coord_t size)
{
    return Path{ { x0, y0 }, { x0 + size, y0 }, { x0 + size, y0 + size }, { x0, y0 + size } };
}

Path rectangle(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    return Path{ { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
}

// Corners run counter-clockwise from the rightmost point, and the first is not repeated at the
// end. Each offset is rounded to the nearest micron before the centre is added, so the corners lie
// only approximately on the circle.
Path polygonAround(coord_t x, coord_t y, coord_t radius, int corners)
{
    Path path;
    for (int i = 0; i < corners; ++i)
    {
        const double angle = 2.0 * M_PI * i / corners;
        path.emplace_back(x + static_cast<coord_t>(std::lround(radius * std::cos(angle))), y + static_cast<coord_t>(std::lround(radius * std::sin(angle))));
    }
    return path;
}

//! The area that lies in one of a and b but not both, in square microns.
double xorArea(const Polygons& a, const Polygons& b)
{
    return a.difference(b).area() + b.difference(a).area();
}

} // namespace

// The small square comes first so that the right answer, 1, differs from the first index. The
// point (500, 500) is 500 from every side of the large square, deeper than the 100 asked for, so
// it stays, yet the call still reports which polygon it belongs to.
TEST(PolygonUtilsMoveInside, APointDeeperThanTheDistanceStaysButNamesItsPolygon)
{
    const Polygons area(Paths{ square(5000, 5000, 100), square(0, 0, 1000) });
    IntPoint from(500, 500);
    EXPECT_EQ(PolygonUtils::moveInside(area, from, 100), 1u);
    EXPECT_EQ(from, IntPoint(500, 500));
}

// The nearest boundary point to (1050, 500) is (1000, 500), and 100 further in gives (900, 500).
TEST(PolygonUtilsMoveInside, APointOutsideIsMovedToTheDistanceInsideUnlessTooFar)
{
    const Polygons area(Paths{ square(0, 0, 1000) });
    IntPoint near(1050, 500);
    EXPECT_EQ(PolygonUtils::moveInside(area, near, 100), 0u);
    EXPECT_EQ(near, IntPoint(900, 500));

    IntPoint far(5000, 500);
    // The last argument is a squared distance. The point lies 4000 from the right side, and 4000²
    // = 16,000,000 exceeds the limit of 1,000,000, so the result is NO_INDEX and the point keeps
    // its place.
    EXPECT_EQ(PolygonUtils::moveInside(area, far, 100, 1000 * 1000), NO_INDEX);
    EXPECT_EQ(far, IntPoint(5000, 500));
}

// On the bottom side the inward direction is +y, so 100 gives (500, 100), a negative distance goes
// outward to (500, -100), and 0 stays put. A default-constructed closest point has no polygon to
// take a normal from; both functions answer it with no_point.
TEST(PolygonUtilsMoveInside, ABoundaryPointMovesAlongTheInwardNormal)
{
    const Polygons area(Paths{ square(0, 0, 1000) });
    const ClosestPolygonPoint on_edge(IntPoint(500, 0), 0, area[0]);
    EXPECT_EQ(PolygonUtils::moveInside(on_edge, 0), IntPoint(500, 0));
    EXPECT_EQ(PolygonUtils::moveInside(on_edge, 100), IntPoint(500, 100));
    EXPECT_EQ(PolygonUtils::moveInside(on_edge, -100), IntPoint(500, -100));
    EXPECT_EQ(PolygonUtils::moveInside(ClosestPolygonPoint(), 100), no_point);
    EXPECT_EQ(PolygonUtils::moveInsideAtCorner(ClosestPolygonPoint(), 100), no_point);
}

// The corner normal is not of unit length: (10000, 10000) equals the bottom side's inward
// direction (0, 10000) plus the left side's (10000, 0). Between two equal vertices there is a side
// of no length and so no direction, which means the neighbours must be sought past the copy. Both
// copies, 0 and 1, must give the plain corner's answer.
TEST(PolygonUtilsInwardNormal, ARepeatedVertexGivesTheSameNormal)
{
    const Polygon plain(square(0, 0, 1000));
    const Polygon repeated(Path{ { 0, 0 }, { 0, 0 }, { 1000, 0 }, { 1000, 1000 }, { 0, 1000 } });
    EXPECT_EQ(PolygonUtils::getVertexInwardNormal(plain, 0), IntPoint(10000, 10000));
    EXPECT_EQ(PolygonUtils::getVertexInwardNormal(repeated, 0), IntPoint(10000, 10000));
    EXPECT_EQ(PolygonUtils::getVertexInwardNormal(repeated, 1), IntPoint(10000, 10000));
}

// Two results come back: the returned location is the boundary point (1000, 500), while the
// argument itself is moved 100 inside to (900, 500). The grid stays owned by the test and is lent
// as a raw pointer, so it must outlive the call.
TEST(PolygonUtilsFindAndMoveInside, UsesTheGridAndMovesIntoTheArea)
{
    const Polygons area(Paths{ square(0, 0, 1000) });
    const std::unique_ptr<LocToLineGrid> grid = PolygonUtils::createLocToLineGrid(area, 200);
    IntPoint from(1050, 500);
    const ClosestPolygonPoint result = PolygonUtils::findAndMoveInside(area, from, 100, 1000 * 1000, &area, grid.get());
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.location, IntPoint(1000, 500));
    EXPECT_EQ(from, IntPoint(900, 500));
}

// The closest point is found before the move and handed in. The result must carry that same
// location, not one worked out again from the moved point.
TEST(PolygonUtilsEnsureInsideOrOutside, MovesThePointInsideAndReturnsTheGivenClosestPoint)
{
    const Polygons area(Paths{ square(0, 0, 1000) });
    IntPoint from(1100, 500);
    const ClosestPolygonPoint closest = PolygonUtils::findClosest(from, area);
    const ClosestPolygonPoint result = PolygonUtils::ensureInsideOrOutside(area, from, closest, 200);
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.location, closest.location);
    // With false, a point on the border does not count as inside, so this asks for a point
    // strictly within the area.
    EXPECT_TRUE(area.inside(from, false));

    // A negative distance asks for the outside. The point starts at the centre, 500 from every
    // side, and must end strictly outside, because with true even a point on the border would
    // count as inside.
    IntPoint inside(500, 500);
    const ClosestPolygonPoint outward = PolygonUtils::ensureInsideOrOutside(area, inside, PolygonUtils::findClosest(inside, area), -200);
    ASSERT_TRUE(outward.isValid());
    EXPECT_FALSE(area.inside(inside, true));
}

// The empty path is passed over in the search but still counts in the numbering, so the second
// square is polygon 2. From (1600, 500) the first square is 600 away and the second 400, on its
// left side, which is side 3. With no segment to look at, the result is invalid.
TEST(PolygonUtilsFindClosest, FindsTheNearestSegmentPointOverAllPolygons)
{
    const Polygons area(Paths{ Path{}, square(0, 0, 1000), square(2000, 0, 1000) });
    const ClosestPolygonPoint result = PolygonUtils::findClosest(IntPoint(1600, 500), area);
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.location, IntPoint(2000, 500));
    EXPECT_EQ(result.poly_idx, 2u);
    EXPECT_EQ(result.point_idx, 3u);

    EXPECT_FALSE(PolygonUtils::findClosest(IntPoint(0, 0), Polygons()).isValid());
    EXPECT_FALSE(PolygonUtils::findClosest(IntPoint(0, 0), Polygons(Paths{ Path{} })).isValid());
}

// Without the penalty the left square would win, at 200 against 800 for the right one. The
// 1,000,000,000 put on points with X below 1500 outweighs that gap, so polygon 1 is chosen.
TEST(PolygonUtilsFindClosest, APenaltyMakesACandidateLessAttractive)
{
    const Polygons area(Paths{ square(0, 0, 1000), square(2000, 0, 1000) });
    const auto avoid_left = [](IntPoint p) { return p.X < 1500 ? 1000000000 : 0; };
    const ClosestPolygonPoint result = PolygonUtils::findClosest(IntPoint(1200, 500), area, avoid_left);
    EXPECT_EQ(result.poly_idx, 1u);
    // An empty penalty function is not treated as no penalty: it is called, and calling an empty
    // std::function throws. Callers who want no penalty must leave the argument out or pass a
    // function that returns 0.
    EXPECT_THROW(PolygonUtils::findClosest(IntPoint(0, 0), area, PenaltyFunction()), std::bad_function_call);
}

// Vertex 3 of the second square is (2000, 1000), only 100 off in each direction, while the nearest
// corner of the first, (1000, 1000), is 900 off in X. With no polygons the returned index is
// uninitialized, so callers must test it before use.
TEST(PolygonUtilsFindNearestVert, GivesTheFirstNearestVertexOrNothing)
{
    const Polygons area(Paths{ square(0, 0, 1000), square(2000, 0, 1000) });
    const PolygonsPointIndex nearest = PolygonUtils::findNearestVert(IntPoint(1900, 1100), area);
    EXPECT_EQ(nearest.poly_idx, 1u);
    EXPECT_EQ(nearest.point_idx, 3u);
    EXPECT_FALSE(PolygonUtils::findNearestVert(IntPoint(0, 0), Polygons()).initialized());
}

// The search reaches only about as far as the grid's cell size, here 100. A point 50 from the
// right side is found on side 1, while one thousands of microns away gives an empty optional, even
// though a nearest point exists.
TEST(PolygonUtilsFindClose, APointFartherThanOneCellFromEverySegmentFindsNothing)
{
    const Polygons area(Paths{ square(0, 0, 1000) });
    const std::unique_ptr<LocToLineGrid> grid = PolygonUtils::createLocToLineGrid(area, 100);
    EXPECT_FALSE(PolygonUtils::findClose(IntPoint(5000, 5000), area, *grid).has_value());
    const std::optional<ClosestPolygonPoint> near = PolygonUtils::findClose(IntPoint(1050, 500), area, *grid);
    ASSERT_TRUE(near.has_value());
    EXPECT_EQ(near->location, IntPoint(1000, 500));
    EXPECT_EQ(near->poly_idx, 0u);
    EXPECT_EQ(near->point_idx, 1u);
}

// The strip's left side runs 50 beside the square's right side over the same range of Y, so the
// straight way across is horizontal: each pair must land on X = 1000 with equal Y.
TEST(PolygonUtilsFindClose, PairsPointsAlongAPolygonWithTheNearbyDestination)
{
    const Polygons destination(Paths{ square(0, 0, 1000) });
    const std::unique_ptr<LocToLineGrid> grid = PolygonUtils::createLocToLineGrid(destination, 100);
    const Polygon from(rectangle(1050, 0, 1100, 1000));
    const auto pairs = PolygonUtils::findClose(from, destination, *grid);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(pairs.empty());
    for (const auto& [on_from, on_destination] : pairs)
    {
        EXPECT_EQ(on_destination.location.X, 1000);
        EXPECT_EQ(on_from.location.Y, on_destination.location.Y);
    }
}

// Vertex 0 at (0, 0) is nearest to (0, -10), at distance 10, and is shared by side 5, which ends
// there, and side 0, which starts there. The result must name it as point 0, not as the end of
// side 5.
TEST(PolygonUtilsWalkToClosest, VertexZeroWinsWhenTheFirstSegmentWalkedIsFarther)
{
    const Polygon poly(Path{ { 0, 0 }, { 1000, 0 }, { 2000, 0 }, { 3000, 0 }, { 3000, 1000 }, { 0, 1000 } });
    const ClosestPolygonPoint result = PolygonUtils::walkToClosest(IntPoint(0, -10), poly, 3, 1);
    EXPECT_EQ(result.location, IntPoint(0, 0));
    EXPECT_EQ(result.point_idx, 0u);
}

// The centre is 500 from all four sides, so only the tie rule decides. Walking back from vertex 0
// meets the left side (3) first, while walking forward would give (500, 0) on the bottom. A single
// polygon has no place in a set, so poly_idx stays NO_INDEX.
TEST(PolygonUtilsWalkToClosest, EqualDistancesPreferTheBackwardWalk)
{
    const Polygon poly(square(0, 0, 1000));
    const ClosestPolygonPoint result = PolygonUtils::walkToClosest(IntPoint(500, 500), poly, 0);
    EXPECT_EQ(result.location, IntPoint(0, 500));
    EXPECT_EQ(result.point_idx, 3u);
    EXPECT_EQ(result.poly_idx, NO_INDEX);
}

// The search starts from two far corners, (0, 0) and (3000, 1000), and must end on the sides at X
// = 1000 and X = 2000. Many heights give the same gap of 1000, so only the distance is checked.
// The polygon indices 0 and 1 passed in are lost on the way, so a caller who needs them must keep
// copies.
TEST(PolygonUtilsFindSmallestConnection, RefinesTwoPointsToTheFacingSides)
{
    const Polygons polys(Paths{ square(0, 0, 1000), square(2000, 0, 1000) });
    ClosestPolygonPoint first(polys[0][0], 0, polys[0], 0);
    ClosestPolygonPoint second(polys[1][2], 2, polys[1], 1);
    PolygonUtils::findSmallestConnection(first, second);
    EXPECT_EQ(vSize(first.location - second.location), 1000);
    EXPECT_EQ(first.poly_idx, NO_INDEX);
    EXPECT_EQ(second.poly_idx, NO_INDEX);
}

TEST(PolygonUtilsSpreadDots, NoDotsAsksForNothing)
{
    const Polygons polys(Paths{ square(0, 0, 1000) });
    std::vector<ClosestPolygonPoint> result;
    PolygonUtils::spreadDots(PolygonsPointIndex(&polys, 0, 0), PolygonsPointIndex(&polys, 0, 0), 0, result);
    EXPECT_TRUE(result.empty());
}

// With equal start and end the first dot sits on the start vertex itself, and the rest follow
// round the outline.
TEST(PolygonUtilsSpreadDots, TheSameStartAndEndSpreadsAroundTheWholeOutline)
{
    const Polygons polys(Paths{ square(0, 0, 1000) });
    std::vector<ClosestPolygonPoint> result;
    PolygonUtils::spreadDots(PolygonsPointIndex(&polys, 0, 0), PolygonsPointIndex(&polys, 0, 0), 21, result);
    ASSERT_EQ(result.size(), 21u);
    EXPECT_EQ(result[0].location, IntPoint(0, 0));
    // 4000 microns around, 21 positions: one every 190 microns along the outline.
    EXPECT_EQ(result[1].location, IntPoint(190, 0));
    // The spacing is cut to whole microns, 4000 / 21 = 190. Dot 6 is then 6 * 190 = 1140 along:
    // 1000 for the bottom side and 140 up the right one. Keeping the fraction would put it about
    // 143 up instead.
    EXPECT_EQ(result[6].location, IntPoint(1000, 140));
    EXPECT_EQ(result[6].point_idx, 1u);
}

// From vertex 0 to vertex 2 the way is 2000 long. Three dots divide it into four gaps of 500, and
// both end vertices stay free, unlike the closed case, where the start gets a dot.
TEST(PolygonUtilsSpreadDots, DistinctEndsSpreadBetweenThem)
{
    const Polygons polys(Paths{ square(0, 0, 1000) });
    std::vector<ClosestPolygonPoint> result;
    PolygonUtils::spreadDots(PolygonsPointIndex(&polys, 0, 0), PolygonsPointIndex(&polys, 0, 2), 3, result);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].location, IntPoint(500, 0));
    EXPECT_EQ(result[1].location, IntPoint(1000, 0));
    EXPECT_EQ(result[2].location, IntPoint(1000, 500));
}

// The point 5000 from (0, 0) lies on the bottom side, and pos gives that side's index, 0. Corners
// of this square are only about 7071 from its centre, so 100000 cannot be met. The call then
// returns false and leaves pos at the -1 put there beforehand; an empty polygon also gives false.
TEST(PolygonUtilsGetNextPointWithDistance, FindsThePointAtTheDistanceAlongTheOutline)
{
    const Polygon poly(square(0, 0, 10000));
    GivenDistPoint result{ IntPoint(-1, -1), -1 };
    ASSERT_TRUE(PolygonUtils::getNextPointWithDistance(IntPoint(0, 0), 5000, poly, 0, 0, result));
    EXPECT_EQ(result.location, IntPoint(5000, 0));
    EXPECT_EQ(result.pos, 0);

    GivenDistPoint untouched{ IntPoint(-1, -1), -1 };
    EXPECT_FALSE(PolygonUtils::getNextPointWithDistance(IntPoint(5000, 5000), 100000, poly, 0, 0, untouched));
    EXPECT_EQ(untouched.pos, -1);
    EXPECT_FALSE(PolygonUtils::getNextPointWithDistance(IntPoint(0, 0), 10, Polygon(), 0, 0, untouched));
}

// Each case goes through both forms, the one that looks at the polygons and the one that uses a
// grid, and they must agree. Running along a side counts as a collision, so touching is enough for
// a segment of ordinary length.
TEST(PolygonUtilsCollision, SegmentsAgainstASquare)
{
    const Polygons area(Paths{ square(0, 0, 1000) });
    const std::unique_ptr<LocToLineGrid> grid = PolygonUtils::createLocToLineGrid(area, 200);
    struct Case
    {
        IntPoint from, to;
        bool collides;
    };
    const Case cases[] = {
        { { -500, 500 }, { 500, 500 }, true }, // crosses the left edge
        { { -500, -500 }, { -500, 1500 }, false }, // beside the square
        { { -500, 0 }, { 100, 0 }, true }, // runs along the bottom edge
        { { 2000, 2000 }, { 3000, 3500 }, false },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(PolygonUtils::polygonCollidesWithLineSegment(area, c.from, c.to), c.collides) << c.from.X << "," << c.from.Y;
        EXPECT_EQ(PolygonUtils::polygonCollidesWithLineSegment(c.from, c.to, *grid), c.collides) << c.from.X << "," << c.from.Y;
    }
    // Very short segments are the exception to that: one of no length, and one of a single micron,
    // report no collision although both start on the left side.
    EXPECT_FALSE(PolygonUtils::polygonCollidesWithLineSegment(area, IntPoint(0, 500), IntPoint(0, 500)));
    EXPECT_FALSE(PolygonUtils::polygonCollidesWithLineSegment(IntPoint(0, 500), IntPoint(1, 500), *grid));

    // The optional last argument receives the side that was hit. Going right from the centre, the
    // segment leaves through side 1.
    PolygonsPointIndex hit;
    EXPECT_TRUE(PolygonUtils::polygonCollidesWithLineSegment(IntPoint(500, 500), IntPoint(1500, 500), *grid, &hit));
    EXPECT_EQ(hit.point_idx, 1u);
}

// The squares are only 5 apart, yet with epsilon 0 nothing is pushed away: the total area stays
// 1,000,000 + 640,000 and the rightmost X stays 1005 + 800 = 1805.
TEST(PolygonUtilsFixSelfIntersections, EpsilonZeroOnlySimplifies)
{
    Polygons polys(Paths{ square(0, 0, 1000), square(1005, 100, 800) });
    PolygonUtils::fixSelfIntersections(0, polys);
    EXPECT_EQ(polys.size(), 2u);
    EXPECT_DOUBLE_EQ(polys.area(), 1000.0 * 1000 + 800.0 * 800);
    EXPECT_EQ(AABB(polys).max.X, 1805);
}

// Only the small shape has vertices near a foreign side: (1005, 100) and (1005, 900) are 5 from
// the line X = 1000. The large square's right corners, at Y 0 and 1000, are about 100 from the
// small shape. So the small one moves to 1005 + 8 = 1013 and the large one stays.
TEST(PolygonUtilsFixSelfIntersections, AVertexNearAnotherSegmentIsPushedAwayByEightMicrons)
{
    // The left side of the small square runs 5 microns beside the large square.
    Polygons polys(Paths{ square(0, 0, 1000), rectangle(1005, 100, 2005, 900) });
    PolygonUtils::fixSelfIntersections(1, polys);
    ASSERT_EQ(polys.size(), 2u);
    // Vertices are sorted by position, not by polygon index, so the check does not depend on the
    // order of the output. The split at 1000 works because the small shape starts to the right of
    // it and is pushed further right.
    coord_t large_max_x = 0;
    coord_t small_min_x = 1000000;
    for (const ClipperLib::Path& path : polys)
    {
        for (const IntPoint& p : path)
        {
            if (p.X <= 1000)
            {
                large_max_x = std::max(large_max_x, p.X);
            }
            else
            {
                small_min_x = std::min(small_min_x, p.X);
            }
        }
    }
    EXPECT_EQ(large_max_x, 1000);
    EXPECT_EQ(small_min_x, 1013);
}

// The counts lie below, at and above eight, so a change of method around that number is covered.
// Each square is 1000 wide, starts 500 after the last and is shifted up by at most 400, so
// neighbours overlap and one polygon must remain.
TEST(PolygonUtilsUnionManySmall, MatchesThePlainUnionBelowAndAboveEightPaths)
{
    for (const int count : { 7, 8, 13 })
    {
        Polygons squares;
        for (int i = 0; i < count; ++i)
        {
            squares.add(Polygon(square(i * 500, (i % 3) * 200, 1000)));
        }
        const Polygons many = PolygonUtils::unionManySmall(squares);
        EXPECT_NEAR(many.area(), squares.unionPolygons().area(), 1.0) << count;
        EXPECT_EQ(many.size(), 1u) << count;
    }
}

TEST(PolygonUtilsUnionGroups, UnitesThousandsOfCirclesAsOneUnionDoesAndKeepsEachGroupsHoles)
{
    // A grid of overlapping squares (rows of touching branches) beside areas
    // with holes given as groups: a hole must stay a hole whichever half its
    // group falls into.
    std::vector<Polygons> groups;
    Polygons all;
    for (int row = 0; row < 40; ++row)
    {
        for (int column = 0; column < 40; ++column)
        {
            Polygons piece(Paths{ square(column * 900 + (row % 2) * 300, row * 1700, 1000) });
            // The copy into the full set must come before the move into the groups, since piece
            // cannot be relied on afterwards. The plain union of that full set is the reference
            // result.
            all.add(piece);
            groups.push_back(std::move(piece));
        }
    }
    for (int k = 0; k < 5; ++k)
    {
        const coord_t x = 60000 + k * 6000;
        // Reversing the inner square makes it run against the outer one, which marks it as a hole.
        // The two go into one group because the hole has meaning only together with its outline.
        Path hole = square(x + 1000, 1000, 2000);
        std::reverse(hole.begin(), hole.end());
        Polygons ring(Paths{ square(x, 0, 4000), hole });
        all.add(ring);
        groups.push_back(std::move(ring));
    }
    const Polygons united = PolygonUtils::unionGroups(groups);
    const Polygons expected = all.unionPolygons();
    EXPECT_NEAR(united.area(), expected.area(), expected.area() * 1e-9);
    // Equal areas alone could hide shapes in the wrong place, so the parts that lie in just one of
    // the results are measured too, with 10 square microns allowed for rounding.
    EXPECT_NEAR(united.difference(expected).area() + expected.difference(united).area(), 0.0, 10.0);
    for (int k = 0; k < 5; ++k)
    {
        // For each ring, (x + 2000, 2000) is the middle of the hole, which spans x + 1000 to x +
        // 3000. The point (x + 500, 2000) below lies in the solid band to its left.
        EXPECT_FALSE(united.inside(IntPoint(60000 + k * 6000 + 2000, 2000))) << "the hole of ring " << k << " was filled";
        EXPECT_TRUE(united.inside(IntPoint(60000 + k * 6000 + 500, 2000)));
    }
    // The same groups give the same paths, point for point.
    const Polygons again = PolygonUtils::unionGroups(groups);
    // The sizes must match before the loops index both results. The comparison covers path order
    // and starting vertices as well, so a result that depends on the order of work would fail even
    // with the same shape.
    ASSERT_EQ(again.size(), united.size());
    for (size_t i = 0; i < again.size(); ++i)
    {
        ASSERT_EQ(again[i].size(), united[i].size());
        for (size_t j = 0; j < again[i].size(); ++j)
        {
            EXPECT_EQ(again[i][j], united[i][j]);
        }
    }
    EXPECT_TRUE(PolygonUtils::unionGroups({}).empty());
    EXPECT_TRUE(PolygonUtils::unionGroups({ Polygons(), Polygons() }).empty());
}

TEST(PolygonUtilsUnionGroups, HolesTheUnionMakesAndIslandsInThemSurviveTheHalving)
{
    // Rings of overlapping squares, each square a group, enclose holes the
    // union makes; an island of squares stands in every other hole; one
    // square is given clockwise. Far from each other, most of these pass
    // through the upper halvings without being united again.
    std::vector<Polygons> groups;
    Polygons all;
    const auto add = [&](Path path) {
        Polygons piece(Paths{ path });
        all.add(piece);
        groups.push_back(std::move(piece));
    };
    // Rings stand 30000 apart and are 21500 wide, so they do not touch. Squares of 1500 at steps
    // of 1000 overlap along each side, and the four sides overlap at the corners, which closes the
    // ring round a hole from 1500 to 20000. No hole is given in the input here; the union has to
    // make it.
    for (int ring = 0; ring < 12; ++ring)
    {
        const coord_t x0 = (ring % 4) * 30000;
        const coord_t y0 = (ring / 4) * 30000;
        for (int step = 0; step < 20; ++step)
        {
            add(square(x0 + step * 1000, y0, 1500));
            add(square(x0 + step * 1000, y0 + 20000, 1500));
            add(square(x0, y0 + step * 1000, 1500));
            add(square(x0 + 20000, y0 + step * 1000, 1500));
        }
        // The island's two squares overlap between 10000 and 10500 and stand clear of the ring, so
        // they must survive as a separate polygon within the hole.
        if (ring % 2 == 0)
        {
            add(square(x0 + 9000, y0 + 9000, 1500));
            add(square(x0 + 10000, y0 + 10000, 1500));
        }
    }
    Path clockwise = square(200000, 0, 1000);
    std::reverse(clockwise.begin(), clockwise.end());
    add(clockwise);

    const Polygons united = PolygonUtils::unionGroups(groups);
    const Polygons expected = all.unionPolygons();
    EXPECT_NEAR(united.difference(expected).area() + expected.difference(united).area(), 0.0, 10.0);
    for (int ring = 0; ring < 12; ++ring)
    {
        const IntPoint corner((ring % 4) * 30000, (ring / 4) * 30000);
        // The three points are chosen from the layout: (5000, 5000) lies in the hole below the
        // island, (500, 10000) in the left column, and (10000, 10000) on the island, which exists
        // only in even rings.
        EXPECT_FALSE(united.inside(corner + IntPoint(5000, 5000))) << "the hole in ring " << ring << " was filled";
        EXPECT_TRUE(united.inside(corner + IntPoint(500, 10000)));
        EXPECT_EQ(united.inside(corner + IntPoint(10000, 10000)), ring % 2 == 0) << "ring " << ring;
    }
    EXPECT_TRUE(united.inside(IntPoint(200500, 500))) << "a clockwise square is filled like any other";
    EXPECT_GT(united.area(), 0.0);
}

TEST(PolygonUtilsRoundishWidth, MeasuresCirclesAndNotchedUnionsButNotWedgesOrLongPaths)
{
    // Offsets are cut toward zero here, not rounded, so a side may lie up to a micron or so nearer
    // the centre than computed. The tolerance of 2 below allows for that.
    const auto circle = [](coord_t x, coord_t y, coord_t radius, int corners) {
        Path path;
        for (int i = 0; i < corners; ++i)
        {
            const double angle = 2 * M_PI * i / corners;
            path.push_back(IntPoint(x + static_cast<coord_t>(radius * std::cos(angle)), y + static_cast<coord_t>(radius * std::sin(angle))));
        }
        return path;
    };
    // A 12-cornered circle is as wide as twice the distance of its sides from the centre.
    const coord_t width = PolygonUtils::roundishWidth(ConstPolygonRef(circle(0, 0, 1000, 12)));
    EXPECT_NEAR(width, 2000 * std::cos(M_PI / 12), 2);
    // Either orientation.
    Path reversed = circle(0, 0, 1000, 12);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(PolygonUtils::roundishWidth(ConstPolygonRef(reversed)), width);
    // Two circles united: the notches where they meet narrow the measure by twice their depth.
    const Polygons two = Polygons(Paths{ circle(0, 0, 1000, 24), circle(1200, 0, 1000, 24) }).unionPolygons();
    ASSERT_EQ(two.size(), 1u);
    const coord_t joined = PolygonUtils::roundishWidth(two[0]);
    EXPECT_GT(joined, 0);
    EXPECT_LT(joined, 2000 - 2 * 150);
    // A wedge narrows along its length; a path of too many points is not measured.
    EXPECT_EQ(PolygonUtils::roundishWidth(ConstPolygonRef(Path{ IntPoint(0, 0), IntPoint(10000, 500), IntPoint(10000, 1500) })), -1);
    // The same circle gives -1 under the default limit on points and about 200000 once the second
    // argument raises that limit to 400. So -1 can mean too many points, not only a shape that is
    // not round. A path of two points also gives -1.
    EXPECT_EQ(PolygonUtils::roundishWidth(ConstPolygonRef(circle(0, 0, 100000, 400))), -1);
    EXPECT_GT(PolygonUtils::roundishWidth(ConstPolygonRef(circle(0, 0, 100000, 400)), 400), 199000);
    EXPECT_EQ(PolygonUtils::roundishWidth(ConstPolygonRef(Path{ IntPoint(0, 0), IntPoint(5, 5) })), -1);
}

TEST(PolygonUtilsClipPolygonWithAABB, KeepsWhatMattersInsideTheBox)
{
    const AABB box(IntPoint(0, 0), IntPoint(1000, 1000));
    EXPECT_TRUE(PolygonUtils::clipPolygonWithAABB(Polygons(Paths{ square(5000, 0, 500) }), box).empty());

    // None of this square's corners lies in the box, yet the square covers all of it, so dropping
    // points merely for being outside would lose the whole polygon. Its neighbours lie past
    // different sides, so all four corners stay.
    const Path straddling = square(-500, -500, 2000);
    const Polygons kept = PolygonUtils::clipPolygonWithAABB(Polygons(Paths{ straddling }), box);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(*kept[0], straddling);

    // Points far to the left with both neighbours also left are dropped.
    const Path long_left{ { 500, 0 }, { -100, 0 }, { -200, 500 }, { -100, 1000 }, { 500, 1000 } };
    const Polygons reduced = PolygonUtils::clipPolygonWithAABB(Polygons(Paths{ long_left }), box);
    ASSERT_EQ(reduced.size(), 1u);
    EXPECT_EQ(*reduced[0], (Path{ { 500, 0 }, { -100, 0 }, { -100, 1000 }, { 500, 1000 } }));

    EXPECT_TRUE(PolygonUtils::clipPolygonWithAABB(Polygons(Paths{ square(0, 0, 100), Path{ { 0, 0 }, { 10, 10 } } }), box).empty());
}

TEST(PolygonUtilsAddNearAABB, CutDownPathsClipToTheSameAreaInsideTheBox)
{
    // Each case: paths that reach out of the box (and back in), wrap round
    // it or lie beside it; what any clip gives inside the box must not
    // change, and a lone path of two points, which holds no area, is left out.
    const AABB box(IntPoint(0, 0), IntPoint(1000, 1000));
    const Polygon box_outline = box.toPolygon();
    const Path comb{ { 100, 100 }, { 3000, 200 }, { 3000, 300 }, { 200, 300 }, { 200, 500 }, { 3100, 600 }, { -2000, 5000 }, { -2500, 900 }, { -2500, 100 } };
    const std::vector<Paths> cases = {
        Paths{ comb },
        Paths{ square(-500, -500, 2000), square(200, 200, 300) },
        Paths{ square(-3000, -3000, 7000), square(-2000, -2000, 5000) },
        Paths{ square(5000, 0, 500), Path{ { 0, 0 }, { 10, 10 } }, square(400, 400, 200) },
        Paths{ polygonAround(500, 500, 4000, 300), polygonAround(2500, 500, 2600, 500) },
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Polygons whole(cases[i]);
        Polygons near;
        PolygonUtils::addNearAABB(whole, box, near);
        // The bar crosses the box from side to side and the small square sticks out below it, so
        // the clip is also tried with shapes whose own edges cut through the paths.
        const Polygons crossing(Paths{ Path{ { -100, 450 }, { 1100, 450 }, { 1100, 550 }, { -100, 550 } }, square(300, -50, 100) });
        for (const Polygons& other : { Polygons(Paths{ *box_outline }), crossing })
        {
            // The other shape is first cut to the box because cut-down paths keep their meaning
            // only there; outside it they may differ from the originals. Inside, the difference
            // must be exactly 0, with no tolerance.
            const Polygons in_box = other.intersection(Polygons(Paths{ *box_outline }));
            EXPECT_EQ(xorArea(in_box.intersection(whole), in_box.intersection(near)), 0.0);
            EXPECT_EQ(xorArea(in_box.difference(whole), in_box.difference(near)), 0.0);
        }
        EXPECT_LE(near.size(), whole.size());
    }

    // Through the index of many paths, what lies near a box is the same.
    Paths many;
    // The squares run from X = -5000 to beyond 23000, so many miss the box, while the large circle
    // surrounds it without having a corner in it. An index that looked only for corners in the box
    // would lose the circle.
    for (int i = 0; i < 40; ++i)
    {
        many.push_back(square(i * 700 - 5000, (i % 7) * 900 - 2000, 1200));
    }
    many.push_back(polygonAround(500, 500, 20000, 800));
    const BoxedPolygons boxed{ Polygons(many) };
    const Polygons in_box = Polygons(Paths{ *box_outline });
    EXPECT_EQ(xorArea(in_box.intersection(Polygons(many)), in_box.intersection(boxed.near(box))), 0.0);
    // Equal area would also hold if every path were returned, so this checks that some were really
    // left out.
    EXPECT_LT(boxed.near(box).size(), many.size());
    EXPECT_TRUE(boxed.near(AABB(IntPoint(900000, 900000), IntPoint(900100, 900100))).empty());
}

// Moving into, and testing a point against, a boundary of many polygons
// through the boxes of its polygons gives what looking at every polygon
// gives: the same polygon, the same point, the same answer. The set holds
// squares in a grid with holes in some, one wide frame around them all,
// equal copies (ties go to the lower polygon), and a polygon of one point.
TEST(PolygonUtilsBoxes, MovingInsideThroughTheBoxesOfManyPolygonsMatchesLookingAtAll)
{
    Paths paths;
    const auto outline = [&paths](coord_t x, coord_t y, coord_t size, bool hole) {
        paths.push_back(square(x, y, size));
        if (hole)
        {
            std::reverse(paths.back().begin(), paths.back().end());
        }
    };
    outline(-5000, 0, 1200, false); // on the frame's edge: a tie with the frame, which is looked at first
    // The outer square and the reversed one inside it leave a band 1000 wide around the whole
    // grid. Its box covers almost everything, so a box lookup cannot rule the frame out by
    // position alone.
    outline(-5000, -5000, 70000, false);
    outline(-4000, -4000, 68000, true);
    for (int i = 0; i < 20; ++i)
    {
        for (int j = 0; j < 20; ++j)
        {
            outline(i * 3000, j * 3000, 1200, false);
            if ((i + j) % 3 == 0)
            {
                outline(i * 3000 + 300, j * 3000 + 300, 600, true);
            }
        }
    }
    outline(3000, 3000, 1200, false); // a copy of an earlier square
    paths.push_back(Path{ { 30500, 30500 } });
    const Polygons boundary(paths);

    // Box i must belong to polygon i, since the index numbers polygons by their place in this list
    // and moveInside returns that number.
    std::vector<AABB> boxes;
    for (std::size_t i = 0; i < boundary.size(); ++i)
    {
        boxes.emplace_back(boundary[i]);
    }
    BoxGridIndex index(boxes);
    std::mt19937 random(7);
    int moved_points = 0;
    for (int trial = 0; trial < 3003; ++trial)
    {
        const std::vector<IntPoint> ties{ IntPoint(-5300, 600), IntPoint(-5000, 600), IntPoint(-4990, 100) };
        // The first three trials use the chosen ties: (-5300, 600), for instance, is 300 from both
        // the first square and the frame. Later ones fall between -10000 and 69999. The cast must
        // come before the subtraction, because random() is unsigned and would wrap below zero.
        const IntPoint from = trial < 3 ? ties[static_cast<std::size_t>(trial)] : IntPoint(static_cast<coord_t>(random() % 80000) - 10000, static_cast<coord_t>(random() % 80000) - 10000);
        // The limits are squared: 4000000 allows 2000 microns and 1000000 allows 1000, while the
        // middle pair sets no practical limit. The distances cover moving in, onto the boundary
        // and out.
        for (const auto& [distance, max_dist2] : { std::pair<int, int64_t>{ 100, 4000000 }, std::pair<int, int64_t>{ 0, std::numeric_limits<int64_t>::max() }, std::pair<int, int64_t>{ -200, 1000000 } })
        {
            IntPoint plain = from;
            IntPoint indexed = from;
            EXPECT_EQ(PolygonUtils::moveInside(boundary, index, indexed, distance, max_dist2), PolygonUtils::moveInside(boundary, plain, distance, max_dist2)) << from;
            EXPECT_EQ(indexed, plain) << from;
            moved_points += indexed != from;
        }
        for (const bool border : { false, true })
        {
            EXPECT_EQ(PolygonUtils::inside(boundary, index, from, border), boundary.inside(from, border)) << from;
        }
        // A random point seldom lands on a border, so the border flag needs a point made for it:
        // the middle of a grid square's left side, 600 up from its corner.
        const IntPoint on_edge(3000 * static_cast<coord_t>(random() % 20), 3000 * static_cast<coord_t>(random() % 20) + 600);
        EXPECT_EQ(PolygonUtils::inside(boundary, index, on_edge, false), boundary.inside(on_edge, false)) << on_edge;
        EXPECT_EQ(PolygonUtils::inside(boundary, index, on_edge, true), boundary.inside(on_edge, true)) << on_edge;
    }
    // There are 3003 * 3 = 9009 moves. If few points moved, the comparisons above would mostly
    // match two untouched copies and prove little.
    EXPECT_GT(moved_points, 3000);

    // Boxes that touch a box: the same as a look at every box, in index order.
    for (int trial = 0; trial < 500; ++trial)
    {
        const IntPoint corner(static_cast<coord_t>(random() % 80000) - 10000, static_cast<coord_t>(random() % 80000) - 10000);
        const AABB query(corner, corner + IntPoint(static_cast<coord_t>(random() % 9000), static_cast<coord_t>(random() % 9000)));
        // A shared edge counts as touching, hence <= in all four comparisons. Collecting in rising
        // order matters too, since comparing vectors also compares the order of the indices.
        std::vector<unsigned> expected;
        for (unsigned i = 0; i < boxes.size(); ++i)
        {
            if (query.min.X <= boxes[i].max.X && boxes[i].min.X <= query.max.X && query.min.Y <= boxes[i].max.Y && boxes[i].min.Y <= query.max.Y)
            {
                expected.push_back(i);
            }
        }
        EXPECT_EQ(index.touching(query), expected);
    }
}

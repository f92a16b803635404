#include "geometry/geometry_error.h"
#include "geometry/polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace plyra;
using ClipperLib::Path;
using ClipperLib::Paths;

namespace
{

Path square(coord_t x0, coord_t y0, coord_t size)
{
    return Path{{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
}

Path reversed(Path path)
{
    std::reverse(path.begin(), path.end());
    return path;
}

// A bow tie: crosses itself in the middle, its two lobes turn opposite ways.
const Path bow_tie{{0, 0}, {100, 100}, {100, 0}, {0, 100}};

} // namespace

TEST(Polygons, UnionOfALonePathWithNothingPassesItThroughUntouched)
{
    const Polygons single(Paths{bow_tie});
    const Polygons result = single.unionPolygons(Polygons());
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(*result[0], bow_tie);
    EXPECT_EQ(*Polygons().unionPolygons(single)[0], bow_tie);
    EXPECT_EQ(*single.unionPolygons()[0], bow_tie);
}

TEST(Polygons, UnionOfTwoSelfIntersectingPathsResolvesThem)
{
    const Polygons two(Paths{bow_tie, square(1000, 0, 100)});
    const Polygons result = two.unionPolygons();
    // Non-zero fill: the bow tie becomes its two triangles, the square stays.
    ASSERT_EQ(result.size(), 3u);
    for (ConstPolygonRef path : result)
    {
        EXPECT_GT(path.area(), 0.0) << "every resolved outline is counter-clockwise";
    }
    EXPECT_DOUBLE_EQ(result.area(), 5000.0 + 10000.0);
}

TEST(Polygons, UnionEvenOddNormalisesEvenASinglePath)
{
    const Polygons clockwise(Paths{reversed(square(0, 0, 100))});
    const Polygons result = clockwise.unionEvenOdd();
    ASSERT_EQ(result.size(), 1u);
    EXPECT_DOUBLE_EQ(result.area(), 10000.0);
}

TEST(Polygons, IntersectionWithAnEmptySideIsEmpty)
{
    const Polygons area(Paths{square(0, 0, 100)});
    EXPECT_TRUE(area.intersection(Polygons()).empty());
    EXPECT_TRUE(Polygons().intersection(area).empty());
    EXPECT_DOUBLE_EQ(area.intersection(Polygons(Paths{square(50, 50, 100)})).area(), 2500.0);
}

TEST(Polygons, DifferenceWithEmptyClipStillNormalisesTheSubject)
{
    const Polygons clockwise(Paths{reversed(square(0, 0, 100))});
    const Polygons result = clockwise.difference(Polygons());
    ASSERT_EQ(result.size(), 1u);
    EXPECT_DOUBLE_EQ(result.area(), 10000.0);
    EXPECT_DOUBLE_EQ(Polygons(Paths{square(0, 0, 100)}).difference(Polygons(Paths{square(50, 0, 100)})).area(), 5000.0);
}

TEST(Polygons, OffsetByZeroIsExactCopyAndOffsetOfNothingIsNothing)
{
    // Two overlapping squares: a union would merge them, offset 0 must not.
    const Polygons overlapping(Paths{square(0, 0, 100), square(50, 50, 100)});
    const Polygons copy = overlapping.offset(0);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(*copy[0], square(0, 0, 100));
    EXPECT_EQ(*copy[1], square(50, 50, 100));
    EXPECT_TRUE(Polygons().offset(100).empty());
    EXPECT_EQ(*ConstPolygonRef(bow_tie).offset(0)[0], bow_tie);
}

TEST(Polygons, OffsetGrowsAndShrinksWithMiterCorners)
{
    const Polygons area(Paths{square(0, 0, 10000)});
    EXPECT_DOUBLE_EQ(area.offset(1000).area(), 12000.0 * 12000.0);
    EXPECT_DOUBLE_EQ(area.offset(-1000).area(), 8000.0 * 8000.0);
    EXPECT_TRUE(area.offset(-6000).empty());
    // Round joins: quarter circles at the corners, drawn as chords within 10
    // microns of the arc (so a little less area than the true circle).
    const double round_area = area.offset(1000, ClipperLib::jtRound).area();
    const double true_round_area = 10000.0 * 10000.0 + 4 * 10000.0 * 1000.0 + M_PI * 1000.0 * 1000.0;
    EXPECT_LT(round_area, true_round_area);
    EXPECT_GT(round_area, true_round_area - 2 * M_PI * 1000.0 * 10.0);
    EXPECT_DOUBLE_EQ(ConstPolygonRef(square(0, 0, 10000)).offset(1000).area(), 12000.0 * 12000.0);
}

TEST(Polygons, OffsetOfTheUnionAtHandGivesOffsetPointForPoint)
{
    // Overlapping squares, a bow tie and a square with a hole: the union
    // offset() starts with changes each of them.
    const std::vector<Polygons> areas{ Polygons(Paths{ square(0, 0, 1000), square(500, 500, 1000) }), Polygons(Paths{ bow_tie }),
                                       Polygons(Paths{ square(0, 0, 1000), reversed(square(250, 250, 500)) }) };
    for (const Polygons& area : areas)
    {
        const Polygons united = area.unionPolygons();
        for (const int distance : { 300, -100, 7 })
        {
            for (const ClipperLib::JoinType join : { ClipperLib::jtMiter, ClipperLib::jtRound })
            {
                const Polygons expected = area.offset(distance, join);
                const Polygons got = united.offsetUnited(distance, join);
                ASSERT_EQ(got.size(), expected.size()) << "distance " << distance;
                for (size_t path = 0; path < expected.size(); ++path)
                {
                    EXPECT_EQ(*got[path], *expected[path]) << "distance " << distance << ", path " << path;
                }
            }
        }
    }
    EXPECT_TRUE(Polygons().offsetUnited(100).empty());
    // Distance 0 leaves the united area as it is.
    const Polygons united = areas[0].unionPolygons();
    EXPECT_EQ(united.offsetUnited(0).size(), united.size());
}

TEST(Polygons, OffsetPolylinesMakesAnAreaWithSquareEnds)
{
    const Polygons line(Paths{Path{{0, 0}, {1000, 0}}});
    EXPECT_DOUBLE_EQ(line.offsetPolylines(100).area(), 1200.0 * 200.0);
}

TEST(Polygons, InsideHonoursBordersHolesAndEmptySets)
{
    const Polygons with_hole(Paths{square(0, 0, 100), reversed(square(25, 25, 50))});
    EXPECT_TRUE(with_hole.inside(IntPoint(10, 10)));
    EXPECT_FALSE(with_hole.inside(IntPoint(50, 50))) << "inside the outline and its hole: two containing paths";
    EXPECT_FALSE(with_hole.inside(IntPoint(150, 50)));
    // On a boundary the given border result wins, also on the hole's boundary.
    EXPECT_TRUE(with_hole.inside(IntPoint(0, 50), true));
    EXPECT_FALSE(with_hole.inside(IntPoint(0, 50), false));
    EXPECT_TRUE(with_hole.inside(IntPoint(25, 50), true));
    EXPECT_FALSE(Polygons().inside(IntPoint(0, 0), true));
}

TEST(Polygons, IntersectionPolyLinesClipsAndRestitches)
{
    const Polygons area(Paths{square(0, 0, 1000)});

    const Polygons crossing(Paths{Path{{-500, 500}, {500, 500}, {1500, 500}}});
    const Polygons clipped = area.intersectionPolyLines(crossing);
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_EQ(clipped.polyLineLength(), 1000);

    // A closed loop of pieces comes back as one polyline whose end repeats its
    // start; the stitched loop already ended on its start, so it stands twice.
    const Polygons loop(Paths{Path{{100, 100}, {900, 100}, {900, 900}, {100, 900}, {100, 100}}});
    const Polygons stitched = area.intersectionPolyLines(loop);
    ASSERT_EQ(stitched.size(), 1u);
    ConstPolygonRef line = stitched[0];
    ASSERT_EQ(line.size(), 6u);
    EXPECT_EQ(line[4], line[0]);
    EXPECT_EQ(line[5], line[0]);
    EXPECT_EQ(stitched.polyLineLength(), 3200);

    // Without restitching every segment stays a piece of its own.
    EXPECT_EQ(area.intersectionPolyLines(loop, false).size(), 4u);
}

TEST(Polygons, RemoveMovesTheLastPathIntoTheGap)
{
    Polygons set(Paths{square(0, 0, 1), square(0, 0, 2), square(0, 0, 3)});
    set.remove(0);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(*set[0], square(0, 0, 3));
    EXPECT_EQ(*set[1], square(0, 0, 2));
    set.remove(1);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(*set[0], square(0, 0, 3));
}

TEST(Polygons, MoveTakesTheWholeListAndEmptiesTheSource)
{
    Polygons source(Paths{square(0, 0, 1), square(0, 0, 2)});
    Polygons moved(std::move(source));
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_TRUE(source.empty()); // NOLINT(bugprone-use-after-move): the emptied source is the point
    Polygons assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.size(), 2u);
    EXPECT_TRUE(moved.empty()); // NOLINT(bugprone-use-after-move)
}

TEST(Polygons, LengthsAddTruncatedSegmentLengths)
{
    // Every diagonal step of (1,1) counts 1 micron, not 1.414.
    const Polygons stairs(Paths{Path{{0, 0}, {1, 1}, {2, 2}, {3, 3}}});
    EXPECT_EQ(stairs.polyLineLength(), 3);
    EXPECT_EQ(stairs.polygonLength(), 3 + 4); // closing segment sqrt(18) -> 4
    EXPECT_EQ(Polygons(Paths{square(0, 0, 100)}).polygonLength(), 400);
    EXPECT_EQ(ConstPolygonRef(Path{{5, 5}}).polylineLength(), 0);
}

TEST(Polygons, ShorterThanCountsTheClosingSegmentFirst)
{
    const Path open_l{{0, 0}, {100, 0}, {100, 100}};
    // Closed length 100 + 100 + 141.
    EXPECT_FALSE(ConstPolygonRef(open_l).shorterThan(341));
    EXPECT_TRUE(ConstPolygonRef(open_l).shorterThan(342));
    EXPECT_TRUE(ConstPolygonRef(Path{}).shorterThan(1));
}

TEST(Polygons, CenterOfMassOfAreasAndOfDegenerateSlivers)
{
    EXPECT_EQ(ConstPolygonRef(square(100, 200, 1000)).centerOfMass(), IntPoint(600, 700));
    EXPECT_EQ(ConstPolygonRef(reversed(square(100, 200, 1000))).centerOfMass(), IntPoint(600, 700));
    // No area: the centroid formula would divide by zero; the points' mean stands in.
    EXPECT_EQ(ConstPolygonRef(Path{{0, 0}, {100, 0}, {200, 0}}).centerOfMass(), IntPoint(100, 0));
    EXPECT_EQ(ConstPolygonRef(Path{}).centerOfMass(), IntPoint(0, 0));
}

TEST(Polygons, ClosestPointPrefersTheCandidateMetFirst)
{
    // A U open at the top; the point above it is equally far from both arm tips.
    const Path u_shape{{0, 0}, {100, 0}, {100, 100}, {90, 100}, {90, 10}, {10, 10}, {10, 100}, {0, 100}};
    IntPoint closest(-1, -1);
    size_t a = 99;
    size_t b = 99;
    EXPECT_EQ(ConstPolygonRef(u_shape).closestPointTo(IntPoint(50, 200), closest, a, b), 107); // sqrt(11600)
    EXPECT_EQ(closest, IntPoint(90, 100));
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 4u);

    // A foot on a segment, and the closing segment from the last vertex.
    EXPECT_EQ(ConstPolygonRef(square(0, 0, 100)).closestPointTo(IntPoint(-20, 40), closest, a, b), 20);
    EXPECT_EQ(closest, IntPoint(0, 40));
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 0u);

    // Nothing to be close to: outputs untouched.
    closest = IntPoint(7, 7);
    ConstPolygonRef(Path{}).closestPointTo(IntPoint(0, 0), closest, a, b);
    EXPECT_EQ(closest, IntPoint(7, 7));
}

TEST(Polygons, SplitPolylinesIntoSegmentsGivesConsecutivePairs)
{
    const Polygons lines(Paths{Path{{0, 0}, {10, 0}, {10, 10}}, Path{{5, 5}}});
    const Polygons segments = lines.splitPolylinesIntoSegments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(*segments[0], (Path{{0, 0}, {10, 0}}));
    EXPECT_EQ(*segments[1], (Path{{10, 0}, {10, 10}}));
}

TEST(Polygon, CopiesOwnTheirPointsAndRefsShareThem)
{
    Polygon original{{0, 0}, {10, 0}, {10, 10}};
    Polygon copy = original;
    copy.add(IntPoint(0, 10));
    EXPECT_EQ(original.size(), 3u);
    EXPECT_EQ(copy.size(), 4u);

    Polygons set;
    set.add(original);
    PolygonRef ref = set[0];
    ref[0] = IntPoint(-5, -5);
    EXPECT_EQ(set[0][0], IntPoint(-5, -5));
    EXPECT_EQ(original[0], IntPoint(0, 0));

    Polygon from_ref = set[0];
    from_ref.add(IntPoint(1, 1));
    EXPECT_EQ(set[0].size(), 3u);
}

TEST(Polygons, CoordinatesBeyondTheClippingRangeRaiseGeometryError)
{
    const Path huge{{0, 0}, {INT64_MAX, 0}, {0, 100}};
    const Polygons bad(Paths{huge});
    const Polygons good(Paths{square(0, 0, 100)});
    EXPECT_THROW(bad.unionPolygons(good), GeometryError);
    EXPECT_THROW(good.difference(bad), GeometryError);
    EXPECT_THROW(bad.intersection(good), GeometryError);
    EXPECT_THROW(bad.offset(10), GeometryError);
    EXPECT_THROW(bad.offsetPolylines(10), GeometryError);
    EXPECT_THROW(ConstPolygonRef(huge).offset(10), GeometryError);
    EXPECT_THROW(bad.splitIntoParts(), GeometryError);
    EXPECT_THROW(good.intersectionPolyLines(bad), GeometryError);
    EXPECT_THROW(good.inside(IntPoint(INT64_MIN, 0)), GeometryError);
    // The library entry catches it as a plain runtime error.
    EXPECT_THROW(bad.unionEvenOdd(), std::runtime_error);
}

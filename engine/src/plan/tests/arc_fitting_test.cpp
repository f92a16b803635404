// Tests of arc fitting: circles, straight runs, radius and length limits, and how the writer reads the result.
#include "plan/arc_fitting.h"

#include "plan/gcode_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace plyra::test
{
namespace
{

// Coordinates are in micrometres, so a point may lie 25 µm off a fitted arc and a radius may reach
// 200 mm. The inputs below are sized around these values: the 10 mm circles are well inside the
// radius limit and the 500 mm arc is well above it.
constexpr coord_t max_deviation = 25;
constexpr coord_t max_radius = 200000;
constexpr double length_tolerance = 0.05;

//! Points on a circle around (50 mm, 50 mm) from \p first_degrees in steps of \p step_degrees.
std::vector<IntPoint> circlePoints(double radius, double first_degrees, double step_degrees, size_t count)
{
    // The angle is computed from k each time instead of being summed up, so no error builds up
    // along the circle. The coordinates are rounded to whole units, which puts each point up to
    // half a unit off per axis; checks on a fitted radius therefore need some tolerance.
    std::vector<IntPoint> points;
    for (size_t k = 0; k < count; ++k)
    {
        const double angle = (first_degrees + step_degrees * static_cast<double>(k)) * M_PI / 180.0;
        points.emplace_back(50000 + std::llround(radius * std::cos(angle)), 50000 + std::llround(radius * std::sin(angle)));
    }
    return points;
}

//! The positions the writer moves to when it reads the list: every straight segment's target and every arc's end.
std::vector<IntPoint> replay(const std::vector<FittedSegment>& segments, const std::vector<IntPoint>& points)
{
    std::vector<IntPoint> targets;
    for (size_t i = 0; i < segments.size(); ++i)
    {
        const FittedSegment& segment = segments[i];
        if (segment.is_arc)
        {
            targets.push_back(segment.end_point);
        }
        else
        {
            // The first entry moves to its start_index and later straight entries to their
            // end_index, because the path's start point is not in the list. With two entries that
            // both run from 0 to 1, the first yields points[0] and the second points[1]. Using
            // end_index throughout would lose points[0].
            targets.push_back(points[i == 0 ? segment.start_index : segment.end_index]);
        }
    }
    return targets;
}

TEST(ArcFittingTest, ClosedCircleBecomesOneFullCircleArc)
{
    const std::vector<IntPoint> circle = circlePoints(10000.0, 7.0, 5.0, 72);
    const IntPoint start = circle[0];
    // 72 steps of 5 degrees make a full turn. The start is handed over separately, so the list
    // begins with the second circle point and closes with the start, again 72 points.
    std::vector<IntPoint> points(circle.begin() + 1, circle.end());
    points.push_back(start);

    std::vector<FittedSegment> segments;
    bool has_arcs = false;
    fitArcs(points, start, max_deviation, max_radius, length_tolerance, segments, has_arcs);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_TRUE(has_arcs);
    const FittedSegment& arc = segments[0];
    EXPECT_TRUE(arc.is_arc);
    EXPECT_EQ(arc.start_index, 0u);
    EXPECT_EQ(arc.end_index, points.size() - 1);
    EXPECT_EQ(arc.start_point, start);
    EXPECT_EQ(arc.end_point, start);
    // Start and end coincide, so the end points alone can't tell a full circle from an arc of no
    // length. The length settles it: about 62832 for a radius of 10000.
    EXPECT_NEAR(arc.length, 2.0 * M_PI * arc.radius, 1e-6);
    EXPECT_NEAR(arc.radius, 10000.0, 5.0);
    EXPECT_EQ(arc.direction, 1) << "the points run counter-clockwise";
}

TEST(ArcFittingTest, StraightAndTooWideRunsGiveOnlyStraightSegmentsThatReplayEveryPoint)
{
    struct Case
    {
        const char* name;
        IntPoint start;
        std::vector<IntPoint> points;
    };
    // These points lie on a common circle and bulge more than 200 µm from their chord, far beyond
    // max_deviation. The radius of 500000 against the limit of 200000 is what rules the arc out.
    const std::vector<IntPoint> wide_arc = circlePoints(500000.0, 0.0, 0.5, 8); // radius 500 mm, above the limit
    const std::vector<Case> cases{
        { "collinear", IntPoint(0, 0), { IntPoint(1000, 0), IntPoint(2000, 0), IntPoint(3000, 0), IntPoint(4000, 0), IntPoint(5000, 0) } },
        { "zigzag", IntPoint(0, 0), { IntPoint(1000, 1000), IntPoint(2000, 0), IntPoint(3000, 1000), IntPoint(4000, 0) } },
        { "radius above the limit", wide_arc[0], std::vector<IntPoint>(wide_arc.begin() + 1, wide_arc.end()) },
    };
    for (const Case& c : cases)
    {
        std::vector<FittedSegment> segments;
        // Starts as true so that the check below proves fitArcs() clears the flag, not just that
        // it leaves it alone.
        bool has_arcs = true;
        fitArcs(c.points, c.start, max_deviation, max_radius, length_tolerance, segments, has_arcs);
        EXPECT_FALSE(has_arcs) << c.name;
        for (const FittedSegment& segment : segments)
        {
            EXPECT_FALSE(segment.is_arc) << c.name;
        }
        // Comparing whole lists also fixes the number of entries: the five collinear points must
        // come back as five moves and may not be merged into one.
        EXPECT_EQ(replay(segments, c.points), c.points) << c.name;
    }
}

TEST(ArcFittingTest, TwoPointPathThatFitsNoCircleGetsTwoStraightEntries)
{
    std::vector<FittedSegment> segments;
    bool has_arcs = true;
    // Both entries carry the same indices, so their place in the list tells them apart: the first
    // leads to points[0], the second to points[1], as replay() reads them.
    fitArcs({ IntPoint(1000, 0), IntPoint(2000, 0) }, IntPoint(0, 0), max_deviation, max_radius, length_tolerance, segments, has_arcs);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].start_index, 0u);
    EXPECT_EQ(segments[0].end_index, 1u);
    EXPECT_EQ(segments[1].start_index, 0u);
    EXPECT_EQ(segments[1].end_index, 1u);
    EXPECT_FALSE(has_arcs);

    // The start point does not count towards the two points needed. The list still holds two
    // entries from the call above, so this also checks that old results are removed.
    fitArcs({ IntPoint(1000, 0) }, IntPoint(0, 0), max_deviation, max_radius, length_tolerance, segments, has_arcs);
    EXPECT_TRUE(segments.empty()) << "fewer than two points";
}

TEST(ArcFittingTest, ArcBetweenStraightsReplaysTheStraightPointsAndEndsOnPathPoints)
{
    // A straight lead-in, a quarter circle, a straight lead-out.
    std::vector<IntPoint> points{ IntPoint(30000, 40000), IntPoint(35000, 40000) };
    // 19 points in 5 degree steps span 90 degrees. The straights meet the circle along its
    // tangents, so the exact index where an arc takes over is not obvious; the checks below ask
    // for at least one arc instead of fixed indices.
    const std::vector<IntPoint> quarter = circlePoints(10000.0, 270.0, 5.0, 19); // (50, 40) round to (60, 50)
    points.insert(points.end(), quarter.begin(), quarter.end());
    points.emplace_back(60000, 60000);
    points.emplace_back(60000, 70000);

    std::vector<FittedSegment> segments;
    bool has_arcs = false;
    fitArcs(points, IntPoint(20000, 40000), max_deviation, max_radius, length_tolerance, segments, has_arcs);
    EXPECT_TRUE(has_arcs);
    size_t arcs = 0;
    for (const FittedSegment& segment : segments)
    {
        if (segment.is_arc)
        {
            ++arcs;
            // The arc has to end on the path point itself, since the next segment carries on from
            // there.
            EXPECT_EQ(segment.end_point, points[segment.end_index]);
            EXPECT_GE(segment.end_index - segment.start_index, 2u) << "an arc covers at least three points";
        }
    }
    EXPECT_GE(arcs, 1u);
    // Points inside an arc get no target of their own, so the lists can't be compared whole as for
    // straight runs. The last target must still be the end of the path.
    EXPECT_EQ(replay(segments, points).back(), points.back());
}

TEST(ArcFittingTest, ArcLongerThanTheRunIsTriedTheOtherWayRound)
{
    const Circle circle{ IntPoint(0, 0), 10000.0 };
    const IntPoint start(10000, 0);
    const IntPoint middle(7071, 7071);
    const IntPoint end(0, 10000);
    // The last two arguments are the length of the run and the tolerance for matching it. A
    // quarter of this circle is about 15708 long and the way round the other side about 47124.
    const std::optional<FittedSegment> short_way = arcOnCircle(circle, start, middle, end, M_PI / 2 * 10000.0, 0.01);
    ASSERT_TRUE(short_way);
    EXPECT_EQ(short_way->direction, 1);
    EXPECT_NEAR(short_way->sweep, M_PI / 2, 1e-3);

    // The three points are the same as before, so the run length alone turns the direction round.
    // Note that length and sweep then disagree: the length covers three quarters of the circle
    // while the sweep stays a quarter turn, so neither can be derived from the other through the
    // radius.
    const std::optional<FittedSegment> long_way = arcOnCircle(circle, start, middle, end, 1.5 * M_PI * 10000.0, 0.01);
    ASSERT_TRUE(long_way);
    EXPECT_EQ(long_way->direction, 2);
    EXPECT_EQ(long_way->kind, 2);
    EXPECT_NEAR(long_way->length, 1.5 * M_PI * 10000.0, 1.0);
    EXPECT_NEAR(long_way->sweep, -M_PI / 2, 1e-3) << "the sweep keeps its size and takes the new direction's sign";

    EXPECT_FALSE(arcOnCircle(circle, start, middle, end, 3000.0, 0.01)) << "neither way matches";
    EXPECT_FALSE(arcOnCircle(circle, start, middle, end, 0.0, 0.01)) << "a run without length";
}

TEST(ArcFittingTest, CircleThroughThreePointsNeedsAreaAndARadiusWithinTheLimit)
{
    EXPECT_FALSE(circleThroughPoints(IntPoint(0, 0), IntPoint(5000, 0), IntPoint(10000, 0), 1e9));
    // The circle through these points has a radius of only about 16, far below the limit of 1e9,
    // so it is the small area that rejects them.
    EXPECT_FALSE(circleThroughPoints(IntPoint(0, 0), IntPoint(10, 0), IntPoint(20, 10), 1e9)) << "twice the area is 100: too flat";
    const std::optional<Circle> circle = circleThroughPoints(IntPoint(10000, 0), IntPoint(0, 10000), IntPoint(-10000, 0), 1e9);
    ASSERT_TRUE(circle);
    EXPECT_EQ(circle->center, IntPoint(0, 0));
    EXPECT_NEAR(circle->radius, 10000.0, 1e-9);
    // The same three points as above, with a limit one unit below their radius.
    EXPECT_FALSE(circleThroughPoints(IntPoint(10000, 0), IntPoint(0, 10000), IntPoint(-10000, 0), 9999.0));
}

TEST(ArcFittingTest, PathWithoutAPreviousPathStartsWhereTheNozzleIs)
{
    const GCodePathConfig wall(PrintFeatureType::WallOuter, 400, 200, 1.0, SpeedAccelJerk{ 60, 1000, 10 });
    GCodePath path(wall, PathFillKind::Polygons, 0, 1.0f, 1.0f, false, 1.0);
    const std::vector<IntPoint> arc = circlePoints(10000.0, 10.0, 5.0, 10);
    path.points.assign(arc.begin() + 1, arc.end());
    ASSERT_TRUE(isArcFittingCandidate(path));

    // Without a previous path the second argument supplies the start, which is why arc[0] was left
    // out of the path's points.
    path.fitArcs(nullptr, arc[0], max_deviation, max_radius, length_tolerance);
    ASSERT_TRUE(path.has_fitted_segments);
    EXPECT_EQ(path.fitted_segments.front().start_point, arc[0]);

    GCodePath travel(GCodePathConfig(PrintFeatureType::Travel, 0, 200, 0.0, SpeedAccelJerk{ 150, 1000, 10 }), PathFillKind::None, -1, 1.0f, 1.0f, false, 1.0);
    travel.points = { IntPoint(0, 0) };
    // The previous path's last point now takes precedence over the position passed in: arc[0] is
    // still given, yet the fit starts from (0, 0). The call also replaces the segments fitted
    // before.
    path.fitArcs(&travel, arc[0], max_deviation, max_radius, length_tolerance);
    ASSERT_FALSE(path.fitted_segments.empty());
    EXPECT_FALSE(path.fitted_segments.front().is_arc) << "from the travel's end at (0, 0) the first points lie on no circle with the rest";
}

} // namespace
} // namespace plyra::test

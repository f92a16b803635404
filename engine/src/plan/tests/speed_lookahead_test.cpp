// Tests of the speed look-ahead: corners, forward and backward passes, smoothing and the support-path clean-up.
#include "plan/speed_lookahead.h"

#include "plan/gcode_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace plyra::test
{
namespace
{

// Builds small paths by hand, runs the look-ahead passes over them and checks the corner flags,
// speeds and points they leave. Tests about neighbouring paths go through runLookAhead, which
// chains the four passes over a whole list and hands each path its neighbours and the position
// before it. The smoothing and support tests call one pass directly on a single path, with inputs
// chosen so that only that step shows. Coordinates are in micrometres, so 10000 is 10 mm, while
// speeds are in mm/s.
GCodePathConfig config(PrintFeatureType type, double speed = 60.0, double acceleration = 1000.0, double jerk = 10.0)
{
    return GCodePathConfig(type, 400, 200, 1.0, SpeedAccelJerk{ speed, acceleration, jerk });
}

GCodePath pathOf(const GCodePathConfig& path_config, std::vector<IntPoint> points)
{
    GCodePath path(path_config, PathFillKind::Polygons, 0, 1.0f, 1.0f, false, 1.0);
    path.points = std::move(points);
    return path;
}

//! Runs the four passes over \p paths as the layer plan does, starting from \p start.
void runLookAhead(std::vector<GCodePath>& paths, const IntPoint& start, double threshold_degrees)
{
    // Both helpers give pointers into the vector, so paths must keep its size while the passes
    // run. Null means there is no neighbour, at the front for prev and at the end for next.
    auto prev = [&](size_t i) { return i == 0 ? nullptr : &paths[i - 1]; };
    auto next = [&](size_t i) { return i + 1 == paths.size() ? nullptr : &paths[i + 1]; };
    IntPoint position = start;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        // Corners come first. The position is the last point of the path before, or start, so even
        // a path's first point has a point to be reached from. Calling back() needs at least one
        // point in every path.
        paths[i].markCorners(prev(i), next(i), position, threshold_degrees);
        position = paths[i].points.back();
    }
    // The first walk left position at the end of the last path, so it goes back to start before
    // the forward pass.
    position = start;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        paths[i].computeForwardSpeeds(prev(i), next(i), position);
        position = paths[i].points.back();
    }
    // The index is unsigned: it is tested before it is lowered, so the body sees size - 1 down to
    // 0 and an empty list is skipped.
    for (size_t i = paths.size(); i-- > 0;)
    {
        // The last path has nothing after it, so its own last point stands in and the distance
        // beyond it is zero. Note that next comes before prev in this call.
        const IntPoint after = i + 1 < paths.size() ? paths[i + 1].points.front() : paths[i].points.back();
        paths[i].computeBackwardSpeeds(next(i), prev(i), after);
    }
    position = start;
    // Runs last because it works from what the earlier passes stored in each path.
    for (size_t i = 0; i < paths.size(); ++i)
    {
        paths[i].computeLookAheadSpeeds(prev(i), position);
        position = paths[i].points.back();
    }
}

TEST(SpeedLookAheadTest, CornerSpeedOfARightAngleFollowsTheJerkAndTheWriterFloorsItAt20)
{
    // The limit is jerk / (2 sin(angle / 2)): for 10 and a right angle, 10 / (2 * 0.7071) = 7.071.
    EXPECT_NEAR(cornerSpeed(10.0, M_PI / 2), 10.0 / (2.0 * std::sin(M_PI / 4)), 1e-9);
    EXPECT_NEAR(turnAngle(IntPoint(0, 0), IntPoint(1000, 0), IntPoint(1000, 1000)), M_PI / 2, 1e-9);

    const GCodePathConfig wall = config(PrintFeatureType::WallOuter);
    // The right angle lies on the seam: the head comes along X from (10000, 0) to (20000, 0) and
    // the second path then turns up along Y.
    std::vector<GCodePath> paths{ pathOf(wall, { IntPoint(0, 0), IntPoint(10000, 0) }), pathOf(wall, { IntPoint(20000, 0), IntPoint(20000, 10000), IntPoint(20000, 20000) }) };
    runLookAhead(paths, IntPoint(-1000, 0), 120.0);

    const GCodePath& second = paths[1];
    ASSERT_EQ(second.corner_flags.size(), 3u);
    EXPECT_FALSE(second.corner_flags[0]) << "a right angle is below the 120 degree threshold";
    EXPECT_NEAR(second.forward_corner_speeds[0], 7.0710678, 1e-6);
    ASSERT_EQ(second.lookahead_speeds.size(), 3u);
    // The expected value is worked out from the stored speed, so the check holds on either side of
    // the floor of 20.
    EXPECT_DOUBLE_EQ(second.getLookAheadSpeed(0), std::max(20.0, second.lookahead_speeds[0]));
    EXPECT_GE(second.getLookAheadSpeed(0), 20.0);
    EXPECT_DOUBLE_EQ(second.getLookAheadSpeed(99), 20.0) << "past the last point";
    EXPECT_DOUBLE_EQ(GCodePath(wall, PathFillKind::Polygons, 0, 1.0f, 1.0f, false, 1.0).getLookAheadSpeed(0), 20.0) << "nothing computed";
}

TEST(SpeedLookAheadTest, FirstPathStartsFromStandstillAndCollinearPointsAreNoCorners)
{
    const GCodePathConfig wall = config(PrintFeatureType::WallOuter);
    std::vector<GCodePath> paths{ pathOf(wall, { IntPoint(0, 0), IntPoint(10000, 0), IntPoint(20000, 0), IntPoint(30000, 0) }) };
    runLookAhead(paths, IntPoint(-5000, 0), 60.0);
    const GCodePath& path = paths[0];
    // The start at X -5000 lies in line with the path, so it is the missing path before it, not a
    // turn, that makes this point a stop.
    EXPECT_TRUE(path.corner_flags[0]);
    EXPECT_EQ(path.forward_speeds[0], 0.0);
    EXPECT_EQ(path.forward_corner_speeds[0], 0.0);
    EXPECT_FALSE(path.corner_flags[1]);
    EXPECT_FALSE(path.corner_flags[2]);
    EXPECT_TRUE(path.corner_flags[3]) << "no next path: the head stops";
    EXPECT_DOUBLE_EQ(path.forward_corner_speeds[1], 60.0) << "1000 capped at the path's speed";
    EXPECT_DOUBLE_EQ(path.backward_corner_speeds[1], 1000.0) << "the backward pass does not cap inner corner speeds";
    // Accelerating from rest over 10 mm at 1000 mm/s² reaches sqrt(2 * 1000 * 10) > 60: capped.
    EXPECT_DOUBLE_EQ(path.forward_speeds[1], 60.0);
}

TEST(SpeedLookAheadTest, EntrySpeedCarriesOverOnlyFromAPathOfTheSameKind)
{
    // With an acceleration of 100 and a limit of 200, speeds build up slowly enough for the entry
    // formula to show instead of the cap.
    const GCodePathConfig outer = config(PrintFeatureType::WallOuter, 200.0, 100.0, 10.0);
    const GCodePathConfig inner = config(PrintFeatureType::WallInner, 200.0, 100.0, 10.0);
    for (const bool same_kind : { true, false })
    {
        std::vector<GCodePath> paths{ pathOf(outer, { IntPoint(0, 0), IntPoint(10000, 0), IntPoint(20000, 0) }),
                                      pathOf(same_kind ? outer : inner, { IntPoint(21000, 0), IntPoint(30000, 0), IntPoint(40000, 0) }) };
        runLookAhead(paths, IntPoint(-1000, 0), 60.0);
        const GCodePath& first = paths[0];
        // What carries over is the lower of the speed reached at the end of the first path and the
        // corner limit there.
        const double carried = same_kind ? std::min(first.forward_speeds.back(), first.forward_corner_speeds.back()) : 0.0;
        // The gap from 20000 to 21000 is 1 mm. From standstill that gives sqrt(2 * 100 * 1) =
        // 14.1; a carried 60 would give sqrt(3600 + 200) = 61.6.
        EXPECT_NEAR(paths[1].forward_speeds[0], std::sqrt(carried * carried + 2.0 * 100.0 * 1.0), 1e-9) << "same kind " << same_kind;
        EXPECT_EQ(first.forward_corner_speeds.back() == 0.0, ! same_kind) << "the end of a path before another kind stops";
    }
}

TEST(SpeedLookAheadTest, SmoothingKeepsThePreviousSpeedForSmallChanges)
{
    // With no acceleration the junction speeds are means of the point limits:
    // limits 100, 100, c give junctions 70.7, 100, sqrt((100² + c²) / 2).
    struct Case
    {
        double junction;
        double expected;
    };
    const GCodePathConfig wall = config(PrintFeatureType::WallOuter, 200.0, 0.0, 10.0);
    // The first and third cases move the speed by 10 down and 9 up and keep 100; the other two
    // move it by 21 down and 11 up and take the new value.
    for (const Case& c : { Case{ 90.0, 100.0 }, Case{ 79.0, 79.0 }, Case{ 109.0, 100.0 }, Case{ 111.0, 111.0 } })
    {
        GCodePath path = pathOf(wall, { IntPoint(0, 0), IntPoint(1000, 0), IntPoint(2000, 0) });
        // Solves the junction mean for the last limit: a junction of 90 needs sqrt(2 * 8100 -
        // 10000) = 78.7.
        const double last = std::sqrt(2.0 * c.junction * c.junction - 10000.0);
        // The results of the earlier passes are filled in by hand, with no corners and the same
        // limits in both directions, so only the last pass is at work.
        path.corner_flags = { false, false, false };
        path.forward_speeds = path.backward_speeds = path.forward_corner_speeds = path.backward_corner_speeds = { 100.0, 100.0, last };
        path.computeLookAheadSpeeds(nullptr, IntPoint(0, 0));
        ASSERT_EQ(path.lookahead_speeds.size(), 3u);
        // The step from 70.7 to 100 is large enough to go through, which makes 100 the previous
        // speed for the point under test.
        EXPECT_DOUBLE_EQ(path.lookahead_speeds[1], 100.0);
        EXPECT_NEAR(path.lookahead_speeds[2], c.expected, 1e-9) << "junction " << c.junction;
    }
}

TEST(SpeedLookAheadTest, SupportJogBetweenParallelSegmentsBecomesItsMidpoint)
{
    const GCodePathConfig support = config(PrintFeatureType::Support);
    GCodePath path = pathOf(support, { IntPoint(0, 0), IntPoint(10000, 0), IntPoint(10000, 100), IntPoint(20000, 100) });
    // The jog from (10000, 0) to (10000, 100) joins two segments that run the same way. Its two
    // ends become one point halfway, at Y 50.
    path.simplifySupportPath(IntPoint(-1000, 0));
    EXPECT_EQ(path.points, (std::vector<IntPoint>{ IntPoint(0, 0), IntPoint(10000, 50), IntPoint(20000, 100) }));

    // The repeated first point stays too: a path this short is left before any clean-up.
    GCodePath short_open = pathOf(support, { IntPoint(0, 0), IntPoint(0, 0), IntPoint(5000, 0) });
    short_open.simplifySupportPath(IntPoint(-1000, 0));
    EXPECT_EQ(short_open.points.size(), 3u) << "an open path of three points is left alone";

    GCodePath short_loop = pathOf(support, { IntPoint(0, 0), IntPoint(5000, 0) });
    // The start equals the path's last point, which is what makes this path a loop.
    short_loop.simplifySupportPath(IntPoint(5000, 0));
    EXPECT_EQ(short_loop.points.size(), 2u) << "a loop of two points is left alone";

    // The 5 mm sides with right angles between them are kept as they are; only the copy of (5000,
    // 0) is dropped.
    GCodePath doubled = pathOf(support, { IntPoint(0, 0), IntPoint(5000, 0), IntPoint(5000, 0), IntPoint(5000, 5000), IntPoint(0, 5000) });
    doubled.simplifySupportPath(IntPoint(-1000, -1000));
    EXPECT_EQ(doubled.points, (std::vector<IntPoint>{ IntPoint(0, 0), IntPoint(5000, 0), IntPoint(5000, 5000), IntPoint(0, 5000) })) << "a repeated point goes";
}

} // namespace
} // namespace plyra::test

// Tests of the layer plan: path reuse, travels with combing and retraction,
// extruder switches, polygons, lines and the spiralized wall.
#include "plan/layer_plan.h"

#include "testsupport/gcode_export_fixture.h"
#include "testsupport/layer_plan_fixture.h"
#include "geometry/polygon_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace plyra::test
{
namespace
{

using LayerPlanTest = LayerPlanFixture;

// Checks which properties make getLatestPathWithConfig open a new path: a different flow or a path
// marked done does, while a different mesh index or fill kind does not.
TEST_F(LayerPlanTest, PathsAreReusedOnlyForTheSameConfigurationAndFactors)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    const GCodePathConfig& wall = plan->configs_storage.mesh_configs[0].outer_wall_config;
    GCodePath& first = plan->getLatestPathWithConfig(wall, PathFillKind::Polygons, 0, 1.0f);
    first.points.emplace_back(0, 0);
    // The address is compared with paths[0] because identity is what counts here. The reference
    // `first` is not used after this point: later calls append to the vector, and growth can move
    // its elements.
    EXPECT_EQ(&plan->getLatestPathWithConfig(wall, PathFillKind::Lines, 3, 1.0f), &plan->extruder_plans.back().paths[0]) << "mesh index and fill kind are not compared";
    plan->getLatestPathWithConfig(wall, PathFillKind::Polygons, 0, 0.5f);
    EXPECT_EQ(plan->extruder_plans.back().paths.size(), 2u) << "another flow starts a path";
    // Config and flow are the same as in the call before, so the forced new start is the one
    // reason left for a third path.
    plan->forceNewPathStart();
    plan->getLatestPathWithConfig(wall, PathFillKind::Polygons, 0, 0.5f);
    EXPECT_EQ(plan->extruder_plans.back().paths.size(), 3u) << "a done path is never reused";
}

// Both layers run the same travel with the hop setting on, so a difference in retract or
// perform_z_hop can come from the layer number alone.
TEST_F(LayerPlanTest, FirstTravelOfLayerZeroIsRetractedAndHoppedOnlyOnLayerZero)
{
    meshgroup.setSetting("retraction_hop_enabled", "true");
    for (const int layer_nr : { 0, 1 })
    {
        auto plan = makePlan(layer_nr, ECombingMode::OFF);
        GCodePath& travel = plan->addTravel(IntPoint(15000, 15000));
        EXPECT_EQ(travel.retract, layer_nr == 0) << "layer " << layer_nr;
        EXPECT_EQ(travel.perform_z_hop, layer_nr == 0) << "layer " << layer_nr;
        EXPECT_TRUE(travel.is_first_travel);
        EXPECT_TRUE(travel.done) << "later points start a path of their own";
        EXPECT_EQ(plan->first_travel_destination, IntPoint(15000, 15000));
    }
}

// Pins the threshold as strictly greater: with a minimum of 1000, a travel of exactly 1000 stays
// unretracted and one of 1001 retracts, even though retraction is asked for.
TEST_F(LayerPlanTest, ForcedRetractionNeedsATravelLongerThanTheMinimum)
{
    // The storage has to be built first because the next line changes a value inside it.
    makeStorage();
    storage->retraction_settings_per_extruder[0].retraction_min_travel_distance = 1000;
    struct Case
    {
        coord_t dx;
        bool retract;
    };
    for (const Case& c : { Case{ 1000, false }, Case{ 1001, true } })
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        // This uses up the first travel of the plan, which follows rules of its own, so the travel
        // under test is an ordinary one.
        plan->addTravel(IntPoint(15000, 15000));
        plan->addExtrusionMove(IntPoint(15000, 16000), plan->configs_storage.mesh_configs[0].outer_wall_config, PathFillKind::Polygons, 0);
        // The start and end share y = 16000, so the travel length is exactly dx. The second
        // argument asks for the retraction.
        GCodePath& travel = plan->addTravel(IntPoint(15000 + c.dx, 16000), true);
        EXPECT_EQ(travel.retract, c.retract) << "dx " << c.dx;
    }
}

// Start and end lie on opposite sides of the hole. The test walks the resulting points and checks
// both that they are inside the part and that the segments between them avoid the hole.
TEST_F(LayerPlanTest, CombedTravelAroundTheHoleStaysInsideThePartWithoutRetraction)
{
    auto plan = makePlan(1);
    ASSERT_NE(plan->comb, nullptr);
    plan->is_inside = true;
    plan->addTravel(IntPoint(20000, 12000));
    // The flag is set again so that the test does not depend on what the first addTravel left in
    // it.
    plan->is_inside = true;
    GCodePath& travel = plan->addTravel(IntPoint(20000, 28000));
    EXPECT_FALSE(travel.retract);
    ASSERT_GE(travel.comb_start, 0);
    EXPECT_GT(travel.comb_end, travel.comb_start) << "the straight line crosses the hole, so combing adds points";
    // A path's points leave out its start, so the walk is seeded with the end of the previous
    // travel. Without this the first segment would go unchecked.
    IntPoint previous(20000, 12000);
    for (const IntPoint& point : travel.points)
    {
        EXPECT_TRUE(outline.inside(point)) << point.X << "," << point.Y;
        // Points inside the part are not enough, since a segment between two of them could still
        // cut through the hole. The hole is copied into a set of its own so that the collision
        // check ignores the outer contour.
        Polygons hole_only;
        hole_only.add(outline[1]);
        EXPECT_FALSE(PolygonUtils::polygonCollidesWithLineSegment(hole_only, previous, point)) << "segment to " << point.X << "," << point.Y << " crosses the hole";
        previous = point;
    }
    EXPECT_EQ(travel.points.back(), IntPoint(20000, 28000));
}

// The plain case beside the detour above: a 4 mm combed move that needs neither retraction nor
// hop.
TEST_F(LayerPlanTest, StraightCombedTravelInsideOnePartDoesNotRetract)
{
    auto plan = makePlan(1);
    plan->is_inside = true;
    plan->addTravel(IntPoint(12000, 12000));
    plan->is_inside = true;
    GCodePath& travel = plan->addTravel(IntPoint(16000, 12000));
    EXPECT_FALSE(travel.retract);
    EXPECT_FALSE(travel.perform_z_hop);
}

// The travel is 16 mm long (y from 12000 to 28000) against a limit of 5 mm. Running it with
// retraction on and off shows that exceeding the limit does not override retraction_enable.
TEST_F(LayerPlanTest, CombedTravelLongerThanTheCombingLimitRetractsOnlyWithRetractionEnabled)
{
    meshgroup.setSetting("retraction_combing_max_distance", "5");
    for (const bool enabled : { true, false })
    {
        meshgroup.setSetting("retraction_enable", enabled ? "true" : "false");
        auto plan = makePlan(1);
        plan->is_inside = true;
        plan->addTravel(IntPoint(12000, 12000));
        plan->is_inside = true;
        GCodePath& travel = plan->addTravel(IntPoint(12000, 28000));
        EXPECT_EQ(travel.retract, enabled) << "retraction_enable " << enabled;
    }
}

// A false return tells the caller that no switch took place, and neither a plan nor a path may be
// added as a side effect.
TEST_F(LayerPlanTest, SetExtruderToTheCurrentOneDoesNothing)
{
    auto plan = makePlan(1);
    EXPECT_FALSE(plan->setExtruder(0));
    EXPECT_EQ(plan->extruder_plans.size(), 1u);
    EXPECT_TRUE(plan->extruder_plans[0].paths.empty());
}

// The visits go 0, 1, 0 and must give three plans in that order. Merging the last visit into the
// first plan would print its wall before extruder 1 has had its turn.
TEST_F(LayerPlanTest, ReturningToAnEarlierExtruderAppendsANewPlan)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    // Path configs are compared by address further down, so this has to be a reference into the
    // plan's own storage and not a copy.
    const GCodePathConfig& wall_0 = plan->configs_storage.mesh_configs[0].outer_wall_config;
    plan->addPolygon(outline[0], 0, 0, false, wall_0);
    ASSERT_TRUE(plan->setExtruder(1));
    plan->addPolygon(outline[0], 0, 0, false, plan->configs_storage.skirt_brim_config_per_extruder[1]);
    ASSERT_TRUE(plan->setExtruder(0));
    plan->addPolygon(outline[0], 0, 0, false, wall_0);
    ASSERT_EQ(plan->extruder_plans.size(), 3u);
    EXPECT_EQ(plan->extruder_plans[2].extruder_nr, 0);
    EXPECT_EQ(plan->getExtruder(), 0);
    EXPECT_FALSE(plan->extruder_plans[2].paths.empty()) << "the new visit's paths land in the new plan";
    EXPECT_EQ(plan->extruder_plans[1].extruder_nr, 1);
    // Checks the other direction too: nothing from extruder 0's wall may have slipped into the
    // plan between its two visits.
    for (const GCodePath& path : plan->extruder_plans[1].paths)
    {
        EXPECT_NE(path.config, &wall_0) << "extruder 0's wall in extruder 1's plan";
    }
}

// The switch adds a single travel path to the plan of the extruder being left, ending with the two
// end positions, while the planned position moves on to the new extruder's start.
TEST_F(LayerPlanTest, SwitchOnAMachineNamed730TravelsToBothEndPositions)
{
    meshgroup.setSetting("machine_name", "Printer 730");
    auto plan = makePlan(1, ECombingMode::OFF);
    plan->addPolygon(outline[0], 0, 0, false, plan->configs_storage.mesh_configs[0].outer_wall_config);
    // Counted before the switch so that the assertion below can prove that exactly one path was
    // added.
    const size_t paths_before = plan->extruder_plans[0].paths.size();
    ASSERT_TRUE(plan->setExtruder(1));
    const std::vector<GCodePath>& paths = plan->extruder_plans[0].paths;
    ASSERT_EQ(paths.size(), paths_before + 1);
    // Guards the index size() - 2 below, which would wrap around to a huge value for a path with
    // one point.
    ASSERT_GE(paths.back().points.size(), 2u);
    EXPECT_EQ(paths.back().points[paths.back().points.size() - 2], IntPoint(3000, 4000)) << "previous end position (absolute)";
    EXPECT_EQ(paths.back().points.back(), IntPoint(1000, 2000)) << "end position (absolute)";
    EXPECT_EQ(plan->last_planned_position, IntPoint(5000, 6000)) << "start position of the new extruder";
}

// Extruder 0 has no paths yet, so its plan is renumbered to extruder 1 and the count stays at one.
// A plan that already has paths is kept, and the switch appends another.
TEST_F(LayerPlanTest, SwitchFromAnEmptyPlanTakesItOver)
{
    auto plan = makePlan(1);
    ASSERT_TRUE(plan->setExtruder(1));
    ASSERT_EQ(plan->extruder_plans.size(), 1u);
    EXPECT_EQ(plan->extruder_plans[0].extruder_nr, 1);
    EXPECT_TRUE(plan->extruder_plans[0].paths.empty());
}

// From y = 15000 the prime move goes to y = 25000 with x unchanged. It must not merge with the
// travels on either side, so three separate paths are expected.
TEST_F(LayerPlanTest, PrimePathLiesTenMillimetresInYAndStandsAlone)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    plan->addTravel(IntPoint(15000, 15000));
    plan->planPrime();
    // A travel right after the prime would be the likeliest to join it. That it becomes the third
    // path shows that the prime path was closed.
    plan->addTravelSimple(IntPoint(16000, 15000));
    const std::vector<GCodePath>& paths = plan->extruder_plans.back().paths;
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_TRUE(paths[1].perform_prime);
    EXPECT_FALSE(paths[1].retract);
    ASSERT_EQ(paths[1].points.size(), 1u);
    EXPECT_EQ(paths[1].points[0], IntPoint(15000, 25000));
    EXPECT_TRUE(paths[1].done);
}

// Starting at vertex 2 and going backwards, the travel ends on vertex 2 and the print visits 1, 0,
// 4, 3 and then 2 again. The last point closes the contour, so five vertices give five printed
// points.
TEST_F(LayerPlanTest, PolygonPrintedBackwardsVisitsTheVerticesInReverseAndCloses)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    const Polygon pentagon({ IntPoint(10000, 10000), IntPoint(14000, 10000), IntPoint(15000, 13000), IntPoint(12000, 15000), IntPoint(9000, 13000) });
    plan->addPolygon(pentagon, 0, 2, true, plan->configs_storage.mesh_configs[0].outer_wall_config);
    const std::vector<GCodePath>& paths = plan->extruder_plans.back().paths;
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].points.back(), pentagon[2]);
    const std::vector<IntPoint> expected{ pentagon[1], pentagon[0], pentagon[4], pentagon[3], pentagon[2] };
    EXPECT_EQ(paths[1].points, expected);
}

// The 5500 wipe uses 4000 for a full turn and 1000 to reach the corner (11000, 10000). The
// remaining 500 ends halfway up the next side, at (11000, 10500).
TEST_F(LayerPlanTest, WipeLongerThanThePerimeterGoesRoundAgain)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    const Polygon square = rectanglePath(10000, 10000, 11000, 11000); // perimeter 4 mm
    plan->addPolygon(square, 0, 0, false, plan->configs_storage.mesh_configs[0].outer_wall_config, 5500);
    const GCodePath& wipe = plan->extruder_plans.back().paths.back();
    ASSERT_TRUE(wipe.isTravelPath());
    EXPECT_TRUE(wipe.done);
    ASSERT_EQ(wipe.points.size(), 6u) << "four corners, one corner of the second turn, then the rest";
    EXPECT_EQ(wipe.points.back(), IntPoint(11000, 10500));
}

// With all vertices on one spot, walking round never uses up any of the wipe distance. A loop that
// waits for the distance to run out would not end, so the test demands a short path.
TEST_F(LayerPlanTest, WipeAroundAPolygonOfNoLengthEnds)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    const Polygon dot({ IntPoint(12000, 12000), IntPoint(12000, 12000), IntPoint(12000, 12000) });
    plan->addPolygon(dot, 0, 0, false, plan->configs_storage.mesh_configs[0].outer_wall_config, 1000);
    EXPECT_LE(plan->extruder_plans.back().paths.back().points.size(), 3u);
}

// Feeds empty polygons to the line, polygon and spiral entry points in one plan. The single real
// line sits between two empty ones, so skipping must work before and after it.
TEST_F(LayerPlanTest, EmptyEntriesAreSkipped)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    Polygons lines;
    lines.add(Polygon());
    lines.add(Polygon({ IntPoint(12000, 12000), IntPoint(16000, 12000) }));
    lines.add(Polygon());
    const GCodePathConfig& infill = plan->configs_storage.mesh_configs[0].infill_config[0];
    plan->addLinesByOptimizer(lines, 0, infill, PathFillKind::Lines);
    plan->addPolygon(Polygon(), 0, 0, false, infill);
    plan->spiralizeWallSlice(infill, Polygon(), Polygon(), 0, 0, -1, true, false);
    size_t printed = 0;
    for (const PlannedPoint& point : plannedPoints(*plan))
    {
        printed += point.extruded ? 1 : 0;
    }
    EXPECT_EQ(printed, 1u) << "the one line, entered at one end, prints to its other end";
}

//! One given entry of a line.
PathOrderPath<ConstPolygonPointer> entryOf(const Polygon& line, size_t start = 0)
{
    // No optimiser chooses an entry for these lines, so the start index is set by hand and the
    // points are fetched here, before the entry is handed to addLinesInGivenOrder.
    PathOrderPath<ConstPolygonPointer> entry(ConstPolygonPointer(line), false);
    entry.start_index = start;
    entry.fetchPoints();
    return entry;
}

// A gap of 3 is bridged by a path of zero flow that ends on the line's start, while a gap of 200
// gets a real travel.
TEST_F(LayerPlanTest, LineStartingJustBesideThePositionIsJoinedWithoutATravel)
{
    struct Case
    {
        coord_t gap;
        bool travel;
    };
    for (const Case& c : { Case{ 3, false }, Case{ 200, true } })
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        const GCodePathConfig& infill = plan->configs_storage.mesh_configs[0].infill_config[0];
        plan->addTravel(IntPoint(12000, 12000));
        const size_t paths_before = plan->extruder_plans.back().paths.size();
        const Polygon line({ IntPoint(12000 + c.gap, 12000), IntPoint(16000, 12000) });
        plan->addLinesInGivenOrder({ entryOf(line) }, 0, infill, PathFillKind::Lines);
        const std::vector<GCodePath>& paths = plan->extruder_plans.back().paths;
        // The earlier travel is already done, so whatever is added next opens a new path at
        // exactly this index.
        const GCodePath& after = paths[paths_before];
        EXPECT_EQ(after.isTravelPath(), c.travel) << "gap " << c.gap;
        if (! c.travel)
        {
            EXPECT_EQ(after.flow, 0.0f);
            EXPECT_EQ(after.points, std::vector<IntPoint>{ line[0] });
        }
    }
}

// The second point is 4 from the first, and the last is about 4.2 from (14000, 12000), both under
// 5. That leaves one printed point, so the end of a line can be dropped as well as a point in its
// middle.
TEST_F(LayerPlanTest, PointsOfALineCloserThanFiveMicronsAreDropped)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    const Polygon line({ IntPoint(12000, 12000), IntPoint(12004, 12000), IntPoint(14000, 12000), IntPoint(14003, 12003) });
    plan->addTravel(line[0]);
    plan->addLinesInGivenOrder({ entryOf(line) }, 0, plan->configs_storage.mesh_configs[0].infill_config[0], PathFillKind::Lines);
    EXPECT_EQ(plan->extruder_plans.back().paths.back().points, (std::vector<IntPoint>{ IntPoint(14000, 12000) }));
}

// The first two cases sit on either side of the length limit: exactly two widths gives no wipe,
// one unit more does. The third brings the next line to 500 away and expects none.
TEST_F(LayerPlanTest, LineWipesOnlyWhenLongerThanTwoWidthsAndTheNextLineIsFar)
{
    struct Case
    {
        coord_t length;
        coord_t next_gap;
        bool wipe;
    };
    for (const Case& c : { Case{ 2 * line_width, 1000, false }, Case{ 2 * line_width + 1, 1000, true }, Case{ 2000, 500, false } })
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        const GCodePathConfig& infill = plan->configs_storage.mesh_configs[0].infill_config[0];
        const Polygon first({ IntPoint(12000, 12000), IntPoint(12000 + c.length, 12000) });
        // The second line starts straight beside the end of the first, so the distance between
        // them is exactly next_gap.
        const Polygon second({ IntPoint(12000 + c.length, 12000 + c.next_gap), IntPoint(12000, 12000 + c.next_gap) });
        plan->addTravel(first[0]);
        plan->addLinesInGivenOrder({ entryOf(first), entryOf(second) }, 0, infill, PathFillKind::Lines, 300);
        bool wiped = false;
        for (const GCodePath& path : plan->extruder_plans.back().paths)
        {
            for (const IntPoint& point : path.points)
            {
                // A wipe shows up as a zero-flow move that carries on 300 past the end of the line
                // in its own direction. The flow check keeps printed points from counting.
                wiped = wiped || (path.flow == 0.0f && point == IntPoint(12000 + c.length + 300, 12000));
            }
        }
        EXPECT_EQ(wiped, c.wipe) << "length " << c.length << ", gap " << c.next_gap;
    }
}

// Three short lines at the left edge and eleven long ones form the input. The short line at x =
// 10200 has a short neighbour on both sides and is expected to be held back until the end.
TEST_F(LayerPlanTest, MonotonicLinesLeaveOnlyTheMiddleOfExcludedRunsForLater)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    const GCodePathConfig& skin = plan->configs_storage.mesh_configs[0].top_skin_config;
    Polygons area;
    area.add(rectanglePath(10000, 10000, 30000, 30000));
    // Vertical lines side by side; those at x = 10100 .. 10300 are short and hug the left edge.
    Polygons lines;
    for (const coord_t x : { 10100, 10200, 10300 })
    {
        lines.add(Polygon({ IntPoint(x, 20000), IntPoint(x, 20150) }));
    }
    for (coord_t x = 12000; x <= 16000; x += 400)
    {
        lines.add(Polygon({ IntPoint(x, 10500), IntPoint(x, 29500) }));
    }
    plan->addTravel(IntPoint(10100, 20000));
    plan->addLinesMonotonic(area, lines, 0, skin, PathFillKind::Lines, 0.0, 1000, 400);
    // The middle short line is printed last, after the long lines.
    const std::vector<PlannedPoint> points = plannedPoints(*plan);
    // Overwritten by every extruded point in print order, so after the loop it holds the last one.
    // Its X alone identifies the line, because both ends of a vertical line share it.
    IntPoint last_printed;
    for (const PlannedPoint& point : points)
    {
        if (point.extruded)
        {
            last_printed = point.point;
        }
    }
    EXPECT_EQ(last_printed.X, 10200);
    size_t printed = 0;
    for (const PlannedPoint& point : points)
    {
        printed += point.extruded ? 1 : 0;
    }
    // Printing the held-back line last would also hold if others had been lost, so the count is
    // checked too: 3 + 11 = 14 lines need at least 14 extruded points.
    EXPECT_GE(printed, lines.size()) << "every line is printed";
}

// Spiralizes a 40-sided ring of 8 mm radius and collects the flows of the paths that are neither
// travel nor spiral. These form the taper, which must fall in steps and end at zero.
TEST_F(LayerPlanTest, SpiralizedTopLayerTapersToZeroFlowInSteps)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    const GCodePathConfig& wall = plan->configs_storage.mesh_configs[0].outer_wall_config;
    Polygon wall_polygon;
    for (int i = 0; i < 40; ++i)
    {
        const double angle = 2 * M_PI * i / 40;
        wall_polygon.add(IntPoint(20000 + static_cast<coord_t>(8000 * std::cos(angle)), 20000 + static_cast<coord_t>(8000 * std::sin(angle))));
    }
    plan->spiralizeWallSlice(wall, wall_polygon, wall_polygon, 0, 0, 0, true, false);
    std::vector<float> tail_flows;
    for (const GCodePath& path : plan->extruder_plans.back().paths)
    {
        if (! path.isTravelPath() && ! path.spiralize)
        {
            tail_flows.push_back(path.flow);
        }
    }
    ASSERT_FALSE(tail_flows.empty());
    for (size_t i = 0; i < tail_flows.size(); ++i)
    {
        // Multiplying by 20, rounding and dividing again gives the nearest multiple of 0.05: 0.87
        // would become 0.85 and fail by 0.02. The tolerance is there because a float cannot hold
        // most of these multiples exactly.
        EXPECT_NEAR(std::round(tail_flows[i] * 20) / 20, tail_flows[i], 1e-6) << "steps of 0.05";
        if (i > 0)
        {
            // Equal neighbours are allowed, but the flow may not rise again.
            EXPECT_LE(tail_flows[i], tail_flows[i - 1]);
        }
    }
    EXPECT_EQ(tail_flows.back(), 0.0f);
}

// The boundary is a member of the plan, so a new plan is made after the settings change. The two
// probes at y = 20000 place its left edge between x = 10300 and x = 10500.
TEST_F(LayerPlanTest, CombBoundaryFollowsTheCombingModes)
{
    makeStorage();
    meshgroup.setSetting("retraction_combing", "noskin");
    auto raft_layer = makePlan(-1);
    EXPECT_TRUE(raft_layer->comb_boundary_minimum.empty()) << "no skinless combing over the raft";
    meshgroup.setSetting("retraction_combing", "all");
    meshgroup.meshes[0].setSetting("infill_mesh", "true");
    auto layer = makePlan(1);
    EXPECT_FALSE(layer->comb_boundary_minimum.empty()) << "an infill mesh that is not anti-overhang combs";
    EXPECT_TRUE(layer->comb_boundary_minimum.inside(IntPoint(10500, 20000)));
    EXPECT_FALSE(layer->comb_boundary_minimum.inside(IntPoint(10300, 20000))) << "0.41 mm inside the outline";
}

// Combing is asked for with mode ALL, yet no comb object is created. Travels must then work with
// the null pointer and still update the planned position.
TEST_F(LayerPlanTest, NoCombWithoutBoundaryOffset)
{
    makeStorage();
    LayerPlan plan(nullptr, *storage, 1, 400, 200, 0, { 0 }, cooling, ECombingMode::ALL, 0, 100, 625);
    EXPECT_EQ(plan.comb, nullptr);
    plan.addTravel(IntPoint(12000, 12000));
    plan.addTravel(IntPoint(28000, 28000));
    EXPECT_EQ(plan.last_planned_position, IntPoint(28000, 28000));
}

// Inserts are due by path index and by the time written within that path. The test follows one
// that becomes due, one that is disabled and one whose time lies beyond its path.
TEST(ExtruderPlanInserts, AreWrittenWhenDueAndTheRestAtTheEnd)
{
    ExporterUnderTest exporter;
    // Called by hand because this is a plain TEST with no fixture to do it.
    exporter.setUp();
    ExtruderPlan plan(0, 1, false, false, 200, nullptr, nullptr);
    plan.insertCommand(NozzleTempInsert(0, 0, 201.0, false, 1.0)); // 1 s into path 0
    NozzleTempInsert disabled(1, 0, 202.0, false, 0.0);
    disabled.enabled = false;
    plan.insertCommand(disabled);
    plan.insertCommand(NozzleTempInsert(1, 0, 203.0, false, 5.0)); // beyond path 1's 4 s

    plan.handleInserts(0, exporter.gcode, 0.2, 4.0); // 0.8 s written: not yet
    EXPECT_EQ(plan.inserts.size(), 3u);
    plan.handleInserts(0, exporter.gcode, 0.3, 4.0); // 1.2 s: due
    EXPECT_NE(exporter.take().find("201"), std::string::npos);
    plan.handleInserts(1, exporter.gcode, 1.0, 4.0);
    EXPECT_EQ(exporter.take().find("202"), std::string::npos) << "a disabled insert writes nothing";
    // Full progress on path 1 amounts to 4 s, short of the 5 s the last insert waits for. The
    // disabled one has been removed without output, so one insert is left for
    // handleAllRemainingInserts.
    ASSERT_EQ(plan.inserts.size(), 1u) << "the insert beyond the path's time stays";
    plan.handleAllRemainingInserts(exporter.gcode);
    EXPECT_NE(exporter.take().find("203"), std::string::npos);
    EXPECT_TRUE(plan.inserts.empty());
}

// A zero vector has no direction, so the result falls back to the X axis at full length. In the
// last case 4e12 times 4e9 is 1.6e22, far beyond a 64-bit integer, so multiplying in integers
// before dividing would overflow.
TEST(VectorWithLength, ScalesAndHandlesZeroVectors)
{
    EXPECT_EQ(vectorWithLength(IntPoint(0, 0), 500), IntPoint(500, 0));
    EXPECT_EQ(vectorWithLength(IntPoint(3000, 4000), 500), IntPoint(300, 400));
    EXPECT_EQ(vectorWithLength(IntPoint(4000000000000LL, 0), 4000000000LL), IntPoint(4000000000LL, 0)) << "no overflow for long vectors";
}

/*!
 * A whole layer: walls by the optimiser, infill lines by the optimiser with
 * travel optimisation, travels combed. Every printed point lies inside the
 * part, every path continues where the one before ended, the walls come
 * before the infill, and no travel crosses the hole.
 */
TEST_F(LayerPlanTest, LayerOfWallsAndInfillStaysInsideThePartWithCombedTravels)
{
    auto plan = makePlan(1);
    const SliceLayerPart& part = storage->meshes[0].layers[1].parts[0];
    const MeshPathConfigs& configs = plan->configs_storage.mesh_configs[0];

    plan->is_inside = true;
    plan->addPolygonsByOptimizer(part.insets[0], 0, configs.outer_wall_config);
    plan->is_inside = true;
    plan->addPolygonsByOptimizer(part.insets[1], 0, configs.inner_wall_config);

    // Horizontal infill lines clipped to the infill area (the hole splits the middle ones).
    Polygons raw_lines;
    // Gives 19 lines that stick out past the part on both sides, so clipping has to shorten them.
    for (coord_t y = 11000; y <= 29000; y += 1000)
    {
        raw_lines.add(Polygon({ IntPoint(9000, y), IntPoint(31000, y) }));
    }
    const Polygons infill_lines = part.infill_area.intersectionPolyLines(raw_lines);
    // Having more pieces than the 19 raw lines proves that the hole split some of them. Otherwise
    // the travel checks below would have no obstacle to go round.
    ASSERT_GT(infill_lines.size(), raw_lines.size());
    plan->is_inside = true;
    plan->addLinesByOptimizer(infill_lines, 0, configs.infill_config[0], PathFillKind::Lines, true);

    const std::vector<PlannedPoint> points = plannedPoints(*plan);
    ASSERT_FALSE(points.empty());
    Polygons hole;
    hole.add(outline[1]);
    bool seen_infill = false;
    // Empty until the first point has been seen, since that one has no known predecessor to form a
    // segment with.
    std::optional<IntPoint> previous;
    for (const PlannedPoint& point : points)
    {
        if (point.extruded)
        {
            EXPECT_TRUE(outline.inside(point.point)) << "printed point " << point.point.X << "," << point.point.Y << " outside the part";
            if (point.path->config->type == PrintFeatureType::Fill)
            {
                seen_infill = true;
            }
            else
            {
                EXPECT_FALSE(seen_infill) << "a wall after the infill";
            }
        }
        else if (previous)
        {
            EXPECT_TRUE(outline.inside(point.point)) << "travel point " << point.point.X << "," << point.point.Y << " outside the part";
            EXPECT_FALSE(PolygonUtils::polygonCollidesWithLineSegment(hole, *previous, point.point)) << "travel crosses the hole";
        }
        // Updated for printed and travel points alike, so that a travel segment starts where the
        // print before it stopped.
        previous = point.point;
    }
    EXPECT_TRUE(seen_infill);
    // Every infill line is printed: the printed infill length matches the lines' length.
    double printed_infill = 0;
    for (const ExtruderPlan& extruder_plan : plan->extruder_plans)
    {
        IntPoint position = plan->layer_start_pos_per_extruder[0];
        for (const GCodePath& path : extruder_plan.paths)
        {
            for (const IntPoint& point : path.points)
            {
                // Zero-flow moves carry the fill type too but lay down nothing, so counting them
                // would make the printed length too large.
                if (path.config->type == PrintFeatureType::Fill && path.flow > 0.0f)
                {
                    printed_infill += std::sqrt(vSize2f(point - position));
                }
                // The position must advance through travels and walls as well. Otherwise the next
                // infill segment would be measured from a stale point.
                position = point;
            }
        }
    }
    double total_infill = 0;
    for (size_t i = 0; i < infill_lines.size(); ++i)
    {
        total_infill += infill_lines[i].polylineLength();
    }
    // Allows 2 microns per line on average for rounding and for dropped points. A missing or
    // doubly printed line would go far beyond that.
    EXPECT_NEAR(printed_infill, total_infill, infill_lines.size() * 2.0);
}

} // namespace
} // namespace plyra::test

// Tests of walls in the layer plan: width pieces, bridges, overhang levels, scarf seams, wipes and polygon walls.
#include "plan/layer_plan_walls.h"

#include "plan/layer_plan.h"
#include "testsupport/layer_plan_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace plyra::test
{
namespace
{

// The inset index goes to the line and to each of its junctions. A closed line lists every corner
// once: the way from the last junction back to the first is implied by the flag, so callers don't
// repeat the first point.
ExtrusionLine wallLine(size_t inset_idx, bool closed, std::initializer_list<std::pair<IntPoint, coord_t>> junctions)
{
    ExtrusionLine line(inset_idx, false);
    line.is_closed = closed;
    for (const auto& [point, width] : junctions)
    {
        line.emplace_back(point, width, inset_idx);
    }
    return line;
}

//! The outer square of the fixture's part as a closed outer wall of 400 microns.
ExtrusionLine squareWall(size_t inset_idx = 0)
{
    // The sides are 20 mm, which makes a loop of 80 mm with junction 0 at the lower left. Tests of
    // small features and scarf seams count on these numbers. Inset 0 makes it an outer wall, 1 an
    // inner one.
    return wallLine(inset_idx, true, { { IntPoint(10000, 10000), 400 }, { IntPoint(30000, 10000), 400 }, { IntPoint(30000, 30000), 400 }, { IntPoint(10000, 30000), 400 } });
}

class LayerPlanWallsTest : public LayerPlanFixture
{
public:
    GCodePathConfig wall_config{ PrintFeatureType::WallOuter, 400, 200, 1.0, SpeedAccelJerk{ 60, 1000, 10 } };
    // It has the same feature, width and height as the wall configuration but half the speed. The
    // ratio 30 / 60 is what the tests of coasting and of the recovery after a bridge calculate
    // with.
    GCodePathConfig bridge_config{ PrintFeatureType::WallOuter, 400, 200, 1.0, SpeedAccelJerk{ 30, 1000, 10 }, true };

    void SetUp() override
    {
        LayerPlanFixture::SetUp();
        // Lengths and areas of 0 keep small features, small inner walls, scarf seams and coasting
        // out of the way until a test turns one on. The factors within a group differ, so a speed
        // factor of 0.9, 0.6 or 0.3 tells which overhang level was used.
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 { "filament_scarf_seam_type", "none" }, { "magic_spiralize", "false" }, { "filament_scarf_length", "0" }, { "filament_scarf_height", "20" },
                 { "seam_slope_steps", "1" }, { "bridge_wall_min_length", "5" }, { "bridge_wall_coast", "0" }, { "meshfix_maximum_extrusion_area_deviation", "50000" },
                 { "meshfix_maximum_resolution", "500" }, { "small_feature_max_length", "0" }, { "small_feature_max_length_level_1", "0" },
                 { "small_feature_max_length_level_2", "0" }, { "small_feature_speed_factor", "50" }, { "small_feature_speed_factor_level_1", "60" },
                 { "small_feature_speed_factor_level_2", "70" }, { "small_feature_speed_factor_0", "25" }, { "small_inner_wall_area", "0" },
                 { "inner_wall_small_area_speed_factor", "40" }, { "inner_wall_small_area_flow_factor", "80" }, { "wall_overhang_speed_factor_0", "90" },
                 { "wall_overhang_speed_factor_1", "60" }, { "wall_overhang_speed_factor_2", "30" }, { "wall_overhang_fan_speed_0", "10" },
                 { "wall_overhang_fan_speed_1", "20" }, { "wall_overhang_fan_speed_2", "77" }, { "override_fan_enable", "false" } })
        {
            meshgroup.setSetting(key, value);
        }
    }

    //! The printing paths of the current extruder plan (travels left out).
    static std::vector<const GCodePath*> printingPaths(const LayerPlan& plan)
    {
        // The pointers lead into the plan's own vector of paths, so they hold only while the plan
        // lives and no further path is added to it.
        std::vector<const GCodePath*> result;
        for (const GCodePath& path : plan.extruder_plans.back().paths)
        {
            if (! path.isTravelPath())
            {
                result.push_back(&path);
            }
        }
        return result;
    }

    void addPlainWall(LayerPlan& plan, const ExtrusionLine& line, bool reversed = false, coord_t wipe = 0, PrintFeatureType feature = PrintFeatureType::NoFeature)
    {
        // The plan keeps the addresses of the two configurations, which is why tests can compare a
        // path's config with the members of the fixture. With the default feature no wipe is made,
        // even if a wipe length is given.
        plan.addWall(line, 0, 0, meshgroup, wall_config, bridge_config, wipe, 1.0f, false, line.is_closed, reversed, SkinPositionType::OTHER, feature);
    }
};

TEST(WallPieceSplitTest, WidthChangeSetsThePieceCountWithinTheResolution)
{
    struct Case
    {
        coord_t length;
        coord_t width_change;
        coord_t area_deviation;
        coord_t resolution;
        coord_t count;
        coord_t piece_length;
    };
    // The counts follow from length times width change, divided by 4 and by the allowed area
    // deviation: 1000 * 200 / 4 / 12500 = 4. A resolution of 500 leaves room for 1000 / 500 = 2
    // pieces. The count does not fall below 1, also for a segment without length.
    for (const Case& c : {
             Case{ 1000, 200, 12500, 10, 4, 250 }, // 400 to 600 microns
             Case{ 1000, -200, 12500, 10, 4, 250 }, // narrowing counts the same
             Case{ 1000, 200, 12500, 500, 2, 500 }, // the resolution limits it
             Case{ 1000, 12, 1000, 10, 1, 1000 }, // would be 3, but the width hardly changes
             Case{ 0, 200, 12500, 10, 1, 0 }, // no length: one empty piece
             Case{ 1000, 0, 1, 1, 1, 1000 },
         })
    {
        const WallPieceSplit split = splitWallSegment(c.length, c.width_change, c.area_deviation, c.resolution, 400);
        EXPECT_EQ(split.count, c.count) << c.length << " " << c.width_change << " " << c.resolution;
        EXPECT_EQ(split.piece_length, c.piece_length) << c.length << " " << c.width_change << " " << c.resolution;
    }
}

TEST_F(LayerPlanWallsTest, WideningSegmentIsPrintedInFourPiecesOfRisingWidth)
{
    // With the fixture's deviation of 50000 the same segment would stay in one piece, as 1000 *
    // 200 / 4 / 50000 = 1. Both limits are lowered to get four pieces.
    meshgroup.setSetting("meshfix_maximum_extrusion_area_deviation", "12500");
    meshgroup.setSetting("meshfix_maximum_resolution", "10");
    auto plan = makePlan(1, ECombingMode::OFF);
    addPlainWall(*plan, wallLine(1, false, { { IntPoint(10000, 10000), 400 }, { IntPoint(11000, 10000), 600 } }));

    const std::vector<const GCodePath*> paths = printingPaths(*plan);
    ASSERT_EQ(paths.size(), 4u) << "each width starts a path of its own";
    // Each piece is printed at the width in its middle. The width rises by 50 microns per piece,
    // so the first has 400 + 25 = 425 and the last 600 - 25 = 575.
    const float widths[] = { 425, 475, 525, 575 };
    for (size_t j = 0; j < 4; ++j)
    {
        EXPECT_FLOAT_EQ(paths[j]->width_factor, widths[j] / 400.0f);
        EXPECT_EQ(paths[j]->points, std::vector<IntPoint>{ IntPoint(10250 + 250 * static_cast<coord_t>(j), 10000) });
    }
}

TEST_F(LayerPlanWallsTest, BridgeStretchCountsFromExactlyTheMinimumLength)
{
    // At the normal speed, so that the wall after the bridge is one path.
    const GCodePathConfig fast_bridge{ PrintFeatureType::WallOuter, 400, 200, 1.0, SpeedAccelJerk{ 60, 1000, 10 }, true };
    // The minimum of 5 mm is met by 17000 - 12000 = 5000 microns and missed by 4999, which pins
    // the comparison as inclusive.
    for (const coord_t bridge_end : { 17000, 16999 })
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        plan->bridge_wall_mask.add(rectanglePath(12000, 9000, bridge_end, 11000));
        plan->addTravel(IntPoint(10000, 10000));
        // The volume is handed over by reference and changed by the call, so it needs a variable
        // of its own, set anew for each plan.
        float volume = 100000.0f;
        plan->addWallPiece(IntPoint(10000, 10000), IntPoint(20000, 10000), 0, wall_config, fast_bridge, 1.0f, 1.0, volume, 1.0, 0.0, SkinPositionType::OTHER);

        const std::vector<const GCodePath*> paths = printingPaths(*plan);
        const bool bridged = bridge_end == 17000;
        ASSERT_EQ(paths.size(), bridged ? 3u : 1u) << bridge_end;
        if (bridged)
        {
            // The wall is cut where the mask begins and ends: 10000 to 12000 as wall, 12000 to
            // 17000 as bridge, and the rest as wall again. A path's points leave out its start, so
            // the first two paths have a single point each.
            EXPECT_EQ(paths[0]->config, &wall_config);
            EXPECT_EQ(paths[0]->points, std::vector<IntPoint>{ IntPoint(12000, 10000) });
            EXPECT_EQ(paths[1]->config, &fast_bridge);
            EXPECT_EQ(paths[1]->points, std::vector<IntPoint>{ IntPoint(17000, 10000) });
            EXPECT_EQ(paths[1]->speed_factor, 1.0);
            EXPECT_EQ(paths[2]->config, &wall_config);
            EXPECT_EQ(paths[2]->points.back(), IntPoint(20000, 10000));
            EXPECT_GT(volume, 0.0f) << "counted again after the bridge";
        }
        else
        {
            EXPECT_EQ(paths[0]->config, &wall_config) << "one micron short of the minimum: no bridge";
        }
        EXPECT_EQ(plan->last_planned_position, IntPoint(20000, 10000));
    }
}

TEST_F(LayerPlanWallsTest, BridgeDistanceRunsToTheFirstLongEnoughStretchAndTheWallBridgesThere)
{
    const ExtrusionLine square = wallLine(0, true, { { IntPoint(10000, 10000), 400 }, { IntPoint(20000, 10000), 400 }, { IntPoint(20000, 20000), 400 }, { IntPoint(10000, 20000), 400 } });
    Polygons mask;
    mask.add(rectanglePath(12000, 9000, 13000, 11000)); // 1 mm over air: too short for a bridge
    mask.add(rectanglePath(19000, 14000, 21000, 19000)); // 5 mm: exactly long enough
    // From junction 1 it is 14000 - 10000 = 4000 microns up the side to the long stretch.
    // Junctions 2 and 3 lie behind it and get 0, since the search does not go on past the closing
    // point into a second round.
    const std::vector<double> expected{ 2000 + 1000 + 4000, 4000, 0, 0 };
    const std::vector<double> table = bridgeStartDistances(square, mask, 5000);
    EXPECT_EQ(table, expected);
    // The table and the function for a single junction have to agree, whichever of them a caller
    // uses.
    for (size_t j = 0; j < square.size(); ++j)
    {
        EXPECT_EQ(bridgeStartDistance(square, j, mask, 5000), expected[j]) << "junction " << j;
    }
    EXPECT_EQ(bridgeStartDistance(square, 0, Polygons(), 5000), 0.0);

    auto plan = makePlan(1, ECombingMode::OFF);
    plan->bridge_wall_mask = mask;
    addPlainWall(*plan, square);
    std::vector<IntPoint> bridged;
    for (const GCodePath* path : printingPaths(*plan))
    {
        if (path->config == &bridge_config)
        {
            bridged.insert(bridged.end(), path->points.begin(), path->points.end());
        }
    }
    // The bridge runs from (20000, 14000) to (20000, 19000). Only its end shows up, because the
    // start is the last point of the path before.
    EXPECT_EQ(bridged, std::vector<IntPoint>{ IntPoint(20000, 19000) }) << "only the long stretch is a bridge";
}

TEST_F(LayerPlanWallsTest, SpeedRecoversStepByStepAfterASlowBridge)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    // The bridge ends at 16000, which leaves 4000 microns of wall. They are printed as four
    // segments of 1000, so with the wall before the bridge and the bridge itself there are six
    // paths.
    plan->bridge_wall_mask.add(rectanglePath(11000, 9000, 16000, 11000));
    plan->addTravel(IntPoint(10000, 10000));
    float volume = 100000.0f;
    plan->addWallPiece(IntPoint(10000, 10000), IntPoint(20000, 10000), 0, wall_config, bridge_config, 1.0f, 1.0, volume, 1.0, 0.0, SkinPositionType::OTHER);

    const std::vector<const GCodePath*> paths = printingPaths(*plan);
    ASSERT_EQ(paths.size(), 6u);
    EXPECT_EQ(paths[1]->config, &bridge_config);
    // The first segment keeps the bridge's speed, 30 / 60 = 0.5 of the wall's. Each further one
    // closes a quarter of the gap to full speed: 0.5 + 0.5 / 4 = 0.625, then 0.625 + 0.375 / 4 =
    // 0.71875. These fractions are exact in binary.
    const double expected[] = { 0.5, 0.625, 0.71875, 0.7890625 };
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_DOUBLE_EQ(paths[2 + k]->speed_factor, expected[k]) << "segment " << k;
        EXPECT_EQ(paths[2 + k]->points.back(), IntPoint(17000 + 1000 * static_cast<coord_t>(k), 10000));
    }
}

TEST_F(LayerPlanWallsTest, CoastingBeforeABridgeEndsWithAZeroFlowMove)
{
    meshgroup.setSetting("bridge_wall_coast", "100");
    auto plan = makePlan(1, ECombingMode::OFF);
    // The mask begins 1 mm behind the end of the piece, so the piece itself holds no bridge. The
    // 5000 handed over with it is the distance from its start to the mask, 15000 - 10000.
    plan->bridge_wall_mask.add(rectanglePath(15000, 9000, 22000, 11000));
    plan->addTravel(IntPoint(10000, 10000));
    float volume = 100000.0f;
    // Coast = (1 - 30/60) * 100000 * 100 / 4000 = 1250 microns before the end of the piece.
    plan->addWallPiece(IntPoint(10000, 10000), IntPoint(14000, 10000), 0, wall_config, bridge_config, 1.0f, 1.0, volume, 1.0, 5000.0, SkinPositionType::OTHER);
    const std::vector<PlannedPoint> points = plannedPoints(*plan);
    ASSERT_GE(points.size(), 3u);
    EXPECT_EQ(points.back().point, IntPoint(14000, 10000));
    EXPECT_EQ(points.back().path->flow, 0.0f) << "the last stretch coasts";
    // The coast of 1250 microns begins at 14000 - 1250 = 12750, up to where the wall is printed at
    // full flow.
    EXPECT_EQ(points[points.size() - 2].point, IntPoint(12750, 10000));
    EXPECT_EQ(points[points.size() - 2].path->flow, 1.0f);
}

TEST_F(LayerPlanWallsTest, OverhangLevelComesFromTheHighestMaskHoldingThePiece)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    Polygons mask_0;
    mask_0.add(rectanglePath(0, 0, 40000, 40000));
    Polygons mask_2;
    mask_2.add(rectanglePath(5000, 5000, 35000, 35000));
    // Level 1 stays empty and so cannot match. A level applies to a piece that lies wholly inside
    // its mask: the second piece crosses the border of mask 2 at 35000 and falls back to level 0,
    // and the third crosses 40000 and has no level.
    plan->setWallMasks(mask_0, Polygons(), mask_2);
    plan->addTravel(IntPoint(10000, 10000));
    float volume = 100000.0f;
    plan->addWallPiece(IntPoint(10000, 10000), IntPoint(20000, 10000), 0, wall_config, bridge_config, 1.0f, 1.0, volume, 1.0, 0.0, SkinPositionType::OTHER);
    plan->addWallPiece(IntPoint(20000, 10000), IntPoint(38000, 10000), 0, wall_config, bridge_config, 1.0f, 1.0, volume, 1.0, 0.0, SkinPositionType::OTHER);
    plan->addWallPiece(IntPoint(38000, 10000), IntPoint(50000, 10000), 0, wall_config, bridge_config, 1.0f, 1.0, volume, 1.0, 0.0, SkinPositionType::OTHER);

    const std::vector<const GCodePath*> paths = printingPaths(*plan);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_DOUBLE_EQ(paths[0]->speed_factor, 0.3) << "level 2 only, though mask 0 holds it as well";
    EXPECT_DOUBLE_EQ(paths[0]->fan_speed, 77.0);
    EXPECT_DOUBLE_EQ(paths[1]->speed_factor, 0.9) << "leaves mask 2: level 0";
    EXPECT_DOUBLE_EQ(paths[2]->speed_factor, 1.0) << "leaves every mask";
    EXPECT_FALSE(paths[2]->fan_speed_set);
}

TEST_F(LayerPlanWallsTest, RoofingWallSpeedsComeFromThePathsOwnMesh)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    // The second mesh starts as a copy of the first and then gets speeds of its own. A lookup that
    // took mesh 0 for every path would show 11 where 22 is expected.
    plan->configs_storage.mesh_configs.push_back(plan->configs_storage.mesh_configs[0]);
    plan->configs_storage.mesh_configs[0].roofing_outer_wall_config.speed_derivatives.speed = 11;
    plan->configs_storage.mesh_configs[1].roofing_outer_wall_config.speed_derivatives.speed = 22;
    plan->configs_storage.mesh_configs[1].flooring_outer_wall_config.speed_derivatives.speed = 33;
    plan->addWallExtrusionMove(IntPoint(1000, 0), 1, wall_config, PathFillKind::Polygons, 1.0, 1.0, false, 1.0, -1.0, SkinPositionType::ROOFING);
    plan->addWallExtrusionMove(IntPoint(2000, 0), 1, wall_config, PathFillKind::Polygons, 0.5, 1.0, false, 1.0, -1.0, SkinPositionType::FLOORING);
    // The mesh index -1 stands for a path of no mesh. It must not be used to index the
    // configurations, and the path keeps the speed of its own configuration.
    plan->addWallExtrusionMove(IntPoint(3000, 0), -1, wall_config, PathFillKind::Polygons, 0.25, 1.0, false, 1.0, -1.0, SkinPositionType::ROOFING);

    const std::vector<const GCodePath*> paths = printingPaths(*plan);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_TRUE(paths[0]->speed_override_set);
    EXPECT_DOUBLE_EQ(paths[0]->override_speed, 22.0);
    EXPECT_DOUBLE_EQ(paths[1]->override_speed, 33.0);
    EXPECT_FALSE(paths[2]->speed_override_set) << "a path of no mesh has no surface speeds to take";
}

TEST_F(LayerPlanWallsTest, ScarfSeamRampsUpFromTheScarfPointInHalvedSteps)
{
    meshgroup.setSetting("filament_scarf_seam_type", "external");
    meshgroup.setSetting("filament_scarf_length", "10");
    // The scarf of 10 mm is halved until a piece is no longer than 10 / 4 = 2.5 mm, which two
    // halvings reach exactly.
    meshgroup.setSetting("seam_slope_steps", "4");
    auto plan = makePlan(1, ECombingMode::OFF);
    addPlainWall(*plan, squareWall());

    const GCodePath* travel = nullptr;
    for (const GCodePath& path : plan->extruder_plans.back().paths)
    {
        if (path.isTravelPath() && ! path.points.empty() && path.points.back() == IntPoint(10000, 20000))
        {
            travel = &path;
        }
    }
    ASSERT_NE(travel, nullptr) << "the wall starts at the scarf point 10 mm behind the seam";
    // The ramp starts at 20 percent of the 200 micron layer, 40 above its bottom, and that is 160
    // below the plan's height.
    EXPECT_EQ(travel->z_override, plan->z - 160) << "at 20 % of the layer height";

    const std::vector<const GCodePath*> paths = printingPaths(*plan);
    ASSERT_FALSE(paths.empty());
    const std::vector<RampPoint>& up = paths.front()->ramp_up;
    const std::vector<RampPoint>& down = paths.back()->ramp_down;
    ASSERT_EQ(up.size(), 4u);
    ASSERT_EQ(down.size(), 4u);
    // The four steps share the remaining 80 percent, 0.2 each, so the heights at their ends go
    // from 0.4 to 1.0. The ramp down passes the same positions with what is missing to 1, so that
    // both together fill one layer.
    const double heights[] = { 0.4, 0.6, 0.8, 1.0 };
    for (size_t k = 0; k < 4; ++k)
    {
        const IntPoint expected(10000, 17500 - 2500 * static_cast<coord_t>(k));
        EXPECT_EQ(up[k].position, expected);
        EXPECT_NEAR(up[k].height_fraction, heights[k], 1e-9);
        EXPECT_EQ(down[k].position, expected);
        EXPECT_NEAR(down[k].height_fraction, 1.0 - heights[k], 1e-9);
    }
    EXPECT_EQ(paths.back()->points.back(), IntPoint(10000, 20000)) << "the loop closes at the scarf point";
}

TEST_F(LayerPlanWallsTest, ScarfSeamOnlyOnClosedOuterWallsAboveTheFirstLayer)
{
    meshgroup.setSetting("filament_scarf_seam_type", "all");
    meshgroup.setSetting("filament_scarf_length", "10");
    meshgroup.setSetting("seam_slope_steps", "0"); // taken as 1
    struct Case
    {
        const char* name;
        int layer_nr;
        ExtrusionLine line;
        bool scarf;
    };
    ExtrusionLine open_wall = squareWall();
    open_wall.is_closed = false;
    // Each case after the first changes one condition of the one that has a scarf, so a failure
    // points to the condition that was not checked.
    for (const Case& c : { Case{ "layer 1", 1, squareWall(), true }, Case{ "layer 0", 0, squareWall(), false }, Case{ "inner wall", 1, squareWall(1), false },
                           Case{ "open wall", 1, open_wall, false } })
    {
        auto plan = makePlan(c.layer_nr, ECombingMode::OFF);
        addPlainWall(*plan, c.line);
        bool ramps = false;
        for (const GCodePath& path : plan->extruder_plans.back().paths)
        {
            ramps = ramps || ! path.ramp_up.empty() || ! path.ramp_down.empty();
        }
        EXPECT_EQ(ramps, c.scarf) << c.name;
    }
}

TEST(ScarfJunctionsTest, SegmentsAreHalvedUntilShortEnough)
{
    const ExtrusionLine line = wallLine(0, true, { { IntPoint(0, 0), 400 }, { IntPoint(10000, 0), 400 }, { IntPoint(10000, 10000), 400 } });
    const ExtrusionJunction end(IntPoint(10000, 0), 400, 0);
    const std::vector<ExtrusionJunction> pieces = collectScarfJunctions(line, true, 3000, end, 1, 0);
    std::vector<IntPoint> positions;
    for (const ExtrusionJunction& junction : pieces)
    {
        positions.push_back(junction.p);
    }
    // The 10000 microns are halved twice, since 5000 is still above the limit of 3000 and 2500 is
    // not. The result holds the start as well as the end, five positions for four pieces.
    EXPECT_EQ(positions, (std::vector<IntPoint>{ IntPoint(0, 0), IntPoint(2500, 0), IntPoint(5000, 0), IntPoint(7500, 0), IntPoint(10000, 0) }));

    // No length is ever as small as -5, so halving until the limit is met would not end by itself.
    // From 3 microns two halvings already lead below one micron, hence at most four pieces and
    // five junctions.
    for (const coord_t degenerate : { coord_t(0), coord_t(-5) })
    {
        const std::vector<ExtrusionJunction> fine = collectScarfJunctions(line, true, degenerate, ExtrusionJunction(IntPoint(3, 0), 400, 0), 0, 0);
        EXPECT_EQ(fine.back().p, IntPoint(3, 0)) << "a piece length of " << degenerate << " still ends";
        EXPECT_LE(fine.size(), 5u);
    }
}

TEST_F(LayerPlanWallsTest, ClosedWallWipesInIncreasingJunctionOrderEvenWhenReversed)
{
    for (const bool reversed : { false, true })
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        addPlainWall(*plan, squareWall(), reversed, 1000, PrintFeatureType::WallOuter);
        const GCodePath& last = plan->extruder_plans.back().paths.back();
        ASSERT_TRUE(last.isTravelPath()) << "reversed " << reversed;
        // The wipe goes 1000 microns from junction 0 towards junction 1 in both directions of
        // printing. For the reversed loop, which arrives from junction 1, it runs back over the
        // line just printed.
        EXPECT_EQ(last.points.back(), IntPoint(11000, 10000)) << "reversed " << reversed;
        EXPECT_EQ(last.travel_kind, PrintFeatureType::WipeTravel);
        EXPECT_TRUE(last.done);
    }
    // The wipe length is the same as above. The feature handed over decides alone that no travel
    // follows the wall.
    for (const PrintFeatureType feature : { PrintFeatureType::NoFeature, PrintFeatureType::Skin })
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        addPlainWall(*plan, squareWall(), false, 1000, feature);
        EXPECT_FALSE(plan->extruder_plans.back().paths.back().isTravelPath()) << "no wipe for feature " << static_cast<int>(feature);
    }
}

TEST_F(LayerPlanWallsTest, SeamMovesOffOverhangsForClosedWalls)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    Polygons overhang;
    overhang.add(rectanglePath(9000, 9000, 11000, 11000)); // covers junction 0 only
    plan->setWallMasks(overhang, Polygons(), Polygons());
    addPlainWall(*plan, squareWall());
    const std::vector<PlannedPoint> points = plannedPoints(*plan);
    ASSERT_FALSE(points.empty());
    const auto first_extruded = std::find_if(points.begin(), points.end(), [](const PlannedPoint& p) { return p.extruded; });
    // The point before the first extruded one is where the wall starts, as paths don't list their
    // start. It has to exist before the iterator may be moved back.
    ASSERT_NE(first_extruded, points.begin());
    EXPECT_EQ((first_extruded - 1)->point, IntPoint(30000, 10000)) << "starts at junction 1";
    EXPECT_EQ(points.back().point, IntPoint(30000, 10000)) << "and closes there";
}

TEST_F(LayerPlanWallsTest, SmallInnerWallsAndSmallFeaturesSlowDown)
{
    meshgroup.setSetting("small_inner_wall_area", "100");
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        ExtrusionLine small = squareWall(1);
        // The area is set by hand and not taken from the square's outline, so 50 lies below the
        // limit of 100 and the 500 further down above it.
        small.area_closed = 50;
        addPlainWall(*plan, small);
        for (const GCodePath* path : printingPaths(*plan))
        {
            EXPECT_FLOAT_EQ(path->flow, 0.8f);
            EXPECT_DOUBLE_EQ(path->speed_factor, 0.4);
        }
        ExtrusionLine large = squareWall(1);
        large.area_closed = 500;
        auto plan_large = makePlan(1, ECombingMode::OFF);
        addPlainWall(*plan_large, large);
        for (const GCodePath* path : printingPaths(*plan_large))
        {
            EXPECT_FLOAT_EQ(path->flow, 1.0f);
        }
    }
    // The area rule is switched off again so that the speed of the next walls comes from the
    // length rule alone.
    meshgroup.setSetting("small_inner_wall_area", "0");
    meshgroup.setSetting("small_feature_max_length_level_1", "100"); // the 80 mm square is shorter
    for (const int layer_nr : { 0, 1 })
    {
        auto plan = makePlan(layer_nr, ECombingMode::OFF);
        addPlainWall(*plan, squareWall());
        for (const GCodePath* path : printingPaths(*plan))
        {
            // The first layer takes its own factor of 25 percent, whichever level matched. Above
            // it the factor of level 1 applies, 60 percent.
            EXPECT_DOUBLE_EQ(path->speed_factor, layer_nr == 0 ? 0.25 : 0.6) << "layer " << layer_nr;
        }
    }
}

TEST_F(LayerPlanWallsTest, PolygonWallsSkipEmptyPolygonsAndPrintLinesThereAndBack)
{
    ZSeamConfig seam;
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        plan->addWalls(Polygons(), meshgroup, 0, wall_config, bridge_config, seam, 1.0f);
        Polygons only_empty;
        only_empty.add(Polygon());
        plan->addWalls(only_empty, meshgroup, 0, wall_config, bridge_config, seam, 1.0f);
        EXPECT_TRUE(plan->extruder_plans.back().paths.empty()) << "no travel either";
    }
    auto plan = makePlan(1, ECombingMode::OFF);
    Polygons walls;
    walls.add(Polygon());
    // Two points enclose no area, but the polygon still counts as a wall. The empty polygon in
    // front of it checks that skipping one does not end the loop over the others.
    walls.add(Polygon({ IntPoint(10000, 10000), IntPoint(20000, 10000) }));
    plan->addWalls(walls, meshgroup, 0, wall_config, bridge_config, seam, 1.0f);
    std::vector<IntPoint> extruded;
    std::optional<IntPoint> start;
    for (const PlannedPoint& point : plannedPoints(*plan))
    {
        if (point.extruded)
        {
            extruded.push_back(point.point);
        }
        else if (extruded.empty())
        {
            // The value is overwritten until the first extrusion, so the last travel point
            // remains. Either end of the line may be chosen as the start, and the checks compare
            // with it instead of with fixed coordinates.
            start = point.point;
        }
    }
    ASSERT_TRUE(start);
    ASSERT_EQ(extruded.size(), 3u) << "there, back, and the closing point repeated";
    EXPECT_NE(extruded[0], *start);
    EXPECT_EQ(extruded[1], *start) << "back at the start";
}

} // namespace
} // namespace plyra::test

// Tests of plan timing (minimum layer time, fan speed), coasting and the point clean-up before the look-ahead.
#include "plan/layer_plan.h"

#include "testsupport/plan_write_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plyra::test
{
namespace
{

// The 400 and 200 describe a line of 0.4 × 0.2 mm, so 50 mm of it holds 4 mm³. The material check
// and the coasting distances rest on the same cross-section.
GCodePathConfig lineConfig(double speed)
{
    return GCodePathConfig(PrintFeatureType::Fill, 400, 200, 1.0, SpeedAccelJerk{ speed, 1000, 10 });
}

GCodePathConfig travelConfig(double speed)
{
    return GCodePathConfig(PrintFeatureType::Travel, 0, 200, 0.0, SpeedAccelJerk{ speed, 1000, 10 });
}

//! 5 s of extrusion (50 mm at 10 mm/s) followed by 1 s of travel (100 mm at 100 mm/s).
struct TimedPlan
{
    // The paths point to these two configs and the plan to the cooling settings, so tests can
    // change them after construction and the plan sees it. For the same reason a copy of this
    // struct would still refer to the original.
    GCodePathConfig line = lineConfig(10);
    GCodePathConfig travel = travelConfig(100);
    CoolingSettings cooling;
    ExtruderPlan plan{ 0, 5, false, false, 200, &cooling, nullptr };

    TimedPlan()
    {
        plan.paths.emplace_back(line, PathFillKind::Lines, 0, 1.0f, 1.0f, false, 1.0);
        plan.paths.back().points = { IntPoint(50000, 0) };
        plan.paths.emplace_back(travel, PathFillKind::None, 0, 1.0f, 1.0f, false, 1.0);
        plan.paths.back().points = { IntPoint(50000, 100000) };
    }
};

// The travel keeps its 1 s, leaving 9 s of the 10 for 5 s of extrusion, hence the factor 5/9. Only
// the time is stretched: the material stays at 4 mm³.
TEST(PlanTiming, MinimumLayerTimeSlowsExtrusionByTheRatioOfTheTimeLeft)
{
    TimedPlan timed;
    timed.cooling.cool_fan_auto_control_enabled = true;
    timed.cooling.cool_min_layer_time = 10;
    timed.plan.computeTimesAndFanSpeed(IntPoint(0, 0));
    EXPECT_NEAR(timed.plan.extrude_speed_factor, 5.0 / 9.0, 1e-9);
    EXPECT_EQ(timed.plan.extra_time, 0.0) << "10 - 9 - 1 leaves nothing to wait";
    EXPECT_NEAR(timed.plan.total_time, 10.0, 1e-9);
    EXPECT_NEAR(timed.plan.paths[0].estimates.extrude_time, 9.0, 1e-9);
    EXPECT_NEAR(timed.plan.estimates.material, 0.2 * 50 * 0.4, 1e-9);
}

// The floor of 8 mm/s limits the factor to 8/10. The 50 mm then take 6.25 s, which with 1 s of
// travel makes 7.25 s. The missing 2.75 s go into extra_time and are not part of total_time.
TEST(PlanTiming, MinimumSpeedLimitsTheSlowDownAndTheRestIsWaited)
{
    TimedPlan timed;
    timed.cooling.cool_fan_auto_control_enabled = true;
    timed.cooling.cool_min_layer_time = 10;
    timed.cooling.cool_min_speed = 8; // 10 mm/s × 5/9 would be below it
    timed.plan.computeTimesAndFanSpeed(IntPoint(0, 0));
    EXPECT_NEAR(timed.plan.extrude_speed_factor, 0.8, 1e-9);
    EXPECT_NEAR(timed.plan.extra_time, 10 - 6.25 - 1, 1e-9);
    EXPECT_NEAR(timed.plan.total_time, 7.25, 1e-9);
}

// Without extrusion there is nothing to slow down, and a ratio based on zero extrusion time would
// be meaningless. The start is moved to (50000, 0) so that the travel keeps its length of 100 mm.
TEST(PlanTiming, PlanWithoutExtrusionKeepsItsSpeedAndGetsNoExtraTime)
{
    TimedPlan timed;
    timed.plan.paths.erase(timed.plan.paths.begin());
    timed.cooling.cool_fan_auto_control_enabled = true;
    timed.cooling.cool_min_layer_time = 10;
    timed.plan.computeTimesAndFanSpeed(IntPoint(50000, 0));
    EXPECT_EQ(timed.plan.extrude_speed_factor, 1.0);
    EXPECT_EQ(timed.plan.extra_time, 0.0);
}

TEST(PlanTiming, ZeroSpeedsStillGiveAFiniteTime)
{
    TimedPlan timed;
    // Assigning to the members changes the configs that the existing paths point to. Dividing a
    // length by these zero speeds would give infinity, which the isfinite checks would catch.
    timed.line = lineConfig(0);
    timed.travel = travelConfig(0);
    RetractionSettings retraction; // speed 0 as well
    retraction.distance = 1;
    timed.plan.retraction_config = &retraction;
    timed.plan.paths[1].retract = true;
    timed.cooling.cool_fan_auto_control_enabled = true;
    timed.cooling.cool_min_layer_time = 10;
    timed.plan.computeTimesAndFanSpeed(IntPoint(0, 0));
    EXPECT_TRUE(std::isfinite(timed.plan.total_time));
    EXPECT_GT(timed.plan.total_time, 0.0);
    EXPECT_TRUE(std::isfinite(timed.plan.estimates.retracted_travel_time));
}

// Without auto control, layer 2 of 4 gives 20 + (40 - 20) × 2/4 = 30. With it, 6 s lies 3/5 of the
// way from 3 to 8, so the fan drops from 100 to 100 - 60 × 3/5 = 64.
TEST(PlanTiming, FanSpeedFollowsAutoControlAndRampsUpOverTheFirstLayers)
{
    struct Case
    {
        bool auto_control;
        int layer_nr;
        double min_layer_time;
        double expected;
    };
    // 5 s extrusion + 1 s unretracted travel = 6 s of printing; fan 20 (layer 0), 40 (min) to 100 (max); full fan from layer 4.
    for (const Case& c : { Case{ false, 4, 10, 40 }, Case{ false, 0, 10, 20 }, Case{ false, 2, 10, 30 }, Case{ true, 5, 10, 100 }, Case{ true, 5, 3, 64 }, Case{ true, 5, 1, 40 } })
    {
        TimedPlan timed;
        timed.plan.layer_nr = c.layer_nr;
        timed.cooling.cool_fan_auto_control_enabled = c.auto_control;
        timed.cooling.cool_min_layer_time = c.min_layer_time;
        // The limit of 8 puts the 6 s between both bounds to test the interpolation. With 5 the
        // other auto cases fall outside: under the minimum of 10 for full fan, or above 5 for the
        // lowest speed.
        timed.cooling.cool_min_layer_time_fan_speed_max = c.min_layer_time == 3 ? 8 : 5;
        timed.cooling.cool_fan_speed_0 = 20;
        timed.cooling.cool_fan_speed_min = 40;
        timed.cooling.cool_fan_speed_max = 100;
        timed.cooling.cool_fan_full_layer = 4;
        timed.plan.computeTimesAndFanSpeed(IntPoint(0, 0));
        EXPECT_NEAR(timed.plan.fan_speed, c.expected, 1e-9) << "auto " << c.auto_control << " layer " << c.layer_nr << " min time " << c.min_layer_time;
    }
}

// ---- Coasting ----

using CoastingTest = PlanWriteFixture;

// The 20 mm case ends at X35 and stops extruding at 34.2. The short case has just 0.05 mm between
// its own points, so the call must return false and write nothing.
TEST_F(CoastingTest, CoastsTheLastStretchOfALongPathAndNeverAShortOne)
{
    struct Case
    {
        coord_t length;
        bool coasted;
    };
    // The path's own points start 0.1 mm after the travel's end.
    for (const Case& c : { Case{ 20000, true }, Case{ 150, false } })
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        const GCodePathConfig& line = infill(*plan);
        plan->addTravel(IntPoint(15000, 15000));
        plan->addExtrusionMove(IntPoint(15100, 15000), line, PathFillKind::Lines, 0);
        plan->addExtrusionMove(IntPoint(15000 + c.length, 15000), line, PathFillKind::Lines, 0);
        plan->addTravel(IntPoint(25000, 25000), true);
        // Puts the exporter where the plan's travel ends, since path 0 is not written here. The
        // take() below then discards this output so that the text holds the coasted path alone.
        exporter.gcode.writeTravel(IntPoint(15000, 15000), 100);
        exporter.gcode.setCurrentLayerZ(plan->z);
        exporter.take();
        // 0.064 mm³ over a 0.4 × 0.2 mm line is 0.8 mm; the minimum volume asks for 10.8 mm of line.
        const bool wrote = plan->writeCoastedPath(exporter.gcode, 0, 1, 200, 0.064, 0.9, 0.8, 7);
        const std::string text = exporter.take();
        EXPECT_EQ(wrote, c.coasted) << "length " << c.length;
        if (c.coasted)
        {
            EXPECT_NE(text.find("G1 F" ), std::string::npos);
            EXPECT_NE(text.find(" X34.2 Y15 E"), std::string::npos) << "extrudes up to 0.8 mm before the end:\n" << text;
            EXPECT_NE(text.find("G0 F3240 X35 Y15"), std::string::npos) << "travels the rest at 90 % of 60 mm/s:\n" << text;
        }
        else
        {
            EXPECT_EQ(text, "");
        }
    }
}

TEST_F(CoastingTest, APathShorterThanTheMinimumVolumeCoastsAProportionalPart)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    const GCodePathConfig& line = infill(*plan);
    plan->addTravel(IntPoint(15000, 15000));
    plan->addExtrusionMove(IntPoint(15100, 15000), line, PathFillKind::Lines, 0);
    plan->addExtrusionMove(IntPoint(20500, 15000), line, PathFillKind::Lines, 0); // 5.4 mm: half the 10.8 mm asked for
    plan->addTravel(IntPoint(25000, 25000), true);
    exporter.gcode.writeTravel(IntPoint(15000, 15000), 100);
    exporter.gcode.setCurrentLayerZ(plan->z);
    exporter.take();
    ASSERT_TRUE(plan->writeCoastedPath(exporter.gcode, 0, 1, 200, 0.064, 1.0, 0.8, 7));
    EXPECT_NE(exporter.take().find(" X20.1 Y15 E"), std::string::npos) << "0.4 mm (half of 0.8) is coasted";
}

// ---- Point clean-up before the look-ahead ----

TEST_F(CoastingTest, LookAheadDropsCollinearPointsAndMergesOnlyPointsCloserThanFiveMicrons)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    const GCodePathConfig& line = infill(*plan);
    // The start position takes part in the clean-up: (1000, 0) is collinear, and can be dropped,
    // because the exporter stands at the origin.
    exporter.gcode.writeTravel(IntPoint(0, 0), 100);
    std::vector<GCodePath> paths;
    paths.emplace_back(line, PathFillKind::Lines, 0, 1.0f, 1.0f, false, 1.0);
    paths.back().points = { IntPoint(1000, 0), IntPoint(2000, 0), IntPoint(2000, 1000), IntPoint(2004, 1000), IntPoint(5000, 3000), IntPoint(5005, 3000), IntPoint(9000, 9000) };
    plan->applySpeedLookAhead(exporter.gcode, paths);
    // The points at x = 2000 and 2004 are 4 apart and merge into their midpoint, 2002. Those at
    // 5000 and 5005 are exactly 5 apart, which is not closer than the limit, so both stay.
    const std::vector<IntPoint> expected{ IntPoint(2000, 0), IntPoint(2002, 1000), IntPoint(5000, 3000), IntPoint(5005, 3000), IntPoint(9000, 9000) };
    EXPECT_EQ(paths[0].points, expected);
    EXPECT_EQ(paths[0].lookahead_speeds.size() > 0, true) << "the look-ahead passes ran";
}

} // namespace
} // namespace plyra::test

// Tests of writing a layer plan: layer head, comments, retraction at layer change, switch code, spiral, seam ramp, lift head.
#include "plan/layer_plan.h"

#include "testsupport/plan_write_fixture.h"
#include "testsupport/gcode_checker.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <utility>
#include <vector>

#include <cmath>

namespace plyra::test
{
namespace
{

using LayerPlanWriteTest = PlanWriteFixture;

TEST_F(LayerPlanWriteTest, LayerStartsWithItsNumberCommentsEachConfigurationOnceAndEndsWithTheElapsedTime)
{
    auto plan = squarePlan(1);
    plan->addTravel(IntPoint(20000, 15000));
    plan->addExtrusionMove(IntPoint(22000, 15000), outerWall(*plan), PathFillKind::Polygons, 0);
    plan->addTravel(IntPoint(25000, 15000));
    plan->addExtrusionMove(IntPoint(27000, 15000), plan->configs_storage.mesh_configs[0].bridge_outer_wall_config, PathFillKind::Polygons, 0);
    const std::string text = write(*plan);
    // A reverse search limited to position 0 can match at the very beginning only, which makes
    // this a test of how the text starts.
    EXPECT_EQ(text.rfind(";LAYER:1\n", 0), 0u) << text;
    EXPECT_EQ(countOf(text, ";LAYER_HEIGHT:0.200000\n"), 1u) << text;
    // The second outer wall follows a travel but has the configuration already announced, so it
    // adds no comment. The bridge is a new configuration and writes the wall type once more,
    // followed by its own line.
    EXPECT_EQ(countOf(text, ";TYPE:WALL-OUTER\n"), 2u) << "once for the walls, once for the bridge:\n" << text;
    EXPECT_NE(text.find(";TYPE:WALL-OUTER\n;TYPE:BRIDGE\n"), std::string::npos) << text;
    EXPECT_NE(text.find(";TIME_ELAPSED:"), std::string::npos);
    // X27 is the end of the last line, 27000 microns written in millimetres. The time has to come
    // after it to cover the whole layer.
    EXPECT_GT(text.find(";TIME_ELAPSED:"), text.find("X27"));
}

TEST_F(LayerPlanWriteTest, RetractionAtLayerChangeOnlyAfterTheFirstLayerAndNotWhenSpiralizing)
{
    struct Case
    {
        int layer_nr;
        bool spiralize;
        bool retracts;
    };
    meshgroup.setSetting("retract_at_layer_change", "true");
    for (const Case& c : { Case{ 1, false, true }, Case{ 0, false, false }, Case{ 1, true, false } })
    {
        meshgroup.setSetting("magic_spiralize", c.spiralize ? "true" : "false");
        // The exporter is set up again for every case, after the setting has changed and before
        // the plan is made, so nothing written for the case before carries over.
        exporter.setUp();
        auto plan = squarePlan(c.layer_nr);
        const std::string text = write(*plan);
        // The text is cut at the first travel move because retractions for travels further on must
        // not be taken for the one at the layer change.
        const std::string head = text.substr(0, text.find("G0"));
        EXPECT_EQ(head.find("E-1") != std::string::npos, c.retracts) << "layer " << c.layer_nr << " spiralize " << c.spiralize << "\n" << text;
        EXPECT_EQ(countOf(text, "T1"), 0u) << "no tool change";
    }
}

TEST_F(LayerPlanWriteTest, RetractedTravelAfterInfillWipesBackAlongTheLineUnlessTheFirmwareRetracts)
{
    meshgroup.setSetting("enable_infill_wipe", "true");
    meshgroup.setSetting("wipe_length", "2");
    for (const bool firmware : { false, true })
    {
        // This setting belongs to the global settings of the exporter, while the two for wiping
        // are set on the mesh group.
        exporter.settings.global.setSetting("machine_firmware_retract", firmware ? "true" : "false");
        exporter.setUp();
        auto plan = makePlan(1, ECombingMode::OFF);
        plan->addTravel(IntPoint(10000, 15000));
        plan->addExtrusionMove(IntPoint(12000, 15000), infill(*plan), PathFillKind::Lines, 0);
        plan->addExtrusionMove(IntPoint(20000, 15000), infill(*plan), PathFillKind::Lines, 0);
        GCodePath& travel = plan->addTravel(IntPoint(20000, 25000), true);
        // The wipe is part of the retraction. Without one, the check that the firmware case has no
        // wipe would pass for the wrong reason.
        ASSERT_TRUE(travel.retract);
        const std::string text = write(*plan);
        // The wipe points are filled in while the plan is written, so they are read afterwards.
        // The travel is the last path of the plan.
        const std::vector<IntPoint>& wipe = plan->extruder_plans[0].paths.back().wipe_points;
        if (firmware)
        {
            EXPECT_TRUE(wipe.empty());
            EXPECT_EQ(text.find(";WIPE_START"), std::string::npos) << text;
        }
        else
        {
            // The last line comes from 12000 and ends at 20000, so 2 mm back along it is 18000.
            EXPECT_EQ(wipe, std::vector<IntPoint>{ IntPoint(18000, 15000) }) << "the last 2 mm of the line, backwards";
            const size_t start = text.find(";WIPE_START");
            ASSERT_NE(start, std::string::npos) << text;
            // Searching from the wipe's start makes sure that the move found belongs to the wipe.
            // The travel to its destination must come after it.
            EXPECT_LT(start, text.find("X18 Y15", start));
            EXPECT_LT(text.find("X18 Y15", start), text.find("X20 Y25")) << text;
        }
    }
}

TEST_F(LayerPlanWriteTest, ARetractedTravelThatStartsWhereTheNozzleIsRetractsAndHopsBeforeItMoves)
{
    // A combed travel's first point is often where the last line ended: that
    // point writes nothing, and the retraction and hop must not go with it.
    for (const bool hop : { false, true })
    {
        exporter.setUp();
        auto plan = squarePlan(1); // ends at (15, 15)
        GCodePath& travel = plan->addTravel(IntPoint(40000, 15000), true);
        // The points are replaced by hand to force the case, whatever route was planned. The first
        // two equal the nozzle's position and cause no move, so the third is the first that is
        // written.
        travel.points = { IntPoint(15000, 15000), IntPoint(15000, 15000), IntPoint(40000, 15000) };
        travel.retract = true;
        travel.perform_z_hop = hop;
        plan->addExtrusionMove(IntPoint(42000, 15000), outerWall(*plan), PathFillKind::Polygons, 0);
        const std::string text = write(*plan);
        const size_t away = text.find("X40 Y15");
        ASSERT_NE(away, std::string::npos) << text;
        const std::string before = text.substr(0, away);
        // The search runs backwards to find the last retraction before the nozzle moves away.
        // F2400 is 40 mm/s in the millimetres per minute of G-code.
        const size_t retraction = before.rfind("\nG1 F2400 E");
        EXPECT_NE(retraction, std::string::npos) << "hop " << hop << ":\n" << text;
        // The layer lies at 0.4 mm, so Z0.8 is the lifted nozzle. It must follow the retraction if
        // a hop was asked for, and must be missing after it otherwise.
        EXPECT_EQ(before.rfind("Z0.8") != std::string::npos && before.rfind("Z0.8") > retraction, hop) << "hop " << hop << ":\n" << text;
    }
}

TEST_F(LayerPlanWriteTest, CombedStretchAndDestinationUseTheCombingSpeed)
{
    auto plan = squarePlan(1);
    GCodePath& travel = plan->addTravel(IntPoint(20000, 15000));
    travel.points = { IntPoint(16000, 16000), IntPoint(18000, 16000), IntPoint(19000, 16000), IntPoint(20000, 15000) };
    // The stretch begins at index 1, so the move to point 0 still has the travel speed of 9000 /
    // 60 = 150 mm/s.
    travel.comb_start = 1;
    travel.comb_end = 3;
    travel.retract = false;
    const std::string text = write(*plan);
    EXPECT_NE(text.find("G0 F9000 X16 Y16"), std::string::npos) << "before the stretch: the travel speed\n" << text;
    EXPECT_NE(text.find("G0 F6000 X18 Y16"), std::string::npos) << "combed: 100 mm/s\n" << text;
    // The line has no F because the feed rate of the combed moves stays in force. A change back to
    // the travel speed would put an F9000 in front of the X and fail the search.
    EXPECT_NE(text.find("G0 X20 Y15"), std::string::npos) << "the destination too\n" << text;
}

TEST_F(LayerPlanWriteTest, ShortTravelBetweenWallsUsesItsOwnSpeedUnlessThatIsZero)
{
    // A speed of 50 mm/s is written as 50 * 60 = F3000. With 0 the move falls back to the ordinary
    // travel speed of 150 mm/s, since a feed rate of 0 would not move the head.
    for (const auto& [setting, expected] : { std::pair{ "50", "G0 F3000 X16 Y16" }, std::pair{ "0", "G0 F9000 X16 Y16" } })
    {
        meshgroup.setSetting("speed_between_wall_travel", setting);
        auto plan = squarePlan(1);
        GCodePath& travel = plan->addTravel(IntPoint(16000, 16000));
        travel.between_walls = true;
        travel.retract = false;
        const std::string text = write(*plan);
        EXPECT_NE(text.find(expected), std::string::npos) << "speed_between_wall_travel=" << setting << "\n" << text;
        EXPECT_EQ(text.find(" F0 "), std::string::npos) << text;
    }
}

TEST_F(LayerPlanWriteTest, ModelSupportSwitchCodeOnlyOnThePeekMachineAtTheSwitchAndAtTheEnd)
{
    struct Case
    {
        const char* what;
        const char* machine_key;
        const char* material;
        bool enabled;
        PrintFeatureType next_layer_first;
        size_t model_codes;
        size_t support_codes;
    };
    // The first two cases differ in how the next layer begins and show that it governs the support
    // code alone. The other three each take away one condition, the setting, the machine or the
    // material, and then neither code is written.
    for (const Case& c : {
             Case{ "next layer starts with support", "420_boreas_x", "PEEK-CF", true, PrintFeatureType::Support, 1, 1 },
             Case{ "next layer starts with model", "420_boreas_x", "PEEK-CF", true, PrintFeatureType::WallOuter, 1, 0 },
             Case{ "switch code disabled", "420_boreas_x", "PEEK-CF", false, PrintFeatureType::Support, 0, 0 },
             Case{ "another machine", "test_printer", "PEEK-CF", true, PrintFeatureType::Support, 0, 0 },
             Case{ "another material", "420_boreas_x", "PLA", true, PrintFeatureType::Support, 0, 0 },
         })
    {
        meshgroup.setSetting("machine_key", c.machine_key);
        meshgroup.setSetting("single_extruder_insert_gcode_before_model_support_switch_enable", c.enabled ? "true" : "false");
        meshgroup.setSetting("single_extruder_prev_model_code", "M117 model next");
        meshgroup.setSetting("single_extruder_prev_support_code", "M117 support next");
        meshgroup.extruders[0]->material_name = c.material;
        exporter.setUp();

        // travel, support, travel, wall, travel: support first, model later
        auto plan = makePlan(1, ECombingMode::OFF);
        plan->addTravelSimple(IntPoint(12000, 12000));
        plan->addExtrusionMove(IntPoint(13000, 12000), plan->configs_storage.support_infill_config[0], PathFillKind::Lines, -1);
        plan->addTravelSimple(IntPoint(15000, 15000));
        plan->addExtrusionMove(IntPoint(17000, 15000), outerWall(*plan), PathFillKind::Polygons, 0);
        // This travel prints nothing, but it is the place where the code for a following support
        // layer is written.
        plan->addTravelSimple(IntPoint(20000, 20000));
        plan->next_layer_first_feature = static_cast<std::uint8_t>(c.next_layer_first);
        const std::string text = write(*plan);
        EXPECT_EQ(countOf(text, "M117 model next"), c.model_codes) << c.what << "\n" << text;
        EXPECT_EQ(countOf(text, "M117 support next"), c.support_codes) << c.what << "\n" << text;
        if (c.model_codes == 1)
        {
            // The bounds put the code between the end of the support line and the end of the first
            // wall line.
            EXPECT_LT(text.find("M117 model next"), text.find("X17 Y15 E")) << "written at the travel before the first wall";
            EXPECT_GT(text.find("M117 model next"), text.find("X13 Y12 E"));
        }
        if (c.support_codes == 1)
        {
            EXPECT_GT(text.find("M117 support next"), text.find("X17 Y15 E")) << "written at the last travel";
        }
    }
}

TEST_F(LayerPlanWriteTest, SpiralRisesOneLayerOverItsLengthAndStaysFlatWhenItHasNoLength)
{
    struct Case
    {
        bool degenerate;
    };
    for (const Case& c : { Case{ false }, Case{ true } })
    {
        exporter.setUp();
        auto plan = makePlan(1, ECombingMode::OFF);
        plan->addTravel(IntPoint(15000, 15000));
        // Three points on the start position give a spiral of length 0. Dividing the way done by
        // it would give a value that is not a number, which is why the text is searched for "nan".
        const std::vector<IntPoint> points = c.degenerate ? std::vector<IntPoint>(3, IntPoint(15000, 15000))
                                                          : std::vector<IntPoint>{ IntPoint(17000, 15000), IntPoint(17000, 17000), IntPoint(15000, 17000), IntPoint(15000, 15000) };
        for (const IntPoint& p : points)
        {
            plan->addExtrusionMove(p, outerWall(*plan), PathFillKind::Polygons, 0, 1.0f, 1.0f, true);
        }
        const std::string text = write(*plan);
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
        if (c.degenerate)
        {
            EXPECT_EQ(exporter.gcode.getCurrentLayerZ(), plan->z);
        }
        else
        {
            // The loop is 4 * 2 = 8 mm long. After the first 2 mm it has risen by a quarter of the
            // 0.2 mm layer, from 0.4 to 0.45, and at the end by all of it, to 0.6.
            EXPECT_NE(text.find(" X17 Y15 Z0.45 E"), std::string::npos) << "a quarter of the way up:\n" << text;
            EXPECT_NE(text.find(" X15 Y15 Z0.6 E"), std::string::npos) << "a whole layer up at the end:\n" << text;
        }
    }
}

TEST_F(LayerPlanWriteTest, SeamRampUpClimbsThroughTheLayerInSteps)
{
    auto plan = squarePlan(1);
    GCodePath& wall = plan->extruder_plans[0].paths.back();
    for (const double fraction : { 0.25, 0.5, 0.75, 1.0 })
    {
        // The height is a fraction of the layer, which reaches from 0.2 to 0.4 mm: a fraction of
        // 0.25 gives 0.2 + 0.25 * 0.2 = 0.25. The position moves along X by the same fraction of a
        // millimetre.
        wall.ramp_up.push_back(RampPoint{ fraction, 1.0, 400, 0, IntPoint(15000 + static_cast<coord_t>(fraction * 1000), 15000) });
    }
    const std::string text = write(*plan);
    size_t at = 0;
    for (const char* step : { " X15.25 Y15 Z0.25 E", " X15.5 Y15 Z0.3 E", " X15.75 Y15 Z0.35 E", " X16 Y15 Z0.4 E" })
    {
        // Each search goes on from the step found before, so steps written in the wrong order
        // fail.
        const size_t found = text.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << text;
        at = found;
    }
}

TEST_F(LayerPlanWriteTest, SeamRampFlowCompensationComesFromThePathsOwnMesh)
{
    // The extrusion written for the first ramp step, for a wall of mesh_index.
    // E is absolute and goes on from one write to the next, so the step's
    // extrusion is its E less the last E of the write before.
    double last_e = 0.0;
    const auto firstRampExtrusion = [this, &last_e](int mesh_index)
    {
        auto plan = squarePlan(1);
        GCodePath& wall = plan->extruder_plans[0].paths.back();
        wall.mesh_index = mesh_index;
        wall.ramp_up.push_back(RampPoint{ 0.5, 1.0, 400, 0, IntPoint(16000, 15000) });
        const std::string text = write(*plan);
        const std::string step = " X16 Y15 Z0.3 E";
        const size_t found = text.find(step);
        EXPECT_NE(found, std::string::npos) << text;
        // The old value is kept before the last E of this text takes its place, as the difference
        // needs the one and the next call the other. Setting up the exporter again between the
        // calls would break this chain.
        const double before = last_e;
        last_e = std::stod(text.substr(text.rfind(" E") + 2));
        return found == std::string::npos ? 0.0 : std::stod(text.substr(found + step.size())) - before;
    };
    const double plain = firstRampExtrusion(-1);
    storage->meshes[0].setSetting("filament_scarf_flow_compensation_ratio", "2");
    const double compensated = firstRampExtrusion(0);
    // The third measurement repeats the first after the ratio of mesh 0 was changed. It would be
    // doubled if a path without a mesh took the settings of the first one.
    const double of_no_mesh = firstRampExtrusion(-1);
    EXPECT_NEAR(compensated, 2 * plain, 1e-4);
    EXPECT_NEAR(plain, of_no_mesh, 1e-9) << "a path of no mesh ramps at the plain flow";
}

TEST_F(LayerPlanWriteTest, SmallLayerLiftsTheHeadMovesTowardsTheCentreAndWaits)
{
    meshgroup.setSetting("cool_lift_head", "true");
    auto plan = squarePlan(1);
    plan->extruder_plans[0].extra_time = 2.0;
    const std::string text = write(*plan);
    const size_t comment = text.find(";Small layer, adding delay");
    ASSERT_NE(comment, std::string::npos) << text;
    // The searches begin at the comment, so moves of the layer itself are not matched. The lift is
    // 3 mm above the layer's 0.4.
    const size_t lift = text.find("Z3.4", comment);
    // The head stands at (15, 15). Going 20 mm along the diagonal adds 20 / sqrt(2) = 14.142 to
    // both coordinates.
    const size_t away = text.find(" X29.142 Y29.142", comment);
    // The two seconds of extra time are written in milliseconds.
    const size_t delay = text.find("G4 P2000", comment);
    EXPECT_NE(lift, std::string::npos) << text;
    EXPECT_NE(away, std::string::npos) << "20 mm towards (100, 100):\n" << text;
    EXPECT_NE(delay, std::string::npos) << text;
    EXPECT_LT(lift, away);
    EXPECT_LT(away, delay);
}

//! The feed rate in force on each move line that extrudes, as "G1"/"G2"/"G3" and F value, in order.
std::vector<std::pair<std::string, std::string>> extrusionFeedRates(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> rates;
    std::istringstream lines(text);
    // A feed rate stays in force until another F is read, also one from a travel line. The
    // variable therefore lives outside the loop over the lines.
    std::string feed_rate;
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        bool extrudes = false;
        for (std::string word; words >> word;)
        {
            if (word[0] == 'F')
            {
                feed_rate = word.substr(1);
            }
            extrudes = extrudes || word[0] == 'E';
        }
        // A retraction is a G1 with an E word too and would be listed, so the comparison of speeds
        // needs a text without one.
        if (extrudes && (command == "G1" || command == "G2" || command == "G3"))
        {
            rates.emplace_back(command, feed_rate);
        }
    }
    return rates;
}

TEST_F(LayerPlanWriteTest, OuterWallsAreWrittenAsArcsWhenArcFittingIsOn)
{
    std::string wall_feed_rate; // of the wall written as lines
    // The run without arcs has to come first because it supplies the feed rate that the run with
    // arcs is compared with.
    for (const bool arcs : { false, true })
    {
        meshgroup.setSetting("enable_arc_fitting", arcs ? "true" : "false");
        exporter.setUp();
        exporter.gcode.writeTravel(IntPoint(0, 0), 150); // the wall starts after a travel at the travel speed
        auto plan = makePlan(1, ECombingMode::OFF);
        constexpr int segments = 48;
        plan->addTravel(IntPoint(25000, 20000));
        for (int i = 1; i <= segments; ++i)
        {
            // The travel already stands at angle 0, so the loop starts at 1. Steps of 360 / 48 =
            // 7.5 degrees lead round a circle of 5 mm radius and back to (25000, 20000).
            const double angle = 2 * M_PI * i / segments;
            plan->addExtrusionMove(IntPoint(20000 + std::llround(5000 * std::cos(angle)), 20000 + std::llround(5000 * std::sin(angle))), outerWall(*plan), PathFillKind::Polygons, 0);
        }
        const std::string text = write(*plan);
        const bool has_arc = text.find("\nG2 ") != std::string::npos || text.find("\nG3 ") != std::string::npos;
        EXPECT_EQ(has_arc, arcs) << text;
        EXPECT_TRUE(checkGCode(text, "\n").problems.empty()) << text;
        // Every move of the wall, arc or line, runs at the wall's speed, also
        // the first one after the travel (whose feed rate is the travel's).
        const auto rates = extrusionFeedRates(text);
        ASSERT_FALSE(rates.empty()) << text;
        if (! arcs)
        {
            wall_feed_rate = rates.front().second;
        }
        for (const auto& [command, feed_rate] : rates)
        {
            EXPECT_EQ(feed_rate, wall_feed_rate) << command << " in\n" << text;
        }
    }
}

//! Numbers as a decimal-comma locale writes them, grouped by thousands.
struct CommaDecimals : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds the character of value 1, which means groups of a single digit: 1000 would
    // be written as 1.0.0.0.
    std::string do_grouping() const override { return "\1"; }
};

TEST_F(LayerPlanWriteTest, LayerCommentsKeepTheirFormatWhateverTheStreamsLocale)
{
    // The locale takes over the facet made with new and deletes it with its last copy, so no other
    // owner is needed.
    exporter.out.imbue(std::locale(std::locale::classic(), new CommaDecimals));
    exporter.out << std::fixed;
    // A number of four digits makes any grouping by the stream visible in the layer comment.
    auto plan = makePlan(1000, ECombingMode::OFF);
    plan->addTravel(IntPoint(15000, 15000));
    plan->addExtrusionMove(IntPoint(17000, 15000), outerWall(*plan), PathFillKind::Polygons, 0);
    const std::string text = write(*plan);
    EXPECT_NE(text.find(";LAYER:1000\n"), std::string::npos) << text;
    const std::size_t height = text.find(";LAYER_HEIGHT:");
    ASSERT_NE(height, std::string::npos) << text;
    // The expected text has six decimals and a point, as std::to_string does not look at the
    // stream's locale or its flags.
    EXPECT_EQ(text.substr(height, text.find('\n', height) - height), ";LAYER_HEIGHT:" + std::to_string(outerWall(*plan).getLayerThickness() / 1000.0)) << text;
}

TEST_F(LayerPlanWriteTest, RaftLayerWithoutRaftTemperaturesKeepsTheNormalOnes)
{
    auto plan = makePlan(-1, ECombingMode::OFF, 1);
    ASSERT_TRUE(plan->is_raft_layer);
    plan->addTravel(IntPoint(15000, 15000));
    plan->addExtrusionMove(IntPoint(17000, 15000), plan->configs_storage.raft_base_config, PathFillKind::Lines, -1);
    // The string is declared outside because the macro runs the assignment in a block of its own,
    // and the text is needed after it.
    std::string text;
    ASSERT_NO_THROW(text = write(*plan));
    EXPECT_NE(text.find("T1"), std::string::npos);
    EXPECT_NE(text.find("M109 T1 S215"), std::string::npos) << "a first use starts at the initial-layer temperature:\n" << text;
}

} // namespace
} // namespace plyra::test

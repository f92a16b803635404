// Tests of the layer-plan buffer: holding plans back, connecting travels, temperature inserts, and a whole file through it.
#include "plan/layer_plan_buffer.h"

#include "testsupport/plan_write_fixture.h"
#include "testsupport/gcode_checker.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include <cmath>
#include <string>

namespace plyra::test
{
namespace
{

class LayerPlanBufferTest : public PlanWriteFixture
{
public:
    std::unique_ptr<LayerPlanBuffer> buffer;

    void SetUp() override
    {
        PlanWriteFixture::SetUp();
        buffer = std::make_unique<LayerPlanBuffer>(&meshgroup, nullptr, exporter.gcode);
        buffer->preheat.setConfig(exporter.settings.global, exporter.settings.list());
    }

    //! A plan whose extrusion is a line of ten 20 mm segments along y = 15 mm from x = 10 mm.
    std::unique_ptr<LayerPlan> longLinePlan(int layer_nr)
    {
        auto plan = makePlan(layer_nr, ECombingMode::OFF);
        plan->addTravel(IntPoint(10000, 15000));
        for (int k = 1; k <= 10; ++k)
        {
            plan->addExtrusionMove(IntPoint(10000 + 20000 * k, 15000), infill(*plan), PathFillKind::Lines, 0);
        }
        return plan;
    }
};

TEST_F(LayerPlanBufferTest, KeepsFivePlansBackAndFlushWritesTheRestInOrder)
{
    for (int layer_nr = 0; layer_nr < 5; ++layer_nr)
    {
        buffer->handle(squarePlan(layer_nr), exporter.gcode);
    }
    EXPECT_EQ(exporter.take(), "") << "nothing leaves before a sixth plan arrives";
    buffer->handle(squarePlan(5), exporter.gcode);
    const std::string first = exporter.take();
    EXPECT_EQ(countOf(first, ";LAYER:"), 1u);
    EXPECT_EQ(first.rfind(";LAYER:0\n", 0), 0u);
    EXPECT_EQ(buffer->buffer.size(), 5u);

    buffer->flush();
    const std::string rest = exporter.take();
    size_t at = 0;
    for (int layer_nr = 1; layer_nr <= 5; ++layer_nr)
    {
        const size_t found = rest.find(";LAYER:" + std::to_string(layer_nr) + "\n", at);
        ASSERT_NE(found, std::string::npos) << "layer " << layer_nr;
        at = found;
    }
    EXPECT_TRUE(buffer->buffer.empty());
}

TEST_F(LayerPlanBufferTest, ConnectingTravelEndsTheOlderPlanAtTheNewestPlansStart)
{
    buffer->handle(squarePlan(0), exporter.gcode);
    auto newest = makePlan(1, ECombingMode::OFF);
    newest->addTravel(IntPoint(25000, 25000));
    newest->addExtrusionMove(IntPoint(27000, 25000), outerWall(*newest), PathFillKind::Polygons, 0);
    buffer->handle(std::move(newest), exporter.gcode);
    const LayerPlan& older = *buffer->buffer.front();
    EXPECT_EQ(older.last_planned_position, IntPoint(25000, 25000));
    EXPECT_EQ(older.next_layer_first_feature, static_cast<std::uint8_t>(PrintFeatureType::WallOuter));
}

TEST_F(LayerPlanBufferTest, ConnectingTravelAcrossAnExtruderChangeGoesToTheOldExtrudersEndPosition)
{
    auto older = squarePlan(0);
    older->setExtruder(1);
    older->addTravel(IntPoint(20000, 20000));
    older->addExtrusionMove(IntPoint(22000, 20000), infill(*older), PathFillKind::Lines, 0);
    buffer->handle(std::move(older), exporter.gcode);
    buffer->handle(squarePlan(1), exporter.gcode);
    EXPECT_EQ(buffer->buffer.front()->last_planned_position, IntPoint(1000, 2000)) << "the absolute end position of extruder 1";
}

TEST_F(LayerPlanBufferTest, EmptyNewestPlanIsDiscardedWithoutBeingWritten)
{
    buffer->handle(squarePlan(0), exporter.gcode);
    buffer->handle(makePlan(1, ECombingMode::OFF), exporter.gcode);
    ASSERT_EQ(buffer->buffer.size(), 1u);
    EXPECT_EQ(buffer->buffer.front()->next_layer_first_feature, 0) << "no connecting travel to an empty plan";
    buffer->flush();
    const std::string text = exporter.take();
    EXPECT_EQ(countOf(text, ";LAYER:"), 1u);
    EXPECT_EQ(countOf(text, ";LAYER:1"), 0u);
}

TEST_F(LayerPlanBufferTest, PreheatBetweenLayersIsInsertedHalfTheHeatingTimeBeforeTheEndAndWrittenThere)
{
    exporter.settings.global.setSetting("enable_preheat", "true");
    exporter.setUp();
    buffer->handle(longLinePlan(0), exporter.gcode);
    buffer->handle(squarePlan(1), exporter.gcode);

    ExtruderPlan& first = buffer->buffer.front()->extruder_plans[0];
    const ExtruderPlan& second = buffer->buffer.back()->extruder_plans[0];
    EXPECT_EQ(first.required_start_temperature, 215) << "the first layer's temperature";
    EXPECT_EQ(second.required_start_temperature, 210);
    EXPECT_EQ(exporter.gcode.getExtruderAttributes(0).initial_temperature, 215);
    EXPECT_EQ(exporter.gcode.getExtruderAttributes(1).initial_temperature, 175) << "the other extruder starts at standby";

    // The insert for the second layer sits in the extrusion path of the first, half the cooling time before its end.
    const double lead = std::min(0.5 * buffer->preheat.getTimeToChangeTemperature(0, 215, 210, true), first.estimates.getTotalTime());
    ASSERT_GT(lead, 0.0);
    ASSERT_FALSE(first.inserts.empty());
    const NozzleTempInsert& insert = first.inserts.back();
    EXPECT_EQ(insert.path_idx, 1u);
    EXPECT_EQ(insert.temperature, 210);
    EXPECT_TRUE(insert.enabled);
    EXPECT_NEAR(insert.time_after_path_start, first.paths[1].estimates.getTotalTime() - lead, 1e-9);

    // The insert falls due once that share of the 200 mm line is written (the flush deletes the plan).
    const double share = insert.time_after_path_start / first.paths[1].estimates.getTotalTime();
    buffer->flush();
    const std::string text = exporter.take();
    const size_t command = text.find("M104 T0 S210");
    ASSERT_NE(command, std::string::npos) << text;
    const int due_point = static_cast<int>(std::floor(share * 10)) + 1; // the first point whose written share exceeds it
    ASSERT_GE(due_point, 2);
    EXPECT_LT(command, text.find(" X" + std::to_string(10 + 20 * due_point) + " Y15 E")) << text;
    EXPECT_GT(command, text.find(" X" + std::to_string(10 + 20 * (due_point - 1)) + " Y15 E")) << text;
}

TEST_F(LayerPlanBufferTest, SyntheticPrintThroughTheBufferMakesAValidFile)
{
    exporter.settings.global.setSetting("enable_preheat", "true");
    exporter.setUp();
    GCodeExport& gcode = exporter.gcode;
    const std::vector<bool> used{ true, true };
    const std::vector<double> zeros{ 0, 0 };
    const std::vector<std::string> names{ "PLA", "PLA" };
    gcode.writeHeaderBlock(used, 0.0, zeros, zeros, names, names);
    gcode.startExtruder(0);
    gcode.writeExtruderStartCode();
    gcode.setLayerCount(8);

    for (int layer_nr = 0; layer_nr < 8; ++layer_nr)
    {
        auto plan = layer_nr == 0 ? longLinePlan(0) : squarePlan(layer_nr);
        if (layer_nr % 3 == 2)
        {
            // A visit of the second extruder, printing infill beside the square.
            plan->setExtruder(1);
            plan->addTravel(IntPoint(20000, 20000));
            plan->addExtrusionMove(IntPoint(25000, 20000), infill(*plan), PathFillKind::Lines, 0);
        }
        buffer->handle(std::move(plan), gcode);
    }
    buffer->flush();
    gcode.finalize("M84");
    std::vector<double> volumes{ gcode.getTotalFilamentUsed(0), gcode.getTotalFilamentUsed(1) };
    ASSERT_TRUE(gcode.rewriteHeaderBlock(used, gcode.getSumTotalPrintTimes(), volumes, zeros, names, names));

    const std::string text = exporter.out.str();
    const GCodeCheck check = checkGCode(text, "\n");
    EXPECT_TRUE(check.problems.empty()) << check.problems.front();

    size_t at = text.find(";END_OF_HEADER");
    ASSERT_NE(at, std::string::npos);
    for (int layer_nr = 0; layer_nr < 8; ++layer_nr)
    {
        const size_t layer = text.find(";LAYER:" + std::to_string(layer_nr) + "\n", at);
        ASSERT_NE(layer, std::string::npos) << "layer " << layer_nr;
        const size_t next = text.find(";LAYER:", layer + 1);
        const std::string body = text.substr(layer, next == std::string::npos ? std::string::npos : next - layer);
        EXPECT_NE(body.find(";TYPE:"), std::string::npos) << body;
        const size_t elapsed = body.find(";TIME_ELAPSED:");
        ASSERT_NE(elapsed, std::string::npos) << body;
        EXPECT_GT(elapsed, body.find(";TYPE:")) << "the elapsed time closes the layer";
        at = layer;
    }
    EXPECT_NE(text.find(";LAYER_HEIGHT:"), std::string::npos);
    EXPECT_GE(countOf(text, "\nT1\n"), 2u);

    // Where the temperature commands of the visiting extruder sit: after each
    // hand-over back, within the same layer, a standby command for the idle
    // nozzle; before each visit, the last command for it asks for more than
    // its standby temperature (a preheat, or a standby that kept it warm
    // because it was idle too briefly to cool).
    const double standby = 175.0;
    std::istringstream lines(text.substr(text.find(";END_OF_HEADER")));
    std::optional<double> idle_command; // the last temperature commanded for the nozzle of extruder 1 while it was idle
    bool standby_due = false;
    int visits = 0;
    int line_nr = 0;
    for (std::string line; std::getline(lines, line); ++line_nr)
    {
        if (line.rfind("M104 T1 S", 0) == 0)
        {
            idle_command = std::stod(line.substr(9));
            standby_due = false;
        }
        else if (line == "T1")
        {
            ++visits;
            ASSERT_TRUE(idle_command.has_value()) << "visit " << visits << " (line " << line_nr << ")";
            EXPECT_GT(*idle_command, standby) << "visit " << visits << " (line " << line_nr << ") starts from a nozzle left at its standby temperature";
        }
        else if (line == "T0")
        {
            idle_command.reset();
            standby_due = true;
        }
        else if (line.rfind(";LAYER:", 0) == 0)
        {
            EXPECT_FALSE(standby_due) << "the hand-over before line " << line_nr << " has no standby command for the idle nozzle in its layer";
        }
    }
    EXPECT_EQ(visits, 2);
}

} // namespace
} // namespace plyra::test

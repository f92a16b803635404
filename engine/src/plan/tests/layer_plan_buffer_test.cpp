// Tests of the layer-plan buffer: holding plans back, connecting travels, temperature inserts, and a whole file through it.
#include "plan/layer_plan_buffer.h"

#include "testsupport/plan_write_fixture.h"
#include "testsupport/gcode_checker.h"

#include <gtest/gtest.h>

#include <map>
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

TEST_F(LayerPlanBufferTest, EmptyPlansAreDiscardedAndTheirLayersKeepABareBlockInOrder)
{
    // Empty plans before any other, between two, and last.
    buffer->handle(makePlan(0, ECombingMode::OFF), exporter.gcode);
    EXPECT_EQ(exporter.take().rfind(";LAYER:0\n;TIME_ELAPSED:", 0), 0u) << "with nothing held, the bare block is written at once";
    EXPECT_TRUE(buffer->buffer.empty());

    buffer->handle(squarePlan(1), exporter.gcode);
    buffer->handle(makePlan(2, ECombingMode::OFF), exporter.gcode);
    ASSERT_EQ(buffer->buffer.size(), 1u);
    EXPECT_EQ(buffer->buffer.front()->next_layer_first_feature, 0) << "no connecting travel to an empty plan";
    buffer->handle(squarePlan(3), exporter.gcode);
    buffer->handle(makePlan(4, ECombingMode::OFF), exporter.gcode);
    EXPECT_EQ(exporter.take(), "") << "the bare blocks wait for the plans before them";
    buffer->flush();
    const std::string text = exporter.take();

    // Each block: its number, whether the elapsed time follows its ";LAYER:" line at once, and that time.
    std::vector<int> numbers;
    std::vector<bool> bare;
    std::vector<std::string> elapsed;
    std::istringstream lines(text);
    std::string previous;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            numbers.push_back(std::stoi(line.substr(7)));
            bare.push_back(false);
        }
        else if (line.rfind(";TIME_ELAPSED:", 0) == 0)
        {
            bare.back() = previous.rfind(";LAYER:", 0) == 0;
            elapsed.push_back(line);
        }
        previous = line;
    }
    EXPECT_EQ(numbers, (std::vector<int>{ 1, 2, 3, 4 }));
    EXPECT_EQ(bare, (std::vector<bool>{ false, true, false, true }));
    ASSERT_EQ(elapsed.size(), 4u);
    EXPECT_EQ(elapsed[1], elapsed[0]) << "a layer that prints nothing takes no time";
    EXPECT_NE(elapsed[2], elapsed[1]);
    EXPECT_EQ(elapsed[3], elapsed[2]);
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

//! One extrusion move of a written print: its layer, its tool, and the temperature last commanded to that tool.
struct HeatedMove
{
    int layer;
    int tool;
    double temperature;
    bool opens_run; //!< the first extrusion after the layer's start or a tool change
};

/*!
 * The extrusion moves of \p text with the temperature each tool was last
 * commanded to (M104 or M109), starting from the exporter's initial
 * temperatures, which the start code would have waited for.
 */
std::vector<HeatedMove> heatedMoves(const std::string& text, const GCodeExport& gcode, int tools)
{
    std::map<int, double> commanded;
    for (int tool = 0; tool < tools; ++tool)
    {
        commanded[tool] = gcode.getExtruderAttributes(tool).initial_temperature;
    }
    std::vector<HeatedMove> moves;
    int layer = -1;
    int tool = 0;
    bool opens_run = true;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            layer = std::stoi(line.substr(7));
            opens_run = true;
        }
        else if (line.size() == 2 && line[0] == 'T')
        {
            tool = line[1] - '0';
            opens_run = true;
        }
        else if (line.rfind("M104 T", 0) == 0 || line.rfind("M109 T", 0) == 0)
        {
            commanded[std::stoi(line.substr(6))] = std::stod(line.substr(line.find(" S") + 2));
        }
        else if (line.rfind("G1 ", 0) == 0 && line.find(" E") != std::string::npos && (line.find(" X") != std::string::npos || line.find(" Y") != std::string::npos))
        {
            moves.push_back(HeatedMove{ layer, tool, commanded[tool], opens_run });
            opens_run = false;
        }
    }
    return moves;
}

/*!
 * The nozzle prints the first layer at its first-layer temperature and from
 * then on at its printing temperature, whether temperatures are planned
 * ahead ("enable_preheat") or not, with one extruder or two taking turns.
 */
TEST_F(LayerPlanBufferTest, EveryLayerAfterTheFirstStartsPrintingAtThePrintTemperature)
{
    const struct
    {
        int extruders;
        bool preheat;
        const char* first_layer; //!< "material_print_temperature_layer_0"
        const char* initial;     //!< "material_initial_print_temperature"
    } cases[] = {
        { 1, false, "215", "200" }, { 1, false, "210", "200" }, { 1, true, "215", "200" }, { 1, true, "210", "200" },
        { 2, false, "215", "200" }, { 2, false, "210", "200" }, { 2, true, "215", "200" }, { 2, true, "210", "200" },
        { 2, false, "215", "0" }, // no initial print temperature: a switch heats straight to the print temperature
    };
    constexpr double print = 210;
    constexpr int layers = 8;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.extruders) + " extruder(s), preheat " + (c.preheat ? "on" : "off") + ", first layer " + c.first_layer + ", initial " + c.initial);
        for (SettingsBase* settings : { static_cast<SettingsBase*>(&meshgroup), &exporter.settings.global })
        {
            settings->setSetting("enable_preheat", c.preheat ? "true" : "false");
            settings->setSetting("material_print_temperature_layer_0", c.first_layer);
            settings->setSetting("material_initial_print_temperature", c.initial);
        }
        exporter.setUp();
        buffer = std::make_unique<LayerPlanBuffer>(&meshgroup, nullptr, exporter.gcode);
        buffer->preheat.setConfig(exporter.settings.global, exporter.settings.list());

        // Two extruders take turns as the writer orders them: each layer starts with the one that ended the layer before.
        for (int layer_nr = 0; layer_nr < layers; ++layer_nr)
        {
            const int first = c.extruders == 2 ? layer_nr % 2 : 0;
            auto plan = makePlan(layer_nr, ECombingMode::OFF, first);
            // Lines of 200 mm: long enough that a change planned ahead lands inside the layer before.
            const auto printLine = [&](coord_t y) {
                plan->addTravel(IntPoint(10000, y));
                for (int k = 1; k <= 10; ++k)
                {
                    plan->addExtrusionMove(IntPoint(10000 + 20000 * k, y), infill(*plan), PathFillKind::Lines, 0);
                }
            };
            printLine(15000);
            if (c.extruders == 2)
            {
                plan->setExtruder(1 - first);
                printLine(25000);
            }
            buffer->handle(std::move(plan), exporter.gcode);
        }
        buffer->flush();
        const std::string text = exporter.take();

        const double first_layer = std::stod(c.first_layer);
        const std::vector<HeatedMove> moves = heatedMoves(text, exporter.gcode, c.extruders);
        ASSERT_FALSE(moves.empty());
        int runs = 0;
        std::vector<std::string> problems;
        for (const HeatedMove& move : moves)
        {
            const std::string where = "T" + std::to_string(move.tool) + " on layer " + std::to_string(move.layer) + " at " + std::to_string(static_cast<int>(move.temperature));
            // Planned ahead, the change towards the next layer's temperature may come before the first layer ends.
            if (move.layer == 0 && move.opens_run && move.temperature != first_layer)
            {
                problems.push_back(where + ": starts the first layer away from its temperature");
            }
            if (move.layer > 0 && move.opens_run)
            {
                ++runs;
                if (move.temperature != print)
                {
                    problems.push_back(where + ": starts printing away from the print temperature");
                }
            }
            if (move.layer > 0 && first_layer != print && move.temperature == first_layer)
            {
                problems.push_back(where + ": still the first layer's temperature");
            }
            if (move.temperature < 150)
            {
                problems.push_back(where + ": a cold nozzle");
            }
        }
        EXPECT_EQ(runs, (layers - 1) * c.extruders);
        problems.resize(std::min<size_t>(problems.size(), 4));
        EXPECT_EQ(problems, std::vector<std::string>{}) << text;
        EXPECT_EQ(text.find(" S0\n"), std::string::npos) << "no nozzle is switched off while the print goes on";
    }
}

} // namespace
} // namespace plyra::test

// Tests of following inserted G-code: extruder start code, clean-up code, switch code and the switch temperature simulation.
#include "export/gcode_export.h"

#include "testsupport/gcode_export_fixture.h"
#include "testsupport/printer_reading.h"
#include "export/gcode_words.h"
#include "export/preheat.h"
#include "utils/slice_abandoned.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace plyra
{

using test::ExporterUnderTest;

TEST(GCodeWords, WordsAreFoundByLetterInAnyOrder)
{
    const GCodeWords words("M109 s215 T1 ; wait for T2");
    EXPECT_TRUE(words.isCommand('M', 109));
    EXPECT_EQ(words.integer('T'), 1);
    EXPECT_EQ(words.number('S'), 215.0);
    EXPECT_FALSE(words.has('X'));

    const GCodeWords packed("N12 G01X10.5Y-2E.5");
    EXPECT_TRUE(words.isCommand('M', 109));
    EXPECT_TRUE(packed.isCommand('G', 1));
    EXPECT_FALSE(packed.isCommand('G', 10));
    EXPECT_EQ(packed.number('X'), 10.5);
    EXPECT_EQ(packed.number('Y'), -2.0);
    EXPECT_EQ(packed.number('E'), 0.5);

    EXPECT_THROW(GCodeWords("G1 E").number('E'), std::invalid_argument);
    EXPECT_THROW(GCodeWords("G1 E" + std::string(400, '9')).number('E'), std::out_of_range);
    EXPECT_THROW(GCodeWords("M104 T99999999999 S1").integer('T'), std::out_of_range);
    EXPECT_TRUE(GCodeWords(" ; only a comment").empty());
    EXPECT_FALSE(GCodeWords("G10").isCommand('G', 1));
}

TEST(GCodeInsertedCode, ExtruderStartCodeLeavesItsNetRetraction)
{
    const struct
    {
        const char* code;
        int extruder;
        double net;
    } cases[] = {
        { "G92 E0\nG1 E-5", 0, -5.0 },
        { "G92 E0\nG1 E-5\nG1 E0", 0, -5.0 }, // after a negative E the position counts as 0
        { "G92 E0\nG1 E-5\nG1 E5", 0, 0.0 },
        { "G92 E0\n\n\nG1 E-5 F1200", 0, -5.0 }, // empty lines are skipped
        { "T1\nG92 E0\nG1 E-3", 0, 0.0 },          // another tool's retraction
        { "T1\nG92 E0\nG1 E-3", 1, -3.0 },
        { "T99\nG1 E-3", 0, -3.0 },                // a tool that does not exist is ignored
        { "G0 X10 E-4\nG1 X5 ; E-4 in a comment", 0, 0.0 },
        { "G1 E-2147483648", 0, 0.0 },             // out of the followed range
    };
    for (const auto& c : cases)
    {
        ExporterUnderTest exporter;
        exporter.setUp();
        EXPECT_EQ(exporter.gcode.interpretExtruderStartCode(c.extruder, c.code), c.net) << c.code;
    }
    ExporterUnderTest exporter;
    exporter.setUp();
    EXPECT_THROW(exporter.gcode.interpretExtruderStartCode(0, "G1 Eabc"), SliceAbandoned);
    exporter.gcode.interpretExtruderStartCode(0, "M106 P1 S255\nM106 S51");
    EXPECT_DOUBLE_EQ(exporter.gcode.getFanSpeed(1), 100.0);
    EXPECT_DOUBLE_EQ(exporter.gcode.getFanSpeed(0), 20.0);
}

TEST(GCodeInsertedCode, CleanUpCodeTakesItsTravelBackAndForthPlusThreeSeconds)
{
    ExporterUnderTest exporter;
    exporter.settings.global.setSetting("machine_extruder_clean_up_code", "G0 X10 Y10 F6000");
    exporter.setUp();
    exporter.gcode.interpretCleanUpCode(0, 0, 0, 100.0);
    EXPECT_NEAR(exporter.gcode.getEstimateCalculator().getExtraTime(), 2 * 14.142136 / 100.0 + 3.0, 1e-6);
}

TEST(GCodeInsertedCode, CleanUpCodeFollowsFilamentAndNeverDividesByZero)
{
    ExporterUnderTest exporter;
    exporter.settings.global.setSetting("machine_extruder_clean_up_code", "G92 E0\nG1 E10 F0\nG1 E8 F600\nG0 X5 Y5 F0\nG1 Z3 F0");
    exporter.setUp();
    exporter.gcode.interpretCleanUpCode(0, 0, 0, 0.0);
    EXPECT_DOUBLE_EQ(exporter.gcode.getCurrentEValue(), 8.0);
    EXPECT_DOUBLE_EQ(exporter.gcode.getExtruderAttributes(0).retraction_e_amount_current, 2.0);
    const double extra = exporter.gcode.getEstimateCalculator().getExtraTime();
    EXPECT_TRUE(std::isfinite(extra));
    EXPECT_NEAR(extra, 8.0 / (2 * 10.0) + 3.0, 1e-9); // only the E move with a speed is timed, by its E value
}

TEST(GCodeInsertedCode, SwitchCodeDwellsFansAndTravels)
{
    ExporterUnderTest exporter;
    exporter.setUp();
    IntPoint end(0, 0);
    exporter.gcode.interpretSwitchCode(0, "  G4 P500  \nG4 S2\nM106 P1 S255\nG0 X10 Y0 F600\nG0 X20 Y0 F0", IntPoint(0, 0), end);
    EXPECT_NEAR(exporter.gcode.getEstimateCalculator().getExtraTime(), 0.5 + 2.0 + 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(exporter.gcode.getFanSpeed(1), 100.0);
    EXPECT_EQ(end, IntPoint(20000, 0));

    exporter.gcode.interpretSwitchCode(0, "G1 E-3 F1800", IntPoint(0, 0), end);
    EXPECT_DOUBLE_EQ(exporter.gcode.getExtruderAttributes(0).retraction_e_amount_current, 3.0);
    EXPECT_DOUBLE_EQ(exporter.gcode.getCurrentEValue(), -3.0);
}

TEST(GCodeInsertedCode, ChangesOfInsertedCodeAreReadFromItsCommands)
{
    struct Flags
    {
        bool extrusion_mode, positioning, units, e_coordinate;
    };
    const struct
    {
        const char* code;
        Flags changes; //!< extrusion mode, positioning, units, E coordinate
    } cases[] = {
        { "G28 ;home\nG1 Z5 F3000\nM104 S200", { false, false, false, false } },
        { "M83 ;relative for the purge", { true, false, false, false } },
        { "g91\nG1 Z2\ng90", { false, true, false, false } },
        { "G20", { false, false, true, false } },
        { "G92 E0", { false, false, false, true } },
        { "G92", { false, false, false, true } }, // every axis to 0
        { "G92 Z0.2", { false, false, false, false } },
        { "G1 X5 E10 F1500", { false, false, false, true } },
        { "G0X1E-2", { false, false, false, true } },
        { "; M83 only in a comment\nM117 G91 in a message", { false, false, false, false } },
        { "G1 E", { false, false, false, true } }, // a malformed word is no error here
        // As sent by a host: line numbers and checksums, which the firmware takes off before it reads the command.
        { "N10 M83*35", { true, false, false, false } },
        { "n20 g91*17\nN21 G1 Z2*40", { false, true, false, false } },
        { "N5 G20*99", { false, false, true, false } },
        { "N7 G92 E0*6", { false, false, false, true } },
        { "G1 Z5*12 E3", { false, false, false, false } }, // nothing after the checksum is read
        // A lone carriage return ends a line for the firmware as a newline does.
        { "G28\rM83\rG1 Z2", { true, false, false, false } },
    };
    for (const auto& c : cases)
    {
        const InsertedCodeChanges changes = changesOfInsertedCode(c.code, 'E');
        EXPECT_EQ(changes.extrusion_mode, c.changes.extrusion_mode) << c.code;
        EXPECT_EQ(changes.positioning, c.changes.positioning) << c.code;
        EXPECT_EQ(changes.units, c.changes.units) << c.code;
        EXPECT_EQ(changes.e_coordinate, c.changes.e_coordinate) << c.code;
    }
}


namespace
{

/*!
 * Starts layer 0 at Z 0.2 mm and prints one 10 mm line from the origin with
 * 1 mm of filament; returns that amount of filament (mm³) for the next lines.
 */
double printFirstLine(ExporterUnderTest& exporter)
{
    exporter.gcode.writeUncountedLine(";LAYER:0");
    exporter.gcode.setCurrentLayerZ(200);
    const double one_mm_of_filament_per_10_mm = exporter.gcode.getExtruderAttributes(0).filament_area * 0.1;
    exporter.gcode.writeTravel(IntPoint(0, 0), 100);
    exporter.gcode.writeExtrusion(IntPoint(10000, 0), 30, one_mm_of_filament_per_10_mm, PrintFeatureType::WallInner);
    return one_mm_of_filament_per_10_mm;
}

} // namespace

TEST(GCodeInsertedCode, EveryInsertedCodeLeavesThePrinterInTheModesTheNextMovesAreWrittenFor)
{
    // What printers' own codes do for a purge line or a park: each leaves the
    // printer in a mode, or at an E, that the moves after it are not written for.
    const char* codes[] = { "M83", "M82", "G91\nG1 Z2 F600", "G20", "G92 E7", "G92", "G92 E0\nG1 E-3 F1200", "N10 M83*35", "N1 G91*50\rN2 G1 Z2 F600*45" };
    enum class Where
    {
        ExtruderStart,
        ExtruderEnd,
        CleanUp
    };
    for (const char* code : codes)
    {
        for (const Where where : { Where::ExtruderStart, Where::ExtruderEnd, Where::CleanUp })
        {
            for (const bool relative : { false, true })
            {
                const std::string name = std::string(code) + (where == Where::ExtruderStart ? " as extruder start code" : where == Where::ExtruderEnd ? " as extruder end code" : " as clean-up code")
                                       + (relative ? ", relative" : ", absolute");
                ExporterUnderTest exporter;
                exporter.settings.global.setSetting("relative_extrusion", relative ? "true" : "false");
                exporter.settings.global.setSetting(where == Where::ExtruderStart ? "machine_extruder_start_code"
                                                    : where == Where::ExtruderEnd ? "machine_extruder_end_code"
                                                                                  : "machine_extruder_clean_up_code",
                                                    code);
                exporter.setUp();
                const double one_mm_of_filament_per_10_mm = printFirstLine(exporter);
                if (where != Where::CleanUp)
                {
                    exporter.gcode.switchExtruder(1, test::testRetraction());
                    exporter.gcode.writeExtruderStartCode();
                }
                exporter.gcode.writeExtrusion(IntPoint(10000, 10000), 30, one_mm_of_filament_per_10_mm, PrintFeatureType::WallInner, false, 0, where == Where::CleanUp);
                const std::string text = exporter.take();
                const std::vector<test::PrinterMove> moves = test::readAsPrinter(text, "E");
                ASSERT_FALSE(moves.empty()) << name;
                const test::PrinterMove& last = moves.back();
                EXPECT_NEAR(last.x1, 10.0, 1e-9) << name << ":\n" << text;
                EXPECT_NEAR(last.y1, 10.0, 1e-9) << name << ":\n" << text;
                EXPECT_NEAR(last.z1, 0.2, 1e-9) << name << ":\n" << text;
                EXPECT_NEAR(last.filament, 1.0, 1e-4) << name << ":\n" << text;
                if (where == Where::ExtruderStart)
                {
                    // The new extruder's code pulls its filament back 3 mm: the exporter pushes it forward by as much, no more.
                    double after_code = 0.0;
                    const size_t code_line = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find(code)), '\n')) + 1;
                    for (const test::PrinterMove& move : moves)
                    {
                        after_code += static_cast<size_t>(move.line_nr) >= code_line ? move.filament : 0.0;
                    }
                    const bool pulls_back = std::string(code).find("E-3") != std::string::npos;
                    EXPECT_NEAR(after_code, 1.0, 1e-4) << name << (pulls_back ? " (-3 by the code, +3 by the exporter, +1 extruded)" : "") << ":\n" << text;
                }
            }
        }
    }
}

TEST(GCodeInsertedCode, AToolThatInsertedCodeSelectsIsSelectedBackBeforeTheNextMove)
{
    // A purge with the other nozzle in an extruder start or clean-up code:
    // the moves after the code are meant for the extruder the exporter is on.
    // After an end code the switch selects the new tool anyway, once.
    const struct
    {
        const char* key;
        const char* code;
        bool switches;
        const char* expected_tools; //!< the tool commands after the code, in order
    } cases[] = {
        { "machine_extruder_start_code", "T0\nG92 E0\nG1 E5 F300", true, "T1" },
        { "machine_extruder_start_code", "N4 t0*12", true, "T1" },
        { "machine_extruder_start_code", "T1", true, "" }, // its own tool: nothing to select back
        { "machine_extruder_clean_up_code", "T1\nG1 E2 F300", false, "T0" },
        { "machine_extruder_end_code", "T0\nT1 ;both heads parked", true, "T1" },
    };
    for (const auto& c : cases)
    {
        const std::string name = std::string(c.code) + " as " + c.key;
        ExporterUnderTest exporter;
        exporter.settings.global.setSetting(c.key, c.code);
        exporter.setUp();
        const double one_mm_of_filament_per_10_mm = printFirstLine(exporter);
        if (c.switches)
        {
            exporter.gcode.switchExtruder(1, test::testRetraction());
            exporter.gcode.writeExtruderStartCode();
        }
        exporter.gcode.writeExtrusion(IntPoint(10000, 10000), 30, one_mm_of_filament_per_10_mm, PrintFeatureType::WallInner, false, 0, ! c.switches);
        const std::string text = exporter.take();
        const size_t code_end = text.rfind(c.code) + std::string(c.code).size();
        ASSERT_NE(text.find(c.code), std::string::npos) << name << ":\n" << text;
        std::string tools;
        for (const std::string_view line : splitCodeLines(std::string_view(text).substr(code_end)))
        {
            if (GCodeWords(line).commandNumber('T'))
            {
                tools += std::string(line.substr(0, line.find(' ')));
            }
        }
        EXPECT_EQ(tools, c.expected_tools) << name << ":\n" << text;
        const std::vector<test::PrinterMove> moves = test::readAsPrinter(text, "E");
        ASSERT_FALSE(moves.empty()) << name;
        EXPECT_NEAR(moves.back().filament, 1.0, 1e-4) << name << ":\n" << text;
    }
    EXPECT_EQ(changesOfInsertedCode("T2\nM104 T3 S200", 'E').tool, 2);
    EXPECT_EQ(changesOfInsertedCode("M135 T1", 'E').tool, 1);
    EXPECT_FALSE(changesOfInsertedCode("M109 T1 S200\n; T1", 'E').tool);
}

TEST(GCodeInsertedCode, CoordinatesBeyondAnyMachineNeitherOverflowNorWrap)
{
    const std::string far = "G0 X5000000000000000 Y0 F6000\nG0 X-5000000000000000 Y0 F6000";
    ExporterUnderTest exporter;
    exporter.settings.global.setSetting("machine_extruder_clean_up_code", far);
    exporter.setUp();
    testing::internal::CaptureStderr();
    exporter.gcode.interpretCleanUpCode(0, 0, 0, 100.0);
    IntPoint end(0, 0);
    exporter.gcode.interpretSwitchCode(0, far, IntPoint(0, 0), end);
    const std::string log = testing::internal::GetCapturedStderr();
    const double extra = exporter.gcode.getEstimateCalculator().getExtraTime();
    EXPECT_TRUE(std::isfinite(extra));
    EXPECT_GT(extra, 0.0); // no duration wrapped below zero
    EXPECT_LE(std::llabs(end.X), 1000000000000LL); // the position stays within what a move can take
    EXPECT_NE(log.find("beyond any machine"), std::string::npos) << log;
    EXPECT_EQ(log.find("beyond any machine"), log.rfind("beyond any machine")) << "one warning";
}

TEST(GCodeInsertedCode, TemperatureAfterTimeHeatsAndCoolsWithinLimits)
{
    test::PrinterSettings settings(1);
    Preheat preheat;
    preheat.setConfig(settings.global, settings.list());
    const Preheat::Config& config = preheat.getConfig(0);

    EXPECT_DOUBLE_EQ(GCodeExport::temperatureAfterTime(0, preheat, 200, 1000, false), 175.0); // down to standby, no further
    EXPECT_NEAR(GCodeExport::temperatureAfterTime(0, preheat, 200, 2, false), 200 - 2 / config.cool_down_time_per_degree.idle, 1e-9);
    EXPECT_DOUBLE_EQ(GCodeExport::temperatureAfterTime(0, preheat, 100, 1000, true), 200.0); // capped at the initial print temperature
    const double early = GCodeExport::temperatureAfterTime(0, preheat, 100, 5, true);
    EXPECT_NEAR(early, 100 + 5 / config.heat_up_time_per_degree.idle, 1e-9); // still linear

    settings.global.setSetting("material_initial_print_temperature", "0");
    preheat.setConfig(settings.global, settings.list());
    EXPECT_DOUBLE_EQ(GCodeExport::temperatureAfterTime(0, preheat, 100, 1000, true), 210.0); // no initial temperature: the print temperature
}

TEST(GCodeInsertedCode, SwitchTemperaturesFollowTheEndAndStartCodes)
{
    ExporterUnderTest exporter;
    exporter.settings.trains[0]->setSetting("machine_extruder_end_code", "M104 T0 S100\nG4 S10\n;G4 S100\nT1");
    exporter.settings.trains[1]->setSetting("machine_extruder_start_code", "M109 S200 T1\nG1 X10 Y0 F600");
    exporter.setUp();
    Preheat preheat;
    preheat.setConfig(exporter.settings.global, exporter.settings.list());
    const Preheat::Config& config = preheat.getConfig(0);

    ExtruderSwitchTemperatures before; // plan of extruder 0, whose end code runs
    ExtruderSwitchTemperatures after; // plan of extruder 1
    exporter.gcode.planSwitchCodeTemperatures(IntPoint(0, 0), preheat, 0, before, 1, after, SwitchCode::EndCode);
    // Nozzle 0 starts at its final temperature and cools for 10 s and the 1 s of the tool change; nozzle 1 is not followed.
    ASSERT_TRUE(before.end_code_duration.has_value());
    EXPECT_NEAR(*before.end_code_duration, 10.1, 1e-9);
    EXPECT_NEAR(*before.end_code_own_temperature, 195 - 11 / config.cool_down_time_per_degree.idle, 1e-9);
    EXPECT_DOUBLE_EQ(*before.end_code_other_temperature, 195.0);
    EXPECT_FALSE(before.start_code_duration.has_value());

    exporter.gcode.planSwitchCodeTemperatures(IntPoint(0, 0), preheat, 1, after, 0, before, SwitchCode::StartCode);
    ASSERT_TRUE(after.start_code_duration.has_value());
    // From where the end code left it (195 °C) to its initial print temperature.
    const double heat_up = preheat.getTimeToChangeTemperature(1, 195, 200, false);
    const double wait = preheat.getTimeToChangeTemperature(1, 200, 200, false);
    EXPECT_NEAR(*after.start_code_duration, heat_up + 0.1 + wait + 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(*after.start_code_own_temperature, 200.0);
    EXPECT_GE(*after.start_code_other_temperature, 175.0);
    EXPECT_LT(*after.start_code_other_temperature, *before.end_code_own_temperature);
}

} // namespace plyra

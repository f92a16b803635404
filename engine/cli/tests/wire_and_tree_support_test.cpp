// Tests of the command-line engine's wire printing and of its own tree support, sliced end to end.
#include "cli_test_support.h"

#include "testsupport/gcode_checker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace plyra::test
{

namespace
{

std::string tableModel()
{
    return std::string(PLYRA_SOURCE_DIR) + "/testdata/table.stl";
}

std::string tail(const std::string& text)
{
    return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

} // namespace

TEST(WirePrinting, WireframeEnabledWritesTheWirePrintOfTheCube)
{
    const std::string out = scratchDir() + "/cube.gcode";
    const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "wireframe_enabled=true", "-l", calibrationCube(), "-o", out });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);

    const std::string gcode = readFile(out);
    EXPECT_EQ(checkGCode(gcode, "\n").problems, std::vector<std::string>{});
    EXPECT_NE(gcode.find(";Generated with Plyra_Drevnik 3.3.1\n"), std::string::npos); // the wire road's own start
    // 20 mm high: the bottom, then one woven layer every 3 mm above the first 0.3 mm.
    const std::regex layer_count("Layer count: ([0-9]+)\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.standard_error, match, layer_count)) << tail(run.standard_error);
    const int layers = std::stoi(match[1]);
    EXPECT_EQ(layers, (20000 - 300) / 3000 + 1);
    for (int layer = 0; layer < layers; ++layer)
    {
        EXPECT_EQ(countOccurrences(gcode, ";LAYER:" + std::to_string(layer) + "\n"), 1) << layer;
    }
    // Wires go up through the air: extrusions that change height on their own line.
    const std::regex sloped("\nG1 F[0-9.]+ X[-0-9.]+ Y[-0-9.]+ Z[0-9.]+ E");
    EXPECT_GT(std::distance(std::sregex_iterator(gcode.begin(), gcode.end(), sloped), std::sregex_iterator()), 50);
    EXPECT_GE(countOccurrences(gcode, "M104 T0 S0\n"), 1);
}

TEST(WirePrinting, AZeroConnectionHeightIsRefusedWithoutOutput)
{
    const std::string dir = scratchDir();
    const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "wireframe_enabled=true", "-s", "wireframe_height=0", "-l", calibrationCube(), "-o", dir + "/cube.gcode" });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.standard_error.find("wireframe_height=0"), std::string::npos) << tail(run.standard_error);
    EXPECT_FALSE(fileExists(dir + "/cube.gcode"));
}

TEST(CommandLineTreeSupport, TheTableIsSlicedWithTheCommandLinesOwnTreeSupport)
{
    const std::string out = scratchDir() + "/table.gcode";
    const RunResult run = runInProcess({ "slice", "-p", "-j", bundledPrinter(), "-s", "center_object=true", "-s", "support_enable=true", "-s", "support_structure=tree", "-l", tableModel(), "-o", out });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    const std::string gcode = readFile(out);
    EXPECT_EQ(checkGCode(gcode, "\n").problems, std::vector<std::string>{});
    EXPECT_EQ(countOccurrences(gcode, ";End of Gcode"), 1);
    // The branches are printed: the writer plans the support infill parts they leave.
    EXPECT_GT(countOccurrences(gcode, ";TYPE:SUPPORT\n"), 10);

    // The tree support reports lowering (the first half of the support stage) and drawing, one step a layer.
    const std::regex count_line(";LAYER_COUNT:([0-9]+)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(gcode, match, count_line));
    const int layers = std::stoi(match[1]);
    EXPECT_EQ(layers, 170); // 34 mm: 0.3 mm, then 0.2 mm layers
    const std::string total = ":" + std::to_string(2 * layers) + " ";
    EXPECT_NE(run.standard_error.find("Progress:support:" + std::to_string(layers - 1) + total), std::string::npos) << tail(run.standard_error);
    EXPECT_NE(run.standard_error.find("Progress:support:" + std::to_string(2 * layers) + total), std::string::npos);
}

TEST(CommandLineTreeSupport, ASupportSpeedOfZeroIsRefusedByItsKeyBeforeAnythingIsWritten)
{
    const std::string dir = scratchDir();
    const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "center_object=true", "-s", "support_enable=true", "-s", "speed_support_infill=0", "-l", tableModel(), "-o", dir + "/table.gcode" });
    EXPECT_EQ(run.exit_code, 1) << tail(run.standard_error);
    EXPECT_NE(run.standard_error.find("[ERROR] The setting speed_support_infill of extruder 0 is 0, but a speed must be above 0 mm/s"), std::string::npos) << tail(run.standard_error);
    EXPECT_EQ(run.standard_error.find("A move would be written with a feed rate"), std::string::npos);
}

} // namespace plyra::test

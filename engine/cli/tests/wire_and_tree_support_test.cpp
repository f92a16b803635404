// Tests of the command-line engine's wire printing and of its own tree support, sliced end to end.
#include "cli_test_support.h"

#include "testsupport/gcode_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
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

//! A 40 mm "T" in the folder: a 10 mm square stem 35 mm high under a 40 × 10 mm bar 5 mm thick.
std::string tModel(const std::string& dir)
{
    const std::string path = dir + "/t.stl";
    writeFile(path, boxesStl({ { 15, 0, 0, 25, 10, 35 }, { 0, 0, 35, 40, 10, 40 } }));
    return path;
}


//! Ten by ten pins on a 6 mm pitch: 16-sided prisms of radius 0.6 mm, 12 mm tall, each under a cap of radius 2.2 mm from 12 to 13.5 mm.
std::string pinsModel(const std::string& dir)
{
    std::ostringstream stl;
    stl << "solid pins\n";
    const auto facet = [&stl](const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
        stl << " facet normal 0 0 0\n  outer loop\n";
        for (const auto& v : { a, b, c })
        {
            stl << "   vertex " << v[0] << " " << v[1] << " " << v[2] << "\n";
        }
        stl << "  endloop\n endfacet\n";
    };
    const auto prism = [&facet](double cx, double cy, double radius, double z0, double z1) {
        for (int i = 0; i < 16; ++i)
        {
            const double a0 = i * M_PI / 8;
            const double a1 = (i + 1) * M_PI / 8;
            const std::array<double, 2> p0 = { cx + radius * std::cos(a0), cy + radius * std::sin(a0) };
            const std::array<double, 2> p1 = { cx + radius * std::cos(a1), cy + radius * std::sin(a1) };
            facet({ cx, cy, z0 }, { p1[0], p1[1], z0 }, { p0[0], p0[1], z0 });
            facet({ cx, cy, z1 }, { p0[0], p0[1], z1 }, { p1[0], p1[1], z1 });
            facet({ p0[0], p0[1], z0 }, { p1[0], p1[1], z0 }, { p1[0], p1[1], z1 });
            facet({ p0[0], p0[1], z0 }, { p1[0], p1[1], z1 }, { p0[0], p0[1], z1 });
        }
    };
    for (int i = 0; i < 10; ++i)
    {
        for (int j = 0; j < 10; ++j)
        {
            prism(i * 6.0, j * 6.0, 0.6, 0, 12);
            prism(i * 6.0, j * 6.0, 2.2, 12, 13.5);
        }
    }
    stl << "endsolid pins\n";
    const std::string path = dir + "/pins.stl";
    writeFile(path, stl.str());
    return path;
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
    // 20 mm high: the bottom, then one woven layer every 3 mm from the middle
    // of the first layer up (1.8, 4.8 ... 19.8 mm): the last lies within a
    // wire's width of the top, so none is added just under it.
    const std::regex layer_count("Layer count: ([0-9]+)\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.standard_error, match, layer_count)) << tail(run.standard_error);
    const int layers = std::stoi(match[1]);
    EXPECT_EQ(layers, 8);
    for (int layer = 0; layer < layers; ++layer)
    {
        EXPECT_EQ(countOccurrences(gcode, ";LAYER:" + std::to_string(layer) + "\n"), 1) << layer;
    }
    EXPECT_EQ(countOccurrences(gcode, ";LAYER:"), layers);
    EXPECT_NE(gcode.find(";PRINT.TOTAL.LAYERS:" + std::to_string(layers) + ".00000\n"), std::string::npos) << "the header counts the layers written";
    // Wires go up through the air: extrusions that change height on their own line.
    const std::regex sloped("\nG1 F[0-9.]+ X[-0-9.]+ Y[-0-9.]+ Z[0-9.]+ E");
    EXPECT_GT(std::distance(std::sregex_iterator(gcode.begin(), gcode.end(), sloped), std::sregex_iterator()), 50);
    EXPECT_GE(countOccurrences(gcode, "M104 T0 S0\n"), 1);
}

TEST(WirePrinting, HeightsThatCannotBePrintedAreRefusedWithoutOutput)
{
    const struct
    {
        const char* setting;
        const char* message;
    } cases[] = {
        { "wireframe_height=0", "wireframe_height=0" },
        // Refused by the definitions' bounds before slicing: the bottom would be printed into the bed.
        { "layer_height_0=-5", "[ERROR] The setting layer_height_0=-5 of the general settings is not valid: layer_height_0 must be at least 0.01 mm." },
        { "layer_height_0=0", "[ERROR] The setting layer_height_0=0 of the general settings is not valid: layer_height_0 must be at least 0.01 mm." },
        // Wires a micron high are compensated far above the 300 mm machine.
        { "wireframe_height=0.001", "[ERROR] Wire printing with wireframe_height=0.001 would move the nozzle up to Z" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        const std::string dir = scratchDir();
        const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "wireframe_enabled=true", "-s", c.setting, "-l", calibrationCube(), "-o", dir + "/cube.gcode" });
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.standard_error.find(c.message), std::string::npos) << tail(run.standard_error);
        EXPECT_FALSE(fileExists(dir + "/cube.gcode"));
    }
}

TEST(WirePrinting, TheStrategyIsReadInTheLetterCaseOfTheDefinitions)
{
    // "knot" as the definitions write it prints knots, as "Knot" does, not the compensated wires.
    const auto body = [](const std::string& setting) {
        const std::string out = scratchDir() + "/cube.gcode";
        const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "wireframe_enabled=true", "-s", setting, "-l", calibrationCube(), "-o", out });
        EXPECT_EQ(run.exit_code, 0) << tail(run.standard_error);
        EXPECT_EQ(run.standard_error.find("wireframe_strategy = '"), std::string::npos) << setting;
        const std::string gcode = readFile(out);
        return gcode.substr(std::min(gcode.size(), gcode.find(";Generated with"))); // the header holds the date
    };
    const std::string knot = body("wireframe_strategy=knot");
    EXPECT_EQ(knot, body("wireframe_strategy=Knot"));
    EXPECT_NE(knot, body("wireframe_strategy=compensate"));

    const std::string out = scratchDir() + "/cube.gcode";
    const RunResult unknown = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "wireframe_enabled=true", "-s", "wireframe_strategy=knots", "-l", calibrationCube(), "-o", out });
    EXPECT_EQ(unknown.exit_code, 0);
    EXPECT_EQ(countOccurrences(unknown.standard_error, "[WARNING] wireframe_strategy = 'knots' is none of compensate, knot and retract; the upward wires are compensated."), 1) << tail(unknown.standard_error);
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
    EXPECT_NE(run.standard_error.find("[ERROR] The setting speed_support_infill=0 of the general settings is not valid: speed_support_infill must be at least 0.1 mm/s."), std::string::npos) << tail(run.standard_error);
    EXPECT_EQ(run.standard_error.find("A move would be written with a feed rate"), std::string::npos);
}

TEST(CommandLineTreeSupport, SettingsThatWouldExhaustTheMachineOrPrintNoBranchAreRefusedByTheirKey)
{
    // Each used to run out of memory, run for minutes or print no tree
    // support without a word; now the slice stops at once, naming the setting.
    const struct
    {
        const char* setting;
        const char* message;
    } cases[] = {
        { "support_tree_branch_distance=0.001", "[ERROR] support_tree_branch_distance=0.001: over the model's 40.0 x 10.0 mm the contact grid would hold" },
        { "support_tree_branch_diameter=1e9", "[ERROR] support_tree_branch_diameter=1e9: tree support needs a branch at most as wide as the build plate's diagonal" },
        { "support_line_width=0", "[ERROR] The setting support_line_width=0 of the general settings is not valid: support_line_width must be at least 0.1 mm." },
        { "support_tree_branch_diameter=0", "[ERROR] The setting support_tree_branch_diameter=0 of the general settings is not valid: support_tree_branch_diameter must be at least 0.1 mm." },
        // Within the definition's bounds, refused by the engine: a branch narrower than a line, support areas without lines.
        { "support_tree_branch_diameter=0.39", "[ERROR] The setting support_tree_branch_diameter of the general settings is 0.39, but a tree support branch narrower than one support line (support_line_width 0.4 mm)" },
        { "support_line_distance=0", "[ERROR] The setting support_line_distance of extruder 0 is 0, but support is on (support_enable; a support_infill_rate of 0 % gives this distance): support areas would get no lines" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        const std::string dir = scratchDir();
        const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "support_enable=true", "-s", "support_structure=tree", "-s", c.setting, "-l", tModel(dir), "-o", dir + "/t.gcode" });
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.standard_error.find(c.message), std::string::npos) << tail(run.standard_error);
        EXPECT_FALSE(fileExists(dir + "/t.gcode"));
    }

    // The same T with the bundled values gets branches from the plate up.
    const std::string dir = scratchDir();
    const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "support_enable=true", "-s", "support_structure=tree", "-l", tModel(dir), "-o", dir + "/t.gcode" });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    const std::string gcode = readFile(dir + "/t.gcode");
    const size_t first_layer = gcode.find(";LAYER:0\n");
    ASSERT_NE(first_layer, std::string::npos);
    EXPECT_NE(gcode.find(";TYPE:SUPPORT\n", first_layer), std::string::npos);
}

namespace
{

//! Support points (as "layer N at x, y") more than 3 mm from everything printed on the layer below.
std::vector<std::string> floatingSupport(const ExtrusionPoints& points)
{
    std::vector<std::string> floating;
    for (const auto& [layer, support] : points.support)
    {
        const auto below = points.all.find(layer - 1);
        if (layer == 0)
        {
            continue;
        }
        // The points below in 1 mm cells.
        std::map<std::pair<int, int>, std::vector<std::array<double, 2>>> cells;
        if (below != points.all.end())
        {
            for (const auto& point : below->second)
            {
                cells[{ static_cast<int>(std::floor(point[0])), static_cast<int>(std::floor(point[1])) }].push_back(point);
            }
        }
        for (const auto& point : support)
        {
            bool held = false;
            const int cx = static_cast<int>(std::floor(point[0]));
            const int cy = static_cast<int>(std::floor(point[1]));
            for (int dx = -3; dx <= 3 && ! held; ++dx)
            {
                for (int dy = -3; dy <= 3 && ! held; ++dy)
                {
                    const auto cell = cells.find({ cx + dx, cy + dy });
                    for (size_t i = 0; cell != cells.end() && i < cell->second.size() && ! held; ++i)
                    {
                        held = std::hypot(cell->second[i][0] - point[0], cell->second[i][1] - point[1]) <= 3.0;
                    }
                }
            }
            if (! held)
            {
                floating.push_back("layer " + std::to_string(layer) + " at " + std::to_string(point[0]) + ", " + std::to_string(point[1]));
            }
        }
    }
    return floating;
}

} // namespace

TEST(CommandLineTreeSupport, EveryBranchUnderACapOfThePinsStandsOnWhatIsPrintedBelowIt)
{
    // Branches under a hundred capped pins meet at the same points; a branch
    // that cannot reach the plate goes with everything above it, and none
    // ends in mid-air: all support is within 3 mm of something printed on
    // the layer below.
    const std::string dir = scratchDir();
    const std::string out = dir + "/pins.gcode";
    const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "support_enable=true", "-s", "support_structure=tree", "-s", "support_type=buildplate", "-l", pinsModel(dir), "-o", out });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    const ExtrusionPoints points = extrusionPoints(readFile(out));
    ASSERT_GT(points.support.size(), 40u); // support from the plate up to the caps
    const std::vector<std::string> floating = floatingSupport(points);
    EXPECT_EQ(floating, std::vector<std::string>{}) << floating.size();
}

TEST(CommandLineTreeSupport, BranchesAsNarrowAsASupportLineStillStand)
{
    // The least branch diameter the engine takes: one support line. Every
    // part of it stands on what the layer below prints, from the plate up to
    // under the T's bar.
    const std::string dir = scratchDir();
    const std::string out = dir + "/t.gcode";
    const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "support_enable=true", "-s", "support_structure=tree", "-s", "support_tree_branch_diameter=0.4", "-l", tModel(dir), "-o", out });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    const ExtrusionPoints points = extrusionPoints(readFile(out));
    ASSERT_FALSE(points.support.empty());
    EXPECT_EQ(points.support.begin()->first, 0) << "no branch reaches the plate";
    EXPECT_GT(points.support.rbegin()->first, 150) << "no support under the bar, 35 mm up";
    const std::vector<std::string> floating = floatingSupport(points);
    EXPECT_EQ(floating, std::vector<std::string>{}) << floating.size();
}

} // namespace plyra::test

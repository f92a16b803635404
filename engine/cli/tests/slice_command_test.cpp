/*
 * Runs the slice command from its arguments to the finished G-code and judges what a user would
 * get: exit code, messages, output file and the moves in it. Most tests call the command inside
 * the test process; those that need a real pipe, a raised log level, a signal or another user
 * start the program itself. Small readers in between turn G-code text into something to compare,
 * such as filament moved, outer wall points or a list of problems. Scratch folders hold the inputs
 * and outputs, and several tests list them afterwards to show that no stray file remains.
 */
#include "testsupport/models.h"
#include "cli_test_support.h"

#include "testsupport/gcode_checker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <filesystem>
#include <thread>

#include <csignal>
#include <chrono>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plyra::test
{

namespace
{

// Joins the configured model folder and a relative name. It does not look whether the file exists.
std::string stlModel(const std::string& relative)
{
    return std::string(PLYRA_STL_MODELS_DIR) + "/" + relative;
}

// Runs the G-code checker and joins its findings, at most ten of them, one on each line. An empty
// text means that nothing was found, so comparing with "" both tests the G-code and prints what is
// wrong with it on failure.
std::string problemsOf(const std::string& gcode)
{
    const GCodeCheck check = checkGCode(gcode, "\n");
    std::string text;
    for (std::size_t i = 0; i < check.problems.size() && i < 10; ++i)
    {
        text += check.problems[i] + "\n";
    }
    return text;
}

// Lists the bare names in one folder without descending into subfolders. The order is whatever the
// file system returns, so only a listing of a single file can be compared as a whole.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
    {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

} // namespace

TEST(SliceCommand, BundledPrinterSlicesTheCalibrationCubeIntoOneFile)
{
    const std::string dir = scratchDir();
    const std::string out = dir + "/cube.gcode";
    const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", out });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);

    const std::string gcode = readFile(out);
    // rfind with start 0 can match only at the very beginning, so this asks whether the text
    // starts with the header without searching all of it.
    EXPECT_EQ(gcode.rfind(";START_OF_HEADER\n", 0), 0u);
    EXPECT_EQ(countOccurrences(gcode, ";END_OF_HEADER\n"), 1);
    EXPECT_NE(gcode.find(";GENERATOR.VERSION:4.2.6\n"), std::string::npos);
    EXPECT_NE(gcode.find(";TARGET_MACHINE.NAME:Plyra P300\n"), std::string::npos);
    EXPECT_EQ(countOccurrences(gcode, ";LAYER_COUNT:"), 1);
    EXPECT_EQ(countOccurrences(gcode, ";End of Gcode"), 1);
    EXPECT_EQ(problemsOf(gcode), "");
    // With "-o" the G-code goes to the file alone, and messages go to standard error, so nothing
    // may appear on standard output.
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{ "cube.gcode" }); // no temporary file left
}

TEST(SliceCommand, MeshGroupsAfterNextShareOneHeaderAndOneEndBlock)
{
    const std::string out = scratchDir() + "/two.gcode";
    // Long options are matched without regard to case, so "--NEXT" opens a second group. The
    // unknown "--nextgroup" is reported, yet the run goes on and succeeds. The shift by 40 mm
    // keeps the second 20 mm cube clear of the first.
    const RunResult run = runInProcess({ "slice", "-o", out, "-j", bundledPrinter(), "-l", calibrationCube(), "--NEXT", "-s", "mesh_position_x=40", "-l", calibrationCube(), "--nextgroup" });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    EXPECT_NE(run.standard_error.find("[ERROR] Unknown option: --nextgroup\n"), std::string::npos);

    const std::string gcode = readFile(out);
    EXPECT_EQ(countOccurrences(gcode, ";START_OF_HEADER"), 1);
    // Each group announces its own layer count, while the header, the closing block and the
    // machine's end code belong to the file and come once.
    EXPECT_EQ(countOccurrences(gcode, ";LAYER_COUNT:"), 2);
    EXPECT_EQ(countOccurrences(gcode, ";End of Gcode"), 1);
    EXPECT_EQ(countOccurrences(gcode, "M84 ;motors off"), 1); // the machine's end code
    EXPECT_EQ(problemsOf(gcode), "");
}

namespace
{

// Two measures of how E values are understood. A value read in the wrong mode shows up as one huge
// move in largest, and filament lost or doubled over the whole print shows up in pushed.
struct FilamentMoves
{
    double largest = 0.0; //!< the most one move pushes or pulls
    double pushed = 0.0; //!< all that the moves push
};

//! The filament the G0/G1 moves push and pull, reading M82/M83 and G92 as a printer does.
FilamentMoves filamentMoves(const std::string& gcode)
{
    FilamentMoves moves;
    bool relative = false;
    double position = 0.0;
    std::istringstream lines(gcode);
    for (std::string line; std::getline(lines, line);)
    {
        // Cutting at the semicolon keeps a comment that contains " E" from being read as a
        // filament value. Without a semicolon the find returns npos and the whole line stays.
        line = line.substr(0, line.find(';'));
        if (line.rfind("M83", 0) == 0 || line.rfind("M82", 0) == 0)
        {
            // The third character is the only difference between M82, absolute, and M83, relative.
            relative = line[2] == '3';
            continue;
        }
        const std::size_t e = line.find(" E");
        if (e == std::string::npos)
        {
            continue;
        }
        const double value = std::strtod(line.c_str() + e + 2, nullptr);
        if (line.rfind("G92", 0) == 0)
        {
            // G92 only renames the current position and moves no filament, so it counts towards
            // neither measure.
            position = value;
        }
        else if (line.rfind("G0", 0) == 0 || line.rfind("G1", 0) == 0)
        {
            // In absolute mode a move from 10 to E12.5 pushes 2.5 mm; after M83 the same push is
            // written E2.5. The position is carried on in both modes, so that the first absolute
            // move after a switch back is measured from the right place.
            const double amount = relative ? value : value - position;
            position = relative ? position + value : value;
            moves.largest = std::max(moves.largest, std::abs(amount));
            // Retractions are negative and add nothing here, but the push that undoes a retraction
            // does count. The sum therefore includes repriming and is larger than the filament
            // left in the part.
            moves.pushed += std::max(0.0, amount);
        }
    }
    return moves;
}

} // namespace

// Machine-wide output settings given after --next: the extrusion mode is
// switched where the group starts; another flavour or another printer is
// refused by key.
TEST(SliceCommand, EachMeshGroupPrintsInItsOwnExtrusionModeAndOneFlavour)
{
    const std::string out = scratchDir() + "/two.gcode";
    // Both directions of the switch are tried, as each needs its own mode command where the second
    // group begins.
    for (const auto& [first, second] : { std::pair<std::string, std::string>{ "true", "false" }, std::pair<std::string, std::string>{ "false", "true" } })
    {
        const RunResult run = runInProcess({ "slice", "-o", out, "-j", bundledPrinter(), "-s", "relative_extrusion=" + first, "-l", calibrationCube(), "--next", "-s", "mesh_position_x=40", "-s",
                                             "relative_extrusion=" + second, "-l", calibrationCube() });
        ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
        const std::string gcode = readFile(out);
        // No ordinary move of this cube needs 20 mm of filament. An absolute E taken as relative,
        // or the reverse, would soon jump past that.
        EXPECT_LT(filamentMoves(gcode).largest, 20.0) << first << " then " << second;
        EXPECT_EQ(problemsOf(gcode), "");
    }
    // Wire printing too: relative E words only after M83, in the first group as in a later one.
    std::vector<double> pushed;
    // The first pair, absolute throughout, is the reference. The other two print the same cubes
    // with relative values in both groups or in the first one only.
    for (const std::vector<std::string>& modes : { std::vector<std::string>{ "false", "false" }, std::vector<std::string>{ "true", "true" }, std::vector<std::string>{ "true", "false" } })
    {
        const RunResult run = runInProcess({ "slice", "-o", out, "-j", bundledPrinter(), "-s", "wireframe_enabled=true", "-s", "relative_extrusion=" + modes[0], "-l", calibrationCube(),
                                             "--next", "-s", "mesh_position_x=40", "-s", "relative_extrusion=" + modes[1], "-l", calibrationCube() });
        ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
        const FilamentMoves moves = filamentMoves(readFile(out));
        EXPECT_LT(moves.largest, 20.0) << modes[0] << " then " << modes[1];
        pushed.push_back(moves.pushed);
    }
    // The same two wire cubes need the same filament in any mode, so the totals must agree within
    // 2 %. This catches a wrong mode whose single moves stay below the limit above.
    EXPECT_NEAR(pushed[1], pushed[0], pushed[0] * 0.02);
    EXPECT_NEAR(pushed[2], pushed[0], pushed[0] * 0.02);

    // One file can be written in one flavour only. The second group asks for another, and the
    // message names the key, the group counted from 0 and the value.
    const RunResult flavour = runInProcess({ "slice", "-o", out, "-j", bundledPrinter(), "-l", calibrationCube(), "--next", "-s", "mesh_position_x=40", "-s", "machine_gcode_flavor=RepRap (Volumetric)", "-l", calibrationCube() });
    EXPECT_EQ(flavour.exit_code, 1);
    EXPECT_NE(flavour.standard_error.find("[ERROR] The setting machine_gcode_flavor of mesh group 1 is RepRap (Volumetric), but "), std::string::npos) << tail(flavour.standard_error);

    // The other values that describe the printer: refused by key in a later
    // group; the same value in another spelling, or the filament diameter
    // where E counts length, slices.
    struct Case
    {
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::string refusal; //!< empty: slices
    };
    // Values are compared by meaning but quoted as typed. "no" conflicts with true and is printed
    // as "no", while "yes" and "300.000" equal true and 300 and slice. A changed filament diameter
    // is refused only in the volumetric flavour, where E depends on it.
    const std::vector<Case> cases = {
        { {}, { "-s", "machine_firmware_retract=true" }, "machine_firmware_retract of mesh group 1 is true, but the earlier groups of this G-code file are written for false" },
        { {}, { "-s", "machine_width=200" }, "machine_width of mesh group 1 is 200, but the earlier groups of this G-code file are written for 300" },
        { {}, { "-s", "machine_center_is_zero=true" }, "machine_center_is_zero of mesh group 1" },
        { {}, { "-s", "machine_heated_bed=no" }, "machine_heated_bed of mesh group 1 is no, but the earlier groups of this G-code file are written for true" },
        { {}, { "-s", "machine_extruder_count=2" }, "machine_extruder_count of mesh group 1" },
        { {}, { "-s", "machine_use_extruder_offset_to_offset_coords=false" }, "machine_use_extruder_offset_to_offset_coords of mesh group 1" },
        { { "-e0", "-s", "machine_nozzle_offset_y=2" }, {}, "machine_nozzle_offset_y of extruder 0 of mesh group 1 is 0, but the earlier groups of this G-code file are written for 2" },
        { { "-s", "machine_gcode_flavor=RepRap (Volumetric)" }, { "-s", "machine_gcode_flavor=RepRap (Volumetric)", "-e0", "-s", "material_diameter=2.85" },
          "material_diameter of extruder 0 of mesh group 1 is 2.85" },
        { {}, { "-s", "machine_width=300.000", "-s", "machine_heated_bed=yes", "-e0", "-s", "material_diameter=2.85" }, "" },
    };
    for (const Case& c : cases)
    {
        // The order of the arguments matters, since an option applies to what is in focus when it
        // is read. The first list must come before the first model and the second one after
        // "--next".
        std::vector<std::string> arguments{ "slice", "-o", out, "-j", bundledPrinter() };
        arguments.insert(arguments.end(), c.before.begin(), c.before.end());
        arguments.insert(arguments.end(), { "-l", calibrationCube(), "--next", "-s", "mesh_position_x=40" });
        arguments.insert(arguments.end(), c.after.begin(), c.after.end());
        arguments.insert(arguments.end(), { "-l", calibrationCube() });
        const RunResult run = runInProcess(arguments);
        if (c.refusal.empty())
        {
            EXPECT_EQ(run.exit_code, 0) << tail(run.standard_error);
            continue;
        }
        EXPECT_EQ(run.exit_code, 1) << c.refusal;
        // Exactly one message is expected, so a conflict is neither passed over nor repeated for
        // each extruder or group.
        EXPECT_EQ(countOccurrences(run.standard_error, "[ERROR] The setting " + c.refusal), 1) << tail(run.standard_error);
    }
}

TEST(SliceCommand, EachMeshGroupCountsTheLayersItWritesAndTheHeaderAllOfThem)
{
    // At 0.1 mm the plane of the 199th layer lies above the 20 mm cube.
    const std::string out = scratchDir() + "/layers.gcode";
    // The first layer is 0.3 mm high and the others 0.1 mm, so 198 layers reach 0.3 + 197 x 0.1 =
    // 20.0 mm, the height of the cube.
    const RunResult run = runInProcess({ "slice", "-o", out, "-j", bundledPrinter(), "-s", "layer_height=0.1", "-l", calibrationCube(), "--next", "-s", "mesh_position_x=40", "-l", calibrationCube() });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    const std::string gcode = readFile(out);
    EXPECT_EQ(problemsOf(gcode), "");

    std::vector<int> counts;
    std::vector<int> blocks;
    std::istringstream lines(gcode);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER_COUNT:", 0) == 0)
        {
            // 13 is the length of ";LAYER_COUNT:"; 7 below is that of ";LAYER:".
            counts.push_back(std::stoi(line.substr(13)));
            blocks.push_back(0);
        }
        else if (line.rfind(";LAYER:", 0) == 0 && ! blocks.empty())
        {
            // The number of layers seen so far in the group is also the number the next layer must
            // carry, so one counter checks that each group starts again at 0 and skips none.
            EXPECT_EQ(std::stoi(line.substr(7)), blocks.back()) << "mesh group " << blocks.size();
            ++blocks.back();
        }
    }
    EXPECT_EQ(counts, (std::vector<int>{ 198, 198 }));
    // The count announced ahead of each group must equal the layers that really follow it. The
    // header then gives the sum, 198 + 198 = 396.
    EXPECT_EQ(blocks, counts);
    EXPECT_NE(gcode.find(";PRINT.TOTAL.LAYERS:396.000\n"), std::string::npos) << gcode.substr(0, gcode.find(";END_OF_HEADER"));
}

TEST(SliceCommand, SettingOptionsGoToTheFocusAndKeepEverythingAfterTheFirstEquals)
{
    struct Case
    {
        std::vector<std::string> options;
        std::string machine_name;
    };
    // The header's machine name serves as a probe for where a value went. "a=b" shows that only
    // the first equals sign splits key from value, "-g" wins over "-s", and a value placed on an
    // extruder does not reach the header.
    const std::vector<Case> cases = {
        { { "-s", "machine_name=a=b" }, "a=b" },
        { { "-s", "machine_name" }, "Plyra P300" }, // no "=": sets nothing
        { { "-g", "machine_name=group" }, "group" },
        { { "-s", "machine_name=general", "-g", "machine_name=group" }, "group" },
        { { "-e", "-s", "machine_name=extruder" }, "Plyra P300" }, // the header takes the name from the group
        { { "-s", "machine_key=secret" }, "Plyra P300" }, // a key only the library reads is ignored
    };
    for (const Case& c : cases)
    {
        const std::string out = scratchDir() + "/settings.gcode";
        std::vector<std::string> arguments{ "slice", "-j", bundledPrinter() };
        // The options go in after the printer's definition, so they change values that it has
        // already set, and before the model, so the focus is not yet on a mesh.
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), { "-l", calibrationCube(), "-o", out });
        const RunResult run = runInProcess(arguments);
        ASSERT_EQ(run.exit_code, 0) << c.options.back() << tail(run.standard_error);
        const std::string gcode = readFile(out);
        EXPECT_NE(gcode.find(";TARGET_MACHINE.NAME:" + c.machine_name + "\n"), std::string::npos) << c.options.back();
        // The text given for the ignored key must not turn up anywhere in the output, not even as
        // a comment.
        EXPECT_EQ(gcode.find("secret"), std::string::npos);
    }
}

TEST(SliceCommand, MatrixGivenAfterAModelScalesTheNextModelOnly)
{
    // The matrix is read through the focus when the next model loads; with the
    // first cube in focus it reaches the second cube, which grows to 40 mm.
    const std::string out = scratchDir() + "/scaled.gcode";
    const RunResult run = runInProcess({ "slice", "-o", out, "-j", bundledPrinter(), "-l", calibrationCube(), "-s", "mesh_rotation_matrix=[ [2, 0,0] ,[0,2,0],[0,0,2] ]",
                                         "-l", calibrationCube(), "-s", "mesh_position_x=40" });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    const std::string gcode = readFile(out);
    // With a first layer of 0.3 mm and 0.2 mm after it, the plain 20 mm cube gives 100 layers. 200
    // layers show that the taller of the two models is 40 mm high.
    EXPECT_NE(gcode.find(";LAYER_COUNT:200\n"), std::string::npos);

    const std::string single = scratchDir() + "/single.gcode";
    // Here no model follows the matrix, so nothing is scaled and the count stays at 100.
    ASSERT_EQ(runInProcess({ "slice", "-o", single, "-j", bundledPrinter(), "-l", calibrationCube(), "-s", "mesh_rotation_matrix=[[2,0,0],[0,2,0],[0,0,2]]" }).exit_code, 0);
    EXPECT_NE(readFile(single).find(";LAYER_COUNT:100\n"), std::string::npos);
}

TEST(SliceCommand, InheritedDefinitionsAreFoundThroughTheSearchPath)
{
    const std::string dir = scratchDir();
    // The parent plyra_p300 does not lie in the scratch folder, so it can be found only through
    // the search path.
    writeFile(dir + "/mine.def.json", "{\"inherits\": \"plyra_p300\", \"overrides\": {\"machine_name\": {\"default_value\": \"Mine\"}}}");
    const std::vector<std::string> arguments{ "slice", "-o", dir + "/mine.gcode", "-j", dir + "/mine.def.json", "-l", calibrationCube() };

    // Cleared first, so that a value from the developer's own environment cannot make the first
    // run succeed.
    unsetenv("PLYRA_ENGINE_SEARCH_PATH");
    const RunResult without = runInProcess(arguments);
    EXPECT_EQ(without.exit_code, 1);
    EXPECT_NE(without.standard_error.find("[ERROR] Inherited JSON file \"plyra_p300\" not found\n"), std::string::npos);

    // A folder that does not exist comes first in the list, which shows that the search moves on
    // to the next entry.
    setenv("PLYRA_ENGINE_SEARCH_PATH", ("/nonexistent;" + definitionsDir()).c_str(), 1);
    const RunResult with = runInProcess(arguments);
    // The command runs in this process and shares its environment, so the variable is removed
    // before the assertion below could end the test and leave it set for others.
    unsetenv("PLYRA_ENGINE_SEARCH_PATH");
    ASSERT_EQ(with.exit_code, 0) << tail(with.standard_error);
    EXPECT_NE(readFile(dir + "/mine.gcode").find(";TARGET_MACHINE.NAME:Mine\n"), std::string::npos);
}

TEST(SliceCommand, WithoutAModelWritesStartAndEndToStandardOutput)
{
    // With neither "-o" nor "-l" the G-code goes to standard output and holds no model, but it
    // must still open with the header and close with the end block.
    const RunResult run = runInProcess({ "slice", "-j", bundledPrinter() });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    EXPECT_EQ(run.standard_output.rfind(";START_OF_HEADER\n", 0), 0u);
    EXPECT_EQ(countOccurrences(run.standard_output, ";End of Gcode"), 1);
}

TEST(SliceCommand, PipedStandardOutputKeepsTheStartHeaderAndSaysSo)
{
    // The child's standard output cannot be sought in, so the header printed first cannot be
    // replaced once the print's totals are known. At "-v" the program says so.
    const RunResult run = runProgram({ "slice", "-v", "-j", bundledPrinter(), "-l", calibrationCube() });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    EXPECT_EQ(run.standard_output.rfind(";START_OF_HEADER\n", 0), 0u);
    EXPECT_EQ(countOccurrences(run.standard_output, ";End of Gcode"), 1);
    EXPECT_NE(run.standard_error.find("Standard output cannot be rewound"), std::string::npos);
    EXPECT_EQ(problemsOf(run.standard_output), "");
    // The settings dump is information at -v, not a warning.
    EXPECT_NE(run.standard_error.find(" -s machine_name=\"Plyra P300\""), std::string::npos);
    // The settings dump is written as lines that begin with " -s" and the like, so this looks for
    // such a line logged as a warning.
    EXPECT_EQ(run.standard_error.find("[WARNING]  -"), std::string::npos);
}

// Every bad input: one message naming what was wrong, exit code 1, and the
// output file that was opened first is not left behind.
TEST(SliceCommand, BadInputEndsWithAClearMessageAndNoOutputFile)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/broken.def.json", "{\"inherits\": \"plyra_base\",\n \"overrides\": {\n");
    // 4294967296 is 2 to the power 32. Cut to 32 bits it would become 0 and quietly pass for the
    // first extruder.
    writeFile(dir + "/many.def.json", "{\"inherits\": \"plyra_base\", \"metadata\": {\"machine_extruder_trains\": {\"4294967296\": \"plyra_base_extruder_0\"}}}");
    writeFile(dir + "/model.txt", "not a model");
    writeFile(dir + "/control.def.json", "{\"overrides\": {\"machine_end_gcode\": {\"default_value\": \"M84\\u0000M104 S0\"}}}");
    // Values of a definition file are checked as -s values are: read as 300, or as 0, they sliced on.
    writeFile(dir + "/typed.def.json", "{\"overrides\": {\"machine_width\": {\"default_value\": \"300abc\"}}}");
    writeFile(dir + "/word.def.json", "{\"overrides\": {\"layer_height\": {\"default_value\": \"abc\"}}}");
    writeFile(dir + "/maybe.def.json", "{\"overrides\": {\"support_enable\": {\"default_value\": \"maybe\"}}}");
    // One bad command line after "-o out.gcode", and a part of the message it must give.
    struct Case
    {
        std::vector<std::string> options;
        std::string message;
        // The last case replaces the default with -1. Run in this process, the code comes back as
        // that very number, where a shell would see 255.
        int exit_code = 1;
    };
    // Some numbers in the messages follow from the input. xy_offset=200 widens the 20 mm cube on
    // both sides to 420 mm. The plate's diagonal of about 424.3 mm holds 1060.7 lines of 0.4 mm,
    // which agrees with the 1061 named for the brim. The escape before "c" ends its string literal
    // early because \x1bc would be read as one longer hexadecimal number. An unknown short option
    // ends the run, unlike an unknown long one.
    const std::vector<Case> cases = {
        { { "-j", bundledPrinter(), "-l", dir + "/missing.stl" }, "[ERROR] Failed to load model: " + dir + "/missing.stl\n" },
        { { "-j", bundledPrinter(), "-l", dir + "/model.txt" }, "[ERROR] Failed to load model: " + dir + "/model.txt\n" },
        { { "-j", bundledPrinter(), "-l", stlModel("broken/empty.stl") }, "[ERROR] Failed to load model: " + stlModel("broken/empty.stl") + "\n" },
        { { "-j", dir + "/broken.def.json" }, "[ERROR] Failed to load json file: " + dir + "/broken.def.json\n" },
        { { "-j", bundledPrinter(), "-j", dir + "/many.def.json" }, "lists extruder 4294967296 under machine_extruder_trains" },
        { { "-j", bundledPrinter(), "-x" }, "[ERROR] Unknown option: x\n" },
        { { "-j", bundledPrinter(), "model.stl" }, "[ERROR] Unknown option: model.stl\n" },
        { { "-j", bundledPrinter(), "-g", "-s", "layer_height=0.1" }, "[ERROR] Unknown option: layer_height=0.1\n" },
        { { "-j", bundledPrinter(), "-s", "layer_height=fine" }, "layer_height=fine is not valid" },
        { { "-j", bundledPrinter(), "-s", "wall_line_count=2.5" }, "wall_line_count=2.5 is not valid" },
        { { "-j", bundledPrinter(), "-s", "layer_height=0", "-l", calibrationCube() }, "[ERROR] The setting layer_height=0 of the general settings is not valid: layer_height must be at least 0.01 mm.\n" },
        { { "-j", bundledPrinter(), "-s", "speed_travel=0", "-l", calibrationCube() }, "[ERROR] The setting speed_travel=0 of the general settings is not valid: speed_travel must be at least 0.1 mm/s.\n" },
        { { "-j", bundledPrinter(), "-s", "speed_wall_0=-5", "-l", calibrationCube() }, "[ERROR] The setting speed_wall_0=-5 of the general settings is not valid: speed_wall_0 must be at least 0.1 mm/s.\n" },
        // Above 0, but written as F0 (mm/min with one decimal) or as "M203 Z0".
        { { "-j", bundledPrinter(), "-s", "speed_travel=0.0001", "-l", calibrationCube() }, "[ERROR] The setting speed_travel=0.0001 of the general settings is not valid" },
        { { "-j", bundledPrinter(), "-s", "retraction_retract_speed=0.0001", "-l", calibrationCube() }, "[ERROR] The setting retraction_retract_speed=0.0001 of the general settings is not valid" },
        { { "-j", bundledPrinter(), "-s", "max_feedrate_z_override=0.001", "-l", calibrationCube() }, "[ERROR] The setting max_feedrate_z_override of extruder 0 is 0.001, but a maximum Z feed rate above 0 must be at least 0.005 mm/s" },
        // Accelerations written in whole mm/s^2: "M204 S0" leaves a firmware unable to start a move.
        { { "-j", bundledPrinter(), "-s", "acceleration_enabled=true", "-e0", "-s", "acceleration_enabled=true", "-s", "acceleration_travel=0.3", "-l", calibrationCube() },
          "[ERROR] The setting acceleration_travel of extruder 0 is 0.3, but an acceleration must be more than 0.5 mm/s^2" },
        { { "-j", bundledPrinter(), "-s", "acceleration_enabled=true", "-e0", "-s", "acceleration_enabled=true", "-l", calibrationCube(), "-s", "acceleration_wall_0=0" },
          "[ERROR] The setting acceleration_wall_0=0 of mesh 0 is not valid: acceleration_wall_0 must be at least 0.1 mm/s²." },
        // A length whose microns no 64-bit number holds was read as 0 and sliced.
        { { "-j", bundledPrinter(), "-s", "support_enable=true", "-s", "support_offset=1e17", "-l", calibrationCube() },
          "[ERROR] The setting support_offset=1e17 of the general settings is not valid: support_offset is a length of 1e17 mm, beyond the 9.2e+15 mm the engine can hold.\n" },
        { { "-j", bundledPrinter(), "-s", "support_enable=true", "-s", "support_line_distance=1e308", "-l", calibrationCube() }, "support_line_distance is a length of 1e308 mm, beyond" },
        // The model's own lines, grown by its horizontal expansion, would leave the plate.
        { { "-j", bundledPrinter(), "-s", "xy_offset=200", "-l", calibrationCube() }, "[ERROR] Mesh group 0 does not fit the machine: its models measure 420.000 x 420.000" },
        { { "-j", bundledPrinter(), "-s", "xy_offset=1000000", "-l", calibrationCube() }, "[ERROR] Mesh group 0 does not fit the machine" },
        // Adhesion values that printed a broken part or never ended.
        { { "-j", bundledPrinter(), "-s", "adhesion_type=brim", "-s", "brim_line_count=100000", "-l", calibrationCube() }, "[ERROR] The setting brim_line_count of extruder 0 is 100000, but lines of 0.4 mm beyond the first 1061 lie off the 300 x 300 mm plate.\n" },
        { { "-j", bundledPrinter(), "-s", "skirt_brim_minimal_length=1000000000", "-l", calibrationCube() }, "[ERROR] The setting skirt_brim_minimal_length of extruder 0 is 1000000000" },
        { { "-j", bundledPrinter(), "-s", "skirt_gap=-5", "-l", calibrationCube() }, "[ERROR] The setting skirt_gap=-5 of the general settings is not valid: skirt_gap must be at least 0 mm." },
        { { "-j", bundledPrinter(), "-s", "adhesion_type=raft", "-s", "raft_margin=-100", "-l", calibrationCube() }, "[ERROR] The setting raft_margin=-100 of the general settings is not valid" },
        { { "-j", bundledPrinter(), "-s", "adhesion_type=raft", "-s", "raft_interface_layers=-3", "-l", calibrationCube() }, "[ERROR] The setting raft_interface_layers=-3 of the general settings is not valid: raft_interface_layers must be at least 0." },
        // A control character in a text would reach the G-code as it is.
        { { "-j", bundledPrinter(), "-s", "machine_start_gcode=G28\x1b" "c", "-l", calibrationCube() },
          "[ERROR] The setting machine_start_gcode=G28\\x1bc of the general settings is not valid: machine_start_gcode holds the control character U+001b; a text may hold line ends and tabs only.\n" },
        { { "-j", bundledPrinter(), "-j", dir + "/control.def.json", "-l", calibrationCube() },
          "[ERROR] The setting machine_end_gcode=M84\\x00M104 S0 of the general settings is not valid: machine_end_gcode holds the control character U+0000" },
        { { "-j", bundledPrinter(), "-j", dir + "/typed.def.json", "-l", calibrationCube() },
          "[ERROR] The setting machine_width=300abc of the general settings is not valid: machine_width wants a value of type float.\n" },
        { { "-j", bundledPrinter(), "-j", dir + "/word.def.json", "-l", calibrationCube() }, "[ERROR] The setting layer_height=abc of the general settings is not valid: layer_height wants a value of type float.\n" },
        { { "-j", bundledPrinter(), "-j", dir + "/maybe.def.json", "-l", calibrationCube() }, "[ERROR] The setting support_enable=maybe of the general settings is not valid: support_enable wants a value of type bool.\n" },
        { { "-j", bundledPrinter(), "-e1" }, "there is no extruder 1" },
        { { "-j", bundledPrinter(), "-e99999999999999999999999" }, "there is no extruder" },
        { { "-j", bundledPrinter(), "-s", "machine_extruder_count=17", "-l", calibrationCube() }, "machine_extruder_count is 17" },
        { { "-j", bundledPrinter(), "-o", dir + "/second.gcode" }, "[ERROR] Failed to open " + dir + "/second.gcode for output.\n" },
        { { "-j", bundledPrinter(), "-l" }, "-l needs an argument" },
        { { "-s", "machine_extruder_count=1", "-l", calibrationCube() }, "[ERROR] Trying to retrieve unregistered setting with no value given: '", -1 },
    };
    for (const Case& c : cases)
    {
        const std::string out = dir + "/out.gcode";
        // The output comes first on the command line, so it is already in hand when the bad input
        // is met and has to be taken away again.
        std::vector<std::string> arguments{ "slice", "-o", out };
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const RunResult run = runInProcess(arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.message;
        EXPECT_NE(run.standard_error.find(c.message), std::string::npos) << c.message << "\n" << tail(run.standard_error);
        for (const std::string& name : filesIn(dir))
        {
            // Any name that contains ".gcode" counts as left behind: the output itself, the second
            // output of one case, or a temporary name made from either.
            EXPECT_EQ(name.find(".gcode"), std::string::npos) << c.message << ": left " << name;
        }
    }
}

//! A text STL of an upright cylinder of the given sides, 20 mm across and 5 mm tall.
std::string cylinderStl(int sides)
{
    std::ostringstream stl;
    stl << "solid cylinder\n";
    // Writes one triangle. The normal is given as 0 0 0, so which side faces outwards rests on the
    // order of the three corners alone.
    auto face = [&](double ax, double ay, double az, double bx, double by, double bz, double cx, double cy, double cz) {
        stl << "facet normal 0 0 0\nouter loop\n";
        stl << "vertex " << ax << " " << ay << " " << az << "\nvertex " << bx << " " << by << " " << bz << "\nvertex " << cx << " " << cy << " " << cz << "\n";
        stl << "endloop\nendfacet\n";
    };
    for (int i = 0; i < sides; ++i)
    {
        const double a0 = 2 * M_PI * i / sides;
        // For the last side this is a full turn. The stream prints six significant digits, so its
        // corner comes out as the same text as the first corner, and the surface closes without a
        // gap.
        const double a1 = 2 * M_PI * (i + 1) / sides;
        const double x0 = 100 + 10 * std::cos(a0), y0 = 100 + 10 * std::sin(a0), x1 = 100 + 10 * std::cos(a1), y1 = 100 + 10 * std::sin(a1);
        // Each side adds four triangles: a slice of the bottom, one of the top, and two for the
        // wall. The bottom runs the other way round from the top so that it faces down.
        face(100, 100, 0, x1, y1, 0, x0, y0, 0);
        face(100, 100, 5, x0, y0, 5, x1, y1, 5);
        face(x0, y0, 0, x1, y1, 0, x1, y1, 5);
        face(x0, y0, 0, x1, y1, 5, x0, y0, 5);
    }
    stl << "endsolid cylinder\n";
    return stl.str();
}

//! A text STL of a 10 mm pillar, 20 mm tall, under a 40 mm slab 5 mm thick: the slab needs support.
std::string teeStl()
{
    std::ostringstream stl;
    stl << "solid tee\n";
    const auto box = [&](double x0, double y0, double z0, double x1, double y1, double z1) {
        // Corners 0 to 3 go round the bottom of the box counterclockwise seen from above, and
        // corners 4 to 7 lie above them in the same order.
        const double v[8][3] = { { x0, y0, z0 }, { x1, y0, z0 }, { x1, y1, z0 }, { x0, y1, z0 }, { x0, y0, z1 }, { x1, y0, z1 }, { x1, y1, z1 }, { x0, y1, z1 } };
        // Two triangles for each of the six sides, as indices into v: bottom, top, then the four
        // walls. Turning one triple round would make that triangle face inwards.
        const int faces[12][3] = { { 0, 2, 1 }, { 0, 3, 2 }, { 4, 5, 6 }, { 4, 6, 7 }, { 0, 1, 5 }, { 0, 5, 4 }, { 1, 2, 6 }, { 1, 6, 5 }, { 2, 3, 7 }, { 2, 7, 6 }, { 3, 0, 4 }, { 3, 4, 7 } };
        for (const auto& face : faces)
        {
            stl << "facet normal 0 0 0\nouter loop\n";
            for (const int corner : face)
            {
                stl << "vertex " << v[corner][0] << " " << v[corner][1] << " " << v[corner][2] << "\n";
            }
            stl << "endloop\nendfacet\n";
        }
    };
    // The pillar stands from 15 to 25 mm, in the middle of a slab from 0 to 40 mm, so the slab
    // hangs over by 15 mm on each side. The two boxes meet at a height of 20 mm.
    box(15, 15, 0, 25, 25, 20);
    box(0, 0, 20, 40, 40, 25);
    stl << "endsolid tee\n";
    return stl.str();
}

// Far is not broken: support grown past the plate is cut back to it, skirt
// and brim lines that would leave the plate are left out, a model placed off
// it is refused before slicing, and what still leaves the machine (travels
// lifted out of it) is said once.
TEST(SliceCommand, APrintThatLeavesTheMachineSaysSoOnce)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/tee.stl", teeStl());
    // One set of options for the tee, and whether the finished print should be reported as
    // reaching outside the machine.
    struct Case
    {
        std::vector<std::string> options;
        bool leaves;
    };
    // Only the last case may warn. 400 brim lines of 0.4 mm make 160 mm, which no longer fits
    // between the model and the edge, so the lines beyond it must be dropped and not just
    // reported.
    const std::vector<Case> cases = {
        { { "-s", "support_enable=true" }, false },
        { { "-s", "support_enable=true", "-s", "support_offset=1000" }, false }, // cut back to the plate
        { { "-s", "skirt_gap=1000" }, false },
        { { "-s", "adhesion_type=brim", "-s", "brim_line_count=400" }, false }, // 160 mm of brim around a model at the centre
        { { "-s", "retraction_hop_enabled=true", "-s", "retraction_hop=1e5" }, true }, // only travels leave it
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> arguments{ "slice", "-j", bundledPrinter() };
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), { "-l", dir + "/tee.stl", "-o", dir + "/tee.gcode" });
        const RunResult run = runInProcess(arguments);
        ASSERT_EQ(run.exit_code, 0) << c.options.back() << tail(run.standard_error);
        // The exact count matters both ways: one warning for the whole print however many moves
        // leave the machine, and none at all when everything was kept on the plate.
        EXPECT_EQ(countOccurrences(run.standard_error, "[WARNING] The print reaches outside the machine: "), c.leaves ? 1 : 0) << c.options.back() << tail(run.standard_error);
        EXPECT_EQ(countOccurrences(readFile(dir + "/tee.gcode"), ";End of Gcode"), 1);
    }
    for (const char* position : { "mesh_position_x=-200", "mesh_position_x=1e5" }) // off the plate; a hundred metres off
    {
        const RunResult off = runInProcess({ "slice", "-j", bundledPrinter(), "-s", position, "-l", dir + "/tee.stl", "-o", dir + "/off.gcode" });
        EXPECT_EQ(off.exit_code, 1) << position;
        // The message names the mesh by number and file, so that a user with several models knows
        // which one to move.
        EXPECT_EQ(countOccurrences(off.standard_error, "[ERROR] Mesh 0 (" + dir + "/tee.stl) lies off the build plate by "), 1) << position << tail(off.standard_error);
        EXPECT_FALSE(fileExists(dir + "/off.gcode")) << position;
    }
    // Beyond 32-bit microns (and the engine's squared distances): refused before slicing, the extent the model's own.
    const RunResult far = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "mesh_position_x=1e9", "-l", dir + "/tee.stl", "-o", dir + "/far.gcode" });
    EXPECT_EQ(far.exit_code, 1);
    EXPECT_EQ(countOccurrences(far.standard_error, "[ERROR] Mesh group 0 lies too far from the machine: its models reach from X 1000000"), 1) << tail(far.standard_error);
    // 2147483.647 mm is the largest 32-bit number of microns. Seeing it in the message would mean
    // that the position had been cut to fit before it was reported.
    EXPECT_EQ(far.standard_error.find("2147483.647"), std::string::npos);
    EXPECT_FALSE(fileExists(dir + "/far.gcode"));
    // Beyond the wall skeleton's range across the plate: refused too, never written without walls.
    const RunResult beyond_walls = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "mesh_position_x=999000", "-s", "mesh_position_y=-999000", "-l", dir + "/tee.stl", "-o", dir + "/far.gcode" });
    EXPECT_EQ(beyond_walls.exit_code, 1);
    EXPECT_EQ(countOccurrences(beyond_walls.standard_error, "[ERROR] Mesh group 0 lies too far from the machine"), 1) << tail(beyond_walls.standard_error);
    EXPECT_EQ(beyond_walls.standard_error.find("wall skeleton"), std::string::npos);
    EXPECT_FALSE(fileExists(dir + "/far.gcode"));
}

// A round plate is judged by the model's points, not its box: the corner of
// the tee's box may lie off the circle while the tee does not, and what is
// grown around the model (support, brim, raft) keeps to the circle.
TEST(SliceCommand, OnARoundPlateTheModelsPointsMustLieOnTheCircle)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/tee.stl", teeStl()); // 40 x 40 mm, centred on the 300 mm plate
    writeFile(dir + "/cylinder.stl", cylinderStl(16)); // radius 10 mm
    // One placement of a model on a plate of a given shape. The position is added along X and
    // along Y, so the model moves out along the diagonal, where a round plate ends before a square
    // one does.
    const struct
    {
        const char* model;
        const char* shape;
        double position; // along X and Y from the plate's centre
        // The numbers come from the distance to the centre at 150, 150. At 88 the tee's corner
        // lies 88 + 20 = 108 mm out on each axis, 152.735 mm in all, or 2.735 mm past the radius
        // of 150. At 85 it is 148.5 mm and fits. For the cylinder the distance is simply 139 + 10
        // = 149 mm or 141 + 10 = 151 mm.
        const char* refusal; // empty: slices
    } cases[] = {
        { "tee", "elliptic", 88, "/tee.stl) lies off the build plate by 2.735 mm: extruder 0 would print its point at X 258.000, Y 258.000 mm" },
        { "tee", "rectangular", 88, "" },
        { "tee", "elliptic", 85, "" },
        // The cylinder's box reaches 153 mm from the centre, its points 149 mm.
        { "cylinder", "elliptic", 139 / std::sqrt(2.0), "" },
        { "cylinder", "elliptic", 141 / std::sqrt(2.0), "lies off the build plate by 1.000 mm" },
    };
    for (const auto& c : cases)
    {
        // Put into each failure message, since the cases share one output name and could not be
        // told apart otherwise.
        const std::string trace = std::string(c.model) + " " + c.shape + " " + std::to_string(c.position);
        const std::string position = std::to_string(c.position);
        const std::string out = dir + "/round.gcode";
        // The cases write to the same name. Without this, the output of a case that slices would
        // make a later refusal look as if it had left a file.
        std::filesystem::remove(out);
        const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", std::string("machine_shape=") + c.shape, "-s", "mesh_position_x=" + position, "-s",
                                             "mesh_position_y=" + position, "-l", dir + "/" + c.model + ".stl", "-o", out });
        if (*c.refusal != '\0')
        {
            EXPECT_EQ(run.exit_code, 1) << trace;
            EXPECT_EQ(countOccurrences(run.standard_error, c.refusal), 1) << trace << tail(run.standard_error);
            // A refusal must also describe the plate it measured against, here the ellipse with
            // its size and centre.
            EXPECT_NE(run.standard_error.find("the ellipse of 300.000 x 300.000 mm about X 150.000, Y 150.000 mm"), std::string::npos) << trace;
            EXPECT_FALSE(fileExists(out)) << trace;
        }
        else
        {
            EXPECT_EQ(run.exit_code, 0) << trace << tail(run.standard_error);
            EXPECT_EQ(countOccurrences(readFile(out), ";End of Gcode"), 1) << trace;
        }
    }
    // Near the edge with support grown far, a brim and a raft: every
    // extrusion lies on the circle, and the layers still print.
    for (const char* adhesion : { "brim", "raft", "skirt" })
    {
        const std::string out = dir + "/" + adhesion + ".gcode";
        // At 80 mm the tee's corner is 100 mm out on both axes, 141.4 mm from the centre, which
        // leaves under 9 mm to the edge. A brim of 100 lines, a raft margin of 40 mm and support
        // grown by 200 mm would each go beyond that.
        const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "machine_shape=elliptic", "-s", "mesh_position_x=80", "-s", "mesh_position_y=80", "-s",
                                             "support_enable=true", "-s", "support_offset=200", "-s", std::string("adhesion_type=") + adhesion, "-s", "brim_line_count=100", "-s",
                                             "raft_margin=40", "-s", "skirt_gap=30", "-l", dir + "/tee.stl", "-o", out });
        ASSERT_EQ(run.exit_code, 0) << adhesion << tail(run.standard_error);
        const ExtrusionPoints points = extrusionPoints(readFile(out));
        size_t outside = 0;
        size_t count = 0;
        double farthest = 0.0;
        for (const auto& [layer, layer_points] : points.all)
        {
            for (const auto& point : layer_points)
            {
                ++count;
                // The distance past the circle's edge; negative values lie on the plate.
                const double off = std::hypot(point[0] - 150.0, point[1] - 150.0) - 150.0;
                farthest = std::max(farthest, off);
                // Coordinates in the G-code are rounded, so a thousandth of a millimetre past the
                // edge is not counted.
                outside += off > 0.001 ? 1 : 0;
            }
        }
        // Without a lower limit, a print that lost its layers would pass the next check, as no
        // points means none outside.
        EXPECT_GT(count, 10000u) << adhesion;
        EXPECT_EQ(outside, 0u) << adhesion << ": up to " << farthest << " mm off the plate";
        // Cutting the support back to the circle must not remove it altogether.
        EXPECT_GT(points.support.size(), 20u) << adhesion;
        EXPECT_EQ(run.standard_error.find("outside the machine"), std::string::npos) << adhesion;
    }
}

TEST(SliceCommand, APositionFartherThanMicronsCountIsRefusedByKey)
{
    // Never read as 0, which would print the model on the plate.
    const std::string dir = scratchDir();
    writeFile(dir + "/tee.stl", teeStl());
    for (const char* position : { "mesh_position_x=1e19", "mesh_position_y=-1e300", "mesh_position_z=1e300" })
    {
        // The position follows the model, so it belongs to mesh 0 and is reported for it, with the
        // value quoted as it was typed. 1e19 mm would be 1e22 microns, more than a 64-bit integer
        // holds.
        const RunResult beyond_count = runInProcess({ "slice", "-j", bundledPrinter(), "-l", dir + "/tee.stl", "-s", position, "-o", dir + "/far.gcode" });
        EXPECT_EQ(beyond_count.exit_code, 1) << position;
        EXPECT_EQ(countOccurrences(beyond_count.standard_error, "[ERROR] Mesh 0 lies too far from the machine: " + std::string(position)), 1) << position << tail(beyond_count.standard_error);
        EXPECT_FALSE(fileExists(dir + "/far.gcode")) << position;
    }
}

//! The X and Y of every extrusion line of the outer walls of one layer.
std::vector<std::pair<double, double>> outerWallPoints(const std::string& gcode, int layer)
{
    // The line end is part of the search, so layer 5 is not mistaken for layer 50. For the last
    // layer no next mark exists, and the huge length then simply takes the text to its end.
    const std::size_t start = gcode.find(";LAYER:" + std::to_string(layer) + "\n");
    const std::size_t end = gcode.find(";LAYER:" + std::to_string(layer + 1) + "\n");
    std::istringstream lines(gcode.substr(start, end - start));
    std::vector<std::pair<double, double>> points;
    bool outer = false;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";TYPE:", 0) == 0)
        {
            // A type mark holds until the next one, so the flag is changed only on such lines and
            // stays in force for the moves in between.
            outer = line == ";TYPE:WALL-OUTER";
        }
        const std::size_t x = line.find(" X");
        const std::size_t y = line.find(" Y");
        // Requires X, Y and E together, which leaves out travels, retractions and lines that only
        // set a speed. What is collected is where each extrusion ends; the point where a wall
        // starts is reached by a travel and appears only when the wall closes there.
        if (outer && line.rfind("G1 ", 0) == 0 && x != std::string::npos && y != std::string::npos && line.find(" E") != std::string::npos)
        {
            points.emplace_back(std::stod(line.substr(x + 2)), std::stod(line.substr(y + 2)));
        }
    }
    return points;
}

// The command line prints variable-width walls: fuzzy skin roughens them too.
TEST(SliceCommand, FuzzySkinRoughensTheOuterWallOfTheCube)
{
    const std::string dir = scratchDir();
    // The same cube without fuzzy skin is the reference, so the test compares two prints and does
    // not rest on the fuzzy one alone.
    const RunResult smooth = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", dir + "/smooth.gcode" });
    const RunResult fuzzy = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "magic_fuzzy_skin_enabled=true", "-l", calibrationCube(), "-o", dir + "/fuzzy.gcode" });
    ASSERT_EQ(smooth.exit_code, 0) << tail(smooth.standard_error);
    ASSERT_EQ(fuzzy.exit_code, 0) << tail(fuzzy.standard_error);
    const std::string gcode = readFile(dir + "/fuzzy.gcode");
    EXPECT_EQ(problemsOf(gcode), "");
    // The cube has layers 0 to 99, so these are one near the bottom, one in the middle and the
    // last.
    for (const int layer : { 1, 50, 99 })
    {
        const auto smooth_points = outerWallPoints(readFile(dir + "/smooth.gcode"), layer);
        const auto fuzzy_points = outerWallPoints(gcode, layer);
        EXPECT_LE(smooth_points.size(), 5u) << layer; // a square
        // On the same 78 mm outline a plain square needs a handful of points. Far more of them
        // show that the walls were broken into short pieces.
        EXPECT_GT(fuzzy_points.size(), 60u) << layer; // a point every 0.6 to 1 mm of its 78 mm
        double widest = 0;
        for (const auto& [x, y] : fuzzy_points)
        {
            // The cube's outer wall runs 0.2 mm inside its 140 to 160 mm faces; fuzzy skin moves it up to 0.3 mm either way.
            const double across = std::min({ std::abs(x - 140.2), std::abs(x - 159.8), std::abs(y - 140.2), std::abs(y - 159.8) });
            // The allowed 0.3 mm plus 0.002 mm for rounding.
            EXPECT_LE(across, 0.302) << layer << ": " << x << " " << y;
            widest = std::max(widest, across);
        }
        // Short pieces alone are not roughness. At least one point of the layer must have moved
        // clearly off its line.
        EXPECT_GT(widest, 0.15) << layer;
    }
}

// The library's own features stay off in the command-line engine, whether a
// definition file or an option asks for them.
TEST(SliceCommand, LibraryOnlyKeysKeepTheirValueWhateverTheSource)
{
    const std::string dir = scratchDir();
    // With 128 sides the wall is a chain of short, even steps round a circle, just what arc
    // fitting would turn into G2 and G3 moves.
    writeFile(dir + "/cylinder.stl", cylinderStl(128));
    writeFile(dir + "/arcs.def.json", "{\"inherits\": \"plyra_p300\", \"overrides\": {\"enable_arc_fitting\": {\"default_value\": true}}}");
    writeFile(dir + "/arcs_extruder.def.json", "{\"inherits\": \"plyra_base_extruder_0\", \"overrides\": {\"enable_arc_fitting\": {\"default_value\": true}}}");
    // The three ways in: the printer's definition, a definition loaded onto extruder 0, and a
    // plain option.
    const std::vector<std::vector<std::string>> sources = {
        { "-j", dir + "/arcs.def.json" },
        { "-j", bundledPrinter(), "-e0", "-j", dir + "/arcs_extruder.def.json" },
        { "-j", bundledPrinter(), "-s", "enable_arc_fitting=true" },
    };
    // Both small definition files inherit from bundled ones that do not lie beside them, so the
    // search path has to lead there.
    setenv("PLYRA_ENGINE_SEARCH_PATH", definitionsDir().c_str(), 1);
    for (const std::vector<std::string>& source : sources)
    {
        std::vector<std::string> arguments{ "slice" };
        arguments.insert(arguments.end(), source.begin(), source.end());
        arguments.insert(arguments.end(), { "-l", dir + "/cylinder.stl", "-o", dir + "/out.gcode" });
        const RunResult run = runInProcess(arguments);
        ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
        const std::string gcode = readFile(dir + "/out.gcode");
        // The line break before and the space after keep other commands, such as G28 and G29, from
        // being counted as arcs.
        EXPECT_EQ(countOccurrences(gcode, "\nG2 ") + countOccurrences(gcode, "\nG3 "), 0) << source.back();
        // Shows that walls were printed at all, so that the absence of arcs means something.
        EXPECT_GT(countOccurrences(gcode, ";TYPE:WALL-OUTER"), 10);
    }
    unsetenv("PLYRA_ENGINE_SEARCH_PATH");
}

TEST(SliceCommand, TheDebugLevelNamesEveryLayerTheWriterProcesses)
{
    // A child process: the verbosity raised here must not carry over to other tests.
    const RunResult run = runProgram({ "slice", "-vv", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", scratchDir() + "/cube.gcode" });
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    // One line for each of the cube's 100 layers. The two checks below pin the numbering, which
    // runs from 0 to 99.
    EXPECT_EQ(countOccurrences(run.standard_error, "[DEBUG] GcodeWriter processing layer "), 100);
    EXPECT_NE(run.standard_error.find("[DEBUG] GcodeWriter processing layer 0 of 100\n"), std::string::npos);
    EXPECT_NE(run.standard_error.find("[DEBUG] GcodeWriter processing layer 99 of 100\n"), std::string::npos);
}

// Where "-o" points decides how the file is written: a regular file or a new
// path through a temporary file and a rename, anything else in place, and a
// folder not at all.
TEST(SliceCommand, OutputGoesWhereTheNameLeadsAndTheNameKeepsItsKind)
{
    const std::string dir = scratchDir();
    const std::string target = dir + "/target.gcode";
    writeFile(target, "old text");
    // Each name stands for one kind of target: a link to a regular file, a link to a device, a
    // folder and a FIFO. The last part of the test checks that each is still what it was.
    std::filesystem::create_symlink(target, dir + "/link.gcode");
    std::filesystem::create_symlink("/dev/null", dir + "/null.gcode");
    std::filesystem::create_directory(dir + "/folder.gcode");
    ASSERT_EQ(::mkfifo((dir + "/fifo.gcode").c_str(), 0600), 0);

    // A FIFO is written in place: a reader takes what comes.
    std::string from_fifo;
    // Opening a FIFO for writing needs a reader at the other end, and a reader waits for the end
    // of the data, so the two sides must run at the same time.
    std::thread reader([&] { from_fifo = readFile(dir + "/fifo.gcode"); });
    const RunResult fifo_run = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", dir + "/fifo.gcode" });
    // The thread must be finished before its text is looked at, since from_fifo is filled there
    // without a lock.
    reader.join();
    EXPECT_EQ(fifo_run.exit_code, 0) << tail(fifo_run.standard_error);
    EXPECT_EQ(countOccurrences(from_fifo, ";End of Gcode"), 1);
    // What has gone into a FIFO cannot be taken back, so a second, corrected header would show up
    // here as a second start mark.
    EXPECT_EQ(countOccurrences(from_fifo, ";START_OF_HEADER"), 1);
    EXPECT_TRUE(std::filesystem::is_fifo(dir + "/fifo.gcode"));

    struct Case
    {
        std::string output;
        int exit_code;
    };
    // The folder is the only target that must fail. The others succeed whether the name itself,
    // what it links to or nothing at all exists there.
    for (const Case& c : { Case{ dir + "/link.gcode", 0 }, Case{ dir + "/null.gcode", 0 }, Case{ "/dev/null", 0 }, Case{ dir + "/new.gcode", 0 }, Case{ dir + "/folder.gcode", 1 } })
    {
        const RunResult run = runInProcess({ "slice", "-o", c.output, "-j", bundledPrinter(), "-l", calibrationCube() });
        EXPECT_EQ(run.exit_code, c.exit_code) << c.output << "\n" << tail(run.standard_error);
        if (c.exit_code != 0)
        {
            EXPECT_NE(run.standard_error.find("[ERROR] Failed to open " + c.output + " for output.\n"), std::string::npos) << tail(run.standard_error);
            // This text is logged once a model has been read. Its absence shows that the output
            // was refused before that work began.
            EXPECT_EQ(run.standard_error.find("Loaded from disk"), std::string::npos) << "refused before slicing";
        }
    }
    // A rename onto the link's own name would have replaced the link with a file. It must survive,
    // with the G-code in its target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.gcode"));
    EXPECT_EQ(countOccurrences(readFile(target), ";End of Gcode"), 1) << "the link's target gets the G-code";
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/null.gcode"));
    // A user allowed to write in /dev could replace the device itself with a regular file by such
    // a rename, so the device is checked after the run.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/folder.gcode"));
    EXPECT_EQ(countOccurrences(readFile(dir + "/new.gcode"), ";End of Gcode"), 1);
    // Temporary files have ".part-" in their names, and none may be left after successes or after
    // the refusal.
    for (const std::string& name : filesIn(dir))
    {
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
}

// A FIFO that nobody reads is refused before slicing instead of waiting for a
// reader, and never opened as a density image; a new name as long as a folder
// allows gets its G-code, though its temporary name must be cut short to fit
// beside it.
TEST(SliceCommand, AFifoWithoutAReaderIsRefusedOrLeftAloneAndTheLongestNewNamesAreWritten)
{
    const std::string dir = scratchDir();
    ASSERT_EQ(::mkfifo((dir + "/unread.gcode").c_str(), 0600), 0);
    // This run is made on the test's own thread with no reader anywhere. If the program waited for
    // one, the test would hang here and not fail.
    const RunResult unread = runInProcess({ "slice", "-o", dir + "/unread.gcode", "-j", bundledPrinter(), "-l", calibrationCube() });
    EXPECT_EQ(unread.exit_code, 1);
    EXPECT_NE(unread.standard_error.find("[ERROR] Failed to open " + dir + "/unread.gcode for output: it is a FIFO that no program reads from.\n"), std::string::npos)
        << tail(unread.standard_error);
    EXPECT_EQ(unread.standard_error.find("Loaded from disk"), std::string::npos) << "refused before slicing";

    // A density image is never opened only to learn whether it can be read: a FIFO would wait for a writer.
    for (const std::vector<std::string>& image : { std::vector<std::string>{ "-s", "infill_pattern=cross", "-s", "cross_infill_density_image=" + dir + "/unread.gcode" },
                                                    std::vector<std::string>{ "-s", "support_enable=true", "-s", "support_pattern=cross", "-s", "cross_support_density_image=" + dir + "/unread.gcode" } })
    {
        std::vector<std::string> arguments{ "slice", "-o", dir + "/image.gcode", "-j", bundledPrinter() };
        arguments.insert(arguments.end(), image.begin(), image.end());
        arguments.insert(arguments.end(), { "-l", calibrationCube() });
        const RunResult run = runInProcess(arguments);
        EXPECT_EQ(run.exit_code, 0) << tail(run.standard_error);
        // One message for the whole run, not one for each layer or area that would have used the
        // image.
        EXPECT_EQ(countOccurrences(run.standard_error, "[ERROR] Cannot find density image '" + dir + "/unread.gcode'."), 1) << tail(run.standard_error);
    }

    std::string accented;
    for (int i = 0; i < 122; ++i)
    {
        accented += "\xc3\xa9"; // the cut falls inside one of these two-byte characters
    }
    // With the ending the names are 244, 250, 255 and again 250 bytes long, and 255 is the usual
    // limit for one name on Linux. A suffix like ".part-" no longer fits behind the longer ones.
    for (const std::string& name : { std::string(238, 'n') + ".gcode", std::string(244, 'n') + ".gcode", std::string(249, 'n') + ".gcode", accented + ".gcode" })
    {
        const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", dir + "/" + name });
        EXPECT_EQ(run.exit_code, 0) << name.size() << "\n" << tail(run.standard_error);
        EXPECT_EQ(countOccurrences(readFile(dir + "/" + name), ";End of Gcode"), 1) << name.size();
    }
    for (const std::string& name : filesIn(dir))
    {
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
}

// An existing file keeps what it is (its mode and its other names) and
// nothing is ever written through a name that someone else could plant.
TEST(SliceCommand, TheOutputFileKeepsItsModeAndLinksAndNoPlantedNameIsFollowed)
{
    const std::string dir = scratchDir();
    // Reads the permissions of what the path leads to. For a link that means its target and not
    // the link.
    const auto mode_of = [](const std::string& path) { return std::filesystem::status(path).permissions(); };
    // The list ends with "-o" on purpose: run_into must append the output name directly after it,
    // and further options only after that.
    const std::vector<std::string> slice_cube{ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o" };
    const auto run_into = [&](const std::string& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = slice_cube;
        arguments.push_back(output);
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runInProcess(arguments);
    };

    // The temporary name beside the target was predictable: a link planted there led the G-code elsewhere.
    writeFile(dir + "/victim", "victim");
    std::filesystem::permissions(dir + "/victim", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The command runs inside this process, so this is the very process number it would see, and
    // the name is what a temporary name built from that number would be.
    const std::string planted = dir + "/out.gcode.part-" + std::to_string(::getpid());
    std::filesystem::create_symlink(dir + "/victim", planted);
    const RunResult planted_run = run_into(dir + "/out.gcode");
    ASSERT_EQ(planted_run.exit_code, 0) << tail(planted_run.standard_error);
    // Written as a comparison inside EXPECT_TRUE so that a failure prints the short note and not a
    // whole G-code file.
    EXPECT_TRUE(readFile(dir + "/victim") == "victim") << "the planted link was followed";
    // The output must be a regular file of its own, not the planted link moved to the final name.
    EXPECT_FALSE(std::filesystem::is_symlink(dir + "/out.gcode"));
    EXPECT_EQ(countOccurrences(readFile(dir + "/out.gcode"), ";End of Gcode"), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(planted)) << "someone else's file is left alone";

    // A private file stays private; a file with two names keeps both.
    writeFile(dir + "/private.gcode", "old");
    std::filesystem::permissions(dir + "/private.gcode", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    writeFile(dir + "/linked.gcode", "old");
    // Two names for one file. Renaming a new file onto one of them would separate the two, so this
    // output has to be written in place.
    std::filesystem::create_hard_link(dir + "/linked.gcode", dir + "/other_name.gcode");
    for (const std::string name : { "private.gcode", "linked.gcode" })
    {
        const RunResult run = run_into(dir + "/" + name);
        ASSERT_EQ(run.exit_code, 0) << name << tail(run.standard_error);
        EXPECT_EQ(countOccurrences(readFile(dir + "/" + name), ";End of Gcode"), 1) << name;
    }
    // Reading and writing for the owner only, as before the run. A new file made under the usual
    // mask would have been readable by others.
    EXPECT_EQ(mode_of(dir + "/private.gcode"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::hard_link_count(dir + "/linked.gcode"), 2u);
    // Both names must show the new G-code, which is possible only if they still lead to the same
    // file.
    EXPECT_EQ(readFile(dir + "/other_name.gcode"), readFile(dir + "/linked.gcode"));
    // Writing in place over existing content must leave exactly one header and no remains of what
    // stood there before.
    EXPECT_EQ(countOccurrences(readFile(dir + "/linked.gcode"), ";START_OF_HEADER"), 1);
    EXPECT_EQ(problemsOf(readFile(dir + "/linked.gcode")), "");

    // A failed run leaves a file written in place as it was.
    const RunResult failed = run_into(dir + "/linked.gcode", { "-e0", "-s", "speed_travel=0" });
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(countOccurrences(readFile(dir + "/other_name.gcode"), ";End of Gcode"), 1);

    // A new file gets the mode any new file gets.
    const mode_t saved_mask = ::umask(027);
    const RunResult fresh = run_into(dir + "/fresh.gcode");
    ::umask(saved_mask);
    ASSERT_EQ(fresh.exit_code, 0) << tail(fresh.standard_error);
    EXPECT_EQ(mode_of(dir + "/fresh.gcode"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);

    for (const std::string& name : filesIn(dir))
    {
        // The planted link is the one ".part-" name allowed, since the test put it there itself.
        EXPECT_TRUE(name.find(".part-") == std::string::npos || dir + "/" + name == planted) << "left " << name;
    }
}

// A file written in place (another name of it, another owner's) keeps its old
// content when the new G-code does not fit on its disk.
TEST(SliceCommand, AFileWrittenInPlaceKeepsItsOldContentWhenTheNewDoesNotFit)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs a small file system of its own (mounting one needs root)";
    }
    const std::string dir = scratchDir() + "/small";
    std::filesystem::create_directory(dir);
    // A file system of its own with 64 kB can be filled at once and without touching the real
    // disk.
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << "tmpfs";
    // Takes the file system away when the test ends, also when an assertion returns early. It is
    // created only after the mount has succeeded, so it does not unmount anything else.
    struct Unmount
    {
        std::string path;
        ~Unmount()
        {
            ::umount(path.c_str());
        }
    } unmount{ dir };
    writeFile(dir + "/linked.gcode", "precious old gcode\n");
    // A second name forces writing in place, as a rename would part the two names. The other file
    // below is in place for a different reason: it belongs to someone else.
    std::filesystem::create_hard_link(dir + "/linked.gcode", dir + "/other_name.gcode");
    writeFile(dir + "/foreign.gcode", "someone else's gcode\n");
    ASSERT_EQ(::chown((dir + "/foreign.gcode").c_str(), 65534, 65534), 0);
    // All permissions without the execute bits, which is 0666, so anyone may write the file
    // although another user owns it.
    std::filesystem::permissions(dir + "/foreign.gcode", std::filesystem::perms::all & ~(std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec));
    for (const std::string name : { "linked.gcode", "foreign.gcode" })
    {
        // The cube's G-code (over 100 kB) cannot fit in 64 kB.
        const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", dir + "/" + name });
        // The failure has to be noticed before the old content is overwritten, since a file
        // written in place has no copy to go back to.
        EXPECT_EQ(run.exit_code, 1) << name;
        EXPECT_NE(run.standard_error.find("[ERROR] Failed to write " + dir + "/" + name + ": the disk has no room for its "), std::string::npos) << tail(run.standard_error);
        EXPECT_NE(run.standard_error.find("bytes of G-code; the file keeps its old content.\n"), std::string::npos) << tail(run.standard_error);
    }
    // Checked through both names and for the foreign file, byte for byte: a file cut short or
    // emptied would fail.
    EXPECT_EQ(readFile(dir + "/linked.gcode"), "precious old gcode\n");
    EXPECT_EQ(readFile(dir + "/other_name.gcode"), "precious old gcode\n");
    EXPECT_EQ(readFile(dir + "/foreign.gcode"), "someone else's gcode\n");
}

// A link to one of the program's open descriptors ("/dev/stdout") writes to
// that descriptor as it is; a link to nothing yet gets a finished header.
TEST(SliceCommand, LinksToDescriptorsAndToNothingYetGetTheWholeGCode)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/app.txt", "important log line\n");
    // In append mode each write lands at the end of the file, wherever the writer has sought to. A
    // header rewritten at the start would thus land behind the G-code.
    const int appending = ::open((dir + "/app.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    // The descriptor number has a meaning only in the process that opened it, which is why this
    // run must stay inside the test process.
    const RunResult appended = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", "/dev/fd/" + std::to_string(appending) });
    ::close(appending);
    EXPECT_EQ(appended.exit_code, 0) << tail(appended.standard_error);
    const std::string log = readFile(dir + "/app.txt");
    // The earlier line must come first and the G-code directly after it. Replacing or emptying the
    // file would lose the line.
    EXPECT_EQ(log.rfind("important log line\n;START_OF_HEADER\n", 0), 0u) << log.substr(0, 100);
    EXPECT_EQ(countOccurrences(log, ";End of Gcode"), 1);
    EXPECT_FALSE(std::filesystem::is_symlink(dir + "/app.txt"));

    // Not open for writing: refused before slicing.
    const int reading = ::open((dir + "/app.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const RunResult read_only = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", "/proc/self/fd/" + std::to_string(reading) });
    ::close(reading);
    EXPECT_EQ(read_only.exit_code, 1);
    EXPECT_EQ(readFile(dir + "/app.txt"), log);

    // A relative target is resolved from the folder of the link, so the G-code belongs in the
    // scratch folder and not in the directory the test runs in.
    std::filesystem::create_symlink("target_dangling.gcode", dir + "/dangling");
    const RunResult dangling = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", dir + "/dangling" });
    ASSERT_EQ(dangling.exit_code, 0) << tail(dangling.standard_error);
    // The link stays, and the file it names is created behind it.
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/dangling"));
    const std::string gcode = readFile(dir + "/target_dangling.gcode");
    // A time of 0.0 would show a header that was never filled in. The smallest X begins with a 1,
    // as the cube stands between 140 and 160 mm.
    EXPECT_EQ(gcode.find(";PRINT.TIME:0.0"), std::string::npos) << gcode.substr(0, 1200);
    EXPECT_NE(gcode.find(";PRINT.SIZE.MIN.X:1"), std::string::npos);
    EXPECT_EQ(problemsOf(gcode), "");
    // A link that another user planted in a sticky folder open to all is not followed.
    if (::geteuid() == 0)
    {
        const std::string sticky = dir + "/sticky";
        // The mode 01777 set below is that of a shared temporary folder: anyone may create files,
        // and the sticky bit keeps users from removing each other's.
        std::filesystem::create_directory(sticky);
        ::chmod(sticky.c_str(), 01777);
        std::filesystem::create_symlink(dir + "/victim.gcode", sticky + "/planted.gcode");
        // lchown changes the owner of the link itself; chown would follow it to a target that does
        // not exist.
        ASSERT_EQ(::lchown((sticky + "/planted.gcode").c_str(), 65534, 65534), 0);
        const RunResult planted = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", sticky + "/planted.gcode" });
        EXPECT_EQ(planted.exit_code, 1);
        // The target must not have been created either, since a file there would mean that the
        // link was followed before the refusal.
        EXPECT_FALSE(fileExists(dir + "/victim.gcode"));
    }
    for (const std::string& name : filesIn(dir))
    {
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
}

// SIGTERM, SIGINT or SIGHUP during a slice take the file in progress with them.
TEST(SliceCommand, AnInterruptedRunLeavesTheOldFileAndNoTemporaryFile)
{
    const std::string dir = scratchDir();
    // A cube of 150 mm cut into layers of 0.05 mm gives about 3000 layers, which leaves time for
    // the signal to arrive while the slice is still running.
    writeFile(dir + "/model.stl", boxesStl({ { 0, 0, 0, 150, 150, 150 } }));
    writeFile(dir + "/existing.gcode", "old\n");
    for (const int signal_number : { SIGTERM, SIGINT })
    {
        // A child is needed because the signal is meant to end the whole process. The test itself
        // stays alive to look at what is left.
        const pid_t child = ::fork();
        if (child == 0)
        {
            // Signals as a shell's foreground job gets them: not ignored.
            std::signal(SIGINT, SIG_DFL);
            std::freopen("/dev/null", "w", stderr);
            const std::string output = dir + "/existing.gcode";
            const std::string model = dir + "/model.stl";
            // The path is given twice, once as the file to run and once as the program's own name,
            // and the list must end with a null pointer.
            execl(PLYRAENGINE_PATH, PLYRAENGINE_PATH, "slice", "-j", bundledPrinter().c_str(), "-o", output.c_str(), "-s", "layer_height=0.05", "-l", model.c_str(), nullptr);
            // Reached only if the program could not be started. _exit leaves at once, so the child
            // does not go on as a second copy of the test run.
            _exit(121);
        }
        ASSERT_GT(child, 0);
        bool started = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits until the temporary file appears, so the signal falls between its creation and its
        // rename. After 60 seconds the wait ends, and the check below fails instead of hanging.
        while (! started && std::chrono::steady_clock::now() < deadline)
        {
            for (const std::string& name : filesIn(dir))
            {
                // Once true, the flag stays true, even if a later look at the folder no longer
                // finds the name.
                started = started || name.find("existing.gcode.part-") == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(started);
        ::kill(child, signal_number);
        int status = 0;
        // Collects the child whether or not the file was seen, so no process is left over, and the
        // folder is looked at only after the program has ended.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The program must end by the signal itself and not with an ordinary exit code, as this is
        // how a shell or script learns that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        // The two files are the model and the old output.
        EXPECT_EQ(filesIn(dir).size(), 2u) << "a temporary file was left";
        EXPECT_EQ(readFile(dir + "/existing.gcode"), "old\n");
    }
}

// The real program, its standard output and user as a shell would set them.
TEST(SliceCommand, StandardOutputAndUsersAsTheShellGivesThem)
{
    const std::string dir = scratchDir();
    const std::string program = PLYRAENGINE_PATH;
    // The paths stand in single quotes so that the shell takes each as one word. The text starts
    // with a space because the program's name is put in front of it.
    const std::string slice = " slice -j '" + bundledPrinter() + "' -l '" + calibrationCube() + "'";

    // Appending to a file: a stream in append mode cannot take a rewritten header.
    writeFile(dir + "/appended.gcode", "; earlier text\n");
    ASSERT_EQ(std::system(("'" + program + "'" + slice + " >> '" + dir + "/appended.gcode' 2> '" + dir + "/append.err'").c_str()), 0) << readFile(dir + "/append.err");
    const std::string appended = readFile(dir + "/appended.gcode");
    EXPECT_EQ(appended.rfind("; earlier text\n;START_OF_HEADER\n", 0), 0u);
    EXPECT_EQ(countOccurrences(appended, ";START_OF_HEADER"), 1);
    // Looks from the end block onwards. A finished header written late would have been appended
    // there.
    EXPECT_EQ(appended.find(";END_OF_HEADER", appended.find(";End of Gcode")), std::string::npos) << "no second header after the end";
    EXPECT_EQ(readFile(dir + "/append.err").find("cannot be rewritten"), std::string::npos) << readFile(dir + "/append.err");

    // A pipe at verbosity 0: the header stays as written, without a word.
    const RunResult piped = runProgram({ "slice", "-j", bundledPrinter(), "-l", calibrationCube() });
    // Without "-v" the run succeeds without remarks on the header. The text searched for is the
    // common beginning of "cannot be rewound" and "cannot be rewritten".
    EXPECT_EQ(piped.exit_code, 0) << tail(piped.standard_error);
    EXPECT_EQ(piped.standard_error.find("cannot be re"), std::string::npos) << tail(piped.standard_error);
    EXPECT_EQ(piped.standard_error.find(" -s machine_name="), std::string::npos) << "no settings dump without -v";

    // A file the user may not write fails before slicing, and stays as it was.
    if (std::system("command -v setpriv > /dev/null") == 0 && ::geteuid() == 0)
    {
        // The folder is opened to all, so a new file beside the locked one would be possible. Only
        // the file's own read-only mode can be the reason for the refusal.
        std::filesystem::permissions(dir, std::filesystem::perms::all);
        writeFile(dir + "/locked.gcode", "kept");
        std::filesystem::permissions(dir + "/locked.gcode", std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        // The shell opens the log files before setpriv changes the user, so they can be written
        // whatever the rights of user 65534 are.
        const int status = std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups '" + program + "'" + slice + " -o '" + dir + "/locked.gcode' > /dev/null 2> '" + dir + "/locked.err'").c_str());
        // The status from system packs several things together, so it is first checked that the
        // program ended by itself and then which code it gave.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string log = readFile(dir + "/locked.err");
        EXPECT_NE(log.find("[ERROR] Failed to open " + dir + "/locked.gcode for output.\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Loaded from disk"), std::string::npos) << log;
        EXPECT_EQ(readFile(dir + "/locked.gcode"), "kept");

        // A file the user may write, in a folder the user may not: written in place.
        std::filesystem::create_directory(dir + "/closed");
        // Mode 0755: the other user may enter and list the folder but create nothing in it. No
        // temporary file is possible there, which leaves writing the existing file directly.
        std::filesystem::permissions(dir + "/closed", std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                                          std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
        writeFile(dir + "/closed/open.gcode", "old");
        std::filesystem::permissions(dir + "/closed/open.gcode", std::filesystem::perms::all & ~(std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec));
        const int open_status = std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups '" + program + "'" + slice + " -o '" + dir + "/closed/open.gcode' > /dev/null 2> '" + dir + "/open.err'").c_str());
        EXPECT_TRUE(WIFEXITED(open_status) && WEXITSTATUS(open_status) == 0) << open_status << readFile(dir + "/open.err");
        const std::string written = readFile(dir + "/closed/open.gcode");
        EXPECT_EQ(countOccurrences(written, ";End of Gcode"), 1);
        EXPECT_EQ(problemsOf(written), "");
        // The only name in the folder, so nothing was created beside the file.
        EXPECT_EQ(filesIn(dir + "/closed"), std::vector<std::string>{ "open.gcode" });
    }
}

// Standard output that takes nothing fails the run as a file that takes
// nothing does, and a late "-o" is refused before anything is written.
TEST(SliceCommand, LostStandardOutputAndALateOutputFileEndTheRunWithExitCodeOne)
{
    const std::string dir = scratchDir();
    const std::string program = PLYRAENGINE_PATH;
    const std::string slice = "'" + program + "' slice -j '" + bundledPrinter() + "' -l '" + calibrationCube() + "'";
    // /dev/full can be opened but answers each write with "no space left", and ">&-" starts the
    // program with standard output closed. Both must be noticed, or a lost print would pass for a
    // finished one.
    for (const std::string& redirection : { std::string(" > /dev/full"), std::string(" >&-") })
    {
        const int status = std::system((slice + redirection + " 2> '" + dir + "/err'").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << redirection << " " << status;
        EXPECT_NE(readFile(dir + "/err").find("[ERROR] Failed to write standard output.\n"), std::string::npos) << redirection << tail(readFile(dir + "/err"));
    }

    const std::string late = dir + "/late.gcode";
    // "-vo" is two short options in one word, so the output option is also recognised there, with
    // its name in the next argument.
    const RunResult run = runProgram({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "--next", "-vo", late, "-l", calibrationCube() });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.standard_error.find("The option -o " + late + " comes after --next"), std::string::npos) << tail(run.standard_error);
    // Until the late option is read, the output would be standard output. Nothing may have gone
    // there by the time the run is refused.
    EXPECT_EQ(run.standard_output, "") << "refused before any G-code";
    EXPECT_FALSE(fileExists(late));
    // Before the first --next it is the one output, as always.
    const RunResult early = runInProcess({ "slice", "-o", late, "-j", bundledPrinter(), "-l", calibrationCube(), "--next", "-s", "mesh_position_x=40", "-l", calibrationCube() });
    EXPECT_EQ(early.exit_code, 0) << tail(early.standard_error);
    EXPECT_EQ(countOccurrences(readFile(late), ";START_OF_HEADER"), 1);
}

// A value outside its definition's options or hard bounds is refused by key,
// whichever way it came (-s for all, -e's -s, after -l, a definition's own);
// a value past a warning bound is said once; a bound that is a formula is
// not judged.
TEST(SliceCommand, ValuesOutsideTheirDefinitionAreRefusedByKeyBeforeSlicing)
{
    const std::string dir = scratchDir();
    // 500 lies above the hard limit of 450 °C, so a value from a definition file is judged like
    // one typed on the command line.
    writeFile(dir + "/hot.def.json", "{\"inherits\": \"plyra_base\", \"overrides\": {\"material_print_temperature\": {\"default_value\": 500}}}");
    // Three forms of a bound: a number written as text, a formula that names another setting, and
    // a plain number.
    writeFile(dir + "/bounds.def.json",
              "{\"inherits\": \"plyra_base\", \"overrides\": {\"speed_print\": {\"maximum_value_warning\": \"150\"}, \"infill_line_width\": {\"maximum_value\": \"machine_nozzle_size * 2\"},"
              " \"wall_line_count\": {\"minimum_value_warning\": 1}}}");
    struct Case
    {
        std::vector<std::string> options;
        std::string message;
    };
    // The wording shows where a value was given: "the general settings" for a plain -s, "extruder
    // 0" after -e0 and "mesh 0" after a model. Options are compared letter by letter, so "Brim"
    // and "Gyroid" fail although "brim" and "gyroid" exist. The extruder number 5 fails since this
    // machine has only number 0.
    const std::vector<Case> cases = {
        { { "-s", "support_type=everywere" }, "support_type=everywere of the general settings is not valid: support_type must be one of buildplate, everywhere (written exactly so)." },
        { { "-s", "adhesion_type=Brim" }, "adhesion_type=Brim of the general settings is not valid: adhesion_type must be one of skirt, brim, raft, none" },
        { { "-s", "adhesion_type=raftt" }, "adhesion_type=raftt of the general settings is not valid" },
        { { "-s", "infill_pattern=gird" }, "infill_pattern=gird of the general settings is not valid: infill_pattern must be one of lines, grid," },
        { { "-s", "machine_gcode_flavor=RepRapXYZ" }, "machine_gcode_flavor=RepRapXYZ of the general settings is not valid" },
        { { "-s", "z_seam_type=xyz" }, "z_seam_type=xyz of the general settings is not valid" },
        { { "-s", "material_print_temperature=1000" }, "material_print_temperature=1000 of the general settings is not valid: material_print_temperature must lie from 0 to 450 °C." },
        { { "-s", "material_bed_temperature=-300" }, "material_bed_temperature=-300 of the general settings is not valid: material_bed_temperature must lie from 0 to 200 °C." },
        { { "-s", "chamber_temperature=1e6" }, "chamber_temperature=1e6 of the general settings is not valid" },
        { { "-s", "cool_fan_speed=1000" }, "cool_fan_speed=1000 of the general settings is not valid: cool_fan_speed must lie from 0 to 100 %." },
        { { "-s", "retraction_amount=100" }, "retraction_amount=100 of the general settings is not valid" },
        { { "-s", "retraction_amount=-1" }, "retraction_amount=-1 of the general settings is not valid" },
        { { "-s", "retraction_extra_prime_amount=-100" }, "retraction_extra_prime_amount=-100 of the general settings is not valid: retraction_extra_prime_amount must be at least 0 mm³." },
        { { "-s", "machine_width=0" }, "machine_width=0 of the general settings is not valid: machine_width must lie from 1 to 2000 mm." },
        { { "-s", "mold_width=-5" }, "mold_width=-5 of the general settings is not valid" },
        { { "-e0", "-s", "material_diameter=0" }, "material_diameter=0 of extruder 0 is not valid: material_diameter must lie from 0.1 to 5 mm." },
        { { "-l", calibrationCube(), "-s", "infill_pattern=Gyroid" }, "infill_pattern=Gyroid of mesh 0 is not valid" },
        { { "-j", dir + "/hot.def.json" }, "material_print_temperature=500 of the general settings is not valid" },
        { { "-s", "material_flow_temp_graph=[[1,9000]]" }, "material_flow_temp_graph=[[1,9000]] of the general settings is not valid: its temperature 9000 is a nozzle temperature" },
        { { "-s", "infill_extruder_nr=5" }, "infill_extruder_nr=5 of the general settings is not valid: infill_extruder_nr must name one of the machine's 1 extruders, 0 to 0" },
        { { "-l", calibrationCube(), "-s", "wall_0_extruder_nr=-2" }, "wall_0_extruder_nr=-2 of mesh 0 is not valid" },
    };
    for (const Case& c : cases)
    {
        const std::string out = dir + "/out.gcode";
        std::vector<std::string> arguments{ "slice", "-j", bundledPrinter() };
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // A model is added to each case, so the run has work to do and is stopped by the value
        // alone.
        arguments.insert(arguments.end(), { "-l", calibrationCube(), "-o", out });
        const RunResult run = runInProcess(arguments);
        EXPECT_EQ(run.exit_code, 1) << c.message;
        // Searching with the "[ERROR] The setting " prefix and counting one also shows that a
        // value is not reported again for each place that inherits it.
        EXPECT_EQ(countOccurrences(run.standard_error, "[ERROR] The setting " + c.message), 1) << tail(run.standard_error);
        EXPECT_EQ(run.standard_error.find("Slicing layers"), std::string::npos) << "refused before slicing: " << c.message;
        EXPECT_FALSE(fileExists(out)) << c.message;
    }

    // The sane values of the same keys slice as before.
    const std::string out = dir + "/sane.gcode";
    const RunResult sane = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "support_type=everywhere", "-s", "infill_pattern=gyroid", "-s", "material_print_temperature=230", "-s",
                                          "cool_fan_speed=100", "-s", "retraction_amount=6.5", "-l", calibrationCube(), "-o", out });
    ASSERT_EQ(sane.exit_code, 0) << tail(sane.standard_error);
    // The temperature of 230 must arrive in the G-code, so the value was used and not only
    // accepted.
    EXPECT_NE(readFile(out).find("\nM104 T0 S230\n"), std::string::npos);

    // Warning bounds warn once by key; a formula bound is not judged.
    const RunResult warned = runInProcess({ "slice", "-o", out, "-j", bundledPrinter(), "-j", dir + "/bounds.def.json", "-s", "speed_print=200", "-s", "infill_line_width=0.9", "-s", "wall_line_count=0", "-l", calibrationCube(),
                                            "--next", "-s", "mesh_position_x=40", "-l", calibrationCube() });
    EXPECT_EQ(warned.exit_code, 0) << tail(warned.standard_error);
    EXPECT_EQ(countOccurrences(warned.standard_error, "[WARNING] The setting speed_print=200 of the general settings lies past its warning bound: values above 150 mm/s are unusual for speed_print.\n"), 1)
        << tail(warned.standard_error);
    EXPECT_EQ(countOccurrences(warned.standard_error, "[WARNING] The setting wall_line_count=0 of the general settings lies past its warning bound: values below 1 are unusual for wall_line_count.\n"), 1);
    EXPECT_EQ(warned.standard_error.find("infill_line_width=0.9"), std::string::npos);
    // All overrides in bounds.def.json name keys that its parent defines, so the bounds were
    // really applied.
    EXPECT_EQ(warned.standard_error.find("Trying to override unknown setting"), std::string::npos);

    // A nozzle that is not heated is allowed (the start code may heat it) but said.
    const RunResult cold = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "material_print_temperature=0", "-l", calibrationCube(), "-o", out });
    EXPECT_EQ(cold.exit_code, 0) << tail(cold.standard_error);
    EXPECT_EQ(countOccurrences(cold.standard_error, "[WARNING] The setting material_print_temperature=0 of the general settings lies past its warning bound: values below 150 °C are unusual"), 1)
        << tail(cold.standard_error);
}

// A value of any length is checked without recursing once per character.
TEST(SliceCommand, LongValuesAreCheckedWithoutRunningOutOfStack)
{
    const std::string dir = scratchDir();
    // Long enough that a checker calling itself once for each character would run out of stack and
    // take the test process with it.
    const std::string spaces(200000, ' ');
    struct Case
    {
        std::string graph;
        int exit_code;
    };
    // In the first two cases the spaces are harmless and the temperature decides: 200 is accepted
    // and 500 lies above 450. The third has a number of 200,000 digits and another of 80,001,
    // which must be refused with a message and not crash.
    for (const Case& c : { Case{ "[[1," + spaces + "200]]", 0 }, Case{ "[[1," + spaces + "500]]", 1 }, Case{ "[[" + std::string(200000, '7') + ",200],[2,9" + std::string(80000, '9') + "]]", 1 } })
    {
        const RunResult run = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "material_flow_temp_graph=" + c.graph, "-l", calibrationCube(), "-o", dir + "/out.gcode" });
        EXPECT_EQ(run.exit_code, c.exit_code) << tail(run.standard_error);
        if (c.exit_code != 0)
        {
            EXPECT_NE(run.standard_error.find("[ERROR] "), std::string::npos);
            EXPECT_NE(run.standard_error.find("material_flow_temp_graph"), std::string::npos);
        }
    }
}

// A value given for the whole print that an extruder's own value hides is
// said, with the option that reaches the extruder; a key the command line
// does not implement is named once at the normal level.
TEST(SliceCommand, ValuesThatDoNotReachThePrintAreNamed)
{
    const std::string dir = scratchDir();
    // The bundled extruder brings its own diameter of 1.75 mm, which hides the one given for the
    // whole print.
    const RunResult shadowed = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "material_diameter=2.85", "-l", calibrationCube(), "-o", dir + "/a.gcode" });
    ASSERT_EQ(shadowed.exit_code, 0) << tail(shadowed.standard_error);
    EXPECT_EQ(countOccurrences(shadowed.standard_error, "[WARNING] The setting material_diameter=2.85 given for the whole print does not reach extruder 0: the extruder has its own value 1.75"), 1)
        << tail(shadowed.standard_error);
    // The warning also spells out the options that would work, and the next run uses exactly
    // those.
    EXPECT_NE(shadowed.standard_error.find("-e0 -s material_diameter=2.85\n"), std::string::npos);

    // Given to the extruder, it reaches the print, and nothing is said.
    const RunResult reached = runInProcess({ "slice", "-j", bundledPrinter(), "-e0", "-s", "material_diameter=2.85", "-l", calibrationCube(), "-o", dir + "/b.gcode" });
    ASSERT_EQ(reached.exit_code, 0) << tail(reached.standard_error);
    EXPECT_EQ(reached.standard_error.find("does not reach"), std::string::npos);
    // The first 2000 characters are skipped, so a difference near the top of the file is not
    // enough; the printing moves themselves must differ.
    EXPECT_NE(readFile(dir + "/a.gcode").substr(2000), readFile(dir + "/b.gcode").substr(2000)) << "thicker filament, less of it";

    // The same ignored key is given twice with different values and must be named once. The other
    // key is given for the model and is reported too.
    const RunResult ignored = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "enable_arc_fitting=true", "-s", "enable_arc_fitting=false", "-l", calibrationCube(), "-s",
                                             "perimeter_generator_type=classic", "-o", dir + "/c.gcode" });
    ASSERT_EQ(ignored.exit_code, 0) << tail(ignored.standard_error);
    EXPECT_EQ(countOccurrences(ignored.standard_error, "[WARNING] The setting enable_arc_fitting has no effect in the command-line engine; it is ignored.\n"), 1) << tail(ignored.standard_error);
    EXPECT_EQ(countOccurrences(ignored.standard_error, "[WARNING] The setting perimeter_generator_type has no effect"), 1);

    // A key that no definition names, given twice: said once, by name.
    const RunResult typo = runInProcess({ "slice", "-o", dir + "/d.gcode", "-j", bundledPrinter(), "-s", "layer_heigth=0.1", "-l", calibrationCube(), "-s", "layer_heigth=0.1", "--next", "-s", "mesh_position_x=40", "-l",
                                          calibrationCube() });
    ASSERT_EQ(typo.exit_code, 0) << tail(typo.standard_error);
    EXPECT_EQ(countOccurrences(typo.standard_error, "[WARNING] The setting layer_heigth is not defined by the loaded definitions, so nothing reads it and it has no effect; check its spelling.\n"), 1)
        << tail(typo.standard_error);
    // Keys known but not implemented belong to the message above and must not be called misspelt
    // as well.
    EXPECT_EQ(ignored.standard_error.find("is not defined by the loaded definitions"), std::string::npos);

    // Defined keys that nothing reads (the command line takes the derived
    // values, not the ones they are derived from), wherever they were given: one line.
    const RunResult unread = runInProcess({ "slice", "-o", dir + "/e.gcode", "-j", bundledPrinter(), "-s", "machine_end_gcode=;read only at the end", "-s", "speed_print=20", "-s", "speed_wall_0=25", "-e0", "-s", "wall_thickness=2", "-l",
                                            calibrationCube(), "-s", "cool_fan_speed=30", "--next", "-s", "mesh_position_x=40", "-s", "infill_overlap=40", "-l", calibrationCube() });
    ASSERT_EQ(unread.exit_code, 0) << tail(unread.standard_error);
    EXPECT_EQ(countOccurrences(unread.standard_error, "[WARNING] These settings have no effect, as nothing in this slice reads them: cool_fan_speed, infill_overlap, speed_print, wall_thickness.\n"), 1)
        << tail(unread.standard_error);
    // The earlier runs contain hidden, ignored and misspelt keys but no defined key that goes
    // unread, so this message must not mix with theirs.
    for (const RunResult* run : { &shadowed, &reached, &ignored, &typo })
    {
        EXPECT_EQ(run->standard_error.find("nothing in this slice reads them"), std::string::npos) << tail(run->standard_error);
    }
}

// A value given for a model or an extruder that only the whole print reads is
// named for that model; one the model's own code reads stays silent. Layer
// heights and spiralizing, which the per-model code reads too, take the
// print's value: a spiralized model otherwise lost every layer above its bottom.
TEST(SliceCommand, ValuesGivenForAModelThatOnlyThePrintReadsAreNamed)
{
    const std::string dir = scratchDir();
    // The plain cube is the measure for the wall count at the end of the test.
    const RunResult plain = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", dir + "/plain.gcode" });
    ASSERT_EQ(plain.exit_code, 0) << tail(plain.standard_error);

    // Four keys are given to the model. Its own code reads infill_line_distance and speed_wall_0,
    // so only the other two are named.
    const RunResult raft = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-s", "adhesion_type=raft", "-s", "infill_line_distance=3", "-s", "speed_wall_0=20",
                                          "-s", "cool_fan_speed_min=20", "-o", dir + "/raft.gcode" });
    ASSERT_EQ(raft.exit_code, 0) << tail(raft.standard_error);
    EXPECT_EQ(countOccurrences(raft.standard_error, "[WARNING] These settings given for the model " + calibrationCube() +
                                                        " in mesh group 0 have no effect there, as nothing in this slice reads them from its own settings, only the whole print's or an "
                                                        "extruder's: adhesion_type, cool_fan_speed_min.\n"),
              1)
        << tail(raft.standard_error);
    // The general message about keys that nobody reads must stay out, since the print does read
    // both keys, only not from the model.
    EXPECT_EQ(raft.standard_error.find("nothing in this slice reads them:"), std::string::npos) << tail(raft.standard_error);

    // Given for the whole print the same keys are read, and nothing is said.
    const RunResult whole = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "adhesion_type=raft", "-s", "cool_fan_speed_min=20", "-l", calibrationCube(), "-o", dir + "/whole.gcode" });
    ASSERT_EQ(whole.exit_code, 0) << tail(whole.standard_error);
    EXPECT_EQ(whole.standard_error.find("no effect"), std::string::npos) << tail(whole.standard_error);

    // Three values that hold for the whole print are given in narrower places: for extruder 0, for
    // the first model and for the second model.
    const RunResult taken = runInProcess({ "slice", "-o", dir + "/taken.gcode", "-j", bundledPrinter(), "-e0", "-s", "magic_spiralize=true", "-l", calibrationCube(), "-s", "layer_height=0.3", "--next", "-s", "mesh_position_x=40", "-l",
                                           calibrationCube(), "-s", "layer_height_0=0.3" });
    ASSERT_EQ(taken.exit_code, 0) << tail(taken.standard_error);
    for (const std::string& expected : std::vector<std::string>{ "[WARNING] The setting magic_spiralize=true given for extruder 0 in mesh group 0 has no effect there: it holds for the whole print, whose value false is taken.",
                                         "[WARNING] The setting layer_height=0.3 given for the model " + calibrationCube() + " in mesh group 0 has no effect there: it holds for the whole print, whose value 0.2 is taken.",
                                         "[WARNING] The setting layer_height_0=0.3 given for the model " + calibrationCube() + " in mesh group 1 has no effect there: it holds for the whole print, whose value 0.3 is taken." })
    {
        // The third text must not appear: the model's layer_height_0 of 0.3 equals the print's own
        // value, so nothing is lost and nothing is said. The other two must appear once each.
        EXPECT_EQ(countOccurrences(taken.standard_error, expected), expected.find("value 0.3") == std::string::npos ? 1 : 0) << expected << "\n" << tail(taken.standard_error);
    }
    EXPECT_EQ(taken.standard_error.find("There are empty layers"), std::string::npos) << tail(taken.standard_error);
    // Both groups are the plain cube, with the outer wall of every layer.
    const int plain_walls = countOccurrences(readFile(dir + "/plain.gcode"), ";TYPE:WALL-OUTER");
    EXPECT_GT(plain_walls, 50);
    // Twice the walls of the plain cube means that both groups kept all their layers, although one
    // extruder asked for spiralizing and one model for thicker layers.
    EXPECT_EQ(countOccurrences(readFile(dir + "/taken.gcode"), ";TYPE:WALL-OUTER"), 2 * plain_walls);
}

// A model that gives no layer at all says so once, with its size, so a user
// sees that it needs scaling; the G-code is still whole.
TEST(SliceCommand, AModelThatGivesNoLayersSaysSoOnceWithItsSize)
{
    // The options that give too flat a model, and its size as the warning must print it.
    struct Case
    {
        std::vector<std::string> options;
        std::string size;
    };
    const std::string bunny = stlModel("objects/bunny.bin.stl");
    // The bunny belongs to a separate set of models, so its absence is reported by name before
    // anything is sliced.
    if (! std::filesystem::exists(bunny))
    {
        PLYRA_MISSING_MODELS() << "stl-models is not installed: " << bunny;
    }
    // The first matrix shrinks the height to 20 x 0.005 = 0.1 mm, less than the first layer of 0.3
    // mm. The bunny's numbers are taken as millimetres, which makes it about 0.15 mm wide.
    const std::vector<Case> cases = {
        { { "-s", "mesh_rotation_matrix=[[1,0,0],[0,1,0],[0,0,0.005]]", "-l", calibrationCube() }, "20.000 x 20.000 x 0.100 mm" },
        { { "-l", bunny }, "0.152 x 0.152 x 0.106 mm" }, // in metres, as it comes
    };
    for (const Case& c : cases)
    {
        const std::string out = scratchDir() + "/flat.gcode";
        std::vector<std::string> arguments{ "slice", "-j", bundledPrinter() };
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), { "-o", out });
        const RunResult run = runInProcess(arguments);
        // Having nothing to print is a warning and not an error, so the exit code stays 0.
        ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
        EXPECT_EQ(countOccurrences(run.standard_error, "gives no layers to print"), 1) << tail(run.standard_error);
        EXPECT_NE(run.standard_error.find("[WARNING] Mesh group 0 gives no layers to print: its models measure " + c.size + " and the first layer is 0.300 mm high."),
                  std::string::npos)
            << tail(run.standard_error);
        const std::string gcode = readFile(out);
        // The group is still announced, with a count of 0, and the file still has its end block.
        EXPECT_NE(gcode.find(";LAYER_COUNT:0\n"), std::string::npos);
        EXPECT_EQ(countOccurrences(gcode, ";End of Gcode"), 1);
    }
    // A model that prints does not say it.
    const RunResult cube = runInProcess({ "slice", "-j", bundledPrinter(), "-l", calibrationCube(), "-o", scratchDir() + "/cube.gcode" });
    // The counter-check: a model with layers must not set off the warning.
    EXPECT_EQ(cube.standard_error.find("gives no layers"), std::string::npos);
}

// The real test models: in millimetres, or in metres and scaled up with the
// transformation matrix.
class RealModel : public testing::TestWithParam<const char*>
{
};

TEST_P(RealModel, SlicesIntoCheckedGCode)
{
    const std::string model = stlModel(GetParam());
    // A missing model is reported under its full path before any slicing, so an incomplete
    // installation is not taken for a fault in the engine.
    if (! std::filesystem::exists(model))
    {
        PLYRA_MISSING_MODELS() << "stl-models is not installed: " << model;
    }
    const std::string out = scratchDir() + "/model.gcode";
    std::vector<std::string> arguments{ "slice", "-j", bundledPrinter(), "-s", "center_object=true" };
    // Matches the binary and the text form of the bunny, the two files whose coordinates are in
    // metres. The matrix must stand before "-l", as it applies to the next model loaded.
    if (std::string(GetParam()).find("bunny") != std::string::npos)
    {
        // 15 cm tall once in millimetres; coarser layers keep the run short.
        arguments.insert(arguments.end(), { "-s", "mesh_rotation_matrix=[[1000,0,0],[0,1000,0],[0,0,1000]]", "-s", "layer_height=0.3" });
    }
    arguments.insert(arguments.end(), { "-l", model, "-o", out });
    const RunResult run = runInProcess(arguments);
    ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
    const std::string gcode = readFile(out);
    EXPECT_EQ(countOccurrences(gcode, ";LAYER_COUNT:"), 1);
    EXPECT_EQ(countOccurrences(gcode, ";End of Gcode"), 1);
    // The checker reads the whole file, so odd shapes such as a single triangle or an irregular
    // tetrahedron must also give well-formed G-code.
    EXPECT_EQ(problemsOf(gcode), "");
}

INSTANTIATE_TEST_SUITE_P(StlModels, RealModel,
                         testing::Values("objects/bunny.bin.stl", "objects/bunny.ascii.stl", "objects/gearwheel.bin.stl", "objects/gearwheel.ascii.stl",
                                         "polytopes/cube.ascii.stl", "polytopes/cube.bin.stl", "polytopes/cubeLarge.ascii.stl", "polytopes/tetrahedron.ascii.stl",
                                         "polytopes/tetrahedron.bin.stl", "polytopes/tetrahedron.min.ascii.stl", "polytopes/tetrahedronIrregular.ascii.stl",
                                         "polytopes/tetrahedronIrregular.bin.stl", "polytopes/tetrahedronMinusZero.bin.stl", "polytopes/triangle.ascii.stl",
                                         "polytopes/triangle.bin.stl", "polytopes/unitCube.ascii.stl", "polytopes/unitCube.binary.stl"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // GoogleTest allows only letters, digits and underscores in such a
                             // name and wants each one to be unique. "objects/bunny.bin.stl"
                             // becomes "objects_bunny_bin_stl", and keeping folder and ending in
                             // the name tells the binary file from the text one.
                             std::string name = info.param;
                             for (char& c : name)
                             {
                                 if (! std::isalnum(static_cast<unsigned char>(c)))
                                 {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

} // namespace plyra::test

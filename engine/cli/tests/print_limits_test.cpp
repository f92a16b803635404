// Tests of what the engine refuses or warns about before it prints something
// that cannot come out right: models larger than the machine, line widths and
// distances the nozzle cannot lay, thick layers, first-layer overlaps, deep
// combined infill, travel after a spiral and mesh groups in each other's way.
#include "cli_test_support.h"

#include "testsupport/gcode_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace plyra::test
{

namespace
{

//! Slices the calibration cube with the bundled printer and `options`, into a fresh folder.
struct CubeRun
{
    RunResult run;
    std::string output;
};

CubeRun sliceCube(const std::vector<std::string>& options, const std::string& model = calibrationCube())
{
    CubeRun result;
    result.output = scratchDir() + "/cube.gcode";
    std::vector<std::string> arguments{ "slice", "-j", bundledPrinter() };
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), { "-l", model, "-o", result.output });
    result.run = runInProcess(arguments);
    return result;
}

//! The material volume the header gives for extruder 0, in mm3; -1 when it is missing.
double volumeUsed(const std::string& gcode)
{
    const std::string key = ";EXTRUDER_TRAIN.0.MATERIAL.VOLUME_USED:";
    const std::size_t at = gcode.find(key);
    return at == std::string::npos ? -1.0 : std::stod(gcode.substr(at + key.size()));
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
    {
        text += word + " ";
    }
    return text;
}

} // namespace

// A model drawn in the wrong units, or a mould a kilometre wide, used to slice
// for minutes or run out of memory; it cannot print on the machine at all.
TEST(PrintLimits, AModelLargerThanTheMachineIsRefusedBeforeSlicingWithBothSizes)
{
    const struct
    {
        std::vector<std::string> options;
        std::string size;
    } cases[] = {
        { { "-s", "mesh_rotation_matrix=[[1000,0,0],[0,1000,0],[0,0,1]]" }, "20000.000 x 20000.000 x 20.000 mm" },
        { { "-s", "mesh_rotation_matrix=[[1,0,0],[0,1,0],[0,0,50000]]" }, "20.000 x 20.000 x 1000000.000 mm" },
        { { "-s", "mold_enabled=true", "-s", "mold_width=1e6" }, "2000020.000 x 2000020.000 x 20.000 mm" },
        { { "-s", "mesh_rotation_matrix=[[15.5,0,0],[0,1,0],[0,0,1]]" }, "310.000 x 20.000 x 20.000 mm" }, // just wider than the 300 mm plate
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(joined(c.options));
        const CubeRun cube = sliceCube(c.options);
        EXPECT_EQ(cube.run.exit_code, 1);
        EXPECT_NE(cube.run.standard_error.find("[ERROR] Mesh group 0 does not fit the machine: its models measure " + c.size
                                               + " and the build volume is 300 x 300 x 300 mm (machine_width x machine_depth x machine_height); nothing is sliced."),
                  std::string::npos)
            << tail(cube.run.standard_error);
        EXPECT_EQ(cube.run.standard_error.find("Slicing model"), std::string::npos);
        EXPECT_FALSE(fileExists(cube.output));
    }
    // A model that fits the volume prints wherever it was put (the machine's edge is warned about elsewhere).
    const CubeRun fits = sliceCube({ "-s", "mesh_rotation_matrix=[[14.5,0,0],[0,1,0],[0,0,1]]", "-s", "infill_line_distance=0" });
    ASSERT_EQ(fits.run.exit_code, 0) << tail(fits.run.standard_error);
    EXPECT_EQ(fits.run.standard_error.find("does not fit the machine"), std::string::npos);
}

// Each of these printed a part without walls, a 50 mm bead or several times
// the model's volume, and said so only in passing or not at all.
TEST(PrintLimits, WidthsAndDistancesTheNozzleCannotLayAreRefusedByTheirKey)
{
    const struct
    {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        { { "-s", "wall_line_width_0=0" }, "The setting wall_line_width_0 of mesh 0 is 0, but" },
        { { "-s", "wall_line_width_x=0.0001" }, "The setting wall_line_width_x of mesh 0 is 0.0001, but" },
        { { "-s", "wall_line_width_x=50" }, "The setting wall_line_width_x of mesh 0 is 50, but the lines of wall_line_width_x would be 50 mm wide, which a nozzle of 0.4 mm cannot print" },
        { { "-s", "wall_line_width_0=50" }, "The setting wall_line_width_0 of mesh 0 is 50, but" },
        // Below the definition's own bound: refused by it before the engine looks.
        { { "-s", "infill_line_width=0.01" }, "The setting infill_line_width=0.01 of the general settings is not valid: infill_line_width must be at least 0.1 mm." },
        { { "-s", "top_skin_line_width=5" }, "The setting top_skin_line_width of mesh 0 is 5, but" },
        { { "-s", "initial_layer_line_width_factor=1000" }, "The setting initial_layer_line_width_factor of mesh 0 is 1000, but the lines of wall_line_width_0 would be 4 mm wide" },
        { { "-s", "infill_line_distance=0.2" }, "The setting infill_line_distance of mesh 0 is 0.2, but lines closer together than their width (infill_line_width 0.4 mm)" },
        { { "-s", "infill_line_distance=0.001" }, "The setting infill_line_distance of mesh 0 is 0.001, but" },
        { { "-s", "infill_pattern=gyroid", "-s", "infill_line_distance=0.05" }, "The setting infill_line_distance of mesh 0 is 0.05, but" },
        { { "-s", "support_enable=true", "-s", "support_line_distance=0.1" }, "The setting support_line_distance of extruder 0 is 0.1, but" },
        { { "-s", "adhesion_type=brim", "-s", "skirt_brim_line_width=0" },
          "The setting skirt_brim_line_width=0 of the general settings is not valid: skirt_brim_line_width must be at least 0.1 mm." },
        { { "-s", "adhesion_type=raft", "-s", "layer_0_z_overlap=0.5" },
          "The setting layer_0_z_overlap of extruder 0 is 0.5, but the layers above the first would be lowered into it: the overlap must be at most the first layer's "
          "height (layer_height_0) of 0.3 mm" },
        { { "-s", "adhesion_type=raft", "-s", "layer_0_z_overlap=100" }, "The setting layer_0_z_overlap of extruder 0 is 100, but" },
        // The model above the raft, never in mid-air over it.
        { { "-s", "adhesion_type=raft", "-s", "layer_0_z_overlap=-5" }, "The setting layer_0_z_overlap=-5 of the general settings is not valid: layer_0_z_overlap must be at least 0 mm." },
        { { "-s", "adhesion_type=raft", "-s", "raft_airgap=50" }, "The setting raft_airgap=50 of the general settings is not valid: raft_airgap must lie from 0 to 1 mm." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(joined(c.options));
        const CubeRun cube = sliceCube(c.options);
        EXPECT_EQ(cube.run.exit_code, 1);
        EXPECT_EQ(countOccurrences(cube.run.standard_error, "[ERROR] " + c.message), 1) << tail(cube.run.standard_error);
        EXPECT_FALSE(fileExists(cube.output));
    }
    // The same features at printable values: a line distance of exactly the
    // width (solid infill), a wide raft base, a small overlap on a raft.
    for (const std::vector<std::string>& options : { std::vector<std::string>{ "-s", "infill_line_distance=0.4" },
                                                     std::vector<std::string>{ "-s", "adhesion_type=raft", "-s", "layer_0_z_overlap=0.15" },
                                                     std::vector<std::string>{ "-s", "wall_line_width_0=0.3", "-s", "wall_line_width_x=0.6" } })
    {
        SCOPED_TRACE(joined(options));
        const CubeRun cube = sliceCube(options);
        ASSERT_EQ(cube.run.exit_code, 0) << tail(cube.run.standard_error);
        EXPECT_EQ(cube.run.standard_error.find("[ERROR]"), std::string::npos) << tail(cube.run.standard_error);
    }
}

// With a raft, every layer above the first used to be lowered by any overlap:
// layer 1 printed under layer 0, or far below the plate.
TEST(PrintLimits, WithARaftAndAnAllowedOverlapEveryLayerPrintsAboveTheOneBefore)
{
    const CubeRun cube = sliceCube({ "-s", "adhesion_type=raft", "-s", "layer_0_z_overlap=0.19" });
    ASSERT_EQ(cube.run.exit_code, 0) << tail(cube.run.standard_error);
    std::istringstream lines(readFile(cube.output));
    double last_layer_z = -1.0;
    double z = 0.0;
    bool layer_started = false;
    int layers = 0;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(";LAYER:", 0) == 0)
        {
            layer_started = true;
            continue;
        }
        const std::size_t at = line.find(" Z");
        if (line.rfind("G", 0) == 0 && at != std::string::npos)
        {
            z = std::stod(line.substr(at + 2));
        }
        if (layer_started && line.rfind("G1 ", 0) == 0 && line.find(" E") != std::string::npos && line.find(" X") != std::string::npos)
        {
            EXPECT_GT(z, last_layer_z) << line;
            last_layer_z = z;
            layer_started = false;
            ++layers;
        }
    }
    EXPECT_GT(layers, 95); // the raft, then the cube's 100 layers
    EXPECT_EQ(cube.run.standard_error.find("The setting layer_0_z_overlap"), std::string::npos);

    // Deeper than a layer but not than the first: printed, relying on the first layer's sag, and said.
    const CubeRun deep = sliceCube({ "-s", "adhesion_type=raft", "-s", "layer_0_z_overlap=0.25" });
    ASSERT_EQ(deep.run.exit_code, 0) << tail(deep.run.standard_error);
    EXPECT_EQ(countOccurrences(deep.run.standard_error, "[WARNING] The setting layer_0_z_overlap of extruder 0 is 0.25, a whole layer_height of 0.2 mm or more"), 1)
        << tail(deep.run.standard_error);
}

// Thick layers still print, but badly: said once, by key.
TEST(PrintLimits, LayersThickerThanTheNozzleOrTheModelAreWarned)
{
    const CubeRun thick = sliceCube({ "-s", "layer_height=1" });
    ASSERT_EQ(thick.run.exit_code, 0) << tail(thick.run.standard_error);
    EXPECT_EQ(countOccurrences(thick.run.standard_error, "[WARNING] The setting layer_height is 1 mm, more than the 0.4 mm nozzle of mesh 0 can reach"), 1)
        << tail(thick.run.standard_error);

    const CubeRun past = sliceCube({ "-s", "layer_height=400" });
    ASSERT_EQ(past.run.exit_code, 0) << tail(past.run.standard_error);
    EXPECT_EQ(countOccurrences(past.run.standard_error,
                               "[WARNING] The setting layer_height is 400 mm, more than the models' height of 19.7 mm above the first layer: the models give too few layers"),
              1)
        << tail(past.run.standard_error);

    const CubeRun ordinary = sliceCube({});
    ASSERT_EQ(ordinary.run.exit_code, 0) << tail(ordinary.run.standard_error);
    EXPECT_EQ(ordinary.run.standard_error.find("[WARNING] The setting layer_height"), std::string::npos);
}

// Infill combined over more layers than there are path configurations was
// dropped: the cube came out hollow from layer 10 up.
TEST(PrintLimits, InfillCombinedOverManyLayersKeepsItsVolume)
{
    const CubeRun ordinary = sliceCube({});
    ASSERT_EQ(ordinary.run.exit_code, 0) << tail(ordinary.run.standard_error);
    const double expected = volumeUsed(readFile(ordinary.output));
    ASSERT_GT(expected, 0.0);
    const struct
    {
        std::vector<std::string> options;
        std::string warning;
    } cases[] = {
        { { "-s", "infill_sparse_thickness=2" },
          "[WARNING] The setting infill_sparse_thickness of mesh 0 is 2, 10 layers of 0.200 mm; at most 8 layers of infill are combined, so the infill is printed 1.600 mm thick." },
        { { "-s", "layer_height=0.1", "-s", "infill_sparse_thickness=1" }, "[WARNING] The setting infill_sparse_thickness of mesh 0 is 1, 10 layers of 0.100 mm;" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(joined(c.options));
        const CubeRun cube = sliceCube(c.options);
        ASSERT_EQ(cube.run.exit_code, 0) << tail(cube.run.standard_error);
        EXPECT_EQ(countOccurrences(cube.run.standard_error, c.warning), 1) << tail(cube.run.standard_error);
        EXPECT_EQ(cube.run.standard_error.find("[ERROR]"), std::string::npos) << tail(cube.run.standard_error);
        EXPECT_NEAR(volumeUsed(readFile(cube.output)), expected, expected * 0.1);
    }
}

// After the spiral of one island the travel dropped a layer and dragged
// through the other island's fresh wall on its way.
TEST(PrintLimits, SpiralizeWithTwoIslandsNeverTravelsBelowWhatIsPrinted)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/two.stl", boxesStl({ { 0, 0, 0, 10, 10, 12 }, { 30, 0, 0, 40, 10, 12 } }));
    const CubeRun run = sliceCube({ "-s", "magic_spiralize=true" }, dir + "/two.stl");
    ASSERT_EQ(run.run.exit_code, 0) << tail(run.run.standard_error);
    const std::string gcode = readFile(run.output);
    EXPECT_EQ(checkGCode(gcode, "\n").problems.size(), 0u);

    std::istringstream lines(gcode);
    double z = 0.0;
    double printed_top = 0.0;
    int travels = 0;
    int below = 0;
    bool in_layers = false;
    for (std::string line; std::getline(lines, line);)
    {
        in_layers = in_layers || line.rfind(";LAYER:", 0) == 0;
        const std::size_t at = line.find(" Z");
        if (line.rfind("G", 0) == 0 && at != std::string::npos)
        {
            z = std::stod(line.substr(at + 2));
        }
        const bool moves = line.find(" X") != std::string::npos || line.find(" Y") != std::string::npos;
        if (in_layers && line.rfind("G1 ", 0) == 0 && moves && line.find(" E") != std::string::npos)
        {
            printed_top = std::max(printed_top, z);
        }
        if (in_layers && line.rfind("G0 ", 0) == 0 && moves)
        {
            ++travels;
            below += z < printed_top - 1e-6 ? 1 : 0;
        }
    }
    EXPECT_GT(printed_top, 11.5);
    EXPECT_GT(travels, 50);
    EXPECT_EQ(below, 0);
}

namespace
{

//! The box of the extrusions of layers from \p from_layer on; empty (min above max) without any.
std::array<double, 4> extrusionBox(const std::string& gcode, int from_layer = 0)
{
    std::array<double, 4> box{ 1e9, -1e9, 1e9, -1e9 }; // min x, max x, min y, max y
    for (const auto& [layer, points] : extrusionPoints(gcode).all)
    {
        for (const auto& point : points)
        {
            if (layer >= from_layer)
            {
                box = { std::min(box[0], point[0]), std::max(box[1], point[0]), std::min(box[2], point[1]), std::max(box[3], point[1]) };
            }
        }
    }
    return box;
}

} // namespace

// The bundled printer centres every model: two models loaded together stand
// on one spot and used to print as one solid piece without a word.
TEST(PrintLimits, ModelsTheEngineCentresAreNeverSlicedIntoEachOther)
{
    const std::string dir = scratchDir();
    const std::string cube = calibrationCube();
    const std::string tower = dir + "/tower.stl";
    const std::string frame = dir + "/frame.stl";
    const std::string peg = dir + "/peg.stl";
    writeFile(tower, boxesStl({ { 0, 0, 0, 10, 10, 30 } }));
    writeFile(frame, boxesStl({ { 0, 0, 0, 40, 10, 10 }, { 0, 30, 0, 40, 40, 10 }, { 0, 10, 0, 10, 30, 10 }, { 30, 10, 0, 40, 30, 10 } }));
    writeFile(peg, boxesStl({ { 0, 0, 0, 10, 10, 20 } }));
    const struct
    {
        const char* name;
        std::vector<std::string> arguments; //!< after the printer
        std::string refusal; //!< empty: sliced
    } cases[] = {
        { "the same cube twice", { "-l", cube, "-l", cube }, "[ERROR] Mesh 0 (" + cube + ") and Mesh 1 (" + cube + ") stand in each other: both are centred on the plate (center_object), and from Z 0." },
        { "a cube and a tower", { "-l", cube, "-l", tower }, "[ERROR] Mesh 0 (" + cube + ") and Mesh 1 (" + tower + ") stand in each other" },
        { "a tower placed by its file on a centred cube", { "-l", cube, "-l", tower, "-s", "center_object=false", "-s", "mesh_position_x=-5", "-s", "mesh_position_y=-5" },
          "and Mesh 1 (" + tower + ") stand in each other: the first is centred on the plate (center_object)" },
        { "a peg centred in a centred frame's hole", { "-l", frame, "-l", peg }, "" },
        { "a second cube moved aside", { "-l", cube, "-l", cube, "-s", "mesh_position_x=30" }, "" },
        { "an infill mesh in a cube", { "-l", cube, "-l", cube, "-s", "infill_mesh=true" }, "" },
        { "two cubes placed by their files", { "-s", "center_object=false", "-l", cube, "-l", cube }, "" }, // the volumes of one object
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/out.gcode";
        std::vector<std::string> arguments{ "slice", "-j", bundledPrinter(), "-o", out };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult run = runInProcess(arguments);
        if (! c.refusal.empty())
        {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(countOccurrences(run.standard_error, c.refusal), 1) << tail(run.standard_error);
            EXPECT_FALSE(fileExists(out));
            continue;
        }
        ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
        EXPECT_EQ(run.standard_error.find("stand in each other"), std::string::npos) << tail(run.standard_error);
        const std::string gcode = readFile(out);
        if (std::string(c.name) == "a second cube moved aside")
        {
            // Both cubes print, each at its own place: layer 50 reaches from the first's left side to the second's right.
            const std::array<double, 4> box = extrusionBox(gcode, 50);
            EXPECT_LT(box[0], 141.0);
            EXPECT_GT(box[1], 189.0);
        }
        std::remove(out.c_str());
    }
}

// A model kept at its file's coordinates stands half the plate from where a
// file drawn from the plate's corner put it; the refusal says why.
TEST(PrintLimits, AModelKeptAtItsFilesCoordinatesIsMeasuredFromThePlatesCentre)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/right.stl", boxesStl({ { 169, 100, 0, 193, 124, 10 } }));
    const RunResult off = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "center_object=false", "-l", dir + "/right.stl", "-o", dir + "/off.gcode" });
    EXPECT_EQ(off.exit_code, 1);
    EXPECT_EQ(countOccurrences(off.standard_error, "lies off the build plate by 43.000 mm: extruder 0 would print it from X 319.000 to 343.000"), 1) << tail(off.standard_error);
    EXPECT_EQ(countOccurrences(off.standard_error, "With center_object off the file's coordinates count from the plate's centre (X 150.000, Y 150.000 mm)"), 1);
    // Moved back by half the plate, it prints where the file put it.
    const RunResult moved = runInProcess({ "slice", "-j", bundledPrinter(), "-s", "center_object=false", "-s", "mesh_position_x=-150", "-s", "mesh_position_y=-150", "-l",
                                           dir + "/right.stl", "-o", dir + "/moved.gcode" });
    ASSERT_EQ(moved.exit_code, 0) << tail(moved.standard_error);
    const std::array<double, 4> box = extrusionBox(readFile(dir + "/moved.gcode"), 5);
    EXPECT_NEAR(box[0], 169.2, 0.3);
    EXPECT_NEAR(box[1], 192.8, 0.3);
}

// Every group is centred on the plate too, and groups print one after the
// other: a later group must not cover any of the plate an earlier one prints on.
TEST(PrintLimits, AMeshGroupIsNeverPrintedIntoAnEarlierGroupsPrint)
{
    const std::string dir = scratchDir();
    writeFile(dir + "/tower.stl", boxesStl({ { 0, 0, 0, 10, 10, 30 } }));
    const struct
    {
        const char* name;
        std::vector<std::string> first; //!< before the first model
        std::vector<std::string> second; //!< after --next
        std::string refusal; //!< empty: sliced
    } cases[] = {
        { "centred on the first", {}, {}, "[ERROR] Mesh group 1 would be printed into mesh group 0, which is printed before it: its models cover X 145.000 to 155.000" },
        { "beside the first, inside its skirt", {}, { "-s", "mesh_position_x=17" }, "[ERROR] Mesh group 1 would be printed into mesh group 0, which is printed before it: its models cover X 162.000" },
        { "beside the first, with its own skirt across it", { "-s", "adhesion_type=none" }, { "-s", "adhesion_type=skirt", "-s", "mesh_position_x=17" },
          "[ERROR] Mesh group 1 would be printed into mesh group 0, which is printed before it: its skirt or brim covers X 15" },
        { "clear of the first and its skirt", {}, { "-s", "mesh_position_x=40" }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/out.gcode";
        std::vector<std::string> arguments{ "slice", "-j", bundledPrinter(), "-o", out };
        arguments.insert(arguments.end(), c.first.begin(), c.first.end());
        arguments.insert(arguments.end(), { "-l", calibrationCube(), "--next" });
        arguments.insert(arguments.end(), c.second.begin(), c.second.end());
        arguments.insert(arguments.end(), { "-l", dir + "/tower.stl" });
        const RunResult run = runInProcess(arguments);
        if (! c.refusal.empty())
        {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(countOccurrences(run.standard_error, c.refusal), 1) << tail(run.standard_error);
            EXPECT_FALSE(fileExists(out)); // the first group alone is not the print asked for
            continue;
        }
        ASSERT_EQ(run.exit_code, 0) << tail(run.standard_error);
        // What the second group extrudes keeps clear of all the first extrudes.
        const std::string gcode = readFile(out);
        const std::size_t second = gcode.find(";LAYER_COUNT:", gcode.find(";LAYER_COUNT:") + 1);
        ASSERT_NE(second, std::string::npos);
        const std::array<double, 4> first_box = extrusionBox(gcode.substr(0, second));
        const std::array<double, 4> second_box = extrusionBox(gcode.substr(second));
        EXPECT_LT(first_box[1], second_box[0]) << first_box[1] << " " << second_box[0];
        EXPECT_GT(second_box[3], second_box[2]); // the tower printed
    }
}

// An infill mesh changes the model it lies in; alone it prints nothing.
TEST(PrintLimits, OnlyInfillMeshesSayThatNothingPrints)
{
    const CubeRun cube = sliceCube({ "-s", "infill_mesh=true" });
    ASSERT_EQ(cube.run.exit_code, 0) << tail(cube.run.standard_error);
    EXPECT_EQ(countOccurrences(cube.run.standard_error, "[WARNING] Mesh group 0 has only infill or anti-overhang meshes, which change the models they lie in: nothing of it prints."), 1)
        << tail(cube.run.standard_error);
}

} // namespace plyra::test

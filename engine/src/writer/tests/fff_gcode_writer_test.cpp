// Tests of FffGcodeWriter: start code, finishing, per-print settings and orders.
#include "utils/engine_build.h"
#include "writer/fff_gcode_writer.h"
#include "storage/mesh_group.h"
#include "plyra/slice.h"
#include "testsupport/mesh_settings.h"
#include "testsupport/gcode_checker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace plyra::test
{
namespace
{

//! Counts the occurrences of a text.
int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search resumes one character after each hit, not after its end, so overlapping matches
    // count too: "aa" is found twice in "aaa".
    for (size_t found = text.find(part); found != std::string::npos; found = text.find(part, found + 1))
    {
        ++count;
    }
    return count;
}

//! A host that answers "0" for every key the tests do not set.
class ZeroHost : public ISliceConfig
{
public:
    // Returning true makes each lookup count as answered, so a setting the fixture leaves out
    // reads as "0" instead of failing. A test that depends on another value has to set that key
    // itself.
    bool get(const std::string&, const SettingScope&, std::string& value) override
    {
        value = "0";
        return true;
    }
};

/*!
 * A mesh group with `extruders` trains and a writer under it (no processor:
 * the first mesh group of a slice) whose output is a string stream.
 */
struct WriterPrint
{
    // The order of these members matters. They are destroyed in reverse, so the writer goes first,
    // while the stream and the group it was given pointers to still exist, and the group that the
    // storage was built from goes last.
    MeshGroup group;
    std::ostringstream out;
    std::unique_ptr<SliceDataStorage> storage;
    std::unique_ptr<FffGcodeWriter> writer;

    explicit WriterPrint(int extruders = 1, const std::map<std::string, std::string>& overrides = {})
    {
        // addMesh() appends to this vector. Up to eight meshes fit without a reallocation; a ninth
        // would move the others and leave the stored pointers dangling, so raise the number before
        // a test adds more.
        group.meshes.reserve(8); // mesh storages keep pointers to the meshes
        group.setHostConfig(std::make_shared<ZeroHost>(), SettingScope{});
        setNeutralSettings(group);
        // Settings are laid down in layers, each written over the one before: the neutral set,
        // then these values for the writer, then the overrides of the test. A test therefore names
        // only what it changes.
        const std::map<std::string, std::string> values = {
            { "machine_extruder_count", std::to_string(extruders) },
            { "machine_name", "Test printer" },
            { "machine_key", "test" },
            { "machine_gcode_flavor", "RepRap (Marlin/Sprinter)" },
            { "machine_start_gcode", "G1 Z5" },
            { "machine_end_gcode", "M84" },
            { "machine_heated_bed", "true" },
            { "machine_nozzle_temp_enabled", "true" },
            { "material_bed_temperature_layer_0", "60" },
            { "material_print_temperature", "210" },
            { "material_print_temperature_layer_0", "215" },
            { "material_standby_temperature", "150" },
            { "material_bed_temp_prepend", "true" },
            { "material_print_temp_prepend", "true" },
            { "material_bed_temp_wait", "true" },
            { "material_print_temp_wait", "true" },
            { "material_diameter", "1.75" },
            { "chamber_temperature", "-1" },
            { "wall_0_extruder_nr", "0" },
            { "relative_extrusion", "false" },
            { "retraction_enable", "false" },
            { "acceleration_enabled", "false" },
            { "jerk_enabled", "false" },
            { "cool_fan_full_layer", "2" },
            { "cool_fan_enabled", "true" },
        };
        for (const auto& [key, value] : values)
        {
            group.setSetting(key, value);
        }
        for (const char* key : { "infill_angles", "roofing_angles", "flooring_angles", "skin_angles", "support_infill_angles", "support_roof_angles", "support_bottom_angles",
                                 "material_flow_temp_graph", "machine_extruder_start_code", "machine_extruder_end_code", "machine_extruder_clean_up_code" })
        {
            group.setSetting(key, "");
        }
        // The overrides have to be in the group before the trains below are created and cache
        // their settings, so that what a train caches reflects the test's values.
        for (const auto& [key, value] : overrides)
        {
            group.setSetting(key, value);
        }
        for (int extruder = 0; extruder < extruders; ++extruder)
        {
            // Each train gets the group as its parent, so a setting written to the group is also
            // what a train sees unless the train holds its own value.
            group.extruders[extruder] = std::make_unique<ExtruderTrain>(extruder, &group);
            group.extruders[extruder]->cacheSettings();
        }
        storage = std::make_unique<SliceDataStorage>(&group, nullptr);
        writer = std::make_unique<FffGcodeWriter>(static_cast<SettingsBaseVirtual*>(&group));
        // The stream is attached before preSetup() and stays attached for the life of the writer,
        // so whatever the writer puts out collects in one text.
        writer->setOutputStream(&out);
        // The list holds plain pointers in extruder order; the group keeps ownership of the
        // trains.
        ExtruderSettingsList trains;
        for (int extruder = 0; extruder < extruders; ++extruder)
        {
            trains.push_back(group.extruders[extruder].get());
        }
        writer->exporter.preSetup(*writer, trains);
    }

    //! The start code for start extruder 0, all extruders in use.
    std::string startCode(int start_extruder = 0)
    {
        // The result is the whole content of the stream, not just what this call added. Text
        // written earlier would be part of it, and a second call would return both start codes.
        writer->writeStartCode(*storage, start_extruder);
        return out.str();
    }

    //! Adds a mesh storage centred on (x, y) mm whose walls use extruder 0.
    SliceMeshStorage& addMesh(double x_mm, double y_mm, coord_t layer_height = 200)
    {
        // The tests that add several meshes ignore the returned reference; the one that keeps it
        // adds a single mesh.
        group.meshes.emplace_back(&group);
        Mesh& mesh = group.meshes.back();
        // Lengths in code are in microns while settings are in millimetres: 200 becomes
        // "0.200000". Both settings go into the mesh before cacheSettings() runs on its storage
        // below, so that the cached values include them.
        mesh.setSetting("layer_height", std::to_string(layer_height / 1000.0));
        mesh.setSetting("wall_line_count", "1");
        // The mesh was appended just above, so its index is the size minus one: 0 for the first
        // mesh, 1 for the second.
        storage->meshes.emplace_back(&mesh, static_cast<int>(group.meshes.size()) - 1, 0);
        SliceMeshStorage& mesh_storage = storage->meshes.back();
        mesh_storage.cacheSettings();
        const coord_t x = static_cast<coord_t>(x_mm * 1000), y = static_cast<coord_t>(y_mm * 1000);
        // The box is a 10 mm cube standing on the plate. For addMesh(50, 10) it spans X 45000 to
        // 55000, Y 5000 to 15000 and Z 0 to 10000, so its centre in the plane is the point that
        // was passed in. No geometry is added; tests that order meshes rely on this box alone.
        mesh_storage.bounding_box = AABB3D(Point3(x - 5000, y - 5000, 0), Point3(x + 5000, y + 5000, 10000));
        return mesh_storage;
    }
};

// Each row changes a few settings, generates the start code and looks for fragments that must or
// must not appear. In the P730 row the bed is set to 100 and the chamber to 120, yet the expected
// bed temperature is 110, so the written value depends on the chamber and not on the bed setting
// alone. The K420 rows expect the placeholder in the start code to be replaced by a number: -5 for
// the first head, 355 for the second, and -24 for the first head with the boreas key.
TEST(FffGcodeWriterStartCode, ChoosesThePrintModeAndTheLinesEachMachineGets)
{
    const struct
    {
        const char* name;
        std::map<std::string, std::string> settings;
        int start_extruder;
        // The rows use 0 for a regular print, 1 for mirror and 2 for duplication.
        int print_mode;
        // Fragments that span line ends also pin the order: "G28\nM605 S2\n" matches only if the
        // mode line directly follows homing, and "G1 X1\nG1 X2\n" only if both M605 lines between
        // them were taken out.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        { "an M605 S2 line selects duplication and is written after G28",
          { { "machine_start_gcode", "G1 X1\nM605 S2\nM605 S4\nG1 X2" } },
          0,
          2,
          { "G28\nM605 S2\n", ";PRINT.MODE:Duplication\n", "G1 X1\nG1 X2\n" },
          { "M605 S4" } },
        { "an M605 S4 line selects mirror; the first matching line decides",
          { { "machine_start_gcode", "M605 S4\nM605 S2" } },
          0,
          1,
          { "G28\nM605 S4\n", ";PRINT.MODE:Mirror\n" },
          { "M605 S2" } },
        { "S2 without M605 stays regular and the start code is one block",
          { { "machine_start_gcode", "G1 S2\nG1 X3" } },
          0,
          0,
          { "G28\nM140", "T0\n", "G1 S2\nG1 X3\n" },
          {} },
        { "QuonGCode writes no homing, chamber, tool or prepended temperatures",
          { { "machine_gcode_flavor", "QuonGCode" }, { "chamber_temperature", "50" } },
          0,
          0,
          {},
          { "G28", "M141", "T0", "M104", "M109" } },
        { "a chamber of 0 still writes its line",
          { { "chamber_temperature", "0" } },
          0,
          0,
          { "M141 S0\n" },
          {} },
        { "a negative chamber writes none",
          {},
          0,
          0,
          {},
          { "M141" } },
        { "a 730 machine does not home and limits the bed by the chamber",
          { { "machine_name", "P730 test" }, { "chamber_temperature", "120" }, { "material_bed_temperature_layer_0", "100" } },
          0,
          0,
          { "M141 S120\nM140 S110\n", "M190 S110\n" },
          { "G28" } },
        { "a 420 machine puts the head's X offset into the start code",
          { { "machine_name", "K420" }, { "machine_start_gcode", "G1 Xinitial_offset_x_pos Y0 F3000" } },
          0,
          0,
          { "G1 X-5 Y0 F3000\n" },
          { "Xinitial" } },
        { "a 420 machine starting on the second head",
          { { "machine_name", "K420" }, { "machine_extruder_count", "2" }, { "machine_start_gcode", "G1 Xinitial_offset_x_pos Y0" } },
          1,
          0,
          { "G1 X355 Y0\n", "T1\n" },
          {} },
        { "the boreas key moves the offsets",
          { { "machine_name", "K420" }, { "machine_key", "k420_boreas" }, { "machine_start_gcode", "G1 Xinitial_offset_x_pos" } },
          0,
          0,
          { "\nG1 X-24\n" },
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The number of trains comes from the same setting that the row overrides, so the two
        // agree. Without this the row for the second head would announce two extruders but build
        // one train, and start extruder 1 would not exist.
        const int extruders = c.settings.count("machine_extruder_count") ? std::stoi(c.settings.at("machine_extruder_count")) : 1;
        WriterPrint print(extruders, c.settings);
        const std::string gcode = print.startCode(c.start_extruder);
        EXPECT_EQ(print.writer->exporter.getPrintMode(), c.print_mode);
        for (const std::string& part : c.present)
        {
            EXPECT_NE(gcode.find(part), std::string::npos) << part << " missing in\n" << gcode;
        }
        for (const std::string& part : c.absent)
        {
            EXPECT_EQ(gcode.find(part), std::string::npos) << part << " present in\n" << gcode;
        }
        // Comparing with an empty list, rather than asking whether the list is empty, makes a
        // failure print the problems that were found.
        EXPECT_EQ(checkGCode(gcode, "\n").problems, std::vector<std::string>{});
    }
}

// With start extruder 0 only T0 may be selected; with start extruder 1 a T0 line still comes first
// and T1 has to follow it before the heating command. In both cases G280 comes after the heating,
// and the exporter ends on the start extruder.
TEST(FffGcodeWriterStartCode, AVorlanePrintThatStartsOnTheSecondHeadSelectsItAfterTheFirstHeadsLine)
{
    for (const int start : { 0, 1 })
    {
        SCOPED_TRACE("start extruder " + std::to_string(start));
        WriterPrint print(2, { { "machine_gcode_flavor", "Vorlane" } });
        print.writer->exporter.setInitialExtruder(start); // as writeGCode does before the start code
        const std::string gcode = print.startCode(start);
        // The line ends on both sides restrict the match to a line that holds nothing but the tool
        // number, so the T0 inside a temperature command does not count.
        const std::size_t first_head = gcode.find("\nT0\n");
        ASSERT_NE(first_head, std::string::npos) << gcode;
        // Searching from the T0 line onwards means a T1 line before it would not satisfy the test.
        const std::size_t second_head = gcode.find("\nT1\n", first_head);
        const std::size_t heating = gcode.find("M109 T" + std::to_string(start) + " ");
        ASSERT_NE(heating, std::string::npos) << gcode;
        if (start == 0)
        {
            EXPECT_EQ(second_head, std::string::npos) << gcode;
        }
        else
        {
            // A missing T1 line fails here as well: find() then returns npos, the largest value of
            // its type, which is not less than the heating position.
            EXPECT_LT(second_head, heating) << "the head that prints is selected before it primes:\n" << gcode;
        }
        EXPECT_NE(gcode.find("G280", heating), std::string::npos) << gcode;
        EXPECT_EQ(print.writer->exporter.getExtruderNr(), start);
    }
}

// The build kind is shared state outside the writer, so the order of calls matters. The first
// start code is generated before the switch and relies on the library kind being in effect; the
// second is generated between the two calls.
TEST(FffGcodeWriterStartCode, TheIdleNozzleOfAPairIsSwitchedOffOnlyByTheLibrary)
{
    const std::map<std::string, std::string> settings{ { "machine_name", "K420" } };
    const std::string library = WriterPrint(1, settings).startCode();
    setEngineBuild(EngineBuild::CommandLine);
    const std::string command_line = WriterPrint(1, settings).startCode();
    // Restored before the checks, so later tests in the same process run with the library kind
    // even when one of the checks below fails.
    setEngineBuild(EngineBuild::Library);
    // The print has a single train, number 0, yet the library is expected to write a command for
    // T1, the other nozzle of the pair.
    EXPECT_NE(library.find("M104 T1 S0\n"), std::string::npos) << library;
    EXPECT_EQ(command_line.find("M104 T1 S0"), std::string::npos) << command_line;
}

TEST(FffGcodeWriterStartCode, TurnsThePrimeBlobOffOnEveryTrain)
{
    // The setting is true on the group and inherited by both trains. After the start code both
    // have to read false, including train 1, which is not the start extruder.
    WriterPrint print(2, { { "prime_blob_enable", "true" } });
    print.startCode();
    EXPECT_FALSE(print.group.getExtruderTrain(0).getSettingBoolean("prime_blob_enable"));
    EXPECT_FALSE(print.group.getExtruderTrain(1).getSettingBoolean("prime_blob_enable"));
}

TEST(FffGcodeWriterStartCode, TheNextMeshGroupStartsAboveThePrintedOnes)
{
    WriterPrint print(1, { { "speed_travel", "150" } });
    // These fields are set by hand in place of a finished first group. Both are in microns: a top
    // of 10000 is 10 mm, which with the 5 mm clearance gives Z15, and the minimum (20000, 30000)
    // gives X20 Y30.
    print.writer->highest_model_top = 10000;
    print.storage->model_min = Point3(20000, 30000, 0);
    print.writer->writeNextMeshGroupCode(*print.storage);
    const std::string gcode = print.out.str();
    EXPECT_NE(gcode.find("M107"), std::string::npos) << gcode;
    // The 60 is the first-layer bed temperature from the fixture, and M190 is the waiting form of
    // the bed command.
    EXPECT_NE(gcode.find("M190 S60\n"), std::string::npos) << gcode;
    // First straight up to 5 mm above the highest top, then across to the new group.
    EXPECT_NE(gcode.find("Z15\n"), std::string::npos) << gcode;
    EXPECT_NE(gcode.find("X20 Y30"), std::string::npos) << gcode;
    // The order keeps the nozzle from crossing the printed models at a lower height. This check
    // alone would pass if the X20 Y30 move were missing, because npos is larger than any position
    // found; the check before it covers that.
    EXPECT_LT(gcode.find("Z15\n"), gcode.find("X20 Y30")) << gcode;
    EXPECT_EQ(checkGCode(gcode, "\n").problems, std::vector<std::string>{});
}

// Each row ends a print and checks the tail of the output, then that the header stands once at the
// front and agrees with the body. Fragments again fix the neighbours: "M82 ;absolute extrusion
// mode\nM107" is the switch to absolute mode directly before the fan is turned off, and "M84\nM82"
// is the mode line directly after the end code.
TEST(FffGcodeWriterFinalize, EndsTheFileAndRewritesTheHeaderInPlace)
{
    const struct
    {
        const char* name;
        int extruders;
        std::map<std::string, std::string> settings;
        // When false, finalize() runs on a writer that has written nothing, and a complete header
        // and ending are still expected.
        bool start_code;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        { "no mesh group written", 1, {}, false, { "M84\nM82 ;absolute extrusion mode\n;End of Gcode\n" }, {} },
        { "relative extrusion switches back before the end code", 1, { { "relative_extrusion", "true" } }, true, { "M82 ;absolute extrusion mode\nM107", "M84\nM82 ;absolute extrusion mode\n" }, {} },
        { "relative extrusion without an end code writes no extra mode line", 1, { { "relative_extrusion", "true" }, { "machine_end_gcode", "" } }, true, {}, { "M82 ;absolute extrusion mode\nM107" } },
        { "RepRap ends in relative mode", 1, { { "machine_gcode_flavor", "RepRap (RepRap)" } }, true, { "M84\nM83 ;relative extrusion mode\n" }, {} },
        { "three heated extruders are switched off in order", 3, {}, true, { "M104 T0 S0\nM104 T1 S0\nM104 T2 S0\n;End of Gcode\n" }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriterPrint print(c.extruders, c.settings);
        if (c.start_code)
        {
            print.startCode();
        }
        // The flag is part of the loop condition, so without a start code no extruder is heated
        // and the first row keeps its body down to the ending.
        for (int extruder = 0; c.start_code && extruder < c.extruders; ++extruder)
        {
            print.writer->exporter.writeTemperatureCommand(extruder, 200, false); // heated, so switching off writes a line
        }
        print.writer->finalize();
        const std::string gcode = print.out.str();
        // One header block, at the very start (its first line depends on the flavour).
        EXPECT_EQ(gcode.rfind(";", 0), 0u) << gcode;
        EXPECT_EQ(occurrences(gcode, ";END_OF_HEADER\n"), 1);
        EXPECT_LT(gcode.find(";END_OF_HEADER\n"), gcode.find("\nM"));
        EXPECT_EQ(occurrences(gcode, ";End of Gcode\n"), 1);
        // ";End of Gcode\n" is 14 characters long, so this compares the very end of the output:
        // nothing may follow the closing line.
        EXPECT_EQ(gcode.substr(gcode.size() - 14), ";End of Gcode\n");
        for (const std::string& part : c.present)
        {
            EXPECT_NE(gcode.find(part), std::string::npos) << part << " missing in\n" << gcode;
        }
        for (const std::string& part : c.absent)
        {
            EXPECT_EQ(gcode.find(part), std::string::npos) << part << " present in\n" << gcode;
        }
        // The rewritten header counts the lines the body holds.
        const std::string lines_key = ";PRINT.TOTAL.LINES:";
        const size_t found = gcode.find(lines_key);
        // This has to stop the test. With npos the addition below would wrap around to a small
        // offset, and the number would be read from unrelated text.
        ASSERT_NE(found, std::string::npos);
        // The conversion stops at the first character that is not part of a number, so only the
        // count after the key is compared with the exporter's own.
        EXPECT_EQ(std::stod(gcode.substr(found + lines_key.size())), print.writer->exporter.getLineCount());
        EXPECT_EQ(checkGCode(gcode, "\n").problems, std::vector<std::string>{});
    }
}

// Rewriting the header must start where the header was written, not at position 0 of the stream,
// or it would overwrite the text of the host.
TEST(FffGcodeWriterFinalize, KeepsTextTheStreamHeldBefore)
{
    WriterPrint print;
    print.out << "; host text\n";
    print.writer->finalize();
    // rfind() with position 0 can match only at the very start, so this tests a prefix: the
    // earlier text is intact and the header follows it at once.
    EXPECT_EQ(print.out.str().rfind("; host text\n;START_OF_HEADER\n", 0), 0u) << print.out.str();
}

// The setting counts layers from one and the stored value from zero, so "4" becomes 3 and "1"
// becomes 0. A "0" has no counterpart: it is treated as the first layer, and a warning is logged.
// With the fan disabled the maximum speed is stored as 0 although the setting says 70.
TEST(FffGcodeWriterSettings, ReadsTheCoolingLayerFromOne)
{
    const struct
    {
        const char* full_layer;
        bool fan_enabled;
        int expected_layer;
        double expected_fan;
        bool warns;
    } cases[] = {
        { "1", true, 0, 70, false },
        { "4", true, 3, 70, false },
        { "0", true, 0, 70, true },
        { "3", false, 2, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.full_layer);
        WriterPrint print(1, { { "cool_fan_full_layer", c.full_layer }, { "cool_fan_enabled", c.fan_enabled ? "true" : "false" }, { "cool_fan_speed_max", "70" }, { "cool_min_layer_time", "5" } });
        testing::internal::CaptureStderr();
        print.writer->readCoolingSettings(*print.storage);
        const std::string log = testing::internal::GetCapturedStderr();
        // An assertion rather than an expectation, because the lines below index element 0.
        ASSERT_EQ(print.writer->cooling_settings.size(), 1u);
        EXPECT_EQ(print.writer->cooling_settings[0].cool_fan_full_layer, c.expected_layer);
        EXPECT_EQ(print.writer->cooling_settings[0].cool_fan_speed_max, c.expected_fan);
        EXPECT_EQ(print.writer->cooling_settings[0].cool_min_layer_time, 5.0);
        // Two truth values are compared, so the row fails both when an expected warning is missing
        // and when an unexpected one appears.
        EXPECT_EQ(log.find("Invalid layer number 0 for setting cool_fan_full_layer.") != std::string::npos, c.warns) << log;
    }
    // One text that is no number, one negative number, and one too large for a 32-bit integer.
    // Unlike "0", these are not corrected: reading them throws, and the log has to name the
    // setting.
    for (const char* bad : { "abc", "-2", "99999999999" })
    {
        SCOPED_TRACE(bad);
        WriterPrint print(1, { { "cool_fan_full_layer", bad } });
        testing::internal::CaptureStderr();
        // The macro catches the exception, so the next line still runs and ends the capture of the
        // error output.
        EXPECT_ANY_THROW(print.writer->readCoolingSettings(*print.storage));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("cool_fan_full_layer"), std::string::npos);
    }
}

// The default for the infill depends on the pattern: one direction for grid and the cross
// patterns, two alternating ones for lines and zigzag. Roofing and flooring get 45 and 135 in each
// row, while the skin list is given and must come through unchanged, spaces in its text included.
TEST(FffGcodeWriterSettings, FillsEmptyAngleListsWithDefaults)
{
    const struct
    {
        const char* pattern;
        std::vector<int> infill;
    } cases[] = { { "grid", { 45 } }, { "lines", { 45, 135 } }, { "zigzag", { 45, 135 } }, { "cross", { 22 } }, { "cross_3d", { 22 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pattern);
        WriterPrint print(1, { { "infill_pattern", c.pattern }, { "infill_angles", "[]" }, { "roofing_angles", "[]" }, { "flooring_angles", "[]" }, { "skin_angles", "[ 10 , 20 ]" } });
        SliceMeshStorage& mesh = print.addMesh(0, 0);
        print.writer->fillInfillAndSkinAngles(mesh);
        EXPECT_EQ(mesh.infill_angles, c.infill);
        EXPECT_EQ(mesh.roofing_angles, (std::vector<int>{ 45, 135 }));
        EXPECT_EQ(mesh.flooring_angles, (std::vector<int>{ 45, 135 }));
        EXPECT_EQ(mesh.skin_angles, (std::vector<int>{ 10, 20 }));
        // A list once filled keeps its values.
        mesh.setSetting("infill_angles", "[7]");
        // If the second call read the setting again, the list would become { 7 }.
        print.writer->fillInfillAndSkinAngles(mesh);
        EXPECT_EQ(mesh.infill_angles, c.infill);
    }
}

// Covers the fallbacks per list. An empty infill list becomes { 0 }, and three initial layers
// alternate as { 0, 90, 0 }. A lines roof gets the pair 45, 135 once for each mesh that it is high
// enough for: at 0.2 mm layers a height of 0.5 mm (2.5 layers) qualifies and 0.3 mm (1.5 layers)
// does not, which leaves the single angle 90.
TEST(FffGcodeWriterSettings, FillsTheSupportAngleLists)
{
    const struct
    {
        const char* name;
        std::map<std::string, std::string> settings;
        std::vector<int> infill;
        std::vector<int> first_layers;
        std::vector<int> roof;
    } cases[] = {
        { "concentric roof", { { "support_roof_pattern", "concentric" }, { "support_initial_layer_count", "3" } }, { 0 }, { 0, 90, 0 }, { 0 } },
        { "triangles roof", { { "support_roof_pattern", "triangles" }, { "support_infill_angles", "[30]" } }, { 30 }, {}, { 90 } },
        { "lines roof high enough for both meshes", { { "support_roof_pattern", "lines" }, { "support_roof_height", "0.5" } }, { 0 }, {}, { 45, 135, 45, 135 } },
        { "lines roof too low for any mesh", { { "support_roof_pattern", "lines" }, { "support_roof_height", "0.3" } }, { 0 }, {}, { 90 } },
        { "a roof angle setting wins", { { "support_roof_angles", "[12, 34]" } }, { 0 }, {}, { 12, 34 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> settings = { { "support_infill_angles", "[]" }, { "support_roof_angles", "[]" }, { "support_bottom_angles", "[]" },
                                                         { "support_bottom_pattern", "concentric" }, { "support_initial_layer_count", "0" } };
        for (const auto& [key, value] : c.settings)
        {
            // Assignment through the index operator replaces a default that is already there;
            // insert() would keep the default and ignore the row.
            settings[key] = value;
        }
        WriterPrint print(1, settings);
        // Two meshes with equal layer heights are what makes the angle pair appear twice in the
        // expected roof list.
        print.addMesh(0, 0, 200);
        print.addMesh(50, 0, 200);
        print.writer->fillSupportAngles(*print.storage);
        EXPECT_EQ(print.storage->support.support_infill_angles, c.infill);
        EXPECT_EQ(print.storage->support.support_infill_angles_layer_0, c.first_layers);
        EXPECT_EQ(print.storage->support.support_roof_angles, c.roof);
        // The bottom pattern is concentric in all rows, so the expected bottom angle does not
        // vary.
        EXPECT_EQ(print.storage->support.support_bottom_angles, std::vector<int>{ 0 });
    }
}

TEST(FffGcodeWriterSettings, ALayerAngleOfAnEmptyListIsZero)
{
    // An empty list has no element to pick and no length to divide by, so it needs an answer of
    // its own.
    EXPECT_EQ(FffGcodeWriter::angleForLayer({}, 3), 0);
    // Layers cycle through the list: 3 modulo 2 is 1, which selects 90. In the next check layer -1
    // has to wrap to the last of three entries; the C++ remainder of -1 by 3 is -1 and could not
    // serve as an index.
    EXPECT_EQ(FffGcodeWriter::angleForLayer({ 0, 90 }, 3), 90);
    EXPECT_EQ(FffGcodeWriter::angleForLayer({ 0, 90, 45 }, -1), 45); // raft filler layers count backwards
}

// Extruder 1 is assigned to the skirt and brim, or to the raft base in the last row, and is
// expected only if something of that kind gets printed. A skirt with 0 lines still counts when a
// minimal length is set, since that length alone calls for material; with both at 0 the choice
// falls back to extruder 0.
TEST(FffGcodeWriterOrders, StartsWithTheSkirtExtruderOnlyWhenTheSkirtPrints)
{
    const struct
    {
        const char* name;
        std::map<std::string, std::string> settings;
        int expected;
    } cases[] = {
        { "skirt lines", { { "adhesion_type", "skirt" }, { "skirt_line_count", "2" } }, 1 },
        { "no skirt lines, a minimal length", { { "adhesion_type", "skirt" }, { "skirt_line_count", "0" }, { "skirt_brim_minimal_length", "250" } }, 1 },
        { "no skirt at all", { { "adhesion_type", "skirt" }, { "skirt_line_count", "0" }, { "skirt_brim_minimal_length", "0" } }, 0 },
        { "brim lines", { { "adhesion_type", "brim" }, { "brim_line_count", "3" } }, 1 },
        { "raft", { { "adhesion_type", "raft" }, { "raft_base_extruder_nr", "1" } }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> settings = { { "skirt_brim_extruder_nr", "1" }, { "prime_tower_brim_enable", "false" } };
        for (const auto& [key, value] : c.settings)
        {
            settings[key] = value;
        }
        WriterPrint print(2, settings);
        EXPECT_EQ(print.writer->chooseStartExtruder(*print.storage), c.expected);
    }
}

TEST(FffGcodeWriterOrders, VisitsMeshesAlongAnInsertionTourFromTheLayerStart)
{
    WriterPrint print(1, { { "layer_start_x", "100" }, { "layer_start_y", "0" } });
    print.addMesh(0, 0);
    print.addMesh(100, 0);
    print.addMesh(50, 10);
    // The layer start is at (100, 0) mm, exactly the centre of mesh 1, so the tour begins there,
    // passes mesh 2 in the middle and ends at mesh 0.
    EXPECT_EQ(print.writer->computeMeshOrder(*print.storage, 0), (std::vector<size_t>{ 1, 2, 0 }));

    // Further points go where they lengthen the tour least.
    const std::vector<IntPoint> square = { { 0, 0 }, { 10000, 0 }, { 10000, 10000 }, { 0, 10000 }, { 5000, -1000 } };
    // Point 4 lies just below the edge from 0 to 1. Going through it there takes about 10198
    // instead of 10000, a detour of 198, while between 1 and 2 the detour would be about 7180, so
    // it lands between 0 and 1.
    EXPECT_EQ(buildInsertionTour(square), (std::vector<size_t>{ 0, 4, 1, 2, 3 }));
    EXPECT_EQ(buildInsertionTour({}), std::vector<size_t>{});
    EXPECT_EQ(buildInsertionTour({ { 5, 5 }, { 1, 1 } }), (std::vector<size_t>{ 0, 1 }));
}

} // namespace
} // namespace plyra::test

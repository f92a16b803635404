// Tests of the processor: the settings dump, the roads through a mesh group
// and what a processed group leaves behind.
#include "processor/fff_processor.h"
#include "progress/progress.h"
#include "testsupport/slicing_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace plyra::test
{
namespace
{

// Sends whole mesh groups through the processor and checks what is left afterwards: the log, the
// progress reports, the group number, the settings parents and the models' faces. ProcessorFixture
// joins a small print, a processor and a Fractions receiver, and its process call captures stderr
// around one processMeshGroup. Where the later stages ask for more keys than the fixture sets,
// ZeroHost answers them all with "0", and the test sets by hand the values for which zero would
// not do. The progress receiver is shared by the whole program, so the fixture installs it on
// construction and removes it on destruction.
class Fractions : public IProgresFeedback
{
public:
    void progress(float fraction) override
    {
        // Keeps the list whole if reports arrive from more than one thread.
        std::lock_guard<std::mutex> guard(mutex);
        received.push_back(fraction);
    }
    std::vector<float> received;
    std::mutex mutex;
};

//! Answers "0" for every key: the stages after slicing read many more keys than the slicing fixture sets.
class ZeroHost : public ISliceConfig
{
public:
    // Returns true for any key, so no lookup that reaches this host ends as a missing setting.
    bool get(const std::string&, const SettingScope&, std::string& value) override
    {
        value = "0";
        return true;
    }
};

struct ProcessorFixture
{
    SlicingPrint print;
    FffProcessor processor;
    std::shared_ptr<Fractions> fractions = std::make_shared<Fractions>();
    std::string log;

    ProcessorFixture()
    {
        Progress::init();
        Progress::setReceiver(fractions);
    }
    ~ProcessorFixture()
    {
        // Without this, progress reported by later tests would still go to this fixture's list.
        Progress::setReceiver(nullptr);
    }

    bool process(MeshGroup* group)
    {
        // The capture covers just this one call, so the log holds the lines of a single group and
        // replaces that of an earlier call.
        testing::internal::CaptureStderr();
        const bool result = processor.processMeshGroup(group);
        log = testing::internal::GetCapturedStderr();
        return result;
    }
};

TEST(FffProcessor, TheSettingsDumpListsProcessorGroupTrainsAndMeshes)
{
    FffProcessor processor;
    processor.setSetting("machine_name", "Printer 100%");
    MeshGroup group;
    group.setSetting("machine_extruder_count", "1");
    group.extruders[0] = std::make_unique<ExtruderTrain>(0, &group); // holds extruder_nr itself
    group.meshes.emplace_back(&group);
    group.meshes[0].setSetting("extruder_nr", "0");
    // An empty value is not listed: the key appears in neither of the expected texts.
    group.meshes[0].setSetting("empty_key", "");
    // The processor's own settings and -g appear only for the first group. The second form below
    // starts with --next and goes straight on to the group's settings.
    EXPECT_EQ(processor.getAllSettingsString(group, true),
              " -s machine_name=\"Printer 100%\" -g -s machine_extruder_count=\"1\" -e0 -s extruder_nr=\"0\" -e0 -l \"0\" -s extruder_nr=\"0\"\n");
    EXPECT_EQ(processor.getAllSettingsString(group, false),
              " --next -s machine_extruder_count=\"1\" -e0 -s extruder_nr=\"0\" -e0 -l \"0\" -s extruder_nr=\"0\"\n");
}

TEST(FffProcessor, ANullGroupIsRefusedWithoutAWord)
{
    ProcessorFixture fixture;
    EXPECT_FALSE(fixture.process(nullptr));
    // The null check comes before the settings dump, which would otherwise be the first line.
    EXPECT_EQ(fixture.log, "");
    EXPECT_TRUE(fixture.fractions->received.empty());
}

TEST(FffProcessor, AGroupOfOnlyInfillMeshesIsDoneAtOnce)
{
    ProcessorFixture fixture;
    // The only mesh is turned into a modifier, so the search for an ordinary mesh finds none and
    // the method returns early.
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 10000)).setSetting("infill_mesh", "true");
    fixture.processor.setSetting("machine_name", "100% %s %n"); // a percent sign is no format
    ASSERT_TRUE(fixture.process(&fixture.print.group));
    // The dump is logged as a warning by default and ends with its own line break, so the next
    // warning follows directly. The comparison is exact, so a percent sign taken as a format would
    // show up here.
    EXPECT_EQ(fixture.log, "[WARNING] " + fixture.processor.getAllSettingsString(fixture.print.group, true)
                               + "[WARNING] Mesh group 0 has only infill or anti-overhang meshes, which change the models they lie in: nothing of it prints.\n");
    // The closing report is the only one, as no stage was run.
    ASSERT_EQ(fixture.fractions->received.size(), 1u);
    EXPECT_FLOAT_EQ(fixture.fractions->received.back(), 1.0f);
    EXPECT_EQ(fixture.processor.mesh_group_number, 0);
    EXPECT_FALSE(fixture.print.group.meshes[0].faces.empty()); // nothing was sliced
}

TEST(FffProcessor, ADisallowedLayerHeightFailsTheGroup)
{
    ProcessorFixture fixture;
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 10000));
    // Set on the group, which is the generator's settings parent while slicing runs.
    fixture.print.group.setSetting("layer_height", "0");
    EXPECT_FALSE(fixture.process(&fixture.print.group));
    // Searched for and not compared whole, because the settings dump stands before it in the log.
    EXPECT_NE(fixture.log.find("[ERROR] Layer height 0 is disallowed.\n"), std::string::npos) << fixture.log;
    // A failed group returns before the counter is raised.
    EXPECT_EQ(fixture.processor.mesh_group_number, 0);
}

TEST(FffProcessor, ASlicedGroupIsCountedAndGivesTheSettingsBack)
{
    ProcessorFixture fixture;
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 10000));
    fixture.print.group.setHostConfig(std::make_shared<ZeroHost>(), SettingScope{ -1, -1, -1 });
    // The train cached its values before the host came; speeds of 0 would end the slice.
    for (const char* key : { "speed_travel", "speed_travel_layer_0", "speed_print_layer_0", "skirt_brim_speed", "speed_wall_0", "speed_wall_x", "speed_infill", "speed_top", "speed_bottom" })
    {
        fixture.print.group.setSetting(key, "30");
    }
    // Runs after the loop so that the train's stored values include the speeds of 30 just set on
    // its group.
    fixture.print.group.extruders[0]->cacheSettings();
    ASSERT_TRUE(fixture.process(&fixture.print.group));
    EXPECT_EQ(fixture.log.find("[ERROR]"), std::string::npos) << fixture.log;
    EXPECT_EQ(fixture.processor.mesh_group_number, 1);
    // While the group was processed, both parents were the group; after a successful run they are
    // the processor again.
    EXPECT_EQ(fixture.processor.polygon_generator.getParent(), &fixture.processor);
    EXPECT_EQ(fixture.processor.gcode_writer.getParent(), &fixture.processor);
    EXPECT_TRUE(fixture.print.group.meshes[0].faces.empty()); // sliced: the triangles are released
    ASSERT_FALSE(fixture.fractions->received.empty());
    EXPECT_FLOAT_EQ(fixture.fractions->received.back(), 1.0f);
}

TEST(FffProcessor, WirePrintingLeavesThePolygonGeneratorUnused)
{
    ProcessorFixture fixture;
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 10000));
    fixture.print.group.setHostConfig(std::make_shared<ZeroHost>(), SettingScope{ -1, -1, -1 });
    // Selects the wire-printing road, where the group is never handed to sliceMeshes.
    fixture.print.group.setSetting("wireframe_enabled", "true");
    fixture.print.group.setSetting("material_diameter", "1.75");
    // The weaver and the wire writer read the processor's settings.
    fixture.processor.setHostConfig(std::make_shared<ZeroHost>(), SettingScope{ -1, -1, -1 });
    // Set on the processor itself, so these values come before the zeros of its host. The
    // machine's size has to be real as well, since movesFitTheMachine is asked before anything is
    // written.
    for (const auto& [key, value] : std::map<std::string, std::string>{ { "layer_height_0", "0.3" }, { "wireframe_height", "3" }, { "wireframe_roof_inset", "3" }, { "wall_line_width_x", "0.4" },
                                                                        { "machine_nozzle_tip_outer_diameter", "1" }, { "machine_nozzle_expansion_angle", "45" }, { "wireframe_flow_connection", "100" },
                                                                        { "wireframe_flow_flat", "100" }, { "machine_extruder_count", "1" }, { "machine_height", "300" },
                                                                        // no feed rate of 0 may reach the file
                                                                        { "wireframe_printspeed_bottom", "5" }, { "wireframe_printspeed_up", "5" }, { "wireframe_printspeed_down", "5" },
                                                                        { "wireframe_printspeed_flat", "5" }, { "speed_travel", "150" }, { "machine_max_feedrate_z", "5" },
                                                                        { "retraction_retract_speed", "25" }, { "retraction_prime_speed", "25" },
                                                                        // every move within the machine
                                                                        { "machine_width", "300" }, { "machine_depth", "300" } })
    {
        fixture.processor.setSetting(key, value);
    }
    std::ostringstream out;
    // Has to be in place before the group is processed, as the wire writer uses this same
    // exporter.
    fixture.processor.gcode_writer.exporter.setOutputStream(&out);
    ASSERT_TRUE(fixture.process(&fixture.print.group)) << fixture.log;
    // With 0.3 for the first layer and steps of 3, a box 10 mm high has levels at 0.3, 3.3, 6.3
    // and 9.3, which fits layers numbered 0 to 3.
    EXPECT_NE(out.str().find(";LAYER:3\n"), std::string::npos);
    // The faces are still there, unlike after slicing, where the triangles are released.
    EXPECT_FALSE(fixture.print.group.meshes[0].faces.empty());
    // The wire road ends in the same closing steps as slicing, so its group is counted too.
    EXPECT_EQ(fixture.processor.mesh_group_number, 1);
    ASSERT_FALSE(fixture.fractions->received.empty());
    EXPECT_FLOAT_EQ(fixture.fractions->received.back(), 1.0f);
}

} // namespace
} // namespace plyra::test

// Tests of Slice on real models: the slicing stage runs through the library
// entry with the test host and ends as the host expects.
#include "testsupport/models.h"
#include "plyra/slice.h"
#include "progress/progress.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <sstream>

namespace plyra::test
{
namespace
{

struct ModelSlice
{
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
    std::vector<std::shared_ptr<ISliceModel>> models;
    std::ostringstream gcode;
    std::string log;

    ModelSlice()
    {
        config->values = MapConfig::minimalValues();
        config->fallback = "0";
        config->values["layer_height"] = "0.2";
        // Every speed the print uses: a feed rate of 0 ends a slice.
        for (const char* key : { "speed_travel", "speed_travel_layer_0", "speed_print_layer_0", "skirt_brim_speed", "speed_wall_0", "speed_wall_x", "speed_infill", "speed_top",
                                 "speed_bottom", "speed_roofing_infill", "speed_flooring_infill", "speed_initial_top", "speed_roofing_outer_wall", "speed_roofing_inner_wall",
                                 "speed_flooring_outer_wall", "speed_flooring_inner_wall", "speed_prime_tower", "speed_support_infill", "speed_ironing" })
        {
            config->values[key] = "30";
        }
        config->values["layer_height_0"] = "0.3";
        config->values["center_object"] = "true";
        config->values["wall_line_width_0"] = "0.4";
    }

    void run()
    {
        testing::internal::CaptureStderr();
        Slice(config, models, &gcode, progress);
        log = testing::internal::GetCapturedStderr();
    }

    std::string errorLines() const
    {
        std::string errors;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
        {
            if (line.rfind("[ERROR]", 0) == 0)
            {
                errors += line + "\n";
            }
        }
        return errors;
    }
};

TEST(SliceModels, TheCubeTetrahedronAndBunnyAreSlicedWithoutAnError)
{
    ModelSlice run;
    // Each centred at a place of its own: the cube left of the bunny, the tetrahedron right of it.
    const std::pair<std::shared_ptr<TestModel>, const char*> placed[] = { { TestModel::fromStl("polytopes/cube.ascii.stl", 10.0, 1), "-75" },
                                                                          { TestModel::fromStl("polytopes/tetrahedron.ascii.stl", 20.0, 2), "75" },
                                                                          { TestModel::fromStl("objects/bunny.bin.stl", 1000.0, 3), "0" } };
    for (const auto& [model, position_x] : placed)
    {
        if (! model)
        {
            PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
        }
        model->settings["mesh_position_x"] = position_x;
        run.models.push_back(model);
    }
    run.run();
    EXPECT_EQ(run.errorLines(), "");
    EXPECT_EQ(run.log.find("Unknown exception"), std::string::npos);
    EXPECT_NE(run.log.find("[WARNING]  -g -s "), std::string::npos) << run.log.substr(0, 200); // the settings dump
    EXPECT_NE(run.gcode.str().find(";End of Gcode\n"), std::string::npos);

    // Progress climbs through the slicing and layer part stages (one report
    // per mesh in each) and reaches the end.
    const std::vector<float> fractions = run.progress->fractions();
    const float slicing_end = Progress::fraction(Progress::Stage::PARTS, 1, 1);
    std::vector<float> slicing;
    for (float fraction : fractions)
    {
        if (fraction > 0.0f && fraction <= slicing_end)
        {
            slicing.push_back(fraction);
        }
    }
    ASSERT_GE(slicing.size(), 6u);
    for (size_t i = 1; i < slicing.size(); ++i)
    {
        EXPECT_GE(slicing[i], slicing[i - 1]);
    }
    EXPECT_FLOAT_EQ(fractions.back(), 1.0f);
}

TEST(SliceModels, ADisallowedLayerHeightEndsTheSliceWithItsErrorAndLeavesTheGcodeUnfinished)
{
    ModelSlice run;
    run.models.push_back(TestModel::tetrahedron(1));
    run.config->values["layer_height_0"] = "0";
    run.run();
    EXPECT_EQ(run.errorLines(),
              "[ERROR] Initial layer height 0 is disallowed.\n[ERROR] The slice was stopped; the G-code is not finished.\n");
    EXPECT_EQ(run.gcode.str().find(";End of Gcode"), std::string::npos);
}

} // namespace
} // namespace plyra::test

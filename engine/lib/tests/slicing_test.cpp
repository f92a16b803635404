// Tests of Slice on real models: the slicing stage runs through the library
// entry with the test host and ends as the host expects.
#include "load_model.h"
#include "mesh.h"
#include "plyra/slice.h"
#include "progress/progress.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace plyra::test
{
namespace
{

/*!
 * A host model holding the faces of one of the outside STL models, scaled by
 * `scale` to millimetres; null when the models are not installed.
 */
std::shared_ptr<TestModel> stlModel(const std::string& relative_path, double scale, int id)
{
    const std::string path = std::string(PLYRA_STL_MODELS_DIR) + "/" + relative_path;
    if (! std::ifstream(path).good())
    {
        return nullptr;
    }
    Mesh mesh;
    Matrix3x3 matrix;
    for (int axis = 0; axis < 3; ++axis)
    {
        matrix.m[axis][axis] = scale;
    }
    if (! readStlFile(mesh, path, matrix))
    {
        return nullptr;
    }
    auto model = std::make_shared<TestModel>();
    model->id = id;
    for (const MeshFace& face : mesh.faces)
    {
        std::array<float, 9> corners;
        for (int corner = 0; corner < 3; ++corner)
        {
            const Point3& p = mesh.vertices[face.vertex_index[corner]].p;
            corners[corner * 3 + 0] = static_cast<float>(p.x / 1000.0);
            corners[corner * 3 + 1] = static_cast<float>(p.y / 1000.0);
            corners[corner * 3 + 2] = static_cast<float>(p.z / 1000.0);
        }
        model->faces.push_back(corners);
    }
    return model;
}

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
    for (const auto& model : { stlModel("polytopes/cube.ascii.stl", 10.0, 1), stlModel("polytopes/tetrahedron.ascii.stl", 20.0, 2),
                               stlModel("objects/bunny.bin.stl", 1000.0, 3) })
    {
        if (! model)
        {
            GTEST_SKIP() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
        }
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

TEST(SliceModels, ADisallowedLayerHeightEndsTheSliceWithItsErrorAndTheGcodeIsStillFinished)
{
    ModelSlice run;
    run.models.push_back(TestModel::tetrahedron(1));
    run.config->values["layer_height_0"] = "0";
    run.run();
    EXPECT_EQ(run.errorLines(), "[ERROR] Initial layer height 0 is disallowed.\n");
    EXPECT_NE(run.gcode.str().find(";End of Gcode\n"), std::string::npos);
}

} // namespace
} // namespace plyra::test

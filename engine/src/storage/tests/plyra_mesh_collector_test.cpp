/*
 * Runs the mesh collector on models built in memory and checks the meshes that land in a
 * MeshGroup. MapConfig stands in for the host's settings and Model for one of its objects.
 * PlyraMeshCollector asks each model for its kind, extruder, settings and faces and adds a mesh
 * for it. PlyraFaceCollector turns corners in millimetres into whole microns, and two tests call
 * it directly. Log text is checked by capturing stderr around the collecting call.
 */
#include "storage/mesh_group.h"
#include "storage/plyra_mesh_collector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace plyra;

namespace
{

// The scope argument is ignored, so a key reads the same for every extruder and model. A key
// missing from the map returns false and leaves the output string as it was.
class MapConfig : public ISliceConfig
{
public:
    std::map<std::string, std::string> values = {
        { "x_size_compensation_ratio", "1" },
        { "y_size_compensation_ratio", "1" },
        { "z_size_compensation_ratio", "1" },
        { "size_compensation_enable", "false" },
    };

    bool get(const std::string& key, const SettingScope&, std::string& value) override
    {
        const auto found = values.find(key);
        if (found == values.end())
        {
            return false;
        }
        value = found->second;
        return true;
    }
};

// By default one flat triangle with 10 mm legs on extruder 1. The collector calls back through the
// interface, so a test shapes the outcome by editing the public fields before collecting.
class Model : public ISliceModel
{
public:
    int id = 7;
    int kind = 1;
    int extruder = 1;
    std::map<std::string, std::string> settings;
    std::vector<std::array<float, 9>> faces{ std::array<float, 9>{ 0, 0, 0, 10, 0, 0, 0, 10, 0 } };

    int getModelId() override { return id; }
    void collectFaces(ISliceModelCollector* collector) override
    {
        for (const auto& f : faces)
        {
            collector->addFace(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
        }
    }
    // Writes to neither array, so a caller must not rely on their contents afterwards.
    void getBoundingBox(float*, float*) override {}
    std::size_t getFaceCount() override { return faces.size(); }
    int getMeshKind() override { return kind; }
    int getExtruder() override { return extruder; }
    std::map<std::string, std::string> getSettings() override { return settings; }
};

std::shared_ptr<Model> model(int kind, std::map<std::string, std::string> settings = {})
{
    auto result = std::make_shared<Model>();
    result->kind = kind;
    result->settings = std::move(settings);
    return result;
}

// The key must be set on the mesh itself. The local check comes first, so a key that is absent
// there gives false without its value being asked for.
bool hasLocal(const Mesh& mesh, const std::string& key, const std::string& value)
{
    return mesh.hasLocalSetting(key) && mesh.getSettingString(key) == value;
}

} // namespace

TEST(PlyraMeshCollector, EachKindGetsItsMarkerOrItsExtruder)
{
    struct Case
    {
        int kind;
        const char* marker; // null: the extruder number instead
        bool own_settings;
    };
    // Kinds 0, -3 and 10 lie outside the run 1 to 9 and are expected to act like an ordinary
    // model: extruder number set, own settings kept.
    const Case cases[] = {
        { 1, nullptr, true }, { 2, "", true }, { 3, "anti_overhang_mesh", false }, { 4, "support_mesh", true }, { 5, "infill_mesh", true },
        { 6, "cutting_mesh", true }, { 7, nullptr, true }, { 8, "normal_ear_mesh", true }, { 9, "normal_ear_mesh", true }, { 0, nullptr, true },
        { -3, nullptr, true }, { 10, nullptr, true },
    };
    auto config = std::make_shared<MapConfig>();
    for (const Case& c : cases)
    {
        // A fresh group for each kind, otherwise the meshes would pile up and the size check and
        // meshes[0] would refer to earlier cases.
        MeshGroup group;
        PlyraMeshCollector collector(&group, config);
        collector.collect({ model(c.kind, { { "wall_line_count", "3" } }) });
        ASSERT_EQ(group.meshes.size(), 1u);
        const Mesh& mesh = group.meshes[0];
        if (c.marker == nullptr)
        {
            EXPECT_TRUE(hasLocal(mesh, "extruder_nr", "1")) << c.kind;
        }
        else
        {
            EXPECT_FALSE(mesh.hasLocalSetting("extruder_nr")) << c.kind;
            if (*c.marker)
            {
                EXPECT_TRUE(hasLocal(mesh, c.marker, "True")) << c.kind;
            }
        }
        EXPECT_EQ(mesh.hasLocalSetting("wall_line_count"), c.own_settings) << c.kind;
        // The scope carries the extruder and model id for marker kinds as well, although those
        // have no local extruder_nr.
        EXPECT_EQ(mesh.getScope().extruder_nr, 1);
        EXPECT_EQ(mesh.getScope().model_id, 7);
        EXPECT_EQ(mesh.faces.size(), 1u);
    }
}

TEST(PlyraMeshCollector, APerObjectExtruderOverridesTheModelsAndEveryModelCounts)
{
    auto config = std::make_shared<MapConfig>();
    MeshGroup group;
    PlyraMeshCollector collector(&group, config);
    // A model without faces still takes a slot, which keeps mesh_idx equal to the position in the
    // host's list.
    auto empty = model(1);
    empty->faces.clear();
    collector.collect({ model(1, { { "extruder_nr", "0" } }), empty, model(3) });
    ASSERT_EQ(group.meshes.size(), 3u);
    EXPECT_TRUE(hasLocal(group.meshes[0], "extruder_nr", "0"));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(group.meshes[i].mesh_idx, i);
    }
    EXPECT_TRUE(group.meshes[1].faces.empty());
}

TEST(PlyraMeshCollector, ANullModelEndsTheSliceNamingItsPosition)
{
    MeshGroup group;
    PlyraMeshCollector collector(&group, std::make_shared<MapConfig>());
    // Capture has to start before the call that throws. The macro swallows the exception, so the
    // log can still be read on the next line. Positions count from 0, so the second entry is Model
    // 1.
    testing::internal::CaptureStderr();
    EXPECT_ANY_THROW(collector.collect({ model(1), nullptr }));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Model 1 of the host's model list is missing"), std::string::npos);
}

TEST(PlyraFaceCollector, CornersRoundHalfAMicronAwayFromZero)
{
    auto config = std::make_shared<MapConfig>();
    Mesh mesh;
    mesh.setHostConfig(config, SettingScope{ 0, -1, 1 });
    const PlyraFaceCollector faces(mesh);
    // 0.0005 mm is half a micron and becomes 1, its negative becomes -1, and 0.4 micron becomes 0.
    // Truncating would turn both halves into 0.
    EXPECT_EQ(*faces.toMicrons(0.0005f, -0.0005f, 0.0004f), Point3(1, -1, 0));
    EXPECT_EQ(*faces.toMicrons(-0.0004f, 2.5f, -2.5f), Point3(0, 2500, -2500));
}

TEST(PlyraFaceCollector, SizeCompensationScalesAboutTheCentreOnlyWhenSwitchedOn)
{
    auto config = std::make_shared<MapConfig>();
    config->values["x_size_compensation_ratio"] = "2";
    config->values["y_size_compensation_ratio"] = "2";
    Mesh mesh;
    mesh.setHostConfig(config, SettingScope{ 0, -1, 1 });
    EXPECT_EQ(*PlyraFaceCollector(mesh).toMicrons(100, 50, 10), Point3(100000, 50000, 10000));

    // A second mesh with a different scope is set up after the switch is on, so nothing the first
    // one may have kept can affect the result. X and y double from 100 and 50 mm, while z keeps
    // its ratio of 1.
    config->values["size_compensation_enable"] = "true";
    Mesh compensated;
    compensated.setHostConfig(config, SettingScope{ 0, -1, 2 });
    EXPECT_EQ(*PlyraFaceCollector(compensated).toMicrons(100, 50, 10), Point3(200000, 100000, 10000));
}

TEST(PlyraFaceCollector, TrianglesWithCornersThatAreNotFiniteAreDroppedWithOneWarning)
{
    auto config = std::make_shared<MapConfig>();
    auto bad = model(1);
    bad->id = 42;
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // These follow the default triangle, which is sound and must survive. One bad coordinate in
    // one corner is enough to drop a whole triangle.
    bad->faces.push_back({ nan, 0, 0, 1, 1, 1, 2, 0, 2 });
    bad->faces.push_back({ 0, inf, 0, 1, 1, 1, 2, 0, 2 });
    bad->faces.push_back({ 3e38f, 0, 0, 1, 1, 1, 2, 0, 2 }); // finite, but beyond any bed once in microns
    MeshGroup group;
    PlyraMeshCollector collector(&group, config);
    testing::internal::CaptureStderr();
    collector.collect({ bad });
    const std::string log = testing::internal::GetCapturedStderr();
    // One warning for the three triangles (a second one notes the single triangle's open edges).
    EXPECT_EQ(log.rfind("[WARNING] Model 42 (mesh 0): dropped 3 triangles whose corners are not finite numbers or lie beyond the printable range.\n", 0), 0u) << log;
    EXPECT_EQ(group.meshes[0].faces.size(), 1u);
}

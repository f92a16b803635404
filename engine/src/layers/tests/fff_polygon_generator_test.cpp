// Tests of the slicing stage: layer height checks, layer counts, mesh
// storages with parts and heights, modifier meshes, the raft, real models,
// thread counts and exceptions from the parallel loops.
#include "testsupport/models.h"
#include "layers/fff_polygon_generator.h"
#include "storage/slice_data_storage.h"
#include "testsupport/slicing_fixture.h"
#include "utils/slice_abandoned.h"

#include <gtest/gtest.h>

#include <memory>

namespace plyra::test
{
namespace
{

// Runs the slicing stage on small built models and on STL files, then checks the storage, the
// return value and the stderr text it leaves behind. A test first fills the mesh group with meshes
// and settings. Its call to slice() then makes a new storage from that group, runs the generator
// on it and keeps the captured log for the assertions. Two helpers flatten the parts of a storage
// and compare them, so that runs with different thread counts can be held against each other. A
// settings class that withholds one key drives the exception test.
struct StageFixture
{
    SlicingPrint print;
    // Holds a pointer into print, so print has to stay declared before it: members are constructed
    // in declaration order and destroyed in reverse.
    FffPolygonGenerator generator{ &print.group };
    TimeKeeper time_keeper;
    std::unique_ptr<SliceDataStorage> storage;
    std::string log;

    bool slice()
    {
        // Made at call time and not with the fixture, so that it is built from the group as the
        // test has set it up.
        storage = std::make_unique<SliceDataStorage>(&print.group, nullptr);
        testing::internal::CaptureStderr();
        bool result = false;
        try
        {
            result = generator.sliceMeshes(&print.group, time_keeper, *storage);
        }
        catch (...)
        {
            // Ends the capture on the throwing path too. GoogleTest allows one stderr capture at a
            // time, so one left open would abort the next test that starts its own, and the test
            // could not read the log after EXPECT_THROW.
            log = testing::internal::GetCapturedStderr();
            throw;
        }
        log = testing::internal::GetCapturedStderr();
        return result;
    }
};

TEST(SlicingStage, DisallowedLayerHeightsStopTheStageWithOneErrorLine)
{
    // Heights are set in millimetres but reported in microns: -0.1 becomes -100, and 5000000
    // becomes 5000000000, which no longer fits 32 bits. The case with both heights at 0 expects
    // only the initial layer's line, so the first failed check has to end the stage.
    const struct
    {
        std::map<std::string, std::string> settings;
        std::string error;
    } cases[] = {
        { { { "layer_height_0", "0" } }, "[ERROR] Initial layer height 0 is disallowed.\n" },
        { { { "layer_height_0", "0" }, { "layer_height", "0" } }, "[ERROR] Initial layer height 0 is disallowed.\n" },
        { { { "layer_height", "-0.1" } }, "[ERROR] Layer height -100 is disallowed.\n" },
        { { { "layer_height", "5000000" } }, "[ERROR] Layer height 5000000000 is disallowed.\n" },
        { { { "adaptive_layer_height_enabled", "true" }, { "adaptive_layer_height_variation_step", "0" } },
          "[ERROR] The adaptive layer height variation step must be above 0 (adaptive_layer_height_variation_step).\n" },
        { { { "adaptive_layer_height_enabled", "true" }, { "adaptive_layer_height_variation", "-0.1" } },
          "[ERROR] The adaptive layer height settings allow no layer height (layer_height, adaptive_layer_height_variation).\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        StageFixture fixture;
        fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 10000));
        for (const auto& [key, value] : c.settings)
        {
            fixture.print.group.setSetting(key, value);
        }
        EXPECT_FALSE(fixture.slice());
        // Compares the whole log and not a substring, so a second error line or a stray warning
        // fails the case.
        EXPECT_EQ(fixture.log, c.error);
        EXPECT_TRUE(fixture.storage->meshes.empty());
        EXPECT_EQ(fixture.storage->model_max, Point3(10000, 10000, 10000)); // the corners are stored first
    }
}

TEST(SlicingStage, ATenMillimetreBoxGetsFiftyLayersOfOnePartEach)
{
    StageFixture fixture;
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 10000));
    ASSERT_TRUE(fixture.slice());
    EXPECT_EQ(fixture.log, "");
    const SliceDataStorage& storage = *fixture.storage;
    // The division is an integer one: 9700 / 200 gives 48, and adding 2 gives 50.
    EXPECT_EQ(storage.layer_count, 50); // (10000 − 300) / 200 + 2
    EXPECT_EQ(storage.support.supportLayers.size(), 50u);
    ASSERT_EQ(storage.meshes.size(), 1u);
    const SliceMeshStorage& mesh = storage.meshes[0];
    ASSERT_EQ(mesh.layers.size(), 50u);
    for (size_t layer_nr = 0; layer_nr < 50; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        const SliceLayer& layer = mesh.layers[layer_nr];
        ASSERT_EQ(layer.parts.size(), 1u);
        EXPECT_NEAR(areaMm2(layer.parts[0].outline), 100.0, 0.01);
        // print_z is the top of the layer: 300 for layer 0, 500 for layer 1 and 10100 for layer
        // 49, which ends above the box although its middle, 10000, still touches the top face.
        EXPECT_EQ(layer.print_z, 300 + 200 * static_cast<int>(layer_nr));
        EXPECT_EQ(layer.thickness, layer_nr == 0 ? 300 : 200);
    }
    EXPECT_EQ(mesh.max_filled_layer_nr, 49);
    EXPECT_EQ(mesh.wall_line_width_0, 400); // the settings are cached
    EXPECT_TRUE(fixture.print.group.meshes[0].faces.empty()); // triangles released, box kept
    EXPECT_EQ(fixture.print.group.meshes[0].aabb.max.z, 10000);
}

TEST(SlicingStage, AModelBelowTheFirstLayersGivesNoMeshStorage)
{
    StageFixture fixture;
    Mesh& flat = fixture.print.newMesh();
    flat.addFace(Point3(0, 0, 0), Point3(10000, 0, 0), Point3(0, 10000, 0));
    flat.finish();
    // The smaller height matters: with layers of 200 microns, −300 / 200 truncates to −1 and the
    // count would be 1 instead of falling below zero.
    fixture.print.group.setSetting("layer_height", "0.1"); // (0 − 300) / 100 + 2 = −1 layers
    // Having nothing to slice counts as success, unlike a disallowed layer height.
    EXPECT_TRUE(fixture.slice());
    EXPECT_TRUE(fixture.storage->meshes.empty());
    EXPECT_EQ(fixture.storage->layer_count, 0);
}

TEST(SlicingStage, WithARaftTheLayersLieAboveIt)
{
    StageFixture fixture;
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
    fixture.print.group.setSetting("adhesion_type", "raft");
    fixture.print.group.setSetting("raft_airgap", "0.3");
    fixture.print.group.setSetting("layer_0_z_overlap", "0.15");
    fixture.print.group.setSetting("raft_base_thickness", "1");
    // Leaves the base and the air gap as the only raft heights in the sums below.
    fixture.print.group.setSetting("raft_skin_thickness", "0");
    ASSERT_TRUE(fixture.slice());
    const SliceMeshStorage& mesh = fixture.storage->meshes[0];
    // First layer height 300, air gap 300 and base 1000 give 1600. The overlap is not taken off
    // this layer.
    EXPECT_EQ(mesh.layers[0].print_z, 300 + 300 + 1000);
    // From layer 1 on the overlap lowers the print: 300 − 150 + 1000 = 1150, plus the layer's own
    // top at 500, gives 1650, just 50 above layer 0.
    EXPECT_EQ(mesh.layers[1].print_z, 500 + 1150);
}

TEST(SlicingStage, AnAntiOverhangMeshKeepsNoStorageAndASupportMeshNoParts)
{
    StageFixture fixture;
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
    fixture.print.addBox(Point3(20000, 0, 0), Point3(30000, 10000, 2000)).setSetting("anti_overhang_mesh", "true");
    fixture.print.addBox(Point3(40000, 0, 0), Point3(50000, 10000, 2000)).setSetting("support_mesh", "true");
    ASSERT_TRUE(fixture.slice());
    const SliceDataStorage& storage = *fixture.storage;
    ASSERT_EQ(storage.meshes.size(), 2u);
    EXPECT_EQ(storage.meshes[0].mesh_idx, 0);
    // mesh_idx keeps the position in the mesh group, so it differs from the index in
    // storage.meshes once a mesh before it was left out.
    EXPECT_EQ(storage.meshes[1].mesh_idx, 2);
    EXPECT_FALSE(storage.meshes[0].layers[3].parts.empty());
    for (const SliceLayer& layer : storage.meshes[1].layers)
    {
        EXPECT_TRUE(layer.parts.empty());
    }
    ASSERT_EQ(storage.support.supportLayers.size(), static_cast<size_t>(storage.layer_count));
    const SupportLayer& support_layer = storage.support.supportLayers[3];
    // Both modifier boxes measure 10 × 10 mm, so each area is one whole section of 100 mm².
    EXPECT_NEAR(areaMm2(support_layer.anti_overhang_area), 100.0, 0.01);
    EXPECT_NEAR(areaMm2(support_layer.support_mesh_area), 100.0, 0.01);
    EXPECT_TRUE(support_layer.support_mesh_drop_down_area.empty());
}

TEST(SlicingStage, ModifierMeshesWithoutAPrintedMeshWriteNoSupportLayerOutOfRange)
{
    // Adaptive layers always make two layers, but without a printed mesh the
    // print has none and no support layer: the anti-overhang layers have
    // nowhere to go.
    StageFixture fixture;
    fixture.print.group.setSetting("adaptive_layer_height_enabled", "true");
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000)).setSetting("anti_overhang_mesh", "true");
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000)).setSetting("cutting_mesh", "true");
    EXPECT_TRUE(fixture.slice());
    EXPECT_EQ(fixture.storage->layer_count, 0);
    EXPECT_TRUE(fixture.storage->support.supportLayers.empty());
    ASSERT_EQ(fixture.storage->meshes.size(), 1u); // the cutting mesh
    EXPECT_EQ(fixture.storage->meshes[0].mesh_idx, 1);
}

TEST(SlicingStage, RealModelsGiveTheirSectionsLayerByLayer)
{
    StageFixture fixture;
    // The order of loading fixes the indices used below: 0 is the cube, 1 the tetrahedron, 2 the
    // bunny. The first load that fails skips the remaining ones.
    if (! fixture.print.addStlModel("polytopes/cube.ascii.stl", 10.0) // 20 mm
        || ! fixture.print.addStlModel("polytopes/tetrahedron.ascii.stl", 20.0) // legs of 20 mm
        || ! fixture.print.addStlModel("objects/bunny.bin.stl", 1000.0)) // about 150 mm
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    fixture.print.group.meshes[1].setSetting("mesh_position_x", "30");
    fixture.print.group.meshes[2].setSetting("mesh_position_x", "-150");
    fixture.print.group.meshes[2].setSetting("meshfix_keep_open_polygons", "true");
    fixture.print.group.finalize();
    const coord_t bunny_top = fixture.print.group.meshes[2].aabb.max.z;
    ASSERT_TRUE(fixture.slice());
    const SliceDataStorage& storage = *fixture.storage;
    ASSERT_EQ(storage.meshes.size(), 3u);
    // The bunny is by far the tallest of the three, so its top alone decides the layer count of
    // the print.
    EXPECT_EQ(storage.layer_count, static_cast<int>((bunny_top - 300) / 200 + 2));

    const SliceMeshStorage& cube = storage.meshes[0];
    const SliceMeshStorage& tetrahedron = storage.meshes[1];
    const SliceMeshStorage& bunny = storage.meshes[2];
    EXPECT_EQ(cube.max_filled_layer_nr, 99); // plane 99 lies on the top face, cut just below it
    for (int layer_nr = 0; layer_nr <= 99; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        ASSERT_EQ(cube.layers[layer_nr].parts.size(), 1u);
        EXPECT_EQ(cube.layers[layer_nr].parts[0].outline.size(), 1u);
        EXPECT_NEAR(areaMm2(cube.layers[layer_nr].parts[0].outline), 400.0, 0.01);

        // Layer n is cut at its middle, (n + 0.5) × 0.2 mm + 0.05 mm.
        const double z = layer_nr == 0 ? 0.15 : 0.4 + 0.2 * (layer_nr - 1);
        // A section of the tetrahedron is a right triangle whose legs shrink by as much as the
        // plane rises. Layer 0 is cut at 0.15 mm: legs of 19.85 mm, area 197.01 mm².
        const double legs = 20.0 - z;
        // Leaves out the tip, where the triangle gets tiny. Layer 93, cut at 18.8 mm with legs of
        // 1.2 mm, is still checked.
        if (legs > 1.0)
        {
            ASSERT_EQ(tetrahedron.layers[layer_nr].parts.size(), 1u);
            EXPECT_NEAR(areaMm2(tetrahedron.layers[layer_nr].parts[0].outline), legs * legs / 2, 0.01 * legs);
        }
    }
    EXPECT_TRUE(cube.layers[100].parts.empty());

    // The bunny has holes wider than 10 mm in its side from 67 mm up: those
    // sections stay open and, kept as outlines, still make parts.
    EXPECT_FALSE(bunny.layers[336].open_polylines.empty());
    // Skips the last layer, whose middle can lie above the model. A top at 10300 gives 52 layers,
    // and layer 51 would be cut at 10400.
    for (int layer_nr = 0; layer_nr + 1 < storage.layer_count; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        const SliceLayer& layer = bunny.layers[layer_nr];
        EXPECT_FALSE(layer.parts.empty());
        // Layer 336 is cut at 0.4 + 0.2 × 335 = 67.4 mm, where the holes have begun. Below it each
        // section has to close completely.
        if (layer_nr < 336)
        {
            EXPECT_TRUE(layer.open_polylines.empty());
        }
        for (const SliceLayerPart& part : layer.parts)
        {
            EXPECT_GT(part.outline.area(), 0.0);
            for (ConstPolygonRef path : part.outline)
            {
                EXPECT_GE(path.size(), 3u);
            }
        }
    }
}

//! The parts of every layer of every mesh, in storage order.
std::vector<std::vector<Polygons>> partsOf(const SliceDataStorage& storage)
{
    std::vector<std::vector<Polygons>> result;
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        for (const SliceLayer& layer : mesh.layers)
        {
            std::vector<Polygons> parts;
            for (const SliceLayerPart& part : layer.parts)
            {
                // Each part adds two entries, outline and then expand lines. A layer without parts
                // still adds an empty list, so equal indices mean the same layer in two results.
                parts.push_back(part.outline);
                parts.push_back(part.expand_lines);
            }
            result.push_back(parts);
        }
    }
    return result;
}

bool sameParts(const std::vector<std::vector<Polygons>>& a, const std::vector<std::vector<Polygons>>& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t layer = 0; layer < a.size(); ++layer)
    {
        if (a[layer].size() != b[layer].size())
        {
            return false;
        }
        for (size_t part = 0; part < a[layer].size(); ++part)
        {
            // The form with four iterators also returns false when the numbers of paths differ, so
            // no size check is needed here. The order of the paths counts.
            if (! std::equal(a[layer][part].begin(), a[layer][part].end(), b[layer][part].begin(), b[layer][part].end()))
            {
                return false;
            }
        }
    }
    return true;
}

TEST(SlicingStage, TheStorageIsTheSameWhateverTheThreadCount)
{
    std::vector<std::vector<Polygons>> first;
    for (const int threads : { 1, 2, 8 })
    {
        SCOPED_TRACE(threads);
        StageFixture fixture;
        fixture.print.addSphere(15000, 30, 40);
        fixture.print.addBox(Point3(20000, 0, 0), Point3(40000, 20000, 12000));
        fixture.print.group.setSetting("expand_line_count", "2");
        fixture.print.group.setSetting("expand_layer_count", "3");
        fixture.print.group.setSetting("meshfix_extensive_stitching", "true");
        fixture.generator.setLoopThreadCount(threads);
        ASSERT_TRUE(fixture.slice());
        const std::vector<std::vector<Polygons>> parts = partsOf(*fixture.storage);
        if (first.empty())
        {
            first = parts;
            // An empty reference would be replaced in every round and nothing would ever be
            // compared.
            ASSERT_FALSE(first.empty());
        }
        else
        {
            EXPECT_TRUE(sameParts(parts, first));
        }
    }
}

//! Settings that answer every key but one.
class AllBut : public SettingsBase
{
public:
    explicit AllBut(std::string missing)
        : missing(std::move(missing))
    {
        // The member is already initialised when the body runs, and a virtual call made here
        // reaches this class's own override, so the key is filtered from the start.
        setSlicingSettings(*this);
    }
    void setSetting(const std::string& key, const std::string& value) override
    {
        if (key != missing)
        {
            SettingsBase::setSetting(key, value);
        }
    }

private:
    std::string missing;
};

TEST(SlicingStage, AMissingSettingInsideTheParallelLoopsEndsTheSliceOnTheCallingThread)
{
    // Read by the slicer while it is built (one at a time, under a lock of
    // its own), per layer inside its parallel loops, and by the parallel
    // layer parts. A missing key logs, so the log lock may not be held.
    for (const char* key : { "slicing_tolerance", "meshfix_maximum_resolution", "xy_compensation_type" })
    {
        SCOPED_TRACE(key);
        StageFixture fixture;
        AllBut settings(key);
        Mesh& mesh = fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 4000));
        // Takes the place of the mesh's former parent, so a lookup of the withheld key does not
        // find the value in the group's settings.
        mesh.setParent(&settings);
        // An exception that escapes a thread of a parallel loop would end the process, so it has
        // to be carried to the caller before it can be seen here.
        EXPECT_THROW(fixture.slice(), SliceAbandoned);
        EXPECT_NE(fixture.log.find(key), std::string::npos) << fixture.log;
    }
}

} // namespace
} // namespace plyra::test

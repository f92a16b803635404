// Tests of moulds and conical overhang on sliced boxes.
#include "slicing/conical_overhang.h"
#include "slicing/mould.h"
#include "storage/slice_data_storage.h"
#include "slicing/slicer.h"
#include "testsupport/slicing_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace plyra::test
{
namespace
{

struct MouldFixture
{
    SlicingPrint print;
    std::vector<std::unique_ptr<Slicer>> owned;
    std::vector<Slicer*> slicers;

    void slice(int layer_count)
    {
        for (Mesh& mesh : print.group.meshes)
        {
            owned.push_back(std::make_unique<Slicer>(&mesh, 200, 200, layer_count, false, false, false, nullptr));
            slicers.push_back(owned.back().get());
        }
    }

    void buildMoulds()
    {
        SliceDataStorage storage(&print.group, nullptr);
        plyra::buildMoulds(storage, slicers, 200);
    }
};

TEST(Mould, AVerticalMouldIsAShellOfConstantWidthOpenAtTheTop)
{
    MouldFixture fixture;
    Mesh& mesh = fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
    mesh.setSetting("mold_enabled", "true");
    mesh.setSetting("mold_width", "2");
    fixture.slice(10); // planes up to 2000: layers 0 to 9 cut the box
    fixture.buildMoulds();
    // The section grown by 2 mm with round corners, less the section.
    const double shell = 4 * 10.0 * 2.0 + M_PI * 2.0 * 2.0;
    for (size_t layer_nr = 0; layer_nr < 10; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        const Polygons& layer = fixture.slicers[0]->layers[layer_nr].polygons;
        EXPECT_NEAR(areaMm2(layer), shell, 0.15); // round corners within 10 microns
        EXPECT_EQ(layer.size(), 2u); // outline and the model as its hole
    }
    EXPECT_EQ(mesh.aabb.min.x, -2000);
    EXPECT_EQ(mesh.aabb.max.y, 12000);
}

TEST(Mould, BelowAnOverhangASlopedMouldStepsInByItsSlopePerLayer)
{
    // A 10 mm wide box standing on a 2 mm wide one: the mould of the wide
    // part may step in by tan(angle) × layer height per layer going down.
    MouldFixture fixture;
    Mesh& mesh = fixture.print.newMesh();
    auto addBox = [&mesh](const Point3& min, const Point3& max) {
        const Point3 p[8] = { { min.x, min.y, min.z }, { max.x, min.y, min.z }, { max.x, max.y, min.z }, { min.x, max.y, min.z },
                              { min.x, min.y, max.z }, { max.x, min.y, max.z }, { max.x, max.y, max.z }, { min.x, max.y, max.z } };
        const int quads[6][4] = { { 0, 3, 2, 1 }, { 4, 5, 6, 7 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
        for (const auto& q : quads)
        {
            mesh.addFace(p[q[0]], p[q[1]], p[q[2]]);
            mesh.addFace(p[q[0]], p[q[2]], p[q[3]]);
        }
    };
    addBox(Point3(4000, 4000, 0), Point3(6000, 6000, 2000));
    addBox(Point3(0, 0, 2000), Point3(10000, 10000, 4000));
    mesh.finish();
    mesh.setSetting("mold_enabled", "true");
    mesh.setSetting("mold_width", "2");
    mesh.setSetting("mold_angle", "45");
    fixture.slice(20);
    fixture.buildMoulds();
    // tan 45° × 200 microns, truncated: tan(π / 4) is a hair below 1 in doubles.
    const coord_t step = static_cast<coord_t>(std::tan(45.0 * M_PI / 180.0) * 200);
    EXPECT_GE(step, 199);
    for (size_t layer_nr = 0; layer_nr < 20; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        const AABB box(fixture.slicers[0]->layers[layer_nr].polygons);
        const coord_t steps_below_the_overhang = layer_nr >= 10 ? 0 : 10 - static_cast<coord_t>(layer_nr);
        EXPECT_EQ(box.max.X, 12000 - step * steps_below_the_overhang);
    }

    // At 90° the mould follows the model: below the overhang it is the narrow box's shell.
    MouldFixture vertical;
    Mesh& narrow = vertical.print.addBox(Point3(4000, 4000, 0), Point3(6000, 6000, 2000));
    narrow.setSetting("mold_enabled", "true");
    narrow.setSetting("mold_width", "2");
    vertical.slice(10);
    vertical.buildMoulds();
    EXPECT_EQ(AABB(vertical.slicers[0]->layers[5].polygons).max.X, 8000);
}

TEST(Mould, ARoofHeightCapsTheModelWithThatManyLayers)
{
    MouldFixture fixture;
    Mesh& mesh = fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
    mesh.setSetting("mold_enabled", "true");
    mesh.setSetting("mold_width", "2");
    mesh.setSetting("mold_roof_height", "1");
    fixture.print.addBox(Point3(50000, 0, 0), Point3(60000, 10000, 4000)); // a taller model sets the layers
    fixture.slice(20);
    fixture.buildMoulds();
    const std::vector<SlicerLayer>& layers = fixture.slicers[0]->layers;
    const double solid = 14.0 * 14.0 - (4 - M_PI) * 2.0 * 2.0; // the section grown by 2 mm, no hole
    for (size_t layer_nr = 10; layer_nr < 15; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        EXPECT_NEAR(areaMm2(layers[layer_nr].polygons), solid, 0.15);
    }
    EXPECT_TRUE(layers[15].polygons.empty());
    EXPECT_EQ(layers[9].polygons.size(), 2u); // the model's own layers stay hollow
}

TEST(Mould, TwoMouldsSideBySideAreHollowedByBothModels)
{
    MouldFixture fixture;
    fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 1000)).setSetting("mold_enabled", "true");
    fixture.print.addBox(Point3(11000, 0, 0), Point3(21000, 10000, 1000)).setSetting("mold_enabled", "true");
    for (Mesh& mesh : fixture.print.group.meshes)
    {
        mesh.setSetting("mold_width", "2");
    }
    fixture.slice(5);
    fixture.buildMoulds();
    for (const Slicer* slicer : fixture.slicers)
    {
        const Polygons& layer = slicer->layers[2].polygons;
        EXPECT_FALSE(layer.inside(IntPoint(5000, 5000)));
        EXPECT_FALSE(layer.inside(IntPoint(16000, 5000)));
    }
    EXPECT_TRUE(fixture.slicers[0]->layers[2].polygons.inside(IntPoint(10500, 5000))); // the mould wall between them
}

TEST(Mould, AnAngleJustBelowNinetyDegreesDoesNotOverflow)
{
    MouldFixture fixture;
    Mesh& mesh = fixture.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 1000));
    mesh.setSetting("mold_enabled", "true");
    mesh.setSetting("mold_width", "2");
    mesh.setSetting("mold_angle", "89.99999999999");
    fixture.slice(5);
    fixture.buildMoulds();
    const double shell = 4 * 10.0 * 2.0 + M_PI * 2.0 * 2.0;
    EXPECT_NEAR(areaMm2(fixture.slicers[0]->layers[0].polygons), shell, 0.15);
}

TEST(ConicalOverhang, AFloatingCubeGrowsAnInvertedPyramidDownToTheFirstLayer)
{
    MouldFixture fixture;
    fixture.print.addBox(Point3(0, 0, 2000), Point3(10000, 10000, 4000));
    fixture.slice(20);
    std::vector<SlicerLayer>& layers = fixture.slicers[0]->layers;
    ASSERT_TRUE(layers[5].polygons.empty());
    applyConicalOverhang(layers, 50.0 / 180.0 * M_PI, 200);
    EXPECT_EQ(static_cast<int>(200 * std::tan(50.0 / 180.0 * M_PI)), 238);
    // The lowest cube layer is 10 (plane 1900 lies below the cube, 2100 in it).
    for (int layer_nr = 9; layer_nr >= 0; --layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        const AABB box(layers[layer_nr].polygons);
        const coord_t inset = 238 * (10 - layer_nr);
        EXPECT_EQ(box.min.X, inset);
        EXPECT_EQ(box.max.X, 10000 - inset);
    }

    // An angle whose tangent exceeds the 32-bit range removes the layer above: nothing grows.
    MouldFixture steep;
    steep.print.addBox(Point3(0, 0, 2000), Point3(10000, 10000, 4000));
    steep.slice(20);
    applyConicalOverhang(steep.slicers[0]->layers, M_PI / 2 - 1e-12, 200);
    EXPECT_TRUE(steep.slicers[0]->layers[9].polygons.empty());
}

TEST(ConicalOverhang, ATinyStepAddsWhatSticksOutByMoreThanTwentyMicrons)
{
    std::vector<SlicerLayer> layers(2);
    layers[0].polygons.add(Polygon{ { 0, 0 }, { 10000, 0 }, { 10000, 10000 }, { 0, 10000 } });
    layers[1].polygons.add(Polygon{ { 0, 0 }, { 10010, 0 }, { 10010, 10000 }, { 0, 10000 } }); // 10 microns wider
    layers[1].polygons.add(Polygon{ { 20000, 0 }, { 25000, 0 }, { 25000, 5000 }, { 20000, 5000 } }); // floating beside
    applyConicalOverhang(layers, 0.001, 200); // tan × 200 < 5 microns
    EXPECT_NEAR(areaMm2(layers[0].polygons), 100.0 + 25.0, 0.2);
    EXPECT_EQ(layers[0].polygons.size(), 2u);
}

} // namespace
} // namespace plyra::test

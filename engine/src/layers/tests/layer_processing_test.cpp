// Tests of the layer processing stage: walls, skins and infill areas of
// sliced meshes, the infill mesh order, dropped empty layers and the
// per-extruder print heights.
#include "testsupport/models.h"
#include "layers/fff_polygon_generator.h"
#include "testsupport/layer_fixture.h"
#include "storage/slice_data_storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace plyra::test
{
namespace
{

struct LayerStage
{
    SlicingPrint print;
    FffPolygonGenerator generator{ &print.group };
    TimeKeeper time_keeper;
    std::unique_ptr<SliceDataStorage> storage;

    LayerStage()
    {
        setLayerSettings(print.group);
        const std::map<std::string, std::string> values = {
            { "top_layers", "4" },         { "bottom_layers", "3" },      { "initial_bottom_layers", "3" },
            { "infill_line_distance", "3" }, { "skin_outline_count", "1" }, { "min_infill_area", "0" },
        };
        for (const auto& [key, value] : values)
        {
            print.group.setSetting(key, value);
        }
        generator.setLoopThreadCount(4);
    }

    void run()
    {
        print.group.extruders[0]->cacheSettings();
        storage = std::make_unique<SliceDataStorage>(&print.group, nullptr);
        ASSERT_TRUE(generator.sliceMeshes(&print.group, time_keeper, *storage));
        generator.processSlicedLayers(*storage, time_keeper);
    }
};

/*!
 * What a printer expects of every layer of a plain mesh: walls inside the
 * outline, skin only within the top and bottom layer counts of the mesh's
 * first and last layers, infill = the inside of the walls minus the skin.
 */
void expectPrintableLayers(const SliceMeshStorage& mesh, int top_layers, int bottom_layers)
{
    const int layer_count = static_cast<int>(mesh.layers.size());
    int first = -1;
    int last = -1;
    for (int layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        if (! mesh.layers[layer_nr].parts.empty())
        {
            last = layer_nr;
            first = first < 0 ? layer_nr : first;
        }
    }
    ASSERT_GE(first, 0);
    for (int layer_nr = first; layer_nr <= last; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        for (const SliceLayerPart& part : mesh.layers[layer_nr].parts)
        {
            ASSERT_FALSE(part.wall_toolpaths.empty());
            const Polygons grown_outline = part.outline.offset(5);
            for (const VariableWidthLines& wall : part.wall_toolpaths)
            {
                for (const ExtrusionLine& line : wall)
                {
                    for (const ExtrusionJunction& junction : line.junctions)
                    {
                        ASSERT_TRUE(grown_outline.inside(junction.p, true));
                    }
                }
            }
            EXPECT_LE(part.inner_area.difference(part.outline).area(), 1.0);
            Polygons skin;
            for (const SkinPart& skin_part : part.skin_parts)
            {
                skin.add(skin_part.outline);
            }
            if (! skin.empty())
            {
                // Skin lies near a surface: within the layer counts of the mesh's ends, or under/over a step.
                const bool near_end = layer_nr < first + bottom_layers || layer_nr > last - top_layers;
                const bool step = mesh.layers[std::min(layer_nr + top_layers, last)].parts.empty()
                               || ! mesh.layers[layer_nr].getOutlines().difference(mesh.layers[std::min(layer_nr + top_layers, last)].getOutlines()).empty()
                               || ! mesh.layers[layer_nr].getOutlines().difference(mesh.layers[std::max(layer_nr - bottom_layers, first)].getOutlines()).empty();
                EXPECT_TRUE(near_end || step);
            }
            // Infill = inner area minus skin (up to the tiny pieces both drop).
            const double expected = part.inner_area.difference(skin.unionPolygons()).area();
            EXPECT_NEAR(part.infill_area.area(), expected, 0.002 * std::max(expected, 1e6) + 0.2e6);
        }
    }
}

TEST(LayerProcessing, ABoxGetsWallsSkinsAndInfillOnEveryLayer)
{
    LayerStage stage;
    stage.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 5000));
    stage.run();
    const SliceMeshStorage& mesh = stage.storage->meshes.at(0);
    ASSERT_EQ(stage.storage->layer_count, 25);
    for (int layer_nr = 0; layer_nr < 25; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        const SliceLayerPart& part = mesh.layers[layer_nr].parts.at(0);
        EXPECT_EQ(part.wall_toolpaths.size(), 3u);
        const bool skin = layer_nr < 3 || layer_nr >= 25 - 4;
        EXPECT_EQ(part.skin_parts.size(), skin ? 1u : 0u);
        EXPECT_EQ(part.infill_area.empty(), skin);
        if (skin)
        {
            EXPECT_EQ(part.skin_parts[0].skin_kind, layer_nr < 3 ? 1 : 0);
        }
    }
    expectPrintableLayers(mesh, 4, 3);
    ASSERT_EQ(stage.storage->layer_print_outlines.size(), 25u);
    EXPECT_NEAR(areaMm2(stage.storage->layer_print_outlines[10]), 100.0, 0.01);
    EXPECT_EQ(stage.storage->max_print_height_per_extruder, std::vector<int>{ 24 });
    EXPECT_EQ(stage.storage->last_multi_extruder_layer, -1);
}

TEST(LayerProcessing, RealModelsGetPrintableLayers)
{
    const struct
    {
        const char* path;
        double scale;
    } models[] = { { "polytopes/cube.bin.stl", 10.0 }, { "objects/bunny.bin.stl", 1000.0 } };
    for (const auto& model : models)
    {
        SCOPED_TRACE(model.path);
        LayerStage stage;
        stage.print.group.setSetting("layer_height", "0.3");
        if (! stage.print.addStlModel(model.path, model.scale))
        {
            PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
        }
        stage.run();
        ASSERT_GT(stage.storage->layer_count, 5);
        expectPrintableLayers(stage.storage->meshes.at(0), 4, 3);
    }
}

TEST(LayerProcessing, ABookOfAThousandPagesOnOneSpineGetsWallsOnEveryLayer)
{
    // A thousand thin pages fanned half a turn round one spine edge, 20 mm
    // tall (testdata/make_book.py makes the same model): the parts of a layer
    // cross and touch each other's boxes, and every one of them sees the same
    // crossing outlines of the layers above and below.
    LayerStage stage;
    Mesh& mesh = stage.print.newMesh();
    const Point3 spine_low(100000, 100000, 0);
    const Point3 spine_high(100000, 100000, 20000);
    for (int i = 0; i < 1000; ++i)
    {
        const double angle = M_PI * i / 1000;
        const coord_t z = static_cast<coord_t>(20000.0 * std::fmod(i * 0.6180339887498949, 1.0));
        mesh.addFace(spine_low, spine_high,
                     Point3(100000 + static_cast<coord_t>(30000.0 * std::cos(angle)), 100000 + static_cast<coord_t>(30000.0 * std::sin(angle)), z));
    }
    mesh.finish();
    stage.run();
    ASSERT_GE(stage.storage->layer_count, 90);
    const SliceMeshStorage& sliced = stage.storage->meshes.at(0);
    for (int layer_nr = 0; layer_nr < stage.storage->layer_count; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        bool walls = false;
        for (const SliceLayerPart& part : sliced.layers[layer_nr].parts)
        {
            walls = walls || ! part.wall_toolpaths.empty();
            EXPECT_LE(part.inner_area.difference(part.outline).area(), 1.0);
            EXPECT_LE(part.infill_area.difference(part.inner_area).area(), 1.0);
        }
        EXPECT_TRUE(walls);
    }
}

TEST(LayerProcessing, ASlabUnderManyPinsGetsTopSkinOnlyBetweenThePins)
{
    // Thirty-six pins on a slab: the slab's top layers touch more parts
    // above than a part clips one by one, so what covers them is taken from
    // the whole layers above. The skin must still go round every pin and
    // nowhere under one.
    LayerStage stage;
    Mesh& mesh_in = stage.print.newMesh();
    const auto addBox = [&mesh_in](const Point3& min, const Point3& max) {
        const Point3 p[8] = { { min.x, min.y, min.z }, { max.x, min.y, min.z }, { max.x, max.y, min.z }, { min.x, max.y, min.z },
                              { min.x, min.y, max.z }, { max.x, min.y, max.z }, { max.x, max.y, max.z }, { min.x, max.y, max.z } };
        const int quads[6][4] = { { 0, 3, 2, 1 }, { 4, 5, 6, 7 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
        for (const auto& q : quads)
        {
            mesh_in.addFace(p[q[0]], p[q[1]], p[q[2]]);
            mesh_in.addFace(p[q[0]], p[q[2]], p[q[3]]);
        }
    };
    addBox(Point3(0, 0, 0), Point3(30000, 30000, 2000));
    for (int row = 0; row < 6; ++row)
    {
        for (int column = 0; column < 6; ++column)
        {
            const coord_t x = 2000 + column * 4800;
            const coord_t y = 2000 + row * 4800;
            addBox(Point3(x, y, 2000), Point3(x + 2000, y + 2000, 4000));
        }
    }
    mesh_in.finish();
    stage.run();
    const SliceMeshStorage& mesh = stage.storage->meshes.at(0);
    ASSERT_EQ(stage.storage->layer_count, 20);
    Polygons pins;
    for (const SliceLayerPart& part : mesh.layers[12].parts)
    {
        pins.add(part.outline);
    }
    ASSERT_EQ(pins.size(), 36u);
    for (int layer_nr = 6; layer_nr < 10; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        ASSERT_EQ(mesh.layers[layer_nr].parts.size(), 1u);
        const SliceLayerPart& slab = mesh.layers[layer_nr].parts[0];
        Polygons skin;
        for (const SkinPart& skin_part : slab.skin_parts)
        {
            skin.add(skin_part.outline);
        }
        const double inner = areaMm2(slab.inner_area);
        // No skin under a pin (but for what grows in from its edges), and
        // all the rest of the inside is skin.
        EXPECT_LT(areaMm2(skin.intersection(pins.offset(-500))), 0.01);
        EXPECT_NEAR(areaMm2(skin.unionPolygons(slab.inner_area.intersection(pins))), inner, 0.05 * inner);
    }
}

TEST(LayerProcessing, MeshesAreProcessedInInfillMeshOrder)
{
    // The infill mesh keeps what it overlaps of the meshes processed before it.
    for (const char* plain_order : { "1", "5" })
    {
        SCOPED_TRACE(plain_order);
        LayerStage stage;
        stage.print.addBox(Point3(0, 0, 0), Point3(20000, 20000, 4000)).setSetting("infill_mesh_order", plain_order);
        Mesh& infill = stage.print.addBox(Point3(5000, 5000, 0), Point3(15000, 15000, 4000));
        infill.setSetting("infill_mesh", "true");
        infill.setSetting("infill_mesh_order", "3");
        stage.run();
        const SliceMeshStorage& infill_storage = stage.storage->meshes.at(1);
        const bool carved_after_plain = plain_order[0] == '1';
        EXPECT_EQ(infill_storage.layers.at(10).parts.empty(), ! carved_after_plain);
        // The mesh post-processing turns the own infill area into density
        // levels: the carved middle is missing from the plain mesh's infill.
        const SliceLayerPart& plain_part = stage.storage->meshes.at(0).layers.at(10).parts.at(0);
        ASSERT_FALSE(plain_part.infill_area_per_combine_per_density.empty());
        EXPECT_EQ(plain_part.infill_area_per_combine_per_density.back().at(0).inside(IntPoint(10000, 10000)), ! carved_after_plain);
    }
}

TEST(LayerProcessing, EmptyFirstLayersAreDropped)
{
    {
        // One empty first layer always goes; every print z moves down one layer height.
        LayerStage stage;
        stage.print.addBox(Point3(0, 0, 350), Point3(10000, 10000, 3000));
        stage.run();
        const SliceMeshStorage& mesh = stage.storage->meshes.at(0);
        EXPECT_FALSE(mesh.layers.at(0).parts.empty());
        EXPECT_EQ(mesh.layers.at(0).print_z, 500 - 200);
        EXPECT_EQ(stage.storage->layer_count, static_cast<int>(mesh.layers.size()));
        EXPECT_EQ(stage.storage->layer_print_outlines.size(), mesh.layers.size());
    }
    {
        // Several only with remove_empty_first_layers.
        for (bool remove : { false, true })
        {
            LayerStage stage;
            stage.print.group.setSetting("remove_empty_first_layers", remove ? "true" : "false");
            stage.print.addBox(Point3(0, 0, 1000), Point3(10000, 10000, 3000));
            stage.run();
            const SliceMeshStorage& mesh = stage.storage->meshes.at(0);
            EXPECT_EQ(mesh.layers.at(0).parts.empty(), ! remove);
            EXPECT_EQ(stage.storage->layer_print_outlines.size(), static_cast<size_t>(stage.storage->layer_count));
            EXPECT_FALSE(stage.storage->layer_print_outlines.back().empty());
        }
    }
    {
        // Nothing printable at all: every layer goes and the stage stops.
        LayerStage stage;
        stage.print.group.setSetting("remove_empty_first_layers", "true");
        stage.print.addBox(Point3(0, 0, 0), Point3(200, 10000, 2000)); // narrower than a wall
        stage.run();
        EXPECT_EQ(stage.storage->layer_count, 0);
        EXPECT_TRUE(stage.storage->max_print_height_per_extruder.empty());
    }
}

TEST(LayerProcessing, ATopSurfaceIsKeptForIroning)
{
    LayerStage stage;
    stage.print.group.setSetting("ironing_enabled", "true");
    stage.print.group.setSetting("ironing_only_highest_layer", "true");
    stage.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
    stage.run();
    const SliceMeshStorage& mesh = stage.storage->meshes.at(0);
    ASSERT_EQ(mesh.max_filled_layer_nr, static_cast<int>(mesh.layers.size()) - 1);
    EXPECT_GT(areaMm2(mesh.layers.back().top_surface.areas), 90.0);
    EXPECT_TRUE(mesh.layers.front().top_surface.areas.empty());
}

TEST(LayerProcessing, TheInitialTopLayersSplitSkinOverInfill)
{
    for (const char* initial : { "0", "2" })
    {
        SCOPED_TRACE(initial);
        LayerStage stage;
        stage.print.group.setSetting("initial_top_layers", initial);
        stage.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 5000));
        stage.run();
        const SliceMeshStorage& mesh = stage.storage->meshes.at(0);
        // The lowest top skin layer lies over infill.
        const SkinPart& skin = mesh.layers.at(25 - 4).parts.at(0).skin_parts.at(0);
        EXPECT_EQ(skin.initial_top_fill.empty(), initial[0] == '0');
        const SkinPart& upper = mesh.layers.at(24).parts.at(0).skin_parts.at(0);
        EXPECT_TRUE(upper.initial_top_fill.empty()); // two layers below it are skin, not infill
    }
}

TEST(LayerProcessing, TheSurfacePassKeepsClassicWallsAndRedoesTheSkins)
{
    LayerStage stage;
    stage.print.group.setSetting("top_layer_wall_count", "1");
    stage.print.group.setSetting("roofing_layer_count", "1");
    stage.print.group.setSetting("ironing_enabled", "true");
    stage.print.addBox(Point3(0, 0, 0), Point3(10000, 10000, 2000));
    stage.run();
    const SliceMeshStorage& mesh = stage.storage->meshes.at(0);
    const SliceLayerPart& top = mesh.layers.back().parts.at(0);
    EXPECT_EQ(top.wall_toolpaths.size(), 3u); // the count has no effect on classic walls
    ASSERT_EQ(top.skin_parts.size(), 1u);
    EXPECT_EQ(top.skin_parts[0].skin_kind, 2);
    EXPECT_FALSE(top.skin_parts[0].roofing_fill.empty());
    EXPECT_NEAR(areaMm2(mesh.layers.back().top_surface.areas), 100.0, 0.1); // the whole outline
}

//! A storage with `meshes` meshes of `layers` layers and two extruders.
struct HeightPrint
{
    LayerPrint print{ 2 };
    FffPolygonGenerator generator{ &print.print.group };

    HeightPrint(int extruders, size_t layers)
    {
        print.set("machine_extruder_count", std::to_string(extruders));
        for (int extruder_nr = 1; extruder_nr < extruders; ++extruder_nr)
        {
            print.print.group.extruders[extruder_nr] = std::make_unique<ExtruderTrain>(extruder_nr, &print.print.group);
            print.print.group.extruders[extruder_nr]->cacheSettings();
        }
        print.build(layers);
    }

    //! Makes mesh `mesh_idx` print with its top/bottom extruder on layer_nr.
    void useLayer(size_t mesh_idx, int layer_nr)
    {
        SliceLayerPart& part = print.mesh(mesh_idx).layers.at(layer_nr).parts.emplace_back(makePart(rectangle(0, 0, 1000, 1000)));
        part.skin_parts.emplace_back().inner_infill = rectangle(0, 0, 1000, 1000);
    }
};

TEST(LayerProcessing, ExtruderHeightsOrderTheExtrudersAndFindTheLastSharedLayer)
{
    HeightPrint heights(2, 41);
    heights.print.mesh(1).top_bottom_extruder_nr = 1;
    heights.useLayer(0, 40);
    heights.useLayer(1, 10);
    heights.generator.computeExtruderPrintHeights(*heights.print.storage);
    const SliceDataStorage& storage = *heights.print.storage;
    EXPECT_EQ(storage.max_print_height_per_extruder, (std::vector<int>{ 40, 10 }));
    EXPECT_EQ(storage.extruders_by_print_height, (std::vector<int>{ 1, 0 }));
    EXPECT_EQ(storage.last_multi_extruder_layer, 10);

    // Support higher than the shared layers raises it; lower support does not lower it.
    for (const auto& [support, expected] : { std::pair{ 30, 30 }, std::pair{ 5, 10 } })
    {
        heights.print.storage->support.max_filled_layer = support;
        heights.generator.computeExtruderPrintHeights(*heights.print.storage);
        EXPECT_EQ(storage.last_multi_extruder_layer, expected);
    }
}

TEST(LayerProcessing, OneExtruderSharesNoLayerUnlessSupportFillsSome)
{
    for (const auto& [support, expected] : { std::pair{ -1, -1 }, std::pair{ 0, -1 }, std::pair{ 7, 7 } })
    {
        HeightPrint heights(1, 5);
        heights.useLayer(0, 4);
        heights.print.storage->support.max_filled_layer = support;
        heights.generator.computeExtruderPrintHeights(*heights.print.storage);
        EXPECT_EQ(heights.print.storage->last_multi_extruder_layer, expected);
    }
}

TEST(LayerProcessing, ASkirtExtruderThatNamesNoTrainCountsAsTheFirst)
{
    HeightPrint heights(2, 3);
    heights.print.set("adhesion_type", "skirt");
    heights.print.set("skirt_brim_extruder_nr", "7");
    testing::internal::CaptureStderr();
    heights.generator.computeExtruderPrintHeights(*heights.print.storage);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(heights.print.storage->max_print_height_per_extruder, (std::vector<int>{ 0, -1 }));
}

} // namespace
} // namespace plyra::test

// Tests of the whole tree pipeline on the table: branches from under the
// table top down to the plate, roofs, skins, and the same result for any
// worker count.
#include "support/tree/tree_support.h"
#include "tree_fixture.h"

#include "layers/fff_polygon_generator.h"
#include "testsupport/models.h"
#include "testsupport/support_settings.h"
#include "utils/time_keeper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plyra
{
namespace
{

Polygons supportOn(const SliceDataStorage& storage, size_t layer)
{
    Polygons area;
    for (const SupportInfillPart& part : storage.support.supportLayers[layer].support_infill_parts)
    {
        area.add(part.outline);
    }
    return area.unionPolygons();
}

//! The model on a layer: the outlines of the first mesh's parts.
Polygons modelOn(const SliceDataStorage& storage, size_t layer)
{
    Polygons outlines;
    for (const SliceLayerPart& part : storage.meshes[0].layers[layer].parts)
    {
        outlines.add(part.outline);
    }
    return outlines.unionPolygons();
}

//! No support part floats: each one above layer 0 overlaps the support or the model of the layer below.
void expectEveryPartStandsOnSomething(const SliceDataStorage& storage)
{
    for (size_t layer = 1; layer < storage.support.supportLayers.size(); ++layer)
    {
        const Polygons below = supportOn(storage, layer - 1).unionPolygons(modelOn(storage, layer - 1));
        for (const SupportInfillPart& part : storage.support.supportLayers[layer].support_infill_parts)
        {
            EXPECT_GT(part.outline.intersection(below).area(), 0.0) << "a part floats on layer " << layer;
        }
    }
}

TEST(TreeSupportPipeline, TheTableGetsBranchesFromUnderItsTopDownToThePlate)
{
    test::TablePrint table;
    SliceDataStorage& storage = table.build();
    TreeSupport tree_support(storage);
    tree_support.generateSupportAreas(storage);
    EXPECT_TRUE(storage.support.generated);
    // Support right under the top, on the plate, and on every layer between.
    for (int layer = 0; layer <= table.legs_top - 2; ++layer)
    {
        EXPECT_GT(supportOn(storage, static_cast<size_t>(layer)).area(), 0.0) << layer;
    }
    expectEveryPartStandsOnSomething(storage);
    // Below the tips the branches stand on the branches under them; the tips
    // and the fake roof above them are connected along their lines and bridge.
    const int tip_layer = table.legs_top + 1 - 2 - 1;
    for (int layer = 1; layer < tip_layer; ++layer)
    {
        const Polygons here = supportOn(storage, static_cast<size_t>(layer));
        const Polygons carried = supportOn(storage, static_cast<size_t>(layer - 1)).unionPolygons(modelOn(storage, static_cast<size_t>(layer - 1))).offset(400);
        EXPECT_LT(here.difference(carried).area(), 0.02 * here.area() + 1) << layer;
    }
    // Nothing inside the legs or above the overhang.
    for (int layer = 0; layer < table.layer_count; ++layer)
    {
        EXPECT_LT(supportOn(storage, static_cast<size_t>(layer)).intersection(modelOn(storage, static_cast<size_t>(layer))).area(), 1.0) << layer;
    }
    EXPECT_GE(storage.support.max_filled_layer, table.legs_top - 2);
}

TEST(TreeSupportPipeline, UnderAWideFlatTopTheFakeRoofAndTheTipLayerReachEveryPointOfTheUnderside)
{
    // Tips under a fake roof stand as far apart as their lines can bridge
    // (tips 2 mm across, ordinary support lines 2.67 mm apart, as bundled):
    // the layers right under the top must still reach all of its underside,
    // and the tips' grid of lines must stand on the branches below. Sparse
    // ordinary support (lines 30 mm apart) must not spread the tips with it.
    const std::pair<const char*, const char*> cases[] = { { "zigzag", "2.6667" }, { "lines", "2.6667" }, { "zigzag", "30" } };
    for (const auto& [pattern, line_distance] : cases)
    {
        SCOPED_TRACE(std::string(pattern) + " " + line_distance);
        test::TablePrint table(30, 3);
        table.set("support_pattern", pattern);
        table.set("support_tree_tip_diameter", "2");
        table.set("support_line_distance", line_distance);
        SliceDataStorage& storage = table.build();
        TreeSupport tree_support(storage);
        tree_support.generateSupportAreas(storage);
        const Polygons underside = test::TablePrint::top().difference(test::TablePrint::legs().offset(800));
        const int roof_layer = table.legs_top + 1 - 2;
        for (const int layer : { roof_layer, roof_layer - 1 })
        {
            const Polygons support = supportOn(storage, static_cast<size_t>(layer));
            ASSERT_GT(support.area(), 0.0) << layer;
            EXPECT_LT(underside.difference(support.offset(2000)).area(), 1.0) << layer;
        }
        expectEveryPartStandsOnSomething(storage);
    }
}

//! Every support part of every layer, outline by outline.
std::vector<std::vector<Polygons>> partsOf(const SliceDataStorage& storage)
{
    std::vector<std::vector<Polygons>> parts;
    for (const SupportLayer& layer : storage.support.supportLayers)
    {
        parts.emplace_back();
        for (const SupportInfillPart& part : layer.support_infill_parts)
        {
            parts.back().push_back(part.outline);
        }
    }
    return parts;
}

void expectSameParts(const std::vector<std::vector<Polygons>>& a, const std::vector<std::vector<Polygons>>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t layer = 0; layer < a.size(); ++layer)
    {
        ASSERT_EQ(a[layer].size(), b[layer].size()) << layer;
        for (size_t part = 0; part < a[layer].size(); ++part)
        {
            ASSERT_EQ(a[layer][part].size(), b[layer][part].size()) << layer;
            for (size_t path = 0; path < a[layer][part].size(); ++path)
            {
                ASSERT_EQ(*a[layer][part][path], *b[layer][part][path]) << layer;
            }
        }
    }
}

TEST(TreeSupportPipeline, OneAndEightWorkersGrowTheSameTreesOnTheTable)
{
    for (const char* rest : { "buildplate", "everywhere" })
    {
        SCOPED_TRACE(rest);
        const auto runWith = [rest](size_t workers) {
            test::PoolOfWorkers pool(workers);
            test::TablePrint table;
            table.set("support_type", rest);
            table.set("support_roof_enable", "true");
            SliceDataStorage& storage = table.build();
            TreeSupport tree_support(storage);
            tree_support.generateSupportAreas(storage);
            return partsOf(storage);
        };
        const auto alone = runWith(0);
        const auto eight = runWith(7);
        EXPECT_FALSE(alone.front().empty());
        expectSameParts(alone, eight);
    }
}

TEST(TreeSupportPipeline, EachGroupPrintsOnlyItsOwnFakeRoofs)
{
    // The fake roofs (support parts with their own line distance) under the table top, with one settings group and with two.
    const auto fakeRoofParts = [](int meshes) {
        test::TablePrint table(14, 3, meshes);
        SliceDataStorage& storage = table.build();
        if (meshes > 1)
        {
            // A different tree angle makes a second settings group over the same table.
            table.print.print.group.meshes[1].setSetting("support_tree_angle", "50");
        }
        TreeSupport tree_support(storage);
        EXPECT_EQ(tree_support.settings_groups.size(), static_cast<size_t>(meshes));
        tree_support.generateSupportAreas(storage);
        size_t count = 0;
        for (const SupportLayer& layer : storage.support.supportLayers)
        {
            for (const SupportInfillPart& part : layer.support_infill_parts)
            {
                count += part.line_distance_override != 0 ? 1 : 0;
            }
        }
        return count;
    };
    // The second group finds the table top carried by the first group's
    // support; printing the first group's fake roofs again would double them.
    const size_t one_group = fakeRoofParts(1);
    ASSERT_GT(one_group, 0u);
    EXPECT_EQ(fakeRoofParts(2), one_group);
}

TEST(TreeSupportPipeline, WithoutTreeMeshesNothingChanges)
{
    test::TablePrint table;
    table.set("support_structure", "normal");
    SliceDataStorage& storage = table.build();
    TreeSupport tree_support(storage);
    tree_support.generateSupportAreas(storage);
    EXPECT_FALSE(storage.support.generated);
    EXPECT_EQ(storage.support.max_filled_layer, -1);
}

TEST(TreeSupportPipeline, AGroupWithNothingToSupportIsSkippedButRoofSkinsStillRun)
{
    test::TablePrint table;
    table.set("support_roof_enable", "true");
    SliceDataStorage& storage = table.build();
    for (Polygons& overhang : storage.meshes[0].overhang_basic_areas)
    {
        overhang.clear();
    }
    storage.layer_height = 300;
    TreeSupport tree_support(storage);
    tree_support.generateSupportAreas(storage);
    EXPECT_TRUE(storage.support.generated);
    EXPECT_TRUE(partsOf(storage).front().empty());
    // The roof-skin step ran: it set the thickness from the top distance.
    EXPECT_EQ(storage.support.roof_skin_layer_thickness, 100);
}

/*!
 * The bunny sliced through the layer stage without support, then given the
 * overhangs of its layers (each layer's outline beyond the layer below, as
 * far as the support angle lets a wall step out) and tree support.
 */
struct BunnyTree
{
    test::SlicingPrint print;
    FffPolygonGenerator generator{ &print.group };
    TimeKeeper time_keeper;
    std::unique_ptr<SliceDataStorage> storage;

    //! False when the model corpus is missing.
    bool slice(const std::string& support_type, double scale)
    {
        test::setLayerSettings(print.group);
        test::setTreeSettings(print.group);
        const std::map<std::string, std::string> values = {
            { "top_layers", "4" }, { "bottom_layers", "3" }, { "initial_bottom_layers", "3" }, { "infill_line_distance", "3" }, { "skin_outline_count", "1" },
            { "min_infill_area", "0" }, { "layer_height", "0.3" }, { "support_type", support_type }, { "support_enable", "false" },
        };
        for (const auto& [key, value] : values)
        {
            print.group.setSetting(key, value);
        }
        if (! print.addStlModel("objects/bunny.bin.stl", scale))
        {
            return false;
        }
        print.group.extruders[0]->cacheSettings();
        storage = std::make_unique<SliceDataStorage>(&print.group, nullptr);
        EXPECT_TRUE(generator.sliceMeshes(&print.group, time_keeper, *storage));
        generator.processSlicedLayers(*storage, time_keeper);

        print.group.setSetting("support_enable", "true");
        SliceMeshStorage& mesh = storage->meshes.at(0);
        const coord_t step = static_cast<coord_t>((std::tan(50.0 / 180.0 * M_PI) - 0.01) * static_cast<double>(mesh.layer_height));
        mesh.overhang_basic_areas.assign(mesh.layers.size(), Polygons());
        for (size_t layer = 1; layer < mesh.layers.size(); ++layer)
        {
            mesh.overhang_basic_areas[layer] = mesh.layers[layer].getOutlines().difference(mesh.layers[layer - 1].getOutlines().offset(static_cast<int>(step)));
        }
        return true;
    }

    void grow()
    {
        TreeSupport tree_support(*storage);
        tree_support.generateSupportAreas(*storage);
    }
};

//! The checks of a finished bunny: a branch on the plate, every part standing on something, none in the model.
void expectBunnyTrees(const SliceDataStorage& storage, bool may_rest_on_model)
{
    ASSERT_TRUE(storage.support.generated);
    ASSERT_FALSE(storage.support.supportLayers.empty());
    EXPECT_FALSE(storage.support.supportLayers[0].support_infill_parts.empty()) << "no branch reaches the plate";
    size_t parts = 0;
    for (size_t layer = 1; layer < storage.support.supportLayers.size(); ++layer)
    {
        // Each part stands on support, or, where allowed, on the model with the bottom distance (one layer here) in between.
        Polygons below = supportOn(storage, layer - 1);
        if (may_rest_on_model)
        {
            below = below.unionPolygons(modelOn(storage, layer - 1));
            if (layer >= 2)
            {
                below = below.unionPolygons(modelOn(storage, layer - 2));
            }
        }
        for (const SupportInfillPart& part : storage.support.supportLayers[layer].support_infill_parts)
        {
            EXPECT_GT(part.outline.intersection(below).area(), 0.0) << "a part floats on layer " << layer;
            ++parts;
        }
        const Polygons here = supportOn(storage, layer);
        EXPECT_LT(here.intersection(modelOn(storage, layer)).area(), 0.01 * here.area() + 1) << layer;
    }
    EXPECT_GT(parts, 50u);
}

TEST(TreeSupportPipeline, TheLibrarysLayerStageRunsTreeSupport)
{
    // A box with tree support asked for: the layer stage hands the storage to
    // tree support, which marks the support as generated even with nothing to
    // support.
    for (const char* enabled : { "false", "true" })
    {
        SCOPED_TRACE(enabled);
        test::SlicingPrint print;
        test::setLayerSettings(print.group);
        test::setAreaSupportSettings(print.group); // area support runs first in the layer stage
        test::setTreeSettings(print.group);
        print.group.setSetting("support_enable", enabled);
        print.addBox(Point3(90000, 90000, 0), Point3(110000, 110000, 3000));
        print.group.extruders[0]->cacheSettings();
        FffPolygonGenerator generator(&print.group);
        TimeKeeper time_keeper;
        SliceDataStorage storage(&print.group, nullptr);
        ASSERT_TRUE(generator.sliceMeshes(&print.group, time_keeper, storage));
        generator.processSlicedLayers(storage, time_keeper);
        EXPECT_EQ(storage.support.generated, std::string(enabled) == "true");
    }
}

TEST(TreeSupportPipeline, TheBunnysBranchesReachThePlateOrRestOnTheModel)
{
    for (const char* rest : { "buildplate", "everywhere" })
    {
        SCOPED_TRACE(rest);
        BunnyTree bunny;
        if (! bunny.slice(rest, 1000.0))
        {
            PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
        }
        bunny.grow();
        expectBunnyTrees(*bunny.storage, std::string(rest) == "everywhere");
    }
}

TEST(TreeSupportPipeline, PlatesStackedOverOneAnotherGetNoSheetOfSupportStandingOnAir)
{
    // 40 mm plates 2 mm thick, as one model sliced by the layer stage: one
    // over the other, three staggered by half a plate, one beside the other.
    // Branches that cannot reach the plate go; none of what stays lies more
    // than a line and a half beyond the support or model of the layer below
    // (or, where it rests on the model, of the layer under that).
    using Boxes = std::vector<std::pair<Point3, Point3>>;
    const struct
    {
        const char* name;
        Boxes boxes;
    } models[] = {
        { "over", { { Point3(90000, 90000, 0), Point3(130000, 130000, 2000) }, { Point3(90000, 90000, 10000), Point3(130000, 130000, 12000) } } },
        { "staggered",
          { { Point3(70000, 90000, 0), Point3(110000, 130000, 2000) },
            { Point3(90000, 90000, 8000), Point3(130000, 130000, 10000) },
            { Point3(110000, 90000, 16000), Point3(150000, 130000, 18000) } } },
        { "beside", { { Point3(40000, 90000, 0), Point3(80000, 130000, 2000) }, { Point3(90000, 90000, 10000), Point3(130000, 130000, 12000) } } },
    };
    for (const auto& model : models)
    {
        for (const char* angle : { "1", "60" })
        {
            for (const char* type : { "buildplate", "everywhere" })
            {
                SCOPED_TRACE(std::string(model.name) + ", support_tree_angle " + angle + ", " + type);
                test::SlicingPrint print;
                test::setLayerSettings(print.group);
                test::setTreeSettings(print.group);
                print.group.setSetting("support_enable", "false");
                print.group.setSetting("support_type", type);
                print.group.setSetting("support_tree_angle", angle);
                for (const auto& [from, to] : model.boxes)
                {
                    print.addBox(from, to);
                }
                print.group.extruders[0]->cacheSettings();
                FffPolygonGenerator generator(&print.group);
                TimeKeeper time_keeper;
                SliceDataStorage storage(&print.group, nullptr);
                ASSERT_TRUE(generator.sliceMeshes(&print.group, time_keeper, storage));
                generator.processSlicedLayers(storage, time_keeper);
                print.group.setSetting("support_enable", "true");
                const auto outlines = [&storage](size_t layer) {
                    Polygons model_here;
                    for (const SliceMeshStorage& mesh : storage.meshes)
                    {
                        for (const SliceLayerPart& part : mesh.layers[layer].parts)
                        {
                            model_here.add(part.outline);
                        }
                    }
                    return model_here.unionPolygons();
                };
                for (SliceMeshStorage& mesh : storage.meshes)
                {
                    mesh.overhang_basic_areas.assign(mesh.layers.size(), Polygons());
                    for (size_t layer = 1; layer < mesh.layers.size(); ++layer)
                    {
                        mesh.overhang_basic_areas[layer] = mesh.layers[layer].getOutlines().difference(mesh.layers[layer - 1].getOutlines().offset(160));
                    }
                }
                TreeSupport tree_support(storage);
                tree_support.generateSupportAreas(storage);
                std::vector<std::string> floating;
                for (size_t layer = 1; layer < storage.support.supportLayers.size(); ++layer)
                {
                    Polygons below = supportOn(storage, layer - 1).unionPolygons(outlines(layer - 1));
                    if (layer >= 2)
                    {
                        below = below.unionPolygons(outlines(layer - 2)); // the bottom distance of one layer
                    }
                    const Polygons beyond = supportOn(storage, layer).difference(below.offset(600)).offset(-100).offset(100);
                    if (beyond.area() > 1000000.0)
                    {
                        floating.push_back(std::to_string(layer) + ": " + std::to_string(beyond.area() / 1000000.0) + " mm²");
                    }
                }
                EXPECT_EQ(floating, std::vector<std::string>{});
            }
        }
    }
}

/*!
 * Models of boxes and inverted pyramids sliced through the library's layer
 * stage with tree support at the bundled printer's support values: the
 * stage finds the overhangs and grows the trees as a user's slice does.
 */
struct ShapePrint
{
    test::SlicingPrint print;
    FffPolygonGenerator generator{ &print.group };
    TimeKeeper time_keeper;
    std::unique_ptr<SliceDataStorage> storage;

    explicit ShapePrint(const std::map<std::string, std::string>& changes = {})
    {
        test::setLayerSettings(print.group);
        test::setAreaSupportSettings(print.group);
        test::setTreeSettings(print.group);
        const std::map<std::string, std::string> bundled = {
            { "layer_height_0", "0.3" }, { "support_tree_angle", "40" }, { "support_tree_tip_diameter", "2" }, { "support_tree_max_diameter", "7.5" },
            { "support_tree_bp_diameter", "7.5" }, { "support_tree_min_height_to_model", "3" }, { "support_xy_distance", "0.7" }, { "support_xy_distance_overhang", "0.2" },
            { "support_line_distance", "2.6667" }, { "support_pattern", "zigzag" }, { "support_roof_pattern", "concentric" },
        };
        for (const auto& [key, value] : bundled)
        {
            print.group.setSetting(key, value);
        }
        for (const auto& [key, value] : changes)
        {
            print.group.setSetting(key, value);
        }
    }

    //! A frustum with square ends about the centre (x, y): bottom side at z0, top side at z1 (microns).
    void addFrustum(coord_t x, coord_t y, coord_t bottom, coord_t z0, coord_t top, coord_t z1)
    {
        Mesh& mesh = print.newMesh();
        const Point3 p[8] = { { x - bottom / 2, y - bottom / 2, z0 }, { x + bottom / 2, y - bottom / 2, z0 }, { x + bottom / 2, y + bottom / 2, z0 }, { x - bottom / 2, y + bottom / 2, z0 },
                              { x - top / 2, y - top / 2, z1 },       { x + top / 2, y - top / 2, z1 },       { x + top / 2, y + top / 2, z1 },       { x - top / 2, y + top / 2, z1 } };
        const int quads[6][4] = { { 0, 3, 2, 1 }, { 4, 5, 6, 7 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
        for (const auto& q : quads)
        {
            mesh.addFace(p[q[0]], p[q[1]], p[q[2]]);
            mesh.addFace(p[q[0]], p[q[2]], p[q[3]]);
        }
        mesh.finish();
    }

    void addBox(coord_t x, coord_t y, coord_t side, coord_t z0, coord_t z1) { addFrustum(x, y, side, z0, side, z1); }

    void slice()
    {
        print.group.extruders[0]->cacheSettings();
        storage = std::make_unique<SliceDataStorage>(&print.group, nullptr);
        ASSERT_TRUE(generator.sliceMeshes(&print.group, time_keeper, *storage));
        generator.processSlicedLayers(*storage, time_keeper);
        ASSERT_TRUE(storage->support.generated);
    }

    //! Everything printed as support on a layer: infill parts, roof and floor.
    Polygons supportOn(size_t layer) const
    {
        const SupportLayer& support = storage->support.supportLayers[layer];
        Polygons area = support.support_roof.unionPolygons(support.support_bottom);
        for (const SupportInfillPart& part : support.support_infill_parts)
        {
            area.add(part.outline);
        }
        return area.unionPolygons();
    }

    //! The model on a layer, every mesh.
    Polygons modelOn(size_t layer) const
    {
        Polygons outlines;
        for (const SliceMeshStorage& mesh : storage->meshes)
        {
            if (layer < mesh.layers.size())
            {
                outlines.add(mesh.layers[layer].getOutlines());
            }
        }
        return outlines.unionPolygons();
    }

    /*!
     * Per layer, the support that lies farther than `reach` from all support
     * and model of the layer below (where support may rest on the model, of
     * the layer under that as well: the bottom distance), as "layer: mm²"
     * for every layer with more than 0.1 mm² of it.
     */
    std::vector<std::string> unsupported(coord_t reach, bool rests_on_model) const
    {
        std::vector<std::string> found;
        for (size_t layer = 1; layer < storage->support.supportLayers.size(); ++layer)
        {
            Polygons below = supportOn(layer - 1).unionPolygons(modelOn(layer - 1));
            if (rests_on_model && layer >= 2)
            {
                below = below.unionPolygons(modelOn(layer - 2));
            }
            const Polygons beyond = supportOn(layer).difference(below.offset(static_cast<int>(reach))).offset(-20).offset(20);
            if (beyond.area() > 100000.0)
            {
                found.push_back(std::to_string(layer) + ": " + std::to_string(beyond.area() / 1e6) + " mm²");
            }
        }
        return found;
    }
};

TEST(TreeSupportPipeline, EveryLayerOfTreesUnderSlabsTeesAndPyramidsStandsOnTheOneBelow)
{
    // The two layers right under an overhang are a fake roof and the lines
    // that join the tips, which bridge between the tips by design. Every
    // other layer must lie within a line of the support or model below: no
    // branch with a layer left out, no step wider than a branch can stand
    // on, whatever the tree angle. A slab just above the plate has only
    // those two layers, and the first must carry all of the second.
    struct Case
    {
        const char* name;
        const char* type;
        const char* angle;
    };
    const Case cases[] = {
        { "slab 0.7 mm above the plate", "buildplate", "40" }, { "slab 0.7 mm above the plate", "everywhere", "40" }, { "T", "buildplate", "40" },
        { "T", "buildplate", "90" },                           { "inverted pyramid", "everywhere", "90" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ", " + c.type + ", support_tree_angle " + c.angle);
        ShapePrint shape({ { "support_type", c.type }, { "support_tree_angle", c.angle } });
        const std::string name = c.name;
        if (name == "T")
        {
            shape.addBox(150000, 150000, 6000, 0, 30000);
            shape.addBox(150000, 150000, 50000, 30000, 33000);
        }
        else if (name == "inverted pyramid")
        {
            shape.addFrustum(150000, 150000, 3000, 0, 30000, 10000);
        }
        else
        {
            shape.addBox(150000, 150000, 2000, 0, 700);
            shape.addBox(150000, 150000, 20000, 700, 2700);
        }
        shape.slice();
        const int top = shape.storage->support.max_filled_layer;
        ASSERT_GE(top, 1);
        const std::vector<std::string> all = shape.unsupported(400, std::string(c.type) == "everywhere");
        std::vector<std::string> below_the_top;
        for (const std::string& layer : all)
        {
            const int number = std::stoi(layer);
            if (number == 1 || number + 2 <= top)
            {
                below_the_top.push_back(layer);
            }
        }
        EXPECT_EQ(below_the_top, std::vector<std::string>{});
    }
}

TEST(TreeSupportPipeline, NoRoofHangsMoreThanASupportLineBeyondTheLayerBelow)
{
    // Roofs come from the overhang, branches from the tips under it: where
    // the branches under a roof cannot stand and go, their roof must go too.
    // Thick tips under an inverted pyramid cannot get past its slope; their
    // roofs were printed over nothing, patches of up to 55 mm² a layer. The
    // lowest roof layer still bridges between its tips, never farther than
    // a support line from what the layer below prints.
    struct Case
    {
        const char* name;
        const char* angle;
        const char* diameter;
    };
    const Case cases[] = { { "inverted pyramid", "40", "20" }, { "inverted pyramid", "90", "20" }, { "T", "40", "2" } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ", support_tree_angle " + c.angle + ", tips " + c.diameter + " mm");
        ShapePrint shape({ { "support_type", "everywhere" }, { "support_tree_angle", c.angle }, { "support_tree_angle_slow", c.angle }, { "support_tree_tip_diameter", c.diameter },
                           { "support_tree_branch_diameter", c.diameter }, { "support_tree_max_diameter", "30" }, { "support_tree_bp_diameter", "30" },
                           { "support_roof_enable", "true" }, { "support_roof_height", "1" }, { "support_roof_pattern", "concentric" }, { "minimum_support_area", "1" } });
        if (std::string(c.name) == "T")
        {
            shape.addBox(150000, 150000, 6000, 0, 30000);
            shape.addBox(150000, 150000, 50000, 30000, 33000);
        }
        else
        {
            shape.addFrustum(150000, 150000, 3000, 0, 60000, 20000);
        }
        shape.slice();
        bool roofs = false;
        for (const SupportLayer& layer : shape.storage->support.supportLayers)
        {
            roofs = roofs || ! layer.support_roof.empty();
        }
        EXPECT_TRUE(roofs);
        const std::vector<std::string> hanging = shape.unsupported(2667, true);
        std::vector<std::string> large;
        for (const std::string& layer : hanging)
        {
            if (std::stod(layer.substr(layer.find(':') + 1)) > 1.0)
            {
                large.push_back(layer);
            }
        }
        EXPECT_EQ(large, std::vector<std::string>{});
    }
}

TEST(TreeSupportPipeline, OneAndEightWorkersGrowTheSameTreesUnderTheBunny)
{
    // At half size: the same branching, in a fraction of the time.
    std::vector<std::vector<Polygons>> parts_alone;
    for (const size_t workers : { size_t(0), size_t(7) })
    {
        test::PoolOfWorkers pool(workers);
        BunnyTree bunny;
        if (! bunny.slice("everywhere", 500.0))
        {
            PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
        }
        bunny.grow();
        if (workers == 0)
        {
            parts_alone = partsOf(*bunny.storage);
            EXPECT_FALSE(parts_alone.front().empty());
        }
        else
        {
            expectSameParts(parts_alone, partsOf(*bunny.storage));
        }
    }
}

} // namespace
} // namespace plyra

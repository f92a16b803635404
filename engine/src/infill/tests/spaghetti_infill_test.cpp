// Tests of spaghetti infill: gathering pillars, filling areas and the heavy extrusion that delivers them.
#include "infill/spaghetti_infill.h"
#include "infill/spaghetti_infill_path_generator.h"

#include "testsupport/layer_plan_fixture.h"
#include "testsupport/layer_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plyra
{
namespace
{

//! 5 layers of 0.2 mm; bottom_layers 1 and top_layers 1 unless changed.
struct SpaghettiPrint
{
    // Tests reach through this member as print.print to change a setting, and they do so before
    // build().
    test::LayerPrint print;

    // Lengths are strings in mm. With layers 0.2 mm thick, a part of 10 × 10 mm holds 20 mm³, the
    // unit in which the expected volumes below are counted.
    SpaghettiPrint()
    {
        print.set("layer_height_0", "0.2");
        print.set("layer_height", "0.2");
        print.set("bottom_layers", "1");
        print.set("top_layers", "1");
        print.set("infill_line_width", "0.4");
        print.set("spaghetti_infill_stepped", "true");
        print.set("spaghetti_max_height", "100");
        print.set("spaghetti_inset", "0.2");
        print.set("spaghetti_max_infill_angle", "45");
    }

    // Returns a reference to the first mesh, not a copy, so keep the SpaghettiPrint alive while
    // the mesh is in use. Parts are added by the test itself through addPart().
    SliceMeshStorage& build(size_t layers)
    {
        return print.build(layers).meshes[0];
    }

    //! One part on the layer whose infill area is \p area.
    static void addPart(SliceMeshStorage& mesh, size_t layer_nr, const Polygons& area)
    {
        SliceLayerPart part = test::makePart(area);
        // Replaces whatever infill area makePart() gave the part, so that no wall width is taken
        // off and the expected volume is simply area × layer thickness.
        part.infill_area = area;
        mesh.layers[layer_nr].parts.push_back(part);
    }

    //! Per layer, the volumes delivered to its parts.
    static std::vector<std::vector<double>> delivered(const SliceMeshStorage& mesh)
    {
        std::vector<std::vector<double>> result;
        for (const SliceLayer& layer : mesh.layers)
        {
            // Every layer gets an entry, even one without volumes, so that the index in the result
            // stays equal to the layer number.
            result.emplace_back();
            for (const SliceLayerPart& part : layer.parts)
            {
                // Volumes of all parts on a layer end up in one flat list, in part order; which
                // part received which volume is not kept.
                for (const auto& [area, volume] : part.spaghetti_volumes)
                {
                    // A volume without an area could not be deposited anywhere, so each delivery
                    // is checked here for all tests that call this helper.
                    EXPECT_FALSE(area.empty());
                    result.back().push_back(volume);
                }
            }
        }
        return result;
    }
};

void expectVolumes(const std::vector<std::vector<double>>& actual, const std::vector<std::vector<double>>& expected, const std::string& name)
{
    // The sizes are asserted before anything is indexed. A failed ASSERT only returns from this
    // helper, and the calling test carries on; the name tells which case failed.
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t layer = 0; layer < expected.size(); ++layer)
    {
        ASSERT_EQ(actual[layer].size(), expected[layer].size()) << name << ", layer " << layer;
        for (size_t i = 0; i < expected[layer].size(); ++i)
        {
            EXPECT_NEAR(actual[layer][i], expected[layer][i], 1e-6) << name << ", layer " << layer;
        }
    }
}

TEST(SpaghettiInfill, PillarsOfAColumnByHeightAndAngle)
{
    // A 10 mm square column (20 mm³ per 0.2 mm layer); layers 1 to 3 are gathered.
    struct Case
    {
        const char* name;
        const char* stepped;
        const char* max_height;
        const char* max_angle;
        std::vector<std::vector<double>> expected;
    };
    // Layers 0 and 4 fall under the one bottom and one top layer, which leaves three layers of 20
    // mm³. With a limit of 0.3 mm, layers 1 and 2 reach 0.4 mm and close the pillar with 40 at
    // layer 2, and layer 3 starts anew with 20. In the last case all 60 go to the part on layer 4,
    // though that layer adds nothing itself.
    const Case cases[] = {
        { "one tall pillar", "true", "100", "45", { {}, {}, {}, { 60 }, {} } },
        { "closed at 0.3 mm", "true", "0.3", "45", { {}, {}, { 40 }, { 20 }, {} } },
        { "angle of 90 joins nothing", "true", "100", "90", { {}, { 20 }, { 20 }, { 20 }, {} } },
        { "single pillar at the top", "false", "100", "45", { {}, {}, {}, {}, { 60 } } },
    };
    for (const Case& c : cases)
    {
        // A new print for each case, because the delivered volumes stay in the mesh's parts.
        SpaghettiPrint print;
        print.print.set("spaghetti_infill_stepped", c.stepped);
        print.print.set("spaghetti_max_height", c.max_height);
        print.print.set("spaghetti_max_infill_angle", c.max_angle);
        SliceMeshStorage& mesh = print.build(5);
        for (size_t layer = 0; layer < 5; ++layer)
        {
            SpaghettiPrint::addPart(mesh, layer, test::rectangle(0, 0, 10000, 10000));
        }
        SpaghettiInfill::generateSpaghettiInfill(mesh);
        expectVolumes(SpaghettiPrint::delivered(mesh), c.expected, c.name);
    }
}

TEST(SpaghettiInfill, BridgingPieceMergesPillarsAndCountsTwice)
{
    SpaghettiPrint print;
    // Without top layers the gathering runs on to the last layer, so layer 2 is included although
    // only four layers exist.
    print.print.set("top_layers", "0");
    SliceMeshStorage& mesh = print.build(4);
    // Both squares belong to one part, 10 mm apart, so the pillars must be told apart by piece and
    // not by part.
    Polygons two_squares = test::rectangle(0, 0, 10000, 10000);
    two_squares.add(test::rectangle(20000, 0, 30000, 10000));
    SpaghettiPrint::addPart(mesh, 1, two_squares); // two pieces of 20 mm³
    // This piece lies over both pillars and adds its 60 mm³ to each: 20 + 60 and 20 + 60 make 160
    // once they are one pillar.
    SpaghettiPrint::addPart(mesh, 2, test::rectangle(0, 0, 30000, 10000)); // one piece of 60 mm³ over both
    SpaghettiInfill::generateSpaghettiInfill(mesh);
    // Layer 3 has nothing: the merged pillar goes to layer 2's part.
    expectVolumes(SpaghettiPrint::delivered(mesh), { {}, {}, { 20 + 20 + 60 + 60 }, {} }, "bridge");
}

TEST(SpaghettiInfill, TooManyTopLayersGatherNothing)
{
    for (const char* stepped : { "true", "false" })
    {
        SpaghettiPrint print;
        print.print.set("spaghetti_infill_stepped", stepped);
        // One bottom and three top layers out of three leave no layer to gather from.
        print.print.set("top_layers", "3");
        SliceMeshStorage& mesh = print.build(3);
        for (size_t layer = 0; layer < 3; ++layer)
        {
            SpaghettiPrint::addPart(mesh, layer, test::rectangle(0, 0, 10000, 10000));
        }
        SpaghettiInfill::generateSpaghettiInfill(mesh);
        // Stepped: nothing at all. Single pillar: the topmost part gets a volume of 0.
        const std::vector<std::vector<double>> expected = std::string(stepped) == "true" ? std::vector<std::vector<double>>{ {}, {}, {} } : std::vector<std::vector<double>>{ {}, {}, { 0 } };
        expectVolumes(SpaghettiPrint::delivered(mesh), expected, stepped);
    }
}

TEST(SpaghettiInfill, FillingAreaOfAThinAreaIsASquareAroundItsMiddle)
{
    // The strip is 300 µm wide, and shrinking it by 200 µm from both sides leaves nothing, which
    // forces the fallback to a square.
    const Polygons strip = test::rectangle(0, 0, 10000, 300);
    const Polygons filling = SpaghettiInfill::fillingAreaOf(strip, 200, 400);
    ASSERT_EQ(filling.size(), 1u);
    const AABB box(filling);
    // The square is 20 µm larger than the 400 passed in, and wider than the strip, so it may stick
    // out of the area it fills.
    EXPECT_EQ(box.max - box.min, IntPoint(420, 420));
    const IntPoint centre = (box.min + box.max) / 2;
    EXPECT_EQ(centre.X, 5000);
    EXPECT_TRUE(centre.Y >= 0 && centre.Y <= 300) << centre.Y; // on or in the strip
    // A wide area is simply shrunk.
    EXPECT_NEAR(SpaghettiInfill::fillingAreaOf(test::rectangle(0, 0, 10000, 10000), 200, 400).area(), 9600.0 * 9600.0, 1.0);
    // No area has no middle to put a square around, so the result stays empty.
    EXPECT_TRUE(SpaghettiInfill::fillingAreaOf(Polygons(), 200, 400).empty());
}

class SpaghettiPaths : public test::LayerPlanFixture
{
};

TEST_F(SpaghettiPaths, OneShortExtrusionDepositsTheVolume)
{
    // Full flow and no extra volume let the 2 mm³ through unchanged. Spread over a line of 0.01 ×
    // 0.4 × 0.2 = 0.0008 mm³, that gives the flow of 2500 expected below.
    meshgroup.setSetting("spaghetti_flow", "100");
    meshgroup.setSetting("spaghetti_infill_extra_volume", "0");
    makeStorage();
    std::unique_ptr<LayerPlan> plan = makePlan(1);
    // The fixture's outline has a hole in its middle, so the middle is moved inside.
    SliceLayerPart part;
    part.spaghetti_volumes.emplace_back(outline, 2.0);
    part.spaghetti_volumes.emplace_back(outline, 0.0); // skipped
    const bool added = SpaghettiInfillPathGenerator::processSpaghettiInfill(*storage, nullptr, *plan, storage->meshes[0], 7, 0, plan->configs_storage.mesh_configs[0], part);
    // False comes back even though an extrusion is planned, as the checks below show, so the
    // result does not tell whether anything was printed.
    EXPECT_FALSE(added);

    const std::vector<GCodePath>& paths = plan->extruder_plans.back().paths;
    // Indices are kept instead of paths, because the start of an extrusion has to be read from the
    // path before it.
    std::vector<size_t> extrusions;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        if (! paths[i].isTravelPath())
        {
            extrusions.push_back(i);
        }
    }
    ASSERT_EQ(extrusions.size(), 1u);
    // Guards the lookup at index - 1 below.
    ASSERT_GT(extrusions[0], 0u);
    const GCodePath& path = paths[extrusions[0]];
    // A path stores only the points it moves to; its start is the last point of the path before.
    ASSERT_EQ(path.points.size(), 1u);
    EXPECT_EQ(path.mesh_index, 7);
    // 2 mm³ over a 10-micron line 0.4 mm wide and 0.2 mm thick.
    EXPECT_NEAR(path.flow, 2.0 / (0.004 * 0.2), 0.5);
    const IntPoint start = paths[extrusions[0] - 1].points.back();
    EXPECT_EQ(path.points[0], start + IntPoint(0, 10));
    EXPECT_TRUE(outline.inside(start));
    EXPECT_EQ(plan->last_planned_position, path.points[0]);

    // Another extruder prints nothing.
    std::unique_ptr<LayerPlan> other = makePlan(1);
    // Counted beforehand, so that paths the new plan may already hold do not matter.
    const size_t paths_before = other->extruder_plans.back().paths.size();
    SpaghettiInfillPathGenerator::processSpaghettiInfill(*storage, nullptr, *other, storage->meshes[0], 7, 1, other->configs_storage.mesh_configs[0], part);
    EXPECT_EQ(other->extruder_plans.back().paths.size(), paths_before);
}

} // namespace
} // namespace plyra

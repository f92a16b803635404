// Tests of the mesh-wide infill passes (infill support, gradual infill, combined layers) and of the mesh post-processing that runs them.
#include "layers/fff_polygon_generator.h"
#include "infill/sierpinski_fill_provider.h"
#include "infill/sub_div_cube.h"
#include "testsupport/layer_fixture.h"
#include "layers/skin_infill_area_computation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <map>
#include <string>
#include <vector>

namespace plyra
{
namespace
{

using test::areaMm2;
using test::LayerPrint;
using test::rectangle;

//! The keys the passes read, with neutral values; tests override what they look at.
void setPassSettings(LayerPrint& fixture)
{
    // What the variable-width infill walls read.
    for (const auto& [key, value] : std::map<std::string, std::string>{ { "wall_line_width_0", "0.4" },
                                                                        { "min_feature_size", "0.1" },
                                                                        { "min_bead_width", "0.2" },
                                                                        { "min_wall_line_width", "0.2" },
                                                                        { "fill_outline_gaps", "true" },
                                                                        { "wall_transition_length", "0.4" },
                                                                        { "wall_transition_angle", "10" },
                                                                        { "wall_distribution_count", "1" },
                                                                        { "wall_transition_filter_distance", "100" },
                                                                        { "wall_transition_filter_deviation", "0.1" },
                                                                        { "min_even_wall_line_width", "0.34" },
                                                                        { "min_odd_wall_line_width", "0.34" },
                                                                        { "meshfix_maximum_resolution", "0.25" },
                                                                        { "meshfix_maximum_deviation", "0.025" },
                                                                        { "meshfix_maximum_extrusion_area_deviation", "50000" },
                                                                        { "min_region_area", "0" } })
    {
        fixture.set(key, value);
    }
    fixture.set("infill_support_angle", "40");
    fixture.set("layer_height", "0.2");
    fixture.set("skin_no_small_gaps_heuristic", "false");
    // With no bottom and top layers every layer of a column lies in the range that gets density
    // levels. Tests of that range set both to 1.
    fixture.set("bottom_layers", "0");
    fixture.set("top_layers", "0");
    // Without infill walls the areas stay exactly as a test built them, so 20 × 20 mm can be
    // checked as 400 mm².
    fixture.set("infill_wall_line_count", "0");
    fixture.set("infill_line_width", "0.4");
    fixture.set("infill_overlap_mm", "0");
    fixture.set("min_infill_area", "0");
    // Any distance above 0 means there is infill. Tests set it to 0 to switch infill off.
    fixture.set("infill_line_distance", "2");
    fixture.set("infill_support_enabled", "false");
    fixture.set("spaghetti_infill_enabled", "false");
    fixture.set("gradual_infill_steps", "0");
    fixture.set("gradual_infill_step_height", "1.5");
    fixture.set("infill_pattern", "grid");
    fixture.set("infill_offset_x", "0");
    fixture.set("infill_offset_y", "0");
    fixture.set("cross_infill_density_image", "");
    // Equal to the layer height, so the ratio is 1 and mesh post-processing combines no layers
    // unless a test raises it.
    fixture.set("infill_sparse_thickness", "0.2");
    fixture.set("magic_fuzzy_skin_enabled", "false");
    fixture.set("sub_div_rad_add", "0.4");
    fixture.set("infill_angles", "[]");
}

//! One part per layer with the infill area given per layer.
SliceMeshStorage& buildColumn(LayerPrint& fixture, const std::vector<Polygons>& infill_per_layer)
{
    SliceDataStorage& storage = fixture.build(infill_per_layer.size());
    // The reference points into the storage kept by the fixture, so callers may use it only while
    // the fixture lives and is not built again.
    SliceMeshStorage& mesh = storage.meshes[0];
    for (size_t layer = 0; layer < infill_per_layer.size(); ++layer)
    {
        // An empty area gives a layer without a part, so parts[0] must not be read there.
        if (infill_per_layer[layer].empty())
        {
            continue;
        }
        // Outline and infill area are the same polygon, as if the part had neither walls nor skin.
        // infill_area_own is left for the tests to set.
        SliceLayerPart part = test::makePart(infill_per_layer[layer]);
        part.infill_area = infill_per_layer[layer];
        mesh.layers[layer].parts.push_back(part);
    }
    return mesh;
}

TEST(InfillSupport, InfillBelowShrinksToWhatHoldsUpTheInfillAboveUnlessItReachesOutBeyondTheBridgingDistance)
{
    // 40° and 0.2 mm layers: infill may reach 165 microns beyond the layer above unsupported.
    struct Case
    {
        coord_t overhang;
        bool keeps_overhang;
    };
    // The first two overhangs lie 5 microns on either side of the limit, and the third lies far
    // beyond it.
    for (const Case& c : { Case{ 160, false }, Case{ 170, true }, Case{ 1000, true } })
    {
        SCOPED_TRACE(c.overhang);
        LayerPrint fixture;
        setPassSettings(fixture);
        const Polygons top = rectangle(0, 0, 20000, 20000);
        // Layers 0 and 1 stick out on the right by the overhang, and layer 2 on top does not. So
        // the step lies between layers 1 and 2.
        SliceMeshStorage& mesh = buildColumn(fixture, { rectangle(0, 0, 20000 + c.overhang, 20000), rectangle(0, 0, 20000 + c.overhang, 20000), top });
        // The top layer's own infill was already reduced to its middle.
        mesh.layers[2].parts[0].infill_area_own = rectangle(5000, 5000, 15000, 15000);

        SkinInfillAreaComputation::buildInfillSupport(mesh);

        for (int layer : { 1, 0 })
        {
            const SliceLayerPart& part = mesh.layers[layer].parts[0];
            // Has to hold before the optional is dereferenced below.
            ASSERT_TRUE(part.infill_area_own.has_value());
            const double area = areaMm2(*part.infill_area_own);
            // Where the overhang is kept, just the layer directly below the step gets an area
            // check. Layer 0 is then held to the containment check at the end of the loop alone.
            if (c.keeps_overhang && layer == 1)
            {
                // The middle that holds up the top layer is 100 mm². A kept strip of 0.17 × 20 mm
                // adds about 3.4 mm², so 100.5 tells the two results apart.
                EXPECT_GT(area, 100.5) << "the overhanging strip stays";
            }
            else if (! c.keeps_overhang)
            {
                // Shrinks to the 10 × 10 mm of the top layer's own infill, and layer 0 in turn to
                // that of layer 1.
                EXPECT_NEAR(area, 100.0, 0.01);
            }
            // Own infill may only be cut out of the infill area and never reach outside it.
            EXPECT_TRUE(part.infill_area_own->difference(part.infill_area).empty());
        }
    }
}

//! Total area of each density level's first entry.
std::vector<double> levelAreas(const SliceLayerPart& part)
{
    std::vector<double> areas;
    for (const std::vector<Polygons>& level : part.infill_area_per_combine_per_density)
    {
        // One entry per level is right as long as no layers have been combined. Combining adds
        // further entries.
        EXPECT_EQ(level.size(), 1u);
        // −1 marks a level without any entry, which an existing but empty area, 0, could not be
        // told from.
        areas.push_back(level.empty() ? -1.0 : areaMm2(level[0]));
    }
    return areas;
}

TEST(GradualInfill, DensityLevelsFollowTheInfillWithinTheStepsAbove)
{
    LayerPrint fixture;
    setPassSettings(fixture);
    fixture.set("bottom_layers", "1");
    fixture.set("top_layers", "1");
    const Polygons full = rectangle(0, 0, 20000, 20000);
    const Polygons half = rectangle(0, 0, 10000, 20000);
    // Layers 0..7 full, 8..11 only the left half.
    std::vector<Polygons> column(12, full);
    for (size_t layer = 8; layer < 12; ++layer)
    {
        column[layer] = half;
    }
    SliceMeshStorage& mesh = buildColumn(fixture, column);

    // 400 microns over layers of 200 make steps of two layers, so two steps look at the four
    // layers above.
    SkinInfillAreaComputation::buildGradualInfillAreas(mesh, 400, 2); // steps of two layers

    struct Expectation
    {
        int layer;
        std::vector<double> areas;
    };
    // Levels run from dense to sparse and overlap. The last one is the layer's whole infill, and
    // those before it hold what lacks infill above within one step, then within two. For layer 6
    // the first step covers layers 7 and 8: the right half ends at 8, so 200 is missing there and
    // again after the second step, followed by the whole 400. For layer 5 the first step covers 6
    // and 7, both full, hence 0 before 200.
    const std::vector<Expectation> expectations = {
        { 0, { 0.0 } }, // below bottom_layers: one empty level
        { 11, { 0.0 } }, // within top_layers of the top
        { 2, { 0.0, 0.0, 400.0 } }, // all of the four layers above is infill
        { 5, { 0.0, 200.0, 400.0 } }, // the right half misses from layer 8 up: denser there
        { 6, { 200.0, 200.0, 400.0 } },
        { 9, { 0.0, 200.0 } }, // the second step reaches beyond the top: it stops
        { 10, { 200.0 } },
    };
    for (const Expectation& e : expectations)
    {
        SCOPED_TRACE(e.layer);
        const SliceLayerPart& part = mesh.layers[e.layer].parts[0];
        const std::vector<double> areas = levelAreas(part);
        // Stops before the loop below could index past the end of the shorter list.
        ASSERT_EQ(areas.size(), e.areas.size());
        for (size_t i = 0; i < areas.size(); ++i)
        {
            EXPECT_NEAR(areas[i], e.areas[i], 0.01) << "level " << i;
        }
    }
}

TEST(GradualInfill, OnlyThePartsThatGetDensityLevelsGiveUpTheirOwnInfillArea)
{
    LayerPrint fixture;
    setPassSettings(fixture);
    fixture.set("bottom_layers", "1"); // layer 0 lies below the range
    fixture.set("top_layers", "1"); // and layer 3 above it
    SliceMeshStorage& mesh = buildColumn(fixture, std::vector<Polygons>(4, rectangle(0, 0, 20000, 20000)));
    const Polygons own = rectangle(0, 0, 10000, 10000);
    for (SliceLayer& layer : mesh.layers)
    {
        layer.parts[0].infill_area_own = own; // as infill support leaves it
    }
    SkinInfillAreaComputation::buildGradualInfillAreas(mesh, 1500, 0);
    for (size_t layer_nr = 0; layer_nr < mesh.layers.size(); ++layer_nr)
    {
        // Of four layers, one at the bottom and one at the top are left out, so layers 1 and 2
        // remain. Their infill now lives in the density levels and the optional is cleared.
        const bool in_range = layer_nr == 1 || layer_nr == 2;
        EXPECT_EQ(mesh.layers[layer_nr].parts[0].infill_area_own.has_value(), ! in_range) << "layer " << layer_nr;
    }
    // A part outside the range still answers with its own 10 × 10 mm and not with the 400 mm² of
    // its infill area.
    EXPECT_NEAR(areaMm2(mesh.layers[0].parts[0].getOwnInfillArea()), 100.0, 0.5);
}

TEST(GradualInfill, NoStepsGiveOneLevelWithTheWholeAreaAndTheWallsAreStillBuilt)
{
    LayerPrint fixture;
    setPassSettings(fixture);
    fixture.set("infill_wall_line_count", "1");
    SliceMeshStorage& mesh = buildColumn(fixture, std::vector<Polygons>(4, rectangle(0, 0, 20000, 20000)));
    SkinInfillAreaComputation::buildGradualInfillAreas(mesh, 1500, 0);
    for (const SliceLayer& layer : mesh.layers)
    {
        const SliceLayerPart& part = layer.parts[0];
        // Checked first because the next lines read level 0 directly.
        ASSERT_EQ(part.infill_area_per_combine_per_density.size(), 1u);
        // The infill wall takes one line width on every side.
        EXPECT_NEAR(areaMm2(part.infill_area_per_combine_per_density[0][0]), 19.2 * 19.2, 0.5);
        EXPECT_FALSE(part.infill_walls.empty());
    }
}

TEST(GradualInfill, AStepHeightBelowHalfALayerStillMovesUp)
{
    LayerPrint fixture;
    setPassSettings(fixture);
    SliceMeshStorage& mesh = buildColumn(fixture, std::vector<Polygons>(6, rectangle(0, 0, 20000, 20000)));
    // A height of 0 must count as one layer per step. With steps of 0 layers, each step would look
    // at no layer above.
    SkinInfillAreaComputation::buildGradualInfillAreas(mesh, 0, 3); // would be steps of 0 layers
    // Steps of one layer: layer 0 sees layers 1, 2 and 3, all full.
    EXPECT_EQ(mesh.layers[0].parts[0].infill_area_per_combine_per_density.size(), 4u);
    // The top layer has nothing above it, so the first step already stops and just the level with
    // the whole area is left.
    EXPECT_EQ(mesh.layers[5].parts[0].infill_area_per_combine_per_density.size(), 1u);
}

TEST(GradualInfill, EveryLayerSeesTheOwnInfillOfTheLayerAboveWhateverTheThreadCount)
{
    // Own infill alternates between the two halves: a layer that read the
    // whole infill area of the layer above (its own one already dropped)
    // would get a second density level.
    const int threads_before = omp_get_max_threads();
    for (const int threads : { 1, 4 })
    {
        SCOPED_TRACE(threads);
        // Changes the OpenMP setting for later parallel regions of this thread too, beyond this
        // test, hence the reset at the end.
        omp_set_num_threads(threads);
        LayerPrint fixture;
        setPassSettings(fixture);
        fixture.set("infill_wall_line_count", "1"); // slower layers: a wider window for a wrong order to show
        const size_t layer_count = 200;
        SliceMeshStorage& mesh = buildColumn(fixture, std::vector<Polygons>(layer_count, rectangle(0, 0, 20000, 20000)));
        for (size_t layer = 0; layer < layer_count; ++layer)
        {
            // Even layers own the left half and odd layers the right, so a layer's own infill
            // never overlaps that of the layer above.
            mesh.layers[layer].parts[0].infill_area_own = layer % 2 == 0 ? rectangle(0, 0, 10000, 20000) : rectangle(10000, 0, 20000, 20000);
        }

        SkinInfillAreaComputation::buildGradualInfillAreas(mesh, 200, 1); // steps of one layer

        for (size_t layer = 0; layer < layer_count; ++layer)
        {
            SCOPED_TRACE(layer);
            const SliceLayerPart& part = mesh.layers[layer].parts[0];
            // Nothing is shared with the layer above, so the single step adds no level. The whole
            // infill area of that layer would cover this one's 200 mm² and give two levels.
            EXPECT_EQ(part.infill_area_per_combine_per_density.size(), 1u);
            EXPECT_FALSE(part.infill_area_own.has_value());
        }
    }
    // The checks in the loop are EXPECTs, which do not leave the test early, so this line is
    // reached even when they fail.
    omp_set_num_threads(threads_before);
}

TEST(CombinedInfillLayers, EverySecondLayerTakesTheInfillOfTheLayerBelow)
{
    LayerPrint fixture;
    setPassSettings(fixture);
    const Polygons full = rectangle(0, 0, 20000, 20000);
    SliceMeshStorage& mesh = buildColumn(fixture, std::vector<Polygons>(6, full));
    SkinInfillAreaComputation::buildGradualInfillAreas(mesh, 1500, 0);
    // Needs the density levels from the call before it, because it moves areas between their
    // entries.
    SkinInfillAreaComputation::combineSparseInfillLayers(mesh, 2);

    // Layers 2 and 4 carry two layers' infill as their entry 1; 1 and 3 print none; 0 and 5 stay single.
    const std::vector<std::vector<double>> expected = { { 400.0 }, { 0.0 }, { 0.0, 400.0 }, { 0.0 }, { 0.0, 400.0 }, { 400.0 } };
    for (size_t layer = 0; layer < expected.size(); ++layer)
    {
        SCOPED_TRACE(layer);
        const std::vector<std::vector<Polygons>>& levels = mesh.layers[layer].parts[0].infill_area_per_combine_per_density;
        ASSERT_EQ(levels.size(), 1u);
        ASSERT_EQ(levels[0].size(), expected[layer].size());
        for (size_t entry = 0; entry < expected[layer].size(); ++entry)
        {
            EXPECT_NEAR(areaMm2(levels[0][entry]), expected[layer][entry], 0.01) << "entry " << entry;
        }
    }
}

TEST(CombinedInfillLayers, AnAmountOfOneOrNoInfillLeavesTheLayersAlone)
{
    // The second pair asks for three layers at once but has a line distance of 0, so the missing
    // infill alone has to prevent the combining.
    for (const auto& [amount, line_distance] : { std::pair<int, std::string>{ 1, "2" }, { 3, "0" } })
    {
        LayerPrint fixture;
        setPassSettings(fixture);
        fixture.set("infill_line_distance", line_distance);
        SliceMeshStorage& mesh = buildColumn(fixture, std::vector<Polygons>(6, rectangle(0, 0, 20000, 20000)));
        SkinInfillAreaComputation::buildGradualInfillAreas(mesh, 1500, 0);
        SkinInfillAreaComputation::combineSparseInfillLayers(mesh, amount);
        for (const SliceLayer& layer : mesh.layers)
        {
            EXPECT_EQ(layer.parts[0].infill_area_per_combine_per_density[0].size(), 1u);
        }
    }
}

// ---- Mesh post-processing ----

struct DerivedCase
{
    // Has to stay declared before the generator, which keeps a pointer to the print's mesh group.
    LayerPrint fixture;
    std::unique_ptr<FffPolygonGenerator> generator;

    DerivedCase()
    {
        setPassSettings(fixture);
    }

    // Tests change settings on the fixture between construction and this call, which builds the
    // column and runs the post-processing in one go. The returned mesh belongs to the fixture, so
    // it is valid as long as this object is.
    SliceMeshStorage& run(size_t layers = 6)
    {
        SliceMeshStorage& mesh = buildColumn(fixture, std::vector<Polygons>(layers, rectangle(0, 0, 20000, 20000)));
        // Set by hand, since this column was never sliced and buildColumn leaves the box alone.
        // Six layers give a height of 1200 microns.
        mesh.bounding_box = AABB3D(Point3(0, 0, 0), Point3(20000, 20000, static_cast<coord_t>(layers) * 200));
        generator = std::make_unique<FffPolygonGenerator>(&fixture.print.group);
        generator->processDerivedFeatures(mesh);
        return mesh;
    }
};

TEST(MeshPostProcessing, CrossInfillGetsAProviderAndAMissingDensityImageIsReported)
{
    struct Case
    {
        std::string pattern;
        std::string line_distance;
        std::string image;
        bool provider;
        bool error;
    };
    // An empty name and a single space both count as no image and stay silent. A file that cannot
    // be found is reported, yet the provider is still made. With a line distance of 0 there is no
    // provider, and the missing file goes unreported.
    const Case cases[] = {
        { "cross", "2", "", true, false },
        { "cross_3d", "2", " ", true, false },
        { "cross", "2", "/nonexistent/density.png", true, true },
        { "cross", "0", "/nonexistent/density.png", false, false },
        { "grid", "2", "", false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pattern + " '" + c.image + "' " + c.line_distance);
        DerivedCase run;
        run.fixture.set("infill_pattern", c.pattern);
        run.fixture.set("infill_line_distance", c.line_distance);
        run.fixture.set("cross_infill_density_image", c.image);
        testing::internal::CaptureStderr();
        SliceMeshStorage& mesh = run.run();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(mesh.cross_fill_provider != nullptr, c.provider);
        // Comparing for equality with the flag also fails a case that logs the message when it
        // should not.
        EXPECT_EQ(log.find("Cannot find density image '" + c.image + "'.") != std::string::npos, c.error) << log;
        // The gradual infill levels are made in every case.
        EXPECT_EQ(mesh.layers[3].parts[0].infill_area_per_combine_per_density.size(), 1u);
    }
}

TEST(MeshPostProcessing, CubicSubdivisionGetsItsOctreeOnlyWithInfill)
{
    for (const std::string line_distance : { "2", "0" })
    {
        SCOPED_TRACE(line_distance);
        DerivedCase run;
        run.fixture.set("infill_pattern", "cubicsubdiv");
        run.fixture.set("infill_line_distance", line_distance);
        SliceMeshStorage& mesh = run.run();
        // Each list element was turned into a std::string, so this compares text and not pointers.
        // No infill has to mean no octree, even with the pattern selected.
        EXPECT_EQ(mesh.subdiv_cube_root != nullptr, line_distance != "0");
    }
}

TEST(MeshPostProcessing, TheSparseThicknessOverTheLayerHeightRoundedSetsTheCombinedLayers)
{
    struct Case
    {
        std::string thickness;
        size_t entries_on_layer_3;
    };
    // Layer height 0.1 mm: 0.25 mm combines three layers, 0.14 mm one.
    for (const Case& c : { Case{ "0.25", 3 }, Case{ "0.14", 1 } })
    {
        SCOPED_TRACE(c.thickness);
        DerivedCase run;
        run.fixture.set("layer_height", "0.1");
        run.fixture.set("infill_sparse_thickness", c.thickness);
        SliceMeshStorage& mesh = run.run(8);
        // With three layers combined, layer 3 takes the infill of layers 1 and 2 as well. That
        // belongs in entry 2, so the list has to grow to three entries.
        EXPECT_EQ(mesh.layers[3].parts[0].infill_area_per_combine_per_density[0].size(), c.entries_on_layer_3);
    }
}

} // namespace
} // namespace plyra

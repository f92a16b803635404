// Tests of the skin and infill areas: top and bottom skin layers, the
// thin-skin filter, skin kinds, roofing and flooring.
#include "testsupport/layer_fixture.h"
#include "layers/skin_infill_area_computation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plyra::test
{
namespace
{

//! Every layer holds one part: the outline, with inner_area shrunk by `walls` microns.
void fillLayers(SliceMeshStorage& mesh, const Polygons& outline, coord_t walls = 1000)
{
    for (SliceLayer& layer : mesh.layers)
    {
        layer.parts.push_back(makePart(outline));
        // The negative offset moves the boundary inward: a 10 mm square with the default of 1000
        // keeps 1000 to 9000 on both axes, so its inner area is 8 mm × 8 mm.
        layer.parts.back().inner_area = outline.offset(-walls);
    }
}

// Runs one layer in two passes. The skin and infill of all its parts are finished first, because
// the second pass works on the skin parts found there. Neighbouring layers must already hold their
// parts, so the tests fill the mesh before calling this.
void computeLayer(SliceDataStorage& storage, SliceMeshStorage& mesh, int layer_nr, bool process_infill = true)
{
    SkinInfillAreaComputation computation(layer_nr, storage, mesh, process_infill);
    for (SliceLayerPart& part : mesh.layers[layer_nr].parts)
    {
        computation.computeSkinAndInfill(part);
    }
    for (SliceLayerPart& part : mesh.layers[layer_nr].parts)
    {
        computation.buildSkinInsets(part);
        computation.splitRoofing(part);
        computation.splitFlooring(part);
    }
}

// Sums the skin outlines in square microns, which makes the result directly comparable with
// inner_area.area(). A part without skin gives 0.
double skinArea(const SliceLayerPart& part)
{
    double area = 0;
    for (const SkinPart& skin : part.skin_parts)
    {
        area += skin.outline.area();
    }
    return area;
}

// With both counts at zero no layer may turn into skin, not even layers 0 and 4, which have
// nothing below or above them.
TEST(SkinAreas, NoTopOrBottomLayersMeansNoSkinAndAllInfill)
{
    LayerPrint print;
    print.set("top_layers", "0");
    print.set("bottom_layers", "0");
    SliceDataStorage& storage = print.build(5);
    fillLayers(print.mesh(), rectangle(0, 0, 10000, 10000));
    for (int layer_nr = 0; layer_nr < 5; ++layer_nr)
    {
        computeLayer(storage, print.mesh(), layer_nr);
        const SliceLayerPart& part = print.mesh().layers[layer_nr].parts[0];
        EXPECT_TRUE(part.skin_parts.empty());
        // The areas are compared exactly: with no skin to cut out, the infill must be the inner
        // area unchanged.
        EXPECT_EQ(part.infill_area.area(), part.inner_area.area());
    }
}

// Ten equal layers with two bottom and three top layers: 0 and 1 are bottom skin, 7 to 9 are top
// skin, 2 to 6 are infill. Layer 6 is the upper limit, since layer 9, three above it, still covers
// it.
TEST(SkinAreas, TheBottomAndTopLayersAreWhollySkinOfTheirKind)
{
    LayerPrint print;
    print.set("top_layers", "3");
    print.set("bottom_layers", "2");
    print.set("initial_bottom_layers", "2");
    SliceDataStorage& storage = print.build(10);
    fillLayers(print.mesh(), rectangle(0, 0, 10000, 10000));
    for (int layer_nr = 0; layer_nr < 10; ++layer_nr)
    {
        SCOPED_TRACE(layer_nr);
        computeLayer(storage, print.mesh(), layer_nr);
        const SliceLayerPart& part = print.mesh().layers[layer_nr].parts[0];
        const bool bottom = layer_nr < 2;
        const bool top = layer_nr >= 10 - 3; // layer 7 looks at layer 10, beyond the mesh
        if (! bottom && ! top)
        {
            EXPECT_TRUE(part.skin_parts.empty());
            EXPECT_EQ(part.infill_area.area(), part.inner_area.area());
            continue;
        }
        ASSERT_EQ(part.skin_parts.size(), 1u);
        EXPECT_EQ(skinArea(part), part.inner_area.area());
        EXPECT_TRUE(part.infill_area.empty());
        // Kind 1 marks bottom skin and kind 0 top skin. The two ranges do not meet in this mesh,
        // so no layer has to choose between them.
        EXPECT_EQ(part.skin_parts[0].skin_kind, bottom ? 1 : 0);
    }
}

// With two top layers, layer 2 is compared with the layers up to 4. Those from 3 upward cover X 0
// to 10000 of its 20000, so the right half becomes skin and the left half stays infill.
TEST(SkinAreas, AnOverhangingStepIsTopSkinOnlyWhereNothingIsAbove)
{
    LayerPrint print;
    print.set("top_layers", "2");
    SliceDataStorage& storage = print.build(6);
    SliceMeshStorage& mesh = print.mesh();
    fillLayers(mesh, rectangle(0, 0, 20000, 10000));
    for (int layer_nr = 3; layer_nr < 6; ++layer_nr) // the upper half covers only the left half
    {
        mesh.layers[layer_nr].parts[0] = makePart(rectangle(0, 0, 10000, 10000));
        mesh.layers[layer_nr].parts[0].inner_area = rectangle(0, 0, 10000, 10000).offset(-1000);
    }
    computeLayer(storage, mesh, 2);
    const SliceLayerPart& part = mesh.layers[2].parts[0];
    ASSERT_EQ(part.skin_parts.size(), 1u);
    const AABB box(part.skin_parts[0].outline);
    // The skin starts at 10000, the edge of the upper outline, and not at 9000, where the upper
    // inner area ends. Its far side is 20000 less the 1000 taken by the walls.
    EXPECT_EQ(box.min.X, 10000);
    EXPECT_EQ(box.max.X, 19000);
    EXPECT_FALSE(part.infill_area.empty());
}

// Both shapes are the whole top layer of a one-layer mesh, so without the filter both would be
// skin. The limit of 0.35 mm lies between their width estimates of 0.27 mm and 0.55 mm.
TEST(SkinAreas, TheThinSkinFilterDropsNarrowStripsButKeepsRoundSkin)
{
    Polygons circle;
    PolygonRef ring = circle.newPoly();
    for (int i = 0; i < 64; ++i)
    {
        // The ring has a radius of 500 microns around (30000, 0). Rounding to the nearest micron
        // avoids the inward bias that truncation would give.
        ring.add(IntPoint(std::llround(30000 + 500 * std::cos(2 * M_PI * i / 64)), std::llround(500 * std::sin(2 * M_PI * i / 64))));
    }
    const struct
    {
        Polygons inner;
        bool kept;
    } cases[] = {
        { rectangle(0, 0, 20000, 300), false }, // width estimate 0.27 mm
        { circle, true }, // width estimate 0.55 mm
    };
    for (const auto& c : cases)
    {
        LayerPrint print;
        print.set("top_layers", "1");
        print.set("min_wall_line_width", "0.35");
        SliceDataStorage& storage = print.build(1);
        // The outline is grown from the inner area, the reverse of fillLayers, so the tested shape
        // is exact. The reference stays valid because no further part is added to the layer.
        SliceLayerPart& part = print.mesh().layers[0].parts.emplace_back(makePart(c.inner.offset(500)));
        part.inner_area = c.inner;
        computeLayer(storage, print.mesh(), 0);
        EXPECT_EQ(part.skin_parts.size(), c.kept ? 1u : 0u);
        // A strip dropped from the skin has to come back as infill, or that area would be left
        // unprinted.
        EXPECT_EQ(part.infill_area.empty(), c.kept);
    }
}

TEST(SkinAreas, RoofingSmallerThanALineWidthSquaredStaysOrdinarySkin)
{
    const struct
    {
        const char* line_width;
        int kind;
    } cases[] = { { "0.4", 2 }, { "11", 0 } }; // 11 mm squared exceeds the 8 mm × 8 mm skin
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line_width);
        LayerPrint print;
        print.set("top_layers", "2");
        print.set("roofing_layer_count", "1");
        print.set("top_skin_line_width", c.line_width);
        SliceDataStorage& storage = print.build(4);
        fillLayers(print.mesh(), rectangle(0, 0, 10000, 10000));
        computeLayer(storage, print.mesh(), 3);
        const SkinPart& skin = print.mesh().layers[3].parts[0].skin_parts.at(0);
        EXPECT_EQ(skin.skin_kind, c.kind);
        // The area goes wholly to one fill: kind 2 leaves skin_fill empty, and kind 0 leaves
        // roofing_fill empty.
        EXPECT_EQ(skin.roofing_fill.empty(), c.kind == 0);
        EXPECT_EQ(skin.skin_fill.empty(), c.kind == 2);
    }
}

// Layer 0 has nothing below it. Its bottom skin becomes flooring, kind 3, while bridge settings
// keep it as ordinary bottom skin, kind 1, with no flooring fill.
TEST(SkinAreas, BottomSkinOverAirIsFlooringUnlessBridgeSettingsApply)
{
    for (bool bridges : { false, true })
    {
        LayerPrint print;
        print.set("bottom_layers", "2");
        print.set("flooring_layer_count", "1");
        print.set("bridge_settings_enabled", bridges ? "true" : "false");
        print.set("support_top_distance", "0.2");
        SliceDataStorage& storage = print.build(4);
        fillLayers(print.mesh(), rectangle(0, 0, 10000, 10000));
        computeLayer(storage, print.mesh(), 0);
        const SkinPart& skin = print.mesh().layers[0].parts[0].skin_parts.at(0);
        EXPECT_EQ(skin.skin_kind, bridges ? 1 : 3);
        EXPECT_EQ(skin.flooring_fill.empty(), bridges);
    }
}

// The inner area starts at 1000. The two insets lie 400 apart, at 190 and 590 from that edge, and
// the remaining fill starts 200 further in, at 790.
TEST(SkinAreas, SkinInsetsStepInwardByOneLineWidth)
{
    LayerPrint print;
    print.set("top_layers", "1");
    print.set("skin_outline_count", "2");
    SliceDataStorage& storage = print.build(1);
    fillLayers(print.mesh(), rectangle(0, 0, 10000, 10000));
    computeLayer(storage, print.mesh(), 0);
    const SkinPart& skin = print.mesh().layers[0].parts[0].skin_parts.at(0);
    ASSERT_EQ(skin.insets.size(), 2u);
    EXPECT_EQ(AABB(skin.insets[0]).min.X, 1000 + 190);
    EXPECT_EQ(AABB(skin.insets[1]).min.X, 1000 + 590);
    EXPECT_EQ(AABB(skin.inner_infill).min.X, 1000 + 790);
}

} // namespace
} // namespace plyra::test

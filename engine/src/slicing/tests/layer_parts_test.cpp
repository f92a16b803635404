// Tests of layer parts: splitting, XY compensation of contours and holes,
// expand lines and the highest filled layer.
#include "slicing/layer_parts.h"
#include "storage/slice_data_storage.h"
#include "slicing/slicer.h"
#include "testsupport/slicing_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plyra::test
{
namespace
{

//! A counter-clockwise square, or a clockwise one for a hole.
Polygon square(coord_t x0, coord_t y0, coord_t size, bool hole = false)
{
    Polygon result{ { x0, y0 }, { x0 + size, y0 }, { x0 + size, y0 + size }, { x0, y0 + size } };
    if (hole)
    {
        result.reverse();
    }
    return result;
}

// Holds the input and output of one layer build. Tests change settings and add polygons first,
// then call build(), and read the result from layer. The mesh member refers to an object owned by
// print, so print has to stay declared before it: members are initialised in declaration order.
struct PartsFixture
{
    SlicingPrint print;
    Mesh& mesh = print.newMesh();
    SliceLayer layer;
    SlicerLayer slicer_layer;

    void build(int layer_nr = 0, bool union_all = false, bool remove_holes = false)
    {
        buildPartsOfLayer(mesh, layer, slicer_layer, layer_nr, union_all, remove_holes);
    }
};

// Each row runs on a fresh fixture, so no setting or polygon carries over from the row before. The
// two compensation types are checked against the same input and differ only in which pair of
// settings is filled in.
TEST(LayerParts, XYCompensationChangesContoursAndHolesApart)
{
    // A 10 mm square with a 4 mm square hole in its middle: 84 mm².
    const struct
    {
        const char* type;
        // Both values are percentages for the ratio type and millimetres for the size type. A size
        // applies to each side, a ratio to the whole width: contour "-1" turns 10 mm into 10 - 2 ×
        // 1 = 8 mm, the same 64 mm² that a ratio of "80" gives.
        const char* contour;
        const char* hole;
        double area_mm2;
        // Area alone does not settle the path count. The 300 % row has no area but still two
        // paths, a contour and a hole that cancel out, while the -6 row leaves a part whose
        // outline has no path at all.
        size_t paths;
    } cases[] = {
        { "ratio_compensation", "100", "100", 84.0, 2 },
        { "ratio_compensation", "100.00001", "99.99999", 84.0, 2 }, // within 0.000001 of 1
        { "ratio_compensation", "100", "150", 100.0 - 36.0, 2 }, // hole 6 mm about its centre
        { "ratio_compensation", "80", "100", 64.0 - 16.0, 2 }, // contour 8 mm about its centre
        { "ratio_compensation", "100", "300", 0.0, 2 }, // a 12 mm hole is cut off at the contour
        { "size_compensation", "0", "0", 84.0, 2 },
        { "size_compensation", "0", "0.5", 100.0 - 25.0, 2 }, // the hole grows to 5 mm
        { "size_compensation", "-1", "0", 64.0 - 16.0, 2 },
        { "size_compensation", "-6", "0", 0.0, 0 }, // more than half the width: nothing left
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.contour << " " << c.hole);
        PartsFixture fixture;
        fixture.mesh.setSetting("xy_compensation_type", c.type);
        // The conversion to std::string makes this compare the text; two plain char pointers would
        // compare addresses.
        const bool by_ratio = std::string(c.type) == "ratio_compensation";
        fixture.mesh.setSetting(by_ratio ? "xy_contour_compensation_ratio" : "xy_contour_compensation_size", c.contour);
        fixture.mesh.setSetting(by_ratio ? "xy_hole_compensation_ratio" : "xy_hole_compensation_size", c.hole);
        fixture.slicer_layer.polygons.add(square(0, 0, 10000));
        fixture.slicer_layer.polygons.add(square(3000, 3000, 4000, true));
        fixture.build();
        ASSERT_EQ(fixture.layer.parts.size(), 1u);
        const SliceLayerPart& part = fixture.layer.parts[0];
        EXPECT_NEAR(areaMm2(part.outline), c.area_mm2, 0.1); // grown corners are squared off
        EXPECT_EQ(part.outline.size(), c.paths);
        // The -6 row has an empty outline, so indexing it would read past its end.
        if (c.paths > 0)
        {
            EXPECT_GT(part.outline[0].area(), 0.0); // contours first, then holes
            EXPECT_LT(part.outline[1].area(), 0.0);
        }
    }
}

// No setting is changed here, so the default compensation applies. Equal area would not be enough:
// the paths must match in order, and in their points, what a plain split of the same polygons
// gives.
TEST(LayerParts, UnchangedCompensationKeepsThePartPathForPath)
{
    PartsFixture fixture;
    fixture.slicer_layer.polygons.add(square(0, 0, 10000));
    fixture.slicer_layer.polygons.add(square(3000, 3000, 4000, true));
    const std::vector<PolygonsPart> split = fixture.slicer_layer.polygons.splitIntoParts();
    fixture.build();
    ASSERT_EQ(fixture.layer.parts.size(), 1u);
    // The form of std::equal with both end iterators also fails when the two sides have different
    // numbers of paths.
    EXPECT_TRUE(std::equal(split[0].begin(), split[0].end(), fixture.layer.parts[0].outline.begin(), fixture.layer.parts[0].outline.end()));
}

TEST(LayerParts, HolesThatGrowIntoEachOtherBecomeOneHole)
{
    PartsFixture fixture;
    fixture.mesh.setSetting("xy_hole_compensation_size", "1.5");
    fixture.slicer_layer.polygons.add(square(0, 0, 20000));
    fixture.slicer_layer.polygons.add(square(4000, 8000, 4000, true));
    // Each hole grows by 1.5 mm on every side, so the first reaches up to x = 9500 and the second
    // starts at x = 8500. They overlap by 1 mm, which leaves one contour and one merged hole, two
    // paths in all.
    fixture.slicer_layer.polygons.add(square(10000, 8000, 4000, true)); // 2 mm apart
    fixture.build();
    ASSERT_EQ(fixture.layer.parts.size(), 1u);
    EXPECT_EQ(fixture.layer.parts[0].outline.size(), 2u);
}

TEST(LayerParts, RemovingHolesFillsThemAndKeepsNoHole)
{
    PartsFixture fixture;
    fixture.slicer_layer.polygons.add(square(0, 0, 10000));
    fixture.slicer_layer.polygons.add(square(3000, 3000, 4000, true));
    fixture.build(0, false, true);
    ASSERT_EQ(fixture.layer.parts.size(), 1u);
    EXPECT_EQ(fixture.layer.parts[0].outline.size(), 1u);
    EXPECT_NEAR(areaMm2(fixture.layer.parts[0].outline), 100.0, 1e-9);
}

// With expand_layer_count at 1 only layer 0 gets lines. The same square is therefore built once as
// layer 0 and once as layer 1, and the two results are compared with and without lines.
TEST(LayerParts, ExpandLinesSurroundThePartAtTheAirGapOnTheFirstLayers)
{
    PartsFixture fixture;
    fixture.mesh.setSetting("expand_line_count", "2");
    fixture.mesh.setSetting("expand_layer_count", "1");
    fixture.mesh.setSetting("expand_line_air_gap", "1");
    fixture.mesh.setSetting("wall_line_width_0", "0.4");
    fixture.slicer_layer.polygons.add(square(0, 0, 10000));
    fixture.slicer_layer.open_polylines.add(Polygon{ { 0, 0 }, { 50000, 0 } });
    fixture.build(0);
    ASSERT_EQ(fixture.layer.parts.size(), 1u);
    const SliceLayerPart& part = fixture.layer.parts[0];
    ASSERT_EQ(part.expand_lines.size(), 2u);
    // A square of side a grown by r with round corners: a² + 4ar + πr².
    for (int line = 0; line < 2; ++line)
    {
        // The second line lies one line width of 400 microns outside the first. For r = 1210 the
        // formula gives 1e8 + 4.84e7 + 4.6e6, about 153 mm², and the tolerance of 1e5 is 0.1 mm².
        const double r = line == 0 ? 1210.0 : 1610.0;
        EXPECT_NEAR(part.expand_lines[line].area(), 1e8 + 4e4 * r + M_PI * r * r, 1e5); // arcs within 10 microns
    }
    // The part's box covers its outermost expand line and not just the outline: 0 - 1610 on one
    // side and 10000 + 1610 on the other.
    EXPECT_EQ(part.bounding_box.min, IntPoint(-1610, -1610));
    EXPECT_EQ(part.bounding_box.max, IntPoint(11610, 11610));
    EXPECT_EQ(fixture.layer.open_polylines.size(), 1u); // copied from the slicer layer

    PartsFixture above;
    above.mesh.setSetting("expand_line_count", "2");
    above.mesh.setSetting("expand_layer_count", "1");
    above.slicer_layer.polygons.add(square(0, 0, 10000));
    above.build(1);
    EXPECT_TRUE(above.layer.parts[0].expand_lines.empty());
    EXPECT_EQ(above.layer.parts[0].bounding_box.max, IntPoint(10000, 10000));
}

TEST(LayerParts, ALaterPartsExpandLinesStopAtAnEarlierPartsOuterLine)
{
    PartsFixture fixture;
    fixture.mesh.setSetting("expand_line_count", "1");
    fixture.mesh.setSetting("expand_layer_count", "1");
    fixture.mesh.setSetting("expand_line_air_gap", "1");
    fixture.slicer_layer.polygons.add(square(0, 0, 10000));
    fixture.slicer_layer.polygons.add(square(12000, 0, 10000)); // 2 mm apart
    fixture.build(0);
    ASSERT_EQ(fixture.layer.parts.size(), 2u);
    const SliceLayerPart& first = fixture.layer.parts[0];
    const SliceLayerPart& second = fixture.layer.parts[1];
    // Both squares have the same size, so this one uncut area serves as the reference for either
    // part.
    const Polygons uncut = second.outline.offset(1210, ClipperLib::jtRound);
    EXPECT_NEAR(first.expand_outer_area.area(), uncut.area(), 1.0); // the first is not cut
    // The areas would overlap in a strip 420 microns wide along the 10 mm sides, about 4.2 mm², so
    // a loss of more than 1 mm² shows a real cut and not rounding.
    EXPECT_LT(second.expand_outer_area.area(), uncut.area() - 1e6);
    EXPECT_TRUE(first.expand_outer_area.intersection(second.expand_outer_area).empty());
}

TEST(LayerParts, TheHighestFilledLayerCountsOpenPolylinesOnlyForSurfaces)
{
    for (const char* mode : { "normal", "surface", "both" })
    {
        SCOPED_TRACE(mode);
        SlicingPrint print;
        Mesh& mesh = print.newMesh();
        mesh.setSetting("magic_mesh_surface_mode", mode);
        SliceMeshStorage storage(&mesh, 0, 4);
        std::vector<SlicerLayer> slicer_layers(4);
        slicer_layers[1].polygons.add(square(0, 0, 10000));
        // Layer 2 holds nothing but an open line. Whether it counts as filled depends on the
        // surface mode alone, which moves the expected highest layer from 1 to 2.
        slicer_layers[2].open_polylines.add(Polygon{ { 0, 0 }, { 5000, 0 } });
        buildLayerParts(storage, slicer_layers, false, false);
        EXPECT_EQ(storage.max_filled_layer_nr, std::string(mode) == "normal" ? 1 : 2);
        EXPECT_EQ(storage.layers[1].parts.size(), 1u);
    }

    SlicingPrint print;
    Mesh& mesh = print.newMesh();
    SliceMeshStorage empty(&mesh, 0, 3);
    std::vector<SlicerLayer> nothing(3);
    buildLayerParts(empty, nothing, false, false);
    // With nothing on any layer the result is 0, which is also the number of the first layer, and
    // not a negative marker.
    EXPECT_EQ(empty.max_filled_layer_nr, 0);

    // Fewer storage layers than slicer layers: nothing is touched.
    SliceMeshStorage short_storage(&mesh, 0, 2);
    std::vector<SlicerLayer> three(3);
    // This square would give layer 0 a part if the build went ahead, so an empty parts list shows
    // that it stopped before the first layer.
    three[0].polygons.add(square(0, 0, 10000));
    buildLayerParts(short_storage, three, false, false);
    EXPECT_TRUE(short_storage.layers[0].parts.empty());
}

} // namespace
} // namespace plyra::test

// Tests of the classic wall generator: wall positions and widths, the
// thin-region widening, removal of wall-less parts and the surface pass.
#include "walls/classic_wall_generator.h"
#include "testsupport/layer_fixture.h"

#include <gtest/gtest.h>

namespace plyra::test
{
namespace
{

// Runs ClassicWallGenerator on axis-aligned rectangles, so that wall positions can be worked out
// by hand and read off as the corner of a bounding box. The params helper packs the few settings
// the tests vary. Tests of wall centres and widths hand one part to generatePartInsets and read
// its insets, while the tests of toolpaths and part removal go through generateInsets on a whole
// layer. The last test calls generateSpecialModeWalls on parts whose inner area is already set.
ClassicWallParameters params(coord_t inset, coord_t w0, coord_t wx, int count, bool variable = false, bool remove = false)
{
    ClassicWallParameters p;
    p.wall_0_inset = inset;
    p.line_width_0 = w0;
    p.line_width_x = wx;
    p.inset_count = count;
    p.try_variable_width = variable;
    p.remove_parts_without_walls = remove;
    return p;
}

TEST(ClassicWalls, ASquareGetsItsWallsAtHalfAndWholeLineWidthsInside)
{
    const struct
    {
        coord_t inset;
        // Distance of each wall's centre line from the outline. Without an inset these are 400 / 2
        // = 200, then 400 more per wall. With an inset of 100 the outer wall sits at 300 and the
        // second at 300 + 400 - 100 = 600, so the inner walls stay where they were.
        coord_t depth[3];
    } cases[] = {
        { 0, { 200, 600, 1000 } },
        { 100, { 300, 600, 1000 } }, // the second wall gives the outer inset back
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.inset);
        SliceLayerPart part = makePart(rectangle(0, 0, 10000, 10000));
        ClassicWallGenerator(params(c.inset, 400, 400, 3)).generatePartInsets(part);
        ASSERT_EQ(part.insets.size(), 3u);
        EXPECT_EQ(part.inset_line_widths, (std::vector<float>{ 400, 400, 400 }));
        EXPECT_FALSE(part.variable_wall_width_used);
        for (int wall = 0; wall < 3; ++wall)
        {
            const AABB box(part.insets[wall]);
            EXPECT_EQ(box.min, IntPoint(c.depth[wall], c.depth[wall])) << "wall " << wall;
            EXPECT_EQ(box.max, IntPoint(10000 - c.depth[wall], 10000 - c.depth[wall])) << "wall " << wall;
        }
        EXPECT_EQ(part.print_outline.area(), part.outline.area());
    }
}

TEST(ClassicWalls, WallsBecomeToolpathsAndTheInnerAreaLiesInsideTheLastWall)
{
    SliceLayer layer;
    layer.parts.push_back(makePart(rectangle(0, 0, 10000, 10000)));
    ClassicWallGenerator(params(0, 400, 400, 3)).generateInsets(layer);
    const SliceLayerPart& part = layer.parts[0];
    ASSERT_EQ(part.wall_toolpaths.size(), 3u);
    // The third wall's centre lies at 1000 and half its width of 400 reaches 200 further in.
    EXPECT_EQ(AABB(part.inner_area).min, IntPoint(1200, 1200));
}

TEST(ClassicWalls, ThinStripsGetOneWiderOrNarrowerWall)
{
    const struct
    {
        coord_t width;
        double wall_width;
        coord_t depth; // of the wall's centre
    } cases[] = {
        { 1000, 500, 250 }, // the second wall vanishes; the outer one absorbs the gap
        { 300, 150, 75 }, // even the outer wall vanishes; one wall fills the strip
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        SliceLayerPart part = makePart(rectangle(0, 0, 50000, c.width));
        ClassicWallGenerator(params(0, 400, 400, 3, true)).generatePartInsets(part);
        ASSERT_EQ(part.insets.size(), 1u);
        EXPECT_TRUE(part.variable_wall_width_used);
        EXPECT_NEAR(part.inset_line_widths[0], c.wall_width, 10);
        EXPECT_NEAR(AABB(part.insets[0]).min.Y, c.depth, 10);
    }
}

TEST(ClassicWalls, ATrialThatNeedsNoHelpLeavesTheNormalWalls)
{
    SliceLayerPart part = makePart(rectangle(0, 0, 10000, 10000));
    // Variable width is allowed here, but three walls reach only 1200 deep into a square with its
    // middle at 5000.
    ClassicWallGenerator(params(0, 400, 400, 3, true)).generatePartInsets(part);
    EXPECT_EQ(part.insets.size(), 3u);
    EXPECT_FALSE(part.variable_wall_width_used);
}

TEST(ClassicWalls, PartsWithoutWallsLeaveTheLayerOnlyWhenAsked)
{
    for (bool remove : { false, true })
    {
        SliceLayer layer;
        // The outer wall's centre would lie 200 in from each long side, which is the whole width
        // of the strip, so no wall is left.
        layer.parts.push_back(makePart(rectangle(0, 0, 200, 20000))); // narrower than a line
        layer.parts.push_back(makePart(rectangle(5000, 0, 15000, 10000)));
        ClassicWallGenerator(params(0, 400, 400, 2, false, remove)).generateInsets(layer);
        ASSERT_EQ(layer.parts.size(), remove ? 1u : 2u);
        EXPECT_EQ(layer.parts[0].insets.size(), remove ? 2u : 0u); // the last part moved into the freed place
    }
}

TEST(ClassicWalls, NoWallsWantedKeepsThePartWithItsWholeOutlineInside)
{
    SliceLayer layer;
    layer.parts.push_back(makePart(rectangle(0, 0, 10000, 10000)));
    // Removal is switched on as well: a part without walls must survive when the count asks for
    // none.
    ClassicWallGenerator(params(0, 400, 400, 0, false, true)).generateInsets(layer);
    ASSERT_EQ(layer.parts.size(), 1u);
    EXPECT_TRUE(layer.parts[0].insets.empty());
    EXPECT_EQ(layer.parts[0].inner_area.area(), 1e8);
    EXPECT_EQ(layer.parts[0].print_outline.area(), 1e8);
}

TEST(ClassicWalls, TheSurfacePassClearsRoofingPartsWithoutTopWalls)
{
    LayerPrint print;
    print.set("top_layer_wall_count", "0");
    SliceDataStorage& storage = print.build(1);
    SliceLayerPart part = makePart(rectangle(0, 0, 10000, 10000));
    ClassicWallGenerator(params(0, 400, 400, 3)).generatePartInsets(part);
    // This test calls generatePartInsets directly, so it turns the insets into toolpaths itself
    // before the surface pass.
    part.setWallToolpathsFromInsets();
    SkinPart& skin = part.skin_parts.emplace_back();
    skin.roofing_fill = part.inner_area;

    ClassicWallGenerator::generateSpecialModeWalls(storage, print.mesh(), part);
    // With no top walls wanted and only roofing in the skin, the inner area grows back from the
    // third wall to the outline.
    EXPECT_EQ(part.inner_area.area(), part.outline.area());
    EXPECT_EQ(part.insets.size(), 3u); // the first pass's walls stay

    // Plain skin somewhere: the skin-layer counts never clear it.
    SliceLayerPart kept = makePart(rectangle(0, 0, 10000, 10000));
    kept.skin_parts.emplace_back().skin_fill = rectangle(1000, 1000, 2000, 2000);
    kept.skin_parts.back().flooring_fill = rectangle(3000, 3000, 4000, 4000);
    kept.inner_area = rectangle(1000, 1000, 9000, 9000);
    ClassicWallGenerator::generateSpecialModeWalls(storage, print.mesh(), kept);
    // Still 8000 × 8000 as set by hand; a cleared part would show the full 1e8.
    EXPECT_EQ(kept.inner_area.area(), 64e6);
}

} // namespace
} // namespace plyra::test

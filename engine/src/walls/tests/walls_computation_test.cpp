// Tests of the wall computation per part and layer: counts, widths, the
// spiralize, fixed-outer-wall and surface-pass roads, and real models.
#include "testsupport/models.h"
#include "walls/walls_computation.h"

#include "layers/fff_polygon_generator.h"
#include "storage/slice_layer.h"
#include "utils/time_keeper.h"
#include "testsupport/wall_settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plyra::test
{
namespace
{

// Only the outline is filled in; the remaining fields keep their defaults, so whatever a test
// finds in them afterwards was written by the call under test.
SliceLayerPart partOf(const Polygons& outline)
{
    SliceLayerPart part;
    part.outline = PolygonsPart(outline);
    return part;
}

//! All junction widths of the part's walls.
std::vector<coord_t> widthsOf(const SliceLayerPart& part)
{
    // Flattens walls, lines and junctions into one list. A part without walls gives an empty list,
    // and a loop over that checks nothing, so the tests compare the number of walls before they
    // loop over the widths.
    std::vector<coord_t> widths;
    for (const VariableWidthLines& lines : part.wall_toolpaths)
    {
        for (const ExtrusionLine& line : lines)
        {
            for (const ExtrusionJunction& junction : line)
            {
                widths.push_back(junction.w);
            }
        }
    }
    return widths;
}

// With a count of zero the computation must still write both areas: what follows the walls works
// on inner_area, and here that is the whole outline.
TEST(WallsComputation, NoWallsWantedLeavesTheOutlineAsInnerArea)
{
    WallPrint print(Settings{ { "wall_line_count", "0" } });
    SliceLayerPart part = partOf(rectangle(0, 0, 10000, 10000));
    WallsComputation(5).generateWallsForPart(*print.storage, *print.mesh, part);
    EXPECT_TRUE(part.wall_toolpaths.empty());
    EXPECT_EQ(part.inner_area.area(), part.outline.area());
    EXPECT_EQ(part.print_outline.area(), part.outline.area());
}

TEST(WallsComputation, FirstLayerUsesItsOwnCountAndTheTrainsWidthFactor)
{
    WallPrint print(Settings{ { "first_layer_wall_count", "1" }, { "initial_layer_line_width_factor", "120" } });
    SliceLayerPart part = partOf(rectangle(0, 0, 10000, 10000));
    WallsComputation(0).generateWallsForPart(*print.storage, *print.mesh, part);
    ASSERT_EQ(part.wall_toolpaths.size(), 1u);
    ASSERT_EQ(part.wall_toolpaths[0].size(), 1u);
    for (const coord_t width : widthsOf(part))
    {
        EXPECT_EQ(width, 480);
    }
    // The loop lies half a width inside and carries its area.
    const ExtrusionLine& loop = part.wall_toolpaths[0][0];
    EXPECT_TRUE(loop.is_closed);
    // The centre line lies 240 inside on each side, so the loop is 10000 - 2 × 240 = 9520 long per
    // side; area_closed is in mm², hence 9.52.
    EXPECT_NEAR(loop.area_closed, 9.52 * 9.52, 0.1);
    // The full width of 480 is gone on each side: 10000 - 2 × 480 = 9040. The tolerance of 20
    // times the side equals a shift of about 5 units along the four edges, which leaves room for
    // rounding in the offset.
    EXPECT_NEAR(part.inner_area.area(), 9040.0 * 9040.0, 9040.0 * 20);
    EXPECT_EQ(part.print_outline.area(), part.outline.area());

    // Other layers ignore both.
    SliceLayerPart upper = partOf(rectangle(0, 0, 10000, 10000));
    WallsComputation(1).generateWallsForPart(*print.storage, *print.mesh, upper);
    EXPECT_EQ(upper.wall_toolpaths.size(), 3u);
    for (const coord_t width : widthsOf(upper))
    {
        EXPECT_EQ(width, 400);
    }
}

TEST(WallsComputation, AlternateExtraPerimeterAddsAWallOnOddLayers)
{
    WallPrint print(Settings{ { "wall_line_count", "2" }, { "alternate_extra_perimeter", "true" } });
    // Layer -1 is there for the sign of the remainder: in C++ -1 % 2 is -1, so a test for oddness
    // must compare with 0 and not with 1. The expectation below does the same.
    for (const int layer_nr : { 1, 2, 3, 4, -1 })
    {
        SCOPED_TRACE(layer_nr);
        SliceLayerPart part = partOf(rectangle(0, 0, 10000, 10000));
        WallsComputation(layer_nr).generateWallsForPart(*print.storage, *print.mesh, part);
        EXPECT_EQ(part.wall_toolpaths.size(), layer_nr % 2 != 0 ? 3u : 2u);
    }
}

TEST(WallsComputation, SpiralizeGivesWallsOnlyOnTheBottomLayers)
{
    WallPrint print(Settings{ { "wall_line_count", "2" }, { "first_layer_wall_count", "2" }, { "magic_spiralize", "true" }, { "bottom_layers", "3" } });
    const struct
    {
        int layer_nr;
        // The expected counts. Layer 0 follows first_layer_wall_count, and layer 1 gets five walls
        // more than wall_line_count. Layer 3 still has its two walls although bottom_layers is 3,
        // and layer 4 is the first without walls.
        size_t walls;
    } cases[] = { { 0, 2 }, { 1, 7 }, { 2, 2 }, { 3, 2 }, { 4, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.layer_nr);
        SliceLayerPart part = partOf(rectangle(0, 0, 20000, 20000));
        WallsComputation(c.layer_nr).generateWallsForPart(*print.storage, *print.mesh, part);
        EXPECT_EQ(part.wall_toolpaths.size(), c.walls);
        // The spiral wall must be there on each of these layers, also on layer 4 where
        // wall_toolpaths is empty.
        ASSERT_EQ(part.spiral_wall.size(), 1u);
        // The outline moved inwards by half a line width: 20000 - 2 × 200 = 19600 per side.
        EXPECT_NEAR(part.spiral_wall.area(), 19600.0 * 19600.0, 19600.0 * 20);
        // Without walls the inner area must be empty. This differs from a wall count of zero
        // outside spiralize mode, where the whole outline becomes inner area.
        EXPECT_EQ(part.inner_area.empty(), c.walls == 0);
    }
}

TEST(WallsComputation, FixedOuterWallPutsAClassicWallInFrontOfTheVariableOnes)
{
    WallPrint print(Settings{ { "outer_wall_fixed_width", "true" }, { "wall_0_inset", "0.1" } });
    SliceLayerPart part = partOf(rectangle(0, 0, 10000, 10000));
    WallsComputation(2).generateWallsForPart(*print.storage, *print.mesh, part);
    // The fixed wall counts as one of the three, so two variable ones remain behind it.
    ASSERT_EQ(part.wall_toolpaths.size(), 3u);
    ASSERT_EQ(part.wall_toolpaths[0].size(), 1u);
    const ExtrusionLine& fixed = part.wall_toolpaths[0][0];
    EXPECT_NEAR(fixed.area_closed, 9.6 * 9.6, 0.01); // 200 inside: wall_0_inset has no effect here
    for (const ExtrusionJunction& junction : fixed)
    {
        EXPECT_EQ(junction.w, 400);
    }
    // The inner edge of the fixed wall, 400 inside the outline: 10000 - 2 × 400 = 9200. The
    // variable walls start from this area.
    EXPECT_NEAR(part.fixed_wall_inner_area.area(), 9200.0 * 9200.0, 9200.0 * 20);
    for (size_t wall = 1; wall < 3; wall++)
    {
        for (const ExtrusionLine& line : part.wall_toolpaths[wall])
        {
            // The indices must run on from the fixed wall, 1 and 2. If the variable walls were
            // numbered on their own, they would start again at 0 and clash with the outer wall.
            EXPECT_EQ(line.inset_idx, wall);
        }
    }
    // The first variable wall has its centre line at 400 + 200 = 600 inside the outline: 10000 - 2
    // × 600 = 8800 per side.
    EXPECT_NEAR(part.wall_toolpaths[1][0].area_closed, 8.8 * 8.8, 0.1);
    EXPECT_FALSE(part.variable_wall_width_used);
}

TEST(WallsComputation, FixedOuterWallOnANarrowStripFollowsItsThickness)
{
    WallPrint print(Settings{ { "outer_wall_fixed_width", "true" }, { "try_variable_wall_line_width", "true" }, { "wall_line_count", "1" } });

    // At 300 the strip is narrower than one line of 400, so the width has to follow the shape: the
    // mean thickness is 12000000 / 40600, about 295.6, and the expected width about 147.8.
    SliceLayerPart thin = partOf(rectangle(0, 0, 20000, 300));
    WallsComputation(2).generateWallsForPart(*print.storage, *print.mesh, thin);
    EXPECT_TRUE(thin.variable_wall_width_used);
    ASSERT_EQ(thin.inset_line_widths.size(), 1u);
    // Half the mean thickness 2 × area / perimeter, and a quarter of it inside the outline.
    const double mean_thickness = 2.0 * 20000 * 300 / (2 * 20300);
    EXPECT_NEAR(thin.inset_line_widths[0], mean_thickness / 2, 0.01);
    ASSERT_EQ(thin.wall_toolpaths.size(), 1u);
    // The cast cuts 73.89 down to 73. An inset one unit larger or smaller would change the area by
    // about 40000, far more than the tolerance of 1000, so the computation has to truncate in the
    // same way.
    const coord_t inset = static_cast<coord_t>(mean_thickness / 4);
    EXPECT_NEAR(thin.insets[0].area(), (20000.0 - 2 * inset) * (300.0 - 2 * inset), 1000);

    // At 700 the strip holds a line of the configured width, so the variable width stays off
    // although the setting allows it.
    SliceLayerPart wide = partOf(rectangle(0, 0, 20000, 700));
    WallsComputation(2).generateWallsForPart(*print.storage, *print.mesh, wide);
    EXPECT_FALSE(wide.variable_wall_width_used);
    ASSERT_EQ(wide.inset_line_widths.size(), 1u);
    EXPECT_EQ(wide.inset_line_widths[0], 400);
    ASSERT_EQ(wide.wall_toolpaths.size(), 1u);
    // Walls of 400 from both long sides need 800, more than the 700 there are, so no inner area
    // remains.
    EXPECT_NEAR(wide.inner_area.area(), 0, 1);
}

TEST(WallsComputation, ZeroWidthsFromTheFirstLayerFactorGiveNoWallsAndOneErrorLine)
{
    WallPrint print(Settings{ { "initial_layer_line_width_factor", "0" } });
    testing::internal::CaptureStderr();
    // Three runs, because a message printed on each call would give three lines and fail the count
    // below.
    for (int i = 0; i < 3; i++)
    {
        SliceLayerPart part = partOf(rectangle(0, 0, 10000, 10000));
        WallsComputation(0).generateWallsForPart(*print.storage, *print.mesh, part);
        EXPECT_TRUE(part.wall_toolpaths.empty());
        EXPECT_EQ(part.print_outline.area(), part.outline.area());
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Once per process: another test may have reported it already.
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 1);
}

// The pointer to member selects which area of the skin gets the square, so one helper serves both
// roofing and flooring. The other areas stay empty, and that is what tells the kinds of skin
// apart.
SkinPart skinWith(Polygons SkinPart::*fill)
{
    SkinPart skin;
    skin.*fill = rectangle(0, 0, 1000, 1000);
    return skin;
}

TEST(WallsComputation, SurfacePassChoosesCountsAndWidthsByTheKindOfSkin)
{
    WallPrint print(Settings{ { "top_layer_wall_count", "1" },
                      { "top_skin_layer_wall_count", "2" },
                      { "bottom_layer_wall_count", "4" },
                      { "roofing_outer_wall_line_width", "0.3" },
                      { "roofing_inner_wall_line_width", "0.35" },
                      { "flooring_outer_wall_line_width", "0.45" },
                      { "flooring_inner_wall_line_width", "0.5" } });
    // The first two cases have the same skin and differ only in the infill, which moves the count
    // from top_layer_wall_count (1) to top_skin_layer_wall_count (2). The part without skin
    // expects the outer width of flooring, 450.
    const struct
    {
        const char* name;
        std::vector<SkinPart> skins;
        bool has_infill;
        size_t walls;
        coord_t outer_width;
    } cases[] = {
        { "roofing with infill", { skinWith(&SkinPart::roofing_fill) }, true, 1, 300 },
        { "roofing only", { skinWith(&SkinPart::roofing_fill) }, false, 2, 300 },
        { "flooring", { skinWith(&SkinPart::flooring_fill) }, true, 4, 450 },
        { "no skin", {}, true, 2, 450 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SliceLayerPart part = partOf(rectangle(0, 0, 20000, 20000));
        part.skin_parts = c.skins;
        if (c.has_infill)
        {
            part.infill_area = rectangle(5000, 5000, 6000, 6000);
        }
        WallsComputation(5).generateWallsForLayer(*print.storage, *print.mesh, part, 2);
        // An assertion that ends the test, because the next line indexes the first junction of the
        // first wall and would read out of range if no walls were made.
        ASSERT_EQ(part.wall_toolpaths.size(), c.walls);
        EXPECT_EQ(part.wall_toolpaths[0][0][0].w, c.outer_width);
    }
}

TEST(WallsComputation, SurfacePassClearsAPartWhoseCountIsZero)
{
    WallPrint print(Settings{ { "top_layer_wall_count", "0" } });
    SliceLayerPart part = partOf(rectangle(0, 0, 10000, 10000));
    // The first pass runs with three walls, so the part enters the surface pass with toolpaths and
    // an inner area that the zero count then has to deal with.
    WallsComputation(5).generateWallsForPart(*print.storage, *print.mesh, part);
    ASSERT_EQ(part.wall_toolpaths.size(), 3u);
    part.skin_parts = { skinWith(&SkinPart::roofing_fill) };
    part.infill_area = rectangle(5000, 5000, 6000, 6000);
    WallsComputation(5).generateWallsForLayer(*print.storage, *print.mesh, part, 2);
    EXPECT_EQ(part.wall_toolpaths.size(), 3u); // The first pass's walls stay.
    // The inner area, in contrast, is put back to the full outline.
    EXPECT_EQ(part.inner_area.area(), part.outline.area());

    // A part without skin and with a count of 0 passed in. No first pass ran, so its toolpaths are
    // empty from the start and must stay so.
    SliceLayerPart plain = partOf(rectangle(0, 0, 10000, 10000));
    WallsComputation(5).generateWallsForLayer(*print.storage, *print.mesh, plain, 0);
    EXPECT_TRUE(plain.wall_toolpaths.empty());
    EXPECT_EQ(plain.inner_area.area(), plain.outline.area());
}

/*!
 * Slices a real model and computes the walls of every layer: every part of
 * more than 1 mm² gets walls, widths stay within the limits, junctions lie inside
 * their outlines and no area is NaN.
 */
void checkRealModel(const std::string& file, double scale)
{
    WallPrint print;
    if (! print.print.addStlModel(file, scale))
    {
        PLYRA_MISSING_MODELS() << "stl-models not installed in " << PLYRA_STL_MODELS_DIR;
    }
    // The wall settings have to be on the mesh before finalize and the slicing below, which work
    // on the same group.
    setWallSettings(print.print.group.meshes.back());
    print.print.group.finalize();
    FffPolygonGenerator generator(&print.print.group);
    TimeKeeper time_keeper;
    SliceDataStorage storage(&print.print.group, nullptr);
    ASSERT_TRUE(generator.sliceMeshes(&print.print.group, time_keeper, storage));
    ASSERT_FALSE(storage.meshes.empty());
    SliceMeshStorage& mesh = storage.meshes.back();
    mesh.cacheSettings();
    int layers_with_parts = 0;
    for (int layer_nr = 0; layer_nr < static_cast<int>(mesh.layers.size()); layer_nr++)
    {
        SliceLayer& layer = mesh.layers[layer_nr];
        WallsComputation(layer_nr).generateWalls(storage, mesh, layer);
        for (const SliceLayerPart& part : layer.parts)
        {
            // Parts too small for a wall (the tip of an ear) may vanish in the outline's clean-up.
            if (part.outline.area() > 1e6)
            {
                EXPECT_FALSE(part.wall_toolpaths.empty()) << "layer " << layer_nr;
            }
            // Junctions may lie up to 10 units outside the outline, so that rounding of points
            // close to the edge does not fail the test.
            const Polygons grown = part.outline.offset(10);
            for (const VariableWidthLines& lines : part.wall_toolpaths)
            {
                for (const ExtrusionLine& line : lines)
                {
                    // The assertions in these loops return from the function at the first bad line
                    // or junction, so a broken layer does not flood the log with thousands of
                    // failures.
                    ASSERT_FALSE(std::isnan(line.area_closed));
                    for (const ExtrusionJunction& junction : line)
                    {
                        ASSERT_TRUE(grown.inside(junction.p)) << "layer " << layer_nr << " at " << junction.p.X << "," << junction.p.Y;
                        ASSERT_GE(junction.w, 100) << "layer " << layer_nr; // the narrowest bead: min_feature_size
                        // A single bead near a transition or at the end of a narrow
                        // feature may fill up to about two widths.
                        ASSERT_LE(junction.w, 2 * 400 + 100) << "layer " << layer_nr;
                    }
                }
            }
        }
        layers_with_parts += layer.parts.empty() ? 0 : 1;
    }
    // The checks above run per part, so a slicing that yields no parts would pass them all. This
    // bound makes such a result fail.
    EXPECT_GT(layers_with_parts, 10);
}

TEST(WallsComputation, BunnyGetsSoundWallsOnEveryLayer)
{
    checkRealModel("objects/bunny.bin.stl", 1000.0 * 0.3); // about 45 mm
}

TEST(WallsComputation, GearwheelGetsSoundWallsOnEveryLayer)
{
    checkRealModel("objects/gearwheel.bin.stl", 1.0);
}

} // namespace
} // namespace plyra::test

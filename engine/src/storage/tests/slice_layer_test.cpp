/*
 * Checks the data that walls, skins and support leave behind on each layer, by building small
 * parts by hand from squares and rectangles with easily computed areas. The part tests follow
 * walls into toolpaths and the inner area, and how leftover fills decide the kind of inside walls.
 * The layer test collects outlines and walls over several parts. The support tests cut an excluded
 * area out of infill parts and check what the remaining pieces inherit. Each test builds its own
 * objects, so no state passes between them.
 */
#include "storage/slice_layer.h"
#include "storage/support_layer.h"

#include <gtest/gtest.h>

using namespace plyra;
using ClipperLib::Path;
using ClipperLib::Paths;

namespace
{

// Corners start at (x0, y0) and run along X first. The wall checks below compare whole paths point
// for point, so the start corner and the direction matter as much as the shape.
Path square(coord_t x0, coord_t y0, coord_t size)
{
    return Path{ { x0, y0 }, { x0 + size, y0 }, { x0 + size, y0 + size }, { x0, y0 + size } };
}

Path rectangle(coord_t x0, coord_t y0, coord_t x1, coord_t y1)
{
    return Path{ { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
}

} // namespace

TEST(SliceLayerPart, ClassicWallsBecomeToolpathsWithTruncatedWidths)
{
    SliceLayerPart part;
    // Three cases in one part: a wall with one polygon, a wall without any, and a wall with two
    // polygons that must become two lines of the same wall.
    part.insets = { Polygons(Paths{ square(0, 0, 10000) }), Polygons(), Polygons(Paths{ square(1000, 1000, 8000), square(3000, 3000, 100) }) };
    part.inset_line_widths = { 400.7f, 380.0f, 350.2f };
    part.setWallToolpathsFromInsets();
    ASSERT_EQ(part.wall_toolpaths.size(), 3u); // an empty wall keeps its place
    EXPECT_TRUE(part.wall_toolpaths[1].empty());
    ASSERT_EQ(part.wall_toolpaths[2].size(), 2u);
    const ExtrusionLine& line = part.wall_toolpaths[0][0];
    EXPECT_TRUE(line.is_closed);
    EXPECT_EQ(line.inset_idx, 0u);
    ASSERT_EQ(line.size(), 4u);
    // 400.7 is cut to 400 rather than rounded to 401; likewise 350.2 gives 350 below.
    EXPECT_EQ(line[0].w, 400);
    EXPECT_EQ(part.wall_toolpaths[2][1][0].w, 350);
    EXPECT_EQ(part.wall_toolpaths[2][1][0].perimeter_index, 2u);
    // The last wall shrunk by half its width (175).
    EXPECT_DOUBLE_EQ(part.inner_area.area(), 7650.0 * 7650.0);
}

TEST(SliceLayerPart, AFixedOuterWallGoesInFrontAndTheOthersAreRenumbered)
{
    SliceLayerPart part;
    part.insets = { Polygons(Paths{ square(0, 0, 10000) }) };
    part.inset_line_widths = { 400.0f };
    part.wall_toolpaths.resize(2);
    // The lines carry the indices 0 and 1 before the call. With a wall put in front they must end
    // up as 1 and 2, matching their new positions in the list.
    part.wall_toolpaths[0].emplace_back(0, false);
    part.wall_toolpaths[1].emplace_back(1, false);
    part.prependFixedOuterWall();
    ASSERT_EQ(part.wall_toolpaths.size(), 3u);
    for (size_t wall = 0; wall < 3; ++wall)
    {
        ASSERT_EQ(part.wall_toolpaths[wall].size(), 1u);
        EXPECT_EQ(part.wall_toolpaths[wall][0].inset_idx, wall);
    }
    EXPECT_EQ(part.wall_toolpaths[0][0][0].w, 400);
    // Prepending alone leaves the inner area as it was, here still empty; in the test above it was
    // filled by setWallToolpathsFromInsets.
    EXPECT_TRUE(part.inner_area.empty());

    // Without insets there is no outer wall to take, and both calls must leave the toolpath list
    // empty.
    SliceLayerPart without_walls;
    without_walls.prependFixedOuterWall();
    without_walls.setWallToolpathsFromInsets();
    EXPECT_TRUE(without_walls.wall_toolpaths.empty());
}

TEST(SliceLayerPart, InsideWallsKindTellsRoofingAndFlooringApart)
{
    SliceLayerPart part;
    EXPECT_EQ(part.getInsideWallsKind(), SkinPositionType::OTHER);
    part.skin_parts.emplace_back();
    part.skin_parts[0].roofing_fill = Polygons(Paths{ square(0, 0, 100) });
    part.infill_area = Polygons(Paths{ square(200, 0, 100) });
    // Remaining infill outweighs the roofing: the kind is ROOFING only once the infill area is
    // gone.
    EXPECT_EQ(part.getInsideWallsKind(), SkinPositionType::OTHER);
    part.infill_area.clear();
    EXPECT_EQ(part.getInsideWallsKind(), SkinPositionType::ROOFING);
    part.skin_parts[0].flooring_fill = part.skin_parts[0].roofing_fill;
    // With roofing and flooring both present neither one wins, so the answer falls back to OTHER.
    EXPECT_EQ(part.getInsideWallsKind(), SkinPositionType::OTHER);
    part.skin_parts[0].roofing_fill.clear();
    EXPECT_EQ(part.getInsideWallsKind(), SkinPositionType::FLOORING);
}

TEST(SliceLayer, OutlinesPerPart)
{
    SliceLayer layer;
    SliceLayerPart holed;
    holed.outline = PolygonsPart(Polygons(Paths{ square(0, 0, 1000), square(400, 400, 200) }));
    holed.print_outline = holed.outline;
    holed.expand_outer_area = Polygons(Paths{ square(-10, -10, 1020) });
    SliceLayerPart one_wall;
    one_wall.outline = PolygonsPart(Polygons(Paths{ square(2000, 0, 1000) }));
    one_wall.insets = { Polygons(Paths{ square(2100, 100, 800) }) };
    SliceLayerPart two_walls;
    two_walls.outline = PolygonsPart(Polygons(Paths{ square(4000, 0, 1000) }));
    two_walls.insets = { Polygons(Paths{ square(4100, 100, 800) }), Polygons(Paths{ square(4200, 200, 600) }) };
    layer.parts = { holed, one_wall, two_walls };

    // Only outer contours are counted, one per part. The hole of the first part would have made it
    // 4.
    EXPECT_EQ(layer.getOutlines(true).size(), 3u);
    EXPECT_EQ(layer.getOutlines().size(), 2u); // print outlines: only the first part has one

    Polygons walls;
    layer.getSecondOrInnermostWalls(walls);
    ASSERT_EQ(walls.size(), 4u); // outline with its hole, the only wall, the second wall
    EXPECT_EQ(*walls[2], square(2100, 100, 800));
    EXPECT_EQ(*walls[3], square(4200, 200, 600));

    Polygons expand;
    layer.getExpandOuterAreas(expand);
    EXPECT_EQ(expand.size(), 1u);
}

TEST(SupportInfillPart, KeepsItsOutlineBoxAndStartsWithoutWallsOrInfill)
{
    const SupportInfillPart part(PolygonsPart(Polygons(Paths{ square(10, 20, 100) })), 400, true);
    EXPECT_EQ(part.outline_box.min, IntPoint(10, 20));
    EXPECT_EQ(part.outline_box.max, IntPoint(110, 120));
    EXPECT_EQ(part.wall_count, 0);
    EXPECT_EQ(part.line_distance_override, 0);
    EXPECT_TRUE(part.infill_area_per_combine_per_density.empty());

    // A box around no points stays inverted, with its minimum beyond its maximum.
    const SupportInfillPart empty(PolygonsPart(), 400, false);
    EXPECT_GT(empty.outline_box.min.X, empty.outline_box.max.X);

    // The copy owns its own infill lists, so growing them must not show in the original.
    SupportInfillPart copy = part;
    copy.infill_area_per_combine_per_density.resize(1);
    EXPECT_TRUE(part.infill_area_per_combine_per_density.empty());
}

TEST(SupportLayer, ExcludingAnAreaRemovesCoveredPartsAndSplitsCutOnes)
{
    SupportLayer layer;
    // The line widths 400, 350 and 300 differ so that each part can be recognised after the list
    // has been reordered.
    layer.support_infill_parts.emplace_back(PolygonsPart(Polygons(Paths{ square(0, 0, 1000) })), 400, true, 2, 7);
    layer.support_infill_parts.emplace_back(PolygonsPart(Polygons(Paths{ square(5000, 0, 1000) })), 350, true, 1);
    layer.support_infill_parts.emplace_back(PolygonsPart(Polygons(Paths{ square(9000, 0, 1000) })), 300, false);

    // Covers the second part and cuts a band across the first.
    const Polygons exclude(Paths{ rectangle(400, -100, 600, 1100), square(4900, -100, 1200) });
    layer.excludeAreasFromSupportInfillAreas(exclude, AABB(exclude));

    // Three parts become none plus two plus one: the second is covered, the first falls into two
    // pieces, the third is out of reach.
    ASSERT_EQ(layer.support_infill_parts.size(), 3u);
    // The last part (the split-off piece) took the removed part's place; the untouched part stays.
    EXPECT_EQ(layer.support_infill_parts[2].line_width, 300);
    for (size_t i : { 0u, 1u })
    {
        const SupportInfillPart& piece = layer.support_infill_parts[i];
        EXPECT_EQ(piece.line_width, 400);
        EXPECT_EQ(piece.wall_count, 2);
        EXPECT_EQ(piece.line_distance_override, 7);
        EXPECT_TRUE(piece.producer_flag);
        // The band from 400 to 600 leaves X 0 to 400 and 600 to 1000, each 400 wide and 1000 high.
        EXPECT_DOUBLE_EQ(piece.outline.area(), 400.0 * 1000.0);
        EXPECT_EQ(piece.outline_box.max.X - piece.outline_box.min.X, 400);
    }
}

TEST(SupportLayer, APartWhoseBoxOnlyTouchesTheExcludedBoxIsStillProcessed)
{
    SupportLayer layer;
    layer.support_infill_parts.emplace_back(PolygonsPart(Polygons(Paths{ square(0, 0, 1000) })), 400, true);
    const Polygons exclude(Paths{ square(1000, 0, 500) });
    layer.excludeAreasFromSupportInfillAreas(exclude, AABB(exclude));
    ASSERT_EQ(layer.support_infill_parts.size(), 1u);
    // The squares share only the edge at X = 1000, so processing the part must not change its
    // area.
    EXPECT_DOUBLE_EQ(layer.support_infill_parts[0].outline.area(), 1000.0 * 1000.0);

    // A box far away is skipped even if the area itself would cover the part.
    layer.excludeAreasFromSupportInfillAreas(Polygons(Paths{ square(-100, -100, 2000) }), AABB(IntPoint(5000, 5000), IntPoint(6000, 6000)));
    EXPECT_EQ(layer.support_infill_parts.size(), 1u);
}

#include "geometry/polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace plyra;
using ClipperLib::Path;
using ClipperLib::Paths;

namespace
{

Path square(coord_t x0, coord_t y0, coord_t size)
{
    return Path{{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
}

Path reversed(Path path)
{
    std::reverse(path.begin(), path.end());
    return path;
}

// A square with a square hole that holds a smaller square island.
Polygons nestedSquares()
{
    return Polygons(Paths{square(0, 0, 1000), reversed(square(200, 200, 600)), square(400, 400, 200)});
}

double absArea(ConstPolygonRef path)
{
    return std::abs(path.area());
}

} // namespace

TEST(PolygonParts, SplitIntoPartsListsIslandsBeforeTheirSurroundings)
{
    const std::vector<PolygonsPart> parts = nestedSquares().splitIntoParts();
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(parts[0].size(), 1u);
    EXPECT_DOUBLE_EQ(parts[0].area(), 200.0 * 200.0);
    ASSERT_EQ(parts[1].size(), 2u);
    EXPECT_DOUBLE_EQ(parts[1][0].area(), 1000.0 * 1000.0);
    EXPECT_DOUBLE_EQ(parts[1][1].area(), -600.0 * 600.0);
}

TEST(PolygonParts, SplitIntoPartsViewListsOuterPartsFirstAndReordersPaths)
{
    Polygons polygons = nestedSquares();
    const PartsView view = polygons.splitIntoPartsView();
    ASSERT_EQ(view.size(), 2u);
    const PolygonsPart outer = view.assemblePart(0);
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_DOUBLE_EQ(absArea(outer[0]), 1000.0 * 1000.0);
    EXPECT_DOUBLE_EQ(absArea(outer[1]), 600.0 * 600.0);
    const PolygonsPart island = view.assemblePart(1);
    ASSERT_EQ(island.size(), 1u);
    EXPECT_DOUBLE_EQ(island.area(), 200.0 * 200.0);
    // The view addresses the reordered set itself.
    EXPECT_EQ(polygons.size(), 3u);
    EXPECT_EQ(&view.polygons, &polygons);
    EXPECT_TRUE(view.assemblePart(static_cast<size_t>(-1)).empty());
    EXPECT_TRUE(view.assemblePart(static_cast<unsigned int>(-1)).empty());
}

TEST(PolygonParts, SortByNestingGivesOneEntryPerDepth)
{
    const std::vector<Polygons> depths = nestedSquares().sortByNesting();
    ASSERT_EQ(depths.size(), 3u);
    ASSERT_EQ(depths[0].size(), 1u);
    ASSERT_EQ(depths[1].size(), 1u);
    ASSERT_EQ(depths[2].size(), 1u);
    EXPECT_DOUBLE_EQ(absArea(depths[0][0]), 1000.0 * 1000.0);
    EXPECT_DOUBLE_EQ(absArea(depths[1][0]), 600.0 * 600.0);
    EXPECT_DOUBLE_EQ(absArea(depths[2][0]), 200.0 * 200.0);
    EXPECT_EQ(nestedSquares().getOutsidePolygons().size(), 1u);
}

TEST(PolygonParts, EmptyHolesAreFoundAndRemoved)
{
    // One outline with an empty hole and a hole that holds an island.
    const Polygons polygons(Paths{square(0, 0, 3000), reversed(square(100, 100, 1000)), reversed(square(1500, 100, 1000)), square(1700, 300, 200)});
    const Polygons empty_holes = polygons.getEmptyHoles();
    ASSERT_EQ(empty_holes.size(), 1u);
    EXPECT_DOUBLE_EQ(absArea(empty_holes[0]), 1000.0 * 1000.0);
    EXPECT_EQ(empty_holes[0][0].X % 1500, 100) << "the hole at x = 100, not the filled one";

    const Polygons kept = polygons.removeEmptyHoles();
    ASSERT_EQ(kept.size(), 3u); // the outline, the filled hole and its island
    EXPECT_DOUBLE_EQ(kept.area(), 3000.0 * 3000.0 - 1000.0 * 1000.0 + 200.0 * 200.0);
}

TEST(PolygonParts, RemoveSmallAreasKeepsHolesOfKeptOutlinesOnly)
{
    // Minimum 0.05 mm²: the 200x200 squares (0.04 mm²) are small.
    const double min_area = 0.05;

    // A small hole inside a large outline stays.
    Polygons large(Paths{square(0, 0, 1000), reversed(square(400, 400, 200))});
    large.removeSmallAreas(min_area);
    EXPECT_EQ(large.size(), 2u);

    // A small hole whose first point lies inside a removed small outline goes with it.
    Polygons small(Paths{reversed(square(5040, 5040, 100)), square(0, 0, 1000), square(5000, 5000, 200)});
    small.removeSmallAreas(min_area);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_DOUBLE_EQ(small[0].area(), 1000.0 * 1000.0);

    // ... but not when that point lies exactly on the removed outline.
    Polygons on_border(Paths{Path{{5000, 5100}, {5000, 5150}, {5050, 5150}, {5050, 5100}}, square(0, 0, 1000), square(5000, 5000, 200)});
    on_border.removeSmallAreas(min_area);
    EXPECT_EQ(on_border.size(), 2u);

    // With remove_holes every small path goes, outlines and holes alike.
    Polygons all(Paths{square(0, 0, 1000), reversed(square(400, 400, 200)), square(5000, 5000, 200)});
    all.removeSmallAreas(min_area, true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_DOUBLE_EQ(all[0].area(), 1000.0 * 1000.0);
}

TEST(PolygonParts, RemoveDegenerateVertsDropsRepeatsAndWholeMicronSpikes)
{
    Polygons repeat(Paths{Path{{0, 0}, {100, 0}, {100, 0}, {100, 100}, {0, 100}}});
    repeat.removeDegenerateVerts();
    EXPECT_EQ(*repeat[0], square(0, 0, 100));

    // The spike's legs have whole-micron lengths (50), so it is found.
    Polygons spike(Paths{Path{{0, 0}, {30, 40}, {0, 0}, {100, 0}, {100, 100}, {0, 100}}});
    spike.removeDegenerateVerts();
    ASSERT_EQ(spike.size(), 1u);
    EXPECT_EQ(*spike[0], square(0, 0, 100));

    // Along the diagonal the truncated leg lengths (14) don't multiply to the dot product (200).
    Polygons diagonal(Paths{Path{{0, 0}, {50, 0}, {60, 10}, {50, 0}, {100, 0}, {100, 100}, {0, 100}}});
    diagonal.removeDegenerateVerts();
    EXPECT_EQ(diagonal[0].size(), 7u);

    // A polygon that collapses below three points goes; a polyline keeps its ends.
    Polygons collapsing(Paths{Path{{0, 0}, {100, 0}, {0, 0}}});
    collapsing.removeDegenerateVerts();
    EXPECT_TRUE(collapsing.empty());
    Polygons polyline(Paths{Path{{0, 0}, {100, 0}, {100, 0}, {200, 0}}, Path{{7, 7}}});
    polyline.removeDegenerateVerts(true);
    ASSERT_EQ(polyline.size(), 2u);
    EXPECT_EQ(*polyline[0], (Path{{0, 0}, {100, 0}, {200, 0}}));
    EXPECT_EQ(polyline[1].size(), 1u);
}

TEST(PolygonParts, RemoveColinearEdgesLeavesTrianglesAndStraightensSides)
{
    Polygons triangle(Paths{Path{{0, 0}, {100, 0}, {50, 1}}});
    triangle.removeColinearEdges(0.005);
    EXPECT_EQ(triangle[0].size(), 3u);

    Polygons rectangle(Paths{Path{{0, 0}, {100, 0}, {200, 0}, {200, 50}, {0, 50}}});
    rectangle.removeColinearEdges(0.005);
    ASSERT_EQ(rectangle.size(), 1u);
    EXPECT_EQ(rectangle[0].size(), 4u);
    EXPECT_DOUBLE_EQ(rectangle.area(), 200.0 * 50.0);

    // Several points on one side all go; a real corner survives.
    Polygon many{{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}, {40, 40}, {0, 40}};
    many.removeColinearEdges(0.005);
    EXPECT_EQ(many.size(), 4u);
}

TEST(PolygonParts, MakeConvexKeepsStrictLeftTurns)
{
    Polygons l_shape(Paths{Path{{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}, Path{{0, 0}, {10, 0}, {0, 10}}});
    l_shape.makeConvex();
    EXPECT_EQ(*l_shape[0], (Path{{0, 0}, {20, 0}, {20, 10}, {10, 20}, {0, 20}}));
    EXPECT_EQ(*l_shape[1], (Path{{0, 0}, {10, 0}, {0, 10}}));
}

TEST(PolygonParts, ApproxConvexHullClosesAU)
{
    // A U 10 mm wide and high with a 6 mm wide notch from the top.
    const Polygons u_shape(Paths{Path{{0, 0}, {10000, 0}, {10000, 10000}, {8000, 10000}, {8000, 2000}, {2000, 2000}, {2000, 10000}, {0, 10000}}});
    ASSERT_FALSE(u_shape.inside(IntPoint(5000, 6000)));
    const Polygons hull = u_shape.approxConvexHull();
    EXPECT_TRUE(hull.inside(IntPoint(5000, 6000)));
    EXPECT_NEAR(hull.area(), 10000.0 * 10000.0, 10000.0 * 10000.0 * 0.01);
}

// Many small paths (a plate of pins) are merged in groups: the hull is the
// same as for a few, one piece around each cluster nearer than 200 mm.
TEST(PolygonParts, ApproxConvexHullOfManyPinsClosesEachClusterAndKeepsFarOnesApart)
{
    Polygons pins;
    const auto add_grid = [&pins](coord_t x0, int side) {
        for (int i = 0; i < side; ++i)
        {
            for (int j = 0; j < side; ++j)
            {
                pins.add(square(x0 + i * 4000, j * 4000, 1200));
            }
        }
    };
    add_grid(0, 20); // 400 pins over 77.2 mm square
    add_grid(400000, 3); // 9 pins 400 mm to the right
    const Polygons hull = pins.approxConvexHull();
    ASSERT_EQ(hull.size(), 2u);
    const double cluster = 77200.0 * 77200.0;
    const double small_cluster = 9200.0 * 9200.0;
    EXPECT_NEAR(hull.area(), cluster + small_cluster, (cluster + small_cluster) * 0.005);
    EXPECT_TRUE(hull.inside(IntPoint(2600, 2600))); // between pins
    EXPECT_TRUE(hull.inside(IntPoint(404600, 4600)));
    EXPECT_FALSE(hull.inside(IntPoint(200000, 4000)));
}

TEST(PolygonParts, TubeShapeIsTheRingBetweenTwoOffsets)
{
    const Polygons area(Paths{square(0, 0, 10000)});
    const Polygons ring = area.tubeShape(1000, 500);
    EXPECT_DOUBLE_EQ(ring.area(), 11000.0 * 11000.0 - 8000.0 * 8000.0);
    EXPECT_FALSE(ring.inside(IntPoint(5000, 5000)));
    EXPECT_TRUE(ring.inside(IntPoint(500, 5000)));
}

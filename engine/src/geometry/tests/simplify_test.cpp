/*
 * Checks two ways of thinning out vertices: Polygons::simplify, which works in place with two
 * limits, and the Simplify class, which holds three limits and returns new polygons or extrusion
 * lines. Tests build a shape, simplify it and mainly compare the surviving points exactly, so it
 * matters which of two close vertices goes. Closed shapes left with too few points vanish, while
 * open lines that survive keep their two ends. Extrusion lines add a limit on how far width
 * changes may alter the extruded area, and carry their other fields along.
 */
#include "geometry/extrusion_line.h"
#include "geometry/polygon.h"
#include "geometry/simplify.h"

#include <gtest/gtest.h>

#include <vector>

using namespace plyra;

namespace
{

// The comparison includes the start vertex, so the expected paths rely on the first vertex
// surviving in first place.
ClipperLib::Path pathOf(const ConstPolygonRef& polygon)
{
    return ClipperLib::Path(polygon.begin(), polygon.end());
}

// Takes paths of one or two points as well, which lets tests feed in shapes that are too small to
// survive.
Polygons setOf(std::initializer_list<ClipperLib::Path> paths)
{
    Polygons result;
    for (const ClipperLib::Path& path : paths)
    {
        result.add(Polygon(path));
    }
    return result;
}

// Counter-clockwise, in microns. Several tests add a superfluous vertex to it and expect exactly
// these four points back.
const ClipperLib::Path square_10mm = { IntPoint(0, 0), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(0, 10000) };

// Sets the inset index, oddness and seam index to fixed values, so tests can check that
// simplifying carries them over.
ExtrusionLine lineOf(std::initializer_list<ExtrusionJunction> junctions, bool is_closed = false)
{
    ExtrusionLine line(2, true);
    line.is_closed = is_closed;
    line.seam_index = 1;
    line.junctions = junctions;
    return line;
}

// Leaves out the widths, so equal positions do not prove equal junctions.
ClipperLib::Path positionsOf(const ExtrusionLine& line)
{
    ClipperLib::Path result;
    for (const ExtrusionJunction& junction : line)
    {
        result.push_back(junction.p);
    }
    return result;
}

} // namespace

TEST(PolygonsSimplify, DropsVerticesThatBarelyMoveTheOutlineWhateverTheLimits)
{
    // 3 microns off a side: goes even with limits of 0.
    Polygons polygons = setOf({ { IntPoint(0, 0), IntPoint(5000, 3), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(0, 10000) } });
    polygons.simplify(0, 0);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(pathOf(polygons[0]), square_10mm);

    // Two vertices 4 microns apart: only one of them stays.
    Polygons close_pair = setOf({ { IntPoint(0, 0), IntPoint(10000, 0), IntPoint(10000, 4), IntPoint(10000, 10000), IntPoint(0, 10000) } });
    close_pair.simplify(0, 0);
    ASSERT_EQ(close_pair.size(), 1u);
    ASSERT_EQ(close_pair[0].size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        // Squared lengths: 25 stands for 5 microns, which the pair at distance 4 (16) fails. The
        // modulo includes the side from the last vertex to the first. Which of the two stays is
        // left open.
        EXPECT_GE(vSize2(close_pair[0][i] - close_pair[0][(i + 1) % 4]), 25);
    }
}

// With legs of 200000 twice the area reaches 4e10, and its square 1.6e21, while a signed 64-bit
// number ends near 9.2e18. A wrapped product could make a real corner look flat.
TEST(PolygonsSimplify, DoesNotOverflowOnLongLegs)
{
    // Legs of 200 mm: twice the triangle area squared is far beyond 64 bits.
    const ClipperLib::Path square_200mm = { IntPoint(0, 0), IntPoint(200000, 0), IntPoint(200000, 200000), IntPoint(0, 200000) };
    // One extra vertex lies exactly on its side and the other 4 microns off, so both must go while
    // the four corners stay.
    Polygons polygons = setOf({ { IntPoint(0, 0), IntPoint(100000, 0), IntPoint(200000, 0), IntPoint(200000, 200000), IntPoint(100000, 200004), IntPoint(0, 200000) } });
    polygons.simplify(10, 5);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(pathOf(polygons[0]), square_200mm);

    Polygons kept = setOf({ square_200mm });
    kept.simplify(10, 5);
    EXPECT_EQ(pathOf(kept[0]), square_200mm);
}

// The third argument makes the paths open lines. Where the end at 1003 and its neighbour at 1000
// are too close, the neighbour has to give way, as dropping the end would shorten the line.
TEST(PolygonsSimplify, PolylinesKeepTheirEndsAndLoseOnlyTheSecondToLastNearTheEnd)
{
    Polygons polylines = setOf({
        { IntPoint(0, 0), IntPoint(2, 0), IntPoint(500, 300), IntPoint(1000, 0) }, // close to the start: start stays
        { IntPoint(0, 0), IntPoint(500, 300), IntPoint(1000, 0), IntPoint(1003, 0) }, // last two close: second-to-last goes
    });
    polylines.simplify(10, 5, true);
    ASSERT_EQ(polylines.size(), 2u);
    EXPECT_EQ(pathOf(polylines[0]), (ClipperLib::Path{ IntPoint(0, 0), IntPoint(500, 300), IntPoint(1000, 0) }));
    EXPECT_EQ(pathOf(polylines[1]), (ClipperLib::Path{ IntPoint(0, 0), IntPoint(500, 300), IntPoint(1003, 0) }));
}

// A polygon needs three points and a polyline two. The 3 micron square collapses and the two-point
// polygon never had enough, so only the large square remains.
TEST(PolygonsSimplify, RemovesPathsThatSimplifyBelowTheirMinimum)
{
    Polygons polygons = setOf({ { IntPoint(0, 0), IntPoint(3, 0), IntPoint(3, 3), IntPoint(0, 3) }, square_10mm, { IntPoint(0, 0), IntPoint(1, 1) } });
    polygons.simplify(10, 5);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(pathOf(polygons[0]), square_10mm);

    // The line of three points is 4 microns long in all and disappears, as does the single point.
    Polygons polylines = setOf({ { IntPoint(0, 0), IntPoint(2, 0), IntPoint(4, 0) }, { IntPoint(0, 0), IntPoint(3, 0) }, { IntPoint(0, 0) } });
    polylines.simplify(10, 5, true);
    ASSERT_EQ(polylines.size(), 1u); // a two-point polyline is left as it is
    EXPECT_EQ(pathOf(polylines[0]), (ClipperLib::Path{ IntPoint(0, 0), IntPoint(3, 0) }));
}

// The vertex at (5000, 0) goes although its segments are ten times the length limit of 500: lying
// exactly on the line is enough.
TEST(Simplify, KeepsRealCornersAndDropsStraightVertices)
{
    const Simplify simplify(500, 50, 50000);
    EXPECT_EQ(pathOf(simplify.polygon(Polygon(square_10mm))), square_10mm);
    EXPECT_EQ(pathOf(simplify.polygon(Polygon({ IntPoint(0, 0), IntPoint(5000, 0), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(0, 10000) }))), square_10mm);
}

TEST(Simplify, DropsTinyTrianglesAndLeavesThemOutOfSets)
{
    const Simplify simplify(500, 50, 50000);
    // The longest side is about 4.2 microns, so the whole triangle is too small. The next one
    // differs only in its longer sides and survives.
    EXPECT_TRUE(simplify.polygon(Polygon({ IntPoint(0, 0), IntPoint(3, 0), IntPoint(0, 3) })).empty());
    EXPECT_FALSE(simplify.polygon(Polygon({ IntPoint(0, 0), IntPoint(4, 0), IntPoint(0, 4) })).empty()); // hypotenuse 5.7
    EXPECT_TRUE(simplify.polygon(Polygon({ IntPoint(0, 0), IntPoint(4, 0) })).empty());
    // On its own a vanished polygon comes back empty; in a set it must not leave an empty entry.
    const Polygons result = simplify.polygons(setOf({ { IntPoint(0, 0), IntPoint(3, 0), IntPoint(0, 3) }, square_10mm }));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(pathOf(result[0]), square_10mm);
}

// The chamfer is about 14 microns long, under the limit of 50, and its neighbouring sides meet at
// (10000, 0), 10 microns from each of its ends and within the deviation of 20. Both ends are
// replaced by that point, which is not in the input.
TEST(Simplify, CollapsesAShortChamferIntoTheCornerItCuts)
{
    const Simplify simplify(50, 20, 50000);
    const Polygon chamfered({ IntPoint(0, 0), IntPoint(9990, 0), IntPoint(10000, 10), IntPoint(10000, 10000), IntPoint(0, 10000) });
    EXPECT_EQ(pathOf(simplify.polygon(chamfered)), square_10mm);
}

// Vertex 1 lies 30 microns off the line from (0, 0) to (4000, 60), and 30² is the 900. Its removal
// changes the neighbours of vertex 2, so that importance has to be worked out again before
// deciding.
TEST(Simplify, AmongEqualImportancesTheSmallerIndexGoesFirst)
{
    // Vertices 1 and 2 are mirror images (importance 900 each); once one goes, the
    // other lies 60 microns off its new neighbours' line (3600 > 50²) and stays.
    const Simplify simplify(10000, 50, 50000);
    const Polygon polygon({ IntPoint(0, 0), IntPoint(2000, 60), IntPoint(4000, 60), IntPoint(6000, 0), IntPoint(6000, 6000), IntPoint(0, 6000) });
    EXPECT_EQ(pathOf(simplify.polygon(polygon)), (ClipperLib::Path{ IntPoint(0, 0), IntPoint(4000, 60), IntPoint(6000, 0), IntPoint(6000, 6000), IntPoint(0, 6000) }));
}

TEST(Simplify, OpenLineKeepsItsEndJunctions)
{
    const Simplify simplify(10, 10, 50000);
    // The middle junctions lie on the line; the ends stay although they are close to them.
    const ExtrusionLine straight = lineOf({ { IntPoint(0, 0), 400, 2 }, { IntPoint(2, 0), 400, 2 }, { IntPoint(1000, 0), 400, 2 }, { IntPoint(1003, 0), 400, 2 } });
    const ExtrusionLine simplified = simplify.extrusionLine(straight, false);
    EXPECT_EQ(positionsOf(simplified), (ClipperLib::Path{ IntPoint(0, 0), IntPoint(1003, 0) }));
    EXPECT_TRUE(simplified.is_odd);
    EXPECT_EQ(simplified.inset_idx, 2u);
    EXPECT_EQ(simplified.seam_index, 1);

    // Collapsing the short last segment would move the end junction: refused.
    const ExtrusionLine hook = lineOf({ { IntPoint(0, 0), 400, 2 }, { IntPoint(10000, 0), 400, 2 }, { IntPoint(10000, 8), 400, 2 } });
    EXPECT_EQ(positionsOf(simplify.extrusionLine(hook, false)), positionsOf(hook));

    // Not even a deviation limit beyond any distance lets the ends go.
    const ExtrusionLine bend = lineOf({ { IntPoint(0, 0), 400, 2 }, { IntPoint(5000, 0), 400, 2 }, { IntPoint(10000, 3000), 400, 2 } });
    EXPECT_EQ(positionsOf(Simplify(10, 4000000000, 50000).extrusionLine(bend, false)), positionsOf(bend));
}

TEST(Simplify, WidthChangesLimitWhichJunctionsMayGo)
{
    struct Case
    {
        // Limit on the change in extruded area, in square microns; the negative case checks that
        // it lets nothing go.
        coord_t max_area_deviation;
        size_t expected_junctions;
    };
    // Widths 400, 800, 800 along a straight line: merging the two segments changes the
    // extrusion area by 1000 × 100 + 1000 × 100.
    const ExtrusionLine line = lineOf({ { IntPoint(0, 0), 400, 0 }, { IntPoint(1000, 0), 800, 0 }, { IntPoint(2000, 0), 800, 0 } });
    for (const Case& c : { Case{ 1000, 3 }, Case{ 300000, 2 }, Case{ -1, 3 } })
    {
        EXPECT_EQ(Simplify(500, 50, c.max_area_deviation).extrusionLine(line, false).size(), c.expected_junctions) << c.max_area_deviation;
    }
}

// A closed line needs three junctions, so a pair comes back without any but still says which wall
// it belonged to.
TEST(Simplify, LinesWithTooFewJunctionsComeBackEmptyWithTheirFields)
{
    const Simplify simplify(500, 50, 50000);
    const ExtrusionLine closed_pair = lineOf({ { IntPoint(0, 0), 400, 2 }, { IntPoint(1000, 0), 400, 2 } }, true);
    const ExtrusionLine result = simplify.extrusionLine(closed_pair, true);
    EXPECT_TRUE(result.empty());
    EXPECT_TRUE(result.is_closed);
    EXPECT_TRUE(result.is_odd);
    EXPECT_EQ(result.inset_idx, 2u);

    // An open line of two junctions vanishes at 3 microns, unlike the two-point polyline in
    // Polygons::simplify, but stays at 30, although that is far below the length limit of 500.
    const ExtrusionLine tiny_open = lineOf({ { IntPoint(0, 0), 400, 2 }, { IntPoint(3, 0), 400, 2 } });
    EXPECT_TRUE(simplify.extrusionLine(tiny_open, false).empty());
    const ExtrusionLine short_open = lineOf({ { IntPoint(0, 0), 400, 2 }, { IntPoint(30, 0), 400, 2 } });
    EXPECT_EQ(simplify.extrusionLine(short_open, false).size(), 2u);
}

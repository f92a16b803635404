/*
 * Runs BranchGeometry's operations on outlines small enough to work out by hand, and holds the
 * shortcuts that skip part of an area against the plain clipper run they stand in for. Each test
 * builds its own input and shares no state with the others. Results are probed with points on
 * either side of an expected border or compared by area within a small tolerance, and with
 * samePaths where the paths themselves must match. Only the roof test needs print settings, which
 * it takes from a TablePrint through TreeSupportSettings.
 */
#include "support/tree/branch_geometry.h"
#include "support/tree/tree_support_settings.h"
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace plyra
{
namespace
{

using test::rectangle;

//! A band of collision to the right of the unit square [0, 1000]², from x0 to x1.
Polygons bandRightOf(coord_t x0, coord_t x1)
{
    // The band must reach far past the square in Y, or growth could flow round its ends. Growing
    // by 1000 covers Y from -1000 to 2000, well within -5000 to 6000.
    return rectangle(1000 + x0, -5000, 1000 + x1, 6000);
}

TEST(BranchGeometry, StepsNeverJumpOverACollisionWiderThanAStep)
{
    const Polygons square = rectangle(0, 0, 1000, 1000);
    const Polygons band = bandRightOf(200, 600);
    // Three steps of 300 and a rest of 100 make up the 1000. The first step reaches x = 1300,
    // inside the band from 1200 to 1600, and is cut back to 1200. Later steps start from there
    // again, so none gets past 1600.
    const Polygons grown = BranchGeometry::offsetAvoidingStepwise(square, 1000, band, 300, 0, 1, 0, nullptr);
    EXPECT_FALSE(grown.inside(IntPoint(1000 + 800, 500))); // behind the band
    EXPECT_FALSE(grown.inside(IntPoint(1000 + 400, 500))); // in the band
    EXPECT_TRUE(grown.inside(IntPoint(1000 + 150, 500)));
    EXPECT_TRUE(grown.inside(IntPoint(-950, 500))); // the full distance where nothing is in the way
    EXPECT_FALSE(grown.inside(IntPoint(-1050, 500)));
}

TEST(BranchGeometry, AMinimumStepCountSplitsTheDistanceIntoSmallerSteps)
{
    const Polygons square = rectangle(0, 0, 1000, 1000);
    const Polygons band = bandRightOf(200, 450); // narrower than a step of 400, wider than 200
    // Two steps of 400 and a rest of 200. The first reaches x = 1400 and is cut back to 1200, the
    // second reaches 1600 and leaves a piece beyond the band's far edge at 1450, and that piece
    // then grows on.
    const Polygons big_steps = BranchGeometry::offsetAvoidingStepwise(square, 1000, band, 400, 0, 1, 0, nullptr);
    // A step of 400 would give only two steps and a rest, fewer than the five asked for, so the
    // step becomes 1000 / 5 = 200. From the band's near edge at 1200 a step reaches 1400 at most,
    // short of 1450.
    const Polygons five_steps = BranchGeometry::offsetAvoidingStepwise(square, 1000, band, 400, 0, 5, 0, nullptr);
    EXPECT_TRUE(big_steps.inside(IntPoint(1000 + 550, 500)));
    EXPECT_FALSE(five_steps.inside(IntPoint(1000 + 550, 500)));
    EXPECT_TRUE(five_steps.inside(IntPoint(-950, 500)));
}

TEST(BranchGeometry, ZeroDistanceOnlyRemovesTheCollisionAndZeroStepsGrowInOneOffset)
{
    const Polygons square = rectangle(0, 0, 1000, 1000);
    const Polygons corner = rectangle(500, 500, 1500, 1500);
    const Polygons same = BranchGeometry::offsetAvoidingStepwise(square, 0, corner, 300, 0, 1, 0, nullptr);
    // The corner covers 500 by 500 of the square: 1000000 - 250000 = 750000.
    EXPECT_NEAR(same.area(), 750000.0, 1.0);
    // A last step of 10 without a check turns the final removal off, and a distance of 0 takes no
    // other step, so the corner stays in the area.
    EXPECT_NEAR(BranchGeometry::offsetAvoidingStepwise(square, 0, corner, 300, 10, 1, 0, nullptr).area(), 1000000.0, 1.0);
    // Neither a safe step nor a minimum step: one offset by the whole distance.
    const Polygons grown = BranchGeometry::offsetAvoidingStepwise(square, 200, Polygons(), 0, 0, 3, 0, nullptr);
    // The minimum of three steps has no effect when there is no step size to split. The two points
    // bracket the border expected at x = -200.
    EXPECT_TRUE(grown.inside(IntPoint(-190, 500)));
    EXPECT_FALSE(grown.inside(IntPoint(-210, 500)));
}

TEST(BranchGeometry, CuttingsNearAnAreaGiveWhatTheWholeLayerGives)
{
    // A layer-wide collision of many points: a ring around the area, a far
    // island, a band beside the area and a stray two-point path.
    Polygons collision;
    Polygon ring;
    Polygon ring_hole;
    // Two circles of 400 points and the small paths make 810 points, far above the 64 below which
    // a collision is read whole, so the cutting does take place.
    for (int i = 0; i < 400; ++i)
    {
        const double angle = 2 * M_PI * i / 400;
        ring.add(IntPoint(static_cast<coord_t>(60000 * std::cos(angle)), static_cast<coord_t>(60000 * std::sin(angle))));
        // The negative angle runs this circle clockwise, against the outer one, as the outline of
        // a hole does.
        ring_hole.add(IntPoint(static_cast<coord_t>(50000 * std::cos(-angle)), static_cast<coord_t>(50000 * std::sin(-angle))));
    }
    collision.add(ring);
    collision.add(ring_hole);
    collision.add(rectangle(90000, 90000, 95000, 95000));
    collision.add(rectangle(1200, -40000, 1400, 40000));
    Polygon stray;
    stray.add(IntPoint(0, 0));
    stray.add(IntPoint(100, 100));
    collision.add(stray);
    // In turn: an area in the ring's hole that touches no filled part, one across the ring's inner
    // edge at x = 50000, one around the whole ring so that only the far island can be dropped, and
    // an empty one.
    for (const Polygons& area : { rectangle(0, 0, 1000, 1000), rectangle(49000, -500, 51000, 500), rectangle(-70000, -70000, 70000, 70000), Polygons() })
    {
        const Polygons cut = BranchGeometry::differenceNear(area, collision);
        const Polygons whole = area.difference(collision);
        EXPECT_NEAR(cut.area(), whole.area(), 1.0);
        // What either result has and the other lacks must be empty as well, since two different
        // shapes can have equal areas.
        EXPECT_NEAR(cut.difference(whole).area() + whole.difference(cut).area(), 0.0, 1.0);
        const Polygons common = BranchGeometry::intersectionNear(area, collision);
        EXPECT_NEAR(common.area(), area.intersection(collision).area(), 1.0);
    }
    // The growth through a cut collision stops where the whole one stops it.
    const Polygons grown = BranchGeometry::offsetAvoidingStepwise(rectangle(0, 0, 1000, 1000), 3000, collision, 150, 0, 1, 0, nullptr);
    // The band from 1200 to 1400 starts 200 beyond the area, so the cut has to keep collision
    // within reach of the whole growth and not just beside the starting outline. A step of 150
    // cannot cross the band's width of 200.
    EXPECT_FALSE(grown.inside(IntPoint(1500, 500)));
    EXPECT_TRUE(grown.inside(IntPoint(-1500, 500)));
}

TEST(BranchGeometry, ADifferenceByPlaceWritesTheSamePathsAsTheWholeDifference)
{
    // A machine border (a frame: an outline with a hole), a ring and an
    // island, as a layer's collision holds them.
    Polygons forbidden = rectangle(-150000, -150000, 150000, 150000);
    Polygons hole = rectangle(-140000, -140000, 140000, 140000);
    hole[0].reverse();
    forbidden.add(hole);
    Polygon ring;
    Polygon ring_hole;
    for (int i = 0; i < 64; ++i)
    {
        const double angle = 2 * M_PI * i / 64;
        ring.add(IntPoint(static_cast<coord_t>(60000 * std::cos(angle)), static_cast<coord_t>(60000 * std::sin(angle))));
        ring_hole.add(IntPoint(static_cast<coord_t>(50000 * std::cos(-angle)), static_cast<coord_t>(50000 * std::sin(-angle))));
    }
    forbidden.add(ring);
    forbidden.add(ring_hole);
    forbidden.add(rectangle(90000, 90000, 95000, 95000));
    Polygons bow_tie; // crosses itself: the even-odd run resolves it
    // The sides cross at (1000, 1000), which leaves two triangles of 1000000 each, wound in
    // opposite directions.
    bow_tie.add(Polygon({ IntPoint(0, 0), IntPoint(2000, 2000), IntPoint(2000, 0), IntPoint(0, 2000) }));

    using Place = BranchGeometry::BoxPlace;
    const struct
    {
        const char* name;
        Polygons area;
        // The place follows from how many paths surround a box that no edge reaches. In the ring's
        // hole these are the border, its hole and both circles: four, even, so outside. In the
        // ring's band they are three, and in the frame one: odd, so inside. Boxes are closed, so
        // touching a corner already counts as crossed while a gap of 1 does not.
        Place place;
    } cases[] = {
        { "in the ring's hole, every path's box around it", rectangle(0, 0, 1000, 1000), Place::Outside },
        { "self-crossing, far from every edge", bow_tie, Place::Outside },
        { "inside the ring's band", rectangle(54000, -500, 56000, 500), Place::Inside },
        { "inside the border's frame", rectangle(144000, 0, 146000, 1000), Place::Inside },
        { "across the ring's inner edge", rectangle(49000, -500, 51000, 500), Place::Crossed },
        { "touching the island's corner", rectangle(89000, 89000, 90000, 90000), Place::Crossed },
        { "beside the island, within a micron", rectangle(95001, 90000, 96000, 91000), Place::Outside },
    };
    for (const auto& test_case : cases)
    {
        SCOPED_TRACE(test_case.name);
        EXPECT_EQ(BranchGeometry::placeOfBox(forbidden, AABB(test_case.area)), test_case.place);
        // For the areas placed inside, both sides are empty. For those outside, the area must
        // still come back as a clipper run writes it, which for the bow tie means resolved and not
        // handed through.
        EXPECT_TRUE(BranchGeometry::differenceByPlace(test_case.area, forbidden).samePaths(test_case.area.difference(forbidden)));
    }
    EXPECT_TRUE(BranchGeometry::differenceByPlace(Polygons(), forbidden).empty());
    // With nothing to remove, the self-crossing outline still has to be resolved.
    EXPECT_TRUE(BranchGeometry::differenceByPlace(bow_tie, Polygons()).samePaths(bow_tie.difference(Polygons())));
}

TEST(BranchGeometry, AnAreaResolvedAsIsComesBackUnchangedFromAClipperRun)
{
    // Outlines as the steps of a growth make them: round offsets of
    // squares, turned rectangles, ellipses, stars and L shapes of many sizes
    // and places, and a ring. Wherever the check says the area needs no
    // second run, the run must give it back point for point.
    std::vector<Polygons> shapes;
    for (int i = 0; i < 24; ++i)
    {
        const coord_t x = -70000 + 6133 * i;
        const coord_t y = 50000 - 4271 * i;
        const coord_t size = 300 + 97 * i;
        shapes.push_back(rectangle(x, y, x + size, y + size / 2 + 1));
        Polygon turned;
        Polygon ellipse;
        Polygon star;
        const double turn = 0.13 * i;
        for (int k = 0; k < 4; ++k)
        {
            const double angle = turn + M_PI / 2 * k;
            // Reaches that alternate between the full size and a third of it make a rhombus, 300
            // and 100 in the first round, which the growing angle turns a little further each
            // time.
            const double half = k % 2 == 0 ? size : size / 3.0;
            turned.add(IntPoint(x + static_cast<coord_t>(half * std::cos(angle)), y + static_cast<coord_t>(half * std::sin(angle))));
        }
        const int points = 5 + i;
        for (int k = 0; k < points; ++k)
        {
            const double angle = turn + 2 * M_PI * k / points;
            ellipse.add(IntPoint(x + static_cast<coord_t>(size * std::cos(angle)), y + static_cast<coord_t>(size * 0.4 * std::sin(angle))));
            // Long and short reaches alternate, which makes the outline concave. With an odd
            // number of points the first and the last are both long and lie side by side, so the
            // star is lopsided too.
            const double reach = k % 2 == 0 ? size : size * 0.45;
            star.add(IntPoint(x + static_cast<coord_t>(reach * std::cos(angle)), y + static_cast<coord_t>(reach * std::sin(angle))));
        }
        shapes.push_back(Polygons());
        shapes.back().add(turned);
        shapes.push_back(Polygons());
        shapes.back().add(ellipse);
        shapes.push_back(Polygons());
        shapes.back().add(star);
        Polygons l_shape = rectangle(x, y, x + size, y + size / 4);
        l_shape.add(rectangle(x, y, x + size / 4, y + size));
        // The two bars overlap in the corner, and the union joins them into one outline.
        shapes.push_back(l_shape.unionPolygons());
    }
    Polygons ring = rectangle(0, 0, 5000, 5000);
    Polygons hole = rectangle(1000, 1000, 4000, 4000);
    hole[0].reverse();
    ring.add(hole);
    shapes.push_back(ring);

    // The growth's last step is simplified before its difference: coarsely
    // simplified outlines are checked too.
    const Simplify simplifier(400, 100, 50000);
    // The loop makes 24 times five shapes, and the ring is one more: 121. With five distances,
    // each plain and simplified, 1210 outlines are checked, so at least 404 must be taken as they
    // are.
    size_t as_is = 0;
    size_t checked = 0;
    for (const Polygons& shape : shapes)
    {
        for (const int distance : { 0, 7, 150, 433, 1200 })
        {
            const Polygons offset = distance == 0 ? shape.unionPolygons() : shape.offset(distance, ClipperLib::jtRound);
            for (const Polygons& area : { offset, simplifier.polygons(offset) })
            {
                ++checked;
                // A false answer promises nothing about the run, so only the outlines that were
                // accepted can be tested.
                if (! BranchGeometry::resolvedAsIs(area))
                {
                    continue;
                }
                ++as_is;
                EXPECT_TRUE(area.difference(Polygons()).samePaths(area)) << "shape " << checked;
            }
        }
    }
    // Most of the convex outlines are taken; otherwise the check above tests little.
    EXPECT_GT(as_is, checked / 3);

    // Turned to start elsewhere, or run clockwise, the same outline needs the run.
    const Polygons round = rectangle(0, 0, 1000, 1000).offset(300, ClipperLib::jtRound);
    // The refusals below mean something only if the unchanged outline is accepted first.
    ASSERT_TRUE(BranchGeometry::resolvedAsIs(round));
    Polygon turned;
    // Copies the points from the second one on and wraps round to the first: 0, 1, 2, 3 becomes 1,
    // 2, 3, 0. The shape is the same, but the lowest point no longer comes last.
    for (size_t k = 1; k <= round[0].size(); ++k)
    {
        turned.add(round[0][k % round[0].size()]);
    }
    Polygons turned_area;
    turned_area.add(turned);
    EXPECT_FALSE(BranchGeometry::resolvedAsIs(turned_area));
    Polygons clockwise = round;
    clockwise[0].reverse();
    EXPECT_FALSE(BranchGeometry::resolvedAsIs(clockwise));
    // Two paths are never a lone outline, however well each of them reads.
    EXPECT_FALSE(BranchGeometry::resolvedAsIs(ring));

    // Falling and rising once, lowest point last, yet its sides cross (once
    // between two points, once at a flat top turned the wrong way): refused.
    const struct
    {
        const char* name;
        // In the first path the right side passes x = 600 at Y = 1000 while the left side is at
        // 800 there. In the other two, the flat edge runs the wrong way, so the sides next to it
        // cross at x = 0.
        Polygon path;
    } crossing[] = {
        { "sides crossing", Polygon({ IntPoint(1000, 500), IntPoint(200, 1500), IntPoint(0, 2000), IntPoint(-1000, 1500), IntPoint(800, 1000), IntPoint(-1000, 500), IntPoint(0, 0) }) },
        { "flat top turned back", Polygon({ IntPoint(1000, 1000), IntPoint(-500, 2000), IntPoint(500, 2000), IntPoint(-1000, 1000), IntPoint(0, 0) }) },
        { "flat bottom turned back", Polygon({ IntPoint(1500, 1000), IntPoint(0, 2000), IntPoint(-1500, 1000), IntPoint(500, 0), IntPoint(-500, 0) }) },
    };
    for (const auto& test_case : crossing)
    {
        SCOPED_TRACE(test_case.name);
        Polygons area;
        area.add(test_case.path);
        EXPECT_FALSE(BranchGeometry::resolvedAsIs(area));
    }
}

TEST(BranchGeometry, RobustUnionKeepsSliversAsThinBands)
{
    EXPECT_TRUE(BranchGeometry::robustUnion(Polygons(), Polygons()).empty());
    Polygons sliver;
    sliver.add(Polygon({ IntPoint(0, 0), IntPoint(1000, 0), IntPoint(2000, 0) }));
    Polygons other;
    other.add(Polygon({ IntPoint(0, 5000), IntPoint(0, 6000) }));
    // Shows that the plain union really loses both inputs, without which the fallback would not be
    // reached.
    ASSERT_TRUE(sliver.unionPolygons(other).empty());
    const Polygons kept = BranchGeometry::robustUnion(sliver, other);
    // The two paths are 2000 and 1000 long, so the bound amounts to a band 2 wide along both.
    EXPECT_GT(kept.area(), 2000.0 * 3);
    EXPECT_TRUE(kept.inside(IntPoint(1000, 1)));
    const Polygons square = rectangle(0, 0, 10, 10);
    // Input with area takes the ordinary union: 20 by 10, with the overlap counted once and
    // nothing widened.
    EXPECT_NEAR(BranchGeometry::robustUnion(square, rectangle(5, 0, 20, 10)).area(), 200.0, 0.5);
}

TEST(BranchGeometry, PolylinesEndWhereTheyStart)
{
    const Polygons lines = BranchGeometry::asPolylines(rectangle(0, 0, 10, 10));
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 5u);
    EXPECT_EQ(lines[0].front(), lines[0].back());

    // A single junction makes no line, so this one must be missing from the result.
    ExtrusionLine single(0, false);
    single.emplace_back(IntPoint(0, 0), 400, 0);
    ExtrusionLine closed(0, false);
    // The flag is what adds the way back to the start: three junctions become four points.
    closed.is_closed = true;
    for (const IntPoint& p : { IntPoint(0, 0), IntPoint(10, 0), IntPoint(10, 10) })
    {
        closed.emplace_back(p, 400, 0);
    }
    const Polygons paths = BranchGeometry::asPolylines(std::vector<VariableWidthLines>{ { single, closed } });
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].size(), 4u);
    EXPECT_EQ(paths[0].back(), IntPoint(0, 0));
}

TEST(BranchGeometry, PointsInsideAreMovedAtMostTheDistanceTowardTheBorder)
{
    const Polygons area = rectangle(0, 0, 10000, 10000);
    Polygons lines;
    // The points lie 0, 300 and 2000 from the nearest border, and the last one lies outside. With
    // a limit of 1000, the second can reach the border and the third covers half its way.
    lines.add(Polygon({ IntPoint(0, 5000), IntPoint(300, 5000), IntPoint(5000, 2000), IntPoint(20000, 20000) }));
    const Polygons moved = BranchGeometry::pushPointsOutside(lines, area, 1000);
    ASSERT_EQ(moved.size(), 1u);
    // The first two points end up in the same place, yet both are kept.
    ASSERT_EQ(moved[0].size(), 4u);
    EXPECT_EQ(moved[0][0], IntPoint(0, 5000)); // on the border: stays
    EXPECT_EQ(moved[0][1], IntPoint(0, 5000)); // near: onto the border
    EXPECT_EQ(moved[0][2], IntPoint(5000, 1000)); // deep inside: the distance only
    EXPECT_EQ(moved[0][3], IntPoint(20000, 20000)); // outside: stays
}

TEST(BranchGeometry, RoofLinesGetTheRoofWallsWhenWallsAreAsked)
{
    test::TablePrint table;
    table.set("support_roof_wall_count", "1");
    table.set("support_roof_pattern", "lines");
    SliceDataStorage& storage = table.build();
    const TreeSupportSettings settings(storage.meshes[0]);
    const Polygons area = rectangle(0, 0, 10000, 10000);
    const Polygons with_walls = BranchGeometry::makeSupportLines(nullptr, area, settings, true, 3, 1000, true, false);
    const Polygons without = BranchGeometry::makeSupportLines(nullptr, area, settings, true, 3, 1000, false, false);
    // A wall comes back as a polyline that ends where it starts, while a fill line has two
    // different ends. That tells them apart without knowing their order.
    const auto closedLines = [](const Polygons& lines) {
        size_t count = 0;
        for (ConstPolygonRef line : lines)
        {
            count += line.size() > 2 && line.front() == line.back() ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(closedLines(with_walls), 1u);
    EXPECT_EQ(closedLines(without), 0u);
    EXPECT_GT(without.size(), 5u);
    // Layers past the known heights still get lines.
    EXPECT_FALSE(BranchGeometry::makeSupportLines(nullptr, area, settings, false, 5000, 1000, false, false).empty());
}

} // namespace
} // namespace plyra

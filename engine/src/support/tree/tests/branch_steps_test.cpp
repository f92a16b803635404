#include "support/tree/branch_steps.h"
#include "support/tree/branch_geometry.h"
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace plyra
{
namespace
{

using test::rectangle;

//! Point for point: the shortcut must give what the full operation gives, not only the same area.
void expectSamePoints(const Polygons& expected, const Polygons& actual, const std::string& what)
{
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(*expected[i], *actual[i]) << what << ", path " << i;
    }
}

//! A round disc of many points, as the growth's round offsets make them.
Polygon disc(IntPoint centre, coord_t radius, int points, bool hole = false)
{
    Polygon result;
    for (int i = 0; i < points; ++i)
    {
        const double angle = (hole ? -1.0 : 1.0) * 2 * M_PI * i / points;
        result.add(centre + IntPoint(static_cast<coord_t>(radius * std::cos(angle)), static_cast<coord_t>(radius * std::sin(angle))));
    }
    return result;
}

//! The frame round a bed: a square with a square hole, as the collision holds it.
Polygons frame(coord_t inner, coord_t outer)
{
    Polygons result = rectangle(-outer, -outer, outer, outer);
    const Polygons inner_square = rectangle(-inner, -inner, inner, inner);
    Polygon hole;
    for (const IntPoint& point : *inner_square[0])
    {
        hole.add(point);
    }
    std::reverse(hole.begin(), hole.end());
    result.add(hole);
    return result;
}

TEST(BranchSteps, MeetsBoxOnlyWhereSomeOfTheAreaIsInTheBox)
{
    const AABB box(IntPoint(0, 0), IntPoint(1000, 1000));
    Polygons diagonal_by; // a thin triangle whose box overlaps the box's corner while the triangle passes it by
    diagonal_by.add(Polygon({ IntPoint(2500, 0), IntPoint(2501, 0), IntPoint(0, 2500) }));
    Polygons corner_touch = rectangle(1000, 1000, 2000, 2000); // shares the box's corner point
    struct Case
    {
        const char* name;
        Polygons area;
        bool meets;
    };
    const std::vector<Case> cases = {
        { "far away", rectangle(5000, 5000, 6000, 6000), false },
        { "an edge crossing", rectangle(500, -500, 1500, 500), true },
        { "the box inside the area", rectangle(-100, -100, 1100, 1100), true },
        { "the box in the frame's hole", frame(3000, 4000), false },
        { "the box under the frame's edge", frame(800, 4000), true },
        { "a diagonal passing the corner by", diagonal_by, false },
        { "touching at the corner", corner_touch, true },
        { "an area inside the box", rectangle(400, 400, 600, 600), true },
        { "nothing", Polygons(), false },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(BranchSteps::meetsBox(c.area, box), c.meets) << c.name;
    }
    EXPECT_FALSE(BranchSteps::meetsBox(rectangle(-10, -10, 10, 10), AABB())) << "an empty box";
}

TEST(BranchSteps, StepwiseGrowthGivesTheSamePointsAsTheFullClipping)
{
    // Collisions of each kind the growth meets: none near, only the bed's
    // frame round it, a leg a few steps away, one the growth runs into, one
    // the area starts inside, and a layer-wide one of many points.
    Polygons area;
    area.add(disc(IntPoint(0, 0), 900, 48));
    Polygons two_parts = area;
    two_parts.add(disc(IntPoint(2500, 300), 400, 24));
    Polygons layer_wide = frame(60000, 70000);
    layer_wide.add(disc(IntPoint(3000, 0), 600, 100));
    layer_wide.add(disc(IntPoint(-40000, 0), 5000, 200));
    struct Case
    {
        const char* name;
        Polygons collision;
    };
    const std::vector<Case> cases = {
        { "no collision", Polygons() },
        { "the frame only", frame(20000, 25000) },
        { "a leg far off", rectangle(15000, -500, 16000, 500) },
        { "a leg in reach", rectangle(1600, -300, 2100, 300) },
        { "the area inside it", rectangle(-5000, -5000, 5000, 5000) },
        { "layer wide", layer_wide },
    };
    struct Growth
    {
        coord_t distance;
        coord_t safe_step;
        coord_t last_step;
        size_t min_steps;
    };
    const std::vector<Growth> growths = { { 1500, 300, 0, 1 }, { 1500, 300, 700, 1 }, { 1000, 400, 0, 5 }, { 0, 300, 0, 1 }, { 800, 0, 0, 1 } };
    const Simplify simplifier(250, 25, 10000);
    for (const Case& c : cases)
    {
        for (const Polygons& start : { area, two_parts })
        {
            for (const Growth& g : growths)
            {
                for (const Simplify* simplify : { static_cast<const Simplify*>(nullptr), &simplifier })
                {
                    const std::string what = std::string(c.name) + ", distance " + std::to_string(g.distance) + ", last step " + std::to_string(g.last_step);
                    expectSamePoints(BranchGeometry::offsetAvoidingStepwise(start, g.distance, c.collision, g.safe_step, g.last_step, g.min_steps, 50, simplify),
                                     BranchSteps::offsetAvoidingStepwise(start, g.distance, c.collision, g.safe_step, g.last_step, g.min_steps, 50, simplify), what);
                }
            }
            expectSamePoints(BranchGeometry::differenceNear(start, c.collision), BranchSteps::differenceNear(start, c.collision), c.name);
        }
    }
}

} // namespace
} // namespace plyra

// Tests of the wall order: which walls an extruder prints, the order constraints, directions and wipes.
#include "order/inset_order_optimizer.h"

#include "plan/layer_plan.h"
#include "testsupport/layer_plan_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace plyra::test
{
namespace
{

// Runs InsetOrderOptimizer on hand-made square walls and checks which walls it prints, in which
// order and direction, and with what wipe. addWalls prints the fixture's walls, which a test may
// replace first, into a layer plan and reduces the result to its sequence of configurations. The
// tests of getInsetOrder and getRegionOrder need no plan: they look for pairs of pointers into
// their own list of lines. A square has four junctions of width 400 and does not repeat its first
// point.
ExtrusionLine squareLine(size_t inset_idx, coord_t x0, coord_t y0, coord_t x1, coord_t y1, bool is_odd = false, bool closed = true)
{
    ExtrusionLine line(inset_idx, is_odd);
    line.is_closed = closed;
    for (const IntPoint& p : { IntPoint(x0, y0), IntPoint(x1, y0), IntPoint(x1, y1), IntPoint(x0, y1) })
    {
        line.emplace_back(p, 400, inset_idx);
    }
    return line;
}

// Compares addresses, not contents, so both lines must be elements of the very list the order was
// built from; a copy does not match. One line can precede several others, hence the search through
// all entries under its key.
bool hasPair(const InsetOrderOptimizer::value_type& order, const ExtrusionLine* before, const ExtrusionLine* after)
{
    const auto [first, last] = order.equal_range(before);
    return std::any_of(first, last, [&](const auto& entry) { return entry.second == after; });
}

// The default part has two walls 400 apart, equal to the junction width, so they lie side by side.
// A test that needs another part changes walls before it builds the optimizer.
class InsetOrderOptimizerTest : public LayerPlanFixture
{
public:
    //! The part's outer and inner wall, outermost list first.
    std::vector<VariableWidthLines> walls{ { squareLine(0, 10200, 10200, 29800, 29800) }, { squareLine(1, 10600, 10600, 29400, 29400) } };

    void SetUp() override
    {
        LayerPlanFixture::SetUp();
        // Written after the base SetUp so that these values come last. Single tests change
        // inset_direction and material_alternate_walls again; the rest hold for the whole class.
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 { "optimize_wall_printing_order", "false" }, { "inset_direction", "inside_out" }, { "material_alternate_walls", "false" },
                 { "filament_scarf_seam_type", "none" }, { "magic_spiralize", "false" }, { "bridge_wall_min_length", "5" }, { "bridge_wall_coast", "0" },
                 { "meshfix_maximum_extrusion_area_deviation", "50000" }, { "meshfix_maximum_resolution", "500" }, { "small_feature_max_length", "0" },
                 { "small_feature_max_length_level_1", "0" }, { "small_feature_max_length_level_2", "0" }, { "small_inner_wall_area", "0" },
                 { "wall_overhang_speed_factor_0", "100" }, { "wall_overhang_speed_factor_1", "100" }, { "wall_overhang_speed_factor_2", "100" },
                 { "wall_overhang_fan_speed_0", "0" }, { "wall_overhang_fan_speed_1", "0" }, { "wall_overhang_fan_speed_2", "0" } })
        {
            meshgroup.setSetting(key, value);
        }
    }

    //! Adds `walls` for \p extruder_nr with wall extruders \p wall_0 and \p wall_x; returns the printing configurations in order.
    std::vector<const GCodePathConfig*> addWalls(LayerPlan& plan, int extruder_nr, int wall_0 = 0, int wall_x = 0, bool* added = nullptr, coord_t wall_0_wipe = 0, coord_t wall_x_wipe = 0)
    {
        // Taken by reference from the plan, because the tests compare the addresses of these
        // configurations and a copy would match none of them.
        const MeshPathConfigs& configs = plan.configs_storage.mesh_configs[0];
        InsetOrderOptimizer optimizer(nullptr, *storage, plan, meshgroup, 0, extruder_nr, configs.outer_wall_config, configs.inner_wall_config, configs.bridge_outer_wall_config,
                                      configs.bridge_inner_wall_config, false, wall_0_wipe, wall_x_wipe, wall_0, wall_x, ZSeamConfig(), walls, SkinPositionType::OTHER);
        // Not a constructor argument, so it is set before addToLayer runs.
        optimizer.feature_type = PrintFeatureType::WallOuter;
        const bool result = optimizer.addToLayer();
        if (added)
        {
            *added = result;
        }
        std::vector<const GCodePathConfig*> order;
        for (const GCodePath& path : plan.extruder_plans.back().paths)
        {
            // Neighbouring paths with one configuration count once, even with a travel between
            // them: inner, travel, inner, outer becomes inner, outer. The result tells the order
            // of the kinds of wall, not how many were printed.
            if (! path.isTravelPath() && (order.empty() || order.back() != path.config))
            {
                order.push_back(path.config);
            }
        }
        return order;
    }
};

TEST_F(InsetOrderOptimizerTest, PartWithoutWallLinesAddsNothing)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    bool added = true;
    walls.clear();
    EXPECT_TRUE(addWalls(*plan, 0, 0, 0, &added).empty());
    EXPECT_FALSE(added);

    // Lists that are present but hold only lines without junctions must count as no walls as well.
    // The plan is used again, so the last check covers both calls.
    walls = { { ExtrusionLine(0, false) }, { ExtrusionLine(1, false) } };
    addWalls(*plan, 0, 0, 0, &added);
    EXPECT_FALSE(added) << "lines without junctions";
    EXPECT_TRUE(plan->extruder_plans.back().paths.empty());
}

TEST_F(InsetOrderOptimizerTest, InsetDirectionDecidesWhetherTheOuterWallComesFirst)
{
    struct Case
    {
        const char* direction;
        bool outer_first;
    };
    for (const Case& c : { Case{ "outside_in", true }, Case{ "inside_out", false }, Case{ "something else", false } })
    {
        meshgroup.setSetting("inset_direction", c.direction);
        auto plan = makePlan(1, ECombingMode::OFF);
        const MeshPathConfigs& configs = plan->configs_storage.mesh_configs[0];
        const std::vector<const GCodePathConfig*> order = addWalls(*plan, 0);
        ASSERT_EQ(order.size(), 2u) << c.direction;
        EXPECT_EQ(order[0], c.outer_first ? &configs.outer_wall_config : &configs.inner_wall_config) << c.direction;
        EXPECT_EQ(order[1], c.outer_first ? &configs.inner_wall_config : &configs.outer_wall_config) << c.direction;
    }
}

// With wall extruders 0 and 1, extruder 0 is expected to print just the list of index 0, and
// extruder 1 the lists of index 1 and 2. Each extruder gets a plan of its own, so nothing carries
// over.
TEST_F(InsetOrderOptimizerTest, TwoWallExtrudersEachPrintTheirOwnLists)
{
    walls.push_back({ squareLine(2, 11000, 11000, 29000, 29000) });
    {
        auto plan = makePlan(1, ECombingMode::OFF);
        const std::vector<const GCodePathConfig*> order = addWalls(*plan, 0, 0, 1);
        ASSERT_EQ(order.size(), 1u);
        EXPECT_EQ(order[0], &plan->configs_storage.mesh_configs[0].outer_wall_config);
    }
    auto plan = makePlan(1, ECombingMode::OFF);
    const std::vector<const GCodePathConfig*> order = addWalls(*plan, 1, 0, 1);
    EXPECT_EQ(plan->getExtruder(), 1) << "switched to the inner-wall extruder";
    ASSERT_FALSE(order.empty());
    // Holds only if inner walls are all that was printed. An empty order would equal the empty
    // vector built here, which is why it is ruled out first.
    EXPECT_EQ(order, std::vector<const GCodePathConfig*>(order.size(), &plan->configs_storage.mesh_configs[0].inner_wall_config));
    EXPECT_EQ(plannedPoints(*plan).size() > 0, true);
    const std::vector<PlannedPoint> points = plannedPoints(*plan);
    // Both inner lists share a configuration, so the order cannot tell them apart; this corner
    // belongs to the list of index 2 alone.
    EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const PlannedPoint& p) { return p.extruded && p.point == IntPoint(11000, 11000); })) << "the innermost list is printed too";
}

TEST_F(InsetOrderOptimizerTest, WallsToBeAddedFollowTheListTable)
{
    auto plan = makePlan(1, ECombingMode::OFF);
    walls.push_back({ squareLine(2, 11000, 11000, 29000, 29000) });
    const MeshPathConfigs& configs = plan->configs_storage.mesh_configs[0];
    const InsetOrderOptimizer optimizer(nullptr, *storage, *plan, meshgroup, 0, 0, configs.outer_wall_config, configs.inner_wall_config, configs.bridge_outer_wall_config,
                                        configs.bridge_inner_wall_config, false, 0, 0, 0, 0, ZSeamConfig(), walls, SkinPositionType::OTHER);
    auto insets = [&](bool reverse, bool one) {
        std::vector<size_t> result;
        for (const ExtrusionLine& line : optimizer.getWallsToBeAdded(reverse, one))
        {
            result.push_back(line.inset_idx);
        }
        return result;
    };
    // The first flag reverses the order. Without the second, the reversed call leaves out index 0
    // and the plain call returns nothing else, so those two calls together cover each list once.
    EXPECT_EQ(insets(true, true), (std::vector<size_t>{ 2, 1, 0 }));
    EXPECT_EQ(insets(true, false), (std::vector<size_t>{ 2, 1 }));
    EXPECT_EQ(insets(false, true), (std::vector<size_t>{ 0, 1, 2 }));
    EXPECT_EQ(insets(false, false), (std::vector<size_t>{ 0 }));
}

TEST(InsetOrderTest, InnerWallsFollowEveryWallOfTheIndexBeforeAndFillersFollowTheirWalls)
{
    const std::vector<ExtrusionLine> lines{
        squareLine(0, 0, 0, 10000, 10000), // island A
        squareLine(0, 20000, 0, 30000, 10000), // island B
        squareLine(1, 400, 400, 9600, 9600),
        squareLine(1, 20400, 400, 29600, 9600),
        squareLine(1, 5000, 5000, 5100, 5100, true, false), // filler of index 1
        squareLine(0, 40000, 0, 40100, 100, true, false), // filler of index 0
    };
    for (const bool outer_to_inner : { true, false })
    {
        const InsetOrderOptimizer::value_type order = InsetOrderOptimizer::getInsetOrder(lines, outer_to_inner);
        // Two outer walls times two inner walls give four pairs, and the filler of index 1 follows
        // both outer walls: 4 + 2 = 6. The count also shows that the inner walls and that filler
        // are not tied to each other.
        EXPECT_EQ(order.size(), 6u);
        for (size_t outer : { 0u, 1u })
        {
            for (size_t inner : { 2u, 3u })
            {
                EXPECT_TRUE(outer_to_inner ? hasPair(order, &lines[outer], &lines[inner]) : hasPair(order, &lines[inner], &lines[outer])) << outer << " " << inner << " across islands alike";
            }
            EXPECT_TRUE(hasPair(order, &lines[outer], &lines[4])) << "the filler comes after the walls, whatever the direction";
        }
        for (const auto& [before, after] : order)
        {
            EXPECT_NE(before, &lines[5]);
            EXPECT_NE(after, &lines[5]) << "a filler of index 0 is free";
        }
    }
}

// Around a hole the nesting is inverted: the outer wall spans 17800 to 22200 and lies inside its
// inner wall, 17400 to 22600. The pairs must follow the inset index, not which square contains
// which. Two pairs in total mean that part and hole stay independent.
TEST(InsetOrderTest, RegionOrderChainsHoleWallsToTheHolesOuterWall)
{
    const std::vector<ExtrusionLine> lines{
        squareLine(0, 10000, 10000, 30000, 30000), // the part's outer wall
        squareLine(1, 10400, 10400, 29600, 29600), // the part's inner wall
        squareLine(0, 17800, 17800, 22200, 22200), // the hole's outer wall, next to the hole
        squareLine(1, 17400, 17400, 22600, 22600), // the hole's inner wall
    };
    const InsetOrderOptimizer::value_type outside_in = InsetOrderOptimizer::getRegionOrder(lines, true);
    EXPECT_EQ(outside_in.size(), 2u);
    EXPECT_TRUE(hasPair(outside_in, &lines[0], &lines[1]));
    EXPECT_TRUE(hasPair(outside_in, &lines[2], &lines[3]));

    const InsetOrderOptimizer::value_type inside_out = InsetOrderOptimizer::getRegionOrder(lines, false);
    EXPECT_EQ(inside_out.size(), 2u);
    EXPECT_TRUE(hasPair(inside_out, &lines[1], &lines[0]));
    EXPECT_TRUE(hasPair(inside_out, &lines[3], &lines[2]));

    EXPECT_TRUE(InsetOrderOptimizer::getRegionOrder({}, true).empty());
    // With two wall extruders the inner-wall extruder has no outer wall to chain to.
    const std::vector<ExtrusionLine> inner_only{ lines[1], lines[3] };
    EXPECT_TRUE(InsetOrderOptimizer::getRegionOrder(inner_only, true).empty());
}

TEST_F(InsetOrderOptimizerTest, AlternateWallsReverseOddWallsOnEvenLayersAndEvenWallsOnOddLayers)
{
    // Odd and even in this test mean inset_idx, not the is_odd flag, which stays false. The empty
    // first list keeps the wall of index 1 in the second list.
    walls = { {}, { squareLine(1, 10600, 10600, 29400, 29400) } };
    //! The first extruded point tells the direction of the loop.
    auto direction = [&](int layer_nr, bool alternate) {
        meshgroup.setSetting("material_alternate_walls", alternate ? "true" : "false");
        auto plan = makePlan(layer_nr, ECombingMode::OFF);
        addWalls(*plan, 0);
        // From one start corner the two directions lead to different neighbours: after (10600,
        // 10600) comes (29400, 10600) one way and (10600, 29400) the other.
        std::vector<IntPoint> extruded;
        for (const PlannedPoint& point : plannedPoints(*plan))
        {
            if (point.extruded)
            {
                extruded.push_back(point.point);
            }
        }
        EXPECT_FALSE(extruded.empty());
        // A fatal ASSERT cannot be used in a lambda that returns a value, so an empty list falls
        // back to the origin instead of being indexed.
        return extruded.empty() ? IntPoint(0, 0) : extruded[0];
    };
    // The expected reversal follows the sum of index and layer: 1 + 0 and 0 + 1 reverse, 1 + 1 and
    // 0 + 0 do not. Comparing with alternation switched off avoids relying on which direction is
    // the normal one.
    EXPECT_NE(direction(0, true), direction(0, false)) << "odd wall on an even layer";
    EXPECT_EQ(direction(1, true), direction(1, false)) << "odd wall on an odd layer";

    walls = { { squareLine(0, 10200, 10200, 29800, 29800) } };
    EXPECT_EQ(direction(0, true), direction(0, false)) << "even wall on an even layer";
    EXPECT_NE(direction(1, true), direction(1, false)) << "even wall on an odd layer";
}

TEST_F(InsetOrderOptimizerTest, OuterOddLineWipesWithTheInnerWipeDistance)
{
    for (const bool odd : { false, true })
    {
        // The index stays 0 in both rounds, so only the is_odd flag can change the wipe distance
        // from 1000 to 2000.
        walls = { { squareLine(0, 10200, 10200, 29800, 29800, odd) } };
        auto plan = makePlan(1, ECombingMode::OFF);
        addWalls(*plan, 0, 0, 0, nullptr, 1000, 2000);
        const std::vector<GCodePath>& paths = plan->extruder_plans.back().paths;
        ASSERT_GE(paths.size(), 2u);
        const GCodePath& wipe = paths.back();
        const GCodePath& wall = paths[paths.size() - 2];
        ASSERT_TRUE(wipe.isTravelPath());
        EXPECT_EQ(wall.config, &plan->configs_storage.mesh_configs[0].outer_wall_config) << "still the outer wall's configuration";
        // The straight distance equals the length wiped only while the wipe stays on one side of
        // the square; with sides of 19600, a wipe of 2000 from a corner does.
        EXPECT_EQ(vSize(wipe.points.back() - wall.points.back()), odd ? 2000 : 1000) << "odd " << odd;
    }
}

} // namespace
} // namespace plyra::test

/*
 * Pins down how tree support elements are identified, ordered, continued downwards and merged. The
 * elements come from one helper that varies little more than the tip, and merges get a simple
 * linear radius function so that expected values can be worked out by hand. A tip's layer and
 * position are the identity used by equality, hash and order, while the other state may differ
 * between equal elements. Children and merged elements point back to their parents, and a merge
 * can change the elements above it, so the tests keep the parents alive as locals.
 */
#include "support/tree/tree_support_element.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

namespace plyra
{
namespace
{

// plate_bound fills two constructor arguments at once. With limit_reach the last argument is 1000,
// the reach that the branch reach test probes at 900; otherwise it is 0.
TreeSupportElement tip(int32_t layer, IntPoint point, bool plate_bound = true, bool limit_reach = false)
{
    return TreeSupportElement(0, layer, point, plate_bound, plate_bound, false, 0, false, false, false, false, limit_reach, limit_reach ? 1000 : 0);
}

// Linear on purpose of easy sums: 6 layers and no widening give 460, 4 layers and 3 widenings give
// 740. The cast drops any fraction.
coord_t flatRadius(uint64_t layers, double widening)
{
    return static_cast<coord_t>(400 + layers * 10 + widening * 100);
}

TEST(TreeSupportElement, ElementsFromTheSameTipAreEqualAndHashAlikeWhateverElseDiffers)
{
    TreeSupportElement a = tip(10, IntPoint(5000, 7000));
    TreeSupportElement b = tip(10, IntPoint(5000, 7000), false);
    b.radius_layers = 40;
    b.placed_point = IntPoint(1, 2);
    b.carries_roof = true;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // Unordered containers go through std::hash, so it has to agree with the member function.
    EXPECT_EQ(std::hash<TreeSupportElement>()(a), a.hash());

    EXPECT_NE(a, tip(11, IntPoint(5000, 7000)));
    EXPECT_NE(a, tip(10, IntPoint(5001, 7000)));
}

TEST(TreeSupportElement, CoordinatesDifferingOnlyInHighBitsHashAlikeButStayApartAsKeys)
{
    const TreeSupportElement low = tip(3, IntPoint(100, 200));
    // Adding 2^32 leaves the low 32 bits of X as they are, and the point hash works in 32-bit
    // arithmetic, so the difference is lost there.
    const TreeSupportElement high = tip(3, IntPoint(100 + (coord_t(1) << 32), 200));
    EXPECT_EQ(low.hash(), high.hash());
    EXPECT_NE(low, high);
    // With equal hashes only operator== can tell the two apart. If equality compared hashes, the
    // set would hold one element.
    std::unordered_set<TreeSupportElement> set{ low, high };
    EXPECT_EQ(set.size(), 2u);
}

TEST(TreeSupportElement, OrderIsByTipLayerThenPosition)
{
    // Each pair sets the later criteria against the earlier one: layer 1 wins despite larger
    // coordinates, then X −5 wins despite the larger Y, and Y decides only when layer and X are
    // equal.
    EXPECT_LT(tip(1, IntPoint(900, 900)), tip(2, IntPoint(-900, -900)));
    EXPECT_LT(tip(2, IntPoint(-5, 900)), tip(2, IntPoint(4, -900)));
    EXPECT_LT(tip(2, IntPoint(4, -900)), tip(2, IntPoint(4, -899)));
    // std::map treats two keys as the same when neither is less than the other, so the order must
    // ignore the same fields that equality ignores, such as plate_bound.
    std::map<TreeSupportElement, int> map;
    map.emplace(tip(2, IntPoint(4, 4)), 1);
    map.emplace(tip(2, IntPoint(4, 4), false), 2); // the same tip: no second entry
    EXPECT_EQ(map.size(), 1u);
}

TEST(TreeSupportElement, HashFollowsThePointHashAndTheHeightCombination)
{
    // Point hash (89 × 31 + X) × 31 + Y in 32-bit wrapping arithmetic, then
    // the MurmurHash2 combination with the layer.
    const TreeSupportElement element = tip(7, IntPoint(3, 4));
    // For this point the sum is (2759 + 3) × 31 + 4 = 85626, which needs no wrapping.
    uint64_t h = static_cast<uint64_t>(int64_t((89 * 31 + 3) * 31 + 4));
    constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
    // The layer is scrambled by itself before it is folded into the point hash. The unsigned
    // 64-bit products wrap around, which is well defined, and the order of the steps affects the
    // result.
    uint64_t k = 7;
    k *= m;
    k ^= k >> 47;
    k *= m;
    h ^= k;
    h *= m;
    h += 0xe6546b64ULL;
    EXPECT_EQ(element.hash(), h);
}

TEST(TreeSupportElement, AChildStartsAFreshLayerBelowItsParent)
{
    TreeSupportElement parent = tip(12, IntPoint(10, 20));
    // The parent gets values a child must not take over, so the empty and false results below show
    // a reset and not mere defaults.
    parent.ovalisation_targets.push_back(IntPoint(30, 40));
    parent.no_ovalisation = true;
    Polygons area;
    // Only the address is stored, so the child ends up sharing this local polygon set with its
    // parent.
    parent.area = &area;
    const TreeSupportElement child(&parent);
    EXPECT_EQ(child.layers_below_tip, 1u);
    EXPECT_FALSE(child.hasPlacedPoint());
    EXPECT_FALSE(child.no_ovalisation);
    EXPECT_TRUE(child.ovalisation_targets.empty());
    ASSERT_EQ(child.parents.size(), 1u);
    EXPECT_EQ(child.parents[0], &parent);
    EXPECT_EQ(child.area, &area);
    // The child keeps the tip of its parent, so the two count as the same key in a map or set
    // although they lie on different layers.
    EXPECT_EQ(child, parent);
}

TEST(TreeSupportElement, MergeTakesTheHigherTipAndCombinesTheFlags)
{
    TreeSupportElement first = tip(10, IntPoint(0, 0));
    TreeSupportElement second = tip(10, IntPoint(5000, 0));
    first.radius_layers = 8;
    second.radius_layers = 3;
    first.roof_layers_owed = 2;
    second.roof_layers_owed = 5;
    first.carries_roof = true;
    first.last_growth = AreaIncreaseSettings(AvoidanceKind::FastMove, 300, true, false, true, false);
    second.last_growth = AreaIncreaseSettings(AvoidanceKind::SlowMove, 500, false, true, false, true);

    const TreeSupportElement tie(first, second, 9, IntPoint(2500, 0), 0, flatRadius, 0.0, 1000, 0.01);
    EXPECT_EQ(tie.origin_point, second.origin_point); // a tie takes the second's tip
    // The larger layer count survives, 8 of 8 and 3, but the smaller roof debt, 2 of 2 and 5.
    EXPECT_EQ(tie.radius_layers, 8u);
    EXPECT_EQ(tie.roof_layers_owed, 2u);
    EXPECT_TRUE(tie.carries_roof);
    EXPECT_EQ(tie.buildplate_radius_increases, 0.0); // no widening without a widening per layer
    // The slower kind and the smaller of 300 and 500 are kept. Of the four flags, the first,
    // second and fourth are set if either branch has them; the third needs both, so true with
    // false gives false.
    EXPECT_EQ(tie.last_growth, AreaIncreaseSettings(AvoidanceKind::SlowMove, 300, true, true, false, true));
    EXPECT_EQ(tie.tip_points.size(), 2u);
    EXPECT_FALSE(tie.hasPlacedPoint());

    // Lowering the second tip breaks the tie, so the first element, at layer 10, now supplies the
    // origin.
    second.origin_layer = 9;
    const TreeSupportElement higher(first, second, 8, IntPoint(2500, 0), 0, flatRadius, 0.0, 1000, 0.01);
    EXPECT_EQ(higher.origin_point, first.origin_point);
    EXPECT_EQ(higher.origin_layer, 10);
}

TEST(TreeSupportElement, MergingWithABranchThatMissesThePlateUnmarksEverythingAbove)
{
    TreeSupportElement top_a = tip(20, IntPoint(0, 0), true);
    top_a.gracious_model_rest = false;
    TreeSupportElement below_a(&top_a);
    TreeSupportElement top_b = tip(20, IntPoint(9000, 0), false);
    TreeSupportElement below_b(&top_b);
    // Marks this side as plate bound explicitly, so the false result of the merge can only come
    // from the other branch.
    below_a.plate_bound = true;

    // The constructor also writes to its inputs' ancestors: it follows the parents upwards and
    // clears plate_bound there, which is why top_a changes without being passed in.
    const TreeSupportElement merged(below_a, below_b, 18, IntPoint(4500, 0), 0, flatRadius, 0.0, 1000, 0.01);
    EXPECT_FALSE(merged.plate_bound);
    EXPECT_FALSE(top_a.plate_bound);
    EXPECT_FALSE(top_b.plate_bound);
    EXPECT_FALSE(top_a.gracious_model_rest); // left as it was
    EXPECT_EQ(merged.parents.size(), 2u);
}

TEST(TreeSupportElement, MergeKeepsTheWiderBranchWidthThroughTheWideningCount)
{
    TreeSupportElement first = tip(10, IntPoint(0, 0));
    TreeSupportElement second = tip(8, IntPoint(100, 0));
    first.radius_layers = 4;
    first.buildplate_radius_increases = 3;
    second.radius_layers = 6;
    // The first branch is 740 wide, yet the merged element takes the layer count 6 of the second,
    // which alone gives 460. The widening count makes up the missing 280. Its step of 40 comes
    // from the arguments 0.05, 1000 and 0.01, not from the 100 per widening in flatRadius.
    const TreeSupportElement merged(first, second, 5, IntPoint(50, 0), 0, flatRadius, 0.05, 1000, 0.01);
    // max(400 + 40 + 300, 460) − 460 = 280, over (0.05 − 0.01) × 1000 = 40 per step.
    EXPECT_DOUBLE_EQ(merged.buildplate_radius_increases, 7.0);
}

TEST(TreeSupportElement, BranchReachAreaExistsOnlyWhenTheReachIsLimited)
{
    TreeSupportElement free_a = tip(5, IntPoint(0, 0));
    TreeSupportElement free_b = tip(5, IntPoint(10000, 0));
    EXPECT_TRUE(free_a.branch_reach_area.empty());
    const TreeSupportElement copy(free_a);
    EXPECT_TRUE(copy.branch_reach_area.empty());
    EXPECT_TRUE(TreeSupportElement(free_a, free_b, 4, IntPoint(0, 0), 0, flatRadius, 0.0, 1000, 0.01).branch_reach_area.empty());

    TreeSupportElement limited_a = tip(5, IntPoint(0, 0), true, true);
    TreeSupportElement limited_b = tip(5, IntPoint(10000, 0), true, true);
    EXPECT_TRUE(limited_a.branch_reach_area.inside(IntPoint(900, 0)));
    const TreeSupportElement merged(limited_a, limited_b, 4, IntPoint(0, 0), 0, flatRadius, 0.0, 1000, 0.01);
    // The merged reach is the union of both areas: 900 and 9100 each lie 900 from their own tip,
    // while 5000 is out of reach of both. An intersection would be empty, as the tips are 10000
    // apart.
    EXPECT_TRUE(merged.branch_reach_area.inside(IntPoint(900, 0)));
    EXPECT_TRUE(merged.branch_reach_area.inside(IntPoint(9100, 0)));
    EXPECT_FALSE(merged.branch_reach_area.inside(IntPoint(5000, 0)));
}

TEST(BranchCircle, HasTwelveCornersWithinFiftyMicrons)
{
    const Polygon circle = BranchCircle::circlePolygon();
    ASSERT_EQ(circle.size(), 12u);
    EXPECT_EQ(circle[0], IntPoint(50, 0));
    // Twelve corners are 30° apart, so corner 3 is at 90°, and its positive Y fixes the direction
    // as counterclockwise.
    EXPECT_EQ(circle[3], IntPoint(0, 50));
    for (const IntPoint& corner : circle)
    {
        // 2500 is 50 squared. Rounding matters here: a corner at 30° is about (43.3, 25), and (43,
        // 25) gives 2474, while (44, 25) would give 2561 and fail.
        EXPECT_LE(vSize2(corner), 2500);
    }
}

} // namespace
} // namespace plyra

// Tests of the beading strategies and the factory that stacks them.
#include "walls/beading_strategy.h"
#include "walls/beading_strategy_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace plyra;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace
{

constexpr double pi = 3.14159265358979323846;

// The expected figures below depend on these defaults. A falloff of 0.25 gives a bead one step
// from the middle the weight 1 − 1² × 0.25 = 0.75, and the fixed 1000 is the transitioning length
// that the base formula test reads back.
BeadingStrategyPtr distributed(coord_t width = 400, double split = 0.5, double add = 0.5, double falloff = 0.25)
{
    return std::make_unique<DistributedBeadingStrategy>(width, 1000, pi / 6, split, add, falloff);
}

//! A stack as the wall generator builds it, with the knobs the tests turn.
BeadingStrategyPtr factoryStack(bool thin_walls = false, coord_t outer_wall_offset = 0, coord_t max_bead_count = 4, coord_t transition_length = 400)
{
    // Outer and inner width are both 400 here, so a mix-up of the two would not show in tests
    // using this stack. The fixed 200 is the minimum bead width and the 100 after it the minimum
    // feature size.
    return BeadingStrategyFactory::makeStrategy(400, 400, transition_length, pi / 6, thin_walls, 200, 100, 0.5, 0.5, max_bead_count, outer_wall_offset, 1, 0.5);
}

// A failed ASSERT leaves only this helper, and the calling test carries on. Equal neighbouring
// locations pass, since the order need only be non-decreasing. Starting at 1 makes an empty
// beading pass without wrapping the unsigned index.
void expectConsistent(const Beading& beading)
{
    ASSERT_EQ(beading.bead_widths.size(), beading.toolpath_locations.size());
    for (size_t i = 1; i < beading.toolpath_locations.size(); i++)
    {
        EXPECT_LE(beading.toolpath_locations[i - 1], beading.toolpath_locations[i]) << "bead " << i;
    }
}

} // namespace

// The rows below fill this by position, so the order of the fields matters. Locations are bead
// centres measured from one side of the part.
struct DistributedCase
{
    coord_t thickness;
    coord_t bead_count;
    std::vector<coord_t> widths;
    std::vector<coord_t> locations;
    coord_t left_over;
};

class DistributedComputeTable : public ::testing::TestWithParam<DistributedCase>
{
};

TEST_P(DistributedComputeTable, GivesTheListedBeads)
{
    const DistributedCase& c = GetParam();
    const Beading beading = distributed()->compute(c.thickness, c.bead_count);
    EXPECT_EQ(beading.total_thickness, c.thickness);
    EXPECT_THAT(beading.bead_widths, ElementsAreArray(c.widths));
    EXPECT_THAT(beading.toolpath_locations, ElementsAreArray(c.locations));
    EXPECT_EQ(beading.left_over, c.left_over);
}

// With 801 and two beads the second centre lies 200 from the far side, at 601, so the odd unit
// sits between the beads and is in neither width nor left_over. A count of zero or less leaves the
// whole thickness over. In the 1500 row the outer beads get 300 × 0.75 / 2.5 = 90 and the middle
// one 120. In the 900 row the same amounts are taken away, so the middle bead becomes the
// narrowest.
INSTANTIATE_TEST_SUITE_P(
    Beading,
    DistributedComputeTable,
    ::testing::Values(
        DistributedCase{ 801, 2, { 400, 400 }, { 200, 601 }, 0 },
        DistributedCase{ 801, 0, {}, {}, 801 },
        DistributedCase{ 801, -3, {}, {}, 801 },
        DistributedCase{ 333, 1, { 333 }, { 166 }, 0 },
        // Surplus of 300 over three beads: weights 0.75, 1, 0.75 of 2.5.
        DistributedCase{ 1500, 3, { 490, 520, 490 }, { 245, 750, 1255 }, 0 },
        // A shortage is shared the same way.
        DistributedCase{ 900, 3, { 310, 280, 310 }, { 155, 450, 745 }, 0 }));

TEST(DistributedBeadingStrategy, SharesEvenlyWhenTheFalloffLeavesNoWeight)
{
    // Every weight 1 − d² × 100 of four beads is negative; no division by zero.
    const Beading beading = distributed(400, 0.5, 0.5, 100.0)->compute(1800, 4);
    // The beads lie 0.5 and 1.5 from the middle, giving weights of −24 and −224. The surplus of
    // 1800 − 1600 = 200 is then split into 50 for each bead.
    EXPECT_THAT(beading.bead_widths, ElementsAre(450, 450, 450, 450));
    expectConsistent(beading);
}

TEST(DistributedBeadingStrategy, OptimalBeadCountNeverAddsABeadBelowAQuarterWidth)
{
    // With a threshold of 0.1 the minimum extra width of 40 is raised to 100.
    const BeadingStrategyPtr strategy = distributed(400, 0.1, 0.1);
    EXPECT_EQ(strategy->getOptimalBeadCount(499), 1);
    EXPECT_EQ(strategy->getOptimalBeadCount(500), 2);
    EXPECT_EQ(strategy->getOptimalBeadCount(0), 0);
    // A larger threshold stands: 0.6 × 400 = 240 is needed after an odd count.
    const BeadingStrategyPtr strict = distributed(400, 0.6, 0.1);
    // One bead is an odd count, so the split threshold of 0.6 decides and the add threshold of 0.1
    // plays no part. Exactly 240 extra is enough.
    EXPECT_EQ(strict->getOptimalBeadCount(400 + 239), 1);
    EXPECT_EQ(strict->getOptimalBeadCount(400 + 240), 2);
}

TEST(DistributedBeadingStrategy, NonPositiveWidthGivesNoBeadsInsteadOfDividingByZero)
{
    const BeadingStrategyPtr strategy = distributed(0);
    // An integer division by zero is undefined behaviour in C++, while a floating-point one gives
    // infinity or NaN, which the finiteness check on the anchor would catch.
    EXPECT_EQ(strategy->getOptimalBeadCount(1000), 0);
    EXPECT_TRUE(std::isfinite(strategy->getTransitionAnchorPos(3)));
}

TEST(BeadingStrategy, BaseFormulasFollowTheOptimalThicknesses)
{
    // The two thresholds differ so that picking the wrong one for an odd or even count changes the
    // result.
    const BeadingStrategyPtr strategy = distributed(400, 0.3, 0.8);
    EXPECT_EQ(strategy->getOptimalThickness(3), 1200);
    EXPECT_EQ(strategy->getTransitionThickness(3), 1200 + 120); // odd: split threshold
    EXPECT_EQ(strategy->getTransitionThickness(2), 800 + 320); // even: add threshold
    // The 320 is how far the transition lies above the optimal thickness of two beads, and 400 is
    // the step from two beads to three, which puts the anchor at 0.2.
    EXPECT_DOUBLE_EQ(strategy->getTransitionAnchorPos(2), 1.0 - 320.0 / 400.0);
    EXPECT_EQ(strategy->getTransitioningLength(0), 10);
    EXPECT_EQ(strategy->getTransitioningLength(1), 1000);
    EXPECT_TRUE(strategy->getNonlinearThicknesses(2).empty());
    EXPECT_EQ(strategy->toString(), "DistributedBeadingStrategy");
}

TEST(BeadingStrategy, TransitioningAngleIsReducedIntoOneTurn)
{
    // These cover a negative angle, more than one full turn, and exactly one turn, which must
    // become 0 because the range excludes 2π.
    const double angles[] = { -pi / 2, 5 * pi, 2 * pi };
    const double expected[] = { 1.5 * pi, pi, 0.0 };
    for (size_t i = 0; i < 3; i++)
    {
        DistributedBeadingStrategy strategy(400, 1000, angles[i], 0.5, 0.5, 1.0);
        EXPECT_NEAR(strategy.getTransitioningAngle(), expected[i], 1e-9) << angles[i];
        // The tolerance above would let a result just below zero through, so the range is checked
        // separately.
        EXPECT_GE(strategy.getTransitioningAngle(), 0.0);
        EXPECT_LT(strategy.getTransitioningAngle(), 2 * pi);
    }
}

TEST(RedistributeBeadingStrategy, NoBeadBelowTheOuterWidthRatioThenOneFullBead)
{
    RedistributeBeadingStrategy strategy(400, 0.5, distributed());
    // The least thickness for one bead is 0.5 × 400 = 200. At 199 nothing is placed and all of it
    // is left over.
    const Beading none = strategy.compute(199, 1);
    EXPECT_TRUE(none.bead_widths.empty());
    EXPECT_EQ(none.left_over, 199);
    EXPECT_EQ(strategy.getOptimalBeadCount(199), 0);

    const Beading one = strategy.compute(200, 1);
    EXPECT_THAT(one.bead_widths, ElementsAre(200));
    EXPECT_THAT(one.toolpath_locations, ElementsAre(100));
    EXPECT_EQ(one.left_over, 0);
}

TEST(RedistributeBeadingStrategy, OuterBeadsKeepTheirWidthAndInnerBeadsTakeTheRest)
{
    // The outer width of 450 differs from the inner 400, so each expected figure shows which one
    // was used.
    RedistributeBeadingStrategy strategy(450, 0.5, distributed(400));
    const Beading beading = strategy.compute(1700, 3);
    // The outer beads take 900 of the 1700, and the single inner bead gets the remaining 800,
    // twice its optimal width. Its centre is at 450 + 400 = 850.
    EXPECT_THAT(beading.bead_widths, ElementsAre(450, 800, 450));
    EXPECT_THAT(beading.toolpath_locations, ElementsAre(225, 850, 1475));
    EXPECT_EQ(beading.left_over, 0);
    EXPECT_EQ(strategy.getOptimalThickness(3), 2 * 450 + 400);
    EXPECT_EQ(strategy.getOptimalThickness(1), 450);
    EXPECT_EQ(strategy.getTransitionThickness(0), 225);
    EXPECT_EQ(strategy.getTransitionThickness(1), 675); // (1 + 0.5) × 450
    // Past two beads the inner strategy decides: it goes from zero beads to one at 0.5 × 400 =
    // 200, on top of the 900 for the outer pair. So 1000 stays at two beads and 1300 gets three.
    EXPECT_EQ(strategy.getTransitionThickness(2), 900 + 200);
    EXPECT_EQ(strategy.getOptimalBeadCount(1000), 2);
    EXPECT_EQ(strategy.getOptimalBeadCount(1300), 3);
    EXPECT_EQ(strategy.toString(), "RedistributeBeadingStrategyDistributedBeadingStrategy");
    // A negative count is no beads, not a negative width.
    EXPECT_TRUE(strategy.compute(1000, -1).bead_widths.empty());
}

TEST(LimitedBeadingStrategy, FullCountGetsOneZeroWidthMarkerAtTheInnerEdge)
{
    const BeadingStrategyPtr strategy = factoryStack();
    const Beading beading = strategy->compute(1600, 4);
    // The limit is four, yet five entries come back. The marker lies at 600 + 200 = 800, the inner
    // edge of the second bead, and adds nothing to the summed widths.
    EXPECT_THAT(beading.bead_widths, ElementsAre(400, 400, 0, 400, 400));
    EXPECT_THAT(beading.toolpath_locations, ElementsAre(200, 600, 800, 1000, 1400));
}

TEST(LimitedBeadingStrategy, ThickerPartsGetTwoMarkersAndMirroredWalls)
{
    const BeadingStrategyPtr strategy = factoryStack();
    // Five is one above the limit and stands for a part too thick to fill. Four walls of 400 use
    // 1600, and the other 500 is the gap between the markers at 800 and 1300.
    const Beading beading = strategy->compute(2100, 5);
    EXPECT_EQ(beading.total_thickness, 2100);
    EXPECT_EQ(beading.left_over, 500);
    EXPECT_THAT(beading.bead_widths, ElementsAre(400, 400, 0, 0, 400, 400));
    EXPECT_THAT(beading.toolpath_locations, ElementsAre(200, 600, 800, 1300, 1500, 1900));
    for (size_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(beading.toolpath_locations[i] + beading.toolpath_locations[5 - i], 2100) << i;
    }
}

TEST(LimitedBeadingStrategy, CountsBeyondTheLimitAreNeverOptimal)
{
    const BeadingStrategyPtr strategy = factoryStack();
    EXPECT_EQ(strategy->getOptimalThickness(5), 10000000);
    EXPECT_EQ(strategy->getTransitionThickness(5), 9000000);
    // Five beads of 400 would need 2000, and the switch from four comes 10 before that. A count of
    // five is still returned, and it covers thicker parts too: 100000 gives 5, not 250.
    EXPECT_EQ(strategy->getTransitionThickness(4), 2000 - 10);
    EXPECT_EQ(strategy->getOptimalBeadCount(1990), 5);
    EXPECT_EQ(strategy->getOptimalBeadCount(1989), 4);
    EXPECT_EQ(strategy->getOptimalBeadCount(100000), 5);
    EXPECT_TRUE(std::isfinite(strategy->getTransitionAnchorPos(6)));
}

TEST(LimitedBeadingStrategy, TinyAndOddLimitsStayWithinTheBeadLists)
{
    // Limits below two have no bead on the first side to put the marker beside.
    for (coord_t max_bead_count : { 0, 1, 3 })
    {
        const BeadingStrategyPtr strategy = factoryStack(false, 0, max_bead_count);
        // Running to two past the limit covers counts below it, at it, one above it and beyond
        // that.
        for (coord_t bead_count = 0; bead_count <= max_bead_count + 2; bead_count++)
        {
            const Beading beading = strategy->compute(3000, bead_count);
            expectConsistent(beading);
        }
    }
}

TEST(WideningBeadingStrategy, ThinPartsGetOneBeadOnlyWithThinWallsOn)
{
    // Between the minimum feature size (100) and the inner width (400).
    const BeadingStrategyPtr plain = factoryStack(false);
    // Without widening, the 200 needed for a first outer bead applies, so 150 gets none.
    EXPECT_TRUE(plain->compute(150, 1).bead_widths.empty());
    EXPECT_EQ(plain->getOptimalBeadCount(150), 0);

    const BeadingStrategyPtr widening = factoryStack(true);
    const Beading beading = widening->compute(150, 1);
    // The bead is wider than the part, 200 in 150, and its centre stays at half the thickness.
    EXPECT_THAT(beading.bead_widths, ElementsAre(200)); // at least the minimum bead width
    EXPECT_THAT(beading.toolpath_locations, ElementsAre(75));
    EXPECT_EQ(widening->getOptimalBeadCount(150), 1);
    EXPECT_EQ(widening->getOptimalBeadCount(99), 0);
    EXPECT_TRUE(widening->compute(99, 1).bead_widths.empty());
    // Widening lowers the first transition from 0.5 × 400 = 200 to the minimum feature size.
    EXPECT_EQ(widening->getTransitionThickness(0), 100);
}

TEST(WideningBeadingStrategy, ReportsTheMinimumOutputWidthAsNonlinearThickness)
{
    WideningBeadingStrategy strategy(distributed(), 100, 200);
    EXPECT_THAT(strategy.getNonlinearThicknesses(0), ElementsAre(200));
    // The limited strategy does not pass the question on.
    EXPECT_TRUE(factoryStack(true)->getNonlinearThicknesses(0).empty());
}

TEST(OuterWallInsetBeadingStrategy, MovesTheOuterWallInwardButNotPastTheMiddle)
{
    const BeadingStrategyPtr strategy = factoryStack(false, 150);
    // Only the first location changes, from 200 to 350. The wall on the far side stays at 1400.
    EXPECT_THAT(strategy->compute(1600, 4).toolpath_locations, ElementsAre(350, 600, 800, 1000, 1400));
    // Two beads of 400 in 800: the outer one moves from 200 to 350, or at most to the middle.
    EXPECT_EQ(strategy->compute(800, 2).toolpath_locations.front(), 350);
    // An offset of 300 would put the bead at 500, so it stops at 800 / 2 = 400.
    EXPECT_EQ(factoryStack(false, 300)->compute(800, 2).toolpath_locations.front(), 400);
    // A single bead stays in the middle.
    EXPECT_THAT(strategy->compute(300, 1).toolpath_locations, ElementsAre(150));
}

TEST(BeadingStrategyFactory, StacksInTheFixedOrderAndSkipsOptionalLayers)
{
    // The outermost strategy comes first. The strings must match the classes' output letter for
    // letter, including "Ofset" and the missing plus sign after the redistribute layer.
    EXPECT_EQ(factoryStack(false, 0)->toString(), "LimitedBeadingStrategy+RedistributeBeadingStrategyDistributedBeadingStrategy");
    EXPECT_EQ(
        factoryStack(true, 100)->toString(),
        "LimitedBeadingStrategy+OuterWallOfsetBeadingStrategy+Widening+RedistributeBeadingStrategyDistributedBeadingStrategy");
    // Meta-strategies without a name of their own carry their parent's.
    EXPECT_EQ(factoryStack(true, 100)->getName(), "OuterWallOfsetBeadingStrategy");
    // With an offset of 0 the inset layer is left out, so the name comes through the limited and
    // widening layers from the redistribute one.
    EXPECT_EQ(factoryStack(true, 0)->getName(), "RedistributeBeadingStrategy");
}

TEST(BeadingStrategyFactory, TransitioningLengthOfZeroBeadsIsAlwaysTen)
{
    for (coord_t transition_length : { 0, 400, 2500 })
    {
        const BeadingStrategyPtr strategy = factoryStack(true, 50, 6, transition_length);
        EXPECT_EQ(strategy->getTransitioningLength(0), 10);
        // Three beads are within the limit of six, and the given length comes back unchanged, even
        // when it is 0.
        EXPECT_EQ(strategy->getTransitioningLength(3), transition_length);
    }
}

TEST(BeadingStrategyFactory, BaseFieldsReachTheOutermostStrategy)
{
    // Paired arguments such as 450 and 380, or 0.7 and 0.6, differ so that swapping them would
    // show. The optimal width reported is the inner one.
    const BeadingStrategyPtr strategy = BeadingStrategyFactory::makeStrategy(450, 380, 600, -pi / 4, true, 200, 100, 0.7, 0.6, 8, 0, 3, 0.5);
    EXPECT_EQ(strategy->getOptimalWidth(), 380);
    EXPECT_DOUBLE_EQ(strategy->getSplitMiddleThreshold(), 0.7);
    EXPECT_DOUBLE_EQ(strategy->getAddMiddleThreshold(), 0.6);
    EXPECT_EQ(strategy->getDefaultTransitionLength(), 600);
    EXPECT_NEAR(strategy->getTransitioningAngle(), 1.75 * pi, 1e-9);
}

TEST(BeadingStrategyFactory, EveryCountUpToTheLimitFillsTheThickness)
{
    const BeadingStrategyPtr strategy = BeadingStrategyFactory::makeStrategy(450, 400, 400, pi / 6, true, 200, 100, 0.5, 0.5, 6, 0, 2, 0.5);
    // A step of 37 divides neither bead width, so the thicknesses meet the transitions at varied
    // remainders.
    for (coord_t thickness = 0; thickness < 4000; thickness += 37)
    {
        const coord_t count = strategy->getOptimalBeadCount(thickness);
        const Beading beading = strategy->compute(thickness, count);
        expectConsistent(beading);
        // Thin parts are left out because a widened bead can exceed the part, as with 200 in 150,
        // and the sum would not match.
        if (count > 0 && count <= 6 && thickness >= 400)
        {
            // The starting value sets the type std::accumulate adds in, so a plain 0 would sum in
            // int.
            const coord_t sum = std::accumulate(beading.bead_widths.begin(), beading.bead_widths.end(), coord_t(0));
            EXPECT_EQ(sum + beading.left_over, thickness) << thickness;
        }
    }
}

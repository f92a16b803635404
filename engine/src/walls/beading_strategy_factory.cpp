// BeadingStrategyFactory: builds the stack of beading strategies for one outline.
#include "walls/beading_strategy_factory.h"

#include "utils/logoutput.h"

#include <atomic>

namespace plyra
{

namespace
{

// Turns the wall settings into one owned chain of strategies that answers how many beads fit a
// thickness and how wide they are. Starting from the distributed strategy, ret is moved into each
// wrapper in turn, so a query enters at the limited strategy and works inward through the parents.
// The wrapping order decides whose answer each strategy adjusts. The only state kept between calls
// is this flag, which lets the message about a non-positive inner width out once per process.
std::atomic_flag non_positive_inner_width_reported = ATOMIC_FLAG_INIT;

} // namespace

BeadingStrategyPtr BeadingStrategyFactory::makeStrategy(
    coord_t preferred_bead_width_outer,
    coord_t preferred_bead_width_inner,
    coord_t preferred_transition_length,
    double transitioning_angle,
    bool print_thin_walls,
    coord_t min_bead_width,
    coord_t min_feature_size,
    double wall_split_middle_threshold,
    double wall_add_middle_threshold,
    coord_t max_bead_count,
    coord_t outer_wall_offset,
    int inward_distributed_center_wall_count,
    double minimum_variable_line_ratio)
{
    if (preferred_bead_width_inner <= 0 && ! non_positive_inner_width_reported.test_and_set())
    {
        // The bead count divides by this width; the distributed strategy then places no inner beads.
        logError("Inner bead width %lld is not positive: no inner walls can be placed.\n", static_cast<long long>(preferred_bead_width_inner));
    }

    // The share of the surplus width falls off with the square of the distance
    // from the middle, reaching zero about c − 1 beads out.
    const int c = inward_distributed_center_wall_count;
    // A count below 2 takes 1.0, which keeps c = 1 from dividing by zero; c = 3 gives 1 / 2 / 2 =
    // 0.25.
    const double distribution_falloff = c < 2 ? 1.0 : static_cast<double>((1.0f / static_cast<float>(c - 1)) / static_cast<float>(c - 1));

    BeadingStrategyPtr ret = std::make_unique<DistributedBeadingStrategy>(
        preferred_bead_width_inner, preferred_transition_length, transitioning_angle, wall_split_middle_threshold, wall_add_middle_threshold, distribution_falloff);

    logDebug(
        "Applying the Redistribute meta-strategy with outer-wall width = %lld, inner-wall width = %lld\n",
        static_cast<long long>(preferred_bead_width_outer),
        static_cast<long long>(preferred_bead_width_inner));
    ret = std::make_unique<RedistributeBeadingStrategy>(preferred_bead_width_outer, minimum_variable_line_ratio, std::move(ret));

    if (print_thin_walls)
    {
        logDebug(
            "Applying the Widening Beading meta-strategy with minimum input width %lld and minimum output width %lld.\n",
            static_cast<long long>(min_feature_size),
            static_cast<long long>(min_bead_width));
        // The feature size is the strategy's input width and the bead width its output width, the
        // reverse of their order in makeStrategy; both are coord_t, so a swap would compile.
        ret = std::make_unique<WideningBeadingStrategy>(std::move(ret), min_feature_size, min_bead_width);
    }
    if (outer_wall_offset > 0)
    {
        logDebug("Applying the OuterWallOffset meta-strategy with offset = %lld.\n", static_cast<long long>(outer_wall_offset));
        ret = std::make_unique<OuterWallInsetBeadingStrategy>(outer_wall_offset, std::move(ret));
    }

    logDebug("Applying the Limited Beading meta-strategy with maximum bead count = %lld.\n", static_cast<long long>(max_bead_count));
    // Wrapped last, so the zero-width marker beads it inserts never reach the strategies inside
    // it.
    ret = std::make_unique<LimitedBeadingStrategy>(max_bead_count, std::move(ret));
    return ret;
}

} // namespace plyra

// Beading strategy class family: the base operations and the five strategies.
#include "walls/beading_strategy.h"

#include "utils/checked_conversion.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

namespace plyra
{

namespace
{

// One full turn in radians. The base constructor uses it to bring the transitioning angle into the
// range from 0 up to a full turn: -1 becomes about 5.28 and 7 becomes about 0.72.
constexpr double two_pi = 2.0 * 3.14159265358979323846;

//! Truncation toward zero; values beyond coord_t saturate, NaN gives 0.
coord_t truncateCoord(double value)
{
    // NaN compares false with everything, so without this test it would pass the sign check below
    // as a positive value and end up with the maximum as its fallback.
    if (std::isnan(value))
    {
        return 0;
    }
    // The sign picks the end of the range that replaces a value too large to convert, so a huge
    // negative thickness does not turn into a huge positive one.
    const coord_t saturated = value < 0 ? std::numeric_limits<coord_t>::lowest() : std::numeric_limits<coord_t>::max();
    return truncateOr<coord_t>(value, saturated);
}

bool isOdd(coord_t n)
{
    return n % 2 == 1;
}

// Once-per-process warnings of the limited strategy, shared by all threads.
std::atomic_flag odd_max_bead_count_warned = ATOMIC_FLAG_INIT;
std::atomic_flag too_many_beads_warned = ATOMIC_FLAG_INIT;

} // namespace

// ---------------------------------------------------------------- base

BeadingStrategy::BeadingStrategy(coord_t optimal_width, double split_middle_threshold, double add_middle_threshold, coord_t default_transition_length, double transitioning_angle)
    : name("Unknown")
    , optimal_width(optimal_width)
    , split_middle_threshold(split_middle_threshold)
    , add_middle_threshold(add_middle_threshold)
    , default_transition_length(default_transition_length)
    , transitioning_angle(std::fmod(std::fmod(transitioning_angle, two_pi) + two_pi, two_pi))
{
}

// Used by the strategies that wrap another one: they start with the parent's settings, so
// inherited code sees the same values. The parent must not be null. The derived constructors pass
// parent_strategy.get() here before moving the pointer into their own member, which works because
// a base class is initialised before the members.
BeadingStrategy::BeadingStrategy(const BeadingStrategy* parent)
    : name(parent->name)
    , optimal_width(parent->optimal_width)
    , split_middle_threshold(parent->split_middle_threshold)
    , add_middle_threshold(parent->add_middle_threshold)
    , default_transition_length(parent->default_transition_length)
    , transitioning_angle(parent->transitioning_angle)
{
}

coord_t BeadingStrategy::getOptimalThickness(coord_t bead_count) const
{
    return bead_count * optimal_width;
}

coord_t BeadingStrategy::getTransitionThickness(coord_t lower_bead_count) const
{
    const coord_t lower_ideal = getOptimalThickness(lower_bead_count);
    const coord_t higher_ideal = getOptimalThickness(lower_bead_count + 1);
    // An odd count has a middle bead that is split in two to reach the next count; an even count
    // has none, so a new bead is added between the two halves.
    const double threshold = isOdd(lower_bead_count) ? split_middle_threshold : add_middle_threshold;
    return truncateCoord(static_cast<double>(lower_ideal) + static_cast<double>(higher_ideal - lower_ideal) * threshold);
}

coord_t BeadingStrategy::getTransitioningLength(coord_t lower_bead_count) const
{
    // The change from no bead to one has a fixed short length, whatever default length is
    // configured.
    if (lower_bead_count == 0)
    {
        return 10;
    }
    return default_transition_length;
}

// The share of the transition that lies above the transition thickness, as a fraction of the
// distance between the two optimal thicknesses. For optima of 400 and 800, a transition at 600
// gives 0.5 and one at 500 gives 0.75.
double BeadingStrategy::getTransitionAnchorPos(coord_t lower_bead_count) const
{
    const coord_t lower_optimum = getOptimalThickness(lower_bead_count);
    const coord_t transition_point = getTransitionThickness(lower_bead_count);
    const coord_t upper_optimum = getOptimalThickness(lower_bead_count + 1);
    if (upper_optimum == lower_optimum)
    {
        // Both counts are optimal at the same thickness (zero-width beads or
        // counts beyond a limit): anchor at the upper end rather than divide by zero.
        return 1.0;
    }
    return 1.0 - static_cast<double>(transition_point - lower_optimum) / static_cast<double>(upper_optimum - lower_optimum);
}

std::vector<coord_t> BeadingStrategy::getNonlinearThicknesses(coord_t /*lower_bead_count*/) const
{
    return {};
}

std::string BeadingStrategy::toString() const
{
    return name;
}

// ---------------------------------------------------------------- distributed

DistributedBeadingStrategy::DistributedBeadingStrategy(coord_t optimal_width, coord_t default_transition_length, double transitioning_angle, double split_middle_threshold, double add_middle_threshold, double distribution_falloff)
    : BeadingStrategy(optimal_width, split_middle_threshold, add_middle_threshold, default_transition_length, transitioning_angle)
    , distribution_falloff(distribution_falloff)
{
    name = "DistributedBeadingStrategy";
}

// Starts each bead at the optimal width and shares out the surplus by weight, most of it to the
// middle. For a width of 400, a fall-off of 0.5, a thickness of 1320 and 3 beads, the surplus is
// 120 and the weights are 0.5, 1, 0.5, which gives widths of 430, 460, 430 with centres at 215,
// 660, 1105.
Beading DistributedBeadingStrategy::compute(coord_t thickness, coord_t bead_count) const
{
    Beading ret;
    ret.total_thickness = thickness;
    if (bead_count > 2)
    {
        // Negative when the beads have to be narrower than optimal; the same weights then spread
        // the shortage.
        const coord_t to_be_divided = thickness - bead_count * optimal_width;
        const double middle = static_cast<double>(bead_count - 1) * 0.5;

        std::vector<double> weights(static_cast<size_t>(bead_count));
        for (coord_t bead_idx = 0; bead_idx < bead_count; bead_idx++)
        {
            const double dev_from_middle = static_cast<double>(bead_idx) - middle;
            // The weight is 1 in the middle and drops with the square of the distance from it. It
            // is cut off at 0 because a negative weight would change a bead in the opposite
            // direction to the others; a bead with weight 0 keeps the optimal width.
            const double weight = 1.0 - dev_from_middle * distribution_falloff * dev_from_middle;
            weights[static_cast<size_t>(bead_idx)] = weight > 0.0 ? weight : 0.0;
        }
        double total_weight = std::accumulate(weights.begin(), weights.end(), 0.0);
        if (! (total_weight > 0.0))
        {
            // A fall-off so steep that no bead keeps a weight: share evenly
            // instead of dividing by zero.
            std::fill(weights.begin(), weights.end(), 1.0);
            total_weight = static_cast<double>(bead_count);
        }

        ret.bead_widths.reserve(weights.size());
        ret.toolpath_locations.reserve(weights.size());
        for (size_t bead_idx = 0; bead_idx < weights.size(); bead_idx++)
        {
            const double weight_fraction = weights[bead_idx] / total_weight;
            // Each share is truncated on its own, so the widths can add up to a few units off the
            // thickness: a surplus of 100 shared evenly by three beads adds 33 to each.
            const coord_t width = truncateCoord(static_cast<double>(to_be_divided) * weight_fraction) + optimal_width;
            if (bead_idx == 0)
            {
                ret.toolpath_locations.push_back(width / 2);
            }
            else
            {
                // Neighbouring centres are half of both widths apart, so the beads touch. This
                // needs the previous width, which is why the new one is appended afterwards.
                ret.toolpath_locations.push_back(ret.toolpath_locations.back() + (ret.bead_widths.back() + width) / 2);
            }
            ret.bead_widths.push_back(width);
        }
        ret.left_over = 0;
    }
    else if (bead_count == 2)
    {
        const coord_t outer_width = thickness / 2;
        ret.bead_widths = { outer_width, outer_width };
        // The second centre is measured from the far side to keep the pair symmetric when the
        // thickness is odd: 801 gives two beads of 400 at 200 and 601.
        ret.toolpath_locations = { outer_width / 2, thickness - outer_width / 2 };
        ret.left_over = 0;
    }
    else if (bead_count == 1)
    {
        ret.bead_widths = { thickness };
        ret.toolpath_locations = { thickness / 2 };
        ret.left_over = 0;
    }
    else
    {
        ret.left_over = thickness;
    }
    return ret;
}

// Counts the whole beads that fit, then adds one if the remainder is wide enough. With a width of
// 400 and an add threshold of 0.75, a thickness of 1100 holds 2 beads with 300 to spare and gets
// 3, while 1099 stays at 2.
coord_t DistributedBeadingStrategy::getOptimalBeadCount(coord_t thickness) const
{
    if (optimal_width <= 0)
    {
        // No bead fits a preferred width of nothing; the factory reports the setting.
        return 0;
    }
    const coord_t naive_count = thickness / optimal_width;
    const coord_t remainder = thickness - naive_count * optimal_width;
    const double threshold = isOdd(naive_count) ? split_middle_threshold : add_middle_threshold;
    coord_t minimum_line_width = truncateCoord(static_cast<double>(optimal_width) * threshold);
    // Never add a bead narrower than a quarter of the preferred width.
    if (static_cast<double>(optimal_width) * 0.25 > static_cast<double>(minimum_line_width))
    {
        minimum_line_width = truncateCoord(static_cast<double>(optimal_width) * 0.25);
    }
    return naive_count + (remainder >= minimum_line_width ? 1 : 0);
}

// ---------------------------------------------------------------- redistribute

RedistributeBeadingStrategy::RedistributeBeadingStrategy(coord_t optimal_width_outer, double min_outer_width_ratio, BeadingStrategyPtr parent_strategy)
    : BeadingStrategy(parent_strategy.get())
    , parent(std::move(parent_strategy))
    , optimal_width_outer(optimal_width_outer)
    , min_outer_width_ratio(min_outer_width_ratio)
{
    name = "RedistributeBeadingStrategy";
}

// Gives the outermost bead on each side its own width and lets the parent fill the space between
// them with the other beads.
Beading RedistributeBeadingStrategy::compute(coord_t thickness, coord_t bead_count) const
{
    // A negative count is read as no beads, as the distributed base does.
    if (bead_count <= 0 || static_cast<double>(optimal_width_outer) * min_outer_width_ratio > static_cast<double>(thickness))
    {
        Beading ret;
        ret.total_thickness = thickness;
        ret.left_over = thickness;
        return ret;
    }

    const coord_t inner_bead_count = bead_count - 2;
    // What remains between two outer beads of full width. If it is zero or less, the parent is not
    // asked and the result has at most the two outer beads, even when more were requested.
    const coord_t inner_thickness = thickness - 2 * optimal_width_outer;
    Beading ret;
    if (inner_bead_count > 0 && inner_thickness > 0)
    {
        ret = parent->compute(inner_thickness, inner_bead_count);
        for (coord_t& location : ret.toolpath_locations)
        {
            // The parent measures from the edge of the inner region, so its centres move inward by
            // one outer bead.
            location += optimal_width_outer;
        }
    }

    // With inner beads requested, the outer ones keep their preferred width but never exceed half
    // the thickness. One or two beads share the whole thickness: at 700, one bead is 700 wide and
    // two are 350 each.
    const coord_t outer_bead_width = inner_bead_count > 0 ? std::min(optimal_width_outer, thickness / 2) : thickness / bead_count;

    ret.bead_widths.insert(ret.bead_widths.begin(), outer_bead_width);
    ret.toolpath_locations.insert(ret.toolpath_locations.begin(), outer_bead_width / 2);
    if (bead_count > 1)
    {
        ret.bead_widths.push_back(outer_bead_width);
        ret.toolpath_locations.push_back(thickness - outer_bead_width / 2);
    }

    ret.total_thickness = thickness;
    // Recomputed from the final widths, because the parent's total and left-over refer to the
    // inner region alone.
    ret.left_over = thickness - std::accumulate(ret.bead_widths.begin(), ret.bead_widths.end(), coord_t(0));
    return ret;
}

// The first two beads count as outer, the rest as inner. With an outer width of 300 and a parent
// that needs 400 per bead, 5 beads take 3 × 400 + 2 × 300 = 1800.
coord_t RedistributeBeadingStrategy::getOptimalThickness(coord_t bead_count) const
{
    const coord_t inner_bead_count = std::max(coord_t(0), bead_count - 2);
    const coord_t outer_bead_count = bead_count - inner_bead_count;
    return parent->getOptimalThickness(inner_bead_count) + outer_bead_count * optimal_width_outer;
}

// These limits mirror the comparisons in getOptimalBeadCount and have to change together with
// them. From two beads on, the parent's limit for the inner count is shifted by the two outer
// beads.
coord_t RedistributeBeadingStrategy::getTransitionThickness(coord_t lower_bead_count) const
{
    switch (lower_bead_count)
    {
    case 0:
        return truncateCoord(static_cast<double>(optimal_width_outer) * min_outer_width_ratio);
    case 1:
        return truncateCoord((1.0 + parent->getSplitMiddleThreshold()) * static_cast<double>(optimal_width_outer));
    default:
        return parent->getTransitionThickness(lower_bead_count - 2) + 2 * optimal_width_outer;
    }
}

coord_t RedistributeBeadingStrategy::getOptimalBeadCount(coord_t thickness) const
{
    // The same test as in compute, so a thickness that gets a count of 0 here also gets no bead
    // there.
    if (static_cast<double>(optimal_width_outer) * min_outer_width_ratio > static_cast<double>(thickness))
    {
        return 0;
    }
    if (thickness > 2 * optimal_width_outer)
    {
        // The parent may answer 0 for a narrow middle, which leaves just the two outer beads.
        return parent->getOptimalBeadCount(thickness - 2 * optimal_width_outer) + 2;
    }
    if (static_cast<double>(thickness) > (1.0 + parent->getSplitMiddleThreshold()) * static_cast<double>(optimal_width_outer))
    {
        return 2;
    }
    return 1;
}

coord_t RedistributeBeadingStrategy::getTransitioningLength(coord_t lower_bead_count) const
{
    return parent->getTransitioningLength(lower_bead_count);
}

double RedistributeBeadingStrategy::getTransitionAnchorPos(coord_t lower_bead_count) const
{
    return parent->getTransitionAnchorPos(lower_bead_count);
}

std::string RedistributeBeadingStrategy::toString() const
{
    return name + parent->toString();
}

// ---------------------------------------------------------------- widening

WideningBeadingStrategy::WideningBeadingStrategy(BeadingStrategyPtr parent_strategy, coord_t min_input_width, coord_t min_output_width)
    : BeadingStrategy(parent_strategy.get())
    , parent(std::move(parent_strategy))
    , min_input_width(min_input_width)
    , min_output_width(min_output_width)
{
}

Beading WideningBeadingStrategy::compute(coord_t thickness, coord_t bead_count) const
{
    // optimal_width was copied from the parent. From that thickness on, the parent decides alone.
    if (thickness >= optimal_width)
    {
        return parent->compute(thickness, bead_count);
    }
    // Thinner than one inner bead: one bead or nothing, whatever count was asked for.
    Beading ret;
    ret.total_thickness = thickness;
    if (thickness >= min_input_width)
    {
        // A thin part gets a bead of at least min_output_width, centred on the real thickness, so
        // the bead may be wider than the part. With a minimum input of 100 and a minimum output of
        // 300, a thickness of 200 gives a bead of 300 centred at 100.
        ret.bead_widths.push_back(std::max(thickness, min_output_width));
        ret.toolpath_locations.push_back(thickness / 2);
        ret.left_over = 0;
    }
    else
    {
        ret.left_over = thickness;
    }
    return ret;
}

coord_t WideningBeadingStrategy::getOptimalThickness(coord_t bead_count) const
{
    return parent->getOptimalThickness(bead_count);
}

coord_t WideningBeadingStrategy::getTransitionThickness(coord_t lower_bead_count) const
{
    if (lower_bead_count == 0)
    {
        // Matches the lower limit in compute and getOptimalBeadCount: the first bead appears at
        // this thickness, whatever the parent's own limit is.
        return min_input_width;
    }
    return parent->getTransitionThickness(lower_bead_count);
}

coord_t WideningBeadingStrategy::getOptimalBeadCount(coord_t thickness) const
{
    if (thickness < min_input_width)
    {
        return 0;
    }
    // The parent may still answer 0 at a thickness that is wide enough for a widened bead, hence
    // the minimum of one.
    return std::max(coord_t(1), parent->getOptimalBeadCount(thickness));
}

coord_t WideningBeadingStrategy::getTransitioningLength(coord_t lower_bead_count) const
{
    return parent->getTransitioningLength(lower_bead_count);
}

double WideningBeadingStrategy::getTransitionAnchorPos(coord_t lower_bead_count) const
{
    return parent->getTransitionAnchorPos(lower_bead_count);
}

std::vector<coord_t> WideningBeadingStrategy::getNonlinearThicknesses(coord_t lower_bead_count) const
{
    std::vector<coord_t> ret;
    // In compute, the width of a thin bead stays constant up to this thickness and follows the
    // thickness above it. The parent's own values come after it.
    ret.push_back(min_output_width);
    const std::vector<coord_t> parent_thicknesses = parent->getNonlinearThicknesses(lower_bead_count);
    ret.insert(ret.end(), parent_thicknesses.begin(), parent_thicknesses.end());
    return ret;
}

std::string WideningBeadingStrategy::toString() const
{
    return "Widening+" + parent->toString();
}

// ---------------------------------------------------------------- outer wall inset

OuterWallInsetBeadingStrategy::OuterWallInsetBeadingStrategy(coord_t outer_wall_offset, BeadingStrategyPtr parent_strategy)
    : BeadingStrategy(parent_strategy.get())
    , parent(std::move(parent_strategy))
    , outer_wall_offset(outer_wall_offset)
{
    name = "OuterWallOfsetBeadingStrategy";
}

Beading OuterWallInsetBeadingStrategy::compute(coord_t thickness, coord_t bead_count) const
{
    Beading ret = parent->compute(thickness, bead_count);
    // Zero-width entries, such as the markers LimitedBeadingStrategy inserts, are not counted as
    // beads.
    const auto real_bead_count = std::count_if(ret.bead_widths.begin(), ret.bead_widths.end(), [](coord_t width) { return width > 0; });
    // A single bead stays in the middle: there is no outer wall to move.
    if (real_bead_count >= 2 && ! ret.toolpath_locations.empty())
    {
        // Moves the first centre inward, but not past the middle: with a thickness of 440, a
        // centre at 110 and an offset of 150, it stops at 220. The other centres and all widths
        // stay as the parent set them.
        ret.toolpath_locations[0] = std::min(ret.toolpath_locations[0] + outer_wall_offset, thickness / 2);
    }
    return ret;
}

coord_t OuterWallInsetBeadingStrategy::getOptimalThickness(coord_t bead_count) const
{
    return parent->getOptimalThickness(bead_count);
}

coord_t OuterWallInsetBeadingStrategy::getTransitionThickness(coord_t lower_bead_count) const
{
    return parent->getTransitionThickness(lower_bead_count);
}

coord_t OuterWallInsetBeadingStrategy::getOptimalBeadCount(coord_t thickness) const
{
    return parent->getOptimalBeadCount(thickness);
}

coord_t OuterWallInsetBeadingStrategy::getTransitioningLength(coord_t lower_bead_count) const
{
    return parent->getTransitioningLength(lower_bead_count);
}

std::string OuterWallInsetBeadingStrategy::toString() const
{
    return "OuterWallOfsetBeadingStrategy+" + parent->toString();
}

// ---------------------------------------------------------------- limited

LimitedBeadingStrategy::LimitedBeadingStrategy(coord_t max_bead_count, BeadingStrategyPtr parent_strategy)
    : BeadingStrategy(parent_strategy.get())
    , max_bead_count(max_bead_count)
    , parent(std::move(parent_strategy))
{
    // The flag is touched only for an odd limit, and test_and_set returns its earlier value, so
    // one thread logs the message and later ones stay silent.
    if (isOdd(max_bead_count) && ! odd_max_bead_count_warned.test_and_set())
    {
        logWarning("LimitedBeadingStrategy with odd bead count is odd indeed!\n");
    }
}

// Inserts at the same index in both lists, which must stay equally long because entries are
// matched by position. The index is clamped to the list, and an index equal to its size appends.
void LimitedBeadingStrategy::insertMarker(Beading& beading, coord_t index, coord_t location)
{
    const coord_t size = static_cast<coord_t>(beading.bead_widths.size());
    const auto at = static_cast<std::ptrdiff_t>(std::clamp(index, coord_t(0), size));
    beading.bead_widths.insert(beading.bead_widths.begin() + at, 0);
    beading.toolpath_locations.insert(beading.toolpath_locations.begin() + at, location);
}

// Takes the last bead of the first half and adds half its width to its centre. With a limit of 4
// that is bead 1: a centre of 600 and a width of 400 put the edge at 800. A limit of 0 or 1 leaves
// no such bead.
coord_t LimitedBeadingStrategy::firstSideInnerEdge(const Beading& beading) const
{
    const coord_t last_first_side = max_bead_count / 2 - 1;
    if (last_first_side < 0 || last_first_side >= static_cast<coord_t>(beading.bead_widths.size()))
    {
        return 0; // No bead on the first side: its inner edge is the side itself.
    }
    const auto idx = static_cast<size_t>(last_first_side);
    return beading.toolpath_locations[idx] + beading.bead_widths[idx] / 2;
}

// Up to the limit, the parent's beads are returned, with one marker in the middle if the count is
// even and equals the limit. Above it, the walls are laid out at their optimal thickness and
// pushed to both sides, with markers at the edges of the gap between them.
Beading LimitedBeadingStrategy::compute(coord_t thickness, coord_t bead_count) const
{
    if (bead_count <= max_bead_count)
    {
        Beading ret = parent->compute(thickness, bead_count);
        const coord_t actual_count = static_cast<coord_t>(ret.toolpath_locations.size());
        if (actual_count % 2 == 0 && actual_count == max_bead_count)
        {
            insertMarker(ret, max_bead_count / 2, firstSideInnerEdge(ret));
        }
        return ret;
    }

    // One above the limit is the regular request for a part that is too thick, as
    // getOptimalBeadCount returns no more than that. Other counts are handled the same way but
    // logged once.
    if (bead_count != max_bead_count + 1 && ! too_many_beads_warned.test_and_set())
    {
        logWarning("Too many beads! %lld != %lld", static_cast<long long>(bead_count), static_cast<long long>(max_bead_count + 1));
    }

    // Computed for the optimal thickness instead of the real one, so the walls do not widen as the
    // part gets thicker.
    const coord_t optimal_thickness = parent->getOptimalThickness(max_bead_count);
    Beading ret = parent->compute(optimal_thickness, max_bead_count);
    const coord_t actual_count = static_cast<coord_t>(ret.toolpath_locations.size());
    // Has to come before total_thickness is overwritten, since it uses the thickness the parent
    // worked with. Walls filling 1600 of a thickness of 3000 leave 1400 over.
    ret.left_over += thickness - ret.total_thickness;
    ret.total_thickness = thickness;

    // Keep the walls against both sides and leave the rest in the middle.
    if (isOdd(actual_count))
    {
        const auto middle = static_cast<size_t>(actual_count / 2);
        ret.toolpath_locations[middle] = thickness / 2;
        ret.bead_widths[middle] = thickness - optimal_thickness;
    }
    // Mirrors the centres of the first half onto the second. For four beads of 400 in a thickness
    // of 3000, the centres 200 and 600 stay and the others become 2400 and 2800.
    for (coord_t i = 0; i < (actual_count + 1) / 2; i++)
    {
        ret.toolpath_locations[static_cast<size_t>(actual_count - 1 - i)] = thickness - ret.toolpath_locations[static_cast<size_t>(i)];
    }

    // Zero-width markers at the inner edge of the walls on each side.
    insertMarker(ret, max_bead_count / 2, firstSideInnerEdge(ret));
    // The first marker has already moved the second side up by one. With 4 beads and a limit of 4
    // this gives 3, the first bead of the second side; its inner edge is 2400 - 200 = 2200, and
    // the marker goes in just before it.
    const coord_t second_marker_idx = actual_count - (max_bead_count / 2 - 1);
    coord_t second_side_inner_edge = thickness; // No bead on the second side: its inner edge is the side itself.
    if (second_marker_idx >= 0 && second_marker_idx < static_cast<coord_t>(ret.bead_widths.size()))
    {
        const auto idx = static_cast<size_t>(second_marker_idx);
        second_side_inner_edge = ret.toolpath_locations[idx] - ret.bead_widths[idx] / 2;
    }
    insertMarker(ret, second_marker_idx, second_side_inner_edge);
    return ret;
}

coord_t LimitedBeadingStrategy::getOptimalThickness(coord_t bead_count) const
{
    if (bead_count <= max_bead_count)
    {
        return parent->getOptimalThickness(bead_count);
    }
    return 10000000; // 10 m: never optimal.
}

coord_t LimitedBeadingStrategy::getTransitionThickness(coord_t lower_bead_count) const
{
    if (lower_bead_count < max_bead_count)
    {
        return parent->getTransitionThickness(lower_bead_count);
    }
    if (lower_bead_count == max_bead_count)
    {
        // Asks the parent, because this class's own getOptimalThickness returns its huge constant
        // above the limit. getOptimalBeadCount uses the same expression, and the two must stay
        // equal.
        return parent->getOptimalThickness(lower_bead_count + 1) - 10;
    }
    return 9000000; // 9 m: never reached.
}

coord_t LimitedBeadingStrategy::getOptimalBeadCount(coord_t thickness) const
{
    const coord_t parent_bead_count = parent->getOptimalBeadCount(thickness);
    if (parent_bead_count <= max_bead_count)
    {
        return parent_bead_count;
    }
    if (parent_bead_count == max_bead_count + 1)
    {
        // The parent may move to the extra bead earlier than this strategy allows. With a limit of
        // 4, a width of 400 and an add threshold of 0.75, the parent answers 5 from 1900 on, but
        // the count stays at 4 until 1990.
        if (thickness < parent->getOptimalThickness(max_bead_count + 1) - 10)
        {
            return max_bead_count;
        }
        return max_bead_count + 1;
    }
    // Larger counts are capped at one above the limit, which compute reads as walls on both sides
    // with a gap between them.
    return max_bead_count + 1;
}

coord_t LimitedBeadingStrategy::getTransitioningLength(coord_t lower_bead_count) const
{
    return parent->getTransitioningLength(lower_bead_count);
}

double LimitedBeadingStrategy::getTransitionAnchorPos(coord_t lower_bead_count) const
{
    return parent->getTransitionAnchorPos(lower_bead_count);
}

std::string LimitedBeadingStrategy::toString() const
{
    return "LimitedBeadingStrategy+" + parent->toString();
}

} // namespace plyra

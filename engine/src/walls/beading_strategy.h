// Beading strategy class family: Beading, the abstract BeadingStrategy, the
// base DistributedBeadingStrategy and the four meta-strategies that wrap it.
#pragma once

#include "geometry/intpoint.h"

#include <memory>
#include <string>
#include <vector>

namespace plyra
{

/*!
 * How one thickness of a shape is filled with beads (variable-width wall
 * lines). The thickness spans the whole shape, so a beading describes both
 * sides of a wall at once. Lengths in microns.
 */
struct Beading
{
    coord_t total_thickness = 0; //!< The thickness this beading covers.
    std::vector<coord_t> bead_widths; //!< Width of each bead, from the first side to the second.
    std::vector<coord_t> toolpath_locations; //!< Centre line of each bead, measured from the first side; non-decreasing.
    coord_t left_over = 0; //!< Part of the thickness that no bead covers.
};

class BeadingStrategy;
using BeadingStrategyPtr = std::unique_ptr<BeadingStrategy>;

/*!
 * Decides how many beads lie across a thickness, how wide they are, where
 * their centre lines lie, and at which thickness the count steps from n to
 * n + 1.
 *
 * A stack is one DistributedBeadingStrategy wrapped in meta-strategies; each
 * meta-strategy owns the strategy it wraps (its parent) and adjusts the
 * parent's answers. A stack is queried only through its outermost strategy,
 * is not changed after it is built, and is used by one thread.
 */
class BeadingStrategy
{
public:
    virtual ~BeadingStrategy() = default;

    BeadingStrategy(const BeadingStrategy&) = delete;
    BeadingStrategy& operator=(const BeadingStrategy&) = delete;

    //! The beads across \p thickness when \p bead_count of them are wanted.
    virtual Beading compute(coord_t thickness, coord_t bead_count) const = 0;

    //! The thickness at which \p bead_count beads all have their preferred width.
    virtual coord_t getOptimalThickness(coord_t bead_count) const;

    //! The thickness at which the bead count steps from \p lower_bead_count to one more.
    virtual coord_t getTransitionThickness(coord_t lower_bead_count) const;

    //! The number of beads that suits \p thickness best.
    virtual coord_t getOptimalBeadCount(coord_t thickness) const = 0;

    //! The skeleton length over which a step from \p lower_bead_count to one more is spread.
    virtual coord_t getTransitioningLength(coord_t lower_bead_count) const;

    /*!
     * Where, as a fraction from 0 to 1, a transition from \p lower_bead_count
     * is anchored between the two optimal thicknesses.
     */
    virtual double getTransitionAnchorPos(coord_t lower_bead_count) const;

    //! Thicknesses at which the beading changes other than by a counted transition.
    virtual std::vector<coord_t> getNonlinearThicknesses(coord_t lower_bead_count) const;

    //! The names of the stack from the outside in; for diagnostics only.
    virtual std::string toString() const;

    const std::string& getName() const { return name; }
    coord_t getOptimalWidth() const { return optimal_width; }
    double getSplitMiddleThreshold() const { return split_middle_threshold; }
    double getAddMiddleThreshold() const { return add_middle_threshold; }
    coord_t getDefaultTransitionLength() const { return default_transition_length; }
    //! Radians, in [0, 2π).
    double getTransitioningAngle() const { return transitioning_angle; }

protected:
    /*!
     * \param transitioning_angle radians; reduced into [0, 2π).
     */
    BeadingStrategy(coord_t optimal_width, double split_middle_threshold, double add_middle_threshold, coord_t default_transition_length, double transitioning_angle);

    //! A meta-strategy starts as a copy of its parent's six base fields, the name included.
    explicit BeadingStrategy(const BeadingStrategy* parent);

    std::string name;
    coord_t optimal_width; //!< Preferred bead width.
    double split_middle_threshold; //!< Fraction of optimal_width; odd to even count (the middle bead splits).
    double add_middle_threshold; //!< Fraction of optimal_width; even to odd count (a middle bead is added).
    coord_t default_transition_length; //!< Skeleton length over which a count change is spread.
    double transitioning_angle; //!< Radians, in [0, 2π).
};

/*!
 * The base of every stack: beads of the preferred width, the surplus or
 * shortage shared out with weights that fall off from the middle bead.
 */
class DistributedBeadingStrategy final : public BeadingStrategy
{
public:
    DistributedBeadingStrategy(coord_t optimal_width, coord_t default_transition_length, double transitioning_angle, double split_middle_threshold, double add_middle_threshold, double distribution_falloff);

    Beading compute(coord_t thickness, coord_t bead_count) const override;
    coord_t getOptimalBeadCount(coord_t thickness) const override;

protected:
    //! How quickly the share of the surplus falls off away from the middle bead.
    double distribution_falloff;
};

/*!
 * Gives the two outermost beads their own preferred width and leaves the
 * inner beads to the parent.
 */
class RedistributeBeadingStrategy final : public BeadingStrategy
{
public:
    RedistributeBeadingStrategy(coord_t optimal_width_outer, double min_outer_width_ratio, BeadingStrategyPtr parent);

    Beading compute(coord_t thickness, coord_t bead_count) const override;
    coord_t getOptimalThickness(coord_t bead_count) const override;
    coord_t getTransitionThickness(coord_t lower_bead_count) const override;
    coord_t getOptimalBeadCount(coord_t thickness) const override;
    coord_t getTransitioningLength(coord_t lower_bead_count) const override;
    double getTransitionAnchorPos(coord_t lower_bead_count) const override;
    std::string toString() const override;

protected:
    BeadingStrategyPtr parent;
    coord_t optimal_width_outer; //!< Preferred width of the outermost beads.
    double min_outer_width_ratio; //!< Below optimal_width_outer × this ratio no bead is printed at all.
};

/*!
 * Prints parts thinner than one inner bead width as a single bead, at least
 * min_output_width wide, as long as they are at least min_input_width thick.
 */
class WideningBeadingStrategy final : public BeadingStrategy
{
public:
    WideningBeadingStrategy(BeadingStrategyPtr parent, coord_t min_input_width, coord_t min_output_width);

    Beading compute(coord_t thickness, coord_t bead_count) const override;
    coord_t getOptimalThickness(coord_t bead_count) const override;
    coord_t getTransitionThickness(coord_t lower_bead_count) const override;
    coord_t getOptimalBeadCount(coord_t thickness) const override;
    coord_t getTransitioningLength(coord_t lower_bead_count) const override;
    double getTransitionAnchorPos(coord_t lower_bead_count) const override;
    std::vector<coord_t> getNonlinearThicknesses(coord_t lower_bead_count) const override;
    std::string toString() const override;

protected:
    BeadingStrategyPtr parent;
    coord_t min_input_width; //!< Thinner parts get no bead.
    coord_t min_output_width; //!< The narrowest bead printed for a thin part.
};

/*!
 * Moves the centre line of the outer wall inward by outer_wall_offset,
 * never beyond the middle of the thickness.
 */
class OuterWallInsetBeadingStrategy final : public BeadingStrategy
{
public:
    OuterWallInsetBeadingStrategy(coord_t outer_wall_offset, BeadingStrategyPtr parent);

    Beading compute(coord_t thickness, coord_t bead_count) const override;
    coord_t getOptimalThickness(coord_t bead_count) const override;
    coord_t getTransitionThickness(coord_t lower_bead_count) const override;
    coord_t getOptimalBeadCount(coord_t thickness) const override;
    coord_t getTransitioningLength(coord_t lower_bead_count) const override;
    std::string toString() const override;

protected:
    BeadingStrategyPtr parent;
    coord_t outer_wall_offset;
};

/*!
 * Caps the bead count at max_bead_count. Thicker parts get the capped
 * beading with the rest left over, and zero-width marker beads mark the
 * inner edge of the walls on each side; the wall generator takes its inner
 * contour from the lines those markers form.
 */
class LimitedBeadingStrategy final : public BeadingStrategy
{
public:
    LimitedBeadingStrategy(coord_t max_bead_count, BeadingStrategyPtr parent);

    Beading compute(coord_t thickness, coord_t bead_count) const override;
    coord_t getOptimalThickness(coord_t bead_count) const override;
    coord_t getTransitionThickness(coord_t lower_bead_count) const override;
    coord_t getOptimalBeadCount(coord_t thickness) const override;
    coord_t getTransitioningLength(coord_t lower_bead_count) const override;
    double getTransitionAnchorPos(coord_t lower_bead_count) const override;
    std::string toString() const override;

protected:
    coord_t max_bead_count;
    BeadingStrategyPtr parent;

private:
    //! Inserts a zero-width bead at \p index (clamped to the bead list) at \p location.
    static void insertMarker(Beading& beading, coord_t index, coord_t location);
    //! The inner edge of the beads on the first side: the edge of bead max_bead_count / 2 − 1, or 0 without it.
    coord_t firstSideInnerEdge(const Beading& beading) const;
};

} // namespace plyra

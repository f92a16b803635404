// BeadingStrategyFactory: builds the stack of beading strategies for one outline.
#pragma once

#include "walls/beading_strategy.h"

namespace plyra
{

class BeadingStrategyFactory
{
public:
    /*!
     * A new stack, outermost strategy first: distributed, redistribute,
     * widening (with \p print_thin_walls), outer wall inset (with a positive
     * \p outer_wall_offset) and limited, each wrapping the one before.
     * Lengths in microns, the angle in radians, thresholds and the ratio as
     * fractions.
     */
    static BeadingStrategyPtr makeStrategy(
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
        double minimum_variable_line_ratio);
};

} // namespace plyra

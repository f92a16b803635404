// SkeletalTrapezoidationJoint: the data of a node of the skeletal trapezoidation graph.
#pragma once

#include "walls/beading_strategy.h"
#include "geometry/intpoint.h"

#include <memory>

namespace plyra
{

class SkeletalTrapezoidationJoint
{
public:
    /*!
     * A beading computed at one node and carried along the skeleton. Owned by
     * the beading step for its duration; nodes refer to it weakly.
     */
    struct BeadingPropagation
    {
        Beading beading;
        coord_t dist_to_bottom_source = 0; //!< Skeleton length travelled upward from where it was computed.
        coord_t dist_from_top_source = 0; //!< Skeleton length travelled downward from where it was computed.
        bool is_upward_propagated_only = false; //!< A copy made by upward propagation.

        explicit BeadingPropagation(const Beading& beading) : beading(beading) {}
    };

    coord_t distance_to_boundary = -1; //!< R; −1 until computed.
    coord_t bead_count = -1; //!< −1 until assigned.
    float transition_ratio = 0; //!< Fraction of a bead-count transition in progress here.

    //! True while the beading step that owns this node's beading is running.
    bool hasBeading() const { return ! beading.expired(); }
    std::shared_ptr<BeadingPropagation> getBeading() const { return beading.lock(); }
    //! Refers to \p storage weakly; the caller keeps it alive.
    void setBeading(const std::shared_ptr<BeadingPropagation>& storage) { beading = storage; }

private:
    std::weak_ptr<BeadingPropagation> beading;
};

} // namespace plyra

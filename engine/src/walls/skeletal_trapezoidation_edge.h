// SkeletalTrapezoidationEdge: the data of a half-edge of the skeletal trapezoidation graph.
#pragma once

#include "geometry/extrusion_junction.h"
#include "geometry/intpoint.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace plyra
{

class SkeletalTrapezoidationEdge
{
public:
    enum class EdgeType : std::int32_t
    {
        NORMAL = 0, //!< Skeleton edge from the Voronoi diagram.
        EXTRA_VD = 1, //!< Rib to the boundary made while the graph is built.
        TRANSITION_END = 2, //!< Rib to the boundary made when a node is inserted later.
    };

    //! The middle of a bead-count transition on an edge.
    struct TransitionMiddle
    {
        coord_t pos; //!< Distance along the edge from its `from` node.
        int lower_bead_count;
        coord_t feature_radius; //!< The distance to boundary at which the transition sits.
        TransitionMiddle(coord_t pos, int lower_bead_count, coord_t feature_radius) : pos(pos), lower_bead_count(lower_bead_count), feature_radius(feature_radius) {}
    };

    //! One end of a bead-count transition on an edge.
    struct TransitionEnd
    {
        coord_t pos; //!< Distance along the edge from its `from` node.
        int lower_bead_count;
        bool is_lower_end;
        TransitionEnd(coord_t pos, int lower_bead_count, bool is_lower_end) : pos(pos), lower_bead_count(lower_bead_count), is_lower_end(is_lower_end) {}
    };

    // Lists keep element positions stable under insertion and erasure, which
    // references into them rely on.
    using TransitionMiddles = std::list<TransitionMiddle>;
    using TransitionEnds = std::list<TransitionEnd>;
    using Junctions = std::vector<ExtrusionJunction>;

    SkeletalTrapezoidationEdge() = default;
    explicit SkeletalTrapezoidationEdge(EdgeType type) : type(type) {}

    EdgeType type = EdgeType::NORMAL;

    //! Whether is_central has been decided.
    bool centralIsSet() const { return is_central != -1; }
    bool isCentral() const { return is_central == 1; }
    void setIsCentral(bool b) { is_central = b ? 1 : 0; }

    // The lists below are owned by the pipeline step that makes them; the
    // edge only refers to them weakly, so they vanish when that step ends.

    //! The transition list is alive and (\p ignore_empty or it holds a middle).
    bool hasTransitions(bool ignore_empty = false) const
    {
        const std::shared_ptr<TransitionMiddles> list = transitions.lock();
        return list && (ignore_empty || ! list->empty());
    }
    void setTransitions(const std::shared_ptr<TransitionMiddles>& storage) { transitions = storage; }
    std::shared_ptr<TransitionMiddles> getTransitions() const { return transitions.lock(); }

    bool hasTransitionEnds() const
    {
        const std::shared_ptr<TransitionEnds> list = transition_ends.lock();
        return list && ! list->empty();
    }
    void setTransitionEnds(const std::shared_ptr<TransitionEnds>& storage) { transition_ends = storage; }
    std::shared_ptr<TransitionEnds> getTransitionEnds() const { return transition_ends.lock(); }

    bool hasExtrusionJunctions() const
    {
        const std::shared_ptr<Junctions> list = extrusion_junctions.lock();
        return list && ! list->empty();
    }
    void setExtrusionJunctions(const std::shared_ptr<Junctions>& storage) { extrusion_junctions = storage; }
    std::shared_ptr<Junctions> getExtrusionJunctions() const { return extrusion_junctions.lock(); }

    //! −1 not set, 0 not central, 1 central.
    std::int32_t is_central = -1;

private:
    std::weak_ptr<TransitionMiddles> transitions;
    std::weak_ptr<TransitionEnds> transition_ends;
    std::weak_ptr<Junctions> extrusion_junctions;
};

} // namespace plyra

// SkeletalTrapezoidation: central regions, bead counts and bead-count transitions on the skeleton.
#include "walls/skeletal_trapezoidation.h"

#include "utils/logoutput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

namespace plyra
{

namespace
{

// Once-per-process messages, shared by all threads.
std::atomic_flag voronoi_edge_without_twin_warned = ATOMIC_FLAG_INIT;
std::atomic_flag local_maximum_without_distance_warned = ATOMIC_FLAG_INIT;
std::atomic_flag equal_distance_bead_count_warned = ATOMIC_FLAG_INIT;
std::atomic_flag segment_overlap_reported = ATOMIC_FLAG_INIT;
std::atomic_flag mid_beyond_upper_end_reported = ATOMIC_FLAG_INIT;
std::atomic_flag mid_below_lower_end_reported = ATOMIC_FLAG_INIT;
std::atomic_flag mid_out_of_bounds_warned = ATOMIC_FLAG_INIT;
std::atomic_flag start_beyond_edge_warned = ATOMIC_FLAG_INIT;
std::atomic_flag end_in_noncentral_warned = ATOMIC_FLAG_INIT;
std::atomic_flag recursion_limit_warned = ATOMIC_FLAG_INIT;

/*
 * The distance-limited walks below recurse along the skeleton. Edges of
 * length 0 (or a damaged ring) could keep them from ever covering their
 * distance, so each walk also gives up beyond this depth: far more nodes than
 * any real transition spans, far fewer frames than the stack holds.
 */
constexpr int max_walk_depth = 5000;

// Gives true once a walk must stop. A depth of 5000 still passes and 5001 does not. Each caller
// then returns its own neutral answer, false or an empty list, so that a cut-off walk changes
// nothing at its deepest node.
bool tooDeep(int depth)
{
    if (depth <= max_walk_depth)
    {
        return false;
    }
    if (! recursion_limit_warned.test_and_set())
    {
        logWarning("A walk along the wall skeleton went deeper than %d edges; it is cut short.\n", max_walk_depth);
    }
    return true;
}

// Half the local wall thickness, which is why callers double it before asking the beading strategy
// for a bead count. A negative value means the distance has not been computed yet, see
// updateBeadCount().
coord_t R(const SkeletonNode* node)
{
    return node->data.distance_to_boundary;
}

coord_t edgeLength(const SkeletonEdge& edge)
{
    return vSize(edge.to->p - edge.from->p);
}

//! Whether some outgoing edge after \p edge (at edge.to) is central.
bool hasCentralOutgoingAfter(const SkeletonEdge& edge)
{
    // The callback returns false to end the iteration, so the search stops at the first central
    // edge and a later non-central one cannot overwrite the result.
    bool found = false;
    forEachOutgoingAfter(
        edge,
        [&](const SkeletonEdge& outgoing)
        {
            found = outgoing.data.isCentral();
            return ! found;
        });
    return found;
}

} // namespace

// ---------------------------------------------------------------- central regions and bead counts

void SkeletalTrapezoidation::updateIsCentral()
{
    // Thickness at which the count goes from 0 to 1 bead, halved to compare it with a distance to
    // the boundary. An edge with both ends below it is too thin for a bead.
    const coord_t outer_edge_filter_length = beading_strategy.getTransitionThickness(0) / 2;
    // Largest rise in distance per unit of edge length that still counts as central. With a
    // transitioning angle of 60 degrees the sine of the half angle is 0.5, so an edge of length
    // 1000 must change by less than 500.
    const float cap = static_cast<float>(std::sin(beading_strategy.getTransitioningAngle() * 0.5));
    for (edge_t& edge : graph.edges)
    {
        if (edge.twin == nullptr)
        {
            if (! voronoi_edge_without_twin_warned.test_and_set())
            {
                logWarning("Encountered a Voronoi edge without twin!");
            }
            continue;
        }
        // The second half-edge of a pair copies the answer of the first. Both halves have to
        // agree, because later steps walk the skeleton in either direction and test whichever half
        // they are on.
        if (edge.twin->data.centralIsSet())
        {
            edge.data.setIsCentral(edge.twin->data.isCentral());
        }
        else if (edge.data.type == SkeletalTrapezoidationEdge::EdgeType::EXTRA_VD)
        {
            edge.data.setIsCentral(false);
        }
        else if (std::max(R(edge.from), R(edge.to)) < outer_edge_filter_length)
        {
            edge.data.setIsCentral(false);
        }
        else
        {
            // The distance to the boundary changes slowly along a central edge.
            const float delta_R = static_cast<float>(std::llabs(R(edge.to) - R(edge.from)));
            const float length = static_cast<float>(edgeLength(edge));
            // The comparison is strict and delta_R is not negative, so an edge of length 0 never
            // becomes central here.
            edge.data.setIsCentral(delta_R < length * cap);
        }
    }
}

// Needs the central flags from updateIsCentral(). Setting just the end node of each edge is
// enough: the start node is the end of the twin, which carries the same flag. Nodes reached by
// neither loop keep the count they had.
void SkeletalTrapezoidation::updateBeadCount()
{
    for (edge_t& edge : graph.edges)
    {
        if (edge.data.isCentral())
        {
            edge.to->data.bead_count = beading_strategy.getOptimalBeadCount(R(edge.to) * 2);
        }
    }

    // Local maxima need a bead count even where no central edge reaches them.
    for (node_t& node : graph.nodes)
    {
        if (! node.isLocalMaximum())
        {
            continue;
        }
        if (node.data.distance_to_boundary < 0)
        {
            if (! local_maximum_without_distance_warned.test_and_set())
            {
                logWarning("Distance to boundary not yet computed for local maximum!\n");
            }
            // Estimate from the neighbours: the distance to the boundary cannot exceed a
            // neighbour's distance plus the way to it. Neighbours at 300 over an edge of 200 and
            // at 450 over an edge of 100 give min(500, 550) = 500. A node without outgoing edges
            // gets 0.
            coord_t dist = std::numeric_limits<coord_t>::max();
            forEachOutgoing(
                node,
                [&](const SkeletonEdge& outgoing)
                {
                    dist = std::min(dist, R(outgoing.to) + edgeLength(outgoing));
                    return true;
                });
            node.data.distance_to_boundary = dist == std::numeric_limits<coord_t>::max() ? 0 : dist;
        }
        node.data.bead_count = beading_strategy.getOptimalBeadCount(node.data.distance_to_boundary * 2);
    }
}

// Closes short non-central gaps between central regions. From each edge that ends a region a walk
// looks for the next node with a bead count, and the edges in between become central if the two
// counts fit. Edges marked on the way are already central for the rest of this loop.
void SkeletalTrapezoidation::filterNoncentralRegions()
{
    for (edge_t& edge : graph.edges)
    {
        // Only edges that end a central region.
        if (! edge.data.isCentral() || (edge.next != nullptr && hasCentralOutgoingAfter(edge)))
        {
            continue;
        }
        if (edge.to->data.bead_count < 0 && edge.to->data.distance_to_boundary != 0)
        {
            logWarning("Encountered an uninitialized bead at the boundary!\n");
        }
        // The last argument limits the gap to less than 400 units, but applies just where the bead
        // counts on both sides differ.
        filterNoncentralRegions(&edge, edge.to->data.bead_count, 0, 400);
    }
}

// Walks on from to_edge->to through nodes without a bead count and returns whether the gap was
// closed. The edges are marked while the recursion unwinds, so a walk that fails further on leaves
// the nearer edges untouched.
bool SkeletalTrapezoidation::filterNoncentralRegions(edge_t* to_edge, coord_t bead_count, coord_t traveled_dist, coord_t max_dist, int depth)
{
    if (tooDeep(depth))
    {
        return false;
    }
    edge_t* next_edge = nullptr;
    forEachOutgoingAfter(
        *to_edge,
        [&](edge_t& outgoing)
        {
            // Follows a single edge, the first that does not descend towards the boundary. An edge
            // shorter than 10 units is accepted even if it descends, since so small a drop says
            // little about the direction.
            if (R(outgoing.to) >= R(to_edge->to) || SkeletalTrapezoidationGraph::shorterThen(outgoing.to->p - outgoing.from->p, 10))
            {
                next_edge = &outgoing;
                return false;
            }
            return true;
        });
    if (next_edge == nullptr)
    {
        return false;
    }

    const coord_t length = vSize(next_edge->to->p - to_edge->to->p);
    bool dissolve = false;
    const coord_t next_bead_count = next_edge->to->data.bead_count;
    if (next_bead_count == bead_count)
    {
        dissolve = true;
    }
    else if (next_bead_count < 0)
    {
        dissolve = filterNoncentralRegions(next_edge, bead_count, traveled_dist + length, max_dist, depth + 1);
    }
    else
    {
        // Counts that differ by one are joined if the gap is short enough. Coming from 3 beads, a
        // node with 4 at a total of 350 closes a gap limited to 400; a node with 5 does not, nor
        // does one with 4 at 400.
        dissolve = traveled_dist + length < max_dist && std::llabs(next_bead_count - bead_count) == 1;
    }

    if (dissolve)
    {
        next_edge->data.setIsCentral(true);
        if (next_edge->twin != nullptr)
        {
            next_edge->twin->data.setIsCentral(true);
        }
        // Nodes inside the gap had no count until now, so it is taken from their own thickness and
        // not copied from either side. The far node is recomputed in the same way.
        next_edge->to->data.bead_count = beading_strategy.getOptimalBeadCount(R(next_edge->to) * 2);
        next_edge->to->data.transition_ratio = 0;
    }
    return dissolve;
}

// ---------------------------------------------------------------- transitions

void SkeletalTrapezoidation::generateTransitioningRibs()
{
    // Both owner lists live until the end of this step; every reference the
    // edges hold to them expires with them.
    TransitionMiddleOwners edge_transitions;
    // The order of the four steps matters. Filtering changes bead counts and removes middles, so
    // it has to come before the ends are derived from them. Applying comes last because it splits
    // edges, while all positions are measured along unsplit ones.
    generateTransitionMids(edge_transitions);
    filterTransitionMids();

    TransitionEndOwners edge_transition_ends;
    generateAllTransitionEnds(edge_transition_ends);
    applyTransitions(edge_transition_ends);
}

void SkeletalTrapezoidation::generateTransitionMids(TransitionMiddleOwners& edge_transitions)
{
    for (edge_t& edge : graph.edges)
    {
        if (! edge.data.isCentral())
        {
            continue;
        }
        const coord_t start_R = R(edge.from);
        const coord_t end_R = R(edge.to);
        const coord_t start_bead_count = edge.from->data.bead_count;
        const coord_t end_bead_count = edge.to->data.bead_count;

        // Leaving here also keeps the division by end_R - start_R below from dividing by zero.
        if (start_R == end_R)
        {
            if (start_bead_count != end_bead_count && ! equal_distance_bead_count_warned.test_and_set())
            {
                logWarning(
                    "Bead count %lld is different from %lld even though distance to boundary is the same.",
                    static_cast<long long>(start_bead_count),
                    static_cast<long long>(end_bead_count));
            }
            continue;
        }
        // Only upward half-edges carry transitions.
        if (start_R > end_R || start_bead_count == end_bead_count)
        {
            // The other half-edge of the pair handles the same stretch, so a transition is stored
            // once, with its position measured from the end nearer to the boundary.
            continue;
        }

        if ((beading_strategy.getOptimalBeadCount(start_R * 2) < start_bead_count || beading_strategy.getOptimalBeadCount(end_R * 2) < end_bead_count)
            && ! segment_overlap_reported.test_and_set())
        {
            logError("transitioning segment overlap! (?)\n");
        }

        const coord_t edge_size = vSize(edge.from->p - edge.to->p);
        // One middle per bead added: going from 2 to 4 beads gives middles with lower counts 2 and
        // 3. They are appended in that order, and filterTransitionMids() and isGoingDown() rely on
        // it when they take the front as nearest to the lower end.
        for (coord_t lower = start_bead_count; lower < end_bead_count; lower++)
        {
            coord_t mid_R = beading_strategy.getTransitionThickness(lower) / 2;
            // This clamp and the one below keep the middle between the two nodes even when a
            // node's bead count does not match its thickness, so that mid_pos stays within 0 and
            // edge_size.
            if (mid_R > end_R)
            {
                if (! mid_beyond_upper_end_reported.test_and_set())
                {
                    logError("transition on segment lies outside of segment!\n");
                }
                mid_R = end_R;
            }
            if (mid_R < start_R)
            {
                if (! mid_below_lower_end_reported.test_and_set())
                {
                    logError("transition on segment lies outside of segment!\n");
                }
                mid_R = start_R;
            }
            // Linear interpolation along the edge. With distances of 200 and 600 at the ends, a
            // length of 1000 and mid_R 300, the middle lies at 100 * 1000 / 400 = 250. Multiplying
            // first keeps the precision of the integer division.
            const coord_t mid_pos = (mid_R - start_R) * edge_size / (end_R - start_R);
            if ((mid_pos < 0 || mid_pos > edge_size) && ! mid_out_of_bounds_warned.test_and_set())
            {
                logWarning("Transition mid is out of bounds of the edge.");
            }

            // The list is created with the first middle, so edges without transitions have none.
            // The owner list must receive it as well, because that is what keeps it alive until
            // the ribs are done.
            std::shared_ptr<TransitionMiddles> transitions = edge.data.getTransitions();
            if (! transitions)
            {
                transitions = std::make_shared<TransitionMiddles>();
                edge_transitions.push_back(transitions);
                edge.data.setTransitions(transitions);
            }
            transitions->emplace_back(mid_pos, static_cast<int>(lower), mid_R);
        }
    }
}

// Removes transitions that are undone again too soon, or that have no room before the central
// region ends. Just the outermost middles of an edge are examined, the last one towards the upper
// node and the first one towards the lower node. Node bead counts are adjusted along with each
// removal so that both keep telling the same story.
void SkeletalTrapezoidation::filterTransitionMids()
{
    // Erases the referenced middles, skipping \p keep (handled by the caller)
    // and any middle reached twice.
    const auto erase_refs = [](const std::vector<TransitionMidRef>& refs, const SkeletalTrapezoidationEdge::TransitionMiddle* keep)
    {
        std::unordered_set<const SkeletalTrapezoidationEdge::TransitionMiddle*> erased;
        for (const TransitionMidRef& ref : refs)
        {
            const SkeletalTrapezoidationEdge::TransitionMiddle* address = &*ref.transition_it;
            if (address == keep || ! erased.insert(address).second)
            {
                continue;
            }
            const std::shared_ptr<TransitionMiddles> list = ref.edge->data.getTransitions();
            if (list)
            {
                list->erase(ref.transition_it);
            }
        }
    };

    for (edge_t& edge : graph.edges)
    {
        const std::shared_ptr<TransitionMiddles> transitions = edge.data.getTransitions();
        if (! transitions || transitions->empty())
        {
            continue;
        }
        const coord_t ab_size = edgeLength(edge);

        // The upper side.
        {
            const TransitionMiddles::iterator last_it = std::prev(transitions->end());
            const SkeletalTrapezoidationEdge::TransitionMiddle last = *last_it;
            // The walk starts at the upper node, with the stretch from the middle to that node
            // already travelled. For a middle at 900 on an edge of 1000 that is 100.
            const std::vector<TransitionMidRef> refs = dissolveNearbyTransitions(&edge, last, ab_size - last.pos, transition_filter_dist, true);
            bool dissolve_back = ! refs.empty();
            for (size_t i = 0; i < refs.size(); i++)
            {
                // The region above the middle falls back to the lower count. The first call
                // recolours it; repeated calls find the starting node already changed and return
                // at once.
                dissolveBeadCountRegion(&edge, last.lower_bead_count + 1, last.lower_bead_count);
            }
            erase_refs(refs, &*last_it);

            const coord_t lower = last.lower_bead_count;
            // Part of the transition length that lies above the middle. With an anchor position of
            // 0.25 and a length of 1000 it is 750, which leaves 250 for the lower side further
            // down.
            const coord_t upper_half = static_cast<coord_t>((1.0 - beading_strategy.getTransitionAnchorPos(lower)) * beading_strategy.getTransitioningLength(lower));
            // The call is made even if dissolve_back is already true, because it also rewrites the
            // bead counts of a central region that ends too soon.
            dissolve_back |= filterEndOfCentralTransition(&edge, ab_size - last.pos, upper_half, lower);
            if (dissolve_back)
            {
                transitions->erase(last_it);
                // The lower side reads the first middle, so it must not be reached with an empty
                // list.
                if (transitions->empty())
                {
                    continue;
                }
            }
        }

        // The lower side.
        if (edge.twin == nullptr)
        {
            continue;
        }
        {
            const TransitionMiddles::iterator first_it = transitions->begin();
            const SkeletalTrapezoidationEdge::TransitionMiddle first = *first_it;
            // Mirror image of the upper side: the twin leads down to the lower node, the distance
            // travelled is first.pos, and the region below is raised to the higher count.
            const std::vector<TransitionMidRef> refs = dissolveNearbyTransitions(edge.twin, first, first.pos, transition_filter_dist, false);
            bool dissolve_front = ! refs.empty();
            for (size_t i = 0; i < refs.size(); i++)
            {
                dissolveBeadCountRegion(edge.twin, first.lower_bead_count, first.lower_bead_count + 1);
            }
            erase_refs(refs, &*first_it);

            const coord_t lower = first.lower_bead_count;
            const coord_t lower_half = static_cast<coord_t>(beading_strategy.getTransitionAnchorPos(lower) * beading_strategy.getTransitioningLength(lower));
            dissolve_front |= filterEndOfCentralTransition(edge.twin, first.pos, lower_half, lower + 1);
            if (dissolve_front)
            {
                transitions->erase(first_it);
            }
        }
    }
}

// Collects the transitions of the same lower count that lie within max_dist beyond edge_to_start.
// The result is all or nothing: it is filled if each central branch meets such a transition in
// time, and empty if one branch does not, if no central edge follows, or if the width would
// deviate too much.
std::vector<SkeletalTrapezoidation::TransitionMidRef> SkeletalTrapezoidation::dissolveNearbyTransitions(
    edge_t* edge_to_start,
    const SkeletalTrapezoidationEdge::TransitionMiddle& origin_transition,
    coord_t traveled_dist,
    coord_t max_dist,
    bool going_up,
    int depth)
{
    std::vector<TransitionMidRef> to_be_dissolved;
    if (traveled_dist > max_dist || tooDeep(depth))
    {
        return to_be_dissolved;
    }
    bool should_dissolve = true;
    bool too_long = false;
    forEachOutgoingAfter(
        *edge_to_start,
        [&](edge_t& edge)
        {
            if (! edge.data.isCentral())
            {
                return true;
            }
            const coord_t ab_size = edgeLength(edge);
            const bool is_aligned = edge.isUpward();
            edge_t* aligned_edge = is_aligned ? &edge : edge.twin;
            bool seen_transition_on_this_edge = false;

            const coord_t radius_here = R(edge.from);
            // Parity of the count the region would get. Going up it becomes the lower count, going
            // down the lower count plus one. With a lower count of 3 the result is 3, odd, going
            // up and 4, even, going down.
            const bool dissolve_result_is_odd = ((origin_transition.lower_bead_count % 2) != 0) == going_up;
            const coord_t width_deviation = std::llabs(origin_transition.feature_radius - radius_here);
            // An odd count has one bead in the centre that takes up the change from both sides,
            // while an even count shares it between two. A radius that differs by 30 thus changes
            // a line by 60 or by 30.
            const coord_t line_width_deviation = dissolve_result_is_odd ? width_deviation * 2 : width_deviation;
            if (line_width_deviation > allowed_filter_deviation)
            {
                should_dissolve = false;
            }

            if (should_dissolve && aligned_edge != nullptr && aligned_edge->data.hasTransitions())
            {
                const std::shared_ptr<TransitionMiddles> transitions = aligned_edge->data.getTransitions();
                for (auto it = transitions->begin(); it != transitions->end(); ++it)
                {
                    // Positions are stored from the lower node. On a walk downwards they have to
                    // be mirrored: 300 on an edge of 1000 is met after 700.
                    const coord_t pos = is_aligned ? it->pos : ab_size - it->pos;
                    if (traveled_dist + pos < max_dist && it->lower_bead_count == origin_transition.lower_bead_count)
                    {
                        to_be_dissolved.push_back(TransitionMidRef{ aligned_edge, it });
                        seen_transition_on_this_edge = true;
                    }
                }
            }
            // A branch is followed further only until it meets its first matching transition,
            // since the region to dissolve ends there.
            if (should_dissolve && ! seen_transition_on_this_edge)
            {
                const std::vector<TransitionMidRef> further = dissolveNearbyTransitions(&edge, origin_transition, traveled_dist + ab_size, max_dist, going_up, depth + 1);
                if (further.empty())
                {
                    // The region is too long in this direction to be dissolved at all.
                    too_long = true;
                    return false;
                }
                to_be_dissolved.insert(to_be_dissolved.end(), further.begin(), further.end());
            }
            return true;
        });
    // Partial results are dropped, because recolouring a region that stays open on one side would
    // leave a change of bead count without a transition.
    if (too_long || ! should_dissolve)
    {
        to_be_dissolved.clear();
    }
    return to_be_dissolved;
}

void SkeletalTrapezoidation::dissolveBeadCountRegion(edge_t* edge_to_start, coord_t from_bead_count, coord_t to_bead_count)
{
    if (from_bead_count == to_bead_count)
    {
        return; // Nothing changes, and the walk would never stop.
    }
    // Every node of the region reached through central edges gets the new count.
    std::vector<edge_t*> todo{ edge_to_start };
    // Uses its own stack instead of recursion, so the size of the region does not matter for the
    // call stack. The changed count doubles as the visited mark: a node reached again through a
    // ring no longer has from_bead_count and is passed over.
    while (! todo.empty())
    {
        edge_t* edge = todo.back();
        todo.pop_back();
        if (edge->to->data.bead_count != from_bead_count)
        {
            continue;
        }
        edge->to->data.bead_count = to_bead_count;
        forEachOutgoingAfter(
            *edge,
            [&](edge_t& outgoing)
            {
                if (outgoing.data.isCentral())
                {
                    todo.push_back(&outgoing);
                }
                return true;
            });
    }
}

// Returns whether the central region ends within max_dist, in which case the transition has no
// room to complete. For a middle 100 before the node and a limit of 300, a last central edge of
// 150 ends at 250 and the transition is dissolved.
bool SkeletalTrapezoidation::filterEndOfCentralTransition(edge_t* edge_to_start, coord_t traveled_dist, coord_t max_dist, coord_t replacing_bead_count, int depth)
{
    if (traveled_dist > max_dist || tooDeep(depth))
    {
        return false;
    }
    bool is_end_of_central = true;
    bool should_dissolve = false;
    forEachOutgoingAfter(
        *edge_to_start,
        [&](edge_t& edge)
        {
            if (edge.data.isCentral())
            {
                const coord_t new_traveled_dist = traveled_dist + edgeLength(edge);
                // Each central branch is visited even after one has ended early, so that the nodes
                // on all such branches are rewritten.
                should_dissolve |= filterEndOfCentralTransition(&edge, new_traveled_dist, max_dist, replacing_bead_count, depth + 1);
                is_end_of_central = false;
            }
            return true;
        });
    if (is_end_of_central && traveled_dist < max_dist)
    {
        should_dissolve = true;
    }
    if (should_dissolve)
    {
        // Runs while the recursion unwinds: the nodes from the early end back to the start get the
        // replacing count, whereas a branch that is long enough keeps its own.
        edge_to_start->to->data.bead_count = replacing_bead_count;
    }
    return should_dissolve;
}

void SkeletalTrapezoidation::generateAllTransitionEnds(TransitionEndOwners& edge_transition_ends)
{
    for (edge_t& edge : graph.edges)
    {
        const std::shared_ptr<TransitionMiddles> transitions = edge.data.getTransitions();
        if (! transitions)
        {
            continue;
        }
        for (const SkeletalTrapezoidationEdge::TransitionMiddle& middle : *transitions)
        {
            generateTransitionEnds(edge, middle.pos, middle.lower_bead_count, edge_transition_ends);
        }
    }
}

// Splits the transition length around the middle by the anchor position. With an edge of 1000, a
// middle at 300, a length of 400 and an anchor of 0.25, the lower end runs on the twin from 700 to
// 800, which is 200 on this edge, and the upper end lies at 300 + 300 = 600.
void SkeletalTrapezoidation::generateTransitionEnds(edge_t& edge, coord_t mid_pos, coord_t lower_bead_count, TransitionEndOwners& edge_transition_ends)
{
    const coord_t ab_size = edgeLength(edge);
    const coord_t transition_length = beading_strategy.getTransitioningLength(lower_bead_count);
    const float transition_mid_position = static_cast<float>(beading_strategy.getTransitionAnchorPos(lower_bead_count));
    constexpr float inner_bead_width_ratio_after_transition = 1.0f;

    // The lower end, on the twin.
    if (edge.twin != nullptr)
    {
        const coord_t start_pos = ab_size - mid_pos;
        const coord_t transition_half_length = static_cast<coord_t>(transition_mid_position * static_cast<float>(transition_length));
        const coord_t end_pos = start_pos + transition_half_length;
        generateTransitionEnd(*edge.twin, start_pos, end_pos, transition_half_length, transition_mid_position, 0.0f, lower_bead_count, edge_transition_ends);
    }

    // The upper end.
    {
        const coord_t start_pos = mid_pos;
        const coord_t transition_half_length = static_cast<coord_t>(static_cast<float>(transition_length) * (1.0f - transition_mid_position));
        const coord_t end_pos = mid_pos + transition_half_length;
        generateTransitionEnd(
            edge, start_pos, end_pos, transition_half_length, transition_mid_position, inner_bead_width_ratio_after_transition, lower_bead_count, edge_transition_ends);
    }
}

// Places one end at end_pos, moving on to the following central edges if this one is too short.
// Rests run from 0 at the lower end to 1 at the upper end. The result is false once an end is
// recorded or the walk is refused, and true if no branch after the edge did either.
bool SkeletalTrapezoidation::generateTransitionEnd(
    edge_t& edge,
    coord_t start_pos,
    coord_t end_pos,
    coord_t transition_half_length,
    float start_rest,
    float end_rest,
    coord_t lower_bead_count,
    TransitionEndOwners& edge_transition_ends,
    int depth)
{
    const coord_t ab_size = edgeLength(edge);
    if (start_pos > ab_size && ! start_beyond_edge_warned.test_and_set())
    {
        logWarning("Start position of edge is beyond edge range.");
    }
    const bool going_up = end_rest > start_rest;

    if (! edge.data.isCentral())
    {
        if (! end_in_noncentral_warned.test_and_set())
        {
            logWarning("This function shouldn't generate ends in or beyond non-central regions.");
        }
        return false;
    }
    if (tooDeep(depth))
    {
        return false;
    }

    // An end exactly on the node still belongs to this edge. Otherwise the rest is interpolated at
    // the node: from 0.5 at 700 to 1 at 1100, an edge of 1000 gives 1 - 0.5 * 100 / 400 = 0.875.
    if (end_pos > ab_size)
    {
        // The end lies beyond this edge. Without a half length (a zero
        // transition length) the rest is already the end's.
        const float rest = start_pos == end_pos
                             ? end_rest
                             : end_rest - (start_rest - end_rest) * static_cast<float>(end_pos - ab_size) / static_cast<float>(start_pos - end_pos);

        // Counted before recursing, because the check for descending branches applies just where
        // the skeleton forks. A single continuation is followed without it.
        int central_count = 0;
        forEachOutgoingAfter(
            edge,
            [&](const edge_t& outgoing)
            {
                central_count += outgoing.data.isCentral() ? 1 : 0;
                return true;
            });

        bool is_only_going_down = true;
        bool has_recursed = false;
        forEachOutgoingAfter(
            edge,
            [&](edge_t& outgoing)
            {
                if (! outgoing.data.isCentral())
                {
                    return true;
                }
                if (central_count > 1 && going_up && isGoingDown(&outgoing, 0, end_pos - ab_size + transition_half_length, lower_bead_count))
                {
                    // Beyond a three-way junction the downward branch gets no upper end.
                    return true;
                }
                // The next edge starts at position 0 with the remaining distance, and with the
                // rest reached at the shared node, so the ratio continues without a jump.
                const bool is_going_down
                    = generateTransitionEnd(outgoing, 0, end_pos - ab_size, transition_half_length, rest, end_rest, lower_bead_count, edge_transition_ends, depth + 1);
                is_only_going_down &= is_going_down;
                has_recursed = true;
                return true;
            });
        // The node lies inside the transition, so it gets the lower count plus the fraction
        // reached. On the way up this is skipped if no branch took the transition further.
        if (! going_up || (has_recursed && ! is_only_going_down))
        {
            edge.to->data.transition_ratio = rest;
            edge.to->data.bead_count = lower_bead_count;
        }
        return is_only_going_down;
    }

    // The end lies on this edge: record it on the upward half-edge.
    const bool is_lower_end = end_rest == 0.0f;
    const bool is_upward = edge.isUpward();
    edge_t* upward_edge = is_upward ? &edge : edge.twin;
    const coord_t pos = is_upward ? end_pos : ab_size - end_pos;
    if (upward_edge == nullptr)
    {
        return false;
    }
    // Ends reached from several branches may meet on one edge, so an existing list is extended and
    // not replaced.
    std::shared_ptr<TransitionEnds> ends = upward_edge->data.getTransitionEnds();
    if (! ends || ends->empty())
    {
        ends = std::make_shared<TransitionEnds>();
        edge_transition_ends.push_back(ends);
        upward_edge->data.setTransitionEnds(ends);
    }
    // Keeps the smallest position in front but does not sort fully: adding 300 to 100 and 500
    // gives 100, 500, 300. applyTransitions() sorts the list before using it.
    if (ends->empty() || pos < ends->front().pos)
    {
        ends->emplace_front(pos, static_cast<int>(lower_bead_count), is_lower_end);
    }
    else
    {
        ends->emplace_back(pos, static_cast<int>(lower_bead_count), is_lower_end);
    }
    return false;
}

// Tells whether the branch drops back below the transition at lower_bead_count within max_dist.
// generateTransitionEnd() uses it to leave such a branch out at a junction. It changes nothing;
// the answer comes from bead counts, middles and the ratios written so far.
bool SkeletalTrapezoidation::isGoingDown(edge_t* outgoing, coord_t traveled_dist, coord_t max_dist, coord_t lower_bead_count, int depth) const
{
    // Reaching the boundary counts as going down.
    if (R(outgoing->to) == 0)
    {
        return true;
    }
    if (tooDeep(depth))
    {
        return false;
    }
    const bool is_upward = R(outgoing->to) >= R(outgoing->from);
    const edge_t* upward_edge = is_upward ? outgoing : outgoing->twin;
    const std::shared_ptr<TransitionMiddles> transitions = upward_edge != nullptr ? upward_edge->data.getTransitions() : nullptr;
    const bool has_transitions = transitions && ! transitions->empty();
    if (outgoing->to->data.bead_count > lower_bead_count + 1)
    {
        if (! has_transitions)
        {
            logWarning("If the bead count is going down there has to be a transition mid!");
        }
        return false;
    }
    const coord_t length = edgeLength(*outgoing);
    if (has_transitions)
    {
        // Takes the middle met first in walking direction and measures from where the walk entered
        // the edge. Walking down an edge of 1000, a middle stored at 700 is 300 away.
        const SkeletalTrapezoidationEdge::TransitionMiddle& mid = is_upward ? transitions->front() : transitions->back();
        if (mid.lower_bead_count == lower_bead_count
            && ((is_upward && mid.pos + traveled_dist < max_dist) || (! is_upward && length - mid.pos + traveled_dist < max_dist)))
        {
            return true;
        }
    }
    if (traveled_dist + length > max_dist)
    {
        return false;
    }
    // A node at exactly the lower count but with a positive ratio is part way through a
    // transition, so it does not count as down yet.
    if (outgoing->to->data.bead_count <= lower_bead_count && ! (outgoing->to->data.bead_count == lower_bead_count && outgoing->to->data.transition_ratio > 0.0f))
    {
        return true;
    }
    if (outgoing->next == nullptr)
    {
        return false;
    }
    bool is_only_going_down = true;
    bool has_recursed = false;
    forEachOutgoingAfter(
        *outgoing,
        [&](edge_t& next)
        {
            if (next.data.isCentral())
            {
                is_only_going_down &= isGoingDown(&next, traveled_dist + length, max_dist, lower_bead_count, depth + 1);
                has_recursed = true;
            }
            return true;
        });
    // Without a central continuation nothing has shown that the branch descends, so the initial
    // true must not be returned.
    return has_recursed && is_only_going_down;
}

void SkeletalTrapezoidation::applyTransitions(TransitionEndOwners& edge_transition_ends)
{
    // Move every end onto the upward half-edge of its pair.
    for (edge_t& edge : graph.edges)
    {
        if (edge.twin == nullptr || ! edge.twin->data.hasTransitionEnds())
        {
            continue;
        }
        const coord_t length = edgeLength(edge);
        const std::shared_ptr<TransitionEnds> twin_ends = edge.twin->data.getTransitionEnds();
        std::shared_ptr<TransitionEnds> ends = edge.data.getTransitionEnds();
        if (! ends)
        {
            ends = std::make_shared<TransitionEnds>();
            edge_transition_ends.push_back(ends);
            edge.data.setTransitionEnds(ends);
        }
        for (const SkeletalTrapezoidationEdge::TransitionEnd& end : *twin_ends)
        {
            // The twin runs the other way, so 200 on an edge of 1000 becomes 800. The bead count
            // and the kind of end do not depend on direction.
            ends->emplace_back(length - end.pos, end.lower_bead_count, end.is_lower_end);
        }
        // Emptied so that the ends of a pair sit on one half and the pair is not cut twice.
        twin_ends->clear();
    }

    // Edges appended by insertNode carry no ends and are passed over.
    for (edge_t& edge : graph.edges)
    {
        const std::shared_ptr<TransitionEnds> ends = edge.data.getTransitionEnds();
        if (! ends || ends->empty())
        {
            continue;
        }
        // The cuts must follow each other from the start node, since each insertNode() continues
        // on the edge returned by the previous one.
        ends->sort([](const SkeletalTrapezoidationEdge::TransitionEnd& a, const SkeletalTrapezoidationEdge::TransitionEnd& b) { return a.pos < b.pos; });

        // The end positions refer to the whole edge, so its nodes, direction and length are read
        // before the first insertion.
        node_t* const from = edge.from;
        node_t* const to = edge.to;
        const IntPoint a = from->p;
        const IntPoint ab = to->p - a;
        const coord_t ab_size = vSize(ab);
        edge_t* last_edge_replacing_input = &edge;
        for (const SkeletalTrapezoidationEdge::TransitionEnd& end : *ends)
        {
            const coord_t new_node_bead_count = end.is_lower_end ? end.lower_bead_count : end.lower_bead_count + 1;
            const coord_t end_pos = end.pos;
            node_t* close_node = end_pos < ab_size / 2 ? from : to;
            // An end close to a node that already has the right count needs no node of its own.
            // With a snap distance of 20, an end at 990 of 1000 uses the end node and clears its
            // ratio. If the count differs, a node is inserted even this close.
            if ((end_pos < snap_dist || end_pos > ab_size - snap_dist) && close_node->data.bead_count == new_node_bead_count)
            {
                close_node->data.transition_ratio = 0;
                continue;
            }
            const IntPoint mid = a + SkeletalTrapezoidationGraph::normal(ab, end_pos);
            last_edge_replacing_input = graph.insertNode(last_edge_replacing_input, mid, new_node_bead_count);
        }
    }
}

// Adds nodes where the thickness passes a value at which the beading strategy reports nonlinear
// behaviour, so that the beading is sampled there too and not just at the ends of a long edge.
void SkeletalTrapezoidation::generateExtraRibs()
{
    // Only the edges that exist now: insertNode appends at the back.
    const size_t edge_count = graph.edges.size();
    auto edge_it = graph.edges.begin();
    for (size_t edge_idx = 0; edge_idx < edge_count; edge_idx++, ++edge_it)
    {
        edge_t& edge = *edge_it;
        // The last test keeps one half-edge per pair and drops level edges, for which the
        // interpolation below would divide by zero.
        if (! edge.data.isCentral() || SkeletalTrapezoidationGraph::shorterThen(edge.to->p - edge.from->p, discretization_step_size) || R(edge.from) >= R(edge.to))
        {
            continue;
        }
        const std::vector<coord_t> rib_thicknesses = beading_strategy.getNonlinearThicknesses(edge.from->data.bead_count);
        if (rib_thicknesses.empty())
        {
            continue;
        }

        node_t* const from = edge.from;
        node_t* const to = edge.to;
        const IntPoint a = from->p;
        const IntPoint ab = to->p - a;
        const coord_t ab_size = vSize(ab);
        const coord_t a_R = R(from);
        const coord_t b_R = R(to);
        edge_t* last_edge_replacing_input = &edge;
        for (const coord_t rib_thickness : rib_thicknesses)
        {
            const coord_t rib_R = rib_thickness / 2;
            if (rib_R <= a_R)
            {
                continue;
            }
            if (rib_R >= b_R)
            {
                // Stopping here relies on the thicknesses being in ascending order. Those left
                // between the two nodes give ribs strictly inside the edge's range.
                break;
            }
            const coord_t new_node_bead_count = std::min(edge.from->data.bead_count, edge.to->data.bead_count);
            // Same interpolation as for the transition middles: with distances 200 and 600 over a
            // length of 1000, a thickness of 800 means a radius of 400 and a rib at 500.
            const coord_t end_pos = ab_size * (rib_R - a_R) / (b_R - a_R);
            node_t* close_node = end_pos < ab_size / 2 ? from : to;
            if ((end_pos < snap_dist || end_pos > ab_size - snap_dist) && close_node->data.bead_count == new_node_bead_count)
            {
                close_node->data.transition_ratio = 0;
                continue;
            }
            const IntPoint mid = a + SkeletalTrapezoidationGraph::normal(ab, end_pos);
            last_edge_replacing_input = graph.insertNode(last_edge_replacing_input, mid, new_node_bead_count);
        }
    }
}

} // namespace plyra

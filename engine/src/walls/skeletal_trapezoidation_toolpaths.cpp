// SkeletalTrapezoidation: beadings on the skeleton and the extraction of variable-width lines from them.
#include "walls/skeletal_trapezoidation.h"

#include "utils/logoutput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <queue>

namespace plyra
{

namespace
{

constexpr double pi = 3.14159265358979323846;

// Once-per-process messages, shared by all threads.
std::atomic_flag endpoint_not_in_middle_warned = ATOMIC_FLAG_INIT;
std::atomic_flag merged_bead_not_in_middle_warned = ATOMIC_FLAG_INIT;
std::atomic_flag top_bead_beyond_center_warned = ATOMIC_FLAG_INIT;
std::atomic_flag propagated_bead_beyond_center_warned = ATOMIC_FLAG_INIT;
std::atomic_flag merged_bead_beyond_center_warned = ATOMIC_FLAG_INIT;
std::atomic_flag unknown_beading_reported = ATOMIC_FLAG_INIT;
std::atomic_flag junction_beyond_center_warned = ATOMIC_FLAG_INIT;
std::atomic_flag prev_already_connected_warned = ATOMIC_FLAG_INIT;
std::atomic_flag next_already_connected_warned = ATOMIC_FLAG_INIT;

coord_t R(const SkeletonNode* node)
{
    return node->data.distance_to_boundary;
}

coord_t edgeLength(const SkeletonEdge& edge)
{
    return vSize(edge.to->p - edge.from->p);
}

// test_and_set returns the previous value, so of several threads arriving together exactly one
// logs. The message goes through "%s", so a percent sign in it would be printed rather than
// interpreted.
void warnOnce(std::atomic_flag& flag, const char* message)
{
    if (! flag.test_and_set())
    {
        logWarning("%s", message);
    }
}

//! A copy of the junction list of \p edge; empty when it has none.
SkeletalTrapezoidationEdge::Junctions junctionsOf(const SkeletonEdge* edge)
{
    if (edge == nullptr)
    {
        return {};
    }
    const std::shared_ptr<SkeletalTrapezoidationEdge::Junctions> list = edge->data.getExtrusionJunctions();
    // Having no list is normal: generateJunctions gives none to flat or falling edges, nor to
    // edges whose ends share a bead count.
    return list ? *list : SkeletalTrapezoidationEdge::Junctions{};
}

} // namespace

void SkeletalTrapezoidation::generateToolpaths(std::vector<VariableWidthLines>& generated_toolpaths)
{
    // addToolpathSegment and generateLocalMaximaSingleBeads write through this pointer, so it is
    // valid only while the passes below run. generateSegments reads the central marks, bead counts
    // and transition ratios, which have to be settled before it starts.
    p_generated_toolpaths = &generated_toolpaths;

    updateIsCentral();
    updateBeadCount();
    filterNoncentralRegions();
    generateTransitioningRibs();
    generateExtraRibs();
    generateSegments();

    p_generated_toolpaths = nullptr;
}

// Nodes with a known bead count get a beading, the beadings are spread up and then down the
// skeleton, and the resulting junctions are joined into lines. The graph refers to beadings and
// junctions without owning them, so the two owner lists must outlive each pass that reads them.
void SkeletalTrapezoidation::generateSegments()
{
    // The upward middles of the quads, highest first; among edges that end at
    // the same height, flat ones first, those with the shortest way up first.
    struct QuadMid
    {
        edge_t* edge;
        coord_t to_R;
        bool is_flat;
        coord_t flat_value; //!< Only for flat edges.
    };
    std::vector<QuadMid> quad_mids;
    for (edge_t& edge : graph.edges)
    {
        // An edge with both a prev and a next is a quad middle; ribs at the ends of a chain lack
        // one of them. Of the two halves of a middle, the one that isUpward picks is taken.
        if (edge.prev == nullptr || edge.next == nullptr || ! edge.isUpward())
        {
            continue;
        }
        QuadMid mid{ &edge, R(edge.to), R(edge.from) == R(edge.to), 0 };
        if (mid.is_flat)
        {
            constexpr coord_t missing = std::numeric_limits<coord_t>::max();
            const std::optional<coord_t> forward = edge.distToGoUp();
            const std::optional<coord_t> backward = edge.twin != nullptr ? edge.twin->distToGoUp() : std::nullopt;
            // distToGoUp includes the edge itself, so its length is taken off to measure from the
            // end nearer to the rise: a way up of 300 over an edge of 100 gives 200. An edge
            // without a way up on either side keeps a huge value and sorts last among the flat
            // ones.
            mid.flat_value = std::min(forward.value_or(missing), backward.value_or(missing)) - edgeLength(edge);
        }
        quad_mids.push_back(mid);
    }
    std::sort(
        quad_mids.begin(),
        quad_mids.end(),
        [](const QuadMid& a, const QuadMid& b)
        {
            // Both propagation passes depend on this order. Going down, a flat edge comes before
            // the slopes that end at its height, so a beading crosses the plateau before it
            // descends; going up, the list is read backwards.
            if (a.to_R == b.to_R)
            {
                if (a.is_flat && b.is_flat)
                {
                    return a.flat_value < b.flat_value;
                }
                return a.is_flat && ! b.is_flat;
            }
            return a.to_R > b.to_R;
        });
    std::vector<edge_t*> upward_quad_mids;
    upward_quad_mids.reserve(quad_mids.size());
    for (const QuadMid& mid : quad_mids)
    {
        upward_quad_mids.push_back(mid.edge);
    }

    BeadingOwners node_beadings;
    for (node_t& node : graph.nodes)
    {
        // Nodes at −1 have no count yet and nodes at 0 have no beads. They get no beading here,
        // though a later pass may still give them one.
        if (node.data.bead_count <= 0)
        {
            continue;
        }
        const coord_t thickness = R(&node) * 2;
        std::shared_ptr<BeadingPropagation> propagation;
        if (node.data.transition_ratio == 0)
        {
            propagation = std::make_shared<BeadingPropagation>(beading_strategy.compute(thickness, node.data.bead_count));
            if (propagation->beading.total_thickness != thickness)
            {
                warnOnce(endpoint_not_in_middle_warned, "If transitioning to an endpoint (ratio 0), the node should be exactly in the middle.");
            }
        }
        else
        {
            // In a transition the beadings for the lower and the next higher count are blended.
            // With a bead count of 3 and a ratio of 0.25 the result is 0.75 of the three-bead and
            // 0.25 of the four-bead layout, both computed for the same thickness.
            const Beading low = beading_strategy.compute(thickness, node.data.bead_count);
            const Beading high = beading_strategy.compute(thickness, node.data.bead_count + 1);
            propagation = std::make_shared<BeadingPropagation>(interpolate(low, 1.0f - node.data.transition_ratio, high));
            if (propagation->beading.total_thickness != thickness)
            {
                warnOnce(merged_bead_not_in_middle_warned, "If merging two beads, the new bead must be exactly in the middle.");
            }
        }
        // The node keeps only a weak reference, so without this entry the beading would be gone at
        // the end of the iteration.
        node_beadings.push_back(propagation);
        node.data.setBeading(propagation);
    }

    // Upward has to come first. It records how far each beading has climbed, and the downward pass
    // uses that distance to decide how strongly the beading from above replaces the one it meets.
    propagateBeadingsUpward(upward_quad_mids, node_beadings);
    propagateBeadingsDownward(upward_quad_mids, node_beadings);

    JunctionOwners edge_junctions;
    generateJunctions(node_beadings, edge_junctions);
    connectJunctions(edge_junctions);
    generateLocalMaximaSingleBeads();
    // Both owner lists go out of scope here; the graph's references expire.
}

Beading SkeletalTrapezoidation::interpolate(const Beading& left, float ratio_left_to_whole, const Beading& right)
{
    // The thicker beading is the base, so its total thickness and the beads beyond the shared
    // count are kept. Blending three beads with a thicker layout of four mixes the first three and
    // takes the fourth as it is.
    Beading ret = left.total_thickness > right.total_thickness ? left : right;
    const float ratio_right_to_whole = 1.0f - ratio_left_to_whole;
    const size_t count = std::min(
        { left.bead_widths.size(), right.bead_widths.size(), left.toolpath_locations.size(), right.toolpath_locations.size(), ret.bead_widths.size(),
          ret.toolpath_locations.size() });
    for (size_t i = 0; i < count; i++)
    {
        // A width of 0 on either side stays 0. Blending 0 and 400 half and half would otherwise
        // make a bead 200 wide where one of the layouts has none.
        if (left.bead_widths[i] == 0 || right.bead_widths[i] == 0)
        {
            ret.bead_widths[i] = 0;
        }
        else
        {
            // With a left ratio of 0.25, widths of 400 and 800 give 100 + 600 = 700. The locations
            // below are mixed in the same way.
            ret.bead_widths[i]
                = static_cast<coord_t>(ratio_left_to_whole * static_cast<float>(left.bead_widths[i]) + ratio_right_to_whole * static_cast<float>(right.bead_widths[i]));
        }
        ret.toolpath_locations[i] = static_cast<coord_t>(
            ratio_left_to_whole * static_cast<float>(left.toolpath_locations[i]) + ratio_right_to_whole * static_cast<float>(right.toolpath_locations[i]));
    }
    return ret;
}

// Blends as above, then checks the innermost bead of left that lies below the switching radius. If
// the blend has pushed that bead beyond the radius, the ratio is raised toward left.
// propagateBeadingsDownward passes the upper beading as left and the R of the lower node as the
// radius.
Beading SkeletalTrapezoidation::interpolate(const Beading& left, float ratio_left_to_whole, const Beading& right, coord_t switching_radius)
{
    const Beading ret = interpolate(left, ratio_left_to_whole, right);

    // The highest bead of left below the switching radius.
    std::optional<size_t> next_inset_idx;
    // The index runs one ahead of the element it reads, so the unsigned counter can stop at 0
    // without wrapping round.
    for (size_t i = left.toolpath_locations.size(); i > 0; i--)
    {
        if (switching_radius > left.toolpath_locations[i - 1])
        {
            next_inset_idx = i - 1;
            break;
        }
    }
    // No bead of left lies below the radius, or the last one already does, so there is no bead
    // further in to make room for.
    if (! next_inset_idx || *next_inset_idx + 1 == left.toolpath_locations.size())
    {
        return ret;
    }
    const size_t i = *next_inset_idx;
    if (i >= ret.toolpath_locations.size() || i >= right.toolpath_locations.size())
    {
        return ret;
    }
    if (ret.toolpath_locations[i] > switching_radius)
    {
        // A bead disappeared between left and the result: move toward left until it is back.
        const coord_t denominator = left.toolpath_locations[i] - right.toolpath_locations[i];
        // Equal locations stay equal at any ratio, so there is nothing to solve for and the
        // division below would be by 0.
        if (denominator == 0)
        {
            return ret;
        }
        // Solves f · left + (1 − f) · right = radius for f and adds 0.1 as a margin. For locations
        // 700 and 1000 and a radius of 850, f is −150 / −300 = 0.5, raised to 0.6, which puts the
        // bead near 820. The cap keeps the ratio from passing pure left.
        const float new_ratio
            = std::min(1.0f, static_cast<float>(switching_radius - right.toolpath_locations[i]) / static_cast<float>(denominator) + 0.1f);
        return interpolate(left, new_ratio, right);
    }
    return ret;
}

void SkeletalTrapezoidation::propagateBeadingsUpward(const std::vector<edge_t*>& upward_quad_mids, BeadingOwners& node_beadings)
{
    // Lowest first, so that a beading can climb several edges.
    for (auto it = upward_quad_mids.rbegin(); it != upward_quad_mids.rend(); ++it)
    {
        edge_t* upward_edge = *it;
        if (upward_edge->to->data.bead_count >= 0)
        {
            continue; // Keep local beadings.
        }
        // The lower node must have something to hand on, and the upper one must still be empty.
        // Where several edges lead up to one node, the first to arrive with a beading therefore
        // wins.
        if (! upward_edge->from->data.hasBeading() || upward_edge->to->data.hasBeading())
        {
            continue;
        }
        const std::shared_ptr<BeadingPropagation> lower = upward_edge->from->data.getBeading();
        // A copy rather than a shared beading, because the distance differs from node to node and
        // the downward pass may later overwrite one without meaning the other.
        auto upper = std::make_shared<BeadingPropagation>(*lower);
        // The climbs add up: after edges of 300 and 200 the upper beading stands 500 from where it
        // was computed.
        upper->dist_to_bottom_source += edgeLength(*upward_edge);
        upper->is_upward_propagated_only = true;
        node_beadings.push_back(upper);
        upward_edge->to->data.setBeading(upper);
    }
}

void SkeletalTrapezoidation::propagateBeadingsDownward(const std::vector<edge_t*>& upward_quad_mids, BeadingOwners& node_beadings)
{
    for (edge_t* upward_quad_mid : upward_quad_mids)
    {
        if (upward_quad_mid->data.isCentral())
        {
            continue;
        }
        // On a flat edge either end may be the one with a beading. If it is the lower end in name,
        // the twin is used, because the call below carries a beading from `to` to `from`.
        if (R(upward_quad_mid->to) == R(upward_quad_mid->from) && upward_quad_mid->from->data.hasBeading() && ! upward_quad_mid->to->data.hasBeading())
        {
            if (upward_quad_mid->twin != nullptr)
            {
                propagateBeadingsDownward(upward_quad_mid->twin, node_beadings);
            }
        }
        else
        {
            propagateBeadingsDownward(upward_quad_mid, node_beadings);
        }
    }
}

// Hands the beading at `to` down to `from`, as a copy if that node has none and otherwise blended
// with what is there. It relies on edges being taken highest first, so that the upper node has
// received its own beading by now.
void SkeletalTrapezoidation::propagateBeadingsDownward(edge_t* edge_to_peak, BeadingOwners& node_beadings)
{
    const coord_t length = edgeLength(*edge_to_peak);
    // This may create a beading, or return one borrowed from a node close by that is not set on
    // the upper node itself.
    const std::shared_ptr<BeadingPropagation> top = getOrCreateBeading(edge_to_peak->to, node_beadings);
    if (top->beading.total_thickness < R(edge_to_peak->to) * 2)
    {
        warnOnce(top_bead_beyond_center_warned, "Top bead is beyond the center of the total width.");
    }

    node_t* bottom_node = edge_to_peak->from;
    if (! bottom_node->data.hasBeading())
    {
        auto propagated = std::make_shared<BeadingPropagation>(*top);
        propagated->dist_from_top_source += length;
        node_beadings.push_back(propagated);
        bottom_node->data.setBeading(propagated);
        if (propagated->beading.total_thickness < R(bottom_node) * 2)
        {
            warnOnce(propagated_bead_beyond_center_warned, "Propagated bead is beyond the center of the total width.");
        }
        return;
    }

    const std::shared_ptr<BeadingPropagation> bottom = bottom_node->data.getBeading();
    // total_dist is the whole way between the two origins. If the top has come down 300, the edge
    // is 100 and the bottom has climbed 200, it is 600; with a transition length of 400 the fade
    // is 400 and the top gets 200 / 400 = 0.5. A bottom beading at its own origin has climbed 0
    // and gives the top no share.
    const coord_t total_dist = top->dist_from_top_source + length + bottom->dist_to_bottom_source;
    const coord_t fade_dist = std::min(total_dist, beading_propagation_transition_dist);
    // Without a fading distance (a transition length of 0) the top's beading wins outright.
    float ratio_of_top = fade_dist > 0 ? static_cast<float>(bottom->dist_to_bottom_source) / static_cast<float>(fade_dist) : 1.0f;
    ratio_of_top = std::max(0.0f, ratio_of_top);
    if (ratio_of_top >= 1.0f)
    {
        // The copy is needed because top and bottom can be the same object: the search for a
        // beading near the upper node may have found that of the lower one.
        const BeadingPropagation top_copy = *top;
        *bottom = top_copy;
        bottom->dist_from_top_source = top_copy.dist_from_top_source + length;
    }
    else
    {
        // The result is written into the existing object, which keeps both the owner list and the
        // node's reference valid. Both its distances start again at 0, so the blend counts as an
        // origin of its own from here on.
        const Beading merged = interpolate(top->beading, ratio_of_top, bottom->beading, R(bottom_node));
        *bottom = BeadingPropagation(merged);
        if (merged.total_thickness < R(bottom_node) * 2)
        {
            warnOnce(merged_bead_beyond_center_warned, "Merged bead is beyond the center of the total width.");
        }
    }
}

std::shared_ptr<SkeletalTrapezoidation::BeadingPropagation> SkeletalTrapezoidation::getOrCreateBeading(node_t* node, BeadingOwners& node_beadings)
{
    if (node->data.hasBeading())
    {
        return node->data.getBeading();
    }
    if (node->data.bead_count == -1)
    {
        // A beading found within 100 along the edges is returned without being set on this node.
        // It was made for another place, so its thickness need not match this node's R, and the
        // next request searches again.
        const std::shared_ptr<BeadingPropagation> nearest = getNearestBeading(node, 100);
        if (nearest)
        {
            return nearest;
        }
        coord_t dist = std::numeric_limits<coord_t>::max();
        bool has_central_edge = false;
        forEachOutgoing(
            *node,
            [&](const edge_t& outgoing)
            {
                has_central_edge |= outgoing.data.isCentral();
                // Estimates the room at the node from its neighbours: one with R 300 at a distance
                // of 50 suggests 350, and the smallest such value is taken. The bead count is then
                // chosen for twice that, a thickness of 700.
                dist = std::min(dist, R(outgoing.to) + edgeLength(outgoing));
                return true;
            });
        if (! has_central_edge && ! unknown_beading_reported.test_and_set())
        {
            logError("Unknown beading for non-central node!\n");
        }
        if (dist == std::numeric_limits<coord_t>::max())
        {
            dist = std::max<coord_t>(0, R(node)); // A node without edges: its own distance is all there is.
        }
        // The count is stored on the node, where it outlasts the beading. generateJunctions
        // compares the counts of both ends of an edge, and connectJunctions tests whether a count
        // is odd.
        node->data.bead_count = beading_strategy.getOptimalBeadCount(dist * 2);
    }
    auto created = std::make_shared<BeadingPropagation>(beading_strategy.compute(R(node) * 2, node->data.bead_count));
    node_beadings.push_back(created);
    node->data.setBeading(created);
    return created;
}

// Searches outward over the edges in order of path length, so the first node found with a beading
// is the nearest one along the skeleton. Gives null when nothing lies within max_dist or the step
// limit is reached.
std::shared_ptr<SkeletalTrapezoidation::BeadingPropagation> SkeletalTrapezoidation::getNearestBeading(node_t* node, coord_t max_dist)
{
    struct DistEntry
    {
        edge_t* edge;
        coord_t dist;
        bool operator>(const DistEntry& other) const { return dist > other.dist; }
    };
    // std::greater turns the queue round, so the entry with the smallest distance is on top.
    std::priority_queue<DistEntry, std::vector<DistEntry>, std::greater<DistEntry>> further_edges;
    forEachOutgoing(
        *node,
        [&](edge_t& outgoing)
        {
            further_edges.push(DistEntry{ &outgoing, edgeLength(outgoing) });
            return true;
        });
    // Visited nodes are not remembered, so a loop of short edges can be queued repeatedly. The
    // number of steps is limited for that reason, besides max_dist.
    for (int counter = 0; counter < 1000; counter++)
    {
        if (further_edges.empty())
        {
            return nullptr;
        }
        const DistEntry here = further_edges.top();
        further_edges.pop();
        // Entries come out in rising order, so once one is too far, those still queued are too.
        if (here.dist > max_dist)
        {
            return nullptr;
        }
        if (here.edge->to->data.hasBeading())
        {
            return here.edge->to->data.getBeading();
        }
        // Goes on from the far end of the edge, leaving out its twin so that the search does not
        // turn straight back.
        forEachOutgoingAfter(
            *here.edge,
            [&](edge_t& further)
            {
                further_edges.push(DistEntry{ &further, here.dist + edgeLength(further) });
                return true;
            });
    }
    return nullptr;
}

void SkeletalTrapezoidation::generateJunctions(BeadingOwners& node_beadings, JunctionOwners& edge_junctions)
{
    for (edge_t& edge : graph.edges)
    {
        // Only upward edges carry junctions.
        if (R(edge.from) >= R(edge.to))
        {
            continue;
        }
        // Equal counts at both ends mean that no bead starts or ends in between. Two nodes at −1
        // do not qualify, as their counts are merely unknown.
        if (edge.from->data.bead_count == edge.to->data.bead_count && edge.from->data.bead_count >= 0)
        {
            continue;
        }

        // The beading of the upper node rules the whole edge. Its toolpath locations are distances
        // from the boundary and can be compared directly with R.
        const std::shared_ptr<BeadingPropagation> propagation = getOrCreateBeading(edge.to, node_beadings);
        const Beading& beading = propagation->beading;
        auto junctions = std::make_shared<Junctions>();
        edge_junctions.push_back(junctions);
        edge.data.setExtrusionJunctions(junctions);

        if (beading.total_thickness < R(edge.to) * 2)
        {
            warnOnce(junction_beyond_center_warned, "Generated junction is beyond the center of total width.");
        }

        const IntPoint a = edge.to->p;
        const IntPoint ab = edge.from->p - a;
        const coord_t start_R = R(edge.to);
        const coord_t end_R = R(edge.from);
        // Signed, so that the index can step below 0 and be caught by valid instead of wrapping to
        // a huge value.
        const long long bead_count = static_cast<long long>(std::min(beading.toolpath_locations.size(), beading.bead_widths.size()));
        const auto valid = [&](long long idx) { return idx >= 0 && idx < bead_count; };

        // Start at the middle bead and go down to the first one below the upper node.
        long long junction_idx = (std::max<long long>(1, bead_count) - 1) / 2;
        // Only beads from the middle outward belong to this side: five beads start at index 2,
        // four at index 1. Those lying higher than the upper node are passed over.
        while (valid(junction_idx) && beading.toolpath_locations[static_cast<size_t>(junction_idx)] > start_R)
        {
            junction_idx--;
        }
        if (junction_idx + 1 < bead_count && beading.toolpath_locations[static_cast<size_t>(junction_idx + 1)] <= start_R + 5
            && beading.total_thickness < start_R + 5)
        {
            junction_idx++;
        }
        if (junction_idx >= 0)
        {
            junctions->reserve(static_cast<size_t>(std::min(junction_idx + 1, bead_count)));
        }
        // The index falls as the walk descends, so the innermost bead is at the front of the list
        // and the outermost at the back, an order connectJunctions relies on. A bead exactly at
        // end_R is included, so it can appear again on the edge below, where connectJunctions
        // drops the repeat.
        for (; valid(junction_idx) && beading.toolpath_locations[static_cast<size_t>(junction_idx)] >= end_R; junction_idx--)
        {
            const size_t idx = static_cast<size_t>(junction_idx);
            // The position is interpolated from the upper node down. With start_R 1000, end_R 0
            // and a bead at 200 the factor is −800 / −1000, so the junction lies at 0.8 of the way
            // to the lower node. Placing near beads exactly on the node also helps is_odd_end
            // recognise them.
            const coord_t bead_R = beading.toolpath_locations[idx];
            // A bead within 5 microns below the upper node is placed on it.
            const IntPoint junction = bead_R > start_R - 5
                                        ? a
                                        : a + IntPoint(ab.X * (bead_R - start_R) / (end_R - start_R), ab.Y * (bead_R - start_R) / (end_R - start_R));
            junctions->emplace_back(junction, beading.bead_widths[idx], idx);
        }
    }
}

void SkeletalTrapezoidation::connectJunctions(JunctionOwners& edge_junctions)
{
    // The chain starts. Domains are taken in the order of the edge list, not
    // in the order of their addresses: where lines start (and which of two
    // coinciding odd segments is made) would then change from one run to
    // the next, and with it the stitched and simplified walls. Marks on the
    // edges answer which starts are left and which quads made odd segments.
    std::vector<edge_t*> quad_starts_in_order;
    size_t unprocessed_quad_starts = 0;
    for (edge_t& edge : graph.edges)
    {
        edge.passed_odd = false;
        edge.unprocessed_quad_start = edge.prev == nullptr;
        if (edge.prev == nullptr)
        {
            quad_starts_in_order.push_back(&edge);
            unprocessed_quad_starts++;
        }
    }
    bool passed_no_edge = false; //!< A quad without a middle made an odd segment.
    size_t next_domain_candidate = 0;

    const auto junctions_of_or_new = [&](edge_t* edge) -> std::shared_ptr<Junctions>
    {
        // Callers can dereference the result, as an edge without junctions gets an empty list,
        // kept alive by the owner list like the others.
        std::shared_ptr<Junctions> list = edge->data.getExtrusionJunctions();
        if (! list || list->empty())
        {
            list = std::make_shared<Junctions>();
            edge_junctions.push_back(list);
            edge->data.setExtrusionJunctions(list);
        }
        return list;
    };

    while (unprocessed_quad_starts > 0)
    {
        // This cannot run past the end: marks are only cleared in this loop, and a count above 0
        // means one is still set at or after the candidate.
        while (! quad_starts_in_order[next_domain_candidate]->unprocessed_quad_start)
        {
            next_domain_candidate++;
        }
        edge_t* const poly_domain_start = quad_starts_in_order[next_domain_candidate];
        edge_t* quad_start = poly_domain_start;
        bool new_domain_start = true;
        do
        {
            if (quad_start->unprocessed_quad_start)
            {
                quad_start->unprocessed_quad_start = false;
                unprocessed_quad_starts--;
            }

            edge_t* quad_end = quad_start;
            for (size_t steps = 0; quad_end->next != nullptr && steps <= graph.edges.size(); steps++)
            {
                quad_end = quad_end->next;
            }

            // The edge of the chain that reaches highest, first one wins.
            edge_t* edge_to_peak = quad_start;
            // The comparison below is strict, so of several edges reaching the same height the
            // earliest is kept.
            coord_t peak_R = R(quad_start->to);
            for (edge_t* edge = quad_start->next; edge != nullptr; edge = edge->next)
            {
                if (R(edge->to) > peak_R)
                {
                    peak_R = R(edge->to);
                    edge_to_peak = edge;
                }
                if (edge == quad_end)
                {
                    break;
                }
            }
            // If the highest edge is the last one there is nothing after it to come down on. When
            // that edge is flat or nearly so, as with R 998 to 1000, the edge before it serves as
            // the way up instead.
            if (edge_to_peak->next == nullptr && R(edge_to_peak->to) - 5 < R(edge_to_peak->from))
            {
                edge_to_peak = edge_to_peak->prev;
            }
            edge_t* const edge_from_peak = edge_to_peak != nullptr ? edge_to_peak->next : nullptr;

            // A chain of a single edge (or a damaged one) has no two sides to connect.
            if (edge_to_peak != nullptr && edge_from_peak != nullptr && edge_from_peak->twin != nullptr)
            {
                // The peak splits the chain into two sides. Junctions sit on the upward halves, so
                // the descending side is read from the twin. Both lists are copied, since they are
                // trimmed and extended below while other quads may still need the originals.
                Junctions from_junctions = *junctions_of_or_new(edge_to_peak);
                Junctions to_junctions = *junctions_of_or_new(edge_from_peak->twin);

                if (edge_to_peak->prev != nullptr)
                {
                    const Junctions prev_junctions = junctionsOf(edge_to_peak->prev);
                    // Both lists run from inner to outer beads, and the previous edge lies lower.
                    // Dropping indices that it repeats keeps the joined list strictly falling: [2,
                    // 1] followed by [1, 0] becomes [2, 1, 0].
                    while (! from_junctions.empty() && ! prev_junctions.empty() && from_junctions.back().perimeter_index <= prev_junctions.front().perimeter_index)
                    {
                        from_junctions.pop_back();
                    }
                    from_junctions.insert(from_junctions.end(), prev_junctions.begin(), prev_junctions.end());
                    if (edge_to_peak->prev->prev != nullptr)
                    {
                        warnOnce(prev_already_connected_warned, "The edge we're about to connect is already connected.");
                    }
                }
                if (edge_from_peak->next != nullptr)
                {
                    // The mirror image of the step above: the edge after the peak's descent goes
                    // down as well, so its junctions are again on the twin.
                    const Junctions next_junctions = junctionsOf(edge_from_peak->next->twin);
                    while (! to_junctions.empty() && ! next_junctions.empty() && to_junctions.back().perimeter_index <= next_junctions.front().perimeter_index)
                    {
                        to_junctions.pop_back();
                    }
                    to_junctions.insert(to_junctions.end(), next_junctions.begin(), next_junctions.end());
                    if (edge_from_peak->next->next != nullptr)
                    {
                        warnOnce(next_already_connected_warned, "The edge we're about to connect is already connected!\n");
                    }
                }

                // The sizes are made signed before subtracting, as an unsigned difference of 2 − 3
                // would wrap to a huge number.
                if (std::llabs(static_cast<long long>(from_junctions.size()) - static_cast<long long>(to_junctions.size())) > 1)
                {
                    logWarning(
                        "Can't create a transition when connecting two perimeters where the number of beads differs too much! %zu vs. %zu",
                        from_junctions.size(),
                        to_junctions.size());
                }

                // Pairs are counted from the boundary inward, so the outermost beads meet. With
                // three junctions against two, the innermost of the three stays unconnected.
                const size_t segment_count = std::min(from_junctions.size(), to_junctions.size());
                for (size_t k = 0; k < segment_count; k++)
                {
                    // Outermost bead first.
                    const ExtrusionJunction& from = from_junctions[from_junctions.size() - 1 - k];
                    const ExtrusionJunction& to = to_junctions[to_junctions.size() - 1 - k];
                    if (from.perimeter_index != to.perimeter_index)
                    {
                        logWarning("Connecting two perimeters with different indices! Perimeter %zu and %zu", from.perimeter_index, to.perimeter_index);
                    }
                    const auto is_odd_end = [&](const node_t* node, const ExtrusionJunction& junction)
                    {
                        // Marks the end of the single middle bead: the node has a settled odd
                        // count, this is the innermost pair, and the junction lies within 5 of the
                        // node. A segment is odd only if both ends qualify.
                        return node->data.bead_count > 0 && node->data.bead_count % 2 == 1 && node->data.transition_ratio == 0 && k == segment_count - 1
                            && SkeletalTrapezoidationGraph::shorterThen(junction.p - node->p, 5);
                    };
                    const bool from_is_odd = is_odd_end(quad_start->to, from);
                    const bool to_is_odd = is_odd_end(quad_end->from, to);
                    const bool is_odd_segment = from_is_odd && to_is_odd;
                    // Both quads along a middle edge see the same middle bead, so the mark on the
                    // other half tells whether that side has been here first.
                    const edge_t* other_side = quad_start->next != nullptr ? quad_start->next->twin : nullptr;
                    if (is_odd_segment && quad_start->next != nullptr && (other_side != nullptr ? other_side->passed_odd : passed_no_edge))
                    {
                        continue; // The quad on the other side of the skeleton made it already.
                    }
                    const bool from_is_3way = from_is_odd && quad_start->to->isMultiIntersection();
                    const bool to_is_3way = to_is_odd && quad_end->from->isMultiIntersection();
                    if (quad_start->next != nullptr)
                    {
                        quad_start->next->passed_odd = true;
                    }
                    else
                    {
                        passed_no_edge = true;
                    }
                    // new_domain_start is true throughout the first quad of a domain, so its
                    // segments start new lines instead of being joined to those of the domain
                    // before.
                    addToolpathSegment(from, to, is_odd_segment, new_domain_start, from_is_3way, to_is_3way);
                }
            }
            new_domain_start = false;
            quad_start = quad_start->getNextUnconnected();
            // A chain start that was handled already ends the domain as well,
            // so that a damaged ring cannot send the walk round forever.
        } while (quad_start != nullptr && quad_start != poly_domain_start && quad_start->unprocessed_quad_start);
    }
}

void SkeletalTrapezoidation::addToolpathSegment(const ExtrusionJunction& from, const ExtrusionJunction& to, bool is_odd, bool force_new_path, bool from_is_3way, bool to_is_3way)
{
    // Coinciding junctions would give a segment without length.
    if (from == to)
    {
        return;
    }
    std::vector<VariableWidthLines>& generated_toolpaths = *p_generated_toolpaths;
    const size_t inset_idx = from.perimeter_index;
    if (inset_idx >= generated_toolpaths.size())
    {
        generated_toolpaths.resize(inset_idx + 1);
    }
    VariableWidthLines& lines = generated_toolpaths[inset_idx];
    // Only the last line of the inset can be extended, which is why the order of the calls
    // matters. The emptiness tests come before the reads of back(), which need an element to
    // exist.
    if (lines.empty() || lines.back().is_odd != is_odd || lines.back().empty() || lines.back().back().perimeter_index != inset_idx)
    {
        force_new_path = true;
    }
    // Small gaps from rounding are bridged: position may differ by up to 10 and width by less than
    // 10. At a fork the line is ended, since continuing would pick one branch arbitrarily.
    if (! force_new_path && SkeletalTrapezoidationGraph::shorterThen(lines.back().back().p - from.p, 10) && std::llabs(lines.back().back().w - from.w) < 10
        && ! from_is_3way)
    {
        lines.back().push_back(to);
    }
    else if (
        ! force_new_path && SkeletalTrapezoidationGraph::shorterThen(lines.back().back().p - to.p, 10) && std::llabs(lines.back().back().w - to.w) < 10
        && ! to_is_3way)
    {
        // The segment touches the line with its far end, so it is appended in reverse. For an odd
        // line either direction will do; for an even one the reversal is logged and the point is
        // still added.
        if (! is_odd)
        {
            logError("Reversing even wall line causes it to be printed CCW instead of CW!\n");
        }
        lines.back().push_back(from);
    }
    else
    {
        lines.emplace_back(inset_idx, is_odd);
        lines.back().push_back(from);
        lines.back().push_back(to);
    }
}

void SkeletalTrapezoidation::generateLocalMaximaSingleBeads()
{
    std::vector<VariableWidthLines>& generated_toolpaths = *p_generated_toolpaths;
    for (node_t& node : graph.nodes)
    {
        // The nodes hold beadings only while generateSegments keeps its owner list, so this pass
        // has to run before that goes out of scope.
        if (! node.data.hasBeading())
        {
            continue;
        }
        const Beading& beading = node.data.getBeading()->beading;
        // An odd number of beads has a middle one. The strict test ignores neighbours of equal R,
        // so a node on a plateau can qualify, and the boundary is ruled out by its distance of 0.
        if (beading.bead_widths.size() % 2 == 1 && node.data.distance_to_boundary != 0 && node.isLocalMaximum(true) && ! node.isCentral())
        {
            // An isolated peak that needs a single bead gets a small six-point dot.
            const size_t inset_index = beading.bead_widths.size() / 2;
            // The middle bead has index size / 2: 0 for one bead, 1 for three. No line may have
            // reached this inset yet, so the list is grown when needed.
            if (inset_index >= generated_toolpaths.size())
            {
                generated_toolpaths.resize(inset_index + 1);
            }
            generated_toolpaths[inset_index].emplace_back(inset_index, true);
            ExtrusionLine& line = generated_toolpaths[inset_index].back();
            const coord_t width = beading.bead_widths[inset_index];
            // A circle of radius w / 8 has a circumference of πw / 4, so a bead of width w laid
            // along it covers about πw² / 4, the area of a disc w across. A width of 400 gives a
            // radius of 50.
            const coord_t r = width / 8;
            constexpr int n_segments = 6;
            for (int k = 0; k < n_segments; k++)
            {
                // The six points are 60 degrees apart, beginning on the positive X side of the
                // node.
                const float angle = static_cast<float>(k * 2.0 * pi / n_segments);
                const IntPoint offset(
                    static_cast<coord_t>(static_cast<float>(r) * std::cos(angle)), static_cast<coord_t>(static_cast<float>(r) * std::sin(angle)));
                line.emplace_back(node.p + offset, width, inset_index);
            }
        }
    }
}

} // namespace plyra

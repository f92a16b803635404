// Skeletal trapezoidation graph: node and edge queries and the graph operations.
#include "walls/skeletal_trapezoidation_graph.h"

#include "utils/logoutput.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <list>
#include <unordered_set>
#include <vector>

namespace plyra
{

namespace
{

using EdgeSet = std::unordered_set<const SkeletonEdge*>;

// Once-per-process messages, shared by all threads.
std::atomic_flag quad_without_twin_warned = ATOMIC_FLAG_INIT;
std::atomic_flag damaged_quad_warned = ATOMIC_FLAG_INIT;
std::atomic_flag node_without_twin_warned = ATOMIC_FLAG_INIT;
std::atomic_flag rib_without_edge_warned = ATOMIC_FLAG_INIT;

// Reads the stored field as it is, so a node whose distance has not been computed yet gives −1 and
// compares as lower than a boundary node at 0.
coord_t R(const SkeletonNode* node)
{
    return node->data.distance_to_boundary;
}

//! a × b / c without overflowing in between; the quotient fits because |b| ≤ |c| where it is used.
coord_t mulDiv(coord_t a, coord_t b, coord_t c)
{
    // The product is formed in 128 bits and only the quotient is narrowed. For segment.X = 1000, a
    // projection of 250000 and a squared length of 1000000 the result is 250. The division
    // truncates toward zero, so negative components round up.
    return static_cast<coord_t>(static_cast<__int128>(a) * b / c);
}

/*
 * The flat-region walks of canGoUp and distToGoUp recurse over the edges
 * beyond an edge whose ends have equal R. A region that is flat all the way
 * round a loop (a ring of constant width) would send them round forever, so
 * each walk remembers the edges it has entered and treats a second visit as
 * a way that leads nowhere.
 */

bool canGoUpFlat(const SkeletonEdge& edge, EdgeSet& visited)
{
    // Callers enter only with an edge whose ends have equal R. The set is shared by the whole
    // recursion and insert reports false for an edge it already holds, so an edge is expanded at
    // most once and the depth stays below the number of edges.
    if (! visited.insert(&edge).second)
    {
        return false;
    }
    bool found_way_up = false;
    const OutgoingWalkEnd end = forEachOutgoingAfter(
        edge,
        [&](const SkeletonEdge& outgoing)
        {
            const coord_t from_R = R(outgoing.from);
            const coord_t to_R = R(outgoing.to);
            if (to_R > from_R || (to_R == from_R && canGoUpFlat(outgoing, visited)))
            {
                // Stopping here ties the two answers together: STOPPED can only be reached with
                // found_way_up set, which is why that case returns it. Falling edges are passed
                // over, and flat ones have been followed by the recursion in the condition.
                found_way_up = true;
                return false;
            }
            return true;
        });
    switch (end)
    {
    case OutgoingWalkEnd::STOPPED:
        return found_way_up;
    case OutgoingWalkEnd::MISSING_NEXT:
        // A missing next counts as a way up, while a missing twin ends the search without one.
        // distToGoUpFlat draws the same line, with 0 and nothing as its answers.
        return true;
    case OutgoingWalkEnd::MISSING_TWIN:
    case OutgoingWalkEnd::COMPLETE:
        break;
    }
    return false;
}

// Sums the flat lengths on the way back out of the recursion. With flat edges of 300 and 200
// before a rising one, the rising edge gives 0, the second flat edge 0 + 200 and the first 200 +
// 300 = 500. Unlike canGoUpFlat it does not stop at the first way up, because a later outgoing
// edge may lead to a nearer one.
std::optional<coord_t> distToGoUpFlat(const SkeletonEdge& edge, EdgeSet& visited)
{
    if (! visited.insert(&edge).second)
    {
        return std::nullopt;
    }
    std::optional<coord_t> best;
    const OutgoingWalkEnd end = forEachOutgoingAfter(
        edge,
        [&](const SkeletonEdge& outgoing)
        {
            const coord_t from_R = R(outgoing.from);
            const coord_t to_R = R(outgoing.to);
            std::optional<coord_t> dist;
            if (to_R > from_R)
            {
                dist = 0;
            }
            else if (to_R == from_R)
            {
                dist = distToGoUpFlat(outgoing, visited);
            }
            if (dist && (! best || *dist < *best))
            {
                best = dist;
            }
            return true;
        });
    // A missing link overrides whatever best holds by now: a missing twin gives nothing, and a
    // missing next gives 0 without the length of this edge.
    if (end == OutgoingWalkEnd::MISSING_TWIN)
    {
        return std::nullopt;
    }
    if (end == OutgoingWalkEnd::MISSING_NEXT)
    {
        return 0;
    }
    if (! best)
    {
        return std::nullopt;
    }
    return *best + vSize(edge.to->p - edge.from->p);
}

} // namespace

// ---------------------------------------------------------------- node queries

bool SkeletonNode::isLocalMaximum(bool strict) const
{
    // This has to be tested before the walk. forEachOutgoing reports COMPLETE for a node without
    // edges, which the return below would read as a local maximum.
    if (data.distance_to_boundary == 0 || incident_edge == nullptr)
    {
        return false;
    }
    bool goes_up = false;
    const OutgoingWalkEnd end = forEachOutgoing(
        *this,
        [&](const SkeletonEdge& outgoing)
        {
            // The visitor stops at the first edge that can go up, so a COMPLETE walk means that
            // none could.
            goes_up = outgoing.canGoUp(strict);
            return ! goes_up;
        });
    // A missing link means the node lies on the boundary of the graph.
    return end == OutgoingWalkEnd::COMPLETE;
}

bool SkeletonNode::isCentral() const
{
    // The visitor asks to go on while edges are not central, so a stop is the sign that a central
    // one was found.
    const OutgoingWalkEnd end = forEachOutgoing(*this, [](const SkeletonEdge& outgoing) { return ! outgoing.data.isCentral(); });
    return end == OutgoingWalkEnd::STOPPED;
}

bool SkeletonNode::isMultiIntersection() const
{
    // A node halfway along a central path has two outgoing central edges and does not count; a
    // fork has three or more and does. connectJunctions uses this to keep odd lines from running
    // on through a fork.
    int central_count = 0;
    const OutgoingWalkEnd end = forEachOutgoing(
        *this,
        [&](const SkeletonEdge& outgoing)
        {
            central_count += outgoing.data.isCentral() ? 1 : 0;
            return true;
        });
    return end == OutgoingWalkEnd::COMPLETE && central_count > 2;
}

// ---------------------------------------------------------------- edge queries

bool SkeletonEdge::canGoUp(bool strict) const
{
    if (R(to) > R(from))
    {
        return true;
    }
    if (R(to) < R(from) || strict)
    {
        return false;
    }
    // Only flat edges get this far. The set starts empty for each query, since marks left by
    // another query would make ways up look already tried.
    EdgeSet visited;
    return canGoUpFlat(*this, visited);
}

std::optional<coord_t> SkeletonEdge::distToGoUp() const
{
    if (R(to) > R(from))
    {
        return 0;
    }
    if (R(to) < R(from))
    {
        return std::nullopt;
    }
    EdgeSet visited;
    return distToGoUpFlat(*this, visited);
}

bool SkeletonEdge::isUpward() const
{
    if (R(to) > R(from))
    {
        return true;
    }
    if (R(to) < R(from))
    {
        return false;
    }
    // On a flat edge both directions are measured. With 100 forward and 400 backward this edge is
    // upward; its twin sees the same two numbers swapped and answers false. A missing twin counts
    // as having no way up behind.
    const std::optional<coord_t> forward = distToGoUp();
    const std::optional<coord_t> backward = twin != nullptr ? twin->distToGoUp() : std::nullopt;
    if (forward && backward)
    {
        return *forward < *backward;
    }
    if (forward)
    {
        return true;
    }
    if (backward)
    {
        return false;
    }
    // Neither direction goes up, as on a ridge of constant height, so position decides. From (0,0)
    // to (10,0) the answer is false, and for the twin, which ends at the smaller X, it is true.
    return to->p.X < from->p.X || (to->p.X == from->p.X && to->p.Y < from->p.Y);
}

// The last edge of a chain runs out to the boundary, so its twin leaves from there and starts the
// neighbouring chain. connectJunctions steps from quad to quad this way. The comparison with this
// edge ends the walk on a chain that closes on itself.
SkeletonEdge* SkeletonEdge::getNextUnconnected() const
{
    const SkeletonEdge* result = this;
    while (result->next != nullptr)
    {
        result = result->next;
        if (result == this)
        {
            return nullptr;
        }
    }
    return result->twin;
}

// ---------------------------------------------------------------- graph operations

bool SkeletalTrapezoidationGraph::shorterThen(const IntPoint& v, coord_t d)
{
    // The coordinate check comes first so that far away vectors are rejected before anything is
    // squared. With d = 5, (3,4) passes at 25 ≤ 25, while (4,4) gets past this check and fails at
    // 32. A negative d rejects everything.
    if (v.X > d || v.X < -d || v.Y > d || v.Y < -d)
    {
        return false;
    }
    return vSize2(v) <= d * d;
}

IntPoint SkeletalTrapezoidationGraph::normal(const IntPoint& v, coord_t length)
{
    const coord_t size = vSize(v);
    if (size == 0)
    {
        return IntPoint(length, 0);
    }
    // Multiplying before dividing keeps the precision that an integer unit vector would lose:
    // (30,40) has size 50 and scaled to 100 becomes (60,80).
    return IntPoint(v.X * length / size, v.Y * length / size);
}

void SkeletalTrapezoidationGraph::makeRib(edge_t*& prev_edge, const IntPoint& start_source_point, const IntPoint& end_source_point)
{
    // Nothing has been touched at this point, so prev_edge keeps its value and no half-made rib
    // stays in the graph.
    if (prev_edge == nullptr || prev_edge->to == nullptr)
    {
        if (! rib_without_edge_warned.test_and_set())
        {
            logWarning("Cannot make a rib after an edge that goes nowhere.\n");
        }
        return;
    }
    node_t* node = prev_edge->to;

    // The foot of the node on the line through the source points.
    IntPoint foot = start_source_point;
    // Equal source points stand for a single point, which is then the foot itself. They give no
    // direction, and their distance of 0 could not be divided by.
    if (start_source_point != end_source_point)
    {
        const IntPoint dv = end_source_point - start_source_point;
        const coord_t length = vSize(dv);
        // t is the distance along the line from the start point. For source points (0,0) and
        // (1000,0) and a node at (300,400) it is 300000 / 1000 = 300, so the foot is (300,0) and R
        // becomes 400. t is not clamped, so the foot may lie beyond either source point; insertRib
        // does clamp.
        const coord_t t = dot(node->p - start_source_point, dv) / length;
        foot = start_source_point + IntPoint(dv.X * t / length, dv.Y * t / length);
    }
    node->data.distance_to_boundary = vSize(node->p - foot);

    nodes.emplace_front(SkeletalTrapezoidationJoint(), foot);
    node_t* source_node = &nodes.front();
    source_node->data.distance_to_boundary = 0;

    edges.emplace_front(SkeletalTrapezoidationEdge(SkeletalTrapezoidationEdge::EdgeType::EXTRA_VD));
    edge_t* forth_edge = &edges.front();
    edges.emplace_front(SkeletalTrapezoidationEdge(SkeletalTrapezoidationEdge::EdgeType::EXTRA_VD));
    edge_t* back_edge = &edges.front();

    // forth_edge keeps a null next and back_edge a null prev. That is what cuts the chain into
    // quads: one ends with the edge to the boundary, the next starts with the edge coming back
    // from it.
    prev_edge->next = forth_edge;
    forth_edge->prev = prev_edge;
    forth_edge->from = node;
    forth_edge->to = source_node;
    forth_edge->twin = back_edge;
    back_edge->twin = forth_edge;
    back_edge->from = source_node;
    back_edge->to = node;
    source_node->incident_edge = back_edge;

    prev_edge = back_edge;
}

std::pair<IntPoint, IntPoint> SkeletalTrapezoidationGraph::getSource(const edge_t& edge) const
{
    // Follows the links to both ends of the chain the edge is in now, so the span shrinks once a
    // rib has cut that chain. The comparisons with the edge itself end the walk if the chain is a
    // ring.
    const edge_t* first = &edge;
    while (first->prev != nullptr && first->prev != &edge)
    {
        first = first->prev;
    }
    const edge_t* last = &edge;
    while (last->next != nullptr && last->next != &edge)
    {
        last = last->next;
    }
    return { first->from->p, last->to->p };
}

std::pair<SkeletalTrapezoidationGraph::edge_t*, SkeletalTrapezoidationGraph::edge_t*> SkeletalTrapezoidationGraph::insertRib(edge_t& edge, node_t* mid_node)
{
    edge_t* const first = &edge;
    edge_t* const old_next = edge.next;
    node_t* const old_from = edge.from;
    node_t* const old_to = edge.to;

    // This must be read before the relinking below. Afterwards the chain of this edge ends at the
    // new rib, and the source segment would stop short at the foot.
    const auto [source_from, source_to] = getSource(edge);

    // The closest point of the source segment to the new node.
    const IntPoint segment = source_to - source_from;
    const coord_t segment_length2 = vSize2(segment);
    // The projection is scaled by the segment's length, so 0 and segment_length2 stand for its two
    // ends. For a segment (1000,0) from the origin and a node at (250,300) it is 250000 of
    // 1000000, which puts the foot at (250,0) and gives a distance of 300.
    const coord_t projection = dot(mid_node->p - source_from, segment);
    IntPoint foot;
    if (segment_length2 == 0 || projection <= 0)
    {
        foot = source_from;
    }
    else if (projection >= segment_length2)
    {
        foot = source_to;
    }
    else
    {
        foot = source_from + IntPoint(mulDiv(segment.X, projection, segment_length2), mulDiv(segment.Y, projection, segment_length2));
    }

    mid_node->data.distance_to_boundary = vSize(mid_node->p - foot);
    // A ratio of 0 marks a node where a whole number of beads fits, so generateSegments computes
    // one beading for it instead of blending two.
    mid_node->data.transition_ratio = 0;

    nodes.emplace_back(SkeletalTrapezoidationJoint(), foot);
    node_t* source_node = &nodes.back();
    source_node->data.distance_to_boundary = 0;

    edges.emplace_back(SkeletalTrapezoidationEdge(SkeletalTrapezoidationEdge::EdgeType::NORMAL));
    edge_t* second = &edges.back();
    edges.emplace_back(SkeletalTrapezoidationEdge(SkeletalTrapezoidationEdge::EdgeType::TRANSITION_END));
    edge_t* outward_edge = &edges.back();
    edges.emplace_back(SkeletalTrapezoidationEdge(SkeletalTrapezoidationEdge::EdgeType::TRANSITION_END));
    edge_t* inward_edge = &edges.back();

    // old prev → first → outward | inward → second → old next
    first->next = outward_edge;
    first->to = mid_node;
    outward_edge->prev = first;
    outward_edge->next = nullptr;
    outward_edge->from = mid_node;
    outward_edge->to = source_node;
    inward_edge->prev = nullptr;
    inward_edge->next = second;
    inward_edge->from = source_node;
    inward_edge->to = mid_node;
    second->prev = inward_edge;
    second->next = old_next;
    second->from = mid_node;
    second->to = old_to;
    if (old_next != nullptr)
    {
        old_next->prev = second;
    }

    // An incident edge has to leave its node, because the walks around nodes start from it. The
    // shortened edge still leaves old_from, and old_next leaves old_to; without an old_next,
    // old_to keeps the edge it had.
    old_from->incident_edge = first;
    mid_node->incident_edge = outward_edge;
    source_node->incident_edge = inward_edge;
    if (old_next != nullptr)
    {
        old_to->incident_edge = old_next;
    }

    first->data.setIsCentral(true);
    second->data.setIsCentral(true);
    outward_edge->data.setIsCentral(false);
    inward_edge->data.setIsCentral(false);

    outward_edge->twin = inward_edge;
    inward_edge->twin = outward_edge;
    // The halves stay unpaired here because the other side has not been cut yet. insertNode pairs
    // them after it has cut both sides.
    first->twin = nullptr;
    second->twin = nullptr;
    return { first, second };
}

SkeletalTrapezoidationGraph::edge_t* SkeletalTrapezoidationGraph::insertNode(edge_t* edge, const IntPoint& mid, coord_t bead_count)
{
    nodes.emplace_back(SkeletalTrapezoidationJoint(), mid);
    node_t* mid_node = &nodes.back();

    // The twin is remembered before the links are cleared, as the pairing below needs it after
    // both edges have been split.
    edge_t* const twin = edge->twin;
    edge->twin = nullptr;
    if (twin != nullptr)
    {
        twin->twin = nullptr;
    }

    const auto [first, second] = insertRib(*edge, mid_node);
    if (twin != nullptr)
    {
        // The twin's side runs second, so its distance to boundary stays on the node.
        const auto [twin_first, twin_second] = insertRib(*twin, mid_node);
        // The twin runs the other way, so its halves pair up crosswise. With the edge going from A
        // to B and cut at M, first is A–M and matches twin_second, M–A, while second is M–B and
        // matches twin_first, B–M.
        first->twin = twin_second;
        twin_second->twin = first;
        second->twin = twin_first;
        twin_first->twin = second;
    }
    else if (! node_without_twin_warned.test_and_set())
    {
        logWarning("Inserting a node into an edge without a twin; only one side gets a rib.\n");
    }

    mid_node->data.bead_count = bead_count;
    return second;
}

void SkeletalTrapezoidationGraph::collapseSmallEdges(coord_t snap_dist)
{
    // Removed elements are only marked while the edges are walked and leave
    // the lists together at the end, so that removing one by its address
    // needs no search. The walk skips the marked edges, and the limits of its
    // loops count the edges still there, as if they were gone at once.
    size_t edge_count = edges.size();
    Edges::iterator edge_it = edges.begin();
    bool edge_it_is_updated = false;
    bool nodes_removed = false;

    // Removing the iterator's current element moves it on and counts as having advanced.
    const auto remove_edge = [&](edge_t* to_be_removed)
    {
        // Without this check, removing an edge twice would lower edge_count twice and tighten the
        // limits of the walks below.
        if (to_be_removed->removed)
        {
            return;
        }
        to_be_removed->removed = true;
        --edge_count;
        if (&*edge_it == to_be_removed)
        {
            ++edge_it;
            edge_it_is_updated = true;
        }
    };
    const auto remove_node = [&](node_t* to_be_removed)
    {
        to_be_removed->removed = true;
        nodes_removed = true;
    };
    const auto close = [snap_dist](const node_t* a, const node_t* b) { return shorterThen(b->p - a->p, snap_dist); };
    const auto report_damage = []()
    {
        if (! damaged_quad_warned.test_and_set())
        {
            logWarning("Encountered a quad with a missing link while collapsing small edges; it is left as it is.\n");
        }
    };

    std::vector<edge_t*> reattached;
    while (edge_it != edges.end())
    {
        // Work starts from the first edge of a chain; edges with a prev are reached through that
        // one.
        if (edge_it->removed || edge_it->prev != nullptr)
        {
            ++edge_it;
            continue;
        }
        edge_it_is_updated = false;

        edge_t* quad_start = &*edge_it;
        edge_t* quad_end = quad_start;
        for (size_t steps = 0; quad_end->next != nullptr && steps <= edge_count; steps++)
        {
            quad_end = quad_end->next;
        }
        // A chain of rib, middle and rib has a middle here. One of just two ribs has none, which
        // is also the shape that collapsing a middle leaves for the check further down.
        edge_t* quad_mid = quad_start->next == quad_end ? nullptr : quad_start->next;

        if (quad_mid != nullptr && close(quad_mid->from, quad_mid->to))
        {
            if (quad_mid->twin == nullptr)
            {
                if (! quad_without_twin_warned.test_and_set())
                {
                    logWarning("Encountered quad edge without a twin.");
                }
                ++edge_it;
                continue;
            }

            // Every edge leaving quad_mid.to moves to quad_mid.from. Check the
            // whole way round first, so that a damaged ring changes nothing
            // rather than leave edges at the erased node.
            node_t* const kept_node = quad_mid->from;
            node_t* const removed_node = quad_mid->to;
            // Collects the edges leaving removed_node, starting at quad_end and stepping to the
            // next of each twin until quad_mid's twin. Nothing is changed until the ring has
            // proved complete.
            reattached.clear();
            bool damaged = kept_node == removed_node || quad_mid->twin == quad_start || quad_mid->twin == quad_end;
            for (edge_t* outgoing = quad_end; ! damaged && outgoing != quad_mid->twin;)
            {
                if (outgoing == nullptr || outgoing->twin == nullptr || reattached.size() > edge_count)
                {
                    damaged = true;
                    break;
                }
                reattached.push_back(outgoing);
                outgoing = outgoing->twin->next;
                if (outgoing == quad_end)
                {
                    damaged = true; // Round the node without meeting the twin.
                }
            }
            // The twin of the preceding edge also leaves kept_node. It replaces quad_mid as that
            // node's incident edge when the twin of quad_mid has no next.
            edge_t* const incident_fallback = quad_mid->prev != nullptr ? quad_mid->prev->twin : nullptr;
            if (! damaged && (quad_mid->prev == nullptr || (kept_node->incident_edge == quad_mid && quad_mid->twin->next == nullptr && incident_fallback == nullptr)))
            {
                damaged = true; // Unlinked from its chain, or the kept node would lose every outgoing edge.
            }
            if (damaged)
            {
                report_damage();
                ++edge_it;
                continue;
            }

            int count = 0;
            for (edge_t* outgoing : reattached)
            {
                if (count > 50 && count <= 1000)
                {
                    // A node with this many edges is worth a look when debugging.
                    logDebug(
                        "(%lld,%lld) - (%lld,%lld)\n",
                        static_cast<long long>(outgoing->from->p.X),
                        static_cast<long long>(outgoing->from->p.Y),
                        static_cast<long long>(outgoing->to->p.X),
                        static_cast<long long>(outgoing->to->p.Y));
                }
                count++;
                // Both halves change together, since an outgoing edge and its twin must name the
                // same node. The neighbours now reach to kept_node's position, which itself does
                // not move.
                outgoing->from = kept_node;
                outgoing->twin->to = kept_node;
            }

            if (kept_node->incident_edge == quad_mid)
            {
                kept_node->incident_edge = quad_mid->twin->next != nullptr ? quad_mid->twin->next : incident_fallback;
            }

            remove_node(removed_node);

            // Both neighbours exist here: prev was checked above, and next is there because
            // quad_mid is not the last edge of its chain.
            quad_mid->prev->next = quad_mid->next;
            quad_mid->next->prev = quad_mid->prev;
            edge_t* const mid_twin = quad_mid->twin;
            if (mid_twin->prev != nullptr)
            {
                mid_twin->prev->next = mid_twin->next;
            }
            if (mid_twin->next != nullptr)
            {
                mid_twin->next->prev = mid_twin->prev;
            }
            remove_edge(mid_twin);
            remove_edge(quad_mid);
        }

        // The whole quad is thin: its two ribs become one.
        if (quad_start != quad_end && quad_start->next == quad_end && quad_start->from != quad_end->to && close(quad_start->from, quad_end->to)
            && close(quad_start->to, quad_end->from))
        {
            edge_t* const incident_fallback = quad_end->prev != nullptr ? quad_end->prev->twin : nullptr;
            // Two ribs that are each other's twins have no outer halves left to join, so such a
            // quad is not collapsed.
            const bool damaged = quad_start->twin == nullptr || quad_end->twin == nullptr || quad_start->twin == quad_end
                              || (quad_end->from->incident_edge == quad_end && quad_end->twin->next == nullptr && incident_fallback == nullptr);
            if (damaged)
            {
                report_damage();
            }
            else
            {
                // The outer halves of the two ribs survive and become twins of each other, while
                // the inner halves go. The surviving half of the start rib still pointed at the
                // boundary node that is about to go, so it is led to the one at quad_end first.
                quad_start->twin->to = quad_end->to;
                quad_end->to->incident_edge = quad_end->twin;
                if (quad_end->from->incident_edge == quad_end)
                {
                    quad_end->from->incident_edge = quad_end->twin->next != nullptr ? quad_end->twin->next : incident_fallback;
                }
                remove_node(quad_start->from);
                quad_start->twin->twin = quad_end->twin;
                quad_end->twin->twin = quad_start->twin;
                remove_edge(quad_start);
                remove_edge(quad_end);
            }
        }

        // When the current edge was removed the iterator has already moved on, and a second step
        // would skip an edge that was not looked at.
        if (! edge_it_is_updated)
        {
            ++edge_it;
        }
    }

    edges.remove_if([](const edge_t& edge) { return edge.removed; });
    if (nodes_removed)
    {
        nodes.remove_if([](const node_t& node) { return node.removed; });
    }
}

} // namespace plyra

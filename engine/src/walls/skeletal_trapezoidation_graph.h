// Skeletal trapezoidation graph: SkeletonNode, SkeletonEdge and the half-edge graph that holds them.
#pragma once

#include "walls/skeletal_trapezoidation_edge.h"
#include "walls/skeletal_trapezoidation_joint.h"
#include "geometry/intpoint.h"

#include <list>
#include <memory>
#include <memory_resource>
#include <optional>
#include <utility>

namespace plyra
{

struct SkeletonEdge;

/*!
 * A node of the skeleton: a point inside the shape that knows its distance
 * to the boundary (data.distance_to_boundary, R).
 */
struct SkeletonNode
{
    SkeletalTrapezoidationJoint data;
    IntPoint p;
    SkeletonEdge* incident_edge = nullptr; //!< One outgoing edge; null until set.
    bool removed = false; //!< Marked for removal while collapseSmallEdges runs.
    bool starts_chain = false; //!< Marked while the chains are given start nodes of their own: a chain starts here.

    SkeletonNode(const SkeletalTrapezoidationJoint& data, const IntPoint& p) : data(data), p(p) {}

    /*!
     * Whether no outgoing edge can go up (\p strict: only to a node with a
     * larger R counts). False on the boundary (R 0), on a node without edges,
     * and where the walk around the node meets a missing link.
     */
    bool isLocalMaximum(bool strict = false) const;
    //! Whether some outgoing edge is central; false where the walk meets a missing link first.
    bool isCentral() const;
    //! Whether more than two outgoing edges are central; false where the walk meets a missing link.
    bool isMultiIntersection() const;
};

/*!
 * A half-edge of the skeleton. Edges of one Voronoi cell form a chain linked
 * by next and prev; the chain is cut into quads by rib pairs to the boundary.
 * Going around a node: for an outgoing edge e, the next outgoing edge is
 * e.twin->next.
 */
struct SkeletonEdge
{
    SkeletalTrapezoidationEdge data;
    SkeletonEdge* twin = nullptr; //!< The opposite half-edge; null only transiently or in a damaged graph.
    SkeletonEdge* next = nullptr; //!< Following edge of the chain; null at the chain's end.
    SkeletonEdge* prev = nullptr; //!< Preceding edge of the chain; null at the chain's start.
    SkeletonNode* from = nullptr;
    SkeletonNode* to = nullptr;
    bool removed = false; //!< Marked for removal while collapseSmallEdges runs.
    // Marks of the pass that connects the junctions into tool paths.
    bool unprocessed_quad_start = false; //!< A chain start whose domain is not walked yet.
    bool passed_odd = false; //!< The quad on this side made an odd segment.

    explicit SkeletonEdge(const SkeletalTrapezoidationEdge& data) : data(data) {}

    /*!
     * Whether the edge leads toward the middle of the shape. Between nodes of
     * equal R the side with the shorter way up wins, and failing that the
     * (x, then y) order of the end points, so an edge and its twin disagree.
     */
    bool isUpward() const;
    /*!
     * Whether `to` has the larger R; for equal R (unless \p strict) whether
     * some way onward from `to` goes up.
     */
    bool canGoUp(bool strict = false) const;
    /*!
     * The skeleton length from `from` until the R starts to increase: 0 for
     * an upward edge, nothing for a downward one or a flat region without a
     * way up.
     */
    std::optional<coord_t> distToGoUp() const;
    //! The twin of the last edge of this chain; null for a chain that closes on itself.
    SkeletonEdge* getNextUnconnected() const;
};

//! How a walk over the outgoing edges of a node ended.
enum class OutgoingWalkEnd
{
    COMPLETE, //!< Back where it started (or at the twin, for a walk after an edge).
    STOPPED, //!< The visitor returned false.
    MISSING_NEXT, //!< An edge's twin has no next.
    MISSING_TWIN, //!< An edge has no twin.
};

/*!
 * Visits the outgoing edges of edge.to after \p edge: from edge.next, stepping
 * to the next of each twin, until edge.twin. \p visit returns false to stop.
 */
template<typename Visit>
OutgoingWalkEnd forEachOutgoingAfter(const SkeletonEdge& edge, Visit&& visit)
{
    SkeletonEdge* outgoing = edge.next;
    while (true)
    {
        if (outgoing == nullptr)
        {
            return OutgoingWalkEnd::MISSING_NEXT;
        }
        if (outgoing == edge.twin)
        {
            return OutgoingWalkEnd::COMPLETE;
        }
        if (! visit(*outgoing))
        {
            return OutgoingWalkEnd::STOPPED;
        }
        if (outgoing->twin == nullptr)
        {
            return OutgoingWalkEnd::MISSING_TWIN;
        }
        outgoing = outgoing->twin->next;
        if (outgoing == edge.next)
        {
            // A damaged ring that never reaches the twin: once around is enough.
            return OutgoingWalkEnd::COMPLETE;
        }
    }
}

/*!
 * Visits the outgoing edges of \p node once around, from its incident edge.
 * \p visit returns false to stop. A node without edges visits nothing.
 */
template<typename Visit>
OutgoingWalkEnd forEachOutgoing(const SkeletonNode& node, Visit&& visit)
{
    SkeletonEdge* outgoing = node.incident_edge;
    if (outgoing == nullptr)
    {
        return OutgoingWalkEnd::COMPLETE;
    }
    do
    {
        if (! visit(*outgoing))
        {
            return OutgoingWalkEnd::STOPPED;
        }
        if (outgoing->twin == nullptr)
        {
            return OutgoingWalkEnd::MISSING_TWIN;
        }
        outgoing = outgoing->twin->next;
        if (outgoing == nullptr)
        {
            return OutgoingWalkEnd::MISSING_NEXT;
        }
    } while (outgoing != node.incident_edge);
    return OutgoingWalkEnd::COMPLETE;
}

/*!
 * The skeleton of one outline as a half-edge graph. Nodes and edges refer to
 * each other by pointer, so both live in linked lists that never move their
 * elements; the order of `edges` decides the order of later passes.
 */
class SkeletalTrapezoidationGraph
{
    /*!
     * Where the nodes and edges live: a graph makes hundreds of thousands of
     * them and drops them all at once, so they are carved from blocks that
     * are freed with the graph rather than allocated one by one. Declared
     * before the lists, which use it; it stays where it is when the graph
     * moves.
     */
    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena = std::make_unique<std::pmr::monotonic_buffer_resource>();

public:
    using edge_t = SkeletonEdge;
    using node_t = SkeletonNode;
    using Edges = std::pmr::list<SkeletonEdge>;
    using Nodes = std::pmr::list<SkeletonNode>;

    Edges edges{ arena.get() };
    Nodes nodes{ arena.get() };

    SkeletalTrapezoidationGraph() = default;
    //! The nodes and edges refer to each other by address: a graph moves whole and is never copied.
    SkeletalTrapezoidationGraph(SkeletalTrapezoidationGraph&&) noexcept = default;
    SkeletalTrapezoidationGraph(const SkeletalTrapezoidationGraph&) = delete;
    SkeletalTrapezoidationGraph& operator=(const SkeletalTrapezoidationGraph&) = delete;
    SkeletalTrapezoidationGraph& operator=(SkeletalTrapezoidationGraph&&) = delete;

    /*!
     * Ends the quad at prev_edge.to with a rib pair to its foot on the line
     * through the two source points. prev_edge.to gets its R; a new boundary
     * node (R 0) and the two EXTRA_VD edges go to the front of the lists.
     * \p prev_edge becomes the rib's back edge, which starts the next quad.
     */
    void makeRib(edge_t*& prev_edge, const IntPoint& start_source_point, const IntPoint& end_source_point);

    /*!
     * Splits \p edge and its twin at \p mid with a new node of \p bead_count,
     * joined to both source segments by TRANSITION_END ribs. Returns the half
     * of \p edge from the new node to its old `to`.
     */
    edge_t* insertNode(edge_t* edge, const IntPoint& mid, coord_t bead_count);

    /*!
     * Cuts \p edge at \p mid_node and adds a rib pair from there to the
     * closest point of the chain's source segment. Returns (first, second):
     * the two halves of \p edge, both central and without twins.
     */
    std::pair<edge_t*, edge_t*> insertRib(edge_t& edge, node_t* mid_node);

    //! The `from` point of the first edge of \p edge's chain and the `to` point of its last.
    std::pair<IntPoint, IntPoint> getSource(const edge_t& edge) const;

    /*!
     * Removes quad middles shorter than \p snap_dist and whole quads whose
     * ribs lie within \p snap_dist of each other at both ends. Quads with a
     * missing link are left as they are.
     */
    void collapseSmallEdges(coord_t snap_dist = 5);

    //! Whether both coordinates of \p v lie within [−d, d] and its squared length is at most d².
    static bool shorterThen(const IntPoint& v, coord_t d);
    //! \p v scaled to \p length (integer arithmetic); (length, 0) for a zero vector.
    static IntPoint normal(const IntPoint& v, coord_t length);
};

} // namespace plyra

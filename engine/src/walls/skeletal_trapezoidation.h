// SkeletalTrapezoidation: the skeleton of one outline, built from the Voronoi diagram of its segments.
#pragma once

#include "walls/beading_strategy.h"
#include "walls/skeletal_trapezoidation_graph.h"
#include "geometry/extrusion_line.h"
#include "geometry/polygon.h"
#include "walls/voronoi_utils.h"

#include <list>
#include <memory>
#include <vector>

namespace plyra
{

/*!
 * The Voronoi diagram of an outline's segments, restricted to the inside of
 * the outline and rebuilt as a half-edge graph: the skeleton (medial axis,
 * discretised) plus ribs from every skeleton node to the nearest boundary.
 * Each Voronoi cell becomes a chain of quads (rib, skeleton piece, rib, with
 * the fourth side on the boundary). Constructed and used once per outline,
 * by one thread.
 */
class SkeletalTrapezoidation
{
    using vd_t = VoronoiUtils::vd_t;
    using edge_t = SkeletonEdge;
    using node_t = SkeletonNode;
    using Segment = PolygonsSegmentIndex;

public:
    /*!
     * Outline coordinates must lie within ±max_coordinate microns (537 m):
     * Boost's builder takes 32-bit coordinates, and products of three lengths
     * in the construction must stay inside 64 bits. An outline beyond it gets
     * an error line and an empty graph.
     */
    static constexpr coord_t max_coordinate = coord_t(1) << 29;

    /*!
     * Builds the graph of \p polys (outer boundaries counter-clockwise, holes
     * clockwise, not self-intersecting). Repeated vertices are skipped and
     * polygons of fewer than three distinct vertices ignored.
     *
     * \param beading_strategy owned by the caller, kept alive while this object exists.
     * \param transitioning_angle radians, the strategy's transitioning angle.
     */
    SkeletalTrapezoidation(
        const Polygons& polys,
        const BeadingStrategy& beading_strategy,
        double transitioning_angle,
        coord_t transition_filter_dist,
        coord_t allowed_filter_deviation,
        coord_t beading_propagation_transition_dist);

    SkeletalTrapezoidation(const SkeletalTrapezoidation&) = delete;
    SkeletalTrapezoidation& operator=(const SkeletalTrapezoidation&) = delete;

    /*!
     * Whether \p query_point lies in the inside wedge of the corner at \p b
     * between the polygon's previous vertex \p a and next vertex \p c.
     */
    static bool isInsideCorner(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& query_point);

    /*!
     * Places the beads on the skeleton and appends the resulting lines to
     * \p generated_toolpaths, one list per inset index (0 = outermost); an
     * index that no line reaches stays an empty list. Runs once per object:
     * it changes the graph (bead counts, inserted transition nodes).
     */
    void generateToolpaths(std::vector<VariableWidthLines>& generated_toolpaths);

    //! The skeleton, complete when the constructor returns.
    SkeletalTrapezoidationGraph graph;

protected:
    using TransitionMiddles = SkeletalTrapezoidationEdge::TransitionMiddles;
    using TransitionEnds = SkeletalTrapezoidationEdge::TransitionEnds;
    using Junctions = SkeletalTrapezoidationEdge::Junctions;
    using BeadingPropagation = SkeletalTrapezoidationJoint::BeadingPropagation;
    // The step that makes these lists owns them; graph entities refer to them weakly.
    using TransitionMiddleOwners = std::vector<std::shared_ptr<TransitionMiddles>>;
    using TransitionEndOwners = std::vector<std::shared_ptr<TransitionEnds>>;
    using BeadingOwners = std::vector<std::shared_ptr<BeadingPropagation>>;
    using JunctionOwners = std::vector<std::shared_ptr<Junctions>>;

    //! A transition middle on an edge; the list iterator stays valid while other middles come and go.
    struct TransitionMidRef
    {
        edge_t* edge;
        TransitionMiddles::iterator transition_it;
    };

    // ---- Bead-count transitions, in the order generateToolpaths runs them ----
    void updateIsCentral();
    void updateBeadCount();
    void filterNoncentralRegions();
    //! Joins the central region ending at \p to_edge to one within max_dist upward; true when it did.
    bool filterNoncentralRegions(edge_t* to_edge, coord_t bead_count, coord_t traveled_dist, coord_t max_dist, int depth = 0);
    void generateTransitioningRibs();
    void generateTransitionMids(TransitionMiddleOwners& edge_transitions);
    void filterTransitionMids();
    std::vector<TransitionMidRef> dissolveNearbyTransitions(
        edge_t* edge_to_start,
        const SkeletalTrapezoidationEdge::TransitionMiddle& origin_transition,
        coord_t traveled_dist,
        coord_t max_dist,
        bool going_up,
        int depth = 0);
    void dissolveBeadCountRegion(edge_t* edge_to_start, coord_t from_bead_count, coord_t to_bead_count);
    bool filterEndOfCentralTransition(edge_t* edge_to_start, coord_t traveled_dist, coord_t max_dist, coord_t replacing_bead_count, int depth = 0);
    void generateAllTransitionEnds(TransitionEndOwners& edge_transition_ends);
    void generateTransitionEnds(edge_t& edge, coord_t mid_pos, coord_t lower_bead_count, TransitionEndOwners& edge_transition_ends);
    bool generateTransitionEnd(
        edge_t& edge,
        coord_t start_pos,
        coord_t end_pos,
        coord_t transition_half_length,
        float start_rest,
        float end_rest,
        coord_t lower_bead_count,
        TransitionEndOwners& edge_transition_ends,
        int depth = 0);
    bool isGoingDown(edge_t* outgoing, coord_t traveled_dist, coord_t max_dist, coord_t lower_bead_count, int depth = 0) const;
    void applyTransitions(TransitionEndOwners& edge_transition_ends);
    void generateExtraRibs();

    // ---- Beading propagation and tool-path extraction ----
    void generateSegments();
    void propagateBeadingsUpward(const std::vector<edge_t*>& upward_quad_mids, BeadingOwners& node_beadings);
    void propagateBeadingsDownward(const std::vector<edge_t*>& upward_quad_mids, BeadingOwners& node_beadings);
    void propagateBeadingsDownward(edge_t* edge_to_peak, BeadingOwners& node_beadings);
    static Beading interpolate(const Beading& left, float ratio_left_to_whole, const Beading& right);
    static Beading interpolate(const Beading& left, float ratio_left_to_whole, const Beading& right, coord_t switching_radius);
    std::shared_ptr<BeadingPropagation> getOrCreateBeading(node_t* node, BeadingOwners& node_beadings);
    std::shared_ptr<BeadingPropagation> getNearestBeading(node_t* node, coord_t max_dist = 100);
    void generateJunctions(BeadingOwners& node_beadings, JunctionOwners& edge_junctions);
    void connectJunctions(JunctionOwners& edge_junctions);
    void addToolpathSegment(const ExtrusionJunction& from, const ExtrusionJunction& to, bool is_odd, bool force_new_path, bool from_is_3way, bool to_is_3way);
    void generateLocalMaximaSingleBeads();

    double transitioning_angle; //!< Radians.
    coord_t discretization_step_size; //!< Always 800: curved and narrowing edges get a node about every 0.8 mm.
    coord_t transition_filter_dist;
    coord_t allowed_filter_deviation;
    coord_t beading_propagation_transition_dist;
    const BeadingStrategy& beading_strategy;

    // Only looked up during construction, never dereferenced afterwards;
    // indexed by the position of the Voronoi edge or vertex in the diagram.
    struct MadeEdge
    {
        bool made = false;
        edge_t* last = nullptr; //!< The last half-edge made for the Voronoi edge (may be null).
    };
    std::vector<MadeEdge> vd_edge_to_he_edge;
    std::vector<node_t*> vd_node_to_he_node; //!< Null until the vertex's node is made.
    const vd_t::edge_type* vd_edges_begin = nullptr;
    const vd_t::vertex_type* vd_vertices_begin = nullptr;

    MadeEdge& madeEdge(const vd_t::edge_type& vd_edge) { return vd_edge_to_he_edge[static_cast<size_t>(&vd_edge - vd_edges_begin)]; }
    //! The node made for a Voronoi vertex, or null (also for no vertex).
    node_t* madeNode(const vd_t::vertex_type* vd_node) const { return vd_node == nullptr ? nullptr : vd_node_to_he_node[static_cast<size_t>(vd_node - vd_vertices_begin)]; }

    std::vector<VariableWidthLines>* p_generated_toolpaths = nullptr; //!< The caller's output while tool paths are generated.

    //! Transition ends this close to a node snap to it.
    static constexpr coord_t snap_dist = 20;

private:
    //! Fills the graph; run once by the constructor.
    void constructFromPolygons(const Polygons& polys);

    //! The node of a Voronoi vertex, made at \p p (front of the list) on first use.
    node_t& makeNode(const vd_t::vertex_type& vd_node, const IntPoint& p);

    /*!
     * Copies one Voronoi edge into the graph after \p prev_edge: as the
     * reverse of its twin's pieces when the neighbouring cell came first,
     * otherwise discretised, with a rib after every piece but the last.
     */
    void transferEdge(
        const IntPoint& from,
        const IntPoint& to,
        const vd_t::edge_type& vd_edge,
        edge_t*& prev_edge,
        const IntPoint& start_source_point,
        const IntPoint& end_source_point,
        const std::vector<IntPoint>& points,
        const std::vector<Segment>& segments);

    //! The points along a Voronoi edge: straight, parabolic, or narrowing between two reflex vertices.
    std::vector<IntPoint> discretize(const vd_t::edge_type& vd_edge, const std::vector<IntPoint>& points, const std::vector<Segment>& segments) const;

    /*!
     * The range of the cell of a polygon vertex that lies inside the outline
     * (only reflex vertices do). False when the cell is outside or infinite.
     */
    bool computePointCellRange(
        const vd_t::cell_type& cell,
        IntPoint& start_source_point,
        IntPoint& end_source_point,
        const vd_t::edge_type*& starting_vd_edge,
        const vd_t::edge_type*& ending_vd_edge,
        const std::vector<IntPoint>& points,
        const std::vector<Segment>& segments) const;

    //! The range of a segment's cell on the inside of the outline: from its `to` round to its `from`.
    void computeSegmentCellRange(
        const vd_t::cell_type& cell,
        IntPoint& start_source_point,
        IntPoint& end_source_point,
        const vd_t::edge_type*& starting_vd_edge,
        const vd_t::edge_type*& ending_vd_edge,
        const std::vector<IntPoint>& points,
        const std::vector<Segment>& segments) const;

    //! Gives every chain a start node of its own.
    void separatePointyQuadEndNodes();
};

} // namespace plyra

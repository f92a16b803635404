// Tests of the skeletal trapezoidation graph's operations and queries on small hand-built graphs.
#include "walls/skeletal_trapezoidation_graph.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace plyra;

namespace
{

using EdgeType = SkeletalTrapezoidationEdge::EdgeType;

//! Builds graphs by hand: nodes and edges with their links.
struct GraphBuilder
{
    SkeletalTrapezoidationGraph graph;

    SkeletonNode* node(coord_t x, coord_t y, coord_t R)
    {
        graph.nodes.emplace_back(SkeletalTrapezoidationJoint(), IntPoint(x, y));
        graph.nodes.back().data.distance_to_boundary = R;
        return &graph.nodes.back();
    }

    SkeletonEdge* edge(SkeletonNode* from, SkeletonNode* to, EdgeType type = EdgeType::NORMAL)
    {
        graph.edges.emplace_back(SkeletalTrapezoidationEdge(type));
        SkeletonEdge* e = &graph.edges.back();
        e->from = from;
        e->to = to;
        if (from->incident_edge == nullptr)
        {
            from->incident_edge = e;
        }
        return e;
    }

    static void chain(std::initializer_list<SkeletonEdge*> edges)
    {
        SkeletonEdge* previous = nullptr;
        for (SkeletonEdge* e : edges)
        {
            e->prev = previous;
            if (previous != nullptr)
            {
                previous->next = e;
            }
            previous = e;
        }
    }

    static void twins(SkeletonEdge* a, SkeletonEdge* b)
    {
        a->twin = b;
        b->twin = a;
    }

    bool hasNode(const SkeletonNode* node) const
    {
        return std::any_of(graph.nodes.begin(), graph.nodes.end(), [node](const SkeletonNode& n) { return &n == node; });
    }
};

/*
 * Two chains over one skeleton edge N1–N2, each of three edges: a rib in, the
 * skeleton piece and a rib out. The ribs of the two chains pair up as twins,
 * so the ring round every node is complete.
 *
 *   F1 --- N1 === N2 --- F2      (chain A: F1→N1→N2→F2, chain B: F2→N2→N1→F1)
 */
struct Lens : GraphBuilder
{
    SkeletonNode *f1, *n1, *n2, *f2;
    SkeletonEdge *rib_in_a, *mid_a, *rib_out_a, *rib_in_b, *mid_b, *rib_out_b;

    Lens(IntPoint p_f1, IntPoint p_n1, IntPoint p_n2, IntPoint p_f2, coord_t R1 = 100, coord_t R2 = 100)
    {
        f1 = node(p_f1.X, p_f1.Y, 0);
        n1 = node(p_n1.X, p_n1.Y, R1);
        n2 = node(p_n2.X, p_n2.Y, R2);
        f2 = node(p_f2.X, p_f2.Y, 0);
        rib_in_a = edge(f1, n1, EdgeType::EXTRA_VD);
        mid_a = edge(n1, n2);
        rib_out_a = edge(n2, f2, EdgeType::EXTRA_VD);
        rib_in_b = edge(f2, n2, EdgeType::EXTRA_VD);
        mid_b = edge(n2, n1);
        rib_out_b = edge(n1, f1, EdgeType::EXTRA_VD);
        chain({ rib_in_a, mid_a, rib_out_a });
        chain({ rib_in_b, mid_b, rib_out_b });
        twins(mid_a, mid_b);
        twins(rib_in_a, rib_out_b);
        twins(rib_out_a, rib_in_b);
    }
};

void expectSoundLinks(const SkeletalTrapezoidationGraph& graph)
{
    for (const SkeletonEdge& e : graph.edges)
    {
        if (e.twin != nullptr)
        {
            EXPECT_EQ(e.twin->twin, &e);
            EXPECT_EQ(e.twin->from, e.to);
            EXPECT_EQ(e.twin->to, e.from);
        }
        if (e.next != nullptr)
        {
            EXPECT_EQ(e.next->prev, &e);
            EXPECT_EQ(e.next->from, e.to);
        }
    }
    for (const SkeletonNode& n : graph.nodes)
    {
        if (n.incident_edge != nullptr)
        {
            EXPECT_EQ(n.incident_edge->from, &n);
        }
    }
}

} // namespace

TEST(SkeletalTrapezoidationGraph, MakeRibDropsAPerpendicularToTheSourceLine)
{
    GraphBuilder b;
    SkeletonNode* a = b.node(0, 0, 0);
    SkeletonNode* top = b.node(300, 400, -1);
    SkeletonEdge* prev = b.edge(a, top);
    SkeletonEdge* skeleton = prev;
    b.graph.makeRib(prev, IntPoint(-1000, 0), IntPoint(1000, 0));

    EXPECT_EQ(top->data.distance_to_boundary, 400);
    ASSERT_NE(prev, skeleton);
    EXPECT_EQ(prev->data.type, EdgeType::EXTRA_VD);
    EXPECT_EQ(prev->prev, nullptr); // the back rib starts the next quad
    EXPECT_EQ(prev->to, top);
    EXPECT_EQ(prev->from->p, IntPoint(300, 0));
    EXPECT_EQ(prev->from->data.distance_to_boundary, 0);
    EXPECT_EQ(skeleton->next, prev->twin);
    EXPECT_EQ(skeleton->next->next, nullptr);
    // New elements go to the front, the back rib ahead of the forth rib.
    EXPECT_EQ(&b.graph.edges.front(), prev);
    EXPECT_EQ(&*std::next(b.graph.edges.begin()), prev->twin);
    EXPECT_EQ(&b.graph.nodes.front(), prev->from);
    expectSoundLinks(b.graph);

    // Equal source points: the foot is that point.
    SkeletonEdge* again = skeleton;
    again->next = nullptr;
    b.graph.makeRib(again, IntPoint(300, 100), IntPoint(300, 100));
    EXPECT_EQ(again->from->p, IntPoint(300, 100));
    EXPECT_EQ(top->data.distance_to_boundary, 300);
}

TEST(SkeletalTrapezoidationGraph, ShortQuadMiddleIsCollapsedOntoItsStartNode)
{
    Lens lens(IntPoint(0, 0), IntPoint(0, 100), IntPoint(3, 100), IntPoint(50, 0));
    lens.graph.collapseSmallEdges();

    EXPECT_FALSE(lens.hasNode(lens.n2));
    EXPECT_EQ(lens.graph.nodes.size(), 3u);
    ASSERT_EQ(lens.graph.edges.size(), 4u);
    EXPECT_EQ(lens.rib_in_a->next, lens.rib_out_a);
    EXPECT_EQ(lens.rib_out_a->prev, lens.rib_in_a);
    EXPECT_EQ(lens.rib_out_a->from, lens.n1);
    EXPECT_EQ(lens.rib_in_b->to, lens.n1);
    EXPECT_EQ(lens.rib_in_b->next, lens.rib_out_b);
    expectSoundLinks(lens.graph);
}

TEST(SkeletalTrapezoidationGraph, ThinQuadIsRemovedAndItsNeighbouringRibsBecomeTwins)
{
    // Chain A: P→Q→P', chain B: P'→Q→P; P and P' lie 3 µm apart.
    GraphBuilder b;
    SkeletonNode* p = b.node(0, 0, 0);
    SkeletonNode* q = b.node(0, 100, 100);
    SkeletonNode* p2 = b.node(3, 0, 0);
    SkeletonEdge* a1 = b.edge(p, q, EdgeType::EXTRA_VD);
    SkeletonEdge* a2 = b.edge(q, p2, EdgeType::EXTRA_VD);
    SkeletonEdge* b1 = b.edge(p2, q, EdgeType::EXTRA_VD);
    SkeletonEdge* b2 = b.edge(q, p, EdgeType::EXTRA_VD);
    GraphBuilder::chain({ a1, a2 });
    GraphBuilder::chain({ b1, b2 });
    GraphBuilder::twins(a1, b2);
    GraphBuilder::twins(a2, b1);

    b.graph.collapseSmallEdges();

    EXPECT_FALSE(b.hasNode(p));
    ASSERT_EQ(b.graph.edges.size(), 2u);
    EXPECT_EQ(b1->twin, b2);
    EXPECT_EQ(b2->twin, b1);
    EXPECT_EQ(b2->to, p2);
    // The remaining chain starts and ends at one node: it must not be collapsed onto itself.
    EXPECT_TRUE(b.hasNode(p2));
    EXPECT_TRUE(b.hasNode(q));
    expectSoundLinks(b.graph);
}

TEST(SkeletalTrapezoidationGraph, CollapseLeavesQuadsWithMissingLinksAlone)
{
    // The rings round N1 and N2 are broken: no rib has a twin.
    Lens lens(IntPoint(0, 0), IntPoint(0, 100), IntPoint(3, 100), IntPoint(50, 0));
    for (SkeletonEdge* rib : { lens.rib_in_a, lens.rib_out_a, lens.rib_in_b, lens.rib_out_b })
    {
        rib->twin = nullptr;
    }
    lens.graph.collapseSmallEdges();
    EXPECT_EQ(lens.graph.edges.size(), 6u);
    EXPECT_TRUE(lens.hasNode(lens.n2));

    // A short middle edge without a twin is skipped as well.
    Lens orphan(IntPoint(0, 0), IntPoint(0, 100), IntPoint(3, 100), IntPoint(50, 0));
    orphan.mid_a->twin = nullptr;
    orphan.mid_b->twin = nullptr;
    orphan.graph.collapseSmallEdges();
    EXPECT_EQ(orphan.graph.edges.size(), 6u);
    EXPECT_TRUE(orphan.hasNode(orphan.n2));
}

TEST(SkeletalTrapezoidationGraph, InsertNodeSplitsBothSidesWithTransitionRibs)
{
    // Chain A has its source segment at y = 0, chain B at y = 1500.
    GraphBuilder b;
    SkeletonNode* f1 = b.node(0, 0, 0);
    SkeletonNode* n1 = b.node(0, 1000, 1000);
    SkeletonNode* n2 = b.node(2000, 1000, 1000);
    SkeletonNode* f2 = b.node(2000, 0, 0);
    SkeletonNode* g2 = b.node(2000, 1500, 0);
    SkeletonNode* g1 = b.node(0, 1500, 0);
    SkeletonEdge* ra = b.edge(f1, n1, EdgeType::EXTRA_VD);
    SkeletonEdge* mid = b.edge(n1, n2);
    SkeletonEdge* rb = b.edge(n2, f2, EdgeType::EXTRA_VD);
    SkeletonEdge* sb = b.edge(g2, n2, EdgeType::EXTRA_VD);
    SkeletonEdge* mid_twin = b.edge(n2, n1);
    SkeletonEdge* sa = b.edge(n1, g1, EdgeType::EXTRA_VD);
    GraphBuilder::chain({ ra, mid, rb });
    GraphBuilder::chain({ sb, mid_twin, sa });
    GraphBuilder::twins(mid, mid_twin);

    SkeletonEdge* second = b.graph.insertNode(mid, IntPoint(1000, 1000), 3);

    SkeletonNode* inserted = second->from;
    EXPECT_EQ(inserted->p, IntPoint(1000, 1000));
    EXPECT_EQ(second->to, n2);
    EXPECT_EQ(mid->to, inserted);
    EXPECT_EQ(inserted->data.bead_count, 3);
    // The twin's side runs last: its foot at y = 1500 decides R.
    EXPECT_EQ(inserted->data.distance_to_boundary, 500);
    EXPECT_EQ(second->twin->from, n2);
    EXPECT_EQ(mid->twin->to, n1);
    EXPECT_TRUE(mid->data.isCentral());
    EXPECT_TRUE(second->data.isCentral());

    // A rib pair from the new node to each source segment.
    ASSERT_NE(mid->next, nullptr);
    EXPECT_EQ(mid->next->data.type, EdgeType::TRANSITION_END);
    EXPECT_EQ(mid->next->to->p, IntPoint(1000, 0));
    EXPECT_FALSE(mid->next->data.isCentral());
    EXPECT_EQ(mid->next->next, nullptr);
    EXPECT_EQ(second->prev->data.type, EdgeType::TRANSITION_END);
    EXPECT_EQ(second->prev->prev, nullptr);
    EXPECT_EQ(mid_twin->next->to->p, IntPoint(1000, 1500));
    EXPECT_EQ(second->next, rb);
    EXPECT_EQ(rb->prev, second);
    expectSoundLinks(b.graph);
    EXPECT_EQ(b.graph.getSource(*second), std::make_pair(IntPoint(1000, 0), IntPoint(2000, 0)));
}

TEST(SkeletalTrapezoidationGraph, FlatEdgeWithoutAWayUpFallsBackToPointOrder)
{
    Lens lens(IntPoint(0, 0), IntPoint(0, 100), IntPoint(10, 100), IntPoint(10, 0));
    EXPECT_FALSE(lens.mid_a->distToGoUp().has_value());
    EXPECT_FALSE(lens.mid_a->isUpward()); // to (10, 100) is after from (0, 100)
    EXPECT_TRUE(lens.mid_b->isUpward());
    EXPECT_TRUE(lens.rib_in_a->isUpward());
    EXPECT_FALSE(lens.rib_out_a->isUpward());
    EXPECT_EQ(lens.rib_in_a->distToGoUp(), std::optional<coord_t>(0));
}

TEST(SkeletalTrapezoidationGraph, FlatEdgeGoesUpTowardTheHigherSide)
{
    // N1 and N2 at equal R; beyond N2 the skeleton rises to N3.
    Lens lens(IntPoint(0, 0), IntPoint(0, 100), IntPoint(10, 100), IntPoint(10, 0));
    SkeletonNode* n3 = lens.node(20, 150, 150);
    SkeletonEdge* up = lens.edge(lens.n2, n3);
    SkeletonEdge* down = lens.edge(n3, lens.n2);
    GraphBuilder::twins(up, down);
    // Splice `up` into the ring round N2: rib_out_a.twin.next = up, up.twin.next = mid_b.
    lens.rib_in_b->next = up;
    up->prev = lens.rib_in_b;
    down->next = lens.mid_b;
    lens.mid_b->prev = down;

    EXPECT_TRUE(lens.mid_a->canGoUp());
    EXPECT_FALSE(lens.mid_a->canGoUp(true));
    EXPECT_EQ(lens.mid_a->distToGoUp(), std::optional<coord_t>(10));
    EXPECT_TRUE(lens.mid_a->isUpward());
    EXPECT_FALSE(lens.mid_b->isUpward());
    EXPECT_FALSE(lens.n1->isLocalMaximum());
    EXPECT_FALSE(n3->isLocalMaximum()); // its ring ends at a missing link
}

TEST(SkeletalTrapezoidationGraph, FlatLoopQueriesTerminate)
{
    // A triangle A→B→C→A at constant R whose chain closes on itself, with
    // its reverse as twin chain: a walk over flat edges would go round forever.
    GraphBuilder b;
    SkeletonNode* a = b.node(0, 0, 100);
    SkeletonNode* bb = b.node(100, 0, 100);
    SkeletonNode* c = b.node(50, 80, 100);
    SkeletonEdge* e1 = b.edge(a, bb);
    SkeletonEdge* e2 = b.edge(bb, c);
    SkeletonEdge* e3 = b.edge(c, a);
    SkeletonEdge* t1 = b.edge(bb, a);
    SkeletonEdge* t2 = b.edge(c, bb);
    SkeletonEdge* t3 = b.edge(a, c);
    GraphBuilder::twins(e1, t1);
    GraphBuilder::twins(e2, t2);
    GraphBuilder::twins(e3, t3);
    e1->next = e2;
    e2->next = e3;
    e3->next = e1;
    t1->next = t3;
    t3->next = t2;
    t2->next = t1;
    e1->prev = e3;
    e2->prev = e1;
    e3->prev = e2;
    t1->prev = t2;
    t3->prev = t1;
    t2->prev = t3;

    EXPECT_FALSE(e1->canGoUp());
    EXPECT_FALSE(e1->distToGoUp().has_value());
    EXPECT_NE(e1->isUpward(), t1->isUpward());
    EXPECT_TRUE(a->isLocalMaximum());
    EXPECT_EQ(e1->getNextUnconnected(), nullptr);
    EXPECT_EQ(b.graph.getSource(*e1), std::make_pair(IntPoint(100, 0), IntPoint(0, 0)));
}

TEST(SkeletalTrapezoidationGraph, NodeQueriesCountCentralEdgesOnceAround)
{
    Lens lens(IntPoint(0, 0), IntPoint(0, 100), IntPoint(10, 100), IntPoint(10, 0), 100, 150);
    EXPECT_FALSE(lens.n1->isCentral());
    lens.mid_b->data.setIsCentral(true);
    EXPECT_TRUE(lens.n2->isCentral());
    EXPECT_FALSE(lens.n1->isCentral());
    EXPECT_FALSE(lens.n2->isMultiIntersection());
    EXPECT_TRUE(lens.n2->isLocalMaximum(true));
    EXPECT_FALSE(lens.f1->isLocalMaximum()); // on the boundary
    EXPECT_EQ(lens.mid_a->getNextUnconnected(), lens.rib_in_b);
    EXPECT_TRUE(SkeletalTrapezoidationGraph::shorterThen(IntPoint(3, 4), 5));
    EXPECT_FALSE(SkeletalTrapezoidationGraph::shorterThen(IntPoint(4, 4), 5));
    EXPECT_FALSE(SkeletalTrapezoidationGraph::shorterThen(IntPoint(6, 0), 5));
    EXPECT_EQ(SkeletalTrapezoidationGraph::normal(IntPoint(0, 0), 7), IntPoint(7, 0));
    EXPECT_EQ(SkeletalTrapezoidationGraph::normal(IntPoint(30, 40), 10), IntPoint(6, 8));
}

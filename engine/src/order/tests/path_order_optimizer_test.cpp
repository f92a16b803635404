// Tests of the path order optimiser: greedy order, touching paths, reversal,
// combed distances, requirements and the element types it orders.
#include "order/path_order_optimizer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>
#include <thread>

namespace plyra
{
namespace
{

using PolygonOrder = PathOrderOptimizer<ConstPolygonPointer>;

// A small counter-clockwise triangle with its first vertex at (x, y).
Polygon triangleAt(coord_t x, coord_t y)
{
    // The legs are 100 microns, small against the spacings of 500 microns and more between
    // triangles in the ordering tests, so the order between triangles follows from (x, y) and
    // hardly from the shape.
    return Polygon({ IntPoint(x, y), IntPoint(x + 100, y), IntPoint(x, y + 100) });
}

// Returns the addresses of the paths in laid order. Comparing addresses instead of points tells
// equal shapes apart, for instance two polygons without points in one batch. The addresses belong
// to the caller's paths, so these must stay alive and unmoved until the comparison is done.
std::vector<const ClipperLib::Path*> itemsOf(const PolygonOrder& order)
{
    std::vector<const ClipperLib::Path*> items;
    for (const auto& entry : order.entries)
    {
        items.push_back(entry.item.get());
    }
    return items;
}

TEST(PathOrderOptimizer, EmptyBatchStaysEmptyAndASingleEntryGetsItsStart)
{
    PolygonOrder empty(IntPoint(0, 0));
    empty.optimize();
    EXPECT_TRUE(empty.entries.empty());

    const Polygon square({ IntPoint(0, 0), IntPoint(1000, 0), IntPoint(1000, 1000), IntPoint(0, 1000) });
    PolygonOrder single(IntPoint(1100, 1100));
    single.addPolygon(square);
    single.optimize();
    // ASSERT ends the test here if the count is wrong, so the index below cannot read outside the
    // vector.
    ASSERT_EQ(single.entries.size(), 1u);
    EXPECT_EQ(single.entries[0].start_index, 2u); // the shortest seam: the corner nearest the nozzle
}

TEST(PathOrderOptimizer, GreedyOrderTakesTheNearestStartEachTime)
{
    // Added as 30, 10, 20 mm, so neither the input order nor its reverse passes by chance: the
    // nearest start from the origin is index 1, then from 10 mm index 2, then index 0.
    Polygons triangles;
    triangles.add(triangleAt(30000, 0));
    triangles.add(triangleAt(10000, 0));
    triangles.add(triangleAt(20000, 0));
    PolygonOrder order(IntPoint(0, 0));
    for (size_t i = 0; i < triangles.size(); ++i)
    {
        order.addPolygon(triangles[i]);
    }
    order.optimize();
    const std::vector<const ClipperLib::Path*> expected = { &*triangles[1], &*triangles[2], &*triangles[0] };
    EXPECT_EQ(itemsOf(order), expected);
}

TEST(PathOrderOptimizer, ClosedLoopTouchingThePositionWinsOverANearerStart)
{
    // The loop has a vertex 3 microns from the nozzle but its seam is fixed at
    // the far corner; the open line's start is much nearer in a straight line.
    Polygons paths;
    paths.add(Polygon({ IntPoint(50, 0), IntPoint(500, 0) }));
    paths.add(Polygon({ IntPoint(3, 3), IntPoint(1000, 3), IntPoint(1000, 1000), IntPoint(3, 1000) }));
    // With no plate position the seam target is the given point itself, here exactly vertex 2 of
    // the loop. That start is about 1414 microns from the nozzle, while the open line starts 50
    // microns away and would win on distance alone.
    const ZSeamConfig seam(EZSeamType::DIRECTION, IntPoint(1000, 1000), EZSeamPosition::NONE, EZSeamCorner::NONE, 0);
    PolygonOrder order(IntPoint(0, 0), seam);
    order.addPolyline(paths[0]);
    order.addPolygon(paths[1]);
    order.optimize();
    ASSERT_EQ(order.entries.size(), 2u);
    EXPECT_EQ(order.entries[0].item, ConstPolygonPointer(paths[1]));
    // Touching the nozzle position moves the loop forward in the order but leaves its start at the
    // configured seam.
    EXPECT_EQ(order.entries[0].start_index, 2u);
}

TEST(PathOrderOptimizer, CloseLoopsClosesOnlyEndsLessThanTenMicronsApart)
{
    Polygons lines;
    // The end (9, 0) is 9 microns from the start, just inside the limit. The second line ends
    // exactly 10 microns from its start, which pins the comparison as strict.
    lines.add(Polygon({ IntPoint(0, 0), IntPoint(1000, 0), IntPoint(1000, 1000), IntPoint(9, 0) }));
    lines.add(Polygon({ IntPoint(0, 5000), IntPoint(1000, 5000), IntPoint(1000, 6000), IntPoint(10, 5000) }));
    for (const bool close_loops : { false, true })
    {
        PolygonOrder order(IntPoint(0, 0), ZSeamConfig(), close_loops);
        order.addPolyline(lines[0]);
        order.addPolyline(lines[1]);
        order.optimize();
        // Looked up by path address, because the order in which the two lines are laid is not what
        // is being checked.
        std::map<const ClipperLib::Path*, bool> closed;
        for (const auto& entry : order.entries)
        {
            closed[entry.item.get()] = entry.closed;
        }
        // The short gap alone is not enough: with close_loops false even the 9 micron line must
        // remain open.
        EXPECT_EQ(closed[&*lines[0]], close_loops);
        EXPECT_FALSE(closed[&*lines[1]]);
    }
}

TEST(PathOrderOptimizer, OpenLineNearerByItsLastPointRunsBackwardAndReverseOrderFlipsIt)
{
    // The last point lies 10 microns from the nozzle and the first 1000 microns away, so the
    // nearest start is index 2 and the line runs backward.
    const Polygon line({ IntPoint(1000, 0), IntPoint(500, 0), IntPoint(10, 0) });
    PolygonOrder order(IntPoint(0, 0));
    order.addPolyline(line);
    order.optimize();
    ASSERT_EQ(order.entries.size(), 1u);
    EXPECT_EQ(order.entries[0].start_index, 2u);
    EXPECT_TRUE(order.entries[0].reversed);

    PolygonOrder reversed(IntPoint(0, 0));
    reversed.reverse_order = true;
    reversed.addPolyline(line);
    reversed.optimize();
    // The greedy choice is the same as above, start 2 running backward. Reversing the sequence
    // also swaps the ends of an open line, so it now starts at index 0 and runs forward.
    EXPECT_EQ(reversed.entries[0].start_index, 0u);
    EXPECT_FALSE(reversed.entries[0].reversed);
}

TEST(PathOrderOptimizer, ReverseOrderReversesTheWholeSequence)
{
    Polygons triangles;
    // Added nearest first, so plain greedy order would equal the input order 0, 1, 2. Any other
    // result can come only from the reversal, which gives 2, 1, 0.
    for (coord_t x : { 10000, 20000, 30000 })
    {
        triangles.add(triangleAt(x, 0));
    }
    PolygonOrder order(IntPoint(0, 0));
    // The option is a plain field of the optimiser and has to be set before optimize() runs.
    order.reverse_order = true;
    for (size_t i = 0; i < triangles.size(); ++i)
    {
        order.addPolygon(triangles[i]);
    }
    order.optimize();
    const std::vector<const ClipperLib::Path*> expected = { &*triangles[2], &*triangles[1], &*triangles[0] };
    EXPECT_EQ(itemsOf(order), expected);
    EXPECT_TRUE(order.entries[0].reversed); // a closed loop keeps its start, runs the other way
}

TEST(PathOrderOptimizer, EntriesWithoutPointsComeLastInReverseOrder)
{
    Polygons paths;
    paths.add(Polygon());
    paths.add(triangleAt(5000, 0));
    paths.add(Polygon());
    PolygonOrder order(IntPoint(0, 0));
    for (size_t i = 0; i < paths.size(); ++i)
    {
        order.addPolygon(paths[i]);
    }
    order.optimize();
    // The triangle was added between the two empty polygons, yet comes first. The empty ones
    // follow with the last added ahead: index 2, then index 0. Their addresses are what
    // distinguishes them.
    const std::vector<const ClipperLib::Path*> expected = { &*paths[1], &*paths[2], &*paths[0] };
    EXPECT_EQ(itemsOf(order), expected);
}

// A U-shaped area: two arms (x 0-1.5 mm and 2.5-4 mm) joined at the bottom (y 0-2 mm).
Polygons uShape()
{
    Polygons area;
    // Above y = 2000 the strip between x = 1500 and x = 2500 lies outside the area, so a travel
    // between the arms that stays inside has to go down through the bottom.
    area.add(Polygon({ IntPoint(0, 0), IntPoint(4000, 0), IntPoint(4000, 10000), IntPoint(2500, 10000), IntPoint(2500, 2000), IntPoint(1500, 2000), IntPoint(1500, 10000),
                       IntPoint(0, 10000) }));
    return area;
}

// The shortest way inside the area from (750, 9000) to (3250, 9000) bends at (1500, 2000) and
// (2500, 2000): about 7.0 + 1.0 + 7.0 = 15 mm. That is longer than the 6 mm down the same arm, so
// the winner changes once the boundary is given, although the straight distance of 2.5 mm favours
// the other line.
TEST(PathOrderOptimizer, TravelBoundaryMakesAReachableStartWinOverOneBehindAWall)
{
    const Polygons area = uShape();
    Polygons lines;
    lines.add(Polygon({ IntPoint(3250, 9000), IntPoint(3250, 9500) })); // 2.5 mm away, across the gap
    lines.add(Polygon({ IntPoint(750, 3000), IntPoint(750, 2500) }));   // 6 mm away, same arm

    for (const bool combed : { false, true })
    {
        PolygonOrder order(IntPoint(750, 9000));
        // The optimiser takes the boundary by pointer, so the area must outlive optimize(). A null
        // pointer means straight distances, which makes the first round the control for the
        // second.
        order.travel_boundary = combed ? &area : nullptr;
        order.addPolyline(lines[0]);
        order.addPolyline(lines[1]);
        order.optimize();
        ASSERT_EQ(order.entries.size(), 2u);
        EXPECT_EQ(order.entries[0].item, ConstPolygonPointer(combed ? lines[1] : lines[0])) << combed;
        // Holds in both rounds: once optimize() has returned, no grid built for the boundary may
        // remain on the object.
        EXPECT_EQ(order.boundary_grid, nullptr);
    }
}

TEST(PathOrderOptimizer, LargeBatchesWeighCrossingTravelsFiveTimesInsteadOfCombing)
{
    const Polygons area = uShape();
    Polygons lines;
    lines.add(Polygon({ IntPoint(3250, 9000), IntPoint(3250, 9500) }));
    lines.add(Polygon({ IntPoint(750, 3000), IntPoint(750, 2500) }));
    // These 100 lines only raise the number of candidates to 102. They start more than 130 mm from
    // the nozzle, so none of them competes for the first place.
    for (int i = 0; i < 100; ++i)
    {
        lines.add(Polygon({ IntPoint(100000 + i * 1000, 100000), IntPoint(100500 + i * 1000, 100000) }));
    }
    PolygonOrder order(IntPoint(750, 9000));
    order.travel_boundary = &area;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        order.addPolyline(lines[i]);
    }
    order.optimize();
    // 5 × 2.5² < 6²: the line across the gap comes first.
    EXPECT_EQ(order.entries[0].item, ConstPolygonPointer(lines[0]));
}

TEST(PathOrderOptimizer, RequirementsOrderSuccessorsByNearnessFromTheirPredecessor)
{
    Polygons triangles;
    triangles.add(triangleAt(0, 0));      // u
    triangles.add(triangleAt(50000, 0));  // v: far from u
    triangles.add(triangleAt(1000, 0));   // w: near u
    const ConstPolygonPointer u(triangles[0]), v(triangles[1]), w(triangles[2]);
    // Each pair reads as first before second. One key may occur several times, so u has two
    // successors here.
    PolygonOrder::Requirements requirements{ { u, v }, { u, w } };
    PolygonOrder order(IntPoint(0, 0));
    order.requirements = &requirements;
    // Both successors are added before u, so keeping the input order would break the requirements.
    order.addPolygon(v);
    order.addPolygon(w);
    order.addPolygon(u);
    order.optimize();
    // Once u is laid, v and w are both free. From the origin w is 1 mm away and v is 50 mm away,
    // so w goes first although v was added earlier.
    const std::vector<const ClipperLib::Path*> expected = { u.get(), w.get(), v.get() };
    EXPECT_EQ(itemsOf(order), expected);
}

TEST(PathOrderOptimizer, ItemWithTwoPredecessorsWaitsForBoth)
{
    Polygons triangles;
    triangles.add(triangleAt(0, 0));     // u
    triangles.add(triangleAt(500, 0));   // v: nearest to u, but needs x too
    triangles.add(triangleAt(20000, 0)); // x
    const ConstPolygonPointer u(triangles[0]), v(triangles[1]), x(triangles[2]);
    // Here v is the successor in two pairs. After u is laid one of its predecessors is still open,
    // so x at 20 mm has to be taken before v at 0.5 mm; releasing v on its first finished
    // predecessor would give u, v, x.
    PolygonOrder::Requirements requirements{ { u, v }, { x, v } };
    PolygonOrder order(IntPoint(0, 0));
    order.requirements = &requirements;
    order.addPolygon(u);
    order.addPolygon(v);
    order.addPolygon(x);
    order.optimize();
    const std::vector<const ClipperLib::Path*> expected = { u.get(), x.get(), v.get() };
    EXPECT_EQ(itemsOf(order), expected);
}

TEST(PathOrderOptimizer, GroupEndPathsLaysRootsFirstOrLeavesLast)
{
    // Chains x1 → x2 → x3 for x = a, b, c at x 0, 10, 20 mm; members 1, 2, 3 at y 0, 5, 10 mm.
    Polygons triangles;
    // The outer loop runs over the chains and the inner one over their members, so member m of
    // chain k lands at index 3k + m, counted from 0. The names bound below rely on this order.
    for (coord_t x : { 0, 10000, 20000 })
    {
        for (coord_t y : { 0, 5000, 10000 })
        {
            triangles.add(triangleAt(x, y));
        }
    }
    std::vector<ConstPolygonPointer> p;
    // The handles are made after the last triangle has been added, so growing the set cannot
    // affect the paths they refer to.
    for (size_t i = 0; i < triangles.size(); ++i)
    {
        p.emplace_back(triangles[i]);
    }
    const auto [a1, a2, a3, b1, b2, b3, c1, c2, c3] = std::make_tuple(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
    PolygonOrder::Requirements requirements{ { a1, a2 }, { a2, a3 }, { b1, b2 }, { b2, b3 }, { c1, c2 }, { c2, c3 } };

    struct Case
    {
        bool group_end_paths;
        bool reverse_order;
        std::vector<ConstPolygonPointer> expected;
    };
    // In the third case the roots end at c1 (20, 0) mm. The nearest ready item is c2, then c3 at
    // (20, 10); from there b2 is nearer than a2, hence b before a. In the fourth case a3, b3 and
    // c3 are held back; the walk ends at c2 (20, 5), from where c3, b3 and a3 follow by distance.
    // In the second case reverse_order alone changes nothing, as turning the sequence round would
    // put successors before their predecessors.
    const Case cases[] = {
        // Plain depth-first walk: each chain to its end, then the nearest remaining root.
        { false, false, { a1, a2, a3, b1, b2, b3, c1, c2, c3 } },
        { false, true, { a1, a2, a3, b1, b2, b3, c1, c2, c3 } },
        // Roots as one group first, then the walk from the nearest ready item.
        { true, false, { a1, b1, c1, c2, c3, b2, b3, a2, a3 } },
        // Leaves held back and laid together at the end, nearest first.
        { true, true, { a1, a2, b1, b2, c1, c2, c3, b3, a3 } },
    };
    for (const Case& c : cases)
    {
        // A fresh optimiser per case, so neither the options nor the laid order carry over; the
        // requirements are shared by pointer and the same for all cases.
        PolygonOrder order(IntPoint(0, 0));
        order.requirements = &requirements;
        order.group_end_paths = c.group_end_paths;
        order.reverse_order = c.reverse_order;
        for (size_t i = 0; i < triangles.size(); ++i)
        {
            order.addPolygon(triangles[i]);
        }
        order.optimize();
        std::vector<const ClipperLib::Path*> expected;
        for (const ConstPolygonPointer& item : c.expected)
        {
            expected.push_back(item.get());
        }
        // The two flags are printed on failure to show which case it was.
        EXPECT_EQ(itemsOf(order), expected) << c.group_end_paths << c.reverse_order;
    }
}

TEST(PathOrderOptimizer, RequirementCycleStillPrintsEveryPathAndWarns)
{
    Polygons triangles;
    triangles.add(triangleAt(0, 0));
    triangles.add(triangleAt(1000, 0));
    triangles.add(triangleAt(2000, 0));
    const ConstPolygonPointer a(triangles[0]), b(triangles[1]), c(triangles[2]);
    // Named in the requirements but not added to the batch. It is therefore never laid, and c
    // keeps waiting for it.
    const Polygon stranger = triangleAt(9000, 0);
    // No path can ever become ready: a and b wait for each other and c for the stranger. That is
    // why the warning has to count 3 of 3 paths.
    PolygonOrder::Requirements requirements{ { a, b }, { b, a }, { ConstPolygonPointer(stranger), c } };
    // From 5 mm the nearest-first order would be c, b, a. The expected a, b, c therefore shows
    // that the fallback keeps the input order and does not weigh distances.
    PolygonOrder order(IntPoint(5000, 0));
    order.requirements = &requirements;
    order.addPolygon(a);
    order.addPolygon(b);
    order.addPolygon(c);
    // Capturing has to begin before optimize(), which writes the warning to stderr, and is ended
    // directly after it so that the text can be searched.
    testing::internal::CaptureStderr();
    order.optimize();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("3 of 3 paths"), std::string::npos) << log;
    const std::vector<const ClipperLib::Path*> input_order = { a.get(), b.get(), c.get() };
    EXPECT_EQ(itemsOf(order), input_order);
}

TEST(PathOrderOptimizer, RandomSeamIsRepeatableAfterReseedingWhateverOtherThreadsDraw)
{
    Polygon circle;
    // One vertex per degree on a radius of 10 mm gives the random seam 360 different indices to
    // choose from.
    for (int i = 0; i < 360; ++i)
    {
        circle.add(IntPoint(static_cast<coord_t>(std::cos(i * M_PI / 180) * 10000), static_cast<coord_t>(std::sin(i * M_PI / 180) * 10000)));
    }
    const ZSeamConfig random_seam(EZSeamType::RANDOM, IntPoint(0, 0), EZSeamPosition::NONE, EZSeamCorner::NONE, 0);
    const auto seamAfterReseed = [&]() {
        // The reseed directly before the run puts the generator of the calling thread in a known
        // state, so the seam draw of both calls starts from the same point.
        reseedRandom(1234);
        PolygonOrder order(IntPoint(0, 0), random_seam);
        order.addPolygon(circle);
        order.optimize();
        return order.entries[0].start_index;
    };
    const size_t first = seamAfterReseed();
    std::thread other([] {
        reseedRandom(99);
        for (int i = 0; i < 1000; ++i)
        {
            randomIndex(360);
        }
    });
    // Joining makes sure that all draws of the other thread are over before the seam is drawn a
    // second time.
    other.join();
    EXPECT_EQ(seamAfterReseed(), first);
    EXPECT_LT(first, circle.size());
}

// An element type that is not a path itself: the optimiser reaches its points through the outline
// member.
struct TestPart
{
    Polygons outline;
};

TEST(PathOrderOptimizer, PartsAreOrderedByTheFirstPathOfTheirOutline)
{
    TestPart near_part{ Polygons() };
    near_part.outline.add(triangleAt(1000, 0));
    TestPart far_part{ Polygons() };
    far_part.outline.add(triangleAt(9000, 0));
    far_part.outline.add(triangleAt(100, 0)); // a hole nearer than everything: not looked at
    TestPart no_outline{ Polygons() };
    // If all outline paths counted, far_part would win with its second path at 100 microns. By
    // first paths it is 9000 against 1000 microns, so near_part leads; the part without an outline
    // has no points and goes last although it was added second.
    PathOrderOptimizer<const TestPart*> order(IntPoint(0, 0));
    order.addPolygon(&far_part);
    order.addPolygon(&no_outline);
    order.addPolygon(&near_part);
    order.optimize();
    ASSERT_EQ(order.entries.size(), 3u);
    EXPECT_EQ(order.entries[0].item, &near_part);
    EXPECT_EQ(order.entries[1].item, &far_part);
    EXPECT_EQ(order.entries[2].item, &no_outline);
}

// The closed flag is set by hand and not derived from the points, so a loop is given without
// repeating its first point. Callers must pass a closed line to addPolygon and an open one to
// addPolyline to match it.
ExtrusionLine wallLine(std::initializer_list<IntPoint> points, bool closed)
{
    ExtrusionLine line(0, false);
    line.is_closed = closed;
    for (const IntPoint& p : points)
    {
        line.emplace_back(p, 400, 0);
    }
    return line;
}

// The points of a wall line sit inside its junctions, so each entry builds its own point list and
// refers to it. Ordering moves entries about; a reference not renewed on the move would still lead
// to the old entry's list.
TEST(PathOrderOptimizer, WallLinesKeepTheirOwnPointsThroughReordering)
{
    const ExtrusionLine far_line = wallLine({ IntPoint(9000, 0), IntPoint(9500, 0) }, false);
    const ExtrusionLine near_loop = wallLine({ IntPoint(1000, 0), IntPoint(2000, 0), IntPoint(2000, 1000) }, true);
    PathOrderOptimizer<const ExtrusionLine*> order(IntPoint(0, 0));
    order.addPolyline(&far_line);
    order.addPolygon(&near_loop);
    order.optimize();
    ASSERT_EQ(order.entries.size(), 2u);
    EXPECT_EQ(order.entries[0].item, &near_loop);
    for (const auto& entry : order.entries)
    {
        ASSERT_TRUE(entry.cached_points.has_value());
        EXPECT_EQ(entry.points.get(), &**entry.cached_points); // each copy points at its own cache
        // Checked with ASSERT, because the loop below indexes the junctions by the size of the
        // entry.
        ASSERT_EQ(entry.size(), entry.item->size());
        for (size_t i = 0; i < entry.size(); ++i)
        {
            EXPECT_EQ(entry.vertices()[i], entry.item->junctions[i].p);
        }
    }
}

TEST(PathOrderOptimizer, OptimizePolygonsWritesTheSeamIntoClosedWallLines)
{
    ExtrusionLine loop = wallLine({ IntPoint(0, 0), IntPoint(10000, 0), IntPoint(10000, 10000), IntPoint(0, 10000) }, true);
    ExtrusionLine open = wallLine({ IntPoint(0, 20000), IntPoint(10000, 20000) }, false);
    // The plate position overrides the given point: the target lies just outside the back right
    // corner of the loop's bounding box, so vertex 2 at (10, 10) mm is chosen and not vertex 0 at
    // the given (0, 0).
    const ZSeamConfig seam(EZSeamType::DIRECTION, IntPoint(0, 0), EZSeamPosition::BACKRIGHT, EZSeamCorner::NONE, 0);
    // The element type points to non-const lines here, since optimizePolygons() stores the seam in
    // the lines themselves.
    PathOrderOptimizer<ExtrusionLine*> order(IntPoint(0, 0), seam);
    order.addPolygon(&loop);
    order.addPolyline(&open);
    order.optimizePolygons();
    EXPECT_EQ(loop.seam_index, 2);
    EXPECT_EQ(open.seam_index, -1);
    EXPECT_EQ(order.entries[0].item, &loop); // no ordering
}

TEST(PathOrderOptimizer, ShortestSeamsFollowTheNozzleWhileOtherTypesAreFixedFirst)
{
    // Two squares side by side; the shortest seam of the second is the corner
    // nearest to where the first one ended, the direction seam the user's corner.
    Polygons squares;
    squares.add(Polygon({ IntPoint(0, 0), IntPoint(1000, 0), IntPoint(1000, 1000), IntPoint(0, 1000) }));
    squares.add(Polygon({ IntPoint(5000, 0), IntPoint(6000, 0), IntPoint(6000, 1000), IntPoint(5000, 1000) }));
    PolygonOrder shortest(IntPoint(-100, -100));
    shortest.addPolygon(squares[0]);
    shortest.addPolygon(squares[1]);
    shortest.optimize();
    EXPECT_EQ(shortest.entries[0].start_index, 0u);
    EXPECT_EQ(shortest.entries[1].start_index, 0u); // (5, 0) is nearest to (0, 0)

    // The target comes from each square's own bounding box, so both start at index 2 wherever the
    // nozzle is.
    const ZSeamConfig back_right(EZSeamType::DIRECTION, IntPoint(0, 0), EZSeamPosition::BACKRIGHT, EZSeamCorner::NONE, 0);
    PolygonOrder fixed(IntPoint(-100, -100), back_right);
    fixed.addPolygon(squares[0]);
    fixed.addPolygon(squares[1]);
    fixed.optimize();
    EXPECT_EQ(fixed.entries[0].start_index, 2u);
    EXPECT_EQ(fixed.entries[1].start_index, 2u);
}

} // namespace
} // namespace plyra

namespace plyra
{
namespace
{

// Many closed paths whose seams do not depend on the nozzle: each next one is
// the nearest start from where the last one ended, and of equally near starts
// the one added first, as a look at every remaining path gives. Triangles on
// a lattice, so that many starts lie equally far.
TEST(PathOrderOptimizer, ManyFixedStartsAreOrderedNearestFirstWithTheFirstOfEquals)
{
    for (const EZSeamType type : { EZSeamType::SHARPEST_CORNER, EZSeamType::DIRECTION })
    {
        Polygons triangles;
        // A fixed seed makes the layout the same on each run, so a failing step can be reproduced.
        std::mt19937 random(11);
        for (int i = 0; i < 400; ++i)
        {
            triangles.add(triangleAt(1000 * static_cast<coord_t>(random() % 60), 1000 * static_cast<coord_t>(random() % 60) + 300 * (i % 2)));
        }
        const ZSeamConfig seam(type, IntPoint(30000, 70000), EZSeamPosition::BACK, EZSeamCorner::NONE, 0);
        PolygonOrder order(IntPoint(17000, 23000), seam);
        std::map<const ClipperLib::Path*, size_t> index_of;
        for (size_t i = 0; i < triangles.size(); ++i)
        {
            order.addPolygon(triangles[i]);
            index_of[&*triangles[i]] = i;
        }
        order.optimize();
        ASSERT_EQ(order.entries.size(), triangles.size());

        std::vector<IntPoint> starts(triangles.size());
        for (const auto& entry : order.entries)
        {
            // The starts are read back from the result. The check below therefore concerns the
            // order alone and takes the chosen seams as given.
            starts[index_of.at(entry.item.get())] = entry.vertices()[entry.start_index];
        }
        std::vector<bool> done(triangles.size(), false);
        IntPoint position(17000, 23000);
        for (size_t step = 0; step < order.entries.size(); ++step)
        {
            size_t expected = triangles.size();
            for (size_t i = 0; i < triangles.size(); ++i)
            {
                // The value triangles.size() stands for "none yet" and has to be tested first, as
                // it is no valid index into starts. The strict comparison keeps the lower index on
                // a tie: of two starts both 1000 microns away at 3 and 7, 3 stays.
                if (! done[i] && (expected == triangles.size() || vSize2(starts[i] - position) < vSize2(starts[expected] - position)))
                {
                    expected = i;
                }
            }
            const size_t chosen = index_of.at(order.entries[step].item.get());
            // Stops at the first difference, since each later expectation depends on the position
            // reached here.
            ASSERT_EQ(chosen, expected) << "step " << step;
            done[chosen] = true;
            position = order.entries[step].endPoint();
        }
    }
}

/*!
 * With many candidates the nearest is searched from the nearest box outward.
 * It must choose what weighing every candidate chooses, start vertices and
 * the first of equal starts included: open lines and closed polygons with
 * nozzle-following seams, shapes repeated so that distances tie, with and
 * without requirements.
 */
TEST(PathOrderOptimizer, SearchByBoxChoosesWhatWeighingEveryCandidateChooses)
{
    Polygons shapes;
    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i)
    {
        const coord_t x = 700 * static_cast<coord_t>(random() % 40);
        const coord_t y = 700 * static_cast<coord_t>(random() % 40);
        if (i % 3 == 0)
        {
            shapes.add(Polygon({ IntPoint(x, y), IntPoint(x + 400, y + 300), IntPoint(x + 900, y - 200) })); // an open line
        }
        else
        {
            shapes.add(Polygon({ IntPoint(x, y), IntPoint(x + 500, y), IntPoint(x + 500, y + 500), IntPoint(x, y + 500) }));
        }
    }
    PolygonOrder::Requirements requirements;
    // Steps of 7 link the shapes into one chain 0 → 7 → 14 → … → 294; the remaining shapes are
    // free. Writing i + 7 < size avoids an unsigned subtraction.
    for (size_t i = 0; i + 7 < shapes.size(); i += 7)
    {
        requirements.emplace(ConstPolygonPointer(shapes[i]), ConstPolygonPointer(shapes[i + 7]));
    }
    for (const bool constrained : { false, true })
    {
        std::vector<std::tuple<const ClipperLib::Path*, size_t, bool>> orders[2];
        // No number of candidates exceeds the largest size_t, so the first run weighs each
        // candidate; with 0 the second run searches by box from the start.
        for (const size_t box_search_above : { std::numeric_limits<size_t>::max(), size_t(0) })
        {
            PolygonOrder order(IntPoint(13000, 9000), ZSeamConfig(), false, nullptr, false, constrained ? requirements : PolygonOrder::no_requirements);
            order.box_search_above = box_search_above;
            for (size_t i = 0; i < shapes.size(); ++i)
            {
                // Must follow the same i % 3 rule as the construction above, so that the
                // three-point shapes are added as open lines and the squares as closed polygons.
                if (i % 3 == 0)
                {
                    order.addPolyline(shapes[i]);
                }
                else
                {
                    order.addPolygon(shapes[i]);
                }
            }
            order.optimize();
            auto& result = orders[box_search_above == 0 ? 1 : 0];
            for (const auto& entry : order.entries)
            {
                // Start and direction are compared along with the path, so a tie resolved to the
                // other end of the same line also counts as a difference.
                result.emplace_back(entry.item.get(), entry.start_index, entry.reversed);
            }
        }
        // Without this check two equally incomplete results would pass the comparison below.
        ASSERT_EQ(orders[0].size(), shapes.size());
        EXPECT_TRUE(orders[0] == orders[1]) << (constrained ? "with requirements" : "without requirements");
    }
}

} // namespace
} // namespace plyra

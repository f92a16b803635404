// Tests of the monotonic order of line fill.
#include "order/path_order_monotonic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace plyra
{
namespace
{

constexpr double up = M_PI / 2; // order vector (0, 1000): progress towards +Y

using Monotonic = PathOrderMonotonic<ConstPolygonPointer>;

Polygons horizontalLines(int count, coord_t spacing, coord_t length)
{
    Polygons lines;
    for (int i = 0; i < count; ++i)
    {
        lines.add(Polygon({ IntPoint(0, i * spacing), IntPoint(length, i * spacing) }));
    }
    return lines;
}

TEST(PathOrderMonotonic, EmptyBatchStaysEmpty)
{
    Monotonic order(up, 500, IntPoint(0, 0));
    order.optimize();
    EXPECT_TRUE(order.entries.empty());
}

TEST(PathOrderMonotonic, RejectsANonFiniteDirection)
{
    EXPECT_THROW(Monotonic(std::nan(""), 500, IntPoint(0, 0)), std::invalid_argument);
}

TEST(PathOrderMonotonic, ClosedPolygonsOnlyKeepTheirOrder)
{
    Polygons squares;
    squares.add(Polygon({ IntPoint(0, 5000), IntPoint(1000, 5000), IntPoint(1000, 6000) }));
    squares.add(Polygon({ IntPoint(0, 0), IntPoint(1000, 0), IntPoint(1000, 1000) }));
    Monotonic order(up, 500, IntPoint(0, 0));
    order.addPolygon(squares[0]);
    order.addPolygon(squares[1]);
    order.optimize();
    ASSERT_EQ(order.entries.size(), 2u);
    EXPECT_EQ(order.entries[0].item, ConstPolygonPointer(squares[0]));
    EXPECT_EQ(order.entries[1].item, ConstPolygonPointer(squares[1]));
}

TEST(PathOrderMonotonic, NearlyClosedLineOfThreePointsIsALoopPrintedFirst)
{
    Polygons paths;
    paths.add(Polygon({ IntPoint(0, 0), IntPoint(10000, 0) }));                                  // an ordinary line
    paths.add(Polygon({ IntPoint(0, 9000), IntPoint(5000, 9000), IntPoint(9, 9000) }));        // ends 9 apart, 3 points
    paths.add(Polygon({ IntPoint(0, 20000), IntPoint(9, 20000) }));                             // ends 9 apart, 2 points
    Monotonic order(up, 500, IntPoint(0, 0));
    for (size_t i = 0; i < paths.size(); ++i)
    {
        order.addPolyline(paths[i]);
    }
    order.optimize();
    ASSERT_EQ(order.entries.size(), 3u);
    EXPECT_EQ(order.entries[0].item, ConstPolygonPointer(paths[1]));
    EXPECT_TRUE(order.entries[0].closed);
    EXPECT_FALSE(order.entries[2].closed);
}

TEST(PathOrderMonotonic, AdjacentParallelLinesFormOneAlternatingChain)
{
    // Lines 400 apart, adjacency 500: each line touches only the next one.
    const Polygons lines = horizontalLines(6, 400, 10000);
    Monotonic order(up, 500, IntPoint(0, -100));
    for (size_t i = lines.size(); i-- > 0;) // appended against the order on purpose
    {
        order.addPolyline(lines[i]);
    }
    order.optimize();
    ASSERT_EQ(order.entries.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(order.entries[i].item, ConstPolygonPointer(lines[i])) << i;
        EXPECT_EQ(order.entries[i].start_index, i % 2) << i; // starts where the previous line ended
        EXPECT_EQ(order.entries[i].reversed, i % 2 == 1) << i;
    }
}

TEST(PathOrderMonotonic, TouchingStringWhoseEndProjectsLowerIsPrintedFromThatEnd)
{
    // A goes down from (0, 1000) to (500, 500); B continues down to (1000, 0).
    Polygons lines;
    lines.add(Polygon({ IntPoint(0, 1000), IntPoint(500, 500) }));
    lines.add(Polygon({ IntPoint(500, 500), IntPoint(1000, 0) }));
    Monotonic order(up, 100, IntPoint(0, 0));
    order.addPolyline(lines[0]);
    order.addPolyline(lines[1]);
    order.optimize();
    ASSERT_EQ(order.entries.size(), 2u);
    EXPECT_EQ(order.entries[0].item, ConstPolygonPointer(lines[1]));
    EXPECT_EQ(order.entries[0].start_index, 1u);
    EXPECT_TRUE(order.entries[0].reversed);
    EXPECT_EQ(order.entries[1].item, ConstPolygonPointer(lines[0]));
    EXPECT_EQ(order.entries[1].start_index, 1u);
    EXPECT_TRUE(order.entries[1].reversed);
}

TEST(PathOrderMonotonic, SingleLineStartsAtTheNearerEndAndAtTheBackOnATie)
{
    const Polygons line = horizontalLines(1, 0, 10000);
    struct Case
    {
        IntPoint origin;
        size_t start;
    };
    for (const Case& c : { Case{ IntPoint(0, 100), 0 }, Case{ IntPoint(10000, 100), 1 }, Case{ IntPoint(5000, 100), 1 } })
    {
        Monotonic order(up, 500, c.origin);
        order.addPolyline(line[0]);
        order.optimize();
        ASSERT_EQ(order.entries.size(), 1u);
        EXPECT_EQ(order.entries[0].start_index, c.start) << c.origin.X;
        EXPECT_EQ(order.entries[0].reversed, c.start == 1) << c.origin.X;
    }
}

TEST(PathOrderMonotonic, LineBesideTwoLinesAheadStartsTwoChains)
{
    // One long line at y 0; two short ones beside it, side by side at y 400
    // and 450. Both overlap the long line, so neither is its successor: each
    // starts a chain of its own, taken in projection order, and each starts
    // at the end nearer to where the nozzle is.
    Polygons lines;
    lines.add(Polygon({ IntPoint(0, 0), IntPoint(10000, 0) }));
    lines.add(Polygon({ IntPoint(0, 400), IntPoint(4000, 400) }));
    lines.add(Polygon({ IntPoint(6000, 450), IntPoint(10000, 450) }));
    Monotonic order(up, 500, IntPoint(0, 0));
    for (size_t i = lines.size(); i-- > 0;)
    {
        order.addPolyline(lines[i]);
    }
    order.optimize();
    ASSERT_EQ(order.entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(order.entries[i].item, ConstPolygonPointer(lines[i])) << i;
    }
    EXPECT_EQ(order.entries[0].start_index, 0u);
    EXPECT_EQ(order.entries[1].start_index, 1u); // from (10, 0) mm its right end is nearer
    EXPECT_EQ(order.entries[2].start_index, 0u); // from (0, 0.4) mm its left end is nearer
}

TEST(PathOrderMonotonic, EveryLineIsPrintedExactlyOnce)
{
    // Random lines, many sharing end points, in several directions: whatever
    // strings and chains form, the result holds every entry once.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(0, 20);
    for (int round = 0; round < 20; ++round)
    {
        Polygons lines;
        for (int i = 0; i < 60; ++i)
        {
            // Snapping to a 500-micron lattice makes many ends coincide.
            const IntPoint a(coordinate(random) * 500, coordinate(random) * 500);
            IntPoint b(coordinate(random) * 500, coordinate(random) * 500);
            if (b == a)
            {
                b.X += 500;
            }
            lines.add(Polygon({ a, b }));
        }
        Monotonic order(round * 0.3, 700, IntPoint(0, 0));
        for (size_t i = 0; i < lines.size(); ++i)
        {
            order.addPolyline(lines[i]);
        }
        order.optimize();
        ASSERT_EQ(order.entries.size(), lines.size()) << round;
        std::map<const ClipperLib::Path*, int> seen;
        for (const auto& entry : order.entries)
        {
            ++seen[entry.item.get()];
            if (! entry.closed)
            {
                EXPECT_TRUE(entry.start_index == 0 || entry.start_index == entry.size() - 1);
                EXPECT_EQ(entry.reversed, entry.start_index != 0);
            }
        }
        EXPECT_EQ(seen.size(), lines.size()) << round;
    }
}

} // namespace
} // namespace plyra

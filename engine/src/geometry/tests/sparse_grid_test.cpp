/*
 * Checks how the square grid turns points, neighbourhoods and line segments into cells, and how
 * the sparse grids file elements and find them again. The SquareGrid cases pass callbacks that
 * record or count cells, so the order of visits and the early stop on false are tested too. The
 * SparseGrid cases insert elements first and then query around a point or along a line, expecting
 * what is filed in the touched cells. Indices come from division that truncates toward zero, which
 * the expected values near the axes depend on.
 */
#include "geometry/geometry_error.h"
#include "geometry/paths_point_index.h"
#include "geometry/polygon.h"
#include "geometry/grids/sparse_grid.h"
#include "geometry/grids/sparse_line_grid.h"
#include "geometry/grids/sparse_point_grid.h"
#include "geometry/grids/sparse_point_grid_inclusive.h"
#include "geometry/grids/square_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>
#include <vector>

using namespace plyra;

namespace
{

std::vector<IntPoint> lineCells(const SquareGrid& grid, IntPoint a, IntPoint b)
{
    std::vector<IntPoint> cells;
    grid.processLineCells(std::make_pair(a, b), [&cells](const IntPoint& cell) {
        cells.push_back(cell);
        return true;
    });
    return cells;
}

struct CellOrder
{
    bool operator()(const IntPoint& a, const IntPoint& b) const { return a.X < b.X || (a.X == b.X && a.Y < b.Y); }
};

} // namespace

// Index 0 covers -99 to 99, a span of 199, while index 1 covers only 100 to 199 and index -1 only
// -199 to -100. Rounding down instead would move (-99, 0) to cell (-1, 0) and break this table.
TEST(SquareGrid, CellIndicesTruncateTowardZeroSoCellZeroIsTwiceAsWide)
{
    const SquareGrid grid(100);
    const std::vector<std::pair<IntPoint, IntPoint>> cases = {
        { IntPoint(-99, 0), IntPoint(0, 0) },    { IntPoint(99, 0), IntPoint(0, 0) },     { IntPoint(100, 0), IntPoint(1, 0) },
        { IntPoint(-100, 0), IntPoint(-1, 0) },  { IntPoint(-199, 0), IntPoint(-1, 0) },  { IntPoint(-200, 0), IntPoint(-2, 0) },
        { IntPoint(199, -99), IntPoint(1, 0) },  { IntPoint(0, -100), IntPoint(0, -1) },  { IntPoint(-250, 350), IntPoint(-2, 3) },
    };
    for (const auto& [point, cell] : cases)
    {
        EXPECT_EQ(grid.toGridPoint(point), cell) << point.X << "," << point.Y;
    }
}

TEST(SquareGrid, RejectsCellSizesThatAreNotPositive)
{
    EXPECT_THROW(SquareGrid(0), GeometryError);
    EXPECT_THROW(SparseGrid<int>(-5), GeometryError);
}

// With radius 100 around (150, 150) each axis spans 50 to 250, which gives indices 0 to 2 and nine
// cells, X running fastest.
TEST(SquareGrid, NearbyVisitsRowsThenColumnsAndStopsAtFirstFalse)
{
    const SquareGrid grid(100);
    std::vector<IntPoint> cells;
    EXPECT_TRUE(grid.processNearby(IntPoint(150, 150), 100, [&cells](const IntPoint& cell) {
        cells.push_back(cell);
        return true;
    }));
    const std::vector<IntPoint> expected = { IntPoint(0, 0), IntPoint(1, 0), IntPoint(2, 0), IntPoint(0, 1), IntPoint(1, 1),
                                             IntPoint(2, 1), IntPoint(0, 2), IntPoint(1, 2), IntPoint(2, 2) };
    EXPECT_EQ(cells, expected);

    // Radius 0 still visits the one cell holding the point, here (-1, 0).
    int calls = 0;
    EXPECT_TRUE(grid.processNearby(IntPoint(-150, 30), 0, [&calls](const IntPoint&) { return ++calls > 0; }));
    EXPECT_EQ(calls, 1);

    // The return value tells whether the walk ran to its end: one false ends it after a single
    // call, although radius 500 spans 11 by 11 cells.
    calls = 0;
    EXPECT_FALSE(grid.processNearby(IntPoint(0, 0), 500, [&calls](const IntPoint&) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
}

// Adding the radius to the largest coord_t would overflow. The expected 4 calls are 2 by 2 cells,
// big - 1 and big on each axis, with nothing past the end of the range.
TEST(SquareGrid, NearbyNearTheEndOfTheCoordinateRangeDoesNotOverflow)
{
    const SquareGrid grid(1);
    const coord_t big = std::numeric_limits<coord_t>::max();
    int calls = 0;
    EXPECT_TRUE(grid.processNearby(IntPoint(big, big), 1, [&calls](const IntPoint&) { return ++calls > 0; }));
    EXPECT_EQ(calls, 4);
}

// Both directions expect the same list, so a caller cannot read a segment's direction from the
// visiting order: the walk starts at the smaller X.
TEST(SquareGrid, HorizontalLineVisitsOneRowLeftToRightInEitherDirection)
{
    const SquareGrid grid(100);
    const std::vector<IntPoint> expected = { IntPoint(-2, 1), IntPoint(-1, 1), IntPoint(0, 1), IntPoint(1, 1), IntPoint(2, 1) };
    EXPECT_EQ(lineCells(grid, IntPoint(-250, 150), IntPoint(250, 150)), expected);
    EXPECT_EQ(lineCells(grid, IntPoint(250, 150), IntPoint(-250, 150)), expected);
}

TEST(SquareGrid, LineInsideOneCellVisitsItOnce)
{
    const SquareGrid grid(100);
    EXPECT_EQ(lineCells(grid, IntPoint(110, 120), IntPoint(180, 190)), std::vector<IntPoint>{ IntPoint(1, 1) });
    EXPECT_EQ(lineCells(grid, IntPoint(-90, 90), IntPoint(90, -90)), std::vector<IntPoint>{ IntPoint(0, 0) });
    EXPECT_EQ(lineCells(grid, IntPoint(5, 5), IntPoint(5, 5)), std::vector<IntPoint>{ IntPoint(0, 0) });
}

TEST(SquareGrid, LineVisitsEveryCellItCrossesOnceEndingAtTheEndCell)
{
    const SquareGrid grid(100);
    const std::vector<std::pair<IntPoint, IntPoint>> segments = {
        { IntPoint(-350, -420), IntPoint(460, 310) }, // diagonal through cell 0 in both axes
        { IntPoint(460, -310), IntPoint(-350, 420) }, // falling, given right to left
        { IntPoint(-10, -990), IntPoint(15, 990) },   // nearly vertical across zero
        { IntPoint(0, 0), IntPoint(1000, 1) },        // nearly horizontal
        { IntPoint(-150, 250), IntPoint(-150, -250) }, // vertical, negative X
        { IntPoint(-1000, -1000), IntPoint(1000, 1000) }, // through cell corners
        { IntPoint(-777, 333), IntPoint(-101, -999) },
    };
    for (const auto& [a, b] : segments)
    {
        const std::vector<IntPoint> cells = lineCells(grid, a, b);
        const std::set<IntPoint, CellOrder> visited(cells.begin(), cells.end());
        EXPECT_EQ(visited.size(), cells.size()) << "a cell was visited twice";
        // The walk goes toward larger X, so the last cell belongs to the right-hand end; a
        // vertical segment has equal X and ends at b as given.
        EXPECT_EQ(cells.back(), grid.toGridPoint(a.X <= b.X ? b : a));
        // Every cell that a point of the segment falls into is visited.
        const int steps = 20000;
        for (int i = 0; i <= steps; ++i)
        {
            const IntPoint p(a.X + (b.X - a.X) * i / steps, a.Y + (b.Y - a.Y) * i / steps);
            EXPECT_TRUE(visited.count(grid.toGridPoint(p))) << "segment " << a.X << "," << a.Y << " - " << b.X << "," << b.Y << " misses cell of " << p.X << "," << p.Y;
        }
        // ... and nothing far from it.
        EXPECT_LE(cells.size(), size_t(std::abs(grid.toGridCoord(b.X) - grid.toGridCoord(a.X)) + std::abs(grid.toGridCoord(b.Y) - grid.toGridCoord(a.Y)) + 1));
    }
}

TEST(SquareGrid, LineVisitStopsAtFirstFalse)
{
    const SquareGrid grid(10);
    int calls = 0;
    EXPECT_FALSE(grid.processLineCells(std::make_pair(IntPoint(0, 0), IntPoint(100, 100)), [&calls](const IntPoint&) { return ++calls < 3; }));
    EXPECT_EQ(calls, 3);
}

// The query square runs from 70 to 110 on both axes and touches cells 0 and 1. Value 2 lies about
// 154 from the centre and is returned all the same, so a caller that needs a true radius must
// filter by distance itself.
TEST(SparseGrid, NearbyReturnsEverythingInTouchedCellsWithoutDistanceTest)
{
    SparsePointGridInclusive<int> grid(100);
    grid.insert(IntPoint(10, 10), 1);
    grid.insert(IntPoint(199, 199), 2); // cell (1,1), far outside the radius but in a touched cell
    grid.insert(IntPoint(-10, 10), 3); // cell (0,0) as well
    grid.insert(IntPoint(350, 10), 4); // cell (3,0), not touched
    grid.insert(IntPoint(10, 10), 1); // filed twice, found twice

    std::vector<int> values = grid.getNearbyVals(IntPoint(90, 90), 20);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int>{ 1, 1, 2, 3 }));
    EXPECT_EQ(grid.getNearby(IntPoint(90, 90), 20).size(), 4u);
    EXPECT_TRUE(grid.getNearbyVals(IntPoint(1000, 1000), 20).empty());
}

TEST(SparseGrid, LineGridFilesPolygonSegmentsUnderEveryCellTheyCross)
{
    Polygons polygons;
    polygons.add(Polygon({ IntPoint(0, 0), IntPoint(1000, 0), IntPoint(1000, 1000) }));
    SparseLineGrid<PolygonsPointIndex, PolygonsPointIndexSegmentLocator> grid(100);
    for (unsigned int i = 0; i < 3; ++i)
    {
        // Index i stands for the segment from point i to the next, so index 2 is the closing one.
        grid.insert(PolygonsPointIndex(&polygons, 0, i));
    }
    // The closing segment (1000,1000) -> (0,0) is found near its middle.
    const std::vector<PolygonsPointIndex> near_middle = grid.getNearby(IntPoint(500, 520), 0);
    ASSERT_EQ(near_middle.size(), 1u);
    EXPECT_EQ(near_middle[0].point_idx, 2u);
    EXPECT_EQ(near_middle[0].next().point_idx, 0u);

    // A query segment crossing the bottom edge meets it.
    bool found_bottom = false;
    // The query crosses y = 0 near x = 315, inside cell (3, 0) where the bottom edge is filed. It
    // ends in cell (3, 3), which the diagonal crosses too, so the callback sets a flag instead of
    // expecting a single element.
    grid.processLine(std::make_pair(IntPoint(300, -300), IntPoint(330, 300)), [&found_bottom](const PolygonsPointIndex& index) {
        found_bottom = found_bottom || index.point_idx == 0;
        return true;
    });
    EXPECT_TRUE(found_bottom);
}

TEST(SparseGrid, PointGridFilesElementsAtTheirLocatedPoint)
{
    Polygons polygons;
    polygons.add(Polygon({ IntPoint(-50, -50), IntPoint(250, 0) }));
    SparsePointGrid<PolygonsPointIndex, PathsPointIndexLocator<Polygons>> grid(100, 4);
    grid.insert(PolygonsPointIndex(&polygons, 0, 0));
    grid.insert(PolygonsPointIndex(&polygons, 0, 1));
    // Only cell (0, 0) is touched. It holds point 0, as (-50, -50) truncates to it, while (250, 0)
    // is filed in (2, 0); the edge between them is not filed.
    const std::vector<PolygonsPointIndex> near_origin = grid.getNearby(IntPoint(0, 0), 10);
    ASSERT_EQ(near_origin.size(), 1u);
    EXPECT_EQ(near_origin[0].p(), IntPoint(-50, -50));
}

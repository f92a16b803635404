// LineEndGrid: visits line ends in exactly the order of a SparsePointGrid, whether its table is dense or sparse.
#include "geometry/grids/line_end_grid.h"
#include "geometry/paths_point_index.h"
#include "geometry/grids/sparse_point_grid.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

using namespace plyra;

namespace
{

//! Line ends crowded into few cells (many ties), with lines of one point; optionally one line far away.
Polygons crowdedLines(bool with_far_line)
{
    // The seed is fixed so that a failure can be repeated with the same lines.
    std::mt19937 random(7);
    Polygons lines;
    for (int i = 0; i < 300; ++i)
    {
        // The generator returns an unsigned number; the cast comes before the subtraction so that
        // it can go negative. Coordinates run from -2000 to 1999, about 14 cells of 300 along each
        // axis.
        const auto coordinate = [&random]() { return static_cast<coord_t>(random() % 4000) - 2000; };
        Polygon line({ IntPoint(coordinate(), coordinate()) });
        // Every seventh line keeps a single point, which is then both its first and its last.
        if (i % 7 != 0)
        {
            line.add(IntPoint(coordinate(), coordinate()));
        }
        lines.add(line);
    }
    if (with_far_line)
    {
        // At a cell size of 300 this lies more than thirteen billion cells away, far too many for
        // a table that covers the whole extent.
        lines.add(Polygon({ IntPoint(4000000000000, 0), IntPoint(4000000000100, 0) }));
    }
    return lines;
}

using Visit = std::pair<unsigned int, unsigned int>; // line, point

TEST(LineEndGrid, VisitsEndsInTheOrderOfASparsePointGridDenseOrSparse)
{
    for (const bool with_far_line : { false, true })
    {
        SCOPED_TRACE(with_far_line ? "sparse" : "dense");
        const Polygons lines = crowdedLines(with_far_line);
        const coord_t cell_size = 300;
        const LineEndGrid grid(cell_size, lines);
        // Makes sure each pass really runs on the kind of table it is named after; otherwise both
        // could test the same one.
        EXPECT_EQ(grid.isDense(), ! with_far_line);

        SparsePointGrid<PolygonsPointIndex, PathsPointIndexLocator<Polygons>> reference(cell_size, lines.size() * 2);
        for (unsigned int line = 0; line < lines.size(); ++line)
        {
            reference.insert(PolygonsPointIndex(&lines, line, 0));
            // For a line of one point this inserts index 0 a second time. The grid under test must
            // visit such an end twice as well.
            reference.insert(PolygonsPointIndex(&lines, line, static_cast<unsigned int>(lines[line].size() - 1)));
        }

        // The queries cover the middle of the crowd, its rim, a point one micron beside cell
        // borders (299 and -301), a point outside the crowd, and one at the far line, which in the
        // dense pass lies far outside the table.
        for (const IntPoint query : { IntPoint(0, 0), IntPoint(-1999, 1500), IntPoint(299, -301), IntPoint(2500, 2500), IntPoint(4000000000050, 0) })
        {
            // No reach at all, exactly one cell, and three cells.
            for (const coord_t radius : { coord_t(0), coord_t(300), coord_t(900) })
            {
                std::vector<Visit> expected;
                reference.processNearby(query, radius, [&expected](const PolygonsPointIndex& index) {
                    // The two grids hand out different types, so both are reduced to plain index
                    // pairs.
                    expected.emplace_back(index.poly_idx, index.point_idx);
                    return true;
                });
                std::vector<Visit> visited;
                grid.processNearby(query, radius, [&visited](const LineEndGrid::End& end) {
                    visited.emplace_back(end.line_idx, end.point_idx);
                    return true;
                });
                // Comparing the vectors checks the order and the repeats, not just which ends were
                // found.
                EXPECT_EQ(visited, expected) << query.X << "," << query.Y << " radius " << radius;
            }
        }
    }
}

TEST(LineEndGrid, StopsAtTheFirstFalseAndCopesWithNoEnds)
{
    const Polygons lines = crowdedLines(false);
    const LineEndGrid grid(300, lines);
    int calls = 0;
    // The callback returns true for the first two ends and false for the third, which must be the
    // last call.
    grid.processNearby(IntPoint(0, 0), 900, [&calls](const LineEndGrid::End&) { return ++calls < 3; });
    EXPECT_EQ(calls, 3);

    Polygons empty_lines;
    // A line without points has no ends; computing its last index as size() - 1 would wrap around.
    empty_lines.add(Polygon());
    const LineEndGrid empty(300, empty_lines);
    empty.processNearby(IntPoint(0, 0), 900, [](const LineEndGrid::End&) {
        ADD_FAILURE() << "an empty grid visits nothing";
        return true;
    });
}

} // namespace

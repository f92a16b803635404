// LineEndGrid: the line ends of one stitching run, filed by square cell in flat arrays.
#pragma once

#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"
#include "geometry/grids/sparse_grid.h"
#include "geometry/grids/square_grid.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plyra
{

/*!
 * The ends of a set of lines, filed under the cells of a SquareGrid, for the
 * many nearby searches of polyline stitching. A search visits the same cells
 * in the same order as SparseGrid::processNearby (rows from the lowest Y,
 * each from the lowest X) and the ends of one cell newest first, the order in
 * which a SparsePointGrid's multimap keeps them; ties between equally near
 * ends therefore fall the same way as with that grid.
 *
 * Unlike that grid the ends sit in one array grouped by cell, so a search
 * reads a few short runs of it instead of chasing hash-table nodes. When the
 * occupied cells lie close together (at most a few cells per end) a dense
 * table of run starts indexes the array directly; otherwise a hash map from
 * cell to run does. Built once, read only.
 */
class LineEndGrid
{
public:
    //! One end of a line: its position and its address in the line set.
    struct End
    {
        IntPoint position;
        unsigned int line_idx;
        unsigned int point_idx;
    };

    /*!
     * Files the ends of \p lines (Polygons or VariableWidthLines; they must
     * outlive nothing, positions are copied): for each line with points, in
     * order, its first and then its last point, the last filed being the
     * newest. A line of one point files that point twice.
     * \throws GeometryError when \p cell_size is not positive.
     */
    template<typename Paths>
    LineEndGrid(coord_t cell_size, const Paths& lines);

    //! Whether the run starts are a dense table (otherwise a hash map).
    bool isDense() const { return dense; }

    /*!
     * Calls \p visit(const End&) for every end filed in a cell that the
     * square of half-width \p radius around \p query touches, in visiting
     * order, until it answers false.
     */
    template<typename Visit>
    void processNearby(const IntPoint& query, coord_t radius, Visit&& visit) const
    {
        processNearby(query, radius, [](size_t index) { return index; }, visit);
    }

    /*!
     * The same, but within each cell's run only the ends at the indices
     * \p next(index) gives (the first at or after index that the caller still
     * wants); the ones it skips are never read, so ends that can no longer be
     * taken cost nothing however often their cell is searched.
     */
    template<typename Next, typename Visit>
    void processNearby(const IntPoint& query, coord_t radius, Next&& next, Visit&& visit) const
    {
        IntPoint low = square_grid.toGridPoint(IntPoint(saturatingSub(query.X, radius), saturatingSub(query.Y, radius)));
        IntPoint high = square_grid.toGridPoint(IntPoint(saturatingAdd(query.X, radius), saturatingAdd(query.Y, radius)));
        // No end lies outside the occupied cells: clipping the range keeps the order of the rest.
        low.X = std::max(low.X, min_cell.X);
        low.Y = std::max(low.Y, min_cell.Y);
        high.X = std::min(high.X, max_cell.X);
        high.Y = std::min(high.Y, max_cell.Y);
        if (ends.empty() || low.X > high.X || low.Y > high.Y)
        {
            return;
        }
        // The loops stop on reaching the last cell rather than stepping past it,
        // so a range that ends at the largest index cannot overflow.
        for (coord_t y = low.Y;; ++y)
        {
            for (coord_t x = low.X;; ++x)
            {
                const std::pair<size_t, size_t> run = cellRun(IntPoint(x, y));
                for (size_t index = next(run.first); index < run.second; index = next(index + 1))
                {
                    if (! visit(ends[index]))
                    {
                        return;
                    }
                }
                if (x == high.X)
                {
                    break;
                }
            }
            if (y == high.Y)
            {
                break;
            }
        }
    }

    //! Every end, grouped by cell, newest first within a cell (the indices \p next works on).
    const std::vector<End>& allEnds() const { return ends; }

private:
    SquareGrid square_grid;
    std::vector<End> ends; //!< grouped by cell, newest first within a cell
    bool dense = false;
    IntPoint min_cell; //!< the lowest occupied cell index on each axis
    IntPoint max_cell; //!< the highest occupied cell index on each axis
    coord_t width = 0; //!< dense: cells per row of the table
    std::vector<size_t> cell_starts; //!< dense: where each cell's run starts, row by row, with one extra entry at the end
    std::unordered_map<IntPoint, std::pair<size_t, size_t>, GridPointHash> cell_runs; //!< sparse: the run of each occupied cell

    //! The run of \p cell in ends, from first to one past last; empty for a cell without ends.
    std::pair<size_t, size_t> cellRun(const IntPoint& cell) const
    {
        if (dense)
        {
            const size_t slot = static_cast<size_t>((cell.Y - min_cell.Y) * width + (cell.X - min_cell.X));
            return { cell_starts[slot], cell_starts[slot + 1] };
        }
        const auto found = cell_runs.find(cell);
        return found == cell_runs.end() ? std::pair<size_t, size_t>(0, 0) : found->second;
    }

    // A search square near the ends of the 64-bit range is clipped to it instead of wrapping around.
    static coord_t saturatingAdd(coord_t a, coord_t b)
    {
        coord_t sum;
        if (__builtin_add_overflow(a, b, &sum))
        {
            return b > 0 ? std::numeric_limits<coord_t>::max() : std::numeric_limits<coord_t>::min();
        }
        return sum;
    }
    static coord_t saturatingSub(coord_t a, coord_t b)
    {
        coord_t difference;
        if (__builtin_sub_overflow(a, b, &difference))
        {
            return b < 0 ? std::numeric_limits<coord_t>::max() : std::numeric_limits<coord_t>::min();
        }
        return difference;
    }
};

} // namespace plyra

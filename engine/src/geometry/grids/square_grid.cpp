// SquareGrid: how coordinates map to square cells, and which cells a search visits.
#include "geometry/grids/square_grid.h"

#include "geometry/geometry_error.h"

#include <limits>
#include <string>

namespace plyra
{

namespace
{

// A search square around a point near the ends of the 64-bit range is clipped
// to that range instead of wrapping around.
coord_t saturatingAdd(coord_t a, coord_t b)
{
    coord_t sum;
    if (__builtin_add_overflow(a, b, &sum))
    {
        return b > 0 ? std::numeric_limits<coord_t>::max() : std::numeric_limits<coord_t>::min();
    }
    return sum;
}

coord_t saturatingSub(coord_t a, coord_t b)
{
    coord_t difference;
    if (__builtin_sub_overflow(a, b, &difference))
    {
        return b < 0 ? std::numeric_limits<coord_t>::max() : std::numeric_limits<coord_t>::min();
    }
    return difference;
}

} // namespace

SquareGrid::SquareGrid(coord_t cell_size) : cell_size(cell_size)
{
    if (cell_size <= 0)
    {
        throw GeometryError("SquareGrid: cell size must be positive, got " + std::to_string(cell_size));
    }
}

bool SquareGrid::processNearby(const IntPoint& query_pt, coord_t radius, const std::function<bool(const GridPoint&)>& process_cell) const
{
    const GridPoint min_cell = toGridPoint(IntPoint(saturatingSub(query_pt.X, radius), saturatingSub(query_pt.Y, radius)));
    const GridPoint max_cell = toGridPoint(IntPoint(saturatingAdd(query_pt.X, radius), saturatingAdd(query_pt.Y, radius)));
    if (min_cell.X > max_cell.X || min_cell.Y > max_cell.Y)
    {
        return true; // a negative radius covers no cell
    }
    // The loops stop on reaching the last cell rather than stepping past it,
    // so a range that ends at the largest index cannot overflow.
    for (grid_coord_t y = min_cell.Y;; ++y)
    {
        for (grid_coord_t x = min_cell.X;; ++x)
        {
            if (! process_cell(GridPoint(x, y)))
            {
                return false;
            }
            if (x == max_cell.X)
            {
                break;
            }
        }
        if (y == max_cell.Y)
        {
            break;
        }
    }
    return true;
}

bool SquareGrid::processLineCells(const std::pair<IntPoint, IntPoint>& line, const std::function<bool(const GridPoint&)>& process_cell) const
{
    IntPoint start = line.first;
    IntPoint end = line.second;
    if (end.X < start.X)
    {
        std::swap(start, end);
    }
    const GridPoint start_cell = toGridPoint(start);
    const GridPoint end_cell = toGridPoint(end);
    // 128-bit so that the crossing computation cannot overflow for any pair of 64-bit points.
    const __int128 y_diff = static_cast<__int128>(end.Y) - start.Y;
    const __int128 x_diff = static_cast<__int128>(end.X) - start.X;
    const grid_coord_t y_dir = y_diff < 0 ? -1 : 1;

    grid_coord_t x_cell_start = start_cell.X;
    for (grid_coord_t cell_y = start_cell.Y;; cell_y += y_dir)
    {
        grid_coord_t x_cell_end = end_cell.X;
        if (y_diff != 0)
        {
            // The row boundary in the direction of travel. Rows other than 0
            // that are left toward zero end at their own index; every other
            // row ends one step further, which gives cell 0 its double width.
            const bool toward_zero = (y_dir < 0 && cell_y > 0) || (y_dir > 0 && cell_y < 0);
            const __int128 boundary = static_cast<__int128>(cell_size) * (static_cast<__int128>(cell_y) + (toward_zero ? 0 : y_dir));
            const __int128 numerator = (boundary - start.Y) * x_diff;
            __int128 corresponding_x = start.X + numerator / y_diff;
            if (corresponding_x < 0 && numerator % y_diff != 0)
            {
                ++corresponding_x;
            }
            // The crossing may lie far beyond the segment's end; only its cell matters, and
            // that is never beyond the end cell in the last row.
            const __int128 x_cell = corresponding_x / cell_size;
            x_cell_end = x_cell > end_cell.X ? end_cell.X : static_cast<grid_coord_t>(x_cell);
            if (cell_y == end_cell.Y)
            {
                x_cell_end = end_cell.X;
            }
            if (x_cell_end < x_cell_start)
            {
                x_cell_end = x_cell_start;
            }
        }
        for (grid_coord_t cell_x = x_cell_start;; ++cell_x)
        {
            const GridPoint cell(cell_x, cell_y);
            if (! process_cell(cell))
            {
                return false;
            }
            if (cell == end_cell)
            {
                return true;
            }
            if (cell_x >= x_cell_end)
            {
                break;
            }
        }
        if (cell_y == end_cell.Y)
        {
            return true;
        }
        x_cell_start = x_cell_end;
    }
}

} // namespace plyra

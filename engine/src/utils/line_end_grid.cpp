// LineEndGrid: the line ends of one stitching run, filed by square cell in flat arrays.
#include "utils/line_end_grid.h"

#include <limits>

namespace plyra
{

LineEndGrid::LineEndGrid(coord_t cell_size, const std::vector<End>& ends_in_order) : square_grid(cell_size)
{
    if (ends_in_order.empty())
    {
        return;
    }
    std::vector<IntPoint> cells;
    cells.reserve(ends_in_order.size());
    min_cell = IntPoint(std::numeric_limits<coord_t>::max(), std::numeric_limits<coord_t>::max());
    max_cell = IntPoint(std::numeric_limits<coord_t>::min(), std::numeric_limits<coord_t>::min());
    for (const End& end : ends_in_order)
    {
        const IntPoint cell = square_grid.toGridPoint(end.position);
        cells.push_back(cell);
        min_cell.X = std::min(min_cell.X, cell.X);
        min_cell.Y = std::min(min_cell.Y, cell.Y);
        max_cell.X = std::max(max_cell.X, cell.X);
        max_cell.Y = std::max(max_cell.Y, cell.Y);
    }

    // A dense table pays off while it has no more than a few cells per end;
    // the spans are formed in 128 bits, as cell indices may span the whole 64-bit range.
    const __int128 span_x = static_cast<__int128>(max_cell.X) - min_cell.X + 1;
    const __int128 span_y = static_cast<__int128>(max_cell.Y) - min_cell.Y + 1;
    const __int128 dense_limit = static_cast<__int128>(ends_in_order.size()) * 4 + 4096;
    dense = span_x <= dense_limit && span_y <= dense_limit && span_x * span_y <= dense_limit;

    ends.resize(ends_in_order.size());
    if (dense)
    {
        width = static_cast<coord_t>(span_x);
        const size_t cell_count = static_cast<size_t>(span_x * span_y);
        std::vector<size_t> slots(ends_in_order.size());
        cell_starts.assign(cell_count + 1, 0);
        for (size_t index = 0; index < ends_in_order.size(); ++index)
        {
            slots[index] = static_cast<size_t>((cells[index].Y - min_cell.Y) * width + (cells[index].X - min_cell.X));
            ++cell_starts[slots[index] + 1];
        }
        for (size_t slot = 0; slot < cell_count; ++slot)
        {
            cell_starts[slot + 1] += cell_starts[slot];
        }
        // Counting sort, newest first within each cell.
        std::vector<size_t> next(cell_starts.begin(), cell_starts.end() - 1);
        for (size_t index = ends_in_order.size(); index-- > 0;)
        {
            ends[next[slots[index]]++] = ends_in_order[index];
        }
        return;
    }

    std::vector<size_t> order(ends_in_order.size());
    for (size_t rank = 0; rank < order.size(); ++rank)
    {
        order[rank] = order.size() - 1 - rank; // newest first
    }
    std::stable_sort(order.begin(), order.end(), [&cells](size_t a, size_t b) { return cells[a].X < cells[b].X || (cells[a].X == cells[b].X && cells[a].Y < cells[b].Y); });
    cell_runs.reserve(order.size());
    for (size_t position = 0; position < order.size(); ++position)
    {
        ends[position] = ends_in_order[order[position]];
        const IntPoint& cell = cells[order[position]];
        auto [run, inserted] = cell_runs.try_emplace(cell, position, position);
        (void)inserted;
        run->second.second = position + 1;
    }
}

} // namespace plyra

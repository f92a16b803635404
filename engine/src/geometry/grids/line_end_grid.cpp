// LineEndGrid: the line ends of one stitching run, filed by square cell in flat arrays.
#include "geometry/grids/line_end_grid.h"

#include <limits>

namespace plyra
{

namespace
{

IntPoint positionOf(const IntPoint& point)
{
    return point;
}
IntPoint positionOf(const ExtrusionJunction& junction)
{
    return junction.p;
}

//! Calls \p visit(End) for the first and the last point of every line with points, in order.
template<typename Paths, typename Visit>
void forEachEnd(const Paths& lines, Visit&& visit)
{
    for (size_t line_idx = 0; line_idx < lines.size(); ++line_idx)
    {
        const auto& line = lines[line_idx];
        const size_t count = line.size();
        if (count == 0)
        {
            continue;
        }
        visit(LineEndGrid::End{ positionOf(line[0]), static_cast<unsigned int>(line_idx), 0 });
        visit(LineEndGrid::End{ positionOf(line[count - 1]), static_cast<unsigned int>(line_idx), static_cast<unsigned int>(count - 1) });
    }
}

} // namespace

// The ends are read from the lines in each pass instead of being gathered
// first: an extra array as large as the grid itself costs more in fresh pages
// than reading the lines' first and last points again.
template<typename Paths>
LineEndGrid::LineEndGrid(coord_t cell_size, const Paths& lines) : square_grid(cell_size)
{
    size_t end_count = 0;
    min_cell = IntPoint(std::numeric_limits<coord_t>::max(), std::numeric_limits<coord_t>::max());
    max_cell = IntPoint(std::numeric_limits<coord_t>::min(), std::numeric_limits<coord_t>::min());
    forEachEnd(lines,
               [&](const End& end)
               {
                   const IntPoint cell = square_grid.toGridPoint(end.position);
                   min_cell.X = std::min(min_cell.X, cell.X);
                   min_cell.Y = std::min(min_cell.Y, cell.Y);
                   max_cell.X = std::max(max_cell.X, cell.X);
                   max_cell.Y = std::max(max_cell.Y, cell.Y);
                   ++end_count;
               });
    if (end_count == 0)
    {
        min_cell = max_cell = IntPoint(0, 0);
        return;
    }

    // A dense table pays off while it has no more than a few cells per end;
    // the spans are formed in 128 bits, as cell indices may span the whole 64-bit range.
    const __int128 span_x = static_cast<__int128>(max_cell.X) - min_cell.X + 1;
    const __int128 span_y = static_cast<__int128>(max_cell.Y) - min_cell.Y + 1;
    const __int128 dense_limit = static_cast<__int128>(end_count) * 4 + 4096;
    dense = span_x <= dense_limit && span_y <= dense_limit && span_x * span_y <= dense_limit;

    ends.resize(end_count);
    if (dense)
    {
        width = static_cast<coord_t>(span_x);
        const size_t cell_count = static_cast<size_t>(span_x * span_y);
        const auto slotOf = [this](const IntPoint& position)
        {
            const IntPoint cell = square_grid.toGridPoint(position);
            return static_cast<size_t>((cell.Y - min_cell.Y) * width + (cell.X - min_cell.X));
        };
        // Counting sort: count per cell, sum up to where each cell's run
        // ends, then fill every run from its end backward in insertion order,
        // which leaves each run newest first and each entry at its run's start.
        cell_starts.assign(cell_count + 1, 0);
        forEachEnd(lines, [&](const End& end) { ++cell_starts[slotOf(end.position)]; });
        for (size_t slot = 1; slot < cell_count; ++slot)
        {
            cell_starts[slot] += cell_starts[slot - 1];
        }
        cell_starts[cell_count] = end_count;
        forEachEnd(lines, [&](const End& end) { ends[--cell_starts[slotOf(end.position)]] = end; });
        return;
    }

    std::vector<End> ends_in_order;
    ends_in_order.reserve(end_count);
    forEachEnd(lines, [&ends_in_order](const End& end) { ends_in_order.push_back(end); });
    std::vector<IntPoint> cells;
    cells.reserve(end_count);
    for (const End& end : ends_in_order)
    {
        cells.push_back(square_grid.toGridPoint(end.position));
    }
    std::vector<size_t> order(end_count);
    for (size_t rank = 0; rank < end_count; ++rank)
    {
        order[rank] = end_count - 1 - rank; // newest first
    }
    std::stable_sort(order.begin(), order.end(), [&cells](size_t a, size_t b) { return cells[a].X < cells[b].X || (cells[a].X == cells[b].X && cells[a].Y < cells[b].Y); });
    cell_runs.reserve(end_count);
    for (size_t position = 0; position < end_count; ++position)
    {
        ends[position] = ends_in_order[order[position]];
        const auto run = cell_runs.try_emplace(cells[order[position]], position, position).first;
        run->second.second = position + 1;
    }
}

template LineEndGrid::LineEndGrid(coord_t, const Polygons&);
template LineEndGrid::LineEndGrid(coord_t, const VariableWidthLines&);

} // namespace plyra

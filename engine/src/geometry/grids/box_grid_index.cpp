/*
 * Sorts boxes into the cells of a uniform grid once, then answers searches from the few cells a
 * query covers. The constructor first fixes the cell size, origin, columns and rows, since
 * column() and row() depend on them, then counts the boxes per cell and lays their numbers out in
 * one flat array. Filing and searching use the same two functions, so a box and a query that touch
 * share at least one cell. Sharing a cell proves nothing by itself, so touching() still compares
 * the boxes.
 */
#include "geometry/grids/box_grid_index.h"

#include <algorithm>
#include <cmath>

namespace plyra
{

namespace
{
//! A box that covers more cells than this is offered with every search instead of filed.
constexpr coord_t wide_cells = 64;
//! Cells per side at most, whatever the boxes.
constexpr coord_t most_cells_per_side = 4096;

bool isEmpty(const AABB& box)
{
    return box.min.X > box.max.X || box.min.Y > box.max.Y;
}

bool touch(const AABB& a, const AABB& b)
{
    return a.min.X <= b.max.X && b.min.X <= a.max.X && a.min.Y <= b.max.Y && b.min.Y <= a.max.Y;
}
} // namespace

// marks is sized from the member boxes, which is declared before it and so already holds the moved
// list.
BoxGridIndex::BoxGridIndex(std::vector<AABB> boxes_)
    : boxes(std::move(boxes_))
    , marks(boxes.size(), 0)
{
    AABB extent;
    std::size_t filed = 0;
    for (const AABB& box : boxes)
    {
        if (! isEmpty(box))
        {
            extent.include(box.min);
            extent.include(box.max);
            ++filed;
        }
    }
    // With nothing to file, columns stays 0, which tells a search that there are no cells to read.
    if (filed == 0)
    {
        return;
    }
    // Doubles: the extent of far-flung boxes does not fit a product of microns.
    const double width = static_cast<double>(extent.max.X) - static_cast<double>(extent.min.X) + 1.0;
    const double height = static_cast<double>(extent.max.Y) - static_cast<double>(extent.min.Y) + 1.0;
    double side = std::ceil(std::sqrt(width * height / static_cast<double>(filed)));
    // A long, thin extent would need too many cells: 100 boxes over 1000000 by 1 microns ask for a
    // side of 100, but the cap raises it to 245, giving 4082 columns.
    side = std::max({ side, 1.0, std::ceil(width / most_cells_per_side), std::ceil(height / most_cells_per_side) });
    cell = static_cast<coord_t>(side);
    origin = extent.min;
    columns = static_cast<coord_t>(width / side) + 1;
    rows = static_cast<coord_t>(height / side) + 1;

    std::vector<uint32_t> counts(static_cast<std::size_t>(columns * rows) + 1, 0);
    const auto forCells = [&](const AABB& box, auto&& action)
    {
        for (coord_t y = row(box.min.Y); y <= row(box.max.Y); ++y)
        {
            for (coord_t x = column(box.min.X); x <= column(box.max.X); ++x)
            {
                action(static_cast<std::size_t>(y * columns + x));
            }
        }
    };
    std::vector<char> is_wide(boxes.size(), false);
    for (std::size_t index = 0; index < boxes.size(); ++index)
    {
        const AABB& box = boxes[index];
        if (isEmpty(box))
        {
            continue;
        }
        const coord_t covered = (column(box.max.X) - column(box.min.X) + 1) * (row(box.max.Y) - row(box.min.Y) + 1);
        if (covered > wide_cells)
        {
            wide.push_back(static_cast<unsigned>(index));
            // The filling pass must skip the same boxes as this one, because no room is counted
            // for them in cell_items.
            is_wide[index] = true;
            continue;
        }
        forCells(box, [&](std::size_t c) { ++counts[c]; });
    }
    cell_start.assign(counts.size(), 0);
    for (std::size_t c = 1; c < counts.size(); ++c)
    {
        // Counts 2, 0, 1 and the spare 0 give starts 0, 2, 2, 3: cell 1 is empty, and the last
        // entry is the total.
        cell_start[c] = cell_start[c - 1] + counts[c - 1];
    }
    cell_items.resize(cell_start.back());
    std::vector<uint32_t> fill(cell_start.begin(), cell_start.end() - 1);
    for (std::size_t index = 0; index < boxes.size(); ++index)
    {
        if (! isEmpty(boxes[index]) && ! is_wide[index])
        {
            forCells(boxes[index], [&](std::size_t c) { cell_items[fill[c]++] = static_cast<unsigned>(index); });
        }
    }
}

coord_t BoxGridIndex::column(coord_t x) const
{
    // Doubles keep the difference from overflowing. With origin 100 and cell 50, x = 260 falls in
    // column 3, and x = 30 is clamped to column 0. The grid must have at least one column, or the
    // clamp's bounds would be reversed.
    const double offset = (static_cast<double>(x) - static_cast<double>(origin.X)) / static_cast<double>(cell);
    return static_cast<coord_t>(std::clamp(std::floor(offset), 0.0, static_cast<double>(columns - 1)));
}

coord_t BoxGridIndex::row(coord_t y) const
{
    const double offset = (static_cast<double>(y) - static_cast<double>(origin.Y)) / static_cast<double>(cell);
    return static_cast<coord_t>(std::clamp(std::floor(offset), 0.0, static_cast<double>(rows - 1)));
}

std::vector<unsigned> BoxGridIndex::touching(const AABB& query) const
{
    std::vector<unsigned> result;
    if (isEmpty(query))
    {
        return result;
    }
    for (const unsigned index : wide)
    {
        if (touch(boxes[index], query))
        {
            result.push_back(index);
        }
    }
    if (columns > 0)
    {
        const coord_t x0 = column(query.min.X);
        const coord_t x1 = column(query.max.X);
        const coord_t y0 = row(query.min.Y);
        const coord_t y1 = row(query.max.Y);
        for (coord_t y = y0; y <= y1; ++y)
        {
            for (coord_t x = x0; x <= x1; ++x)
            {
                const std::size_t c = static_cast<std::size_t>(y * columns + x);
                for (uint32_t i = cell_start[c]; i < cell_start[c + 1]; ++i)
                {
                    if (touch(boxes[cell_items[i]], query))
                    {
                        result.push_back(cell_items[i]);
                    }
                }
            }
        }
    }
    // A box filed in several cells is found once in each, and the wide ones were added first;
    // sorting restores the order and brings duplicates together for unique().
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

} // namespace plyra

// BoxGridIndex: boxes filed in a uniform grid, to find the boxes that touch
// a box, or lie near a point, without walking all of them.
#pragma once

#include "geometry/aabb.h"

#include <cstdint>
#include <vector>

namespace plyra
{

/*!
 * Boxes (of layer parts, of boundary polygons) filed by the grid cells they
 * cover. The grid has about as many cells as boxes over the boxes' extent;
 * a box that covers many cells is kept apart and always offered. Empty boxes
 * are never found.
 *
 * touching() only reads and may be called from many threads at once;
 * nearFirst() keeps its marks in the index and must not run concurrently.
 */
class BoxGridIndex
{
public:
    explicit BoxGridIndex(std::vector<AABB> boxes);

    std::size_t size() const
    {
        return boxes.size();
    }

    const AABB& box(std::size_t index) const
    {
        return boxes[index];
    }

    //! The indices of the boxes that touch \p query (shared edges and corners count), ascending.
    std::vector<unsigned> touching(const AABB& query) const;

    /*!
     * Offers every box that might lie within reach of \p point, nearer cells
     * first: visit(index) is called once per box; after each ring of cells
     * the search ends when limit() (a squared distance) is closer than the
     * next ring can be. The boxes that cover many cells come first.
     */
    template<typename Visit, typename Limit>
    void nearFirst(const IntPoint& point, Visit&& visit, Limit&& limit);

private:
    std::vector<AABB> boxes;
    std::vector<unsigned> wide; //!< boxes that cover many cells, ascending
    coord_t cell = 1; //!< microns
    IntPoint origin; //!< the low corner of cell (0, 0)
    coord_t columns = 0;
    coord_t rows = 0;
    std::vector<uint32_t> cell_start; //!< per cell, where its boxes start in cell_items; one more at the end
    std::vector<unsigned> cell_items;
    std::vector<uint32_t> marks; //!< per box, the search that offered it last
    uint32_t search = 0;

    coord_t column(coord_t x) const;
    coord_t row(coord_t y) const;
};

template<typename Visit, typename Limit>
void BoxGridIndex::nearFirst(const IntPoint& point, Visit&& visit, Limit&& limit)
{
    if (++search == 0)
    {
        std::fill(marks.begin(), marks.end(), 0);
        search = 1;
    }
    for (const unsigned index : wide)
    {
        visit(index);
    }
    if (columns == 0)
    {
        return;
    }
    const coord_t cx = column(point.X);
    const coord_t cy = row(point.Y);
    const auto offer = [&](coord_t x, coord_t y)
    {
        if (x < 0 || y < 0 || x >= columns || y >= rows)
        {
            return;
        }
        const std::size_t c = static_cast<std::size_t>(y * columns + x);
        for (uint32_t i = cell_start[c]; i < cell_start[c + 1]; ++i)
        {
            const unsigned index = cell_items[i];
            if (marks[index] != search)
            {
                marks[index] = search;
                visit(index);
            }
        }
    };
    const coord_t last_ring = std::max(columns, rows) + 1;
    for (coord_t ring = 0; ring <= last_ring; ++ring)
    {
        // Every point of a cell this many rings out lies at least (ring - 1)
        // cells from the point's own cell, and so from the point.
        if (ring >= 1)
        {
            const double reach = static_cast<double>(ring - 1) * static_cast<double>(cell);
            if (reach * reach > static_cast<double>(limit()))
            {
                return;
            }
        }
        if (ring == 0)
        {
            offer(cx, cy);
            continue;
        }
        for (coord_t x = cx - ring; x <= cx + ring; ++x)
        {
            offer(x, cy - ring);
            offer(x, cy + ring);
        }
        for (coord_t y = cy - ring + 1; y <= cy + ring - 1; ++y)
        {
            offer(cx - ring, y);
            offer(cx + ring, y);
        }
    }
}

} // namespace plyra

// SparseGrid: elements filed under square grid cells in a hash multimap.
#pragma once

#include "geometry/grids/square_grid.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plyra
{

/*!
 * Hash of a grid cell over the low 32 bits of its two indices. Distinct cells
 * get distinct hashes: both indices go whole into one 64-bit key, which a
 * multiplication by an odd constant and an xor-shift (both one-to-one) spread
 * over the buckets. A short formula such as (X + 2759) × 31 + Y gives every
 * 31st cell along a diagonal the same hash, so that one lookup in a grid of a
 * few hundred cells across walks through the elements of a dozen other cells.
 * The hash decides nothing but speed: elements of one cell keep their order.
 */
struct GridPointHash
{
    size_t operator()(const IntPoint& cell) const
    {
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(cell.X)) << 32) | static_cast<uint32_t>(cell.Y);
        uint64_t hash = key * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 32;
        return static_cast<size_t>(hash);
    }
};

/*!
 * A sparse spatial hash: elements filed under the cells of a SquareGrid. Only
 * cells that hold something take memory. Searches return every element of the
 * visited cells without testing distances; callers measure themselves.
 *
 * The kinds of grid differ in where an element is filed: SparsePointGrid and
 * SparsePointGridInclusive under the cell of one point, SparseLineGrid under
 * every cell its segment crosses.
 */
template<class ElemT>
class SparseGrid
{
public:
    using Elem = ElemT;
    using GridPoint = SquareGrid::GridPoint;
    using GridMap = std::unordered_multimap<GridPoint, Elem, GridPointHash>;

    /*!
     * \param cell_size Side of a cell in microns, greater than 0; callers pick
     * their search distance, so that a search covers a few cells.
     * \param elem_reserve Room reserved for this many elements (0: none).
     * \param max_load_factor The table's maximum load factor.
     * \throws GeometryError when \p cell_size is not positive.
     */
    explicit SparseGrid(coord_t cell_size, size_t elem_reserve = 0, float max_load_factor = 1.0f) : square_grid(cell_size)
    {
        grid.max_load_factor(max_load_factor);
        if (elem_reserve > 0)
        {
            grid.reserve(elem_reserve);
        }
    }

    const SquareGrid& squareGrid() const { return square_grid; }
    coord_t getCellSize() const { return square_grid.getCellSize(); }
    size_t size() const { return grid.size(); }

    /*!
     * Every element of the cells that the square of \p radius around
     * \p query_pt touches, in visiting order (rows, then columns, then the
     * order of the cell).
     */
    std::vector<Elem> getNearby(const IntPoint& query_pt, coord_t radius) const
    {
        std::vector<Elem> result;
        processNearby(query_pt, radius, [&result](const Elem& elem) {
            result.push_back(elem);
            return true;
        });
        return result;
    }

    /*!
     * Passes every element of the cells near \p query_pt to \p process_elem,
     * in the order of getNearby, until it answers false.
     * \return false when stopped early, true otherwise.
     */
    bool processNearby(const IntPoint& query_pt, coord_t radius, const std::function<bool(const Elem&)>& process_elem) const
    {
        return square_grid.processNearby(query_pt, radius, [this, &process_elem](const GridPoint& cell) { return processFromCell(cell, process_elem); });
    }

    /*!
     * Passes every element of the cells that the segment crosses to
     * \p process_elem until it answers false. An element filed under several
     * of those cells is passed once per cell.
     * \return false when stopped early, true otherwise.
     */
    bool processLine(const std::pair<IntPoint, IntPoint>& query_line, const std::function<bool(const Elem&)>& process_elem) const
    {
        return square_grid.processLineCells(query_line, [this, &process_elem](const GridPoint& cell) { return processFromCell(cell, process_elem); });
    }

protected:
    //! The elements of one cell, until \p process_elem answers false.
    bool processFromCell(const GridPoint& cell, const std::function<bool(const Elem&)>& process_elem) const
    {
        const auto range = grid.equal_range(cell);
        for (auto it = range.first; it != range.second; ++it)
        {
            if (! process_elem(it->second))
            {
                return false;
            }
        }
        return true;
    }

    void insertIntoCell(const GridPoint& cell, const Elem& elem) { grid.emplace(cell, elem); }

    SquareGrid square_grid;
    GridMap grid;
};

} // namespace plyra

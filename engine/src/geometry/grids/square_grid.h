// SquareGrid: how coordinates map to square cells, and which cells a search visits.
#pragma once

#include "geometry/intpoint.h"

#include <functional>
#include <utility>

namespace plyra
{

/*!
 * Square cells of one size over the plane. A coordinate's cell index is the
 * coordinate divided by the cell size, truncating toward zero, so cell 0 spans
 * the open interval (−size, +size) and is twice as wide as every other cell;
 * cell k > 0 spans [k × size, (k + 1) × size), cell k < 0 spans
 * ((k − 1) × size, k × size]. A cell is named by an IntPoint of cell indices.
 */
class SquareGrid
{
public:
    using GridPoint = IntPoint;
    using grid_coord_t = coord_t;

    //! \throws GeometryError when \p cell_size is not positive.
    explicit SquareGrid(coord_t cell_size);

    coord_t getCellSize() const { return cell_size; }

    //! The cell index of one coordinate (truncating division).
    grid_coord_t toGridCoord(coord_t coord) const { return coord / cell_size; }
    //! The cell of a point.
    GridPoint toGridPoint(const IntPoint& point) const { return GridPoint(toGridCoord(point.X), toGridCoord(point.Y)); }

    /*!
     * Visits the cells of the square from (p − r, p − r) to (p + r, p + r):
     * rows from the smallest Y cell to the largest, and in each row the cells
     * from the smallest X cell to the largest.
     * \return false when \p process_cell answered false (the visit stops
     * there), true otherwise.
     */
    bool processNearby(const IntPoint& query_pt, coord_t radius, const std::function<bool(const GridPoint&)>& process_cell) const;

    /*!
     * Visits the cells that the segment crosses, row by row from the end with
     * the smaller X, each row from left to right. A segment given in either
     * direction visits the same cells.
     * \return false when \p process_cell answered false, true otherwise.
     */
    bool processLineCells(const std::pair<IntPoint, IntPoint>& line, const std::function<bool(const GridPoint&)>& process_cell) const;

private:
    coord_t cell_size;
};

} // namespace plyra

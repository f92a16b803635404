// SparseLineGrid: a sparse grid of elements filed under every cell their segment crosses.
#pragma once

#include "geometry/grids/sparse_grid.h"

#include <utility>

namespace plyra
{

/*!
 * \tparam ElemT The element type, copied into every cell it is filed under.
 * \tparam Locator A default-constructible function object giving the segment
 * of an element as a std::pair of IntPoint.
 */
template<class ElemT, class Locator>
class SparseLineGrid : public SparseGrid<ElemT>
{
public:
    using SparseGrid<ElemT>::SparseGrid;

    //! Files \p elem under every cell that its segment crosses.
    void insert(const ElemT& elem)
    {
        const std::pair<IntPoint, IntPoint> segment = locator(elem);
        this->square_grid.processLineCells(segment, [this, &elem](const typename SparseGrid<ElemT>::GridPoint& cell) {
            this->insertIntoCell(cell, elem);
            return true;
        });
    }

private:
    Locator locator;
};

} // namespace plyra

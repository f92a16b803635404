// SparsePointGrid: a sparse grid of elements filed under the cell of the point their locator gives.
#pragma once

#include "geometry/grids/sparse_grid.h"

namespace plyra
{

/*!
 * \tparam ElemT The element type, copied into the grid.
 * \tparam Locator A default-constructible function object giving the IntPoint
 * of an element.
 */
template<class ElemT, class Locator>
class SparsePointGrid : public SparseGrid<ElemT>
{
public:
    using SparseGrid<ElemT>::SparseGrid;

    //! Files \p elem under the cell of its point.
    void insert(const ElemT& elem)
    {
        this->insertIntoCell(this->square_grid.toGridPoint(locator(elem)), elem);
    }

private:
    Locator locator;
};

} // namespace plyra

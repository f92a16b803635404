// SparsePointGridInclusive: a sparse grid of (point, value) elements filed under the cell of their point.
#pragma once

#include "geometry/grids/sparse_grid.h"

#include <vector>

namespace plyra
{

namespace SparsePointGridInclusiveImpl
{

template<class Val>
struct SparsePointGridInclusiveElem
{
    SparsePointGridInclusiveElem(const IntPoint& point, const Val& val) : point(point), val(val) {}

    IntPoint point;
    Val val;
};

} // namespace SparsePointGridInclusiveImpl

/*!
 * A grid of values, each filed under the cell of the point it is inserted at.
 * A value inserted several times is found several times.
 */
template<class Val>
class SparsePointGridInclusive : public SparseGrid<SparsePointGridInclusiveImpl::SparsePointGridInclusiveElem<Val>>
{
public:
    using Elem = SparsePointGridInclusiveImpl::SparsePointGridInclusiveElem<Val>;
    using SparseGrid<Elem>::SparseGrid;

    //! Files \p val under the cell of \p point.
    void insert(const IntPoint& point, const Val& val)
    {
        this->insertIntoCell(this->square_grid.toGridPoint(point), Elem(point, val));
    }

    //! The values of getNearby's elements, in the same order (no distance test).
    std::vector<Val> getNearbyVals(const IntPoint& query_pt, coord_t radius) const
    {
        std::vector<Val> result;
        this->processNearby(query_pt, radius, [&result](const Elem& elem) {
            result.push_back(elem.val);
            return true;
        });
        return result;
    }
};

} // namespace plyra

// ListPolyIt: a cyclic position in a polygon held as a linked list of points.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <list>

namespace plyra
{

//! A polygon as a doubly linked list of points, so points can be inserted and removed while walking it.
using ListPolygon = std::list<IntPoint>;

/*!
 * A position in a ListPolygon: the list and one of its elements. Moving on
 * is cyclic (after the last element comes the first, before the first the
 * last), so the list's end is never a position. Positions of other elements
 * stay valid when elements are inserted or removed.
 */
class ListPolyIt
{
public:
    ListPolyIt(ListPolygon& poly, ListPolygon::iterator it) : poly(&poly), it(it) {}

    const IntPoint& p() const { return *it; }
    IntPoint& p() { return *it; }

    //! The cyclic successor.
    ListPolyIt next() const
    {
        ListPolygon::iterator following = std::next(it);
        return ListPolyIt(*poly, following == poly->end() ? poly->begin() : following);
    }

    //! The cyclic predecessor.
    ListPolyIt prev() const
    {
        return ListPolyIt(*poly, it == poly->begin() ? std::prev(poly->end()) : std::prev(it));
    }

    //! Removes this element; this position must not be used afterwards.
    void remove() const { poly->erase(it); }

    /*!
     * Inserts \p point before this element (in list order) and returns its
     * position. Between the list's last and first element this puts the point
     * at the front of the list.
     */
    ListPolyIt insertBefore(const IntPoint& point) const { return ListPolyIt(*poly, poly->insert(it, point)); }

    //! Inserts \p point after this element (cyclically before its successor) and returns its position.
    ListPolyIt insertAfter(const IntPoint& point) const { return next().insertBefore(point); }

    bool operator==(const ListPolyIt& other) const { return poly == other.poly && it == other.it; }
    bool operator!=(const ListPolyIt& other) const { return ! (*this == other); }

    ListPolygon::iterator getIterator() const { return it; }

    //! Appends the points of \p polygon, in order, to \p result.
    static void convertPolygonToList(ConstPolygonRef polygon, ListPolygon& result);

    //! Appends the points of \p list, in order, to the path \p result.
    static void convertListPolygonToPolygon(const ListPolygon& list, PolygonRef result);

private:
    ListPolygon* poly;
    ListPolygon::iterator it;
};

} // namespace plyra

// ListPolyIt: a cyclic position in a polygon held as a linked list of points.
#include "geometry/list_poly_it.h"

namespace plyra
{

void ListPolyIt::convertPolygonToList(ConstPolygonRef polygon, ListPolygon& result)
{
    result.insert(result.end(), polygon.begin(), polygon.end());
}

void ListPolyIt::convertListPolygonToPolygon(const ListPolygon& list, PolygonRef result)
{
    for (const IntPoint& point : list)
    {
        result.add(point);
    }
}

} // namespace plyra

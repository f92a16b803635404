// PathOrderPath: one entry of a path order (element, start vertex, closed and reversed flags).
#ifndef PLYRA_PATHPLANNING_PATH_ORDER_PATH_H
#define PLYRA_PATHPLANNING_PATH_ORDER_PATH_H

#include "geometry/const_polygon_pointer.h"
#include "geometry/extrusion_line.h"
#include "geometry/polygon.h"

#include <cstddef>
#include <optional>
#include <type_traits>

namespace plyra
{

/*!
 * One path of a batch to be ordered, for the caller's element type:
 * - ConstPolygonPointer: the path itself;
 * - const ExtrusionLine*: the junction positions, built once into
 *   `cached_points` (the entry owns them; a copied entry uses its own copy);
 * - a pointer to a part (layer part, skin part, support infill part): the
 *   first path of its `outline`.
 *
 * Callers fill `item` and `closed`; the orderer fills `points` and writes
 * `start_index` and `reversed`.
 */
template<typename PathType>
struct PathOrderPath
{
    //! The caller's element; compared by value (pointers by address).
    PathType item;
    //! The geometry everything is computed on; never owned (see cached_points). Null until fetched.
    ConstPolygonPointer points;
    //! The first printed vertex; an open path starts at 0 or at its last index.
    size_t start_index = 0;
    //! A loop: printing ends where it started.
    bool closed;
    //! Printing runs against the order of `points`.
    bool reversed = false;
    //! Points owned by the entry, for elements without a path of their own (wall lines).
    std::optional<Polygon> cached_points;

    PathOrderPath(PathType item, bool closed) : item(item), closed(closed) {}

    PathOrderPath(const PathOrderPath& other)
        : item(other.item), points(other.points), start_index(other.start_index), closed(other.closed), reversed(other.reversed), cached_points(other.cached_points)
    {
        rebindCache(other);
    }

    PathOrderPath& operator=(const PathOrderPath& other)
    {
        if (this != &other)
        {
            item = other.item;
            points = other.points;
            start_index = other.start_index;
            closed = other.closed;
            reversed = other.reversed;
            cached_points = other.cached_points;
            rebindCache(other);
        }
        return *this;
    }

    // A moved optional<Polygon> re-points at its new storage as well, so
    // moving is a copy as far as `points` is concerned.
    PathOrderPath(PathOrderPath&& other) : PathOrderPath(static_cast<const PathOrderPath&>(other)) {}
    PathOrderPath& operator=(PathOrderPath&& other) { return *this = static_cast<const PathOrderPath&>(other); }

    //! The point list; fetchPoints must have run.
    ConstPolygonRef vertices() const { return *points; }
    size_t size() const { return points ? points->size() : 0; }

    //! Sets `points` from the item, as the element type prescribes.
    void fetchPoints()
    {
        if constexpr (std::is_same_v<PathType, ConstPolygonPointer>)
        {
            points = item ? item : ConstPolygonPointer(emptyPath());
        }
        else if constexpr (std::is_same_v<PathType, const ExtrusionLine*> || std::is_same_v<PathType, ExtrusionLine*>)
        {
            if (! cached_points)
            {
                cached_points = item ? item->toPolygon() : Polygon();
            }
            points = ConstPolygonPointer(*cached_points);
        }
        else
        {
            // A part: its outline's first path. A part without an outline has no points.
            points = (item && ! item->outline.empty()) ? ConstPolygonPointer(item->outline[0]) : ConstPolygonPointer(emptyPath());
        }
    }

    //! The nozzle position after printing this entry; only for entries with points.
    IntPoint endPoint() const
    {
        const ConstPolygonRef poly = vertices();
        if (closed)
        {
            return poly[start_index];
        }
        return start_index == 0 ? poly.back() : poly.front();
    }

private:
    static const ClipperLib::Path& emptyPath()
    {
        static const ClipperLib::Path empty;
        return empty;
    }

    void rebindCache(const PathOrderPath& other)
    {
        if (cached_points && other.cached_points && other.points.get() == &**other.cached_points)
        {
            points = ConstPolygonPointer(**cached_points);
        }
    }
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_PATH_ORDER_PATH_H

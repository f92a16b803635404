// PathsPointIndex: the address of one vertex in a set of paths, with its grid locators.
#pragma once

#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <cstddef>
#include <utility>

namespace plyra
{

//! The position of vertex \p point of path \p path.
inline IntPoint pathVertexPosition(const Polygons& paths, size_t path, size_t point)
{
    return paths[path][point];
}
inline IntPoint pathVertexPosition(const VariableWidthLines& lines, size_t path, size_t point)
{
    return lines[path].junctions[point].p;
}
//! The number of vertices of path \p path.
inline size_t pathVertexCount(const Polygons& paths, size_t path)
{
    return paths[path].size();
}
inline size_t pathVertexCount(const VariableWidthLines& lines, size_t path)
{
    return lines[path].size();
}

/*!
 * One vertex of a set of paths: the set (not owned; it must outlive the index
 * and keep its paths where they are), the path index and the point index.
 * Small and copied freely, so grids store it by value.
 *
 * \tparam Paths Polygons or VariableWidthLines.
 */
template<typename Paths>
struct PathsPointIndex
{
    const Paths* polygons;
    unsigned int poly_idx;
    unsigned int point_idx;

    PathsPointIndex() : polygons(nullptr), poly_idx(0), point_idx(0) {}
    PathsPointIndex(const Paths* polygons, unsigned int poly_idx, unsigned int point_idx) : polygons(polygons), poly_idx(poly_idx), point_idx(point_idx) {}

    //! Whether the index refers to a set at all.
    bool initialized() const { return polygons != nullptr; }

    //! The position of the vertex.
    IntPoint p() const { return pathVertexPosition(*polygons, poly_idx, point_idx); }

    //! The index of the next vertex of the same path, the last followed by the first.
    PathsPointIndex next() const
    {
        const size_t count = pathVertexCount(*polygons, poly_idx);
        return PathsPointIndex(polygons, poly_idx, point_idx + 1 < count ? point_idx + 1 : 0);
    }

    bool operator==(const PathsPointIndex& other) const
    {
        return polygons == other.polygons && poly_idx == other.poly_idx && point_idx == other.point_idx;
    }
    bool operator!=(const PathsPointIndex& other) const { return ! (*this == other); }
};

using PolygonsPointIndex = PathsPointIndex<Polygons>;

//! Locator of a point grid of vertices: the vertex's position.
template<typename Paths>
struct PathsPointIndexLocator
{
    IntPoint operator()(const PathsPointIndex<Paths>& index) const { return index.p(); }
};

//! Locator of a line grid of polygon segments: from the vertex to the next vertex of its polygon (cyclic).
struct PolygonsPointIndexSegmentLocator
{
    std::pair<IntPoint, IntPoint> operator()(const PathsPointIndex<Polygons>& index) const
    {
        return std::make_pair(index.p(), index.next().p());
    }
};

} // namespace plyra

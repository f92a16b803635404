// SpanningTree: the minimum spanning tree of a set of points, for merging
// the branches of the command-line tree support.
#pragma once

#include "geometry/intpoint.h"

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

namespace plyra
{

//! Hashes a point by both coordinates, for maps keyed by position.
struct IntPointHash
{
    std::size_t operator()(const IntPoint& point) const
    {
        const std::size_t x = std::hash<coord_t>()(point.X);
        return x ^ (std::hash<coord_t>()(point.Y) + 0x9e3779b97f4a7c15ULL + (x << 6) + (x >> 2));
    }
};

/*!
 * The tree of shortest total Euclidean length over a list of distinct points,
 * grown from the first point (Prim's algorithm: each step joins the outside
 * point nearest to the tree, by an edge to the tree point it is nearest to;
 * of equally near ones the first in the list). Only edges of the points'
 * Delaunay graph are candidates, which hold every such tree. Every edge is
 * recorded at both of its ends. Building takes O(n log n) time and O(n)
 * memory.
 */
class SpanningTree
{
public:
    SpanningTree() = default;
    explicit SpanningTree(const std::vector<IntPoint>& points);

    //! The far ends of the edges at the point, in the order they joined; empty for a point not in the tree.
    const std::vector<IntPoint>& adjacentPoints(const IntPoint& point) const;

private:
    std::unordered_map<IntPoint, std::vector<IntPoint>, IntPointHash> adjacency;
};

} // namespace plyra

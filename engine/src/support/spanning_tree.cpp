// SpanningTree: the minimum spanning tree of a set of points, for merging
// the branches of the command-line tree support.
#include "support/spanning_tree.h"

#include <boost/polygon/voronoi.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <queue>
#include <tuple>

namespace plyra
{

namespace
{

/*!
 * The neighbours of each point in the Delaunay graph, from the points'
 * Voronoi diagram (two points are Delaunay neighbours when their cells share
 * an edge). The Euclidean minimum spanning tree is part of that graph, which
 * has fewer than 3n edges: this is what bounds the tree's work to O(n log n).
 * Empty when a coordinate does not fit the diagram's 32-bit integers.
 */
std::vector<std::vector<std::size_t>> delaunayNeighbours(const std::vector<IntPoint>& points)
{
    for (const IntPoint& point : points)
    {
        if (point.X < std::numeric_limits<std::int32_t>::min() || point.X > std::numeric_limits<std::int32_t>::max() || point.Y < std::numeric_limits<std::int32_t>::min()
            || point.Y > std::numeric_limits<std::int32_t>::max())
        {
            return {};
        }
    }
    boost::polygon::voronoi_builder<std::int32_t> builder;
    for (const IntPoint& point : points)
    {
        builder.insert_point(static_cast<std::int32_t>(point.X), static_cast<std::int32_t>(point.Y));
    }
    boost::polygon::voronoi_diagram<double> diagram;
    builder.construct(&diagram);

    std::vector<std::vector<std::size_t>> neighbours(points.size());
    for (const auto& edge : diagram.edges())
    {
        const std::size_t a = edge.cell()->source_index();
        const std::size_t b = edge.twin()->cell()->source_index();
        if (a < b && b < points.size()) // each pair once: the twin edge has them the other way round
        {
            neighbours[a].push_back(b);
            neighbours[b].push_back(a);
        }
    }
    return neighbours;
}

} // namespace

SpanningTree::SpanningTree(const std::vector<IntPoint>& points)
{
    const std::size_t count = points.size();
    if (count == 0)
    {
        return;
    }
    adjacency[points[0]];
    if (count == 1)
    {
        return;
    }
    std::vector<std::vector<std::size_t>> neighbours = delaunayNeighbours(points);
    if (neighbours.empty())
    {
        // Out of the diagram's range: every pair is a candidate (quadratic, but only for coordinates beyond two kilometres).
        neighbours.assign(count, {});
        for (std::size_t a = 0; a < count; ++a)
        {
            for (std::size_t b = 0; b < count; ++b)
            {
                if (a != b)
                {
                    neighbours[a].push_back(b);
                }
            }
        }
    }

    // Prim's method over the candidate edges with a heap. Of equally near
    // outside points the first in the list joins first, by an edge to the
    // tree point that joined earliest of the equally near ones.
    using Candidate = std::tuple<coord_t, std::size_t, std::size_t, std::size_t>; // distance², outside point, join rank of the tree point, tree point
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> candidates;
    std::vector<bool> in_tree(count, false);
    std::size_t joined = 0;
    const auto join = [&](std::size_t point_idx) {
        in_tree[point_idx] = true;
        const std::size_t rank = joined++;
        for (const std::size_t other : neighbours[point_idx])
        {
            if (! in_tree[other])
            {
                candidates.emplace(vSize2(points[other] - points[point_idx]), other, rank, point_idx);
            }
        }
    };
    join(0);
    while (! candidates.empty())
    {
        const auto [distance2, next, rank, from] = candidates.top();
        candidates.pop();
        if (in_tree[next])
        {
            continue;
        }
        adjacency[points[from]].push_back(points[next]);
        adjacency[points[next]].push_back(points[from]);
        join(next);
    }
}

const std::vector<IntPoint>& SpanningTree::adjacentPoints(const IntPoint& point) const
{
    static const std::vector<IntPoint> none;
    const auto found = adjacency.find(point);
    return found == adjacency.end() ? none : found->second;
}

} // namespace plyra

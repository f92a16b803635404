// SpanningTree: the minimum spanning tree of a set of points, for merging
// the branches of the command-line tree support.
#include "support/spanning_tree.h"

#include <limits>

namespace plyra
{

SpanningTree::SpanningTree(const std::vector<IntPoint>& points)
{
    const std::size_t count = points.size();
    if (count == 0)
    {
        return;
    }
    adjacency[points[0]];
    // For every point outside the tree: its squared distance to the tree and the tree point that is that near.
    std::vector<bool> in_tree(count, false);
    std::vector<coord_t> distance2(count, std::numeric_limits<coord_t>::max());
    std::vector<std::size_t> nearest(count, 0);
    in_tree[0] = true;
    for (std::size_t i = 1; i < count; ++i)
    {
        distance2[i] = vSize2(points[i] - points[0]);
    }
    for (std::size_t joined = 1; joined < count; ++joined)
    {
        std::size_t next = count;
        for (std::size_t i = 0; i < count; ++i)
        {
            if (! in_tree[i] && (next == count || distance2[i] < distance2[next]))
            {
                next = i;
            }
        }
        in_tree[next] = true;
        adjacency[points[nearest[next]]].push_back(points[next]);
        adjacency[points[next]].push_back(points[nearest[next]]);
        for (std::size_t i = 0; i < count; ++i)
        {
            if (in_tree[i])
            {
                continue;
            }
            const coord_t d2 = vSize2(points[i] - points[next]);
            if (d2 < distance2[i])
            {
                distance2[i] = d2;
                nearest[i] = next;
            }
        }
    }
}

const std::vector<IntPoint>& SpanningTree::adjacentPoints(const IntPoint& point) const
{
    static const std::vector<IntPoint> none;
    const auto found = adjacency.find(point);
    return found == adjacency.end() ? none : found->second;
}

} // namespace plyra

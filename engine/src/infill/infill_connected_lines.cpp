// Infill: joining scan segments along the contour into long polylines.
#include "infill/infill.h"
#include "geometry/polygon_utils.h"

#include <algorithm>
#include <unordered_map>

namespace plyra
{

namespace
{

/*!
 * Disjoint sets over segments that remembers the order in which they were
 * added; find compresses paths, union goes by size.
 */
class SegmentSets
{
public:
    //! Adds segment as a set of its own unless it is known already.
    void add(InfillLineSegment* segment)
    {
        // The stored position is elements.size() before the push below, so index, elements, parent
        // and size stay in step. A segment that is already known fails the emplace and changes
        // nothing.
        if (index.emplace(segment, elements.size()).second)
        {
            elements.push_back(segment);
            // The argument is the length before the push, so the new element becomes its own
            // parent, which is what marks a root.
            parent.push_back(parent.size());
            size.push_back(1);
        }
    }

    // Only added segments may be passed, as at() throws for any other. Connecting and border
    // segments are never added, so callers ask about crossings alone.
    size_t find(InfillLineSegment* segment)
    {
        return findRoot(index.at(segment));
    }

    bool contains(InfillLineSegment* segment) const { return index.count(segment) != 0; }

    // Takes positions in elements, not necessarily roots. The smaller tree goes under the larger,
    // which keeps the paths findRoot follows short.
    void unite(size_t a, size_t b)
    {
        a = findRoot(a);
        b = findRoot(b);
        if (a == b)
        {
            return;
        }
        if (size[a] < size[b])
        {
            std::swap(a, b);
        }
        parent[b] = a;
        size[a] += size[b];
    }

    size_t findRoot(size_t element)
    {
        size_t root = element;
        while (parent[root] != root)
        {
            root = parent[root];
        }
        // Second pass: each element on the path is hung directly under the root. With parents 3 ->
        // 2 -> 1 -> 1, findRoot(3) returns 1 and leaves 3 pointing at 1.
        while (parent[element] != root)
        {
            const size_t up = parent[element];
            parent[element] = root;
            element = up;
        }
        return root;
    }

    std::vector<InfillLineSegment*> elements; //!< in insertion order

private:
    std::unordered_map<InfillLineSegment*, size_t> index;
    std::vector<size_t> parent;
    // Number of elements in the set; kept up to date for roots only.
    std::vector<size_t> size;
};

//! Whether the start of segment lies on edge vertex_idx of polygon polygon_idx.
bool startIsOnEdge(const InfillLineSegment& segment, size_t polygon_idx, size_t vertex_idx)
{
    return segment.start_segment == vertex_idx && segment.start_polygon == polygon_idx;
}

//! The end of segment on that edge: its start when the start lies there, else its end.
const IntPoint& endOnEdge(const InfillLineSegment& segment, size_t polygon_idx, size_t vertex_idx)
{
    return startIsOnEdge(segment, polygon_idx, vertex_idx) ? segment.start : segment.end;
}

//! The link of segment at its end on that edge.
InfillLineSegment*& linkOnEdge(InfillLineSegment& segment, size_t polygon_idx, size_t vertex_idx)
{
    // Returned by reference so that the caller can set the link. Reading the end and the link
    // through the same test keeps the two matched.
    return startIsOnEdge(segment, polygon_idx, vertex_idx) ? segment.previous : segment.next;
}

} // namespace

// Works in three steps: put each scan segment in a set of its own, walk each contour polygon
// linking crossings in pairs, then write one polyline per set. The sets mirror the chains, so two
// crossings in the same set are already ends of one chain.
void Infill::connectLinesAlongContour(Polygons& result_lines)
{
    SegmentSets sets;
    for (const auto& polygon_crossings : crossings_on_line)
    {
        for (const auto& edge_crossings : polygon_crossings)
        {
            for (InfillLineSegment* segment : edge_crossings)
            {
                // A segment recorded at both its ends is met twice, and the second add is ignored.
                // All must be added before the walk, since find is called on every crossing
                // compared there.
                sets.add(segment);
            }
        }
    }

    for (size_t polygon_idx = 0; polygon_idx < inner_contour.size() && polygon_idx < crossings_on_line.size(); ++polygon_idx)
    {
        const ConstPolygonRef polygon = inner_contour[polygon_idx];
        if (polygon.empty())
        {
            continue;
        }
        std::vector<std::vector<InfillLineSegment*>>& polygon_crossings = crossings_on_line[polygon_idx];
        // The pending crossing identifies the chain in the sets, while previous_segment is the
        // piece at the tip of that chain, which becomes a border segment once the walk has passed
        // a corner.
        InfillLineSegment* previous_crossing = nullptr;
        InfillLineSegment* previous_segment = nullptr;
        // Edge 0 runs from the last vertex to the first, because an edge is indexed by the vertex
        // that ends it.
        IntPoint vertex_before = polygon.back();
        for (size_t vertex_idx = 0; vertex_idx < polygon.size(); ++vertex_idx)
        {
            const IntPoint& vertex_after = polygon[vertex_idx];
            if (vertex_idx < polygon_crossings.size())
            {
                std::vector<InfillLineSegment*>& crossings = polygon_crossings[vertex_idx];
                // Distance from the edge's first vertex gives the order in which the walk meets
                // the crossings.
                std::sort(crossings.begin(),
                          crossings.end(),
                          [&](const InfillLineSegment* a, const InfillLineSegment* b)
                          {
                              return vSize(endOnEdge(*a, polygon_idx, vertex_idx) - vertex_before) < vSize(endOnEdge(*b, polygon_idx, vertex_idx) - vertex_before);
                          });
                for (InfillLineSegment* crossing : crossings)
                {
                    if (! previous_crossing)
                    {
                        previous_crossing = crossing;
                        previous_segment = crossing;
                        continue;
                    }
                    // The pending crossing is kept, so the next crossing of another chain can
                    // still be joined to it.
                    if (sets.find(crossing) == sets.find(previous_crossing))
                    {
                        continue; // joining would close a loop
                    }
                    const IntPoint a = endOnEdge(*previous_segment, polygon_idx, vertex_idx);
                    const IntPoint b = endOnEdge(*crossing, polygon_idx, vertex_idx);
                    InfillLineSegment* joining = previous_segment;
                    if (a == b)
                    {
                        // The ends coincide, so the two are linked directly and no zero-length
                        // piece is made.
                        linkOnEdge(*previous_segment, polygon_idx, vertex_idx) = crossing;
                    }
                    else
                    {
                        line_segments.emplace_back(a, vertex_idx, polygon_idx, b, vertex_idx, polygon_idx);
                        joining = &line_segments.back();
                        joining->previous = previous_segment;
                        joining->next = crossing;
                        linkOnEdge(*previous_segment, polygon_idx, vertex_idx) = joining;
                    }
                    linkOnEdge(*crossing, polygon_idx, vertex_idx) = joining;
                    sets.unite(sets.find(crossing), sets.find(previous_crossing));
                    // Starting afresh makes joins alternate with gaps: of four crossings from
                    // separate chains on one edge, 1-2 and 3-4 are joined and the stretch from 2
                    // to 3 stays open.
                    previous_crossing = nullptr;
                    previous_segment = nullptr;
                }
                crossings.clear();
            }

            if (previous_crossing)
            {
                // Still following the border: extend along this edge to its end vertex.
                const IntPoint from = endOnEdge(*previous_segment, polygon_idx, vertex_idx);
                if (from == vertex_after)
                {
                    previous_crossing = nullptr;
                    previous_segment = nullptr;
                }
                else
                {
                    // The end is filed under the following edge, wrapping to 0 after the last (in
                    // a square, edge 3 gives (3 + 1) % 4 = 0). On the next pass the helpers
                    // therefore pick this segment's end and its next link.
                    line_segments.emplace_back(from, vertex_idx, polygon_idx, vertex_after, (vertex_idx + 1) % polygon.size(), polygon_idx);
                    InfillLineSegment* border = &line_segments.back();
                    linkOnEdge(*previous_segment, polygon_idx, vertex_idx) = border;
                    border->previous = previous_segment;
                    previous_segment = border;
                }
            }
            vertex_before = vertex_after;
        }
    }

    // Every chain is a path (joins never close a loop), so walks end; the
    // step limit only guards against a chain that is not.
    const size_t step_limit = sets.elements.size() + line_segments.size() + 1;
    std::vector<bool> set_done(sets.elements.size(), false);
    for (InfillLineSegment* element : sets.elements)
    {
        // No sets are united any more, so the root is a stable key and each chain is written once.
        const size_t set = sets.find(element);
        if (set_done[set])
        {
            continue;
        }
        set_done[set] = true;

        InfillLineSegment* current = element;
        IntPoint previous_vertex = current->start;
        // Looks for an end of the chain, a segment with a free link. Neighbours may be linked
        // start to start or end to end, so the vertex just reached, not the link's name, tells
        // which way to go on.
        for (size_t steps = 0; current->previous && current->next && steps < step_limit; ++steps)
        {
            if (previous_vertex == current->start)
            {
                previous_vertex = current->end;
                current = current->next;
            }
            else
            {
                previous_vertex = current->start;
                current = current->previous;
            }
        }

        const bool starts_free = current->previous == nullptr;
        const IntPoint first_vertex = starts_free ? current->start : current->end;
        previous_vertex = starts_free ? current->end : current->start;
        InfillLineSegment* next_segment = starts_free ? current->next : current->previous;
        PolygonRef polyline = result_lines.newPoly();
        polyline.add(first_vertex);
        polyline.add(previous_vertex);

        for (size_t steps = 0; next_segment && steps < step_limit; ++steps)
        {
            // Example: A (0,0)-(10,0) and B (0,2)-(10,2) are joined at x = 10. The connecting
            // piece is entered at its start and B at its end, so B is walked backwards, giving
            // (0,0), (10,0), (10,2), (0,2).
            const bool forward = previous_vertex == next_segment->start;
            const IntPoint next_vertex = forward ? next_segment->end : next_segment->start;
            InfillLineSegment* following = forward ? next_segment->next : next_segment->previous;
            if (PolygonUtils::polygonCollidesWithLineSegment(outer_contour, polyline.back(), next_vertex))
            {
                break; // the rest of this chain is not printed
            }
            polyline.add(next_vertex);
            previous_vertex = next_vertex;
            next_segment = following;
        }
    }

    // Destroys the scan segments as well as the added pieces, so it must follow the last walk over
    // the links.
    line_segments.clear();
}

} // namespace plyra

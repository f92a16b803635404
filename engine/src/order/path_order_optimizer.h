// PathOrderOptimizer: the print order, start vertices and directions of one batch of paths.
#ifndef PLYRA_PATHPLANNING_PATH_ORDER_OPTIMIZER_H
#define PLYRA_PATHPLANNING_PATH_ORDER_OPTIMIZER_H

#include "plan/comb_legs.h"
#include "plan/line_polygons_crossings.h"
#include "order/path_order.h"
#include "order/seam_choice.h"
#include "utils/logoutput.h"
#include "geometry/polygon_utils.h"
#include "utils/random.h"
#include "geometry/grids/box_grid_index.h"
#include "geometry/grids/sparse_point_grid_inclusive.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plyra
{

/*!
 * Walks depth-first from \p item: an item not yet in \p visited is marked,
 * handed to \p append_path, and then the items that \p ready_successors gives
 * for it are visited in that order. Runs on an explicit stack, so long chains
 * of requirements cannot exhaust the thread's stack.
 *
 * \param append_path Called as append_path(item).
 * \param ready_successors Called as ready_successors(item, requirements) after
 * the item was appended; returns the items to visit next, in order.
 */
template<typename Item, typename Requirements, typename AppendPath, typename ReadySuccessors>
void depthFirstVisit(const Item& item, const Requirements& requirements, AppendPath append_path, std::unordered_set<Item>& visited, ReadySuccessors ready_successors)
{
    if (! visited.insert(item).second)
    {
        return;
    }
    append_path(item);
    struct Frame
    {
        std::vector<Item> successors;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{ ready_successors(item, requirements) });
    while (! stack.empty())
    {
        Frame& frame = stack.back();
        if (frame.next >= frame.successors.size())
        {
            stack.pop_back();
            continue;
        }
        const Item successor = frame.successors[frame.next++];
        if (! visited.insert(successor).second)
        {
            continue;
        }
        append_path(successor);
        stack.push_back(Frame{ ready_successors(successor, requirements) }); // invalidates `frame`
    }
}

/*!
 * Orders one batch of paths of a layer so that the nozzle travels little
 * between them: greedily, the path whose start is nearest comes next, and
 * paths touching the current position (within 10 microns) win over all
 * others. Batches with before/after requirements (walls) are ordered by a
 * depth-first walk over the requirements instead. Closed paths start at their
 * seam, open paths at their nearer end.
 *
 * Distances are squared straight distances, or, with a travel boundary, the
 * squares of combed travel lengths.
 *
 * Set up field by field (or through the constructor), append entries, call
 * optimize() once, read `entries`. One thread per optimiser.
 *
 * \tparam PathType ConstPolygonPointer, const ExtrusionLine* (or
 * ExtrusionLine*), or a pointer to a part with an `outline`.
 */
template<typename PathType>
class PathOrderOptimizer : public PathOrder<PathType>
{
public:
    using Path = PathOrderPath<PathType>;
    //! Pairs (u, v): u is printed before v.
    using Requirements = std::unordered_multimap<PathType, PathType>;

    //! What callers without requirements point at.
    inline static const Requirements no_requirements{};

    //! Item to its (first) entry; filled at the start of optimize() and emptied at its end.
    std::unordered_map<PathType, Path*> item_index;
    //! Location-to-line grid of the travel boundary; built on first need, released at the end of optimize().
    std::unique_ptr<LocToLineGrid> boundary_grid;
    //! Area inside which travels are combed; null for straight distances.
    const Polygons* travel_boundary = nullptr;
    //! Open paths whose ends lie less than 10 microns apart are closed.
    bool close_loops = false;
    //! Reverse the final order (unconstrained), or lay the leaves last (grouped constrained order).
    bool reverse_order = false;
    //! In the constrained order, lay the roots (or with reverse_order the leaves) as one group.
    bool group_end_paths = false;
    //! Never null.
    const Requirements* requirements = &no_requirements;
    //! Above this many candidates the nearest is searched from the nearest box outward (same choice, less work).
    size_t box_search_above = 32;

    explicit PathOrderOptimizer(const IntPoint& origin,
                                const ZSeamConfig& seam = ZSeamConfig(),
                                bool close_loops = false,
                                const Polygons* travel_boundary = nullptr,
                                bool reverse_order = false,
                                const Requirements& requirements = no_requirements,
                                bool group_end_paths = false)
        : travel_boundary(travel_boundary)
        , close_loops(close_loops)
        , reverse_order(reverse_order)
        , group_end_paths(group_end_paths)
        , requirements(&requirements)
    {
        this->origin = origin;
        this->seam = seam;
    }

    void optimize() override
    {
        std::vector<Path>& entries = this->entries;
        if (entries.empty())
        {
            return;
        }
        prepareEntries();
        if (close_loops)
        {
            for (Path& path : entries)
            {
                if (! path.closed && path.size() > 0 && vSize2(path.vertices().back() - path.vertices().front()) < loop_distance2)
                {
                    path.closed = true;
                }
            }
        }

        SparsePointGridInclusive<size_t> endpoint_grid(endpoint_cell_size, entries.size() * 2);
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const Path& path = entries[i];
            if (path.size() == 0)
            {
                continue;
            }
            if (path.closed)
            {
                for (const IntPoint& point : path.vertices())
                {
                    endpoint_grid.insert(point, i);
                }
            }
            else
            {
                endpoint_grid.insert(path.vertices().front(), i);
                endpoint_grid.insert(path.vertices().back(), i);
            }
        }

        fixPositionIndependentSeams();

        std::vector<Path> ordered = requirements->empty() ? nearestNextOrder(endpoint_grid, endpoint_cell_size)
                                                         : getOptimizerOrderWithConstraints(endpoint_grid, endpoint_cell_size, *requirements);

        if (reverse_order && requirements->empty())
        {
            std::reverse(ordered.begin(), ordered.end());
            for (Path& path : ordered)
            {
                path.reversed = ! path.reversed;
                if (! path.closed && path.size() > 0)
                {
                    path.start_index = path.size() - 1 - path.start_index;
                }
            }
        }

        entries = std::move(ordered);
        boundary_grid.reset();
        item_index.clear(); // it pointed into the entries just replaced
        vertex_boxes.clear();
    }

    /*!
     * The seam stage alone, no ordering: fixes the start vertex of every
     * closed line for the seam types that do not depend on the nozzle
     * position, and writes it into the line's `seam_index` as well.
     * For the wall-line instance whose lines may be written.
     */
    void optimizePolygons()
    {
        static_assert(std::is_same_v<PathType, ExtrusionLine*>, "optimizePolygons writes seam indices into the wall lines");
        if (this->entries.empty())
        {
            return;
        }
        prepareEntries();
        if (close_loops)
        {
            for (Path& path : this->entries)
            {
                if (! path.closed && path.size() > 0 && vSize2(path.vertices().back() - path.vertices().front()) < loop_distance2)
                {
                    path.closed = true;
                }
            }
        }
        for (Path* path : fixPositionIndependentSeams())
        {
            if (path->item != nullptr)
            {
                path->item->seam_index = static_cast<int>(static_cast<int32_t>(path->start_index));
            }
        }
        boundary_grid.reset();
    }

    /*!
     * The unconstrained order: from the origin, repeatedly the nearest of the
     * entries touching the position (endpoint grid cells within \p radius),
     * or of all remaining entries when none touches.
     */
    std::vector<Path> nearestNextOrder(const SparsePointGridInclusive<size_t>& endpoint_grid, coord_t radius)
    {
        std::vector<Path>& entries = this->entries;
        std::vector<Path> result;
        result.reserve(entries.size());
        std::vector<bool> visited(entries.size(), false);
        IntPoint position = this->origin;
        std::vector<Path*> candidates;
        // Closed paths whose seams do not depend on where the nozzle comes
        // from start at fixed points: the nearest of the remaining ones is
        // found among the points near the position, not among all (a plate
        // of thousands of parts would make the order quadratic).
        std::unique_ptr<BoxGridIndex> fixed_starts;
        if (travel_boundary == nullptr && seamIsPositionIndependent() && entries.size() > 64
            && std::all_of(entries.begin(), entries.end(), [](const Path& path) { return path.closed && path.size() > 0; }))
        {
            std::vector<AABB> starts;
            starts.reserve(entries.size());
            for (const Path& path : entries)
            {
                const IntPoint start = path.vertices()[path.start_index];
                starts.emplace_back(start, start);
            }
            fixed_starts = std::make_unique<BoxGridIndex>(std::move(starts));
        }
        while (result.size() < entries.size())
        {
            candidates.clear();
            for (const size_t index : endpoint_grid.getNearbyVals(position, radius))
            {
                if (! visited[index])
                {
                    candidates.push_back(&entries[index]);
                }
            }
            Path* best = nullptr;
            if (candidates.empty() && fixed_starts)
            {
                // As nearestCandidate over all remaining entries: the nearest start, the first of equals.
                coord_t best_distance2 = std::numeric_limits<coord_t>::max();
                size_t best_index = entries.size();
                fixed_starts->nearFirst(
                    position,
                    [&](unsigned int index)
                    {
                        if (visited[index])
                        {
                            return;
                        }
                        const coord_t distance2 = vSize2(fixed_starts->box(index).min - position);
                        if (best == nullptr || distance2 < best_distance2 || (distance2 == best_distance2 && index < best_index))
                        {
                            best = &entries[index];
                            best_distance2 = distance2;
                            best_index = index;
                        }
                    },
                    [&] { return best == nullptr ? std::numeric_limits<coord_t>::max() : best_distance2; });
            }
            else if (candidates.empty())
            {
                for (size_t index = 0; index < entries.size(); ++index)
                {
                    if (! visited[index])
                    {
                        candidates.push_back(&entries[index]);
                    }
                }
            }
            if (best == nullptr)
            {
                best = nearestCandidate(position, candidates);
            }
            result.push_back(*best);
            visited[static_cast<size_t>(best - entries.data())] = true;
            if (best->size() > 0)
            {
                position = best->endPoint();
            }
        }
        return result;
    }

    /*!
     * The constrained order: a depth-first walk over the requirements from
     * the roots, each next item the nearest of those that are ready. The grid
     * and radius are accepted like nearestNextOrder's but not used.
     *
     * Entries that the walk never reaches (requirements forming a cycle, or
     * naming a path that is not in the batch, or an item appended twice) are
     * printed last, in their appended order, each from the nearest start.
     */
    std::vector<Path> getOptimizerOrderWithConstraints(const SparsePointGridInclusive<size_t>& /*endpoint_grid*/, coord_t /*radius*/, const Requirements& order_requirements)
    {
        std::vector<Path>& entries = this->entries;
        // Item sets hold entry indices, ordered by index, so that among
        // equally near items the one appended first wins.
        using ItemSet = std::set<size_t>;
        const auto indexOf = [this, &entries](const PathType& item) -> std::optional<size_t> {
            const auto found = item_index.find(item);
            if (found == item_index.end())
            {
                return std::nullopt;
            }
            return static_cast<size_t>(found->second - entries.data());
        };

        ItemSet roots;
        ItemSet leaves;
        for (const auto& [item, path] : item_index)
        {
            const size_t index = static_cast<size_t>(path - entries.data());
            roots.insert(index);
            leaves.insert(index);
        }
        std::vector<size_t> predecessor_count(entries.size(), 0);
        for (const auto& [before, after] : order_requirements)
        {
            if (const std::optional<size_t> after_index = indexOf(after))
            {
                roots.erase(*after_index);
                ++predecessor_count[*after_index];
            }
            if (const std::optional<size_t> before_index = indexOf(before))
            {
                leaves.erase(*before_index);
            }
        }

        std::vector<Path> result;
        result.reserve(entries.size());
        std::vector<bool> appended(entries.size(), false);
        IntPoint position = this->origin;

        const auto appendPath = [&](const size_t index) {
            Path& path = entries[index];
            result.push_back(path);
            appended[index] = true;
            if (path.size() > 0)
            {
                position = path.endPoint();
            }
            const auto range = order_requirements.equal_range(path.item);
            for (auto it = range.first; it != range.second; ++it)
            {
                if (const std::optional<size_t> after_index = indexOf(it->second))
                {
                    if (predecessor_count[*after_index] > 0)
                    {
                        --predecessor_count[*after_index];
                    }
                }
            }
        };
        const auto readySuccessors = [&](const size_t index, const Requirements& reqs) {
            ItemSet ready;
            const auto range = reqs.equal_range(entries[index].item);
            for (auto it = range.first; it != range.second; ++it)
            {
                const std::optional<size_t> after_index = indexOf(it->second);
                if (after_index && predecessor_count[*after_index] == 0)
                {
                    ready.insert(*after_index);
                }
            }
            std::vector<size_t> answer;
            IntPoint local_position = position;
            while (! ready.empty())
            {
                const size_t next = nearestCandidateIndex(local_position, ready);
                ready.erase(next);
                answer.push_back(next);
                if (entries[next].size() > 0)
                {
                    local_position = entries[next].endPoint();
                }
            }
            return answer;
        };

        std::unordered_set<size_t> visited;
        const auto visit = [&](const size_t index) { depthFirstVisit(index, order_requirements, appendPath, visited, readySuccessors); };

        if (! group_end_paths)
        {
            while (! roots.empty())
            {
                const size_t root = nearestCandidateIndex(position, roots);
                roots.erase(root);
                visit(root);
            }
        }
        else if (! reverse_order)
        {
            ItemSet ready_after_roots;
            while (! roots.empty())
            {
                const size_t root = nearestCandidateIndex(position, roots);
                roots.erase(root);
                appendPath(root);
                visited.insert(root);
                for (const size_t successor : readySuccessors(root, order_requirements))
                {
                    ready_after_roots.insert(successor);
                }
            }
            while (! ready_after_roots.empty())
            {
                const size_t next = nearestCandidateIndex(position, ready_after_roots);
                ready_after_roots.erase(next);
                visit(next);
            }
        }
        else
        {
            // The leaves are held back and laid together at the end.
            visited.insert(leaves.begin(), leaves.end());
            while (! roots.empty())
            {
                const size_t root = nearestCandidateIndex(position, roots);
                roots.erase(root);
                visit(root);
            }
            while (! leaves.empty())
            {
                const size_t leaf = nearestCandidateIndex(position, leaves);
                leaves.erase(leaf);
                appendPath(leaf);
            }
        }

        if (result.size() < entries.size())
        {
            size_t missing = 0;
            for (size_t index = 0; index < entries.size(); ++index)
            {
                if (! appended[index])
                {
                    Path* path = nearestCandidate(position, { &entries[index] });
                    result.push_back(*path);
                    ++missing;
                    if (path->size() > 0)
                    {
                        position = path->endPoint();
                    }
                }
            }
            logWarning("Path order: %zu of %zu paths could not be placed by their print-order requirements (a cycle, an unknown path or a repeated one); printing them last.\n", missing, entries.size());
        }
        return result;
    }

    /*!
     * The entry to print next from \p position, or null for an empty list.
     * Weighing an open entry, or a closed one with a SHORTEST seam, sets its
     * start vertex for that position (also when it is not chosen). Entries
     * without points are chosen only when nothing else is.
     */
    Path* nearestCandidate(const IntPoint& position, const std::vector<Path*>& candidates)
    {
        // Only the closed paths of shortest seams make weighing a candidate
        // cost a walk over its points; lines are weighed by their two ends.
        if (candidates.size() > box_search_above && travel_boundary == nullptr && this->seam.type == EZSeamType::SHORTEST
            && 2 * static_cast<size_t>(std::count_if(candidates.begin(), candidates.end(), [](const Path* candidate) { return candidate->closed; })) >= candidates.size())
        {
            if (Path* const best = nearestCandidateByBox(position, candidates))
            {
                return best;
            }
        }
        coord_t best_distance2 = std::numeric_limits<coord_t>::max();
        Path* best = nullptr;
        for (Path* candidate : candidates)
        {
            if (candidate->size() == 0)
            {
                if (best_distance2 == std::numeric_limits<coord_t>::max())
                {
                    best = candidate;
                }
                continue;
            }
            if (! candidate->closed || ! seamIsPositionIndependent())
            {
                candidate->start_index = pickStartVertex(*candidate, position);
                if (! candidate->closed)
                {
                    candidate->reversed = candidate->start_index != 0;
                }
            }
            const IntPoint start = candidate->vertices()[candidate->start_index];
            const coord_t distance2 = vSize2(start - position);
            if (distance2 < best_distance2)
            {
                if (travel_boundary == nullptr)
                {
                    best = candidate;
                    best_distance2 = distance2;
                }
                else
                {
                    // The straight distance is a lower bound: comb only candidates that can still win.
                    const coord_t combed2 = combedDistanceSquared(position, start);
                    if (combed2 < best_distance2)
                    {
                        best = candidate;
                        best_distance2 = combed2;
                    }
                }
            }
        }
        return best;
    }

    /*!
     * nearestCandidate for many candidates, straight distances and shortest
     * seams: the same choice (the nearest start, the first of
     * equals in the given order), but the candidates are weighed from the
     * nearest box outward, and the search stops once no box is nearer than
     * the best start found (a start lies in its box). A layer of thousands
     * of support parts would otherwise pick the seam of every remaining part
     * for every part it orders. Candidates it never weighs keep their start
     * vertex, which only the chosen one's copy is read for. Null when a
     * candidate has no points (nearestCandidate handles those).
     */
    Path* nearestCandidateByBox(const IntPoint& position, const std::vector<Path*>& candidates)
    {
        std::vector<Path>& entries = this->entries;
        if (vertex_boxes.size() != entries.size())
        {
            vertex_boxes.clear();
            vertex_boxes.reserve(entries.size());
            for (const Path& path : entries)
            {
                vertex_boxes.emplace_back(path.vertices());
            }
        }
        // (box distance, place among the candidates), nearest on top.
        std::vector<std::pair<coord_t, size_t>> heap;
        heap.reserve(candidates.size());
        for (size_t place = 0; place < candidates.size(); ++place)
        {
            const Path* candidate = candidates[place];
            if (candidate->size() == 0)
            {
                return nullptr;
            }
            const AABB& box = vertex_boxes[static_cast<size_t>(candidate - entries.data())];
            const coord_t dx = std::max<coord_t>({ box.min.X - position.X, position.X - box.max.X, 0 });
            const coord_t dy = std::max<coord_t>({ box.min.Y - position.Y, position.Y - box.max.Y, 0 });
            const coord_t dx2 = saturatingMultiply(dx, dx);
            const coord_t dy2 = saturatingMultiply(dy, dy);
            heap.emplace_back(dx2 > std::numeric_limits<coord_t>::max() - dy2 ? std::numeric_limits<coord_t>::max() : dx2 + dy2, place);
        }
        const auto farther = [](const std::pair<coord_t, size_t>& a, const std::pair<coord_t, size_t>& b) { return a > b; };
        std::make_heap(heap.begin(), heap.end(), farther);
        coord_t best_distance2 = std::numeric_limits<coord_t>::max();
        size_t best_place = candidates.size();
        while (! heap.empty() && (best_place == candidates.size() || heap.front().first <= best_distance2))
        {
            std::pop_heap(heap.begin(), heap.end(), farther);
            const size_t place = heap.back().second;
            heap.pop_back();
            Path* candidate = candidates[place];
            if (! candidate->closed || ! seamIsPositionIndependent())
            {
                candidate->start_index = pickStartVertex(*candidate, position);
                if (! candidate->closed)
                {
                    candidate->reversed = candidate->start_index != 0;
                }
            }
            const coord_t distance2 = vSize2(candidate->vertices()[candidate->start_index] - position);
            if (distance2 < best_distance2 || (distance2 == best_distance2 && place < best_place))
            {
                best_distance2 = distance2;
                best_place = place;
            }
        }
        return candidates[best_place];
    }

    //! nearestCandidate over the entries of a set of items (by entry index); the set must not be empty.
    size_t nearestCandidateIndex(const IntPoint& position, const std::set<size_t>& items)
    {
        std::vector<Path*> candidates;
        candidates.reserve(items.size());
        for (const size_t index : items)
        {
            candidates.push_back(&this->entries[index]);
        }
        return static_cast<size_t>(nearestCandidate(position, candidates) - this->entries.data());
    }

    /*!
     * Squared travel distance from \p a to \p b: straight when the segment
     * does not cross the travel boundary; otherwise the square of the combed
     * length, or 5 times the straight square in batches of more than 100
     * paths, where combing every weighing would be too slow.
     */
    coord_t combedDistanceSquared(const IntPoint& a, const IntPoint& b)
    {
        if (travel_boundary == nullptr || ! PolygonUtils::polygonCollidesWithLineSegment(*travel_boundary, a, b))
        {
            return vSize2(b - a);
        }
        if (this->entries.size() > max_combed_batch)
        {
            return saturatingMultiply(vSize2(b - a), 5);
        }
        if (! boundary_grid)
        {
            boundary_grid = PolygonUtils::createLocToLineGrid(*travel_boundary, boundary_grid_cell_size);
        }
        CombLeg leg;
        LinePolygonsCrossings::comb(*travel_boundary, *boundary_grid, a, b, leg, -combed_boundary_offset, 0, false);
        coord_t length = 0;
        IntPoint previous = a;
        for (const IntPoint& point : leg.points)
        {
            length += vSize(point - previous);
            previous = point;
        }
        return saturatingMultiply(length, length);
    }

    /*!
     * Start vertex of one entry, weighed from \p target: an open path starts
     * at its nearer end (the front on a tie); a closed one at a random vertex
     * (RANDOM seams) or the best-scoring one. The entry must have points.
     */
    size_t pickStartVertex(const Path& path, const IntPoint& target)
    {
        const ConstPolygonRef points = path.vertices();
        if (! path.closed)
        {
            const IntPoint& front = points.front();
            const IntPoint& back = points.back();
            const coord_t back_distance2 = travel_boundary ? combedDistanceSquared(back, target) : vSize2(back - target);
            if (back_distance2 < vSize2(front - target))
            {
                return points.size() - 1;
            }
            if (travel_boundary && back_distance2 < combedDistanceSquared(front, target))
            {
                return points.size() - 1;
            }
            return 0;
        }
        if (this->seam.type == EZSeamType::RANDOM)
        {
            return randomIndex(points.size());
        }
        if (travel_boundary)
        {
            return bestSeamVertex(points, target, this->seam, [this, &target](const IntPoint& vertex) { return combedDistanceSquared(vertex, target); });
        }
        return bestSeamVertex(points, target, this->seam);
    }

private:
    static constexpr coord_t loop_distance2 = 10 * 10;
    //! Per entry the box of its points, made on the first search by box; emptied with the entries.
    std::vector<AABB> vertex_boxes;
    static constexpr coord_t endpoint_cell_size = 10;
    static constexpr size_t max_combed_batch = 100;
    static constexpr int boundary_grid_cell_size = 2000;
    static constexpr coord_t combed_boundary_offset = 25;

    static coord_t saturatingMultiply(coord_t a, coord_t b)
    {
        coord_t product;
        if (__builtin_mul_overflow(a, b, &product))
        {
            return std::numeric_limits<coord_t>::max();
        }
        return product;
    }

    //! RANDOM, DIRECTION and SHARPEST_CORNER seams do not depend on where the nozzle is.
    bool seamIsPositionIndependent() const { return this->seam.type != EZSeamType::SHORTEST; }

    //! Fetches every entry's points and fills item_index (the first entry of an item stays).
    void prepareEntries()
    {
        item_index.clear();
        for (Path& path : this->entries)
        {
            path.fetchPoints();
            item_index.emplace(path.item, &path);
        }
    }

    //! The seam stage: fixes the start of every closed entry with points for position-independent seams; returns those entries.
    std::vector<Path*> fixPositionIndependentSeams()
    {
        std::vector<Path*> fixed;
        if (! seamIsPositionIndependent())
        {
            return fixed;
        }
        for (Path& path : this->entries)
        {
            if (path.closed && path.size() > 0)
            {
                path.start_index = pickStartVertex(path, seamTarget(path.vertices(), this->seam));
                fixed.push_back(&path);
            }
        }
        return fixed;
    }
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_PATH_ORDER_OPTIMIZER_H

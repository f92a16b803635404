// PathOrderMonotonic: orders open lines so that side-by-side lines progress in one direction.
#ifndef PLYRA_PATHPLANNING_PATH_ORDER_MONOTONIC_H
#define PLYRA_PATHPLANNING_PATH_ORDER_MONOTONIC_H

#include "order/path_order.h"
#include "geometry/grids/sparse_point_grid_inclusive.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plyra
{

/*!
 * Monotonic order of a batch of line fill (skin and the like): neighbouring
 * lines are printed one after the other, progressing across the area along
 * the monotonic direction, so that no line is laid against a neighbour that
 * is printed later from the other side. Lines whose ends touch are printed as
 * one string. Closed loops are not ordered; they come first, in their order.
 *
 * Projections are dot products with a vector of length about 1000, so they
 * are in microns × 1000.
 */
template<typename PathType>
class PathOrderMonotonic : public PathOrder<PathType>
{
public:
    using Path = PathOrderPath<PathType>;

    //! (trunc(−cos d × 1000), trunc(sin d × 1000)) for the monotonic direction d.
    IntPoint order_vector;
    //! Lines farther apart than this (microns, along either axis of the order) are not adjacent.
    coord_t adjacency_distance;

    /*!
     * \param monotonic_direction The direction of progress, radians.
     * \param adjacency_distance Microns; lines farther apart are not neighbours.
     * \param origin The nozzle position before the first line.
     * \throws std::invalid_argument when the direction is not finite.
     */
    PathOrderMonotonic(double monotonic_direction, coord_t adjacency_distance, IntPoint origin) : adjacency_distance(adjacency_distance)
    {
        if (! std::isfinite(monotonic_direction))
        {
            throw std::invalid_argument("PathOrderMonotonic: monotonic direction is not a finite angle");
        }
        order_vector = IntPoint(static_cast<coord_t>(std::trunc(-std::cos(monotonic_direction) * 1000.0)), static_cast<coord_t>(std::trunc(std::sin(monotonic_direction) * 1000.0)));
        this->origin = origin;
    }

    void optimize() override
    {
        std::vector<Path>& entries = this->entries;
        if (entries.empty())
        {
            return;
        }
        for (Path& path : entries)
        {
            path.fetchPoints();
        }

        // Open lines whose ends (nearly) meet are loops.
        for (Path& path : entries)
        {
            if (! path.closed && path.size() >= 3 && vSize2(path.vertices().back() - path.vertices().front()) < coincident_distance2)
            {
                path.closed = true;
            }
        }

        std::vector<Path> result;
        result.reserve(entries.size());
        std::vector<Path*> open_lines;
        for (Path& path : entries)
        {
            if (path.closed || path.size() < 2)
            {
                result.push_back(path);
            }
            else
            {
                path.start_index = path.size(); // unset: placing chooses the nearer end
                open_lines.push_back(&path);
            }
        }

        // Stable, so that lines of equal projection keep their input order.
        std::stable_sort(open_lines.begin(), open_lines.end(), [this](const Path* a, const Path* b) { return projection(*a) < projection(*b); });
        std::unordered_map<const Path*, size_t> sorted_position;
        for (size_t i = 0; i < open_lines.size(); ++i)
        {
            sorted_position.emplace(open_lines[i], i);
        }

        SparsePointGridInclusive<Path*> endpoint_grid(endpoint_grid_cell);
        for (Path* line : open_lines)
        {
            endpoint_grid.insert(line->vertices().front(), line);
            endpoint_grid.insert(line->vertices().back(), line);
        }

        std::unordered_map<const Path*, Path*> successor;
        std::unordered_set<const Path*> reached;
        std::unordered_set<Path*> chain_starts;

        for (Path* line : open_lines)
        {
            if (successor.count(line) != 0)
            {
                continue; // an inner line of a string found before
            }
            const std::deque<Path*> string = touchingString(*line, endpoint_grid);
            if (string.size() >= 2)
            {
                chain_starts.insert(string.front());
                for (size_t i = 0; i + 1 < string.size(); ++i)
                {
                    successor[string[i]] = string[i + 1];
                    reached.insert(string[i + 1]);
                    for (Path* overlapping : overlappingLines(sorted_position.at(string[i]), open_lines))
                    {
                        if (std::find(string.begin(), string.end(), overlapping) == string.end())
                        {
                            // Something lies beside the string: it and the rest of the string start chains of their own.
                            chain_starts.insert(overlapping);
                            chain_starts.insert(string[i + 1]);
                        }
                    }
                }
            }
            else
            {
                if (reached.count(line) == 0)
                {
                    chain_starts.insert(line);
                }
                const std::vector<Path*> overlapping = overlappingLines(sorted_position.at(line), open_lines);
                if (overlapping.size() == 1)
                {
                    Path* next = overlapping.front();
                    successor[line] = next;
                    if (reached.count(next) != 0)
                    {
                        chain_starts.insert(next); // reached from two sides: starts its own chain
                    }
                    else
                    {
                        reached.insert(next);
                    }
                }
                else
                {
                    chain_starts.insert(overlapping.begin(), overlapping.end());
                }
            }
        }

        std::vector<Path*> starts(chain_starts.begin(), chain_starts.end());
        std::sort(starts.begin(), starts.end(), [this](const Path* a, const Path* b) {
            const coord_t proj_a = projection(*a);
            const coord_t proj_b = projection(*b);
            if (proj_a != proj_b)
            {
                return proj_a < proj_b;
            }
            const coord_t far_a = farProjection(*a);
            const coord_t far_b = farProjection(*b);
            if (far_a != far_b)
            {
                return far_a < far_b;
            }
            return a < b; // entries live in one vector: input order
        });

        // Every open line is printed exactly once. Successor links can be
        // rewritten while strings are formed, which could leave a line
        // unreachable or reachable twice; the placed set and the final sweep
        // below keep the batch complete either way.
        std::unordered_set<const Path*> placed;
        IntPoint position = this->origin;
        auto place = [&](Path* line) {
            placeLine(*line, position);
            result.push_back(*line);
            placed.insert(line);
        };
        for (Path* start : starts)
        {
            if (placed.count(start) != 0)
            {
                continue;
            }
            place(start);
            std::unordered_set<const Path*> followed_from; // pairs are keyed by their first line
            Path* current = start;
            while (true)
            {
                const auto next_it = successor.find(current);
                if (next_it == successor.end())
                {
                    break;
                }
                Path* next = next_it->second;
                if (chain_starts.count(next) != 0 || placed.count(next) != 0 || ! followed_from.insert(current).second)
                {
                    break;
                }
                place(next);
                current = next;
            }
        }
        for (Path* line : open_lines)
        {
            if (placed.count(line) == 0)
            {
                place(line);
            }
        }

        entries = std::move(result);
    }

private:
    static constexpr coord_t coincident_distance = 10;
    static constexpr coord_t coincident_distance2 = coincident_distance * coincident_distance;
    static constexpr coord_t endpoint_grid_cell = 2000;

    coord_t projection(const Path& path) const
    {
        return std::min(dot(path.vertices().front(), order_vector), dot(path.vertices().back(), order_vector));
    }

    coord_t farProjection(const Path& path) const
    {
        return std::max(dot(path.vertices().front(), order_vector), dot(path.vertices().back(), order_vector));
    }

    IntPoint perpendicular() const { return IntPoint(-order_vector.Y, order_vector.X); }

    static size_t lastIndex(const Path& path) { return path.size() - 1; }

    //! Starts an unplaced line at the end nearer to \p position (the back on a tie) and moves the position to its other end.
    static void placeLine(Path& line, IntPoint& position)
    {
        const ConstPolygonRef points = line.vertices();
        if (line.start_index == line.size())
        {
            if (vSize2(points.front() - position) < vSize2(points.back() - position))
            {
                line.start_index = 0;
                line.reversed = false;
            }
            else
            {
                line.start_index = lastIndex(line);
                line.reversed = true;
            }
        }
        position = points[lastIndex(line) - line.start_index];
    }

    //! adjacency_distance × 1000, saturated so that absurd settings cannot overflow.
    coord_t padding() const
    {
        constexpr coord_t limit = std::numeric_limits<coord_t>::max() / 4000;
        return std::clamp(adjacency_distance, -limit, limit) * 1000;
    }

    /*!
     * The open lines after position \p index in sorted order that lie beside
     * that line: within the padded range along the order and across it.
     */
    std::vector<Path*> overlappingLines(size_t index, const std::vector<Path*>& open_lines) const
    {
        const Path& line = *open_lines[index];
        const coord_t pad = padding();
        const coord_t range_low = projection(line) - pad;
        const coord_t range_high = farProjection(line) + pad;
        const IntPoint perp = perpendicular();
        const coord_t perp_front = dot(line.vertices().front(), perp);
        const coord_t perp_back = dot(line.vertices().back(), perp);
        const coord_t perp_low = std::min(perp_front, perp_back) - pad;
        const coord_t perp_high = std::max(perp_front, perp_back) + pad;

        std::vector<Path*> result;
        for (size_t i = index + 1; i < open_lines.size(); ++i)
        {
            Path* other = open_lines[i];
            if (projection(*other) > range_high || farProjection(*other) < range_low)
            {
                break;
            }
            const coord_t other_front = dot(other->vertices().front(), perp);
            const coord_t other_back = dot(other->vertices().back(), perp);
            const coord_t other_low = std::min(other_front, other_back);
            const coord_t other_high = std::max(other_front, other_back);
            const bool low_inside = other_low <= perp_low && perp_low <= other_high;
            const bool high_inside = other_low <= perp_high && perp_high <= other_high;
            const bool other_within = perp_low <= other_low && other_high <= perp_high;
            if (low_inside || high_inside || other_within)
            {
                result.push_back(other);
            }
        }
        return result;
    }

    //! The first line in the grid near \p end that still has no start and has an end at \p end (within 10 microns).
    static Path* findTouching(const IntPoint& end, const SparsePointGridInclusive<Path*>& grid, IntPoint& touching_point)
    {
        for (const auto& elem : grid.getNearby(end, coincident_distance))
        {
            if (elem.val->start_index == elem.val->size() && vSize2(elem.point - end) < coincident_distance2)
            {
                touching_point = elem.point;
                return elem.val;
            }
        }
        return nullptr;
    }

    /*!
     * The string of open lines whose ends touch, through \p line, with start
     * indices set so that it prints as one run, progressing along the order.
     * A string of one line leaves its start unset.
     */
    std::deque<Path*> touchingString(Path& line, const SparsePointGridInclusive<Path*>& grid) const
    {
        std::deque<Path*> string;
        if (line.size() == 0)
        {
            return string;
        }
        string.push_back(&line);
        line.start_index = 0;
        line.reversed = false;
        IntPoint first_end = line.vertices().front();
        IntPoint last_end = line.vertices().back();

        IntPoint touching;
        for (Path* before = findTouching(first_end, grid, touching); before != nullptr; before = findTouching(first_end, grid, touching))
        {
            string.push_front(before);
            const ConstPolygonRef points = before->vertices();
            // It must end where the string begins: start at its far end.
            before->start_index = vSize2(points.front() - touching) < vSize2(points.back() - touching) ? lastIndex(*before) : 0;
            before->reversed = before->start_index != 0;
            first_end = points[before->start_index];
        }
        for (Path* after = findTouching(last_end, grid, touching); after != nullptr; after = findTouching(last_end, grid, touching))
        {
            string.push_back(after);
            const ConstPolygonRef points = after->vertices();
            after->start_index = vSize2(points.front() - touching) < vSize2(points.back() - touching) ? 0 : lastIndex(*after);
            after->reversed = after->start_index != 0;
            last_end = points[lastIndex(*after) - after->start_index];
        }

        if (dot(last_end, order_vector) < dot(first_end, order_vector))
        {
            std::reverse(string.begin(), string.end());
            for (Path* member : string)
            {
                member->start_index = member->start_index == 0 ? lastIndex(*member) : 0;
                member->reversed = ! member->reversed;
            }
        }
        if (string.size() == 1)
        {
            line.start_index = line.size();
        }
        return string;
    }
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_PATH_ORDER_MONOTONIC_H

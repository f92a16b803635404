// PolylineStitcher: joins open lines whose ends lie close together into longer lines and closed loops.
#include "geometry/polyline_stitcher.h"

#include "geometry/geometry_error.h"
#include "geometry/grids/line_end_grid.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace plyra
{

namespace
{

IntPoint position(const IntPoint& point)
{
    return point;
}
IntPoint position(const ExtrusionJunction& junction)
{
    return junction.p;
}

//! Sum of the truncated segment lengths of an open line.
template<typename Path>
coord_t openLength(const Path& line)
{
    coord_t length = 0;
    for (size_t i = 1; i < line.size(); ++i)
    {
        length += vSize(position(line[i]) - position(line[i - 1]));
    }
    return length;
}

//! Hands a finished chain to a result set without copying its points.
void appendChain(Polygons& result, Polygon&& chain)
{
    *result.newPoly() = std::move(*chain);
}
void appendChain(VariableWidthLines& result, ExtrusionLine&& chain)
{
    result.push_back(std::move(chain));
}

// Squares of user-given distances saturate instead of overflowing; no two
// points of the engine lie that far apart anyway.
coord_t squareSaturated(coord_t value)
{
    constexpr coord_t root_of_max = 3037000499; // largest value whose square fits in 64 bits
    if (value > root_of_max || value < -root_of_max)
    {
        return std::numeric_limits<coord_t>::max();
    }
    return value * value;
}

// ---- Per-type rules ----

template<typename Paths>
struct StitchRules;

//! Plain polylines: no odd lines, any line joins in either direction, no direction is restored.
template<>
struct StitchRules<Polygons>
{
    static bool isOdd(const Polygons&, size_t)
    {
        return false;
    }
    static bool canReverse(const Polygons&, const LineEndGrid::End&, bool)
    {
        return true;
    }
    static bool canConnect(const Polygons&, size_t, size_t)
    {
        return true;
    }
    static bool restoreOpenDirection(const Polygons&, size_t)
    {
        return false;
    }
};

//! Variable-width lines: odd and even beads never mix, and even lines keep their direction.
template<>
struct StitchRules<VariableWidthLines>
{
    //! Whether a line is the middle bead of an odd bead count.
    static bool isOdd(const VariableWidthLines& lines, size_t line_idx)
    {
        return lines[line_idx].is_odd;
    }

    /*!
     * Whether a line end may be joined in the current pass. An even line is
     * appended from its first point on in the forward pass, and from its last
     * point in the reverse pass (where the chain runs backward), so that it
     * keeps its own direction once the chain is turned back.
     */
    static bool canReverse(const VariableWidthLines& lines, const LineEndGrid::End& candidate, bool reverse_pass)
    {
        if (lines[candidate.line_idx].is_odd)
        {
            return true;
        }
        const bool at_first_point = candidate.point_idx == 0;
        return reverse_pass ? ! at_first_point : at_first_point;
    }

    //! Whether a line may join the chain started from another line.
    static bool canConnect(const VariableWidthLines& lines, size_t chain_start_idx, size_t candidate_idx)
    {
        return lines[chain_start_idx].is_odd == lines[candidate_idx].is_odd;
    }

    //! Whether an open chain is turned back to its first line's direction after the reverse pass.
    static bool restoreOpenDirection(const VariableWidthLines& lines, size_t chain_start_idx)
    {
        return ! lines[chain_start_idx].is_odd;
    }
};

} // namespace

// ---- The stitching itself ----

//! The first line of a chain: a copy of the caller's line.
Polygon firstOfChain(const Polygons& lines, size_t line_idx)
{
    return Polygon(lines[line_idx]);
}
ExtrusionLine firstOfChain(const VariableWidthLines& lines, size_t line_idx)
{
    return ExtrusionLine(lines[line_idx]);
}
Polygon firstOfChain(Polygons& lines, size_t line_idx)
{
    return Polygon(lines[line_idx]);
}
/*!
 * The first line of a chain taken from lines the caller gives up: its
 * junctions move, its flags stay (the rules still read them). A line that
 * starts a chain is processed, and its points are not read again.
 */
ExtrusionLine firstOfChain(VariableWidthLines& lines, size_t line_idx)
{
    return ExtrusionLine(std::move(lines[line_idx]));
}

template<typename Paths, typename Path, typename Lines>
void stitchLines(Lines& lines, Paths& result_lines, Paths& result_polygons, coord_t max_stitch_distance, coord_t snap_distance)
{
    if (lines.size() == 0)
    {
        return;
    }
    if (lines.size() > std::numeric_limits<unsigned int>::max())
    {
        throw GeometryError("PolylineStitcher: " + std::to_string(lines.size()) + " lines are more than a vertex index can address");
    }

    using End = LineEndGrid::End;
    using Rules = StitchRules<Paths>;
    for (size_t line_idx = 0; line_idx < lines.size(); ++line_idx)
    {
        if (lines[line_idx].size() > std::numeric_limits<unsigned int>::max())
        {
            throw GeometryError("PolylineStitcher: line " + std::to_string(line_idx) + " has more points than a vertex index can address");
        }
    }
    const LineEndGrid grid(std::max(max_stitch_distance, coord_t(1)), lines);

    const coord_t snap_distance2 = squareSaturated(snap_distance);
    const __int128 min_closing_length = static_cast<__int128>(max_stitch_distance) * 3;
    std::vector<bool> processed(lines.size(), false);

    // The ends of lines already used are stepped over in the searches, so
    // that many lines meeting at one point do not make every search there
    // read them all again: jump[i] leads from a used end to the next end
    // that may still be taken (path-halving keeps the chains short).
    const std::vector<End>& grid_ends = grid.allEnds();
    constexpr size_t no_end = std::numeric_limits<size_t>::max();
    std::vector<std::pair<size_t, size_t>> ends_of_line(lines.size(), { no_end, no_end });
    for (size_t index = 0; index < grid_ends.size(); ++index)
    {
        std::pair<size_t, size_t>& slots = ends_of_line[grid_ends[index].line_idx];
        (slots.first == no_end ? slots.first : slots.second) = index;
    }
    std::vector<size_t> jump(grid_ends.size() + 1);
    for (size_t index = 0; index < jump.size(); ++index)
    {
        jump[index] = index;
    }
    auto nextLive = [&jump](size_t index) {
        while (jump[index] != index)
        {
            jump[index] = jump[jump[index]];
            index = jump[index];
        }
        return index;
    };
    auto markProcessed = [&](size_t line) {
        processed[line] = true;
        for (const size_t index : { ends_of_line[line].first, ends_of_line[line].second })
        {
            if (index != no_end)
            {
                jump[index] = index + 1;
            }
        }
    };
    auto allEnds = [](size_t index) { return index; };
    // A used end still counts when it lies near the chain's start (it closes
    // the chain); a search that cannot reach that near reads only live ends.
    // The cells searched reach at most two cells past the search radius.
    const __int128 closing_reach = static_cast<__int128>(std::max(max_stitch_distance, coord_t(0))) + 2 * static_cast<__int128>(std::max(max_stitch_distance, coord_t(1)))
                                 + std::max(snap_distance, coord_t(0)) + 1;

    for (size_t line_idx = 0; line_idx < lines.size(); ++line_idx)
    {
        if (processed[line_idx])
        {
            continue;
        }
        markProcessed(line_idx);
        Path chain = firstOfChain(lines, line_idx);
        if (chain.size() == 0)
        {
            result_lines.push_back(chain);
            continue;
        }
        bool should_close = Rules::isOdd(lines, line_idx);
        bool closed = false;
        bool reversed = false;

        for (const bool reverse_pass : { false, true })
        {
            if (reverse_pass)
            {
                chain.reverse();
                reversed = true;
            }
            coord_t chain_length = openLength(chain);

            while (true)
            {
                const IntPoint from = position(chain.back());
                const IntPoint chain_start = position(chain.front());
                const End* best = nullptr;
                coord_t best_distance = std::numeric_limits<coord_t>::max();
                bool best_is_closing = false;

                auto consider = [&](const End& candidate) {
                    const IntPoint pos = candidate.position;
                    coord_t distance = vSize(pos - from);
                    if (distance > max_stitch_distance)
                    {
                        return true;
                    }
                    bool is_closing = false;
                    if (vSize2(pos - chain_start) < snap_distance2)
                    {
                        // Closing onto our own start: only for chains long enough to be a
                        // loop, and biased so that chains that should close prefer it.
                        if (distance + static_cast<__int128>(chain_length) < min_closing_length || chain.size() < 3)
                        {
                            return true;
                        }
                        is_closing = true;
                        distance += should_close ? -10 : 10;
                    }
                    else if (processed[candidate.line_idx])
                    {
                        return true;
                    }
                    if (! Rules::canReverse(lines, candidate, reverse_pass) || ! Rules::canConnect(lines, line_idx, candidate.line_idx))
                    {
                        return true;
                    }
                    if (distance < best_distance)
                    {
                        best = &candidate;
                        best_distance = distance;
                        best_is_closing = is_closing;
                    }
                    return distance >= snap_distance; // a snap-close end is as good as it gets
                };
                const __int128 to_start_x = static_cast<__int128>(from.X) - chain_start.X;
                const __int128 to_start_y = static_cast<__int128>(from.Y) - chain_start.Y;
                if (to_start_x > closing_reach || to_start_x < -closing_reach || to_start_y > closing_reach || to_start_y < -closing_reach)
                {
                    grid.processNearby(from, max_stitch_distance, nextLive, consider);
                }
                else
                {
                    grid.processNearby(from, max_stitch_distance, allEnds, consider);
                }

                if (best == nullptr)
                {
                    break;
                }
                if (best_is_closing)
                {
                    closed = true;
                    break;
                }

                const auto& line = lines[best->line_idx];
                const size_t count = line.size();
                const bool in_order = best->point_idx == 0;
                for (size_t step = 0; step < count; ++step)
                {
                    const auto& junction = line[in_order ? step : count - 1 - step];
                    const coord_t segment_length = vSize(position(junction) - position(chain.back()));
                    if (step == 0 && segment_length < snap_distance)
                    {
                        continue; // the joint point is already there, near enough
                    }
                    chain_length += segment_length;
                    chain.push_back(junction);
                }
                markProcessed(best->line_idx);
                should_close = should_close && ! Rules::isOdd(lines, best->line_idx);
            }
            if (closed)
            {
                break;
            }
        }

        if (closed)
        {
            if (reversed)
            {
                chain.reverse();
            }
            appendChain(result_polygons, std::move(chain));
        }
        else
        {
            if (Rules::restoreOpenDirection(lines, line_idx))
            {
                chain.reverse();
            }
            appendChain(result_lines, std::move(chain));
        }
    }
}

template<typename Paths, typename Path, typename Junction>
void PolylineStitcher<Paths, Path, Junction>::stitch(const Paths& lines, Paths& result_lines, Paths& result_polygons, coord_t max_stitch_distance, coord_t snap_distance)
{
    stitchLines<Paths, Path>(lines, result_lines, result_polygons, max_stitch_distance, snap_distance);
}

template<typename Paths, typename Path, typename Junction>
void PolylineStitcher<Paths, Path, Junction>::stitch(Paths&& lines, Paths& result_lines, Paths& result_polygons, coord_t max_stitch_distance, coord_t snap_distance)
{
    stitchLines<Paths, Path>(lines, result_lines, result_polygons, max_stitch_distance, snap_distance);
}

template class PolylineStitcher<Polygons, Polygon, IntPoint>;
template class PolylineStitcher<VariableWidthLines, ExtrusionLine, ExtrusionJunction>;

} // namespace plyra

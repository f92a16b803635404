// Polygon simplification: the Simplify class and the single-pass PolygonRef::simplify and Polygons::simplify.
#include "geometry/simplify.h"

#include "utils/checked_conversion.h"
#include "geometry/linear_alg_2d.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

namespace plyra
{

namespace
{

constexpr coord_t infinite_importance = std::numeric_limits<coord_t>::max();

// Squares of user-given limits saturate instead of overflowing.
coord_t squareSaturated(coord_t value)
{
    constexpr coord_t root_of_max = 3037000499; // largest value whose square fits in 64 bits
    if (value > root_of_max || value < -root_of_max)
    {
        return std::numeric_limits<coord_t>::max();
    }
    return value * value;
}

/*!
 * The intersection of the line through a and b with the line through c and d,
 * computed in double and truncated. False when the lines are parallel (or one
 * of them has no direction) or the point lies outside the signed 32-bit range.
 */
bool lineLineIntersection(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d, IntPoint& result)
{
    const double d1x = static_cast<double>(b.X - a.X);
    const double d1y = static_cast<double>(b.Y - a.Y);
    const double d2x = static_cast<double>(d.X - c.X);
    const double d2y = static_cast<double>(d.Y - c.Y);
    const double denominator = d1x * d2y - d1y * d2x;
    if (denominator == 0.0)
    {
        return false;
    }
    const double t = (static_cast<double>(c.X - a.X) * d2y - static_cast<double>(c.Y - a.Y) * d2x) / denominator;
    const std::optional<int32_t> x = truncateToInteger<int32_t>(static_cast<double>(a.X) + t * d1x);
    const std::optional<int32_t> y = truncateToInteger<int32_t>(static_cast<double>(a.Y) + t * d1y);
    if (! x || ! y)
    {
        return false;
    }
    result = IntPoint(*x, *y);
    return true;
}

IntPoint position(const IntPoint& point)
{
    return point;
}
IntPoint position(const ExtrusionJunction& junction)
{
    return junction.p;
}

//! Whether the longest squared distance among the first, second and last vertex is below 25 (a tiny triangle or pair).
template<typename Vertex>
bool isTiny(const std::vector<Vertex>& vertices)
{
    const IntPoint a = position(vertices[0]);
    const IntPoint b = position(vertices[1]);
    const IntPoint c = position(vertices.back());
    return std::max({ vSize2(a - b), vSize2(b - c), vSize2(c - a) }) < 25;
}

/*!
 * One run of the importance-ordered simplification over a copy of a polygon
 * (Vertex = IntPoint) or a variable-width line (Vertex = ExtrusionJunction).
 * Removed vertices are unlinked from a doubly linked ring (or chain, for open
 * lines), so neighbours are found in constant time.
 */
template<typename Vertex>
class SimplifyRun
{
public:
    SimplifyRun(std::vector<Vertex> vertices, bool is_closed, coord_t max_resolution, coord_t max_deviation, coord_t max_area_deviation)
        : vertices(std::move(vertices))
        , is_closed(is_closed)
        , min_size(is_closed ? 3 : 2)
        , max_resolution2(squareSaturated(max_resolution))
        , max_deviation2(squareSaturated(max_deviation))
        , max_area_deviation(max_area_deviation)
    {
    }

    //! The kept vertices in order, or none when too few or only a tiny triangle remain.
    std::vector<Vertex> run()
    {
        const size_t n = vertices.size();
        if (n < min_size)
        {
            return {};
        }
        if (n == min_size)
        {
            return isTiny(vertices) ? std::vector<Vertex>() : vertices;
        }

        removed.assign(n, false);
        previous.resize(n);
        next.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            previous[i] = i == 0 ? n - 1 : i - 1;
            next[i] = i + 1 == n ? 0 : i + 1;
        }
        remaining = n;

        using Entry = std::pair<coord_t, size_t>; // importance, vertex; ties: smaller index first
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
        size_t removed_in_pass;
        do
        {
            removed_in_pass = 0;
            heap = decltype(heap)();
            for (size_t v = 0; v < n; ++v)
            {
                if (! removed[v])
                {
                    heap.emplace(importance(v), v);
                }
            }
            while (! heap.empty() && remaining > min_size)
            {
                const auto [stored_importance, v] = heap.top();
                heap.pop();
                if (removed[v])
                {
                    continue;
                }
                const coord_t current_importance = importance(v);
                if (current_importance != stored_importance)
                {
                    heap.emplace(current_importance, v);
                }
                else if (current_importance != infinite_importance && current_importance <= max_deviation2 && remove(v, current_importance))
                {
                    ++removed_in_pass;
                }
            }
        } while (removed_in_pass > 0 && remaining > min_size);

        std::vector<Vertex> result;
        result.reserve(remaining);
        for (size_t v = 0; v < n; ++v)
        {
            if (! removed[v])
            {
                result.push_back(vertices[v]);
            }
        }
        if (result.size() < min_size || (result.size() == min_size && isTiny(result)))
        {
            return {};
        }
        return result;
    }

private:
    bool isEnd(size_t v) const { return ! is_closed && (v == 0 || v + 1 == vertices.size()); }
    IntPoint p(size_t v) const { return position(vertices[v]); }

    /*!
     * The extrusion area that merging the two segments at v into one changes
     * (0 for plain polygons and where a segment has no length).
     */
    coord_t areaDeviation(size_t a, size_t v, size_t c) const;

    //! The squared distance of v from the line through its neighbours, or infinite when v must stay.
    coord_t importance(size_t v) const
    {
        if (max_area_deviation < 0 || isEnd(v))
        {
            return infinite_importance;
        }
        const size_t a = previous[v];
        const size_t c = next[v];
        if (areaDeviation(a, v, c) > max_area_deviation)
        {
            return infinite_importance;
        }
        const coord_t dist2 = LinearAlg2D::dist2FromLine(p(v), p(a), p(c));
        if (dist2 <= 25)
        {
            return dist2;
        }
        if (vSize2(p(a) - p(v)) <= max_resolution2 || vSize2(p(c) - p(v)) <= max_resolution2)
        {
            return dist2;
        }
        return infinite_importance; // both segments long: the corner is real
    }

    /*!
     * Removes v, or, when one of its segments is long, collapses the short
     * segment by moving its far end to where the lines of the adjacent
     * segments meet. False when that would move the outline too far.
     */
    bool remove(size_t v, coord_t importance)
    {
        const size_t a = previous[v];
        const size_t c = next[v];
        if (importance <= 25)
        {
            unlink(v);
            return true;
        }
        const coord_t a_v2 = vSize2(p(a) - p(v));
        const coord_t v_c2 = vSize2(p(v) - p(c));
        if (a_v2 <= max_resolution2 && v_c2 <= max_resolution2)
        {
            unlink(v);
            return true;
        }
        IntPoint intersection;
        if (v_c2 < a_v2)
        {
            // v–c is the short segment: c moves to where a–v meets the segment after c.
            if (isEnd(c))
            {
                return false;
            }
            if (! lineLineIntersection(p(a), p(v), p(c), p(next[c]), intersection) || LinearAlg2D::dist2ToSegment(intersection, p(v), p(c)) > static_cast<double>(max_deviation2))
            {
                return false;
            }
            unlink(v);
            moveTo(c, intersection, a, c);
            return true;
        }
        // a–v is the short segment: a moves to where the segment before a meets v–c.
        if (isEnd(a))
        {
            return false;
        }
        if (! lineLineIntersection(p(previous[a]), p(a), p(v), p(c), intersection) || LinearAlg2D::dist2ToSegment(intersection, p(a), p(v)) > static_cast<double>(max_deviation2))
        {
            return false;
        }
        unlink(v);
        moveTo(a, intersection, a, c);
        return true;
    }

    void unlink(size_t v)
    {
        removed[v] = true;
        next[previous[v]] = next[v];
        previous[next[v]] = previous[v];
        --remaining;
    }

    //! Moves vertex \p moved to \p to; a junction takes the mean width of a and c and a's wall.
    void moveTo(size_t moved, const IntPoint& to, size_t a, size_t c);

    std::vector<Vertex> vertices;
    const bool is_closed;
    const size_t min_size;
    const coord_t max_resolution2;
    const coord_t max_deviation2;
    const coord_t max_area_deviation;
    std::vector<bool> removed;
    std::vector<size_t> previous;
    std::vector<size_t> next;
    size_t remaining = 0;
};

template<>
coord_t SimplifyRun<IntPoint>::areaDeviation(size_t, size_t, size_t) const
{
    return 0;
}

template<>
coord_t SimplifyRun<ExtrusionJunction>::areaDeviation(size_t a, size_t v, size_t c) const
{
    const coord_t ab = vSize(p(a) - p(v));
    const coord_t bc = vSize(p(v) - p(c));
    const coord_t ac = vSize(p(a) - p(c));
    if (ab == 0 || bc == 0 || ac == 0)
    {
        return 0; // coincident junctions enclose no area to deviate from (and ac divides below)
    }
    const coord_t wa = vertices[a].w;
    const coord_t wv = vertices[v].w;
    const coord_t wc = vertices[c].w;
    const coord_t max_width_change = std::max(std::abs(wv - wa), std::abs(wc - wv));
    if (max_width_change < 2)
    {
        return max_width_change * std::min(ab, bc);
    }
    const coord_t width_ab = (wa + wv) / 2;
    const coord_t width_bc = (wv + wc) / 2;
    const coord_t merged_width = (bc * width_bc + ab * width_ab) / ac;
    return ab * std::abs(width_ab - merged_width) + bc * std::abs(width_bc - merged_width);
}

template<>
void SimplifyRun<IntPoint>::moveTo(size_t moved, const IntPoint& to, size_t, size_t)
{
    vertices[moved] = to;
}

template<>
void SimplifyRun<ExtrusionJunction>::moveTo(size_t moved, const IntPoint& to, size_t a, size_t c)
{
    const coord_t width = (vertices[a].w + vertices[c].w) / 2;
    const size_t perimeter_index = vertices[a].perimeter_index;
    vertices[moved] = ExtrusionJunction(to, width, perimeter_index);
}

} // namespace

// ---- Simplify ----

Simplify::Simplify(coord_t max_resolution, coord_t max_deviation, coord_t max_area_deviation)
    : max_resolution(max_resolution), max_deviation(max_deviation), max_area_deviation(max_area_deviation)
{
}

Polygons Simplify::polygons(const Polygons& polygons) const
{
    Polygons result;
    for (size_t i = 0; i < polygons.size(); ++i)
    {
        Polygon simplified = polygon(polygons[i]);
        if (! simplified.empty())
        {
            result.add(simplified);
        }
    }
    return result;
}

Polygon Simplify::polygon(ConstPolygonRef polygon) const
{
    SimplifyRun<IntPoint> run(std::vector<IntPoint>(polygon.begin(), polygon.end()), true, max_resolution, max_deviation, max_area_deviation);
    return Polygon(run.run());
}

ExtrusionLine Simplify::extrusionLine(const ExtrusionLine& line, bool is_closed) const
{
    SimplifyRun<ExtrusionJunction> run(line.junctions, is_closed, max_resolution, max_deviation, max_area_deviation);
    std::vector<ExtrusionJunction> junctions = run.run();
    if (junctions.empty())
    {
        ExtrusionLine empty(line.inset_idx, line.is_odd);
        empty.is_closed = line.is_closed;
        return empty;
    }
    ExtrusionLine result(line);
    result.junctions = std::move(junctions);
    return result;
}

// ---- Single-pass simplification of one path ----

void PolygonRef::simplify(coord_t smallest_line_segment_squared, coord_t allowed_error_distance_squared, bool processing_polylines)
{
    const size_t min_size = processing_polylines ? 2 : 3;
    const size_t n = size();
    if (n < min_size)
    {
        clear();
        return;
    }
    if (n == min_size)
    {
        return;
    }

    const ClipperLib::Path& points = *path;
    // Four times the smallest segment squared, saturating (the limit comes from the caller).
    const coord_t four_smallest2 = smallest_line_segment_squared > std::numeric_limits<coord_t>::max() / 4 ? std::numeric_limits<coord_t>::max() : 4 * smallest_line_segment_squared;
    ClipperLib::Path new_path;
    new_path.reserve(n);
    IntPoint previous = points[n - 1];
    IntPoint previous_previous = points[n - 2];
    // Twice the signed area between the kept outline and the vertices dropped since the last kept one.
    coord_t accumulated_area_removed = cross(previous, points[0]);

    for (size_t i = 1; i <= n; ++i)
    {
        IntPoint current = points[i - 1];
        const IntPoint next = i < n ? points[i] : (new_path.size() > 1 ? new_path[0] : points[0]);
        const coord_t removed_area_next = cross(current, next);
        const coord_t area_removed_so_far = accumulated_area_removed + removed_area_next;

        bool drop = false;
        if (! (processing_polylines && (i == 1 || i == n))) // a polyline keeps its ends
        {
            const coord_t length2 = vSize2(current - previous);
            const coord_t base_length2 = vSize2(next - previous);
            if (length2 < 25 || base_length2 == 0)
            {
                drop = true; // too close to the previous vertex, or a spike straight back onto it
            }
            else
            {
                // Squared height of current over the base previous–next. The area term
                // squared overflows 64 bits for legs of some 55 mm, so it is squared in
                // 128 bits; the quotient is never larger than the squared leg lengths.
                const __int128 twice_area = static_cast<__int128>(area_removed_so_far) + cross(next, previous);
                const __int128 height2_wide = twice_area * twice_area / base_length2;
                const coord_t height2 = height2_wide > std::numeric_limits<coord_t>::max() ? std::numeric_limits<coord_t>::max() : static_cast<coord_t>(height2_wide);
                if (height2 <= 25 && LinearAlg2D::distFromLine(current, previous, next) <= 5)
                {
                    drop = true;
                }
                else if (length2 < smallest_line_segment_squared && height2 <= allowed_error_distance_squared)
                {
                    if (vSize2(current - next) <= four_smallest2)
                    {
                        drop = true;
                    }
                    else
                    {
                        // Replace the short segment by extending its neighbours to their intersection.
                        IntPoint intersection;
                        if (lineLineIntersection(previous_previous, previous, current, next, intersection)
                            && LinearAlg2D::dist2FromLine(intersection, previous, current) <= allowed_error_distance_squared
                            && vSize2(intersection - previous) <= smallest_line_segment_squared && vSize2(intersection - next) <= smallest_line_segment_squared)
                        {
                            current = intersection;
                            if (! new_path.empty() && (! processing_polylines || new_path.size() > 1))
                            {
                                new_path.pop_back();
                                previous = previous_previous;
                            }
                        }
                    }
                }
            }
        }

        if (drop)
        {
            accumulated_area_removed = area_removed_so_far;
        }
        else
        {
            new_path.push_back(current);
            accumulated_area_removed = removed_area_next;
            previous_previous = previous;
            previous = current;
        }
    }

    if (processing_polylines && new_path.size() >= 2 && vSize2(new_path[new_path.size() - 1] - new_path[new_path.size() - 2]) < 25)
    {
        new_path.erase(new_path.end() - 2);
    }
    *path = std::move(new_path);
}

void Polygons::simplify(int smallest_line_segment, int allowed_error_distance, bool processing_polylines)
{
    const coord_t smallest_line_segment2 = static_cast<coord_t>(smallest_line_segment) * smallest_line_segment;
    const coord_t allowed_error_distance2 = static_cast<coord_t>(allowed_error_distance) * allowed_error_distance;
    const size_t min_size = processing_polylines ? 2 : 3;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        (*this)[i].simplify(smallest_line_segment2, allowed_error_distance2, processing_polylines);
        if (paths[i].size() < min_size)
        {
            remove(i);
            --i; // the path moved into this slot is examined next (wraps to 0 before ++ when i was 0)
        }
    }
}

void Polygons::simplify(int smallest_line_segment, int allowed_error_distance)
{
    simplify(smallest_line_segment, allowed_error_distance, false);
}

} // namespace plyra

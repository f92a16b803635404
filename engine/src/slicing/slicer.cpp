// Slicer family: SlicerSegment, SlicerLayer and Slicer cut a triangle mesh
// into layers of closed outlines and leftover open polylines.
#include "slicing/slicer.h"

#include "storage/mesh.h"
#include "utils/engine_build.h"
#include "utils/logoutput.h"
#include "utils/slice_abandoned.h"
#include "utils/time_keeper.h"
#include "utils/exception_capture.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace plyra
{

namespace
{

int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

/*!
 * a + (b − a) × (z − za) / (zb − za) on one coordinate, rounded by adding a
 * quarter of the divisor away from zero before the truncating division. The
 * product of two coordinate differences may exceed 64 bits near the edge of
 * the coordinate range; it is then formed in 128 bits.
 */
coord_t interpolate(coord_t a, coord_t b, int64_t za, int64_t zb, int64_t z)
{
    const int64_t d = zb - za;
    const int64_t delta = b - a;
    const int64_t dz = z - za;
    constexpr int64_t half_range = int64_t(1) << 31;
    if (delta > -half_range && delta < half_range && dz > -half_range && dz < half_range)
    {
        const int64_t num = delta * dz;
        return a + (num + (num > 0 ? d / 4 : -(d / 4))) / d;
    }
    const __int128 num = static_cast<__int128>(delta) * dz;
    return a + static_cast<coord_t>((num + (num > 0 ? d / 4 : -(d / 4))) / d);
}

//! Where the plane crosses the edge from pa (at height za) to pb (at height zb).
IntPoint edgeCrossing(const Point3& pa, int64_t za, const Point3& pb, int64_t zb, int64_t z)
{
    return IntPoint(interpolate(pa.x, pb.x, za, zb, z), interpolate(pa.y, pb.y, za, zb, z));
}

//! p + v × numerator / denominator per coordinate, in 128 bits.
IntPoint scaleAlong(const IntPoint& p, const IntPoint& v, int64_t numerator, int64_t denominator)
{
    return IntPoint(p.X + static_cast<coord_t>(static_cast<__int128>(v.X) * numerator / denominator),
                    p.Y + static_cast<coord_t>(static_cast<__int128>(v.Y) * numerator / denominator));
}

//! Keeps the paths that are not shorter than min_length (closed length), in order.
void removeShortPaths(Polygons& polygons, coord_t min_length)
{
    ClipperLib::Paths kept;
    kept.reserve(polygons.size());
    for (ClipperLib::Path& path : polygons)
    {
        if (! ConstPolygonRef(path).shorterThan(min_length))
        {
            kept.push_back(std::move(path));
        }
    }
    polygons = Polygons(std::move(kept));
}

} // namespace

// ---------------------------------------------------------------------------
// SlicerLayer
// ---------------------------------------------------------------------------

bool SlicerLayer::PossibleStitch::operator<(const PossibleStitch& other) const
{
    if (dist2 != other.dist2)
    {
        return dist2 > other.dist2;
    }
    if (in_order() != other.in_order())
    {
        return other.in_order();
    }
    if (terminus_0 != other.terminus_0)
    {
        return terminus_0.idx > other.terminus_0.idx;
    }
    return terminus_1.idx > other.terminus_1.idx;
}

int SlicerLayer::tryFaceNextSegmentIdx(const SlicerSegment& segment, int face_idx, int start_segment_idx) const
{
    const auto found = face_idx_to_segment_idx.find(face_idx);
    if (found == face_idx_to_segment_idx.end())
    {
        return -1;
    }
    const int candidate_idx = found->second;
    const IntPoint diff = segments[candidate_idx].start - segment.end;
    if (std::llabs(diff.X) > 10 || std::llabs(diff.Y) > 10 || vSize2(diff) > 100)
    {
        return -1;
    }
    if (candidate_idx == start_segment_idx)
    {
        return start_segment_idx;
    }
    if (segments[candidate_idx].added_to_polygon)
    {
        return -1;
    }
    return candidate_idx;
}

int SlicerLayer::getNextSegmentIdx(const SlicerSegment& segment, int start_segment_idx) const
{
    if (segment.end_vertex != nullptr)
    {
        int next_segment_idx = -1;
        for (const uint32_t face : segment.end_vertex->connected_faces)
        {
            const int result = tryFaceNextSegmentIdx(segment, static_cast<int>(face), start_segment_idx);
            if (result == start_segment_idx)
            {
                return start_segment_idx;
            }
            if (result != -1)
            {
                next_segment_idx = result; // the last face that continues wins
            }
        }
        return next_segment_idx;
    }
    if (segment.end_other_face_index == -1)
    {
        return -1;
    }
    return tryFaceNextSegmentIdx(segment, segment.end_other_face_index, start_segment_idx);
}

void SlicerLayer::traceSegmentLoop(int start_segment_idx, Polygons& open_polylines)
{
    ClipperLib::Path path;
    path.push_back(segments[start_segment_idx].start);
    // Every step marks a segment as used and only unused segments (or the
    // start, which ends the walk) are followed, so the walk ends.
    for (int segment_idx = start_segment_idx; segment_idx != -1;)
    {
        SlicerSegment& segment = segments[segment_idx];
        path.push_back(segment.end);
        segment.added_to_polygon = true;
        const int next_segment_idx = getNextSegmentIdx(segment, start_segment_idx);
        if (next_segment_idx == start_segment_idx)
        {
            *polygons.newPoly() = std::move(path);
            return;
        }
        segment_idx = next_segment_idx;
    }
    *open_polylines.newPoly() = std::move(path);
}

namespace
{

//! Terminus indices of one place, split by kind, each ascending.
struct SiteMembers
{
    std::vector<size_t> ends;
    std::vector<size_t> starts;
};

/*!
 * One place where open-polyline ends still wait for a partner after the
 * ends lying exactly there were paired among themselves: its termini are
 * all of one kind and ascending, so the first one is the best partner for
 * anyone (a lower terminus never gives a worse stitch key).
 */
struct StitchSite
{
    IntPoint position;
    bool holds_ends; //!< whether its termini are polyline ends (else starts)
    size_t first; //!< its termini in the waiting list, from first
    size_t last; //!< to one past last
};

//! The better of two stitches first (PossibleStitch::operator< says "worse").
struct BetterStitchFirst
{
    bool operator()(const SlicerLayer::PossibleStitch& a, const SlicerLayer::PossibleStitch& b) const
    {
        return b < a;
    }
};

/*!
 * A static 2-d tree over the stitch sites: the search for the best partners
 * of one terminus reads only the sites that could still beat its worst kept
 * candidate, so a crowd of ends is not read in full by every one of them.
 */
class StitchSiteTree
{
public:
    StitchSiteTree(std::vector<StitchSite>& sites)
        : sites(sites)
    {
        if (! sites.empty())
        {
            build(0, sites.size(), 0);
        }
    }

    //! Calls visit(site) for the sites whose box lies nearer to p than bound2() (squared), best-effort order.
    template<typename Visit, typename Bound>
    void search(const IntPoint& p, Visit&& visit, Bound&& bound2) const
    {
        if (! sites.empty())
        {
            search(0, sites.size(), 0, p, Box{ lowest, lowest, highest, highest }, visit, bound2);
        }
    }

private:
    static constexpr coord_t lowest = std::numeric_limits<coord_t>::min();
    static constexpr coord_t highest = std::numeric_limits<coord_t>::max();
    struct Box
    {
        coord_t min_x, min_y, max_x, max_y;
    };
    std::vector<StitchSite>& sites;

    static coord_t axisValue(const StitchSite& site, int axis)
    {
        return axis == 0 ? site.position.X : site.position.Y;
    }

    // Median split on alternating axes; the depth is log2 of the site count.
    void build(size_t lo, size_t hi, int axis)
    {
        if (hi - lo <= 1)
        {
            return;
        }
        const size_t mid = lo + (hi - lo) / 2;
        std::nth_element(sites.begin() + lo, sites.begin() + mid, sites.begin() + hi,
                         [axis](const StitchSite& a, const StitchSite& b) { return axisValue(a, axis) < axisValue(b, axis); });
        build(lo, mid, 1 - axis);
        build(mid + 1, hi, 1 - axis);
    }

    static __int128 boxDistance2(const IntPoint& p, const Box& box)
    {
        const __int128 dx = p.X < box.min_x ? static_cast<__int128>(box.min_x) - p.X : (p.X > box.max_x ? static_cast<__int128>(p.X) - box.max_x : 0);
        const __int128 dy = p.Y < box.min_y ? static_cast<__int128>(box.min_y) - p.Y : (p.Y > box.max_y ? static_cast<__int128>(p.Y) - box.max_y : 0);
        return dx * dx + dy * dy;
    }

    template<typename Visit, typename Bound>
    void search(size_t lo, size_t hi, int axis, const IntPoint& p, const Box& box, Visit& visit, Bound& bound2) const
    {
        if (lo >= hi || boxDistance2(p, box) >= bound2())
        {
            return;
        }
        const size_t mid = lo + (hi - lo) / 2;
        const StitchSite& site = sites[mid];
        const coord_t split = axisValue(site, axis);
        Box low_box = box;
        Box high_box = box;
        if (axis == 0)
        {
            low_box.max_x = split;
            high_box.min_x = split;
        }
        else
        {
            low_box.max_y = split;
            high_box.min_y = split;
        }
        visit(site);
        // The side holding p first: it is the more likely to lower the bound.
        if ((axis == 0 ? p.X : p.Y) < split)
        {
            search(lo, mid, 1 - axis, p, low_box, visit, bound2);
            search(mid + 1, hi, 1 - axis, p, high_box, visit, bound2);
        }
        else
        {
            search(mid + 1, hi, 1 - axis, p, high_box, visit, bound2);
            search(lo, mid, 1 - axis, p, low_box, visit, bound2);
        }
    }
};

} // namespace

std::priority_queue<SlicerLayer::PossibleStitch> SlicerLayer::findPossibleStitches(const Polygons& open_polylines, coord_t max_dist, coord_t cell_size,
                                                                                    bool allow_reverse) const
{
    std::vector<PossibleStitch> stitches;
    if (max_dist <= 0 || cell_size <= 0)
    {
        return {}; // nothing is nearer than no distance
    }

    // Every terminus, grouped by place (exact position), ascending within a place.
    std::vector<std::pair<IntPoint, size_t>> termini;
    termini.reserve(open_polylines.size() * 2);
    for (size_t polyline_idx = 0; polyline_idx < open_polylines.size(); ++polyline_idx)
    {
        ConstPolygonRef polyline = open_polylines[polyline_idx];
        if (! polyline.empty())
        {
            termini.emplace_back(polyline.front(), Terminus(polyline_idx, false).idx);
            termini.emplace_back(polyline.back(), Terminus(polyline_idx, true).idx);
        }
    }
    std::sort(termini.begin(), termini.end(), [](const auto& a, const auto& b) {
        return a.first.X != b.first.X ? a.first.X < b.first.X : (a.first.Y != b.first.Y ? a.first.Y < b.first.Y : a.second < b.second);
    });

    // Ends at one place are nearer to each other (distance 0) than to
    // anything else, so they are paired first, and only with each other:
    // ends with starts in order (the lowest end with the lowest start, and so
    // on), then, when reversal is allowed, what remains of one kind two by
    // two. Only those stitches are kept, not every pair of the place: the
    // others would find an end already taken. What is left waits at its site.
    std::vector<StitchSite> sites;
    std::vector<size_t> waiting; // the sites' termini, site by site
    for (size_t first = 0; first < termini.size();)
    {
        size_t last = first;
        SiteMembers members;
        for (; last < termini.size() && termini[last].first == termini[first].first; ++last)
        {
            (Terminus(termini[last].second).isEnd() ? members.ends : members.starts).push_back(termini[last].second);
        }
        const size_t in_order = std::min(members.ends.size(), members.starts.size());
        for (size_t k = 0; k < in_order; ++k)
        {
            stitches.push_back({ 0, Terminus(members.ends[k]), Terminus(members.starts[k]) });
        }
        const bool holds_ends = members.ends.size() > in_order;
        const std::vector<size_t>& rest = holds_ends ? members.ends : members.starts;
        size_t next = in_order;
        if (allow_reverse)
        {
            for (; next + 1 < rest.size(); next += 2)
            {
                stitches.push_back({ 0, Terminus(rest[next]), Terminus(rest[next + 1]) });
            }
        }
        if (next < rest.size())
        {
            sites.push_back({ termini[first].first, holds_ends, waiting.size(), waiting.size() + rest.size() - next });
            waiting.insert(waiting.end(), rest.begin() + next, rest.end());
        }
        first = last;
    }

    // Every waiting terminus keeps its best few stitches to other sites
    // nearer than max_dist, best first by the queue's order. Where no end has
    // more candidates than that (any ordinary model), this is every stitch
    // that could still be taken, and the joins are those of trying every
    // pair; in a crowd of ends (many faces on one edge) it keeps the work
    // and the queue linear in the number of ends.
    constexpr size_t max_candidates = 16;
    const int64_t max_dist2 = max_dist * max_dist;
    const StitchSiteTree tree(sites);
    std::vector<PossibleStitch> best; // a heap, the worst kept on top
    for (const StitchSite& from : sites)
    {
        for (size_t member = from.first; member < from.last; ++member)
        {
            const size_t terminus = waiting[member];
            best.clear();
            auto bound2 = [&]() -> __int128 {
                return best.size() < max_candidates ? static_cast<__int128>(max_dist2) : static_cast<__int128>(best.front().dist2) + 1;
            };
            tree.search(
                from.position,
                [&](const StitchSite& to) {
                    if (&to == &from || (! allow_reverse && to.holds_ends == from.holds_ends))
                    {
                        return;
                    }
                    const int64_t dist2 = vSize2(to.position - from.position);
                    if (dist2 >= max_dist2)
                    {
                        return;
                    }
                    // The site's termini ascending give ever worse stitches: stop at the first that is not kept.
                    for (size_t k = to.first; k < to.last && k - to.first < max_candidates; ++k)
                    {
                        const size_t other = waiting[k];
                        PossibleStitch stitch;
                        if (from.holds_ends != to.holds_ends)
                        {
                            stitch = from.holds_ends ? PossibleStitch{ dist2, Terminus(terminus), Terminus(other) } : PossibleStitch{ dist2, Terminus(other), Terminus(terminus) };
                        }
                        else
                        {
                            stitch = PossibleStitch{ dist2, Terminus(std::min(terminus, other)), Terminus(std::max(terminus, other)) };
                        }
                        if (best.size() == max_candidates)
                        {
                            if (! BetterStitchFirst()(stitch, best.front()))
                            {
                                break;
                            }
                            std::pop_heap(best.begin(), best.end(), BetterStitchFirst());
                            best.pop_back();
                        }
                        best.push_back(stitch);
                        std::push_heap(best.begin(), best.end(), BetterStitchFirst());
                    }
                },
                bound2);
            stitches.insert(stitches.end(), best.begin(), best.end());
        }
    }

    // A stitch kept by both of its ends is queued once.
    std::sort(stitches.begin(), stitches.end(), BetterStitchFirst());
    stitches.erase(std::unique(stitches.begin(), stitches.end(),
                               [](const PossibleStitch& a, const PossibleStitch& b) {
                                   return a.dist2 == b.dist2 && a.terminus_0 == b.terminus_0 && a.terminus_1 == b.terminus_1;
                               }),
                   stitches.end());
    return std::priority_queue<PossibleStitch>(std::less<PossibleStitch>(), std::move(stitches));
}

void SlicerLayer::connectOpenPolylinesImpl(Polygons& open_polylines, coord_t max_dist, coord_t cell_size, bool allow_reverse)
{
    std::priority_queue<PossibleStitch> stitch_queue = findPossibleStitches(open_polylines, max_dist, cell_size, allow_reverse);

    constexpr size_t invalid = Terminus::INVALID_IDX;
    const size_t terminus_count = open_polylines.size() * 2;
    // First-seen terminus -> where that end is now, and back.
    std::vector<size_t> old_to_cur(terminus_count);
    std::vector<size_t> cur_to_old(terminus_count);
    std::iota(old_to_cur.begin(), old_to_cur.end(), size_t(0));
    std::iota(cur_to_old.begin(), cur_to_old.end(), size_t(0));

    // The current terminus is no end of any polyline any more.
    auto invalidate = [&](size_t cur) {
        const size_t old = cur_to_old[cur];
        if (old != invalid)
        {
            old_to_cur[old] = invalid;
        }
        cur_to_old[cur] = invalid;
    };
    auto appendPoints = [](PolygonRef to, ConstPolygonRef from, bool reversed) {
        if (reversed)
        {
            to->insert(to->end(), from->rbegin(), from->rend());
        }
        else
        {
            to->insert(to->end(), from->begin(), from->end());
        }
    };

    while (! stitch_queue.empty())
    {
        const PossibleStitch stitch = stitch_queue.top();
        stitch_queue.pop();
        const size_t cur_0 = old_to_cur[stitch.terminus_0.idx];
        const size_t cur_1 = old_to_cur[stitch.terminus_1.idx];
        if (cur_0 == invalid || cur_1 == invalid)
        {
            continue;
        }
        const size_t a = cur_0 / 2;
        const size_t b = cur_1 / 2;
        if (a == b)
        {
            // Both ends of one polyline: it closes.
            *polygons.newPoly() = std::move(*open_polylines[a]);
            open_polylines[a].clear();
            invalidate(2 * a);
            invalidate(2 * a + 1);
            continue;
        }

        PolygonRef polyline_a = open_polylines[a];
        PolygonRef polyline_b = open_polylines[b];
        const bool end_0 = (cur_0 & 1) == 1;
        const bool end_1 = (cur_1 & 1) == 1;
        size_t receiver;
        size_t donor;
        size_t start_cur; // current terminus that becomes the combined start
        size_t end_cur; // current terminus that becomes the combined end
        if (end_0 && ! end_1)
        {
            appendPoints(polyline_a, polyline_b, false);
            receiver = a, donor = b, start_cur = 2 * a, end_cur = 2 * b + 1;
        }
        else if (! end_0 && end_1)
        {
            appendPoints(polyline_b, polyline_a, false);
            receiver = b, donor = a, start_cur = 2 * b, end_cur = 2 * a + 1;
        }
        else if (end_0 && end_1)
        {
            if (polyline_a.size() >= polyline_b.size())
            {
                appendPoints(polyline_a, polyline_b, true);
                receiver = a, donor = b, start_cur = 2 * a, end_cur = 2 * b;
            }
            else
            {
                appendPoints(polyline_b, polyline_a, true);
                receiver = b, donor = a, start_cur = 2 * b, end_cur = 2 * a;
            }
        }
        else
        {
            if (polyline_a.size() <= polyline_b.size())
            {
                polyline_a.reverse();
                appendPoints(polyline_a, polyline_b, false);
                receiver = a, donor = b, start_cur = 2 * a + 1, end_cur = 2 * b + 1;
            }
            else
            {
                polyline_b.reverse();
                appendPoints(polyline_b, polyline_a, false);
                receiver = b, donor = a, start_cur = 2 * b + 1, end_cur = 2 * a + 1;
            }
        }
        open_polylines[donor].clear();

        const size_t old_start = cur_to_old[start_cur];
        const size_t old_end = cur_to_old[end_cur];
        invalidate(2 * a);
        invalidate(2 * a + 1);
        invalidate(2 * b);
        invalidate(2 * b + 1);
        old_to_cur[old_start] = 2 * receiver;
        cur_to_old[2 * receiver] = old_start;
        old_to_cur[old_end] = 2 * receiver + 1;
        cur_to_old[2 * receiver + 1] = old_end;
    }
}

ClosePolygonResult SlicerLayer::findPolygonPointClosestTo(const IntPoint& input) const
{
    ClosePolygonResult result;
    for (size_t polygon_idx = 0; polygon_idx < polygons.size(); ++polygon_idx)
    {
        ConstPolygonRef polygon = polygons[polygon_idx];
        if (polygon.empty())
        {
            continue;
        }
        IntPoint p0 = polygon.back();
        for (size_t point_idx = 0; point_idx < polygon.size(); ++point_idx)
        {
            const IntPoint p1 = polygon[point_idx];
            const IntPoint edge = p1 - p0;
            const coord_t edge_length = vSize(edge);
            if (edge_length > 1)
            {
                const IntPoint to_input = input - p0;
                const __int128 dot_product = static_cast<__int128>(to_input.X) * edge.X + static_cast<__int128>(to_input.Y) * edge.Y;
                const __int128 along = dot_product / edge_length;
                if (along >= 0 && along <= edge_length)
                {
                    const IntPoint q = scaleAlong(p0, edge, static_cast<int64_t>(along), edge_length);
                    const IntPoint diff = q - input;
                    if (std::llabs(diff.X) <= 100 && std::llabs(diff.Y) <= 100 && vSize2(diff) < 10001)
                    {
                        result.intersection_point = q;
                        result.polygon_idx = static_cast<int>(polygon_idx);
                        result.point_idx = static_cast<int>(point_idx);
                        return result;
                    }
                }
            }
            p0 = p1;
        }
    }
    return result;
}

GapCloserResult SlicerLayer::findPolygonGapCloser(const IntPoint& p0, const IntPoint& p1) const
{
    GapCloserResult ret;
    const ClosePolygonResult c0 = findPolygonPointClosestTo(p0);
    const ClosePolygonResult c1 = findPolygonPointClosestTo(p1);
    if (c0.polygon_idx < 0 || c0.polygon_idx != c1.polygon_idx)
    {
        ret.len = -1;
        return ret;
    }
    ret.polygon_idx = c0.polygon_idx;
    ret.point_idx_a = c0.point_idx;
    ret.point_idx_b = c1.point_idx;
    ret.a_to_b = true;

    if (ret.point_idx_a == ret.point_idx_b)
    {
        ret.len = vSize(p0 - p1);
        return ret;
    }

    ConstPolygonRef polygon = polygons[ret.polygon_idx];
    const size_t size = polygon.size();
    // From p0 along the outline to point b − 1, then across to p1 (and the other way round).
    auto lengthAlong = [&](const IntPoint& from, size_t from_idx, size_t to_idx, const IntPoint& to) {
        const size_t last_idx = (to_idx + size - 1) % size;
        int64_t length = vSize(from - polygon[from_idx]);
        for (size_t idx = from_idx; idx != last_idx; idx = (idx + 1) % size)
        {
            length += vSize(polygon[(idx + 1) % size] - polygon[idx]);
        }
        return length + vSize(polygon[last_idx] - to);
    };
    const int64_t len_a_to_b = lengthAlong(p0, ret.point_idx_a, ret.point_idx_b, p1);
    const int64_t len_b_to_a = lengthAlong(p1, ret.point_idx_b, ret.point_idx_a, p0);
    ret.a_to_b = len_a_to_b < len_b_to_a;
    ret.len = std::min(len_a_to_b, len_b_to_a);
    return ret;
}

void SlicerLayer::stitchExtensive(Polygons& open_polylines)
{
    // Every round empties one open polyline and makes none, so it ends.
    while (true)
    {
        GapCloserResult best;
        best.len = std::numeric_limits<int64_t>::max();
        size_t best_polyline_0 = 0; // whose first point is used
        size_t best_polyline_1 = 0; // whose last point is used
        bool found = false;
        auto consider = [&](const GapCloserResult& result, size_t polyline_0, size_t polyline_1) {
            if (result.len > 0 && result.len < best.len)
            {
                best = result;
                best_polyline_0 = polyline_0;
                best_polyline_1 = polyline_1;
                found = true;
            }
        };
        for (size_t p = 0; p < open_polylines.size(); ++p)
        {
            if (open_polylines[p].empty())
            {
                continue;
            }
            consider(findPolygonGapCloser(open_polylines[p].front(), open_polylines[p].back()), p, p);
            for (size_t q = 0; q < open_polylines.size(); ++q)
            {
                if (q == p || open_polylines[q].empty())
                {
                    continue;
                }
                consider(findPolygonGapCloser(open_polylines[p].front(), open_polylines[q].back()), p, q);
            }
        }
        if (! found)
        {
            break;
        }

        const ClipperLib::Path outline = *polygons[best.polygon_idx]; // a copy: polygons may grow below
        const size_t outline_size = outline.size();
        auto outlinePoints = [&](size_t from, size_t until) {
            ClipperLib::Path points;
            for (size_t idx = from; idx != until; idx = (idx + 1) % outline_size)
            {
                points.push_back(outline[idx]);
            }
            return points;
        };
        const size_t a = static_cast<size_t>(best.point_idx_a);
        const size_t b = static_cast<size_t>(best.point_idx_b);
        ClipperLib::Path& polyline_0 = *open_polylines[best_polyline_0];

        if (best_polyline_0 == best_polyline_1)
        {
            if (a == b)
            {
                *polygons.newPoly() = polyline_0;
            }
            else if (best.a_to_b)
            {
                ClipperLib::Path closed = outlinePoints(a, b);
                closed.insert(closed.end(), polyline_0.rbegin(), polyline_0.rend());
                *polygons.newPoly() = std::move(closed);
            }
            else
            {
                ClipperLib::Path closed = polyline_0;
                const ClipperLib::Path along = outlinePoints(b, a);
                closed.insert(closed.end(), along.begin(), along.end());
                *polygons.newPoly() = std::move(closed);
            }
        }
        else
        {
            ClipperLib::Path& polyline_1 = *open_polylines[best_polyline_1];
            if (a == b)
            {
                polyline_1.insert(polyline_1.end(), polyline_0.begin(), polyline_0.end());
            }
            else if (best.a_to_b)
            {
                const ClipperLib::Path along = outlinePoints(a, b);
                polyline_1.insert(polyline_1.end(), along.rbegin(), along.rend());
                polyline_1.insert(polyline_1.end(), polyline_0.begin(), polyline_0.end());
            }
            else
            {
                const ClipperLib::Path along = outlinePoints(b, a);
                polyline_1.insert(polyline_1.end(), along.begin(), along.end());
                polyline_1.insert(polyline_1.end(), polyline_0.rbegin(), polyline_0.rend());
            }
        }
        polyline_0.clear();
    }
}

namespace
{

//! Which side of the line a-b the point p lies on: 1 left, -1 right, 0 on it.
int sideOf(const IntPoint& a, const IntPoint& b, const IntPoint& p)
{
    // Slice coordinates stay far below 2^31 microns: the products fit a double exactly enough for their sign.
    const double cross = static_cast<double>(b.X - a.X) * static_cast<double>(p.Y - a.Y) - static_cast<double>(b.Y - a.Y) * static_cast<double>(p.X - a.X);
    return (cross > 0) - (cross < 0);
}

//! Whether the edge from the piece's last point back to its first crosses or touches one of its own segments.
bool closingEdgeCrossesPiece(ConstPolygonRef piece)
{
    const IntPoint& from = piece.back();
    const IntPoint& to = piece.front();
    const coord_t min_x = std::min(from.X, to.X);
    const coord_t max_x = std::max(from.X, to.X);
    const coord_t min_y = std::min(from.Y, to.Y);
    const coord_t max_y = std::max(from.Y, to.Y);
    // The first and last segments meet the closing edge at its ends.
    for (size_t idx = 1; idx + 2 < piece.size(); ++idx)
    {
        const IntPoint& a = piece[idx];
        const IntPoint& b = piece[idx + 1];
        if (std::max(a.X, b.X) < min_x || std::min(a.X, b.X) > max_x || std::max(a.Y, b.Y) < min_y || std::min(a.Y, b.Y) > max_y)
        {
            continue;
        }
        if (a == from || a == to || b == from || b == to)
        {
            continue; // meeting the closing edge at its own end is no crossing
        }
        // Passing through the closing edge at a point of the piece counts as crossing it.
        if (sideOf(from, to, a) * sideOf(from, to, b) <= 0 && sideOf(a, b, from) * sideOf(a, b, to) <= 0)
        {
            return true;
        }
    }
    return false;
}

} // namespace

void SlicerLayer::makePolygons(const Mesh* mesh, bool keep_none_closed, bool extensive_stitching, bool /*is_initial_layer*/)
{
    const ESurfaceMode surface_mode = mesh->getSettingAsSurfaceMode("magic_mesh_surface_mode");
    const coord_t maximum_resolution = mesh->getSettingInMicrons("meshfix_maximum_resolution");

    Polygons open_pieces;
    for (size_t segment_idx = 0; segment_idx < segments.size(); ++segment_idx)
    {
        if (! segments[segment_idx].added_to_polygon)
        {
            traceSegmentLoop(static_cast<int>(segment_idx), open_pieces);
        }
    }
    // Nothing reads the segments or the face index after tracing: their
    // memory goes now rather than with the slicer, which keeps the peak of a
    // slice down (they are the largest working data of a layer).
    std::vector<SlicerSegment>().swap(segments);
    decltype(face_idx_to_segment_idx)().swap(face_idx_to_segment_idx);

    // Pieces that touch, without reversing any.
    connectOpenPolylinesImpl(open_pieces, 20, 20, false);
    if (surface_mode == ESurfaceMode::NORMAL)
    {
        // Larger gaps, reversing where needed, for meshes meant to be closed.
        connectOpenPolylinesImpl(open_pieces, 10000, 10000, true);
    }
    if (extensive_stitching)
    {
        stitchExtensive(open_pieces);
    }

    if (keep_none_closed)
    {
        for (ConstPolygonRef piece : open_pieces)
        {
            if (! piece.empty())
            {
                polygons.add(piece);
            }
        }
    }
    else if (surface_mode == ESurfaceMode::NORMAL)
    {
        // A hole in a model's side leaves an outline that goes nearly all the
        // way round with its ends apart. Dropping it empties the layer, and
        // whatever stands on it prints in the air; closing it across the gap
        // prints the model as drawn. A piece whose ends lie far apart for its
        // length (a stray face) encloses nothing and stays out, and so does
        // one whose gap would be closed across the piece itself (a spiral
        // sheet): that outline crosses itself and would fill space the model
        // never encloses.
        for (PolygonRef piece : open_pieces)
        {
            if (piece.size() < 3)
            {
                continue;
            }
            const coord_t gap = vSize(piece.back() - piece.front());
            // Closed, it must run round the way a model's outer outline does
            // (a piece running the other way would cut a hole where it
            // closes), and its closing edge must cross nothing of it (a
            // spiral sheet would close into a solid).
            if (gap * 2 <= piece.polylineLength() && piece.area() > 0 && ! closingEdgeCrossesPiece(piece))
            {
                polygons.add(piece);
                piece.clear();
            }
        }
    }
    for (ConstPolygonRef piece : open_pieces)
    {
        if (! piece.empty())
        {
            open_polylines.add(piece);
        }
    }

    constexpr coord_t snap_distance = 1000; // outlines shorter than 1 mm are noise
    removeShortPaths(polygons, snap_distance);
    const int resolution = clampToInt(maximum_resolution);
    polygons.simplify(resolution, resolution / 2, false);
    polygons.removeDegenerateVerts(false);

    removeShortPaths(open_polylines, snap_distance);
    open_polylines.removeDegenerateVerts(true);
}

// ---------------------------------------------------------------------------
// Slicer
// ---------------------------------------------------------------------------

std::vector<int> Slicer::layerPlaneHeights(int initial_layer_thickness, int layer_thickness, int slice_layer_count, ESlicingTolerance slicing_tolerance)
{
    std::vector<int> heights(std::max(slice_layer_count, 0));
    if (heights.empty())
    {
        return heights;
    }
    const int64_t i0 = initial_layer_thickness;
    const int64_t t = layer_thickness;
    heights[0] = (slicing_tolerance == ESlicingTolerance::INCLUSIVE || i0 - t <= 0) ? 0 : clampToInt(i0 - t);
    if (slicing_tolerance == ESlicingTolerance::MIDDLE)
    {
        heights[0] = clampToInt(i0 / 2);
        for (size_t layer_nr = 1; layer_nr < heights.size(); ++layer_nr)
        {
            heights[layer_nr] = clampToInt(i0 + t / 2 + (int64_t(layer_nr) - 1) * t);
        }
    }
    else
    {
        for (size_t layer_nr = 1; layer_nr < heights.size(); ++layer_nr)
        {
            heights[layer_nr] = clampToInt(i0 + (int64_t(layer_nr) - 1) * t);
        }
    }
    return heights;
}

bool Slicer::sliceFace(const Mesh& mesh, int face_idx, int z, bool inclusive, SlicerSegment& segment)
{
    const MeshFace& face = mesh.faces[face_idx];
    const MeshVertex& v0 = mesh.vertices[face.vertex_index[0]];
    const MeshVertex& v1 = mesh.vertices[face.vertex_index[1]];
    const MeshVertex& v2 = mesh.vertices[face.vertex_index[2]];
    const Point3& p0 = v0.p;
    const Point3& p1 = v1.p;
    const Point3& p2 = v2.p;
    int64_t z0 = p0.z;
    int64_t z1 = p1.z;
    int64_t z2 = p2.z;
    if (! inclusive)
    {
        // No vertex lies on a plane: one on it counts as 1 micron above.
        z0 += z0 == z ? 1 : 0;
        z1 += z1 == z ? 1 : 0;
        z2 += z2 == z ? 1 : 0;
    }

    segment.end_vertex = nullptr;
    if (z0 < z && z1 > z && z2 > z)
    {
        segment.start = edgeCrossing(p0, z0, p2, z2, z);
        segment.end = edgeCrossing(p0, z0, p1, z1, z);
        segment.end_other_face_index = face.connected_face_index[0];
    }
    else if (z0 > z && z1 <= z && z2 <= z)
    {
        segment.start = edgeCrossing(p0, z0, p1, z1, z);
        segment.end = edgeCrossing(p0, z0, p2, z2, z);
        segment.end_other_face_index = face.connected_face_index[2];
        if (z2 == z)
        {
            segment.end_vertex = &v2;
        }
    }
    else if (z1 < z && z0 > z && z2 > z)
    {
        segment.start = edgeCrossing(p1, z1, p0, z0, z);
        segment.end = edgeCrossing(p1, z1, p2, z2, z);
        segment.end_other_face_index = face.connected_face_index[1];
    }
    else if (z1 > z && z0 <= z && z2 <= z)
    {
        segment.start = edgeCrossing(p1, z1, p2, z2, z);
        segment.end = edgeCrossing(p1, z1, p0, z0, z);
        segment.end_other_face_index = face.connected_face_index[0];
        if (z0 == z)
        {
            segment.end_vertex = &v0;
        }
    }
    else if (z2 < z && z1 > z && z0 > z)
    {
        segment.start = edgeCrossing(p2, z2, p1, z1, z);
        segment.end = edgeCrossing(p2, z2, p0, z0, z);
        segment.end_other_face_index = face.connected_face_index[2];
    }
    else if (z2 > z && z1 <= z && z0 <= z)
    {
        segment.start = edgeCrossing(p2, z2, p0, z0, z);
        segment.end = edgeCrossing(p2, z2, p1, z1, z);
        segment.end_other_face_index = face.connected_face_index[1];
        if (z1 == z)
        {
            segment.end_vertex = &v1;
        }
    }
    else
    {
        return false; // for example a face lying in the plane
    }
    segment.face_index = face_idx;
    segment.added_to_polygon = false;
    return true;
}

Slicer::Slicer(Mesh* mesh, int initial_layer_thickness, int layer_thickness, int slice_layer_count, bool keep_none_closed, bool extensive_stitching,
               bool use_variable_layer_heights, const std::vector<AdaptiveLayerEntry>* adaptive_layers)
    : mesh(mesh)
{
    const ESlicingTolerance slicing_tolerance = mesh->getSettingAsSlicingTolerance("slicing_tolerance");
    const int layer_count = std::max(slice_layer_count, 0);
    layers.resize(layer_count);

    if (use_variable_layer_heights)
    {
        if (adaptive_layers == nullptr || adaptive_layers->size() < layers.size())
        {
            throw std::invalid_argument("The slicer was given fewer adaptive layers than layers to cut.");
        }
        for (size_t layer_nr = 0; layer_nr < layers.size(); ++layer_nr)
        {
            layers[layer_nr].z = (*adaptive_layers)[layer_nr].z_position;
        }
    }
    else
    {
        const std::vector<int> heights = layerPlaneHeights(initial_layer_thickness, layer_thickness, layer_count, slicing_tolerance);
        for (size_t layer_nr = 0; layer_nr < layers.size(); ++layer_nr)
        {
            layers[layer_nr].z = heights[layer_nr];
        }
    }

    // The command-line engine reports the time of both steps for every mesh.
    const bool report_times = engineBuild() == EngineBuild::CommandLine;
    const double slice_start = tickSeconds();
    buildSegments(slicing_tolerance == ESlicingTolerance::INCLUSIVE);
    if (report_times)
    {
        log("slice of mesh took %.3f seconds\n", tickSeconds() - slice_start);
    }
    const double polygons_start = tickSeconds();
    makePolygons(slicing_tolerance, keep_none_closed, extensive_stitching);
    if (report_times)
    {
        log("slice make polygons took %.3f seconds\n", tickSeconds() - polygons_start);
    }
}

void Slicer::buildSegments(bool inclusive)
{
    const size_t face_count = mesh->faces.size();
    const size_t layer_count = layers.size();
    if (layer_count == 0)
    {
        return;
    }

    // The plane heights in increasing order, so that the layers a face spans
    // (plane z within the face's z range, both ends included) form one run.
    std::vector<std::pair<int, uint32_t>> planes(layer_count);
    for (size_t layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        planes[layer_nr] = { layers[layer_nr].z, static_cast<uint32_t>(layer_nr) };
    }
    std::sort(planes.begin(), planes.end());
    std::vector<int> plane_z(layer_count);
    for (size_t idx = 0; idx < layer_count; ++idx)
    {
        plane_z[idx] = planes[idx].first;
    }

    // Per face the run [first, last) of sorted planes it spans.
    std::vector<std::pair<uint32_t, uint32_t>> face_plane_runs(face_count);
    std::vector<size_t> bucket_start(layer_count + 1, 0);
    for (size_t face_idx = 0; face_idx < face_count; ++face_idx)
    {
        const MeshFace& face = mesh->faces[face_idx];
        const int64_t z0 = mesh->vertices[face.vertex_index[0]].p.z;
        const int64_t z1 = mesh->vertices[face.vertex_index[1]].p.z;
        const int64_t z2 = mesh->vertices[face.vertex_index[2]].p.z;
        const int min_z = clampToInt(std::min({ z0, z1, z2 }));
        const int max_z = clampToInt(std::max({ z0, z1, z2 }));
        const auto first = std::lower_bound(plane_z.begin(), plane_z.end(), min_z);
        const auto last = std::upper_bound(first, plane_z.end(), max_z);
        face_plane_runs[face_idx] = { static_cast<uint32_t>(first - plane_z.begin()), static_cast<uint32_t>(last - plane_z.begin()) };
        for (auto plane = first; plane != last; ++plane)
        {
            ++bucket_start[planes[plane - plane_z.begin()].second + 1];
        }
    }
    std::partial_sum(bucket_start.begin(), bucket_start.end(), bucket_start.begin());

    // The faces of every layer, in face order.
    std::vector<uint32_t> bucket_faces(bucket_start.back());
    {
        std::vector<size_t> fill = bucket_start;
        for (size_t face_idx = 0; face_idx < face_count; ++face_idx)
        {
            for (uint32_t plane = face_plane_runs[face_idx].first; plane < face_plane_runs[face_idx].second; ++plane)
            {
                bucket_faces[fill[planes[plane].second]++] = static_cast<uint32_t>(face_idx);
            }
        }
    }
    face_plane_runs.clear();
    face_plane_runs.shrink_to_fit();

    ExceptionCapture capture;
#pragma omp parallel for schedule(static)
    for (size_t layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        capture.run([&] {
            SlicerLayer& layer = layers[layer_nr];
            const size_t first = bucket_start[layer_nr];
            const size_t last = bucket_start[layer_nr + 1];
            layer.segments.reserve(std::max<size_t>(100, last - first));
            layer.face_idx_to_segment_idx.reserve(last - first);
            SlicerSegment segment;
            for (size_t entry = first; entry < last; ++entry)
            {
                const int face_idx = static_cast<int>(bucket_faces[entry]);
                if (! sliceFace(*mesh, face_idx, layer.z, inclusive, segment))
                {
                    continue;
                }
                layer.face_idx_to_segment_idx.emplace(face_idx, static_cast<int>(layer.segments.size()));
                layer.segments.push_back(segment);
            }
        });
    }
    capture.rethrowIfCaught();
}

void Slicer::warnAboutDroppedOpenOutlines(bool keep_none_closed) const
{
    // Open pieces are printed as lines in the surface modes and kept as
    // outlines on request; only a normal mesh loses them.
    if (keep_none_closed || mesh->getSettingAsSurfaceMode("magic_mesh_surface_mode") != ESurfaceMode::NORMAL)
    {
        return;
    }
    int first = -1;
    int last = -1;
    int count = 0;
    for (size_t layer_nr = 0; layer_nr < layers.size(); ++layer_nr)
    {
        if (! layers[layer_nr].open_polylines.empty())
        {
            first = first < 0 ? static_cast<int>(layer_nr) : first;
            last = static_cast<int>(layer_nr);
            ++count;
        }
    }
    if (count == 0)
    {
        return;
    }
    // A layer of a printed model left with nothing once its open outlines are
    // gone, under layers of it that print, leaves those to print in the air:
    // the slice cannot go on. Modifier meshes print nothing of their own.
    const bool prints_itself = ! mesh->getSettingBoolean("infill_mesh") && ! mesh->getSettingBoolean("cutting_mesh")
                               && ! mesh->getSettingBoolean("anti_overhang_mesh") && ! mesh->getSettingBoolean("support_mesh");
    int top_printed = -1;
    for (size_t layer_nr = 0; layer_nr < layers.size(); ++layer_nr)
    {
        top_printed = layers[layer_nr].polygons.empty() ? top_printed : static_cast<int>(layer_nr);
    }
    int first_emptied = -1;
    int last_emptied = -1;
    for (int layer_nr = 0; prints_itself && layer_nr < top_printed; ++layer_nr)
    {
        if (layers[layer_nr].polygons.empty() && ! layers[layer_nr].open_polylines.empty())
        {
            first_emptied = first_emptied < 0 ? layer_nr : first_emptied;
            last_emptied = layer_nr;
        }
    }
    if (first_emptied >= 0)
    {
        logError("%s has holes too wide to stitch: its outlines stay open from layer %d to layer %d (Z %.3f to %.3f mm), which leaves those layers nothing to print and "
                 "the model above them in the air; nothing is sliced. Set \"meshfix_keep_open_polygons\" to keep the open outlines as they are, or "
                 "\"meshfix_extensive_stitching\" to close them, or repair the mesh.\n",
                 meshLabel(*mesh).c_str(), first_emptied, last_emptied, layers[first_emptied].z / 1000.0, layers[last_emptied].z / 1000.0);
        throw SliceAbandoned("open outlines leave a model in the air");
    }
    // Once per mesh: the layers would otherwise print without a word, with
    // whatever stands on them printing in the air.
    logWarning("Mesh %d has holes too wide to stitch: outlines that stayed open were dropped on %d layers between layer %d and layer %d. "
               "Set \"meshfix_keep_open_polygons\" to keep them as they are, or \"meshfix_extensive_stitching\" to close them.\n",
               mesh->mesh_idx, count, first, last);
}

void Slicer::makePolygons(ESlicingTolerance slicing_tolerance, bool keep_none_closed, bool extensive_stitching)
{
    const coord_t xy_offset = mesh->getSettingInMicrons("xy_offset");
    const coord_t xy_offset_layer_0 = mesh->getSettingInMicrons("xy_offset_layer_0");
    const size_t layer_count = layers.size();

    ExceptionCapture capture;
#pragma omp parallel for schedule(static)
    for (size_t layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        capture.run([&] { layers[layer_nr].makePolygons(mesh, keep_none_closed, extensive_stitching, layer_nr == 0); });
    }
    capture.rethrowIfCaught();
    warnAboutDroppedOpenOutlines(keep_none_closed);

    if (layer_count > 0)
    {
        switch (slicing_tolerance)
        {
        case ESlicingTolerance::INCLUSIVE:
            for (size_t layer_nr = 0; layer_nr + 1 < layer_count; ++layer_nr)
            {
                layers[layer_nr].polygons = layers[layer_nr].polygons.unionPolygons(layers[layer_nr + 1].polygons);
            }
            break;
        case ESlicingTolerance::EXCLUSIVE:
            for (size_t layer_nr = 0; layer_nr + 1 < layer_count; ++layer_nr)
            {
                layers[layer_nr].polygons = layers[layer_nr].polygons.intersection(layers[layer_nr + 1].polygons);
            }
            layers.back().polygons.clear();
            break;
        case ESlicingTolerance::MIDDLE:
            break;
        }
    }

    // When the first layer came out empty, the first layer that prints gets
    // the first-layer offset.
    size_t initial_offset_layers = 1;
    if (layer_count > 0 && layers[0].polygons.empty() && ! mesh->getSettingBoolean("support_mesh") && ! mesh->getSettingBoolean("anti_overhang_mesh")
        && ! mesh->getSettingBoolean("cutting_mesh") && ! mesh->getSettingBoolean("infill_mesh"))
    {
        initial_offset_layers = 2;
    }

    const int offset = clampToInt(xy_offset);
    const int offset_layer_0 = clampToInt(xy_offset_layer_0);
#pragma omp parallel for schedule(static)
    for (size_t layer_nr = 0; layer_nr < layer_count; ++layer_nr)
    {
        capture.run([&] {
            const int distance = layer_nr < initial_offset_layers ? offset_layer_0 : offset;
            if (distance != 0)
            {
                layers[layer_nr].polygons = layers[layer_nr].polygons.offset(distance, ClipperLib::jtRound, 1.2);
            }
        });
    }
    capture.rethrowIfCaught();

    mesh->expandXY(offset);
}

} // namespace plyra

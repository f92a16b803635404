#include "support/tree/branch_steps.h"

#include "support/tree/branch_geometry.h"

#include <algorithm>
#include <limits>

namespace plyra
{

namespace
{
//! Below this many points a layer-wide area is read whole (as BranchGeometry does): cutting it would cost more than it saves.
constexpr size_t near_cut_points = 64;

//! A length as an offset distance (offsets take 32-bit distances).
int offsetDistance(coord_t distance)
{
    return static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

AABB widenedBox(const Polygons& area, coord_t distance)
{
    const AABB box(area);
    return AABB(IntPoint(box.min.X - distance, box.min.Y - distance), IntPoint(box.max.X + distance, box.max.Y + distance));
}

//! Which side of the line from a through b the point lies on: 1 left, -1 right, 0 on it. Exact.
int side(const IntPoint& a, const IntPoint& b, const IntPoint& point)
{
    const __int128 cross = static_cast<__int128>(b.X - a.X) * static_cast<__int128>(point.Y - a.Y) - static_cast<__int128>(b.Y - a.Y) * static_cast<__int128>(point.X - a.X);
    return cross > 0 ? 1 : (cross < 0 ? -1 : 0);
}

//! Whether the segment from a to b has a point in the closed box: their boxes overlap and the segment's line does not pass the box by.
bool segmentMeetsBox(const IntPoint& a, const IntPoint& b, const AABB& box)
{
    if (std::max(a.X, b.X) < box.min.X || std::min(a.X, b.X) > box.max.X || std::max(a.Y, b.Y) < box.min.Y || std::min(a.Y, b.Y) > box.max.Y)
    {
        return false;
    }
    if (a == b)
    {
        return true;
    }
    const int sides[4] = { side(a, b, box.min), side(a, b, IntPoint(box.max.X, box.min.Y)), side(a, b, box.max), side(a, b, IntPoint(box.min.X, box.max.Y)) };
    const bool all_left = std::all_of(std::begin(sides), std::end(sides), [](int s) { return s > 0; });
    const bool all_right = std::all_of(std::begin(sides), std::end(sides), [](int s) { return s < 0; });
    return ! all_left && ! all_right;
}
} // namespace

bool BranchSteps::meetsBox(const Polygons& area, const AABB& box)
{
    if (box.min.X > box.max.X || box.min.Y > box.max.Y)
    {
        return false;
    }
    for (ConstPolygonRef path : area)
    {
        const size_t count = path.size();
        for (size_t i = 0; i < count; ++i)
        {
            if (segmentMeetsBox(path[i], path[(i + 1) % count], box))
            {
                return true;
            }
        }
    }
    // No edge reaches into the box: it lies wholly inside the area or wholly outside, as any of its corners does.
    bool inside = false;
    for (ConstPolygonRef path : area)
    {
        if (path.size() >= 3 && ClipperLib::PointInPolygon(box.min, *path) != 0)
        {
            inside = ! inside;
        }
    }
    return inside;
}

Polygons BranchSteps::differenceWhereMet(const Polygons& area, const Polygons& forbidden)
{
    if (area.empty() || forbidden.empty() || meetsBox(forbidden, widenedBox(area, 1)))
    {
        return area.difference(forbidden);
    }
    // The difference resolves its subject even-odd, and edges of the other
    // set that lie apart from it add no points: the same result as this.
    return area.unionEvenOdd();
}

Polygons BranchSteps::differenceNear(const Polygons& area, const Polygons& forbidden)
{
    if (area.empty() || forbidden.pointCount() < near_cut_points)
    {
        return differenceWhereMet(area, forbidden);
    }
    return differenceWhereMet(area, BranchGeometry::near(forbidden, widenedBox(area, 10)));
}

Polygons BranchSteps::offsetAvoidingStepwise(const Polygons& area, coord_t distance, const Polygons& collision, coord_t safe_step_size, coord_t last_step_offset_without_check,
                                             size_t min_amount_offset, coord_t min_offset_per_step, const Simplify* simplifier)
{
    // The steps and their sizes are BranchGeometry::offsetAvoidingStepwise's.
    bool do_final_difference = last_step_offset_without_check == 0;
    Polygons ret = BranchGeometry::robustUnion(area);
    const Polygons local_collision
        = ret.empty() || collision.pointCount() < near_cut_points ? collision : BranchGeometry::near(collision, widenedBox(ret, std::max<coord_t>(distance, 0) + 10));
    if (distance == 0 || safe_step_size < 0 || last_step_offset_without_check < 0)
    {
        return do_final_difference ? differenceWhereMet(ret, local_collision).unionPolygons() : ret.unionPolygons();
    }

    coord_t step = std::max(min_offset_per_step, safe_step_size);
    coord_t steps = 0;
    if (step > 0)
    {
        steps = last_step_offset_without_check < distance ? (distance - last_step_offset_without_check) / step : 0;
        if (last_step_offset_without_check < distance - steps * step)
        {
            if ((steps + 1) * step <= distance)
            {
                ++steps;
            }
            else
            {
                do_final_difference = true;
            }
        }
        const coord_t extra = distance < last_step_offset_without_check || distance % step != 0 ? 1 : 0;
        const coord_t min_steps = static_cast<coord_t>(std::min<size_t>(min_amount_offset, static_cast<size_t>(std::numeric_limits<coord_t>::max())));
        if (steps + extra < min_steps && min_amount_offset > 1)
        {
            if (distance / min_steps < safe_step_size)
            {
                step = distance / min_steps;
                steps = step == 0 ? 0 : distance / step;
            }
            else
            {
                step = safe_step_size;
                steps = min_steps;
            }
        }
    }

    const int step_distance = offsetDistance(step);
    for (coord_t i = 0; i < steps; ++i)
    {
        ret = ret.offset(step_distance, ClipperLib::jtRound);
        if (! local_collision.empty())
        {
            ret = differenceWhereMet(ret, local_collision);
        }
        ret = ret.unionPolygons();
        if (i % 10 == 7 && simplifier)
        {
            ret = simplifier->polygons(ret);
        }
    }
    ret = ret.offset(offsetDistance(distance - steps * step), ClipperLib::jtRound);
    if (simplifier)
    {
        ret = simplifier->polygons(ret);
    }
    if (do_final_difference && ! local_collision.empty())
    {
        ret = differenceWhereMet(ret, local_collision);
    }
    return ret.unionPolygons();
}

} // namespace plyra

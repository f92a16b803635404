#include "support/tree/branch_geometry.h"

#include "geometry/polygon_utils.h"
#include "infill/infill.h"
#include "support/tree/tree_support_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace plyra
{

namespace
{
//! A length as an offset distance (offsets take 32-bit distances).
int offsetDistance(coord_t distance)
{
    return static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

Polygons BranchGeometry::asPolylines(const Polygons& polygons)
{
    Polygons result;
    for (ConstPolygonRef path : polygons)
    {
        if (path.empty())
        {
            continue;
        }
        PolygonRef line = result.newPoly();
        for (const IntPoint& point : path)
        {
            line.add(point);
        }
        line.add(path.front());
    }
    return result;
}

Polygons BranchGeometry::asPolylines(std::vector<VariableWidthLines> toolpaths)
{
    Polygons result;
    for (const VariableWidthLines& lines : toolpaths)
    {
        for (const ExtrusionLine& line : lines)
        {
            if (line.size() < 2)
            {
                continue;
            }
            PolygonRef path = result.newPoly();
            for (const ExtrusionJunction& junction : line)
            {
                path.add(junction.p);
            }
            if (line.is_closed)
            {
                path.add(line.front().p);
            }
        }
    }
    return result;
}

Polygons BranchGeometry::robustUnion(const Polygons& first, const Polygons& second)
{
    const bool was_empty = first.empty() && second.empty();
    Polygons result = first.unionPolygons(second);
    if (result.empty() && ! was_empty)
    {
        // The union erased areas too thin to have any: keep them as thin bands.
        return asPolylines(first).offsetPolylines(2).unionPolygons(asPolylines(second).offsetPolylines(2));
    }
    return result;
}

namespace
{
//! Below this many points a layer-wide area is read whole: cutting it would cost more than it saves.
constexpr size_t near_cut_points = 64;

AABB widenedBox(const Polygons& area, coord_t distance)
{
    const AABB box(area);
    return AABB(IntPoint(box.min.X - distance, box.min.Y - distance), IntPoint(box.max.X + distance, box.max.Y + distance));
}
} // namespace

BranchGeometry::BoxPlace BranchGeometry::placeOfBox(const Polygons& area, const AABB& box)
{
    bool inside = false;
    for (ConstPolygonRef path : area)
    {
        const size_t count = path.size();
        for (size_t i = 0; i < count; ++i)
        {
            const IntPoint& a = path[i];
            const IntPoint& b = path[i + 1 < count ? i + 1 : 0];
            if (std::max(a.X, b.X) >= box.min.X && std::min(a.X, b.X) <= box.max.X && std::max(a.Y, b.Y) >= box.min.Y && std::min(a.Y, b.Y) <= box.max.Y)
            {
                return BoxPlace::Crossed;
            }
            // Even-odd count of the edges crossing the ray from the box's
            // minimum corner in +X: no edge passes through the box, so the
            // corner lies on none and the count holds for the whole box.
            if ((a.Y > box.min.Y) != (b.Y > box.min.Y))
            {
                const double t = static_cast<double>(box.min.Y - a.Y) / static_cast<double>(b.Y - a.Y);
                if (static_cast<double>(a.X) + t * static_cast<double>(b.X - a.X) > static_cast<double>(box.min.X))
                {
                    inside = ! inside;
                }
            }
        }
    }
    return inside ? BoxPlace::Inside : BoxPlace::Outside;
}

Polygons BranchGeometry::differenceByPlace(const Polygons& area, const Polygons& forbidden)
{
    if (area.empty())
    {
        return Polygons();
    }
    switch (placeOfBox(forbidden, AABB(area)))
    {
    case BoxPlace::Outside:
        // The same clipper run without the far edges: the area comes out
        // resolved and ordered exactly as the full difference gives it.
        return area.difference(Polygons());
    case BoxPlace::Inside:
        return Polygons();
    case BoxPlace::Crossed:
        break;
    }
    return area.difference(forbidden);
}

namespace
{
//! A rational number, its denominator positive.
struct Fraction
{
    __int128 numerator;
    __int128 denominator;
};

bool operator<(const Fraction& a, const Fraction& b)
{
    return a.numerator * b.denominator < b.numerator * a.denominator;
}

/*!
 * One side of an outline that falls and rises once, from its lowest point
 * up: the points after the last one (rising) or before it (read backwards).
 */
class RisingSide
{
public:
    RisingSide(ConstPolygonRef path, bool forward) : path(path), forward(forward)
    {
        while (length < path.size() && at(length).Y >= at(length - 1).Y)
        {
            ++length;
        }
    }

    const IntPoint& at(size_t k) const
    {
        const size_t count = path.size();
        return forward ? path[k == 0 ? count - 1 : k - 1] : path[count - 1 - k];
    }

    size_t size() const { return length; }

    //! The least and greatest X of the side at height y, for y above the lowest point, below the highest and never smaller than at the call before.
    std::pair<Fraction, Fraction> across(coord_t y)
    {
        while (edge + 1 < length && at(edge + 1).Y < y)
        {
            ++edge;
        }
        const IntPoint& below = at(edge);
        const IntPoint& above = at(edge + 1);
        if (above.Y > y)
        {
            const __int128 rise = above.Y - below.Y;
            const Fraction x{ static_cast<__int128>(below.X) * rise + static_cast<__int128>(y - below.Y) * (above.X - below.X), rise };
            return { x, x };
        }
        Fraction least{ above.X, 1 };
        Fraction greatest = least;
        if (edge + 2 < length && at(edge + 2).Y == y)
        {
            const Fraction other{ at(edge + 2).X, 1 };
            least = std::min(least, other);
            greatest = std::max(greatest, other);
        }
        return { least, greatest };
    }

private:
    ConstPolygonRef path;
    bool forward;
    size_t length = 1;
    size_t edge = 0;
};

/*!
 * Whether a path that falls and rises once, ends at its lowest point and
 * has no three points in a line, leaves its lowest point to the right and
 * returns from the left without its two sides meeting: then it crosses
 * nowhere itself. Between two heights where either side has a point both
 * are straight, so the sides keep their order wherever they keep it at
 * those heights.
 */
bool sidesApart(ConstPolygonRef path)
{
    const size_t count = path.size();
    RisingSide right(path, true);
    RisingSide left(path, false);
    const coord_t lowest = right.at(0).Y;
    const coord_t highest = right.at(right.size() - 1).Y;
    if (left.at(left.size() - 1).Y != highest || right.size() + left.size() < count + 2)
    {
        return false;
    }
    // Flat ends: the bottom edge runs to the right, the top one to the left.
    if (path[count - 2].Y == lowest && path[count - 2].X >= path[count - 1].X)
    {
        return false;
    }
    if (right.size() >= 2 && right.at(right.size() - 2).Y == highest && right.at(right.size() - 2).X <= right.at(right.size() - 1).X)
    {
        return false;
    }
    size_t next_right = 1;
    size_t next_left = 1;
    while (true)
    {
        const coord_t y = std::min(right.at(next_right).Y, left.at(next_left).Y);
        if (y >= highest)
        {
            return true;
        }
        if (y > lowest && ! (left.across(y).second < right.across(y).first))
        {
            return false;
        }
        while (next_right + 1 < right.size() && right.at(next_right).Y <= y)
        {
            ++next_right;
        }
        while (next_left + 1 < left.size() && left.at(next_left).Y <= y)
        {
            ++next_left;
        }
    }
}
} // namespace

bool BranchGeometry::resolvedAsIs(const Polygons& area)
{
    if (area.size() != 1)
    {
        return false;
    }
    const ConstPolygonRef path = area[0];
    const size_t count = path.size();
    if (count < 3)
    {
        return false;
    }
    // The run ends the outline at its lowest point: unless the path already
    // does, it comes out turned.
    coord_t lowest = path[0].Y;
    for (const IntPoint& point : path)
    {
        lowest = std::min(lowest, point.Y);
    }
    if (path[count - 1].Y != lowest || path[0].Y == lowest)
    {
        return false;
    }
    size_t turns = 0; // changes between rising and falling, round the closed path
    int first_direction = 0;
    int last_direction = 0;
    __int128 twice_area = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const IntPoint& previous = path[i == 0 ? count - 1 : i - 1];
        const IntPoint& point = path[i];
        const IntPoint& next = path[i + 1 < count ? i + 1 : 0];
        // Three points in a line (or a point repeated): the run drops the middle one.
        const __int128 cross = static_cast<__int128>(point.X - previous.X) * (next.Y - point.Y) - static_cast<__int128>(point.Y - previous.Y) * (next.X - point.X);
        if (cross == 0)
        {
            return false;
        }
        twice_area += static_cast<__int128>(point.X) * next.Y - static_cast<__int128>(next.X) * point.Y;
        const int direction = next.Y > point.Y ? 1 : (next.Y < point.Y ? -1 : 0);
        if (direction == 0)
        {
            continue;
        }
        if (first_direction == 0)
        {
            first_direction = direction;
        }
        else if (direction != last_direction)
        {
            ++turns;
        }
        last_direction = direction;
    }
    if (last_direction != first_direction)
    {
        ++turns;
    }
    return turns == 2 && twice_area > 0 && sidesApart(path);
}

Polygons BranchGeometry::near(const Polygons& area, const AABB& box)
{
    if (box.min.X > box.max.X || box.min.Y > box.max.Y)
    {
        return Polygons();
    }
    // Paths of fewer than three points have no area; the cut refuses them.
    Polygons whole;
    for (ConstPolygonRef path : area)
    {
        if (path.size() >= 3)
        {
            whole.add(path);
        }
    }
    return PolygonUtils::clipPolygonWithAABB(whole, box);
}

Polygons BranchGeometry::differenceNear(const Polygons& area, const Polygons& forbidden)
{
    if (area.empty() || forbidden.pointCount() < near_cut_points)
    {
        return differenceByPlace(area, forbidden);
    }
    return differenceByPlace(area, near(forbidden, widenedBox(area, 10)));
}

Polygons BranchGeometry::intersectionNear(const Polygons& area, const Polygons& other)
{
    if (area.empty() || other.pointCount() < near_cut_points)
    {
        return area.intersection(other);
    }
    const Polygons local = near(other, widenedBox(area, 10));
    if (local.empty())
    {
        return Polygons(); // nothing of the other area near this one
    }
    return area.intersection(local);
}

namespace
{
/*!
 * area minus the collision. Where the collision is far away and area
 * already reads as the difference's clipper run would write it, the run
 * would only copy it: area is kept as it is.
 */
Polygons cutAway(Polygons area, const Polygons& collision)
{
    if (BranchGeometry::resolvedAsIs(area) && BranchGeometry::placeOfBox(collision, AABB(area)) == BranchGeometry::BoxPlace::Outside)
    {
        return area;
    }
    return BranchGeometry::differenceByPlace(area, collision);
}
} // namespace

Polygons BranchGeometry::offsetAvoidingStepwise(const Polygons& area, coord_t distance, const Polygons& collision, coord_t safe_step_size,
                                                coord_t last_step_offset_without_check, size_t min_amount_offset, coord_t min_offset_per_step, const Simplify* simplifier)
{
    bool do_final_difference = last_step_offset_without_check == 0;
    Polygons ret = robustUnion(area);
    // The growth never leaves the area's box widened by distance: only the
    // collision near it takes part in the steps.
    const Polygons local_collision = ret.empty() || collision.pointCount() < near_cut_points ? collision : near(collision, widenedBox(ret, std::max<coord_t>(distance, 0) + 10));
    if (distance == 0 || safe_step_size < 0 || last_step_offset_without_check < 0)
    {
        return do_final_difference ? differenceByPlace(ret, local_collision).unionPolygons() : ret.unionPolygons();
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
                // A step of 0 leaves the whole distance to the final offset.
                steps = step == 0 ? 0 : distance / step;
            }
            else
            {
                step = safe_step_size;
                steps = min_steps;
            }
        }
    }
    // Without a step size to take, the whole distance goes into one offset.

    // A step cuts by the collision only where one of its edges comes
    // near: under a wide overhang most steps of most branches have none
    // near (a branch under the table's top, the leg and the machine's
    // border far away), and there the difference is the grown area as it
    // is, or nothing where the collision surrounds it.
    const int step_distance = offsetDistance(step);
    for (coord_t i = 0; i < steps; ++i)
    {
        ret = ret.offset(step_distance, ClipperLib::jtRound);
        if (! local_collision.empty())
        {
            ret = cutAway(std::move(ret), local_collision);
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
        ret = cutAway(std::move(ret), local_collision);
    }
    return ret.unionPolygons();
}

Polygons BranchGeometry::pushPointsOutside(const Polygons& polylines, const Polygons& area, coord_t max_distance)
{
    Polygons result;
    for (ConstPolygonRef line : polylines)
    {
        Polygon moved;
        for (const IntPoint& point : line)
        {
            if (! area.inside(point, false))
            {
                moved.add(point);
                continue;
            }
            IntPoint border = point;
            PolygonUtils::moveInside(area, border, 0, std::numeric_limits<int64_t>::max());
            const IntPoint to_border = border - point;
            const coord_t distance2 = vSize2(to_border);
            if (distance2 < max_distance * max_distance)
            {
                moved.add(border);
            }
            else
            {
                // Only max_distance toward the border, not onto it.
                const double scale = static_cast<double>(max_distance) / static_cast<double>(static_cast<coord_t>(std::sqrt(static_cast<double>(distance2))));
                moved.add(point + IntPoint(static_cast<coord_t>(static_cast<double>(to_border.X) * scale), static_cast<coord_t>(static_cast<double>(to_border.Y) * scale)));
            }
        }
        if (! moved.empty())
        {
            result.add(moved);
        }
    }
    return result;
}

Polygons BranchGeometry::makeSupportLines(const SierpinskiFillProvider* cross_fill_provider, const Polygons& area, const TreeSupportSettings& settings, bool roof, LayerIndex layer,
                                          coord_t line_distance, bool walls, bool supporting)
{
    if (settings.settings == nullptr)
    {
        throw std::invalid_argument("tree support lines need settings read from a mesh");
    }
    InfillParameters parameters;
    if (supporting)
    {
        parameters.pattern = EFillMethod::GRID;
        parameters.zig_zaggify = settings.zig_zaggify_support && ! roof;
    }
    else if (roof)
    {
        parameters.pattern = settings.roof_pattern;
        parameters.zig_zaggify = settings.roof_pattern == EFillMethod::ZIG_ZAG;
    }
    else
    {
        parameters.pattern = settings.support_pattern;
        parameters.zig_zaggify = settings.zig_zaggify_support;
    }
    parameters.shift = roof ? 0 : line_distance / 2;
    parameters.wall_line_count = walls ? static_cast<size_t>(std::max(0, roof ? settings.support_roof_wall_count : settings.support_wall_count)) : 0;
    if (! roof)
    {
        parameters.connect_zigzags = settings.support_connect_zigzags;
        parameters.skip_some_zags = settings.support_skip_some_zags;
        parameters.zag_skip_count = static_cast<int>(std::clamp<int64_t>(settings.support_zag_skip_count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }

    const std::vector<AngleDegrees>& angles = roof ? settings.support_roof_angles : settings.support_infill_angles;
    if (! angles.empty())
    {
        const int64_t count = static_cast<int64_t>(angles.size());
        parameters.fill_angle = angles[static_cast<size_t>(((layer.value % count) + count) % count)];
    }

    const std::vector<coord_t>& heights = settings.layer_heights;
    const coord_t known = static_cast<coord_t>(heights.size());
    if (layer.value >= 0 && layer.value < known)
    {
        parameters.z = heights[static_cast<size_t>(layer.value)];
    }
    else
    {
        // Beyond the known layers the height keeps rising by one layer height per layer.
        parameters.z = (heights.empty() ? 0 : heights.back()) + (layer.value - known) * settings.layer_height;
    }

    parameters.connect_polygons = false;
    parameters.outer_contour = area;
    parameters.infill_line_width = roof ? settings.support_roof_line_width : settings.support_line_width;
    parameters.line_distance = line_distance;
    parameters.infill_overlap = 0;
    parameters.infill_multiplier = 1;
    parameters.max_resolution = settings.maximum_resolution;
    parameters.max_deviation = settings.maximum_deviation;
    parameters.infill_origin = IntPoint(0, 0);
    parameters.pocket_size = 0;

    Infill infill(parameters);
    std::vector<VariableWidthLines> toolpaths;
    Polygons polygons;
    Polygons lines;
    infill.generate(toolpaths, polygons, lines, *settings.settings, cross_fill_provider, nullptr);

    Polygons result = lines;
    result.add(asPolylines(polygons));
    result.add(asPolylines(std::move(toolpaths)));
    return result;
}

} // namespace plyra

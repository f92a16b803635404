// TreeSupportTipGenerator: tip lines: spacing points along them, classifying
// their points, splitting them by a test on their points.
#include "support/tree/tree_model_volumes.h"
#include "support/tree/tree_support_tip_generator.h"

#include "geometry/aabb.h"
#include "geometry/polygon_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plyra
{

namespace
{
//! The point half way along an open polyline (walking on to the first point after the last).
IntPoint middleOf(ConstPolygonRef line, coord_t length)
{
    // Walks the segments until half the length is used up, then steps back from the end of the
    // last one. For points at 0, 1000 and 3000 on a line, half is 1500; the second segment
    // overshoots by 1500, and 3000 - 1500 gives 1500. The line must not be empty.
    coord_t remaining = length / 2;
    const size_t size = line.size();
    for (size_t i = 0; i < size; ++i)
    {
        const IntPoint& start = line[i];
        const IntPoint& end = line[(i + 1) % size];
        const coord_t segment = vSize(end - start);
        remaining -= segment;
        if (remaining <= 0)
        {
            // A single point makes a segment of length 0 with itself, which would divide by zero
            // below.
            if (segment < 1)
            {
                return end;
            }
            const coord_t overshoot = -remaining;
            return end + (start - end) * overshoot / segment;
        }
    }
    return line.back();
}
} // namespace

// Walks each line and sets a point every spacing, repeating the whole walk with a smaller spacing
// until min_points are reached or the spacing falls under 100 microns. The last walk is kept even
// if it still has too few points.
Polygons TreeSupportTipGenerator::placePointsAlongLines(const Polygons& polylines, coord_t distance, size_t min_points, bool enforce_distance) const
{
    Polygons result;
    for (ConstPolygonRef input : polylines)
    {
        if (input.empty())
        {
            continue;
        }
        const coord_t length = input.polylineLength();
        coord_t spacing = std::max<coord_t>(distance, 100);
        if (length < 2 * distance && min_points <= 1)
        {
            result.add(Polygon({ middleOf(input, length) }));
            continue;
        }

        Polygon path(input);
        const size_t size = path.size();
        // On an open line the far end is its last point; for a closed outline this is replaced
        // below.
        size_t end = size - 1;
        if (size >= 2 && path.front() == path.back())
        {
            // A closed outline: start at one of the two corners farthest apart,
            // so that a thin overhang gets a point at both of its ends.
            size_t first = 0;
            size_t second = size - 1;
            coord_t farthest = 0;
            // Compares every pair of corners, so the cost grows with the square of their number.
            // The last point is left out because it repeats the first.
            for (size_t a = 0; a + 1 < size; ++a)
            {
                for (size_t b = 0; b + 1 < size; ++b)
                {
                    const coord_t distance2 = vSize2(path[a] - path[b]);
                    if (distance2 > farthest)
                    {
                        farthest = distance2;
                        first = a;
                        second = b;
                    }
                }
            }
            Polygon rotated;
            for (size_t i = 0; i + 1 < size; ++i)
            {
                rotated.add(path[(first + i) % (size - 1)]);
            }
            // The rotation skipped the repeated point, so the new start is added again to close
            // the outline and keep its size unchanged.
            rotated.add(rotated.front());
            path = rotated;
            // Finds where the second corner ended up after the rotation. A square has size 5; with
            // corners 1 and 3 chosen this is (5 + 3 - 1 - 1) % 4 = 2, two corners after the new
            // start.
            end = (size + second - first - 1) % (size - 1);
        }

        Polygon line;
        while (line.size() < min_points && spacing >= 100)
        {
            line.clear();
            line.add(path[0]);
            IntPoint current = path[0];
            int index = 0;
            coord_t step = spacing;
            // When one point is enough and the far end lies within one spacing of the start, the
            // far end is treated as already placed, so no extra point is forced there.
            bool end_added = min_points <= 1 && vSize2(path[0] - path[end]) <= spacing * spacing;
            while (true)
            {
                GivenDistPoint next;
                if (! PolygonUtils::getNextPointWithDistance(current, step, path, index, 0, next) || next.pos < 0 || static_cast<size_t>(next.pos) >= size - 1)
                {
                    break; // points on the closing segment are never used
                }
                // Only a closed outline gets here, as an open line has its far end at the last
                // point and leaves the loop before it. The walk places the far corner exactly
                // instead of stepping past it, then goes on from there along the other side.
                if (! end_added && static_cast<size_t>(next.pos) >= end)
                {
                    line.add(path[end]);
                    current = path[end];
                    index = static_cast<int>(end);
                    end_added = true;
                    continue;
                }
                coord_t nearest2 = std::numeric_limits<coord_t>::max();
                if (enforce_distance)
                {
                    // All earlier points are checked, not just the last one, because a bent line
                    // or the return side of a thin outline can come back close to points placed
                    // long before.
                    for (const IntPoint& placed : line)
                    {
                        nearest2 = std::min(nearest2, vSize2(next.location - placed));
                    }
                }
                if (! enforce_distance || nearest2 >= spacing * spacing)
                {
                    line.add(next.location);
                    current = next.location;
                    index = next.pos;
                    step = spacing;
                }
                else if (next.location == current)
                {
                    if (step > 2 * spacing)
                    {
                        break; // stuck
                    }
                    step += spacing;
                }
                else
                {
                    // Too close to an earlier point: walk on without placing one.
                    step = std::max<coord_t>(static_cast<coord_t>(static_cast<double>(spacing) - std::sqrt(static_cast<double>(nearest2))), 100);
                    current = next.location;
                    index = next.pos;
                }
            }
            // An open line leaves the loop before its last point, so that end is placed here.
            if (! end_added)
            {
                line.add(path[end]);
            }
            // The next walk, if there is one, is 10 percent denser: 1000, 900, 810 and so on.
            // Starting at the minimum of 100 leaves 90, so there is just one walk.
            spacing = static_cast<coord_t>(static_cast<double>(spacing) * 0.9);
        }
        result.add(line);
    }
    return result;
}

// Collects marks on each line, namely its ends and its crossings with the others, sorts them by
// their distance along the line and fills the gaps between them evenly. For marks at 0, 2000 and
// 5000 and a max_distance of 2000, the first gap stays empty and the second gets one point at
// 3500.
Polygons TreeSupportTipGenerator::spreadPointsAlongLines(const Polygons& polylines, coord_t max_distance, coord_t short_line)
{
    // A point of a line: how far along the line it lies, and where.
    struct Mark
    {
        coord_t position;
        IntPoint point;
    };
    const size_t count = polylines.size();
    // The length along each line up to each of its points.
    std::vector<std::vector<coord_t>> along(count);
    std::vector<AABB> boxes;
    boxes.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        ConstPolygonRef line = polylines[i];
        coord_t walked = 0;
        for (size_t k = 0; k < line.size(); ++k)
        {
            walked += k == 0 ? 0 : vSize(line[k] - line[k - 1]);
            along[i].push_back(walked);
        }
        boxes.emplace_back(line);
    }

    // Where two lines cross (the lines of a grid), one point serves both:
    // computed once, so that both lines hold the very same point.
    std::vector<std::vector<Mark>> crossings(count);
    for (size_t i = 0; i < count; ++i)
    {
        for (size_t j = i + 1; j < count; ++j)
        {
            // Lines whose boxes do not touch cannot cross, which saves comparing all their
            // segments. An empty line has no usable box and is skipped first.
            if (polylines[i].empty() || polylines[j].empty() || boxes[i].max.X < boxes[j].min.X || boxes[j].max.X < boxes[i].min.X || boxes[i].max.Y < boxes[j].min.Y
                || boxes[j].max.Y < boxes[i].min.Y)
            {
                continue;
            }
            ConstPolygonRef a = polylines[i];
            ConstPolygonRef b = polylines[j];
            for (size_t k = 1; k < a.size(); ++k)
            {
                for (size_t m = 1; m < b.size(); ++m)
                {
                    const IntPoint r = a[k] - a[k - 1];
                    const IntPoint q = b[m] - b[m - 1];
                    const double denominator = static_cast<double>(r.X) * static_cast<double>(q.Y) - static_cast<double>(r.Y) * static_cast<double>(q.X);
                    // Segments of zero length end up here as well. Lines that run on top of each
                    // other therefore get no shared mark from those segments.
                    if (denominator == 0.0)
                    {
                        continue; // parallel
                    }
                    const IntPoint start = b[m - 1] - a[k - 1];
                    // t and u are the fractions along the two segments at which they meet. For a
                    // from (0, 0) to (1000, 0) and b from (400, -300) to (400, 300), t is 0.4 and
                    // u is 0.5, so the point is (400, 0), at 400 on a and 300 on b.
                    const double t = (static_cast<double>(start.X) * static_cast<double>(q.Y) - static_cast<double>(start.Y) * static_cast<double>(q.X)) / denominator;
                    const double u = (static_cast<double>(start.X) * static_cast<double>(r.Y) - static_cast<double>(start.Y) * static_cast<double>(r.X)) / denominator;
                    // Both ends count as part of a segment, so a crossing at a corner can be found
                    // by two neighbouring segments; the repeated mark is dropped when the line is
                    // built.
                    if (t < 0.0 || t > 1.0 || u < 0.0 || u > 1.0)
                    {
                        continue;
                    }
                    const IntPoint point = a[k - 1] + IntPoint(std::llround(t * static_cast<double>(r.X)), std::llround(t * static_cast<double>(r.Y)));
                    crossings[i].push_back({ along[i][k - 1] + vSize(point - a[k - 1]), point });
                    crossings[j].push_back({ along[j][m - 1] + vSize(point - b[m - 1]), point });
                }
            }
        }
    }

    // The point at a length along a line.
    const auto pointAt = [&](size_t i, coord_t position) {
        ConstPolygonRef line = polylines[i];
        const std::vector<coord_t>& lengths = along[i];
        // Finds the first corner that lies beyond the position. With lengths 0, 1000 and 3000,
        // position 1500 gives k = 2, and the point is 500 microns into the segment of 2000. A
        // position at the full length has no such corner and gives the last point.
        const size_t k = static_cast<size_t>(std::upper_bound(lengths.begin(), lengths.end(), position) - lengths.begin());
        if (k == 0)
        {
            return line[0];
        }
        if (k >= line.size())
        {
            return line.back();
        }
        const coord_t segment = lengths[k] - lengths[k - 1];
        return segment < 1 ? line[k] : line[k - 1] + (line[k] - line[k - 1]) * (position - lengths[k - 1]) / segment;
    };

    // Crossings are found in whole microns: a gap this much over the distance asked for needs no point of its own.
    constexpr coord_t slack = 25;
    // The step is a divisor below, so it must not be 0.
    const coord_t step = std::max<coord_t>(max_distance, 1);
    Polygons result;
    for (size_t i = 0; i < count; ++i)
    {
        ConstPolygonRef input = polylines[i];
        if (input.empty())
        {
            continue;
        }
        const coord_t length = along[i].back();
        if (length < 2 * short_line || input.size() < 2)
        {
            result.add(Polygon({ middleOf(input, length) }));
            continue;
        }
        // The marks of a line are used only once, so they can be moved out. Both ends are added
        // without checking whether a crossing already lies on them, since repeats are dropped
        // later.
        std::vector<Mark> marks = std::move(crossings[i]);
        marks.push_back({ 0, input[0] });
        marks.push_back({ length, input.back() });
        std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.position < b.position; });
        Polygon line;
        for (size_t k = 0; k < marks.size(); ++k)
        {
            if (k > 0)
            {
                const coord_t gap = marks[k].position - marks[k - 1].position;
                // Rounds up to the number of equal pieces. For a step of 2000, a gap of 2020 stays
                // whole thanks to the slack, 2030 is split in two, and 5000 gives 6999 / 2000 = 3
                // pieces with points at 1666 and 3333.
                const coord_t segments = gap > step + slack ? (gap + step - 1) / step : 1;
                for (coord_t n = 1; n < segments; ++n)
                {
                    line.add(pointAt(i, marks[k - 1].position + gap * n / segments));
                }
            }
            if (line.empty() || line.back() != marks[k].point)
            {
                line.add(marks[k].point);
            }
        }
        if (line.size() > 1 && input.back() == input.front() && line.back() == line.front())
        {
            line.pop_back(); // a closed line: its start and end are one point
        }
        result.add(line);
    }
    return result;
}

// Tries the kinds of support from best to weakest, so the first one that fits is the status kept.
// Reordering the tests would give points a lower status than they could have.
std::vector<TreeSupportTipGenerator::ClassifiedLine> TreeSupportTipGenerator::classifyLinePoints(Polygons polylines, LayerIndex layer) const
{
    const coord_t tip_radius = config.getRadius(0, 0.0);
    const bool min_xy = ! xy_overrides;
    const bool plate = config.rest_preference != RestPreference::GRACEFUL;
    const bool model = config.may_rest_on_model;
    // The border counts as inside the avoidance, so a point lying exactly on it is not accepted.
    const auto outside = [&](const IntPoint& point, AvoidanceKind kind, bool to_model) { return ! volumes.getAvoidance(tip_radius, layer, kind, to_model, min_xy).inside(point, true); };

    std::vector<ClassifiedLine> result;
    for (ConstPolygonRef polyline : polylines)
    {
        ClassifiedLine run;
        for (const IntPoint& point : polyline)
        {
            LineStatus status = LineStatus::Unplaceable;
            if (plate && outside(point, AvoidanceKind::FastMoveNoHoles, false))
            {
                status = LineStatus::PlateRestSafe;
            }
            else if (plate && outside(point, AvoidanceKind::FastMove, false))
            {
                status = LineStatus::PlateRest;
            }
            else if (model && outside(point, AvoidanceKind::FastMoveNoHoles, true))
            {
                status = LineStatus::ModelRestGraciousSafe;
            }
            else if (model && outside(point, AvoidanceKind::FastMove, true))
            {
                status = LineStatus::ModelRestGracious;
            }
            else if (model && outside(point, AvoidanceKind::CollisionOnly, true))
            {
                status = LineStatus::ModelRest;
            }
            // An unplaceable point ends the current run and is itself left out. A line whose
            // second of four points has no support becomes two runs, one of a single point and one
            // of two.
            if (status == LineStatus::Unplaceable)
            {
                if (! run.empty())
                {
                    result.push_back(std::move(run));
                    // After the move the content of the run is unspecified, so it is cleared
                    // before it takes points again.
                    run.clear();
                }
                continue;
            }
            run.emplace_back(point, status);
        }
        if (! run.empty())
        {
            result.push_back(std::move(run));
        }
    }
    return result;
}

Polygons TreeSupportTipGenerator::linesToPolylines(std::vector<ClassifiedLine> lines)
{
    Polygons result;
    for (const ClassifiedLine& line : lines)
    {
        // Each run becomes one path in the same order, including runs of a single point, so the
        // index of a path still matches that of its line.
        PolygonRef path = result.newPoly();
        for (const PointStatus& point : line)
        {
            path.add(point.first);
        }
    }
    lines.clear();
    return result;
}

std::pair<std::vector<TreeSupportTipGenerator::ClassifiedLine>, std::vector<TreeSupportTipGenerator::ClassifiedLine>>
    TreeSupportTipGenerator::splitByStatus(std::vector<ClassifiedLine> lines, const PointTest& test)
{
    std::vector<ClassifiedLine> holding;
    std::vector<ClassifiedLine> failing;
    for (const ClassifiedLine& line : lines)
    {
        // Each line starts out on the holding side. If its first point fails the test, the side
        // flips while the run is still empty and nothing is stored. Results of true, true, false,
        // true give two holding runs, of two points and one, and a failing run of one.
        bool side = true;
        ClassifiedLine run;
        for (const PointStatus& point : line)
        {
            if (test(point) != side)
            {
                if (! run.empty())
                {
                    (side ? holding : failing).push_back(std::move(run));
                    run.clear();
                }
                side = ! side;
            }
            run.push_back(point);
        }
        // The last run has no change of side after it, so it has to be stored here.
        if (! run.empty())
        {
            (side ? holding : failing).push_back(std::move(run));
        }
    }
    return { std::move(holding), std::move(failing) };
}

// Returns a function that holds a pointer to this generator and reads its settings and volumes on
// each call, so it must not outlive the generator.
TreeSupportTipGenerator::PointTest TreeSupportTipGenerator::getEvaluatePointForNextLayerFunction(const SliceDataStorage&, LayerIndex layer) const
{
    const LayerIndex below(layer.value - 1);
    return [this, below](const PointStatus& point) {
        const coord_t tip_radius = config.getRadius(0, 0.0);
        const bool min_xy = ! xy_overrides;
        const auto outside = [&](AvoidanceKind kind, bool to_model) { return ! volumes.getAvoidance(tip_radius, below, kind, to_model, min_xy).inside(point.first, true); };
        if (config.rest_preference != RestPreference::GRACEFUL)
        {
            // Every point is tried against the plate first, so one that rests on the model here
            // also passes if the plate is within reach one layer down. A PlateRestSafe point has
            // to meet the stricter hole-free avoidance and does not slip to PlateRest.
            if (outside(point.second == LineStatus::PlateRestSafe ? AvoidanceKind::FastMoveNoHoles : AvoidanceKind::FastMove, false))
            {
                return true;
            }
        }
        // A point meant for the plate is not allowed to fall back on the model: once the plate
        // test has failed, the answer is no.
        if (! config.may_rest_on_model || point.second == LineStatus::PlateRest || point.second == LineStatus::PlateRestSafe)
        {
            return false;
        }
        switch (point.second)
        {
        case LineStatus::ModelRestGraciousSafe:
            return outside(AvoidanceKind::FastMoveNoHoles, true);
        case LineStatus::ModelRestGracious:
            return outside(AvoidanceKind::FastMove, true);
        // Reached by ModelRest points, since Unplaceable is never stored; they only have to stay
        // out of the collision on the layer below.
        default:
            return outside(AvoidanceKind::CollisionOnly, true);
        }
    };
}

} // namespace plyra

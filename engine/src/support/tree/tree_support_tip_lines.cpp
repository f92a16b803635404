// TreeSupportTipGenerator: tip lines: spacing points along them, classifying
// their points, splitting them by a test on their points.
#include "support/tree/tree_model_volumes.h"
#include "support/tree/tree_support_tip_generator.h"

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
        size_t end = size - 1;
        if (size >= 2 && path.front() == path.back())
        {
            // A closed outline: start at one of the two corners farthest apart,
            // so that a thin overhang gets a point at both of its ends.
            size_t first = 0;
            size_t second = size - 1;
            coord_t farthest = 0;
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
            rotated.add(rotated.front());
            path = rotated;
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
            bool end_added = min_points <= 1 && vSize2(path[0] - path[end]) <= spacing * spacing;
            while (true)
            {
                GivenDistPoint next;
                if (! PolygonUtils::getNextPointWithDistance(current, step, path, index, 0, next) || next.pos < 0 || static_cast<size_t>(next.pos) >= size - 1)
                {
                    break; // points on the closing segment are never used
                }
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
            if (! end_added)
            {
                line.add(path[end]);
            }
            spacing = static_cast<coord_t>(static_cast<double>(spacing) * 0.9);
        }
        result.add(line);
    }
    return result;
}

Polygons TreeSupportTipGenerator::spreadPointsAlongLines(const Polygons& polylines, coord_t max_distance, coord_t short_line)
{
    Polygons result;
    for (ConstPolygonRef input : polylines)
    {
        if (input.empty())
        {
            continue;
        }
        const coord_t length = input.polylineLength();
        if (length < 2 * short_line || input.size() < 2)
        {
            result.add(Polygon({ middleOf(input, length) }));
            continue;
        }
        const coord_t segments = std::max<coord_t>(1, (length + std::max<coord_t>(max_distance, 1) - 1) / std::max<coord_t>(max_distance, 1));
        Polygon line;
        line.add(input[0]);
        // Walk the line once, dropping a point each time the walked length passes the next mark.
        coord_t walked = 0;
        coord_t next = 1;
        for (size_t i = 1; i < input.size() && next < segments; ++i)
        {
            const IntPoint& start = input[i - 1];
            const IntPoint& end = input[i];
            const coord_t segment = vSize(end - start);
            while (next < segments)
            {
                const coord_t mark = static_cast<coord_t>(static_cast<double>(length) * static_cast<double>(next) / static_cast<double>(segments));
                if (mark > walked + segment)
                {
                    break;
                }
                const coord_t into = mark - walked;
                line.add(segment < 1 ? start : start + (end - start) * into / segment);
                ++next;
            }
            walked += segment;
        }
        if (input.back() != input.front() || line.size() < 2)
        {
            line.add(input.back());
        }
        result.add(line);
    }
    return result;
}

std::vector<TreeSupportTipGenerator::ClassifiedLine> TreeSupportTipGenerator::classifyLinePoints(Polygons polylines, LayerIndex layer) const
{
    const coord_t tip_radius = config.getRadius(0, 0.0);
    const bool min_xy = ! xy_overrides;
    const bool plate = config.rest_preference != RestPreference::GRACEFUL;
    const bool model = config.may_rest_on_model;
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
            if (status == LineStatus::Unplaceable)
            {
                if (! run.empty())
                {
                    result.push_back(std::move(run));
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
        if (! run.empty())
        {
            (side ? holding : failing).push_back(std::move(run));
        }
    }
    return { std::move(holding), std::move(failing) };
}

TreeSupportTipGenerator::PointTest TreeSupportTipGenerator::getEvaluatePointForNextLayerFunction(const SliceDataStorage&, LayerIndex layer) const
{
    const LayerIndex below(layer.value - 1);
    return [this, below](const PointStatus& point) {
        const coord_t tip_radius = config.getRadius(0, 0.0);
        const bool min_xy = ! xy_overrides;
        const auto outside = [&](AvoidanceKind kind, bool to_model) { return ! volumes.getAvoidance(tip_radius, below, kind, to_model, min_xy).inside(point.first, true); };
        if (config.rest_preference != RestPreference::GRACEFUL)
        {
            if (outside(point.second == LineStatus::PlateRestSafe ? AvoidanceKind::FastMoveNoHoles : AvoidanceKind::FastMove, false))
            {
                return true;
            }
        }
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
        default:
            return outside(AvoidanceKind::CollisionOnly, true);
        }
    };
}

} // namespace plyra

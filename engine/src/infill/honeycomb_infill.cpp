// HoneycombGenerator: infill of regular hexagonal cells, each row drawn by two mirrored zigzags.
#include "infill/honeycomb_infill.h"

#include "geometry/aabb.h"
#include "utils/logoutput.h"

#include <cmath>
#include <cstdint>

namespace plyra
{

HoneycombGenerator::HoneycombGenerator(bool zig_zaggify, coord_t line_distance, const IntPoint& infill_origin, double angle, coord_t line_width)
    : zig_zaggify(zig_zaggify), line_distance(line_distance), infill_origin(infill_origin), angle(angle), line_width(line_width)
{
}

coord_t HoneycombGenerator::cellWidth(coord_t line_distance)
{
    return static_cast<int32_t>(static_cast<double>(line_distance) * 4.42);
}

// A third of the cell width is the hexagon's side in whole microns, and √3 sides are its height:
// 4420 gives 1473 and 2551.
coord_t HoneycombGenerator::rowHeight(coord_t cell_width)
{
    return static_cast<coord_t>(static_cast<double>(cell_width / 3) * std::sqrt(3.0));
}

// Results are truncated to whole microns, so turning a point there and back need not return it
// exactly.
IntPoint HoneycombGenerator::rotateAroundOrigin(const IntPoint& p, double rotation) const
{
    const double dx = static_cast<double>(p.X - infill_origin.X);
    const double dy = static_cast<double>(p.Y - infill_origin.Y);
    const double c = std::cos(rotation);
    const double s = std::sin(rotation);
    return IntPoint(infill_origin.X + static_cast<coord_t>(dx * c - dy * s), infill_origin.Y + static_cast<coord_t>(dx * s + dy * c));
}

void HoneycombGenerator::generate(Polygons& result_lines, const Polygons& outline)
{
    // Below 1 µm there is no cell; above the bound the cell width leaves 32 bits.
    if (line_distance < 1 || line_distance > 400000000)
    {
        return;
    }
    // Only this copy is turned, and only to find the box the cells must cover. Clipping uses the
    // unturned outline, with each pattern point turned by +angle, so rounding in the copy does not
    // reach the lines.
    Polygons turned = outline;
    if (angle != 0)
    {
        for (PolygonRef path : turned)
        {
            for (IntPoint& p : path)
            {
                p = rotateAroundOrigin(p, -angle);
            }
        }
    }
    const AABB box(turned);
    if (box.min.X > box.max.X)
    {
        return; // an outline without points has no grid
    }

    // With the origin at 0, a cell 4420 wide and box.min.X = -5000, the count is ceil(1.13 + 1) =
    // 3 and min_x is -13260. Stepping in whole cells keeps the pattern tied to infill_origin,
    // wherever the outline lies.
    const coord_t cell_width = cellWidth(line_distance);
    const coord_t row_height = rowHeight(cell_width);
    const IntPoint& o = infill_origin;
    const float w = static_cast<float>(cell_width);
    const float h = static_cast<float>(row_height);
    // Whole cells from the origin outward, at least one beyond the box on every side.
    min_x = static_cast<coord_t>(static_cast<float>(o.X) - std::ceil(static_cast<float>(o.X - box.min.X) / w + 1.0f) * w);
    min_y = static_cast<coord_t>(static_cast<float>(o.Y) - std::ceil(static_cast<float>(o.Y - box.min.Y) / h + 1.0f) * h);
    max_x = static_cast<coord_t>(static_cast<float>(o.X) + std::ceil(static_cast<float>(box.max.X - o.X) / w + 1.0f) * w);
    max_y = static_cast<coord_t>(static_cast<float>(o.Y) + std::ceil(static_cast<float>(box.max.Y - o.Y) / h + 1.0f) * h);

    // Far too fine a line distance for the area would walk for hours.
    const double points = (static_cast<double>(max_x - min_x) / static_cast<double>(cell_width) + 1.0) * (static_cast<double>(max_y - min_y) / static_cast<double>(row_height) + 1.0) * 8.0;
    // The factor 8 in the estimate is two zigzags per row with four points per cell.
    if (points > max_walk_points)
    {
        logError("Honeycomb infill: an infill line distance of %lld microns is too fine for an area %lld x %lld microns; no honeycomb lines there.\n",
                 static_cast<long long>(line_distance), static_cast<long long>(box.max.X - box.min.X), static_cast<long long>(box.max.Y - box.min.Y));
        return;
    }
    generateCells(result_lines, outline, cell_width, row_height);
    if (zig_zaggify)
    {
        connectChainEnds(result_lines, outline);
    }
}

void HoneycombGenerator::generateCells(Polygons& result_lines, const Polygons& outline, coord_t cell_width, coord_t row_height)
{
    if (cell_width < 3 || row_height < 1)
    {
        return; // no cell side to draw, and rows would not advance
    }
    const coord_t side = cell_width / 3;
    // A point inside this area is at least about a cell side from the outline. The longest pattern
    // segment measures side + 2k, so no part of it is further than half that from an end: with
    // side 1473 and k 110 that is 847, well below 1473.
    const Polygons shrunk = outline.offset(static_cast<int>(-side), ClipperLib::jtMiter, 1.2);
    // Horizontal walls are drawn twice, each line half a line width off the true edge. k moves the
    // corners along x so that the slants stay near 60°: a cell 4420 wide with line width 400 rises
    // 875 over 517, where without k it would be 875 over 737, about 50°.
    const coord_t half = static_cast<coord_t>(static_cast<double>(line_width) * 0.5);
    const coord_t k = static_cast<coord_t>(static_cast<double>(line_width) * 0.275);

    bool has_previous = false;
    IntPoint previous;
    bool previous_inside = false;
    int line_number = 0;
    const auto addChainEnd = [&](const IntPoint& end) { chains.addCrossing(end, line_number); };

    const auto walk = [&](IntPoint p)
    {
        if (angle != 0)
        {
            p = rotateAroundOrigin(p, angle);
        }
        const bool inside = shrunk.inside(p, false);
        if (has_previous)
        {
            if (inside && previous_inside)
            {
                // Both ends at least a cell side inside: the segment cannot leave the area.
                result_lines.add(Polygon({ previous, p }));
            }
            else
            {
                // Also reached when both ends lie outside the shrunken area, since such a segment
                // may still run through the outline, possibly in several pieces.
                Polygons segment;
                segment.add(Polygon({ previous, p }));
                const Polygons pieces = outline.intersectionPolyLines(segment, true);
                for (ConstPolygonRef piece : pieces)
                {
                    if (piece.size() < 2)
                    {
                        continue;
                    }
                    result_lines.add(Polygon({ piece[0], piece[1] }));
                    if (! zig_zaggify)
                    {
                        continue;
                    }
                    for (const IntPoint& point : piece)
                    {
                        if ((point == previous || point == p) && outline.inside(point, false))
                        {
                            continue; // the segment's own point, not a crossing of the outline
                        }
                        addChainEnd(point);
                    }
                }
            }
        }
        previous = p;
        previous_inside = inside;
        has_previous = true;
    };

    for (coord_t row = min_y; row < max_y; row += row_height)
    {
        for (const coord_t sign : { coord_t(-1), coord_t(1) })
        {
            const coord_t y_low = row + sign * half;
            const coord_t y_high = row + sign * (row_height / 2 - half);
            // Each zigzag is a line of its own: without the reset its first point would be joined
            // to the far end of the one before.
            has_previous = false;
            chains.startLine();
            for (coord_t x = min_x; x < max_x; x += cell_width)
            {
                // Low, high, high, low makes one period. The segment from the last point to the
                // next cell's first runs along y_low, so the zigzag is unbroken.
                walk(IntPoint(x + cell_width / 3 + k, y_low));
                walk(IntPoint(x + cell_width / 2 - k, y_high));
                walk(IntPoint(x + 5 * cell_width / 6 + k, y_high));
                walk(IntPoint(x + cell_width - k, y_low));
            }
            ++line_number;
        }
    }
}

void HoneycombGenerator::connectChainEnds(Polygons& result_lines, const Polygons& outline)
{
    if (chains.empty() || outline.empty())
    {
        return;
    }
    // The qualification is needed: inside the class the plain name finds this member, which hides
    // the free function. SEGMENTS matches the two-point lines that generateCells adds.
    plyra::connectChainEnds(chains, outline, ConnectorOutput::SEGMENTS, result_lines);
}

} // namespace plyra

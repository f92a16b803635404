// Infill test helpers: shapes, a generated fill and the check that a fill stays inside its area.
#pragma once

#include "infill/infill.h"
#include "testsupport/wall_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace plyra::test
{

//! A regular polygon of `corners` corners around (cx, cy), counter-clockwise; clockwise when `hole`.
inline Polygon circle(coord_t cx, coord_t cy, coord_t radius, int corners = 64, bool hole = false)
{
    Polygon result;
    for (int i = 0; i < corners; ++i)
    {
        const double angle = 2.0 * M_PI * (hole ? -i : i) / corners;
        result.add(IntPoint(cx + std::llround(radius * std::cos(angle)), cy + std::llround(radius * std::sin(angle))));
    }
    return result;
}

//! A disc of radius 20 mm with a hole of radius 8 mm, centred on (20 mm, 20 mm).
inline Polygons circleWithHole()
{
    Polygons result;
    result.add(circle(20000, 20000, 20000));
    result.add(circle(20000, 20000, 8000, 32, true));
    return result;
}

//! What one call of Infill::generate made.
struct InfillResult
{
    std::vector<VariableWidthLines> toolpaths;
    Polygons polygons;
    Polygons lines;

    size_t toolpathLineCount() const
    {
        size_t count = 0;
        for (const VariableWidthLines& group : toolpaths)
        {
            count += group.size();
        }
        return count;
    }
};

//! Parameters for a plain fill: line width 0.4 mm, 2 mm apart, simplification as the wall fixture.
inline InfillParameters plainParameters(EFillMethod pattern, const Polygons& area)
{
    InfillParameters parameters;
    parameters.pattern = pattern;
    parameters.outer_contour = area;
    parameters.infill_line_width = 400;
    parameters.line_distance = 2000;
    parameters.max_resolution = 250;
    parameters.max_deviation = 25;
    return parameters;
}

//! Generates with the wall fixture's mesh (or none) and its settings.
inline InfillResult generateInfill(const InfillParameters& parameters, WallPrint& print, bool with_mesh = true, const SierpinskiFillProvider* provider = nullptr)
{
    InfillResult result;
    Infill infill(parameters);
    infill.generate(result.toolpaths, result.polygons, result.lines, print.print.group, provider, with_mesh ? print.mesh.get() : nullptr);
    return result;
}

/*!
 * Whether every point of every path, and points every 0.1 mm along each
 * segment, lie in the area grown by `tolerance` microns.
 */
inline void expectInside(const Polygons& area, const Polygons& paths, bool closed, coord_t tolerance = 15)
{
    const Polygons grown = area.offset(static_cast<int>(tolerance));
    for (size_t path_idx = 0; path_idx < paths.size(); ++path_idx)
    {
        const ConstPolygonRef path = paths[path_idx];
        const size_t segment_count = closed ? path.size() : (path.empty() ? 0 : path.size() - 1);
        for (size_t i = 0; i < segment_count; ++i)
        {
            const IntPoint a = path[i];
            const IntPoint b = path[(i + 1) % path.size()];
            const coord_t steps = std::max<coord_t>(1, vSize(b - a) / 100);
            for (coord_t step = 0; step <= steps; ++step)
            {
                const IntPoint p = a + (b - a) * step / steps;
                if (! grown.inside(p, true))
                {
                    ADD_FAILURE() << "path " << path_idx << " leaves the area at (" << p.X << ", " << p.Y << ")";
                    return;
                }
            }
        }
    }
}

//! expectInside for every output of a fill; tool paths count as open lines of their junctions.
inline void expectInside(const Polygons& area, const InfillResult& result, coord_t tolerance = 15)
{
    expectInside(area, result.lines, false, tolerance);
    expectInside(area, result.polygons, true, tolerance);
    Polygons wall_lines;
    for (const VariableWidthLines& group : result.toolpaths)
    {
        for (const ExtrusionLine& line : group)
        {
            Polygon junctions = line.toPolygon();
            if (line.is_closed && ! junctions.empty())
            {
                junctions.add(junctions.front());
            }
            wall_lines.add(junctions);
        }
    }
    expectInside(area, wall_lines, false, tolerance);
}

} // namespace plyra::test

// Infill pattern benchmark: Infill::generate for every pattern on a
// 200 × 200 mm square at 20 % (line distance 2 mm) and 100 % (0.4 mm) with
// lines of 0.4 mm and one infill wall; then concentric rings side by side
// and 0.8 and 2 mm apart (a roof) on a ragged disc, the union of small tips
// on a 1 mm grid as tree support draws a contact roof, 200 mm across (60 mm
// in the short mode).
// Prints seconds and the count of lines made; asserts nothing.
//
// Usage: bench_infill_patterns
#include "bench_mode.h"
#include "print_settings.h"
#include "infill/infill.h"
#include "settings/settings_base.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace plyra;

namespace
{

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

//! The wall keys the infill walls, gap lines and concentric rings read.
void setInfillSettings(SettingsBaseVirtual& settings)
{
    bench::setSlicingStageSettings(settings);
    const std::map<std::string, std::string> values = {
        { "wall_line_width_0", "0.4" }, { "wall_line_width_x", "0.4" }, { "min_feature_size", "0.1" }, { "min_bead_width", "0.2" },
        { "min_wall_line_width", "0.2" }, { "fill_outline_gaps", "true" }, { "wall_transition_length", "0.4" }, { "wall_transition_angle", "10" },
        { "wall_distribution_count", "1" }, { "wall_transition_filter_distance", "100" }, { "wall_transition_filter_deviation", "0.1" },
        { "min_even_wall_line_width", "0.34" }, { "min_odd_wall_line_width", "0.34" }, { "meshfix_maximum_resolution", "0.25" },
        { "meshfix_maximum_deviation", "0.025" }, { "meshfix_maximum_extrusion_area_deviation", "50000" },
    };
    for (const auto& [key, value] : values)
    {
        settings.setSetting(key, value);
    }
}

struct Pattern
{
    const char* name;
    EFillMethod method;
    bool connected;
};

//! The parameters both parts of the benchmark share: 0.4 mm lines, the bundled resolution.
InfillParameters fillParameters(EFillMethod pattern, const Polygons& contour, coord_t line_distance)
{
    InfillParameters parameters;
    parameters.pattern = pattern;
    parameters.outer_contour = contour;
    parameters.infill_line_width = 400;
    parameters.line_distance = line_distance;
    parameters.max_resolution = 250;
    parameters.max_deviation = 25;
    parameters.z = 10000;
    return parameters;
}

//! One fill, timed: its seconds and how many lines, polygons and variable-width lines it made.
std::pair<double, size_t> timeFill(const InfillParameters& parameters, const SettingsBase& settings)
{
    std::vector<VariableWidthLines> toolpaths;
    Polygons polygons;
    Polygons lines;
    const auto start = std::chrono::steady_clock::now();
    Infill(parameters).generate(toolpaths, polygons, lines, settings);
    const double elapsed = seconds(start);
    size_t count = lines.size() + polygons.size();
    for (const VariableWidthLines& group : toolpaths)
    {
        count += group.size();
    }
    return { elapsed, count };
}

} // namespace

int main()
{
    try
    {
        SettingsBase settings;
        setInfillSettings(settings);

        Polygons square;
        square.add(Polygon({ IntPoint(0, 0), IntPoint(200000, 0), IntPoint(200000, 200000), IntPoint(0, 200000) }));

        const std::vector<Pattern> patterns = {
            { "lines", EFillMethod::LINES, false },
            { "lines connected", EFillMethod::LINES, true },
            { "grid", EFillMethod::GRID, false },
            { "grid connected", EFillMethod::GRID, true },
            { "cubic", EFillMethod::CUBIC, false },
            { "tetrahedral", EFillMethod::TETRAHEDRAL, false },
            { "quarter_cubic", EFillMethod::QUARTER_CUBIC, false },
            { "triangles", EFillMethod::TRIANGLES, false },
            { "trihexagon", EFillMethod::TRIHEXAGON, false },
            { "zigzag", EFillMethod::ZIG_ZAG, false },
            { "concentric", EFillMethod::CONCENTRIC, false },
            { "gyroid", EFillMethod::GYROID, false },
            { "honeycomb", EFillMethod::HONEYCOMB, false },
        };

        std::printf("Infill::generate on a 200 x 200 mm square, line width 0.4 mm, one infill wall\n");
        std::printf("%-18s %8s %10s %10s\n", "pattern", "density", "seconds", "lines");
        for (const Pattern& pattern : patterns)
        {
            std::vector<std::pair<const char*, coord_t>> densities = { { "20 %", 2000 }, { "100 %", 400 } };
            if (plyra::bench::benchShort())
            {
                densities.resize(1);
            }
            for (const auto& [density, line_distance] : densities)
            {
                InfillParameters parameters = fillParameters(pattern.method, square, line_distance);
                parameters.zig_zaggify = pattern.connected;
                parameters.connect_lines = pattern.connected;
                parameters.wall_line_count = 1;
                const auto [elapsed, count] = timeFill(parameters, settings);
                std::printf("%-18s %8s %10.3f %10zu\n", pattern.name, density, elapsed, count);
                std::fflush(stdout);
            }
        }

        const coord_t radius = plyra::bench::benchShort() ? 30000 : 100000;
        Polygons tips;
        for (coord_t x = -radius; x <= radius; x += 1000)
        {
            for (coord_t y = -radius; y <= radius; y += 1000)
            {
                if (x * x + y * y > radius * radius)
                {
                    continue;
                }
                PolygonRef tip = tips.newPoly();
                for (int corner = 0; corner < 16; ++corner)
                {
                    const double angle = corner * M_PI / 8;
                    tip.add(IntPoint(x + static_cast<coord_t>(760 * std::cos(angle)), y + static_cast<coord_t>(760 * std::sin(angle))));
                }
            }
        }
        const Polygons roof = tips.unionPolygons();
        // Side by side (a solid roof) and with gaps between the rings (a roof at 50 % and 20 %).
        for (const coord_t line_distance : { coord_t(400), coord_t(800), coord_t(2000) })
        {
            const auto [elapsed, count] = timeFill(fillParameters(EFillMethod::CONCENTRIC, roof, line_distance), settings);
            std::printf("concentric roof, a ragged disc %.0f mm across, line distance %.1f mm: %.3f s, %zu lines\n", 2 * radius / 1000.0, static_cast<double>(line_distance) / 1000.0, elapsed, count);
            std::fflush(stdout);
        }
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "bench_infill_patterns: %s\n", error.what());
        return 1;
    }
    return 0;
}

// Benchmarks of simplification and stitching: Simplify on a large outline, the stitcher on many segments.
#include "geometry/extrusion_line.h"
#include "geometry/polygon.h"
#include "geometry/polyline_stitcher.h"
#include "geometry/simplify.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace plyra;

namespace
{

/*!
 * A ring of \p vertex_count points, radius 100 mm, with 200 waves of 1 mm
 * and a few microns of noise: most vertices are redundant, the waves are not.
 */
Polygon noisyOutline(size_t vertex_count)
{
    // The fixed seed gives repeated runs with the same standard library the same outline, so their
    // times and kept_vertices can be compared.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> noise(-3, 3);
    Polygon outline;
    outline.reserve(vertex_count);
    for (size_t i = 0; i < vertex_count; ++i)
    {
        const double angle = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(vertex_count);
        const double radius = 100000.0 + 1000.0 * std::sin(200.0 * angle);
        // The cast cuts toward zero to whole microns, then X and Y each get their own shift of -3
        // to 3. With 1,000,000 points the ring's neighbours lie only about 0.6 to 1.4 microns
        // apart before that, so the noise outweighs the step: neighbours can coincide or even run
        // backwards.
        outline.add(IntPoint(static_cast<coord_t>(radius * std::cos(angle)) + noise(random), static_cast<coord_t>(radius * std::sin(angle)) + noise(random)));
    }
    return outline;
}

/*!
 * The corners of \p ring_count concentric rings of \p segments_per_ring
 * vertices each, 1 mm apart.
 */
std::vector<std::vector<IntPoint>> ringCorners(size_t ring_count, size_t segments_per_ring)
{
    std::vector<std::vector<IntPoint>> rings;
    for (size_t ring = 0; ring < ring_count; ++ring)
    {
        // Ring 0 has a radius of 20 mm and ring 99 one of 119 mm. With 1000 corners per ring,
        // segments grow from about 126 to about 748 microns, while the rings stay 1000 microns
        // apart.
        const double radius = 20000.0 + 1000.0 * static_cast<double>(ring);
        std::vector<IntPoint> corners;
        for (size_t i = 0; i < segments_per_ring; ++i)
        {
            const double angle = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(segments_per_ring);
            corners.emplace_back(static_cast<coord_t>(radius * std::cos(angle)), static_cast<coord_t>(radius * std::sin(angle)));
        }
        rings.push_back(std::move(corners));
    }
    return rings;
}

/*!
 * The rings cut into single segments, shuffled, every other one reversed,
 * and every 50th segment of a ring left out so that open chains appear too.
 */
std::vector<std::pair<IntPoint, IntPoint>> shuffledSegments(size_t segment_count)
{
    // The division drops the remainder: 2500 gives two rings, and a count below 1000 gives no
    // segments at all.
    const size_t per_ring = 1000;
    std::vector<std::pair<IntPoint, IntPoint>> segments;
    for (const std::vector<IntPoint>& corners : ringCorners(segment_count / per_ring, per_ring))
    {
        for (size_t i = 0; i < corners.size(); ++i)
        {
            // Drops i = 49, 99, ... 999, which is 20 segments per ring including the closing one,
            // and leaves 20 runs of 49. A count of 100000 therefore yields 98000 segments. The
            // narrowest gaps, about 126 microns on the innermost ring, are still wider than the
            // 100 handed to the stitcher.
            if (i % 50 == 49)
            {
                continue;
            }
            const IntPoint& a = corners[i];
            const IntPoint& b = corners[(i + 1) % corners.size()];
            // Neighbouring segments copy the same corner, so their shared ends match exactly
            // whichever way round each one is stored.
            segments.emplace_back(i % 2 ? std::make_pair(b, a) : std::make_pair(a, b));
        }
    }
    std::mt19937 random(7);
    std::shuffle(segments.begin(), segments.end(), random);
    return segments;
}

void BM_SimplifyPolygon(benchmark::State& state)
{
    const Polygon outline = noisyOutline(static_cast<size_t>(state.range(0)));
    const Simplify simplify(250, 25, 50000);
    size_t kept = 0;
    for (auto _ : state)
    {
        Polygon simplified = simplify.polygon(outline);
        kept = simplified.size();
        benchmark::DoNotOptimize(simplified);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["kept_vertices"] = static_cast<double>(kept);
}

// Simplifies in place, unlike BM_SimplifyPolygon, which gets its result as a new polygon from a
// constant input.
void BM_PolygonsSimplify(benchmark::State& state)
{
    Polygons outline;
    outline.add(noisyOutline(static_cast<size_t>(state.range(0))));
    size_t kept = 0;
    for (auto _ : state)
    {
        // Each iteration needs a fresh copy, since a second pass over the same object would start
        // from an outline already reduced. The pause keeps the copying out of the time; freeing
        // the copy at the end of the body is still timed.
        state.PauseTiming();
        Polygons copy = outline;
        state.ResumeTiming();
        copy.simplify(250, 25);
        // Simplification may leave no polygon, and then there is no element 0 to read.
        kept = copy.empty() ? 0 : copy[0].size();
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["kept_vertices"] = static_cast<double>(kept);
}

void BM_StitchPolylines(benchmark::State& state)
{
    Polygons lines;
    for (const auto& [a, b] : shuffledSegments(static_cast<size_t>(state.range(0))))
    {
        lines.add(Polygon({ a, b }));
    }
    size_t open_count = 0;
    size_t closed_count = 0;
    for (auto _ : state)
    {
        // Declared inside the loop so that no chains carry over from the previous iteration;
        // destroying them counts toward the time.
        Polygons open;
        Polygons closed;
        PolylineStitcher<Polygons, Polygon, IntPoint>::stitch(lines, open, closed, 100, 10);
        open_count = open.size();
        closed_count = closed.size();
        benchmark::DoNotOptimize(open);
    }
    // Counts the segments really built, 98000 for an argument of 100000, rather than the argument
    // itself.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
    state.counters["open_chains"] = static_cast<double>(open_count);
    state.counters["closed_chains"] = static_cast<double>(closed_count);
}

// Feeds the same shuffled segments as BM_StitchPolylines through the stitcher's extrusion line
// instantiation, with the same two limits, so the two times show what the heavier point type
// costs.
void BM_StitchWallLines(benchmark::State& state)
{
    VariableWidthLines lines;
    for (const auto& [a, b] : shuffledSegments(static_cast<size_t>(state.range(0))))
    {
        ExtrusionLine line(0, true);
        line.emplace_back(a, 400, 0);
        line.emplace_back(b, 400, 0);
        lines.push_back(std::move(line));
    }
    size_t open_count = 0;
    size_t closed_count = 0;
    for (auto _ : state)
    {
        VariableWidthLines open;
        VariableWidthLines closed;
        PolylineStitcher<VariableWidthLines, ExtrusionLine, ExtrusionJunction>::stitch(lines, open, closed, 100, 10);
        open_count = open.size();
        closed_count = closed.size();
        benchmark::DoNotOptimize(open);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
    state.counters["open_chains"] = static_cast<double>(open_count);
    state.counters["closed_chains"] = static_cast<double>(closed_count);
}

} // namespace

BENCHMARK(BM_SimplifyPolygon)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonsSimplify)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StitchPolylines)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StitchWallLines)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

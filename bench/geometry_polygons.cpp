// Benchmarks of the polygon set operations on large outlines: offset, union and difference.
#include "geometry/polygon.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace plyra;

namespace
{

/*!
 * A wavy ring of \p vertex_count points around \p center: radius 50 mm with
 * 64 waves of 2 mm, so that offsets and booleans see many concave corners.
 */
Polygons wavyOutline(size_t vertex_count, IntPoint center)
{
    Polygons result;
    PolygonRef outline = result.newPoly();
    outline.reserve(vertex_count);
    for (size_t i = 0; i < vertex_count; ++i)
    {
        const double angle = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(vertex_count);
        const double radius = 50000.0 + 2000.0 * std::sin(64.0 * angle);
        outline.add(IntPoint(center.X + static_cast<coord_t>(radius * std::cos(angle)), center.Y + static_cast<coord_t>(radius * std::sin(angle))));
    }
    return result;
}

void BM_Offset(benchmark::State& state)
{
    const Polygons outline = wavyOutline(static_cast<size_t>(state.range(0)), IntPoint(0, 0));
    for (auto _ : state)
    {
        Polygons grown = outline.offset(400);
        benchmark::DoNotOptimize(grown);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Union(benchmark::State& state)
{
    Polygons both = wavyOutline(static_cast<size_t>(state.range(0)), IntPoint(0, 0));
    both.add(wavyOutline(static_cast<size_t>(state.range(0)), IntPoint(30000, 5000)));
    for (auto _ : state)
    {
        Polygons merged = both.unionPolygons();
        benchmark::DoNotOptimize(merged);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_Difference(benchmark::State& state)
{
    const Polygons subject = wavyOutline(static_cast<size_t>(state.range(0)), IntPoint(0, 0));
    const Polygons clip = wavyOutline(static_cast<size_t>(state.range(0)), IntPoint(30000, 5000));
    for (auto _ : state)
    {
        Polygons rest = subject.difference(clip);
        benchmark::DoNotOptimize(rest);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

/*!
 * The first layer of a plate of pins: \p count octagons 1.2 mm across on a
 * square grid 4 mm apart, whose hull the skirt follows.
 */
void BM_ApproxConvexHullOfPins(benchmark::State& state)
{
    const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(state.range(0)))));
    Polygons pins;
    for (int i = 0; i < side; ++i)
    {
        for (int j = 0; j < side; ++j)
        {
            PolygonRef pin = pins.newPoly();
            for (int k = 0; k < 8; ++k)
            {
                const double angle = 2.0 * M_PI * k / 8.0;
                pin.add(IntPoint(i * 4000 + static_cast<coord_t>(600 * std::cos(angle)), j * 4000 + static_cast<coord_t>(600 * std::sin(angle))));
            }
        }
    }
    for (auto _ : state)
    {
        Polygons hull = pins.approxConvexHull();
        benchmark::DoNotOptimize(hull);
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}

} // namespace

BENCHMARK(BM_Offset)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Union)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Difference)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApproxConvexHullOfPins)->Arg(4)->Arg(100)->Arg(400)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

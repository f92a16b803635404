// Benchmark: arc fitting of a 5000-point circle with a little noise, with the noise well inside, near and beyond the tolerance.
//
// Noise near the tolerance is the hard case: the circle through the run's
// middle misses, so every split point of the growing run is tried.
#include "plan/arc_fitting.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace plyra;

namespace
{

constexpr coord_t max_deviation = 25; // microns
constexpr coord_t max_radius = 1000000;
constexpr double length_tolerance = 0.05;

/*!
 * \p count points on a circle of 50 mm, each moved radially by up to
 * \p noise microns (a fixed linear congruential sequence, so runs compare).
 */
std::vector<IntPoint> noisyCircle(size_t count, double noise)
{
    std::vector<IntPoint> points;
    points.reserve(count);
    std::uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double jitter = (static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0) * noise;
        const double angle = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count);
        const double radius = 50000.0 + jitter;
        points.emplace_back(100000 + std::llround(radius * std::cos(angle)), 100000 + std::llround(radius * std::sin(angle)));
    }
    points.push_back(points.front()); // closed: back at the start
    return points;
}

void fitNoisyCircle(benchmark::State& state)
{
    const std::vector<IntPoint> points = noisyCircle(5000, static_cast<double>(state.range(0)));
    std::vector<FittedSegment> segments;
    bool has_arcs = false;
    for (auto _ : state)
    {
        fitArcs(points, points.back(), max_deviation, max_radius, length_tolerance, segments, has_arcs);
        benchmark::DoNotOptimize(segments.data());
    }
    size_t arcs = 0;
    for (const FittedSegment& segment : segments)
    {
        arcs += segment.is_arc ? 1 : 0;
    }
    state.counters["segments"] = static_cast<double>(segments.size());
    state.counters["arcs"] = static_cast<double>(arcs);
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(points.size()), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Radial noise in microns: clean, inside the 25 micron tolerance, near it, beyond it.
BENCHMARK(fitNoisyCircle)->Arg(0)->Arg(5)->Arg(10)->Arg(15)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

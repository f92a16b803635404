// Benchmarks of building the skeletal trapezoidation graph: a fine circle, a long wavy outline and a large plate with many holes.
#include "walls/beading_strategy_factory.h"
#include "walls/skeletal_trapezoidation.h"
#include "geometry/polygon.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace plyra;

namespace
{

// Times the construction of a SkeletalTrapezoidation for three outlines of different shape. Small
// functions make the outlines in microns, and each BM_ function passes one to constructGraph,
// which holds the timed loop and sets the counters. The outline is complete before that loop
// starts, so making it is not part of the figure.
constexpr double pi = 3.14159265358979323846;

Polygon circle(IntPoint centre, double radius, size_t vertex_count, bool hole)
{
    Polygon polygon;
    for (size_t i = 0; i < vertex_count; i++)
    {
        // A hole runs through negative angles, clockwise, against the outer outlines: vertex 1 of
        // 32 at radius 2000 is (1962, -390) from the centre instead of (1962, 390).
        const double angle = 2.0 * pi * static_cast<double>(i) / static_cast<double>(vertex_count) * (hole ? -1.0 : 1.0);
        polygon.add(centre + IntPoint(std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))));
    }
    return polygon;
}

//! A 2000-vertex circle of radius 20 mm.
Polygons fineCircle()
{
    Polygons result;
    result.add(circle(IntPoint(0, 0), 20000.0, 2000, false));
    return result;
}

//! A 20000-vertex outline: radius 50 mm with 200 waves of 3 mm, many reflex vertices.
Polygons wavyOutline()
{
    constexpr size_t vertex_count = 20000;
    Polygons result;
    PolygonRef outline = result.newPoly();
    for (size_t i = 0; i < vertex_count; i++)
    {
        const double angle = 2.0 * pi * static_cast<double>(i) / static_cast<double>(vertex_count);
        // Each wave takes 100 vertices and the radius swings between 47 and 53 mm; vertex 25 is on
        // the first crest.
        const double radius = 50000.0 + 3000.0 * std::sin(200.0 * angle);
        outline.add(IntPoint(std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))));
    }
    return result;
}

//! A 300 mm square plate with a 20 × 10 grid of round holes, 4 mm across with 32 vertices each.
Polygons plateWithHoles()
{
    Polygons result;
    Polygon plate;
    plate.add(IntPoint(0, 0));
    plate.add(IntPoint(300000, 0));
    plate.add(IntPoint(300000, 300000));
    plate.add(IntPoint(0, 300000));
    result.add(plate);
    for (int row = 0; row < 10; row++)
    {
        for (int column = 0; column < 20; column++)
        {
            // Centres run from 7.5 to 292.5 mm in x and 15 to 285 mm in y, which leaves 11 mm
            // between holes in a row.
            const IntPoint centre(7500 + column * 15000, 15000 + row * 30000);
            result.add(circle(centre, 2000.0, 32, true));
        }
    }
    return result;
}

void constructGraph(benchmark::State& state, const Polygons& outline)
{
    const BeadingStrategyPtr strategy = BeadingStrategyFactory::makeStrategy(400, 400, 400, pi / 18, true, 200, 100, 0.5, 0.5, 6, 0, 1, 0.5);
    size_t edge_count = 0;
    size_t node_count = 0;
    for (auto _ : state)
    {
        // Built and destroyed in each iteration, so the time includes freeing the graph; the
        // strategy is made once and shared.
        SkeletalTrapezoidation skeleton(outline, *strategy, strategy->getTransitioningAngle(), 100, 50, 400);
        edge_count = skeleton.graph.edges.size();
        node_count = skeleton.graph.nodes.size();
        // Taking front() needs at least one edge, so an outline tried here has to yield a graph
        // that is not empty.
        benchmark::DoNotOptimize(skeleton.graph.edges.front());
    }
    size_t vertex_count = 0;
    for (size_t i = 0; i < outline.size(); i++)
    {
        vertex_count += outline[i].size();
    }
    state.counters["vertices"] = static_cast<double>(vertex_count);
    state.counters["edges"] = static_cast<double>(edge_count);
    state.counters["nodes"] = static_cast<double>(node_count);
    // Lets the library report vertices per second, which makes outlines of different size
    // comparable.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(vertex_count));
}

void BM_CircleOf2kVertices(benchmark::State& state)
{
    constructGraph(state, fineCircle());
}

void BM_WavyOutlineOf20kVertices(benchmark::State& state)
{
    constructGraph(state, wavyOutline());
}

void BM_Plate300mmWith200Holes(benchmark::State& state)
{
    constructGraph(state, plateWithHoles());
}

} // namespace

BENCHMARK(BM_CircleOf2kVertices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavyOutlineOf20kVertices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plate300mmWith200Holes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

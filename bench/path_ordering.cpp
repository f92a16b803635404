// Benchmarks of travel combing and path ordering on large layers.
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "plan/comb.h"
#include "order/path_order_optimizer.h"
#include "storage/slice_data_storage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace plyra;

namespace
{

// Times three jobs on made-up layers: routing 10,000 travels through a part with holes, ordering
// 10,000 separate lines, and ordering 2,000 closed rings. Each benchmark builds its input before
// the state loop, from a fixed seed or formula, so that making it is not timed. The Comb or
// PathOrderOptimizer is built anew in each iteration, which makes its set-up part of the figure.
// Coordinates are in microns, so 100000 is 100 mm.
constexpr double pi = 3.14159265358979323846;

//! A mesh group and storage of one layer whose outlines are \p outlines, with one extruder.
struct OneLayerPrint
{
    // Declared before storage, which is constructed from its address: members are destroyed in
    // reverse order, so the storage goes first.
    MeshGroup meshgroup;
    std::unique_ptr<SliceDataStorage> storage;

    explicit OneLayerPrint(const Polygons& outlines)
    {
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 { "machine_width", "300" }, { "machine_depth", "300" }, { "machine_height", "300" }, { "machine_center_is_zero", "false" },
                 { "layer_height", "0.2" }, { "machine_extruder_count", "1" }, { "prime_tower_type", "nested" }, { "prime_tower_enable", "false" },
                 { "adhesion_type", "skirt" }, { "skirt_brim_extruder_nr", "0" }, { "support_enable", "false" }, { "raft_airgap", "0" },
                 { "layer_0_z_overlap", "0" }, { "raft_base_thickness", "0.3" }, { "raft_interface_thickness", "0.2" }, { "raft_interface_layers", "1" },
                 { "raft_surface_thickness", "0.2" }, { "raft_surface_layers", "2" }, { "raft_skin_thickness", "0" } })
        {
            meshgroup.setSetting(key, value);
        }
        meshgroup.extruders[0] = std::make_unique<ExtruderTrain>(0, &meshgroup);
        meshgroup.extruders[0]->setSetting("travel_avoid_other_parts", "true");
        meshgroup.extruders[0]->setSetting("travel_avoid_supports", "false");
        storage = std::make_unique<SliceDataStorage>(&meshgroup, nullptr);
        storage->layer_count = 1;
        storage->layer_print_outlines = { outlines };
        // A small triangle in the corner at the origin, clear of the part, which begins at 50000
        // on both axes.
        storage->skirt_brim_lines[0].add(Polygon({ IntPoint(0, 0), IntPoint(1000, 0), IntPoint(1000, 1000) }));
    }
};

//! A round part (radius 100 mm, 20 000 vertices) with 500 square holes of 2 mm on a 6 mm lattice.
Polygons partWithHoles()
{
    Polygons part;
    Polygon outline;
    constexpr int vertex_count = 20000;
    for (int i = 0; i < vertex_count; ++i)
    {
        const double angle = 2 * pi * i / vertex_count;
        outline.add(IntPoint(150000 + static_cast<coord_t>(std::cos(angle) * 100000), 150000 + static_cast<coord_t>(std::sin(angle) * 100000)));
    }
    part.add(outline);
    int holes = 0;
    // Both axes take 22 values, 85000 to 211000, so the loops end at 484 holes, below the limit of
    // 500. The farthest hole corner, at (85000, 85000), is about 92 mm from the centre and so
    // still inside the outline.
    for (coord_t y = 85000; y < 215000 && holes < 500; y += 6000)
    {
        for (coord_t x = 85000; x < 215000 && holes < 500; x += 6000)
        {
            // The corners run clockwise, against the outline's counter-clockwise order, which
            // marks the square as a hole.
            part.add(Polygon({ IntPoint(x, y), IntPoint(x, y + 2000), IntPoint(x + 2000, y + 2000), IntPoint(x + 2000, y) }));
            ++holes;
        }
    }
    return part;
}

void combTravels(benchmark::State& state)
{
    const Polygons outlines = partWithHoles();
    OneLayerPrint print(outlines);
    SettingsBase train_settings;
    train_settings.setSetting("retraction_hop_enabled", "false");
    train_settings.setSetting("retraction_hop_only_when_collides", "false");
    // Shrinking the part by 0.4 mm also widens the holes: the 4 mm gap between neighbours becomes
    // 3.2 mm.
    const Polygons boundary = outlines.offset(-400);
    std::mt19937 random(1);
    // At most 95 mm keeps the points within the shrunk outline, whose radius is about 99.6 mm,
    // though one can still land in a hole.
    std::uniform_real_distribution<double> radius(0.0, 95000.0);
    std::uniform_real_distribution<double> angle(0.0, 2 * pi);
    std::vector<std::pair<IntPoint, IntPoint>> travels;
    const auto randomPoint = [&] {
        const double r = radius(random);
        const double a = angle(random);
        return IntPoint(150000 + static_cast<coord_t>(std::cos(a) * r), 150000 + static_cast<coord_t>(std::sin(a) * r));
    };
    for (int i = 0; i < 10000; ++i)
    {
        travels.emplace_back(randomPoint(), randomPoint());
    }
    size_t legs = 0;
    size_t failed = 0;
    for (auto _ : state)
    {
        Comb comb(*print.storage, 0, boundary, boundary, 400, 625, 100);
        for (const auto& [from, to] : travels)
        {
            CombLegs combed;
            if (! comb.calc(train_settings, from, to, combed, true, true, 0))
            {
                ++failed;
            }
            // Counted after a failure too, with whatever calc left in combed; the list is new for
            // each travel, so no leg counts twice.
            legs += combed.size();
        }
    }
    state.counters["travels"] = static_cast<double>(travels.size());
    // The sum runs over all iterations, so it is divided by both numbers: 60,000 legs in 3
    // iterations of 10,000 travels give 2.
    state.counters["legs/travel"] = static_cast<double>(legs) / static_cast<double>(travels.size() * state.iterations());
    state.counters["failed/run"] = static_cast<double>(failed) / static_cast<double>(state.iterations());
}
BENCHMARK(combTravels)->Unit(benchmark::kMillisecond);

void orderDisconnectedLines(benchmark::State& state)
{
    std::mt19937 random(2);
    std::uniform_int_distribution<coord_t> coordinate(0, 200000);
    std::uniform_int_distribution<coord_t> offset(-3000, 3000);
    Polygons lines;
    for (int i = 0; i < 10000; ++i)
    {
        const IntPoint a(coordinate(random), coordinate(random));
        // The second end is up to 3 mm away on each axis, so a line is at most about 4.2 mm long
        // and may reach outside the 200 mm square.
        lines.add(Polygon({ a, a + IntPoint(offset(random), offset(random)) }));
    }
    for (auto _ : state)
    {
        PathOrderOptimizer<ConstPolygonPointer> order(IntPoint(0, 0));
        for (size_t i = 0; i < lines.size(); ++i)
        {
            order.addPolyline(lines[i]);
        }
        order.optimize();
        // Makes the result count as used, so the compiler cannot drop the ordering.
        benchmark::DoNotOptimize(order.entries.data());
    }
    state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK(orderDisconnectedLines)->Unit(benchmark::kMillisecond);

void orderPolygonsWithShortestSeams(benchmark::State& state)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<coord_t> coordinate(0, 200000);
    Polygons polygons;
    for (int i = 0; i < 2000; ++i)
    {
        const IntPoint centre(coordinate(random), coordinate(random));
        Polygon ring;
        for (int k = 0; k < 16; ++k)
        {
            // The 16 here, in the loop's limit and in the vertices/polygon counter belong together
            // and have to change as one.
            const double a = 2 * pi * k / 16;
            ring.add(centre + IntPoint(static_cast<coord_t>(std::cos(a) * 1500), static_cast<coord_t>(std::sin(a) * 1500)));
        }
        polygons.add(ring);
    }
    for (auto _ : state)
    {
        PathOrderOptimizer<ConstPolygonPointer> order(IntPoint(0, 0), ZSeamConfig());
        for (size_t i = 0; i < polygons.size(); ++i)
        {
            order.addPolygon(polygons[i]);
        }
        order.optimize();
        benchmark::DoNotOptimize(order.entries.data());
    }
    state.counters["polygons"] = static_cast<double>(polygons.size());
    state.counters["vertices/polygon"] = 16;
}
BENCHMARK(orderPolygonsWithShortestSeams)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

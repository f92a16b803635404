// Variable-width wall benchmark: WallToolPaths on wavy outlines of 100 to
// 100000 vertices, and the wall computation for all layers of the bunny
// (scaled to about 75 mm) at 1, 2, 4 and 8 threads. Prints seconds; asserts
// nothing.
//
// Usage: bench_wall_tool_paths [stl-models folder]
// (default: $PLYRA_STL_MODELS, else ~/.cache/plyra/stl-models/node_modules/stl-models)
#include "print_settings.h"
#include "stl_models_folder.h"
#include "storage/extruder_train.h"
#include "layers/fff_polygon_generator.h"
#include "storage/load_model.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "storage/slice_layer.h"
#include "utils/exception_capture.h"
#include "utils/time_keeper.h"
#include "walls/wall_tool_paths.h"
#include "walls/walls_computation.h"

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace plyra;

namespace
{

// Times wall generation on artificial outlines and then on a real sliced model. main puts the
// settings into a mesh group and caches them for its extruder before any geometry is handled. The
// outlines run against a mesh storage that serves only as a source of settings; the model is then
// loaded into the same group and sliced once. Each thread count starts again from a copy of those
// sliced layers, so the runs do equal work. The line counts printed beside the times let the
// results of different runs be compared.
constexpr double pi = 3.14159265358979323846;

//! Every key the slicing stage and the wall computation read, with the values of an ordinary print.
void setPrintSettings(SettingsBaseVirtual& settings)
{
    // The table below is applied after these shared settings, so for a key named in both the table
    // is the later writer. Its lengths are text in millimetres, while the geometry in this
    // benchmark is in micrometres.
    bench::setSlicingStageSettings(settings);
    const std::map<std::string, std::string> values = {
        // Walls.
        { "wall_line_width_0", "0.4" }, { "wall_line_width_x", "0.4" }, { "wall_line_count", "3" }, { "first_layer_wall_count", "3" },
        { "min_feature_size", "0.1" }, { "min_bead_width", "0.2" }, { "min_wall_line_width", "0.2" }, { "fill_outline_gaps", "true" },
        { "wall_transition_length", "0.4" }, { "wall_transition_angle", "10" }, { "wall_distribution_count", "1" },
        { "wall_transition_filter_distance", "100" }, { "wall_transition_filter_deviation", "0.1" }, { "min_even_wall_line_width", "0.34" },
        { "min_odd_wall_line_width", "0.34" }, { "meshfix_maximum_resolution", "0.25" }, { "meshfix_maximum_deviation", "0.025" },
        { "meshfix_maximum_extrusion_area_deviation", "50000" }, { "initial_layer_line_width_factor", "100" }, { "magic_spiralize", "false" },
        { "outer_wall_fixed_width", "false" }, { "try_variable_wall_line_width", "false" }, { "bottom_layers", "3" },
    };
    for (const auto& [key, value] : values)
    {
        settings.setSetting(key, value);
    }
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

//! A ring of radius 30 mm with waves of 2 mm, a hole of 10 mm, \p vertex_count vertices in all.
Polygons wavyRing(size_t vertex_count)
{
    // One vertex in ten goes to the hole, but at least 16: 100 vertices split into 84 and 16, and
    // 1000 into 900 and 100.
    const size_t hole_count = std::max<size_t>(vertex_count / 10, 16);
    // The inner minimum keeps at least 16 vertices for the outer ring. vertex_count must not be
    // below 16, or the unsigned subtraction wraps, and the total matches the request only from 32
    // upwards.
    const size_t outer_count = vertex_count - std::min(vertex_count - 16, hole_count);
    Polygons result;
    PolygonRef outer = result.newPoly();
    for (size_t i = 0; i < outer_count; i++)
    {
        const double angle = 2.0 * pi * static_cast<double>(i) / static_cast<double>(outer_count);
        // The radius swings between 28000 and 32000 in 24 waves. At 84 outer vertices a wave gets
        // 3.5 of them, at 90000 it gets 3750, so larger counts trace the same shape more finely.
        const double radius = 30000.0 + 2000.0 * std::sin(24.0 * angle);
        outer.add(IntPoint(std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))));
    }
    PolygonRef hole = result.newPoly();
    for (size_t i = 0; i < hole_count; i++)
    {
        // The negative angle makes the hole run clockwise, opposite to the outer ring.
        const double angle = -2.0 * pi * static_cast<double>(i) / static_cast<double>(hole_count);
        hole.add(IntPoint(std::llround(10000.0 * std::cos(angle)), std::llround(10000.0 * std::sin(angle))));
    }
    return result;
}

void benchmarkOutlines(const SliceMeshStorage& mesh)
{
    for (const size_t vertex_count : { 100, 1000, 10000, 100000 })
    {
        const Polygons outline = wavyRing(vertex_count);
        size_t line_count = 0;
        int runs = 0;
        const auto start = std::chrono::steady_clock::now();
        // At least one pass runs, and passes stop after one second or 100 runs. At 0.4 s per
        // outline the third pass ends at 1.2 s, so the mean is taken over three.
        do
        {
            // The widths of 400 and the 3 agree with the 0.4 mm line widths and the wall count in
            // the settings. A new object per pass keeps a pass from reusing walls held by an
            // earlier one.
            WallToolPaths walls(outline, 400, 400, 3, 0, mesh);
            // Reset in each pass so that the printed count is for one outline and not the sum over
            // all runs.
            line_count = 0;
            for (const VariableWidthLines& lines : walls.getToolPaths())
            {
                line_count += lines.size();
            }
            runs++;
        } while (seconds(start) < 1.0 && runs < 100);
        std::printf("WallToolPaths %7zu vertices: %9.3f ms per outline (%d runs, %zu lines)\n", vertex_count, seconds(start) * 1000.0 / runs, runs, line_count);
        std::fflush(stdout);
    }
}

void benchmarkBunny(MeshGroup& group)
{
    FffPolygonGenerator generator(&group);
    TimeKeeper time_keeper;
    SliceDataStorage storage(&group, nullptr);
    if (! generator.sliceMeshes(&group, time_keeper, storage) || storage.meshes.empty())
    {
        std::printf("bunny: slicing failed\n");
        return;
    }
    SliceMeshStorage& mesh = storage.meshes[0];
    // Wall generation writes its tool paths into the layers, so an untouched copy is kept to
    // restore before each thread count. The restoring happens before the clock starts.
    const std::vector<SliceLayer> sliced_layers = mesh.layers;
    for (const int threads : { 1, 2, 4, 8 })
    {
        mesh.layers = sliced_layers;
        const int layer_count = static_cast<int>(mesh.layers.size());
        ExceptionCapture capture;
        const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int layer_nr = 0; layer_nr < layer_count; layer_nr++)
        {
            // An exception must not leave the body of an OpenMP loop, so each layer runs inside
            // the capture, which is asked after the loop whether it caught one. Each iteration
            // passes its own layer, and layers are handed out one at a time so that a few slow
            // ones do not leave other threads idle.
            capture.run([&] { WallsComputation(layer_nr).generateWalls(storage, mesh, mesh.layers[layer_nr]); });
        }
        // Taken before the lines are counted, which would otherwise add single-threaded work to
        // the figure.
        const double elapsed = seconds(start);
        size_t line_count = 0;
        for (const SliceLayer& layer : mesh.layers)
        {
            for (const SliceLayerPart& part : layer.parts)
            {
                for (const VariableWidthLines& lines : part.wall_toolpaths)
                {
                    line_count += lines.size();
                }
            }
        }
        std::printf("bunny walls %4d layers %d threads: %7.3f s (%zu lines)%s\n", layer_count, threads, elapsed, line_count, capture.caught() ? "  (failed)" : "");
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string models = stlModelsFolder(argc, argv);

    try
    {
        MeshGroup group;
        setPrintSettings(group);
        group.extruders[0] = std::make_unique<ExtruderTrain>(0, &group);
        group.extruders[0]->cacheSettings();
        group.meshes.emplace_back(&group);
        {
            // This storage is built from a pointer to the placeholder mesh, so the inner scope
            // ends its life before the meshes are cleared.
            SliceMeshStorage settings_only(&group.meshes.back(), 0, 0);
            settings_only.cacheSettings();
            benchmarkOutlines(settings_only);
        }
        // Without this the placeholder would stay in the group as its first mesh, and
        // benchmarkBunny measures the first one.
        group.meshes.clear();

        const std::string bunny_path = models + "/objects/bunny.bin.stl";
        if (! std::ifstream(bunny_path).good())
        {
            // A missing model ends the program with 0, since the outline figures have already been
            // printed; an exception from either benchmark gives 1.
            std::printf("bunny: %s not found\n", bunny_path.c_str());
            return 0;
        }
        Matrix3x3 metres_to_half_size;
        for (int axis = 0; axis < 3; ++axis)
        {
            // A factor of 1000 would turn metres into millimetres, and 500 gives half that size:
            // 0.15 in the file becomes 75 mm.
            metres_to_half_size.m[axis][axis] = 500.0;
        }
        if (! loadModelFile(group, bunny_path, metres_to_half_size, nullptr))
        {
            std::printf("bunny: cannot load %s\n", bunny_path.c_str());
            return 0;
        }
        group.finalize();
        benchmarkBunny(group);
    }
    catch (const std::exception& e)
    {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    return 0;
}

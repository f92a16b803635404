// Slicing stage benchmark: the bunny (about 69k faces, scaled to about
// 150 mm) and a 1M-face model made by subdividing it, cut and split into
// layer parts at 1, 2, 4 and 8 threads. Prints seconds per stage and the
// peak memory of each run (Linux: each run in a process of its own); asserts
// nothing.
//
// Usage: bench_slicing_stage [stl-models folder]
// (default: $PLYRA_STL_MODELS, else ~/.cache/plyra/stl-models/node_modules/stl-models)
#include "bench_mode.h"
#include "print_settings.h"
#include "process_measure.h"
#include "stl_models_folder.h"
#include "storage/extruder_train.h"
#include "layers/fff_polygon_generator.h"
#include "slicing/layer_parts.h"
#include "storage/load_model.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "slicing/slicer.h"
#include "utils/time_keeper.h"

#include <omp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace plyra;
using namespace plyra::bench;

namespace
{

using Triangle = std::array<Point3, 3>;


//! Every face split into four at its edge midpoints, `levels` times.
std::vector<Triangle> subdivide(std::vector<Triangle> triangles, int levels)
{
    auto mid = [](const Point3& a, const Point3& b) { return Point3((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2); };
    for (int level = 0; level < levels; ++level)
    {
        std::vector<Triangle> finer;
        finer.reserve(triangles.size() * 4);
        for (const Triangle& t : triangles)
        {
            const Point3 ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
            finer.push_back({ t[0], ab, ca });
            finer.push_back({ ab, t[1], bc });
            finer.push_back({ ca, bc, t[2] });
            finer.push_back({ ab, bc, ca });
        }
        triangles = std::move(finer);
    }
    return triangles;
}

//! A print of one model made from triangles (microns), placed on the bed.
struct Print
{
    MeshGroup group;

    explicit Print(const std::vector<Triangle>& triangles)
    {
        bench::setSlicingStageSettings(group);
        group.extruders[0] = std::make_unique<ExtruderTrain>(0, &group);
        group.extruders[0]->cacheSettings();
        group.meshes.emplace_back(&group);
        Mesh& mesh = group.meshes.back();
        for (const Triangle& t : triangles)
        {
            mesh.addFace(t[0], t[1], t[2]);
        }
        mesh.finish();
        group.finalize();
    }
};

void measure(const char* name, const std::vector<Triangle>& triangles, int threads);

/*!
 * Each thread count runs in a child process of its own, so that its peak
 * memory starts from the same base (the loaded triangles) and no heap kept
 * by an earlier run counts. The parent starts no thread before forking.
 */
void run(const char* name, const std::vector<Triangle>& triangles)
{
    std::printf("%s: %zu triangles held before each run, %.1f MB resident\n", name, triangles.size(), residentMemoryMb());
    std::fflush(stdout);
    for (const int threads : { 1, 2, 4, 8 })
    {
        if (! inOwnProcess([&] { measure(name, triangles, threads); }))
        {
            throw std::runtime_error("a measuring process failed");
        }
    }
}

void measure(const char* name, const std::vector<Triangle>& triangles, int threads)
{
    {
        // The two stages on their own: the slicer, then the layer parts.
        double slice_seconds;
        double parts_seconds;
        size_t layer_count;
        {
            Print print(triangles);
            Mesh& mesh = print.group.meshes[0];
            omp_set_max_active_levels(omp_get_supported_active_levels());
            omp_set_num_threads(threads);
            const int layers = static_cast<int>((mesh.aabb.max.z - 300) / 200 + 2);
            auto start = std::chrono::steady_clock::now();
            Slicer slicer(&mesh, 300, 200, layers, false, false, false, nullptr);
            slice_seconds = seconds(start);
            SliceMeshStorage storage(&mesh, 0, slicer.layers.size());
            start = std::chrono::steady_clock::now();
            buildLayerParts(storage, slicer.layers, true, false);
            parts_seconds = seconds(start);
            layer_count = slicer.layers.size();
        }

        // The whole slicing stage, with its peak memory.
        Print print(triangles);
        const size_t faces = print.group.meshes[0].faces.size();
        const bool peak_known = resetPeakMemory();
        FffPolygonGenerator generator(&print.group);
        generator.setLoopThreadCount(threads);
        TimeKeeper time_keeper;
        SliceDataStorage storage(&print.group, nullptr);
        const auto start = std::chrono::steady_clock::now();
        const bool sliced = generator.sliceMeshes(&print.group, time_keeper, storage);
        const double stage_seconds = seconds(start);
        const double peak = peak_known ? peakMemoryMb() : -1.0;
        std::printf("%-12s %9zu faces %5zu layers %2d threads: slice %7.3f s  layerparts %7.3f s  stage %7.3f s  peak %8.1f MB%s\n", name, faces,
                    layer_count, threads, slice_seconds, parts_seconds, stage_seconds, peak, sliced ? "" : "  (stage failed)");
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string models = stlModelsFolder(argc, argv);
    const std::string bunny_path = models + "/objects/bunny.bin.stl";

    MeshGroup loader;
    bench::setSlicingStageSettings(loader);
    Matrix3x3 metres_to_millimetres;
    for (int axis = 0; axis < 3; ++axis)
    {
        metres_to_millimetres.m[axis][axis] = 1000.0;
    }
    if (! loadModelFile(loader, bunny_path, metres_to_millimetres, nullptr))
    {
        std::fprintf(stderr, "Cannot read %s (install the stl-models package or pass its folder).\n", bunny_path.c_str());
        return 1;
    }
    std::vector<Triangle> bunny;
    const Mesh& mesh = loader.meshes[0];
    for (const MeshFace& face : mesh.faces)
    {
        bunny.push_back({ mesh.vertices[face.vertex_index[0]].p, mesh.vertices[face.vertex_index[1]].p, mesh.vertices[face.vertex_index[2]].p });
    }

    try
    {
        run("bunny", bunny);
        if (! plyra::bench::benchShort())
        {
            run("bunny x16", subdivide(bunny, 2));
        }
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "The benchmark stopped: %s\n", error.what());
        return 1;
    }
    return 0;
}

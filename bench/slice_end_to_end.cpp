// End-to-end benchmark: the bunny (about 150 mm tall) sliced through the
// library entry Slice with a small in-process host answering from the bundled
// printer's definitions (bench_slice_file's settings), at 1, 2, 4 and 8
// threads (engine pool and parallel loops). Prints the seconds, the peak
// memory of each run (Linux: each run in a process of its own) and the
// G-code written per second; asserts nothing.
//
// In the short mode (PLYRA_BENCH_SHORT=1) the bunny is a quarter of that size
// and runs at 2 threads only.
//
// Usage: bench_slice_end_to_end [stl-models folder]
// (default: $PLYRA_STL_MODELS, else ~/.cache/plyra/stl-models/node_modules/stl-models)
#include "bench_mode.h"
#include "../engine/testsupport/definitions_config.h"
#include "process_measure.h"
#include "stl_models_folder.h"
#include "storage/load_model.h"
#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "plyra/slice.h"
#include "slice_host.h"
#include "utils/thread_pool.h"

#include <omp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace plyra;
using namespace plyra::bench;

namespace
{

void measure(const std::shared_ptr<FacesModel>& model, int threads)
{
    omp_set_num_threads(threads);
    getThreadPool() = std::make_unique<ThreadPool>(static_cast<std::size_t>(threads - 1));
    auto config = std::make_shared<test::DefinitionsSliceConfig>(PLYRA_DEFINITIONS_DIR, "plyra_p300");
    config->values = { { "meshfix_keep_open_polygons", "true" } };
    std::ostringstream gcode;
    const bool peak_known = resetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    Slice(config, { model }, &gcode, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = peak_known ? peakMemoryMb() : -1.0;
    const double megabytes = static_cast<double>(gcode.str().size()) / 1e6;
    for (const std::string& key : config->missingKeys())
    {
        std::fprintf(stderr, "bench_slice_end_to_end: the definitions have no setting %s\n", key.c_str());
        std::exit(1);
    }
    std::printf("bunny %zu faces %d threads: %7.3f s  peak %8.1f MB  G-code %7.2f MB  %7.2f MB/s\n", model->faces.size(), threads, seconds, peak, megabytes, megabytes / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string path = stlModelsFolder(argc, argv) + "/objects/bunny.bin.stl";
    Mesh mesh;
    Matrix3x3 metres_to_millimetres;
    for (int axis = 0; axis < 3; ++axis)
    {
        metres_to_millimetres.m[axis][axis] = plyra::bench::benchShort() ? 250.0 : 1000.0;
    }
    if (! readStlFile(mesh, path, metres_to_millimetres))
    {
        std::fprintf(stderr, "Cannot read %s (install the stl-models package or pass its folder).\n", path.c_str());
        return 1;
    }
    auto model = std::make_shared<FacesModel>();
    for (const MeshFace& face : mesh.faces)
    {
        std::array<float, 9> corners;
        for (int corner = 0; corner < 3; ++corner)
        {
            const Point3& p = mesh.vertices[face.vertex_index[corner]].p;
            corners[corner * 3 + 0] = static_cast<float>(p.x / 1000.0);
            corners[corner * 3 + 1] = static_cast<float>(p.y / 1000.0);
            corners[corner * 3 + 2] = static_cast<float>(p.z / 1000.0);
        }
        model->faces.push_back(corners);
    }

    // The engine logs its settings and stages to standard error; the figures go to standard output.
    const std::vector<int> thread_counts = plyra::bench::benchShort() ? std::vector<int>{ 2 } : std::vector<int>{ 1, 2, 4, 8 };
    for (const int threads : thread_counts)
    {
        if (! inOwnProcess([&] { measure(model, threads); }))
        {
            std::fprintf(stderr, "The measuring process for %d threads failed.\n", threads);
            return 1;
        }
    }
    return 0;
}

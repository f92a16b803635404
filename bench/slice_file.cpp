// One slice of one STL model through the library entry Slice, in this
// process, so that an outside timer (/usr/bin/time -v) sees its wall time,
// CPU time and peak memory. The settings are what a user of the bundled
// printer gets: every default of its definitions (resources/definitions,
// plyra_p300 and its extruder), with 0.2 mm layers (0.3 mm first layer),
// 2 walls, grid infill at 4 mm line distance and open polygons kept;
// "-s key=value" changes them, --support adds support. A key the definitions
// lack fails the run. Prints the seconds, the G-code size and, with --hash,
// an FNV-1a hash of the G-code; asserts nothing.
//
// Usage: bench_slice_file [--threads N] [--scale S] [--support area|tree] [-o FILE] [-s key=value]... [-v] [--hash] [--settings] [MODEL.stl]
//   MODEL.stl    default: the bunny of the stl-models package, scaled by 1000
//                (by 250 in the short mode of scripts/bench --short, PLYRA_BENCH_SHORT=1)
//   --scale S    model units to millimetres (default 1; 1000 for the default bunny)
//   --threads N  a pool of N - 1 workers, which plan the layers (default: the engine's own
//                choice); the layer stage's loops keep the engine's own thread count
//   --support K  area support ("support_enable") or tree support (also "support_structure" tree)
//   -o FILE      where the G-code goes (default: a temporary file, removed after)
//   -v           the engine's stage lines (with their times) on standard error
//   --hash       read the G-code back after the slice and print its hash
//   --settings   print the changes to the definitions' defaults as key=value lines and stop
#include "../engine/testsupport/definitions_config.h"
#include "bench_mode.h"
#include "stl_models_folder.h"
#include "storage/load_model.h"
#include "storage/mesh.h"
#include "plyra/slice.h"
#include "slice_host.h"
#include "utils/logoutput.h"
#include "utils/thread_pool.h"

#include <omp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace plyra;

namespace
{

//! The benchmark's changes to the bundled printer's defaults.
std::map<std::string, std::string> benchmarkSettings()
{
    return {
        { "layer_height", "0.2" }, { "layer_height_0", "0.3" }, { "wall_line_count", "2" },
        { "infill_pattern", "grid" }, { "infill_line_distance", "4" }, { "meshfix_keep_open_polygons", "true" },
    };
}

//! The 64-bit FNV-1a hash of a file's bytes; false when it cannot be read.
bool hashFile(const std::string& path, std::uint64_t& hash, std::uint64_t& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        return false;
    }
    hash = 14695981039346656037ull;
    bytes = 0;
    std::vector<unsigned char> buffer(1 << 16);
    for (std::size_t length; (length = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
    {
        for (std::size_t i = 0; i < length; ++i)
        {
            hash = (hash ^ buffer[i]) * 1099511628211ull;
        }
        bytes += length;
    }
    const bool read = ! std::ferror(file);
    std::fclose(file);
    return read;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_slice_file [--threads N] [--scale S] [--support area|tree] [-o FILE] [-s key=value]... [-v] [--hash] [--settings] [MODEL.stl]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> values = benchmarkSettings();
    std::string model_path;
    std::string output_path;
    double scale = 0; // 0: 1, or 1000 for the default bunny
    int threads = 0;
    bool print_settings = false;
    bool hash_output = false;
    for (int argn = 1; argn < argc; ++argn)
    {
        const std::string argument = argv[argn];
        const bool has_value = argn + 1 < argc;
        if (argument == "--threads" && has_value)
        {
            threads = std::atoi(argv[++argn]);
            if (threads < 1)
            {
                std::fprintf(stderr, "bench_slice_file: --threads wants a positive number, not %s\n", argv[argn]);
                return 2;
            }
        }
        else if (argument == "--scale" && has_value)
        {
            scale = std::atof(argv[++argn]);
            if (! (scale > 0))
            {
                std::fprintf(stderr, "bench_slice_file: --scale wants a positive number, not %s\n", argv[argn]);
                return 2;
            }
        }
        else if (argument == "--support" && has_value)
        {
            const std::string kind = argv[++argn];
            if (kind != "area" && kind != "tree")
            {
                std::fprintf(stderr, "bench_slice_file: --support wants area or tree, not %s\n", kind.c_str());
                return 2;
            }
            values["support_enable"] = "true";
            values["support_structure"] = kind == "tree" ? "tree" : "normal";
        }
        else if (argument == "-o" && has_value)
        {
            output_path = argv[++argn];
        }
        else if (argument == "-s" && has_value)
        {
            const std::string pair = argv[++argn];
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0)
            {
                std::fprintf(stderr, "bench_slice_file: -s wants key=value, not %s\n", pair.c_str());
                return 2;
            }
            values[pair.substr(0, equals)] = pair.substr(equals + 1);
        }
        else if (argument == "-v")
        {
            increaseVerboseLevel();
        }
        else if (argument == "--hash")
        {
            hash_output = true;
        }
        else if (argument == "--settings")
        {
            print_settings = true;
        }
        else if (! argument.empty() && argument[0] != '-' && model_path.empty())
        {
            model_path = argument;
        }
        else
        {
            return usage();
        }
    }
    if (print_settings)
    {
        for (const auto& [key, value] : values)
        {
            std::printf("%s=%s\n", key.c_str(), value.c_str());
        }
        return 0;
    }
    if (model_path.empty())
    {
        model_path = stlModelsFolder(1, argv) + "/objects/bunny.bin.stl";
        scale = scale > 0 ? scale : (bench::benchShort() ? 250.0 : 1000.0);
    }
    scale = scale > 0 ? scale : 1.0;

    const auto start = std::chrono::steady_clock::now();
    Mesh mesh;
    Matrix3x3 scaling; // applied while reading: scaled after, small models would lose their faces
    for (int axis = 0; axis < 3; ++axis)
    {
        scaling.m[axis][axis] = scale;
    }
    if (! readStlFile(mesh, model_path, scaling))
    {
        std::fprintf(stderr, "bench_slice_file: cannot read the model %s\n", model_path.c_str());
        return 1;
    }
    auto model = std::make_shared<bench::FacesModel>();
    model->faces.reserve(mesh.faces.size());
    // The mesh is in microns; the library takes millimetres.
    const double to_millimetres = 1.0 / 1000.0;
    for (const MeshFace& face : mesh.faces)
    {
        std::array<float, 9> corners;
        for (int corner = 0; corner < 3; ++corner)
        {
            const Point3& p = mesh.vertices[face.vertex_index[corner]].p;
            corners[corner * 3 + 0] = static_cast<float>(p.x * to_millimetres);
            corners[corner * 3 + 1] = static_cast<float>(p.y * to_millimetres);
            corners[corner * 3 + 2] = static_cast<float>(p.z * to_millimetres);
        }
        model->faces.push_back(corners);
    }
    mesh.clear();

    if (threads > 0)
    {
        omp_set_num_threads(threads);
        getThreadPool() = std::make_unique<ThreadPool>(static_cast<std::size_t>(threads - 1));
    }
    const bool temporary = output_path.empty();
    if (temporary)
    {
        output_path = "/tmp/bench_slice_file-" + std::to_string(getpid()) + ".gcode";
    }
    // The writer goes back to the header once the print is known, so the
    // G-code goes to a file stream, as a host would write it.
    std::ofstream gcode(output_path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (! gcode.is_open())
    {
        std::fprintf(stderr, "bench_slice_file: cannot write %s: %s\n", output_path.c_str(), std::strerror(errno));
        return 1;
    }
    std::shared_ptr<test::DefinitionsSliceConfig> config;
    try
    {
        config = std::make_shared<test::DefinitionsSliceConfig>(PLYRA_DEFINITIONS_DIR, "plyra_p300");
    }
    catch (const std::runtime_error& error)
    {
        std::fprintf(stderr, "bench_slice_file: %s\n", error.what());
        return 1;
    }
    config->values = values;
    Slice(config, { model }, &gcode, nullptr);
    gcode.close();
    const std::vector<std::string> missing = config->missingKeys();
    if (! missing.empty())
    {
        for (const std::string& key : missing)
        {
            std::fprintf(stderr, "bench_slice_file: the definitions have no setting %s\n", key.c_str());
        }
        std::remove(output_path.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t hash = 0;
    std::uint64_t bytes = 0;
    std::error_code size_error;
    bool read = true;
    if (hash_output)
    {
        read = hashFile(output_path, hash, bytes);
    }
    else
    {
        bytes = std::filesystem::file_size(output_path, size_error);
        read = ! size_error;
    }
    if (temporary)
    {
        std::remove(output_path.c_str());
    }
    if (gcode.fail() || ! read)
    {
        std::fprintf(stderr, "bench_slice_file: writing %s failed\n", output_path.c_str());
        return 1;
    }
    std::printf("%s: %zu faces, %.3f s, G-code %.2f MB", model_path.c_str(), model->faces.size(), seconds, static_cast<double>(bytes) / 1e6);
    if (hash_output)
    {
        std::printf(", hash %016llx", static_cast<unsigned long long>(hash));
    }
    std::printf("\n");
    return bytes > 0 ? 0 : 1;
}

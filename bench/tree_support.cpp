// Tree support benchmark: the bunny (about 150 mm tall) sliced through the
// layer stage, given the overhangs of its layers, then tree support stage by
// stage: model volumes, tips, growth and merging, node placement, drawing
// and the roof skin, at 1 and 8 threads. Prints the seconds of each stage and
// the peak memory of each run (Linux: each run in a process of its own);
// asserts nothing. Short mode: the bunny at half size, 8 threads only.
//
// Usage: bench_tree_support [stl-models folder]
// (default: $PLYRA_STL_MODELS, else ~/.cache/plyra/stl-models/node_modules/stl-models)
#define PLYRA_STL_MODELS_DIR "" // the fixtures' own model folder is not used here
#include "bench_mode.h"
#include "process_measure.h"
#include "stl_models_folder.h"

#include "layers/fff_polygon_generator.h"
#include "storage/load_model.h"
#include "storage/slice_data_storage.h"
#include "support/tree/tree_model_volumes.h"
#include "support/tree/tree_support.h"
#include "support/tree/tree_support_tip_generator.h"
#include "utils/thread_pool.h"
#include "utils/time_keeper.h"

#include "../engine/src/support/tree/tests/tree_fixture.h"

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace plyra;
using namespace plyra::bench;

namespace
{

//! Every layer's outline beyond the layer below, as far as a 50° wall may step out.
void computeOverhangs(SliceMeshStorage& mesh)
{
    const coord_t step = static_cast<coord_t>((std::tan(50.0 / 180.0 * M_PI) - 0.01) * static_cast<double>(mesh.layer_height));
    mesh.overhang_basic_areas.assign(mesh.layers.size(), Polygons());
    parallel_for<size_t>(1, mesh.layers.size(), [&](size_t layer) {
        mesh.overhang_basic_areas[layer] = mesh.layers[layer].getOutlines().difference(mesh.layers[layer - 1].getOutlines().offset(static_cast<int>(step)));
    });
}

bool measure(const std::string& path, double scale, int threads)
{
    omp_set_num_threads(threads);
    getThreadPool() = std::make_unique<ThreadPool>(static_cast<std::size_t>(threads - 1));
    const bool peak_known = resetPeakMemory();

    test::SlicingPrint print;
    test::setLayerSettings(print.group);
    test::setTreeSettings(print.group);
    print.group.setSetting("support_type", "everywhere");
    print.group.setSetting("support_roof_enable", "true");
    print.group.setSetting("support_enable", "false"); // the layer stage runs without support; the stages below are timed one by one
    Matrix3x3 matrix;
    for (int axis = 0; axis < 3; ++axis)
    {
        matrix.m[axis][axis] = scale;
    }
    if (! loadModelFile(print.group, path, matrix, nullptr))
    {
        std::fprintf(stderr, "Cannot read %s (install the stl-models package or pass its folder).\n", path.c_str());
        return false;
    }
    print.group.meshes.back().mesh_idx = 0;
    print.group.extruders[0]->cacheSettings();

    std::vector<std::pair<const char*, double>> stages;
    auto start = std::chrono::steady_clock::now();
    const auto lap = [&](const char* name) {
        stages.emplace_back(name, seconds(start));
        start = std::chrono::steady_clock::now();
    };

    FffPolygonGenerator generator(&print.group);
    TimeKeeper time_keeper;
    SliceDataStorage storage(&print.group, nullptr);
    if (! generator.sliceMeshes(&print.group, time_keeper, storage))
    {
        std::fprintf(stderr, "Slicing failed.\n");
        return false;
    }
    generator.processSlicedLayers(storage, time_keeper);
    lap("layer stage");

    print.group.setSetting("support_enable", "true");
    computeOverhangs(storage.meshes.at(0));
    lap("overhangs");

    TreeSupport tree(storage);
    if (tree.settings_groups.empty())
    {
        std::fprintf(stderr, "No tree-support group.\n");
        return false;
    }
    const size_t layer_count = storage.support.supportLayers.size();
    tree.config = tree.settings_groups[0].first;
    tree.additional_support_areas.assign(layer_count, Polygons());
    tree.volumes = std::make_unique<TreeModelVolumes>(storage, tree.config.move_limit, tree.config.move_limit_slow, tree.config.support_line_width / 2, 0);
    tree.volumes->precalculate(LayerIndex(static_cast<int32_t>(layer_count) - 1));
    lap("volumes");

    std::vector<ElementSet> layer_elements(layer_count);
    {
        TreeSupportTipGenerator tips(storage.meshes[0], *tree.volumes);
        tips.generateTips(storage, storage.meshes[0], layer_elements, tree.additional_support_areas, tree.placed_line_areas);
    }
    size_t tip_count = 0;
    for (const ElementSet& layer : layer_elements)
    {
        tip_count += layer.size();
    }
    lap("tips");

    tree.growBranchesDownward(layer_elements, storage);
    size_t element_count = 0;
    for (const ElementSet& layer : layer_elements)
    {
        element_count += layer.size();
    }
    lap("growth and merging");
    tree.placeBranchNodes(storage, layer_elements);
    lap("placement");
    tree.drawAreas(layer_elements, storage);
    lap("drawing");
    TreeSupport::generateRoofSkin(storage, storage.meshes[0]);
    lap("roof skin");

    size_t parts = 0;
    for (const SupportLayer& layer : storage.support.supportLayers)
    {
        parts += layer.support_infill_parts.size();
    }
    for (ElementSet& layer : layer_elements)
    {
        for (TreeSupportElement* element : layer)
        {
            delete element->area;
            delete element;
        }
    }

    std::printf("bunny x%.0f, %zu layers, %d threads: %zu tips, %zu elements, %zu support parts, peak %.1f MB\n", scale, layer_count, threads, tip_count, element_count, parts,
                peak_known ? peakMemoryMb() : -1.0);
    for (const auto& [name, time] : stages)
    {
        std::printf("  %-20s %8.3f s\n", name, time);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string path = stlModelsFolder(argc, argv) + "/objects/bunny.bin.stl";
    const bool short_mode = benchShort();
    const double scale = short_mode ? 500.0 : 1000.0; // metres to millimetres
    const std::vector<int> thread_counts = short_mode ? std::vector<int>{ 8 } : std::vector<int>{ 1, 8 };
    for (const int threads : thread_counts)
    {
        const auto run = [&] {
            if (! measure(path, scale, threads))
            {
                throw std::runtime_error("no figures");
            }
        };
        if (! inOwnProcess(run))
        {
            std::fprintf(stderr, "The measuring process for %d threads failed.\n", threads);
            return 1;
        }
    }
    return 0;
}

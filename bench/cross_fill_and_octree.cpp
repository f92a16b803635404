// Cross-fill and cubic-subdivision set-up benchmark: the cross-fill provider
// for a 300 mm box at 10, 2 and 0.4 mm line distance (build time, curve size,
// peak memory; each in a process of its own), and the octree precomputation
// on the bunny (about 150 mm, two walls per part) at 10, 4 and 2 mm. Prints
// figures; asserts nothing.
//
// Usage: bench_cross_fill_and_octree [stl-models folder]
// (default: $PLYRA_STL_MODELS, else ~/.cache/plyra/stl-models/node_modules/stl-models)
#include "bench_mode.h"
#include "print_settings.h"
#include "process_measure.h"
#include "stl_models_folder.h"
#include "storage/extruder_train.h"
#include "infill/sierpinski_fill_provider.h"
#include "infill/sub_div_cube.h"
#include "slicing/layer_parts.h"
#include "storage/load_model.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "slicing/slicer.h"


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace plyra;
using namespace plyra::bench;

namespace
{

// Builds one provider and then a single cross layer from it, timed apart. Lengths are in
// micrometres, so 300000 is the 300 mm side and the distance is divided by 1000 for printing.
void measureProvider(coord_t line_distance)
{
    const AABB3D box(Point3(0, 0, 0), Point3(300000, 300000, 300000));
    const double resident_before = statusMb("VmRSS");
    const bool peak_known = resetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    const std::unique_ptr<SierpinskiFillProvider> provider = SierpinskiFillProvider::create(box, line_distance, 400);
    const double build_seconds = seconds(start);
    // Read before the cross layer is generated, so that the peak belongs to the build. It prints
    // as -1 when the peak could not be reset, since the reading would then include earlier use.
    const double peak = peak_known ? statusMb("VmHWM") : -1.0;
    // A null provider is a result to report, not an error: the function prints it and returns
    // before anything reads the fill.
    if (! provider)
    {
        std::printf("provider 300 mm box, line distance %6.1f mm: refused\n", line_distance / 1000.0);
        return;
    }
    const auto cross_start = std::chrono::steady_clock::now();
    const Polygon cross = provider->fill->generateCross(1000, 200, 2000);
    const double cross_seconds = seconds(cross_start);
    std::printf("provider 300 mm box, line distance %6.1f mm: depth %2d, curve %8zu triangles, build %8.3f s, peak %8.1f MB (%.1f MB before), "
                "one cross 3D layer %7.4f s (%zu points)\n",
                line_distance / 1000.0, provider->fill_depth, provider->fill->getCurve().size(), build_seconds, peak, resident_before, cross_seconds, cross.size());
}

// Counts the cube itself and everything below it. An empty child slot adds nothing, so a root with
// two childless children counts as 3.
size_t countCubes(const SubDivCube& cube)
{
    size_t count = 1;
    for (const auto& child : cube.getChildren())
    {
        count += child ? countCubes(*child) : 0;
    }
    return count;
}

// Takes the model through loading, slicing, parts and walls untimed, then times the octree and the
// drawing of lines from it. The line distance stays text because it is passed on as a setting
// value.
void measureOctree(const std::string& bunny_path, const char* line_distance_mm)
{
    MeshGroup group;
    bench::setSlicingStageSettings(group);
    const std::map<std::string, std::string> values = {
        { "machine_width", "300" }, { "machine_depth", "300" }, { "machine_height", "300" },
        { "sub_div_rad_add", "0.4" }, { "infill_angles", "[]" }, { "infill_line_distance", line_distance_mm },
    };
    // These go on top of the slicing-stage settings and before the extruder and the mesh storage
    // cache theirs; a value set after that could be missed.
    for (const auto& [key, value] : values)
    {
        group.setSetting(key, value);
    }
    group.extruders[0] = std::make_unique<ExtruderTrain>(0, &group);
    group.extruders[0]->cacheSettings();
    Matrix3x3 metres_to_millimetres;
    for (int axis = 0; axis < 3; ++axis)
    {
        // The model file is in metres: a coordinate of 0.15 becomes 150 mm.
        metres_to_millimetres.m[axis][axis] = 1000.0;
    }
    if (! loadModelFile(group, bunny_path, metres_to_millimetres, nullptr))
    {
        throw std::runtime_error("cannot read " + bunny_path);
    }
    group.finalize();
    Mesh& mesh = group.meshes[0];
    // The first layer is 300 high and the others 200. For a model 150000 high, 149700 / 200 gives
    // 748, and adding 2 makes 750 layers; the last one ends at 300 + 749 * 200 = 150100, just
    // above the top.
    const int layers = static_cast<int>((mesh.aabb.max.z - 300) / 200 + 2);
    Slicer slicer(&mesh, 300, 200, layers, false, false, false, nullptr);
    SliceMeshStorage storage(&mesh, 0, slicer.layers.size());
    storage.cacheSettings();
    buildLayerParts(storage, slicer.layers, true, false);
    for (SliceLayer& layer : storage.layers)
    {
        for (SliceLayerPart& part : layer.parts)
        {
            // The walls are set by hand as two outlines moved inwards, 400 apart, without running
            // a wall generator. A part too narrow for an offset gets an empty wall there.
            part.insets = { part.outline.offset(-200), part.outline.offset(-600) };
        }
    }

    // Reset after slicing, so that a higher peak from loading or slicing does not hide the
    // octree's. The mesh and its layers are still in memory and count towards the figure.
    const bool peak_known = resetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    // The middle of the model's bounding box in x and y: a box from -20000 to 60000 has its centre
    // at 20000.
    const IntPoint centre((storage.bounding_box.min.x + storage.bounding_box.max.x) / 2, (storage.bounding_box.min.y + storage.bounding_box.max.y) / 2);
    SubDivCube::precomputeOctree(storage, centre);
    const double octree_seconds = seconds(start);
    const double peak = peak_known ? statusMb("VmHWM") : -1.0;

    const auto lines_start = std::chrono::steady_clock::now();
    size_t line_count = 0;
    // Starts at layer 0 and takes one layer in ten, which for 750 layers makes 75. Layer 10 is cut
    // at 300 + 200 * 10 = 2300, or 2.3 mm.
    for (size_t layer_nr = 0; layer_nr < storage.layers.size(); layer_nr += 10)
    {
        // A new list for each sampled layer, so that its size adds that layer's lines and no
        // earlier ones.
        Polygons lines;
        storage.subdiv_cube_root->generateLinesAtZ(static_cast<coord_t>(300 + 200 * layer_nr), lines);
        line_count += lines.size();
    }
    const double lines_seconds = seconds(lines_start);
    std::printf("octree bunny %zu layers, line distance %4s mm: %2zu steps, %7zu cubes, precompute %7.3f s, peak %7.1f MB; lines of every 10th layer %6.3f s (%zu lines)\n",
                storage.layers.size(), line_distance_mm, storage.subdiv_cube_root->getTables().cube_properties_per_recursion_step.size(),
                countCubes(*storage.subdiv_cube_root), octree_seconds, peak, lines_seconds, line_count);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string bunny_path = stlModelsFolder(argc, argv) + "/objects/bunny.bin.stl";
    bool ok = true;
    const std::vector<coord_t> provider_distances = plyra::bench::benchShort() ? std::vector<coord_t>{ 10000 } : std::vector<coord_t>{ 10000, 2000, 400 };
    for (const coord_t line_distance : provider_distances)
    {
        // The call stands before "&& ok" so that it runs even after an earlier failure; the other
        // way round, one failed measurement would skip the rest.
        ok = inOwnProcess([line_distance] { measureProvider(line_distance); }) && ok;
    }
    // Checked after the provider measurements because those need no model. Without the file the
    // result is 1 even if they went well.
    if (! std::ifstream(bunny_path).good())
    {
        std::fprintf(stderr, "Cannot read %s (install the stl-models package or pass its folder).\n", bunny_path.c_str());
        return 1;
    }
    const std::vector<const char*> octree_distances = plyra::bench::benchShort() ? std::vector<const char*>{ "10" } : std::vector<const char*>{ "10", "4", "2" };
    for (const char* line_distance : octree_distances)
    {
        ok = inOwnProcess([&bunny_path, line_distance] { measureOctree(bunny_path, line_distance); }) && ok;
    }
    return ok ? 0 : 1;
}

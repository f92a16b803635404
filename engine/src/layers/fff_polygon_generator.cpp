// FffPolygonGenerator: the polygon generator's two pipeline stages, slicing
// (meshes into layers and layer parts) and layer processing.
#include "layers/fff_polygon_generator.h"
#include "layers/placement.h"

#include "layers/adhesion_limits.h"

#include "slicing/adaptive_layer_heights.h"
#include "slicing/conical_overhang.h"
#include "utils/engine_build.h"
#include "slicing/layer_parts.h"
#include "storage/mesh_group.h"
#include "slicing/mould.h"
#include "slicing/multi_volumes.h"
#include "progress/progress.h"
#include "layers/raft.h"
#include "storage/slice_data_storage.h"
#include "slicing/slicer.h"
#include "support/area_support.h"
#include "utils/exception_capture.h"
#include "utils/logoutput.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plyra
{

namespace
{

// Turns the meshes of a group into layers with parts and print heights, stored in the slice data.
// Settings are checked first, then one slicer per mesh cuts the layers, the steps for moulds,
// overhangs and overlapping volumes run over those slicers in a fixed order, and finally a storage
// per kept mesh receives its parts and heights. The slicers stay in mesh order throughout, which
// links storages back to them. Unusable layer heights log an error and return false, while
// unusable adhesion settings and failures inside the parallel loops leave as exceptions.
int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! Whether a layer height setting (microns) can be used: above 0 and within 32 bits.
bool isAllowedLayerHeight(coord_t height)
{
    return height > 0 && height <= std::numeric_limits<int>::max();
}

} // namespace

FffPolygonGenerator::FffPolygonGenerator(SettingsBaseVirtual* settings_base)
    : SettingsMessenger(settings_base)
{
}

void FffPolygonGenerator::setLoopThreadCount(int thread_count)
{
    // Negative counts become 0, which sliceMeshes takes as the request for the engine's own thread
    // count.
    loop_thread_count = std::max(thread_count, 0);
}

bool FffPolygonGenerator::sliceMeshes(MeshGroup* meshgroup, TimeKeeper& time_keeper, SliceDataStorage& storage)
{
    Progress::messageProgressStage(Progress::Stage::SLICING, &time_keeper);

    // The bounds are taken while the meshes still have their vertices, which are freed once
    // slicing is done.
    storage.model_min = meshgroup->min();
    storage.model_max = meshgroup->max();
    storage.model_size = storage.model_max - storage.model_min;

    log("Slicing model...\n");

    const coord_t initial_layer_thickness = getSettingInMicrons("layer_height_0");
    if (! isAllowedLayerHeight(initial_layer_thickness))
    {
        logError("Initial layer height %lld is disallowed.\n", static_cast<long long>(initial_layer_thickness));
        return false;
    }
    const coord_t layer_thickness = getSettingInMicrons("layer_height");
    if (! isAllowedLayerHeight(layer_thickness))
    {
        logError("Layer height %lld is disallowed.\n", static_cast<long long>(layer_thickness));
        return false;
    }
    // The range check above makes both casts lossless.
    const int layer_height_0 = static_cast<int>(initial_layer_thickness);
    const int layer_height = static_cast<int>(layer_thickness);
    // Before any slicing: a value that cannot print should not cost a wait.
    refuseUnusableAdhesionSettings(storage);

    const bool use_variable_layer_heights = getSettingBoolean("adaptive_layer_height_enabled");
    // Declared at function level because adaptive_layers points into it until the last parallel
    // loop has ended.
    std::unique_ptr<AdaptiveLayering> adaptive_layering;
    int64_t slice_layer_count;
    if (use_variable_layer_heights)
    {
        // Clamping keeps a huge variation from wrapping to a small or negative one in the cast;
        // the combination is then judged together with the layer height.
        const int variation = clampToInt(getSettingInMicrons("adaptive_layer_height_variation"));
        const int variation_step = clampToInt(getSettingInMicrons("adaptive_layer_height_variation_step"));
        const double threshold = getSettingAsNumber("adaptive_layer_height_threshold");
        const char* problem = AdaptiveLayering::allowedHeightsProblem(layer_height, variation, variation_step);
        if (problem[0] != '\0')
        {
            logError("%s", problem);
            return false;
        }
        adaptive_layering = std::make_unique<AdaptiveLayering>(meshgroup, layer_height, layer_height_0, variation, variation_step, threshold);
        adaptive_layering->computeFaceSlopes();
        adaptive_layering->computeLayers();
        slice_layer_count = static_cast<int64_t>(adaptive_layering->getLayers().size());
    }
    else
    {
        // For a top at 10000 microns, a first layer of 300 and layers of 200, this is 9700 / 200 =
        // 48, plus 2 = 50 layers, the last ending at 10100. The 2 stands for the first layer and
        // for the remainder the division cuts off. A top at -100 gives -2 + 2 = 0.
        slice_layer_count = (storage.model_max.z - layer_height_0) / layer_height + 2;
    }
    // The count is kept in 64 bits until here, because a tall model with very thin layers can pass
    // the int range.
    if (slice_layer_count > std::numeric_limits<int>::max())
    {
        logError("The model needs %lld layers, more than can be sliced.\n", static_cast<long long>(slice_layer_count));
        return false;
    }
    if (slice_layer_count <= 0)
    {
        // This counts as success; the storage gets no meshes.
        return true; // the model lies below the first layers: nothing to slice
    }
    const int layer_count = static_cast<int>(slice_layer_count);

    // Allows nested parallel regions: the slicers run loops of their own inside the loop over the
    // meshes, and with a single active level those would get one thread.
    omp_set_max_active_levels(omp_get_supported_active_levels());
    omp_set_num_threads(loop_thread_count > 0 ? loop_thread_count : engineLoopThreadCount());

    std::vector<Mesh>& meshes = meshgroup->meshes;
    const int mesh_count = static_cast<int>(meshes.size());

    // Meshes that change other meshes must be cut in order.
    bool parallel_slicing = true;
    for (const Mesh& mesh : meshes)
    {
        if (mesh.getSettingBoolean("support_mesh") || mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("infill_mesh")
            || mesh.getSettingBoolean("cutting_mesh"))
        {
            parallel_slicing = false;
            break;
        }
    }

    // Read before the loop: a setting nobody answers logs, and nothing below
    // may hold the log lock while it does.
    std::vector<char> keep_open_polygons(mesh_count);
    std::vector<char> extensive_stitching(mesh_count);
    for (int mesh_idx = 0; mesh_idx < mesh_count; ++mesh_idx)
    {
        extensive_stitching[mesh_idx] = meshes[mesh_idx].getSettingBoolean("meshfix_extensive_stitching");
        keep_open_polygons[mesh_idx] = meshes[mesh_idx].getSettingBoolean("meshfix_keep_open_polygons");
    }
    // Null for fixed heights; both the slicers and the height loop below read it together with
    // use_variable_layer_heights.
    const std::vector<AdaptiveLayerEntry>* adaptive_layers = adaptive_layering ? &adaptive_layering->getLayers() : nullptr;

    // Sized up front so that an iteration fills its own slot and the list keeps the mesh order,
    // whichever mesh finishes first.
    std::vector<std::unique_ptr<Slicer>> slicer_list(mesh_count);
    {
        // One slicer at a time (each runs its own parallel loops over the
        // layers), under a lock of its own: the log lock may not be held
        // while a slicer reads settings.
        std::mutex slicer_construction;
        // Reported as the count of meshes done (the index + 1 when in order),
        // so that meshes finishing out of order never move the host's
        // progress backwards.
        int meshes_done = 0; // under slicer_construction
        // An exception must not leave an iteration of an OpenMP loop, so it is held here and
        // thrown again after the loop.
        ExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 1) if (parallel_slicing)
        for (int mesh_idx = 0; mesh_idx < mesh_count; ++mesh_idx)
        {
            capture.run([&] {
                // An OpenMP loop cannot be left early; after a failure the remaining meshes are
                // passed over instead.
                if (capture.caught())
                {
                    return;
                }
                std::lock_guard<std::mutex> guard(slicer_construction);
                slicer_list[mesh_idx] = std::make_unique<Slicer>(&meshes[mesh_idx], layer_height_0, layer_height, layer_count, keep_open_polygons[mesh_idx],
                                                                 extensive_stitching[mesh_idx], use_variable_layer_heights, adaptive_layers);
                Progress::messageProgress(Progress::Stage::SLICING, ++meshes_done, mesh_count);
            });
        }
        // Must come before the slicers are used: after a failure some slots are still null, and
        // the code below dereferences them.
        capture.rethrowIfCaught();
    }

    // The layers hold everything from here on: one representation per mesh.
    for (Mesh& mesh : meshes)
    {
        // Swapping with an empty temporary gives the memory back, where clear() would keep a
        // vector's capacity. The mesh objects themselves must stay, since the slicers and storages
        // point to them for their settings.
        std::vector<MeshVertex>().swap(mesh.vertices);
        std::vector<MeshFace>().swap(mesh.faces);
        decltype(mesh.vertex_hash_map)().swap(mesh.vertex_hash_map);
    }

    // Plain pointers for the steps that take all slicers at once; slicer_list remains the owner
    // and must live as long as they are used.
    std::vector<Slicer*> slicers(mesh_count);
    for (int mesh_idx = 0; mesh_idx < mesh_count; ++mesh_idx)
    {
        slicers[mesh_idx] = slicer_list[mesh_idx].get();
    }

    buildMoulds(storage, slicers, layer_height);

    for (Slicer* slicer : slicers)
    {
        const Mesh& mesh = *slicer->mesh;
        if (mesh.getSettingBoolean("conical_overhang_enabled") && ! mesh.getSettingBoolean("anti_overhang_mesh"))
        {
            // The setting is in degrees: 45 becomes about 0.785 radians.
            const double angle = mesh.getSettingAsNumber("conical_overhang_angle") / 180.0 * M_PI;
            applyConicalOverhang(slicer->layers, angle, layer_height);
        }
    }

    // Before the volumes are shared out, which would hide it.
    refuseCentredModelsInEachOther(slicers, meshes);
    applyCuttingMeshes(slicers, meshes);
    processEarMeshes(slicers, meshes);

    Progress::messageProgressStage(Progress::Stage::PARTS, &time_keeper);

    if (getSettingBoolean("carve_multiple_volumes"))
    {
        carveOverlappingVolumes(slicers, getSettingBoolean("alternate_carve_order"));
    }
    // Runs whether or not carving is enabled, and after it, so that growing starts from the
    // volumes as they were shared out.
    growVolumesIntoNeighbours(slicers);

    size_t print_layer_count = 0;
    for (const Slicer* slicer : slicers)
    {
        const Mesh& mesh = *slicer->mesh;
        // Modifier meshes do not make the print taller, but support meshes do count towards its
        // layers.
        if (! mesh.getSettingBoolean("anti_overhang_mesh") && ! mesh.getSettingBoolean("infill_mesh") && ! mesh.getSettingBoolean("cutting_mesh"))
        {
            print_layer_count = std::max(print_layer_count, slicer->layers.size());
        }
    }
    storage.layer_count = static_cast<int>(print_layer_count);
    // One support layer for each print layer, in place before the modifier meshes are handled
    // below.
    storage.support.supportLayers.resize(print_layer_count);

    // Room for all slicers, so adding a storage does not move the ones already there.
    storage.meshes.reserve(slicers.size());
    for (size_t slicer_idx = 0; slicer_idx < slicers.size(); ++slicer_idx)
    {
        Mesh& mesh = *slicers[slicer_idx]->mesh;
        storage.meshes.emplace_back(&mesh, static_cast<int>(slicer_idx), slicers[slicer_idx]->layers.size());
        // The call stands first in the condition so that it runs for all meshes; the support_mesh
        // test decides only whether the new storage is dropped again.
        if (AreaSupport::handleSupportModifierMesh(storage, mesh, slicers[slicer_idx]->layers) && ! mesh.getSettingBoolean("support_mesh"))
        {
            storage.meshes.pop_back(); // anti-overhang meshes keep no storage
        }
    }

    // Dropped storages shift the positions: with an anti-overhang mesh between two models, the
    // second model has storage 1 but slicer 2. The lookup therefore goes through the storage's
    // mesh_idx.
    std::unordered_map<int, size_t> mesh_idx_to_slicer;
    for (size_t slicer_idx = 0; slicer_idx < slicers.size(); ++slicer_idx)
    {
        mesh_idx_to_slicer[static_cast<int>(slicer_idx)] = slicer_idx;
    }

    const bool has_raft = getSettingAsAdhesionType("adhesion_type") == EAdhesionType::RAFT;
    int64_t raft_shift = 0; // added to every layer's print z
    int64_t raft_layer_0_overlap = 0; // given back to layer 0
    if (has_raft)
    {
        const ExtruderTrain& train = meshgroup->getExtruderTrain(meshgroup->raft_skin_extruder_nr);
        raft_layer_0_overlap = clampToInt(train.getSettingInMicrons("layer_0_z_overlap"));
        // With an air gap of 300, a raft of 1000 and an overlap of 150 the shift is 1150. A first
        // layer of 300 gets the overlap back and prints at 1600, while the second, 200 thick,
        // prints at 1650 instead of 1800. The sum is done in 64 bits, since its clamped terms can
        // pass the int range together.
        raft_shift = int64_t(clampToInt(train.getSettingInMicrons("raft_airgap"))) + Raft::getTotalThickness(storage) - raft_layer_0_overlap;
    }

    const size_t mesh_storage_count = storage.meshes.size();
    // Gathered before the parallel loop for the same reason as the slicers' settings above.
    std::vector<char> builds_parts(mesh_storage_count);
    std::vector<char> union_all(mesh_storage_count);
    std::vector<char> union_all_remove_holes(mesh_storage_count);
    for (size_t storage_idx = 0; storage_idx < mesh_storage_count; ++storage_idx)
    {
        const SliceMeshStorage& mesh_storage = storage.meshes[storage_idx];
        // Anti-overhang and support meshes get no parts, but storages kept for them still receive
        // their layer heights below.
        builds_parts[storage_idx] = ! mesh_storage.getSettingBoolean("anti_overhang_mesh") && ! mesh_storage.getSettingBoolean("support_mesh");
        union_all[storage_idx] = mesh_storage.getSettingBoolean("meshfix_union_all");
        union_all_remove_holes[storage_idx] = mesh_storage.getSettingBoolean("meshfix_union_all_remove_holes");
    }

    {
        std::mutex progress_order;
        int meshes_done = 0; // as above, under progress_order
        ExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 1)
        for (size_t storage_idx = 0; storage_idx < mesh_storage_count; ++storage_idx)
        {
            capture.run([&] {
                // An iteration writes to its own storage, so this loop needs no lock until it
                // reports progress.
                SliceMeshStorage& mesh_storage = storage.meshes[storage_idx];
                Slicer& slicer = *slicers[mesh_idx_to_slicer.at(mesh_storage.mesh_idx)];
                if (builds_parts[storage_idx])
                {
                    buildLayerParts(mesh_storage, slicer.layers, union_all[storage_idx], union_all_remove_holes[storage_idx]);
                }
                for (size_t layer_nr = 0; layer_nr < mesh_storage.layers.size(); ++layer_nr)
                {
                    SliceLayer& layer = mesh_storage.layers[layer_nr];
                    int64_t print_z;
                    if (use_variable_layer_heights)
                    {
                        const AdaptiveLayerEntry& entry = (*adaptive_layers)[layer_nr];
                        print_z = entry.z_position;
                        layer.thickness = entry.layer_height;
                    }
                    else
                    {
                        // The print height is the top of the layer: with 300 and 200 microns,
                        // layer 3 lies at 900. Widening before the multiplication avoids an int
                        // overflow for high layers.
                        print_z = int64_t(layer_nr) * layer_height + layer_height_0;
                        layer.thickness = layer_nr == 0 ? layer_height_0 : layer_height;
                    }
                    if (has_raft)
                    {
                        print_z += raft_shift + (layer_nr == 0 ? raft_layer_0_overlap : 0);
                    }
                    // Clamped last, after the raft shift, so that intermediate sums keep their
                    // full range.
                    layer.print_z = clampToInt(print_z);
                }
                std::lock_guard<std::mutex> guard(progress_order);
                Progress::messageProgress(Progress::Stage::PARTS, ++meshes_done, static_cast<int>(slicers.size()));
            });
        }
        // Thrown before the settings are cached, so a failed slice does not go on with half-built
        // parts.
        capture.rethrowIfCaught();
    }

    for (SliceMeshStorage& mesh_storage : storage.meshes)
    {
        mesh_storage.cacheSettings();
    }
    return true;
}

} // namespace plyra

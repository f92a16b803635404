// FffPolygonGenerator: the layer processing stage (walls, skins and infill
// areas of every mesh, empty first layers, print outlines, support, extruder
// heights, towers, shields, adhesion) and the walls and skins of one mesh.
#include "walls/classic_wall_generator.h"
#include "utils/engine_build.h"
#include "layers/plate_limits.h"
#include "layers/fff_polygon_generator.h"
#include "storage/mesh_group.h"
#include "progress/progress.h"
#include "progress/progress_estimator.h"
#include "layers/raft.h"
#include "layers/skin_infill_area_computation.h"
#include "storage/slice_data_storage.h"
#include "support/area_support.h"
#include "support/cli_tree_support.h"
#include "support/tree/tree_support.h"
#include "layers/top_surface.h"
#include "utils/exception_capture.h"
#include "utils/logoutput.h"
#include "walls/walls_computation.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace plyra
{

namespace
{

//! Boxes that touch count as overlapping.
bool boxesTouch(const AABB& a, const AABB& b)
{
    return a.min.X <= b.max.X && b.min.X <= a.max.X && a.min.Y <= b.max.Y && b.min.Y <= a.max.Y;
}

// Decides whether a later infill mesh can reach into a mesh at all, so height counts here as well
// as X and Y.
bool boxesTouch(const AABB3D& a, const AABB3D& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y && a.min.z <= b.max.z && b.min.z <= a.max.z;
}

bool isSurfaceMode(const SliceMeshStorage& mesh)
{
    return mesh.getSettingAsSurfaceMode("magic_mesh_surface_mode") == ESurfaceMode::SURFACE;
}

bool isClassic(const SliceMeshStorage& mesh)
{
    return mesh.getSettingAsPerimeterGeneratorType("perimeter_generator_type") == EPerimeterGeneratorType::CLASSIC;
}

//! min_infill_area in mm², or 0.16 mm² when it is not above 0.
double minInfillArea(const SliceMeshStorage& mesh)
{
    return mesh.min_infill_area > 0 ? mesh.min_infill_area : 0.4 * 0.4;
}

bool hasWallToolpaths(const SliceLayerPart& part)
{
    // Looks inside the list, since toolpaths can be present and still hold no lines; such a part
    // counts as having no walls.
    return std::any_of(part.wall_toolpaths.begin(), part.wall_toolpaths.end(), [](const VariableWidthLines& lines) { return ! lines.empty(); });
}

// Saturates at the int limits instead of wrapping, so a height computed in 64 bits stays on the
// right side of zero.
int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

/*!
 * Counts the finished layers of one mesh loop; its thread 0 turns the count
 * into the shared stage estimator's progress. The estimator is shared by
 * meshes running at once, so it is read under the log lock.
 */
class LayerLoopProgress
{
public:
    explicit LayerLoopProgress(ProgressStageEstimator& estimator)
        : estimator(estimator)
    {
    }

    //! The progress to report (-1: none from this thread), then one more layer counted.
    double layerDone()
    {
        double progress = -1.0;
        if (omp_get_thread_num() == 0)
        {
#pragma omp critical
            {
                // The count is read before this layer is added, so the reported progress lags by
                // the layer just finished.
                progress = estimator.progress(finished.load());
            }
        }
        // Threads other than 0 count here too, otherwise thread 0 would report its own share as
        // the whole.
        finished.fetch_add(1);
        return progress;
    }

private:
    ProgressStageEstimator& estimator;
    // Atomic because the threads of the layer loop add to it without taking the lock.
    std::atomic<int> finished{ 0 };
};

} // namespace

// Keeps progress from running backwards when meshes and layers report from several threads. With
// 0.4 already reported, one mesh of four done gives 0.25 and is dropped. Unnamed critical sections
// share one lock in OpenMP, so this must not be called from inside another one.
void FffPolygonGenerator::reportInsetSkinProgress(int done, int total)
{
    // No work at all counts as finished, which also avoids dividing by zero.
    const double fraction = total > 0 ? static_cast<double>(done) / total : 1.0;
    bool report = false;
#pragma omp critical
    {
        // An equal fraction passes, so the final 100% can be reported more than once.
        if (fraction >= inset_skin_reported)
        {
            inset_skin_reported = fraction;
            report = true;
        }
    }
    if (report) // outside the lock: reporting may log
    {
        Progress::messageProgress(Progress::Stage::INSET_SKIN, done, total);
    }
}

// Runs the stages in an order they depend on. Walls and skins come first, as the print outlines
// and the empty-layer tests read their results. Support follows, and only then are empty layers
// finally trimmed, since support can fill a layer that no mesh does. Extruder heights, towers and
// shields use the final layer numbers, and mesh post-processing runs once adhesion is done.
void FffPolygonGenerator::processSlicedLayers(SliceDataStorage& storage, TimeKeeper& time_keeper)
{
    // Reset for each run; a value left at 1.0 would suppress nearly all progress of the next one.
    inset_skin_reported = 0.0;
    // Meshes may run side by side as long as none of these special kinds is present; one is enough
    // to make the whole loop serial.
    bool parallel_meshes = true;
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (mesh.getSettingBoolean("support_mesh") || mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("infill_mesh")
            || mesh.getSettingBoolean("cutting_mesh"))
        {
            parallel_meshes = false; // an infill mesh changes the meshes before it
            break;
        }
    }

    const size_t mesh_count = storage.meshes.size();
    // Meshes weigh the same in the estimate, whatever their layer count.
    ProgressStageEstimator inset_skin_progress(std::vector<double>(mesh_count, 1.0));
    Progress::messageProgressStage(Progress::Stage::INSET_SKIN, &time_keeper);

    std::vector<int> infill_mesh_order(mesh_count);
    for (size_t mesh_idx = 0; mesh_idx < mesh_count; ++mesh_idx)
    {
        // Read once up front, so the sort does not look the setting up again for each comparison.
        infill_mesh_order[mesh_idx] = storage.meshes[mesh_idx].getSettingAsCount("infill_mesh_order");
    }
    std::vector<size_t> mesh_order(mesh_count);
    std::iota(mesh_order.begin(), mesh_order.end(), size_t(0));
    // Stable, so meshes of equal order keep their place in storage: orders 1, 0, 0 give the
    // sequence 1, 2, 0. carveInfillMesh relies on this sequence to know which meshes come earlier.
    std::stable_sort(mesh_order.begin(), mesh_order.end(), [&](size_t a, size_t b) { return infill_mesh_order[a] < infill_mesh_order[b]; });

    // Lets the layer loops inside the mesh loop have thread teams of their own; with a single
    // active level they would run serially within each mesh thread.
    omp_set_max_active_levels(omp_get_supported_active_levels());
    omp_set_num_threads(loop_thread_count > 0 ? loop_thread_count : engineLoopThreadCount());

    {
        std::atomic<int> meshes_done{ 0 }; // reported instead of the position, as meshes may finish out of order
        ExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 1) if (parallel_meshes)
        // The index is a position in mesh_order, not a mesh number. When the loop is serial, a
        // mesh is complete before the next one starts, which carving depends on.
        for (size_t order_idx = 0; order_idx < mesh_count; ++order_idx)
        {
            // An exception may not leave an OpenMP region, so it is held here and thrown again
            // after the loop.
            capture.run([&] {
                // Once something has failed, meshes that have not started yet are skipped.
                if (capture.caught())
                {
                    return;
                }
                processMeshWallsAndSkins(storage, order_idx, mesh_order, inset_skin_progress);
                // fetch_add returns the count before this mesh, hence the + 1.
                reportInsetSkinProgress(meshes_done.fetch_add(1) + 1, static_cast<int>(mesh_count));
            });
        }
        capture.rethrowIfCaught();
    }

    // A single empty first layer goes (layer 1 is only asked when it exists).
    if (storage.layer_count >= 2 && isEmptyLayer(storage, 0) && ! isEmptyLayer(storage, 1))
    {
        // As layer 1 is known to have content, exactly one layer goes. The count is passed by
        // reference, so storage.layer_count is lowered by the call.
        dropLeadingEmptyLayers(storage, getSettingInMicrons("layer_height"), storage.layer_count);
    }

    log("Layer count: %i\n", storage.layer_count);

    // Must follow the walls, which fill in print_outline. If leading layers are dropped after
    // support, these outlines are shifted along with them.
    collectLayerPrintOutlines(storage);

    Progress::messageProgressStage(Progress::Stage::SUPPORT, &time_keeper);

    for (SliceMeshStorage& mesh : storage.meshes)
    {
        if (! mesh.getSettingBoolean("infill_mesh") && ! mesh.getSettingBoolean("anti_overhang_mesh") && ! mesh.getSettingBoolean("cutting_mesh"))
        {
            AreaSupport::generateOverhangAreasForMesh(storage, mesh);
        }
    }
    AreaSupport::generateSupportAreas(storage);
    if (engineBuild() == EngineBuild::CommandLine)
    {
        // The command-line engine keeps its own, older tree support.
        if (CliTreeSupport::isWanted(storage))
        {
            CliTreeSupport tree_support(storage);
            tree_support.generateSupportAreas(storage);
        }
    }
    else
    {
        TreeSupport tree_support(storage);
        tree_support.generateSupportAreas(storage);
    }

    if (getSettingBoolean("remove_empty_first_layers"))
    {
        // Done after support so that a layer with nothing but support in it is kept: isEmptyLayer
        // looks at the support layers as well.
        dropLeadingEmptyLayers(storage, getSettingInMicrons("layer_height"), storage.layer_count);
    }
    // Not tied to a setting: empty layers at the top go in either case.
    dropTrailingEmptyLayers(storage, storage.layer_count);

    if (storage.layer_count == 0)
    {
        log("Stopping process because there are no non-empty layers.\n");
        return;
    }

    // Uses the trimmed layer numbers. It has to come before the towers and shields, whose height
    // depends on last_multi_extruder_layer.
    computeExtruderPrintHeights(storage);

    const EPrimeTowerType tower_type = getSettingAsPrimeTowerType("prime_tower_type");
    preparePrimeTower(storage);
    refuseTowerOffThePlateOrInModels(storage);

    logDebug("Processing ooze shield\n");
    buildOozeShield(storage);
    logDebug("Processing draft shield\n");
    buildDraftShield(storage);

    // The two tower kinds keep separate enabled flags; these are read after preparePrimeTower has
    // run.
    const bool tower_enabled = tower_type == EPrimeTowerType::NESTED ? storage.primeTower.enabled : storage.ringPrimeTower.enabled;
    // A tower needs adhesion even when no mesh or support touches the first layer.
    if (! isEmptyLayer(storage, 0) || tower_enabled)
    {
        log("Processing platform adhesion\n");
        buildPlatformAdhesion(storage);
        keepAdhesionOnThePlate(storage);
    }

    logDebug("Processing gaps\n");
    logDebug("Meshes post-processing\n");
    for (SliceMeshStorage& mesh : storage.meshes)
    {
        processDerivedFeatures(mesh);
    }

    logDebug("Processing gradual support\n");
    AreaSupport::generateGradualSupport(storage);
    AreaSupport::combineSupportInfillLayers(storage);
    AreaSupport::removeSmallSupportInfillParts(storage);
    AreaSupport::simplifySupportInfillParts(storage);
}

// A layer is empty when it has neither support nor a part with a print outline nor, outside normal
// surface mode, open polylines. The test uses print_outline rather than outline, so it gives a
// useful answer for parts only after the walls have been generated.
bool FffPolygonGenerator::isEmptyLayer(const SliceDataStorage& storage, int layer_nr) const
{
    if (layer_nr < 0)
    {
        // Layers below zero are reported as empty, so callers need not check first.
        return true;
    }
    const size_t layer_idx = static_cast<size_t>(layer_nr);
    if (storage.support.generated && layer_idx < storage.support.supportLayers.size())
    {
        const SupportLayer& support_layer = storage.support.supportLayers[layer_idx];
        if (! support_layer.support_infill_parts.empty() || ! support_layer.support_roof.empty() || ! support_layer.support_bottom.empty())
        {
            return false;
        }
    }
    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (layer_idx >= mesh.layers.size())
        {
            continue; // a shorter mesh has nothing there
        }
        const SliceLayer& layer = mesh.layers[layer_idx];
        // Open polylines count as content only for meshes whose surface mode prints them; in
        // normal mode they leave the layer empty.
        if (! layer.open_polylines.empty() && mesh.getSettingAsSurfaceMode("magic_mesh_surface_mode") != ESurfaceMode::NORMAL)
        {
            return false;
        }
        for (const SliceLayerPart& part : layer.parts)
        {
            if (! part.print_outline.empty())
            {
                return false;
            }
        }
    }
    return true;
}

// Removes the run of empty layers at the bottom and moves what remains down. Everything indexed by
// layer number has to shift by the same amount: mesh layers, support layers, outlines and the
// stored highest layers. Empty layers higher up are left alone.
void FffPolygonGenerator::dropLeadingEmptyLayers(SliceDataStorage& storage, coord_t layer_height, int& layer_count) const
{
    if (layer_count <= 0)
    {
        return;
    }
    int empty_count = 0;
    // Counts first and erases later, so the layer numbers stay valid while they are being tested.
    while (empty_count < layer_count && isEmptyLayer(storage, empty_count))
    {
        ++empty_count;
    }
    if (empty_count == 0)
    {
        return;
    }
    log("Removing %d layers because they are empty\n", empty_count);

    // Two empty layers of 200 microns lower the rest by 400. The product is taken in 64 bits so
    // that many layers cannot overflow it.
    const int64_t lowered = int64_t(empty_count) * layer_height;
    // Limited to the size of the list, because a mesh or the support can have fewer layers than
    // are dropped, and the outlines may not have been collected yet.
    const auto dropFront = [empty_count](auto& list) { list.erase(list.begin(), list.begin() + std::min<size_t>(empty_count, list.size())); };
    for (SliceMeshStorage& mesh : storage.meshes)
    {
        dropFront(mesh.layers);
        for (SliceLayer& layer : mesh.layers)
        {
            layer.print_z = clampToInt(int64_t(layer.print_z) - lowered);
        }
        // This is a layer number, so it moves down by the number of layers, not by height.
        mesh.max_filled_layer_nr -= empty_count;
    }
    layer_count -= empty_count;
    storage.support.max_filled_layer -= empty_count;
    dropFront(storage.support.supportLayers);
    // Outlines collected before a later drop must stay aligned with the layers.
    dropFront(storage.layer_print_outlines);
}

// Cuts the empty layers off the top. With 10 layers of which 8 and 9 are empty, 8 are kept and the
// highest filled layer becomes at most 7. Heights and lower layer numbers do not change, so
// nothing has to shift.
void FffPolygonGenerator::dropTrailingEmptyLayers(SliceDataStorage& storage, int& layer_count) const
{
    // A negative count is treated as zero and written back as zero at the end.
    int kept = std::max(layer_count, 0);
    while (kept > 0 && isEmptyLayer(storage, kept - 1))
    {
        --kept;
    }
    if (kept == layer_count)
    {
        return;
    }
    logDebug("Removing %d empty layers at the top\n", layer_count - kept);

    const size_t size = static_cast<size_t>(kept);
    for (SliceMeshStorage& mesh : storage.meshes)
    {
        // Checked first because resize would otherwise pad a shorter mesh with new, empty layers.
        if (mesh.layers.size() > size)
        {
            mesh.layers.resize(size);
        }
        // The clamp gives -1 when no layer is kept, the same value that marks a mesh with nothing
        // filled.
        mesh.max_filled_layer_nr = std::min(mesh.max_filled_layer_nr, kept - 1);
    }
    if (storage.support.supportLayers.size() > size)
    {
        storage.support.supportLayers.resize(size);
    }
    storage.support.max_filled_layer = std::min(storage.support.max_filled_layer, kept - 1);
    if (storage.layer_print_outlines.size() > size)
    {
        storage.layer_print_outlines.resize(size);
    }
    layer_count = kept;
}

// Gathers the print outlines of the meshes per layer and one flat box per mesh over all its
// layers. Support is not part of either.
void FffPolygonGenerator::collectLayerPrintOutlines(SliceDataStorage& storage) const
{
    storage.layer_print_outlines.assign(std::max(storage.layer_count, 0), Polygons());
    // One box per mesh, in storage order. Meshes skipped below keep their default box, so the
    // indices still match storage.meshes.
    storage.mesh_print_boxes.assign(storage.meshes.size(), AABB());
    for (size_t mesh_idx = 0; mesh_idx < storage.meshes.size(); ++mesh_idx)
    {
        const SliceMeshStorage& mesh = storage.meshes[mesh_idx];
        // An infill mesh has been cut down to the infill of other meshes, so it adds nothing
        // outside their outlines.
        if (mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("anti_overhang_mesh"))
        {
            continue;
        }
        AABB& box = storage.mesh_print_boxes[mesh_idx];
        // Meshes may be shorter than the print, and the outline list must not be indexed past its
        // end.
        const size_t layer_end = std::min(mesh.layers.size(), storage.layer_print_outlines.size());
        for (size_t layer_idx = 0; layer_idx < layer_end; ++layer_idx)
        {
            for (const SliceLayerPart& part : mesh.layers[layer_idx].parts)
            {
                // Outlines are appended without being united, so those of overlapping meshes can
                // overlap in the list.
                storage.layer_print_outlines[layer_idx].add(part.print_outline);
                for (ConstPolygonRef path : part.print_outline)
                {
                    for (const IntPoint& point : path)
                    {
                        box.include(point);
                    }
                }
            }
        }
    }
}

// Finds the highest layer each extruder prints, taking meshes, support and adhesion together, then
// ranks the extruders by it. From the ranking follows the last layer at which more than one
// extruder is still in use.
void FffPolygonGenerator::computeExtruderPrintHeights(SliceDataStorage& storage) const
{
    MeshGroup& group = *storage.meshgroup;
    const int extruder_count = std::clamp(group.getExtruderCount(), 0, static_cast<int>(MAX_EXTRUDERS));
    const int raft_layers = Raft::getTotalExtraLayers(storage);
    std::vector<int>& heights = storage.max_print_height_per_extruder;
    // -1 stands for an extruder that prints nothing on the model layers.
    heights.assign(extruder_count, -1);

    for (const SliceMeshStorage& mesh : storage.meshes)
    {
        if (mesh.getSettingBoolean("anti_overhang_mesh") || mesh.getSettingBoolean("support_mesh"))
        {
            continue;
        }
        for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
        {
            // Searches from the top and stops at the height already known. If an earlier mesh
            // brought an extruder to layer 40, a mesh of 30 layers is not searched at all.
            for (int layer_nr = static_cast<int>(mesh.layers.size()) - 1; layer_nr > heights[extruder_nr]; --layer_nr)
            {
                if (mesh.getExtruderIsUsed(extruder_nr, LayerIndex(layer_nr)))
                {
                    heights[extruder_nr] = layer_nr;
                    break;
                }
            }
        }
    }

    // Raises a height but does not lower it, and ignores numbers outside the extruder range, so
    // callers can pass extruder settings unchecked.
    const auto atLeast = [&](int extruder_nr, int layer_nr) {
        if (extruder_nr >= 0 && extruder_nr < extruder_count)
        {
            heights[extruder_nr] = std::max(heights[extruder_nr], layer_nr);
        }
    };
    for (int extruder_nr : { group.support_infill_extruder_nr, group.support_roof_extruder_nr, group.support_bottom_extruder_nr,
                             group.support_roof_skin_extruder_nr, group.support_bottom_skin_extruder_nr })
    {
        // The support extruders are all taken to print up to the highest support layer, without
        // looking at which kind of support is there.
        atLeast(extruder_nr, storage.support.max_filled_layer);
    }

    switch (getSettingAsAdhesionType("adhesion_type"))
    {
    case EAdhesionType::SKIRT:
    case EAdhesionType::BRIM:
        // Read as an extruder number: always a valid train index.
        atLeast(getSettingAsExtruderNr("skirt_brim_extruder_nr"), 0);
        break;
    case EAdhesionType::RAFT:
        atLeast(group.raft_base_extruder_nr, -raft_layers);
        atLeast(group.raft_interface_extruder_nr, 1 - raft_layers);
        atLeast(group.raft_surface_extruder_nr, -1);
        break;
    case EAdhesionType::NONE:
        break;
    }

    std::vector<int>& order = storage.extruders_by_print_height;
    order.resize(extruder_count);
    std::iota(order.begin(), order.end(), 0);
    // Sorted from lowest to highest; extruders of equal height stay in number order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return heights[a] < heights[b]; });

    // The second highest extruder sets the limit, because above it just one is left. Heights of
    // 120, 35 and -1 sort to -1, 35, 120, and entry 3 - 2 = 1 gives 35. With fewer than two
    // extruders the result lies below the raft: 3 raft layers give -4.
    storage.last_multi_extruder_layer = extruder_count < 2 ? -raft_layers - 1 : heights[order[extruder_count - 2]];
    if (storage.support.max_filled_layer > 0)
    {
        // Towers and shields must cover every layer where two extruders print, support included.
        storage.last_multi_extruder_layer = std::max(storage.last_multi_extruder_layer, storage.support.max_filled_layer);
    }
}

// Takes one mesh through walls, skins and infill, and then a second pass over surfaces that need
// another wall count. Each loop over the layers ends before the next begins, so a later pass can
// read neighbouring layers that the earlier one has finished. It may run at the same time as other
// meshes, so the shared estimator is touched under the lock.
void FffPolygonGenerator::processMeshWallsAndSkins(SliceDataStorage& storage, size_t order_idx, const std::vector<size_t>& mesh_order,
                                                   ProgressStageEstimator& inset_skin_progress)
{
    SliceMeshStorage& mesh = storage.meshes[mesh_order[order_idx]];
    if (mesh.getSettingBoolean("infill_mesh"))
    {
        // Comes before the walls, which have to follow the carved outlines rather than the
        // original ones.
        carveInfillMesh(storage, order_idx, mesh_order);
    }
    const int layer_count = static_cast<int>(mesh.layers.size());

    // The two weights belong to the wall loop and the skin loop, in that order, so a stage has to
    // be entered before each loop.
    ProgressStageEstimator* mesh_progress = new ProgressStageEstimator({ 22.953, 48.858 });
#pragma omp critical
    {
        inset_skin_progress.enterNextStage(mesh_progress); // takes ownership
        mesh_progress->enterNextStage(new ProgressEstimatorLinear(static_cast<uint32_t>(layer_count)));
    }

    {
        LayerLoopProgress progress(inset_skin_progress);
        ExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 1)
        for (int layer_nr = 0; layer_nr < layer_count; ++layer_nr)
        {
            capture.run([&] {
                logDebug("Processing insets for layer %i of %i\n", layer_nr, layer_count);
                processLayerWalls(storage, mesh, layer_nr);
                const double progress_now = progress.layerDone();
                // Threads other than 0 get -1 and do not report.
                if (progress_now >= 0)
                {
                    // Cut down to a whole percentage: 0.437 is reported as 43 of 100.
                    reportInsetSkinProgress(static_cast<int>(progress_now * 100), 100);
                }
            });
        }
        capture.rethrowIfCaught();
    }

#pragma omp critical
    {
        mesh_progress->enterNextStage(new ProgressEstimatorLinear(static_cast<uint32_t>(layer_count)));
    }

    // A mesh without infill lines of its own still needs its infill area when a later infill mesh
    // may fill it. The search stops at the first such mesh.
    bool process_infill = mesh.infill_line_distance > 0;
    for (size_t later = order_idx + 1; later < mesh_order.size() && ! process_infill; ++later)
    {
        const SliceMeshStorage& other = storage.meshes[mesh_order[later]];
        process_infill = other.getSettingBoolean("infill_mesh") && boxesTouch(other.bounding_box, mesh.bounding_box);
    }
    const bool spiralize = storage.getSettingBoolean("magic_spiralize");
    // In spiral mode only the solid bottom gets skins: with 3 bottom layers, layers 0 to 2.
    // Without it the value is not used.
    const int bottom_limit = spiralize ? mesh.bottom_layers : 0;
    // The outlines stay as they are from here to the end of the surface pass.
    mesh.indexPartBoxes();

    {
        LayerLoopProgress progress(inset_skin_progress);
        ExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 1)
        for (int layer_nr = 0; layer_nr < layer_count; ++layer_nr)
        {
            capture.run([&] {
                logDebug("Processing skins and infill layer %i of %i\n", layer_nr, layer_count);
                if (! spiralize || layer_nr < bottom_limit)
                {
                    processLayerSkins(storage, mesh, layer_nr, process_infill);
                }
                const double progress_now = progress.layerDone();
                if (progress_now >= 0)
                {
                    reportInsetSkinProgress(static_cast<int>(progress_now * 100), 100);
                }
            });
        }
        capture.rethrowIfCaught();
    }

    const int walls = mesh.wall_line_count;
    const bool top_fewer = mesh.top_layer_wall_count < walls;
    const bool bottom_fewer = mesh.bottom_layer_wall_count < walls;
    // The pass is needed when a surface has fewer walls than the rest or its walls have another
    // width. With all of these equal, a redo would change nothing worth its time.
    const bool surface_pass = top_fewer || bottom_fewer || mesh.top_skin_layer_wall_count < walls || mesh.bottom_skin_layer_wall_count < walls
                           || mesh.wall_line_width_0 != mesh.roofing_outer_wall_line_width || mesh.wall_line_width_x != mesh.roofing_inner_wall_line_width
                           || mesh.wall_line_width_0 != mesh.flooring_outer_wall_line_width || mesh.wall_line_width_x != mesh.flooring_inner_wall_line_width;
    if (surface_pass)
    {
        // Chars rather than bools: vector<bool> packs its elements into shared bytes, and threads
        // marking neighbouring layers would overwrite each other's bits.
        std::vector<char> redone(layer_count, false);
        ExceptionCapture capture;
#pragma omp parallel for schedule(dynamic, 1)
        for (int layer_nr = 0; layer_nr < layer_count; ++layer_nr)
        {
            capture.run([&] {
                for (SliceLayerPart& part : mesh.layers[layer_nr].parts)
                {
                    // Such a part is filled by its walls alone, so the skins cannot tell whether
                    // it is a surface; the outlines of the neighbouring layers are compared
                    // instead.
                    if (part.skin_parts.empty() && part.getOwnInfillArea().empty())
                    {
                        const Polygons above = outlinesOverlapping(mesh, part, layer_nr + 1);
                        const Polygons below = outlinesOverlapping(mesh, part, layer_nr - 1);
                        int count;
                        // Tested before the layer below, so a part with nothing on either side
                        // takes the top count.
                        if (above.empty())
                        {
                            count = mesh.top_skin_layer_wall_count;
                        }
                        else if (below.empty())
                        {
                            count = mesh.bottom_skin_layer_wall_count;
                        }
                        else
                        {
                            // What the neighbouring outlines leave uncovered. Slivers below the
                            // minimum infill area are removed, so a slightly sloping wall does not
                            // count as a surface.
                            Polygons top_exposed = part.outline.difference(above);
                            Polygons bottom_exposed = part.outline.difference(below);
                            top_exposed.removeSmallAreas(minInfillArea(mesh));
                            bottom_exposed.removeSmallAreas(minInfillArea(mesh));
                            const double area = part.outline.area();
                            const bool big_enough = std::abs(area) > 16;
                            // More than a fifth of the part has to be exposed: 2.5 mm² of a 10 mm²
                            // part is 0.25 and counts, 1.5 mm² is 0.15 and does not. The size test
                            // also keeps a zero area out of the division.
                            const bool top = ! top_exposed.empty() && big_enough && std::abs(top_exposed.area() / area) > 0.2;
                            const bool bottom = ! bottom_exposed.empty() && big_enough && std::abs(bottom_exposed.area() / area) > 0.2;
                            if (! top && ! bottom)
                            {
                                // Covered well enough on both sides, so the walls from the first
                                // pass stay.
                                continue;
                            }
                            count = walls;
                            if (top)
                            {
                                count = mesh.top_layer_wall_count;
                            }
                            // Checked last, so the bottom count wins for a part that is exposed on
                            // both sides.
                            if (bottom)
                            {
                                count = mesh.bottom_layer_wall_count;
                            }
                        }
                        redoPartWallsAndSkins(storage, mesh, part, layer_nr, count);
                        redone[layer_nr] = true;
                    }
                    else
                    {
                        bool roof = false;
                        bool floor = false;
                        bool plain = false;
                        for (const SkinPart& skin : part.skin_parts)
                        {
                            roof = roof || ! skin.roofing_fill.empty();
                            floor = floor || ! skin.flooring_fill.empty();
                            plain = plain || ! skin.skin_fill.empty();
                        }
                        // Redone with the full wall count if the part has a roofing or flooring
                        // fill and either a surface has fewer walls or those fills are all there
                        // is inside the part, with no plain skin and no infill.
                        if ((roof || floor) && (top_fewer || bottom_fewer || (! plain && part.infill_area.empty())))
                        {
                            redoPartWallsAndSkins(storage, mesh, part, layer_nr, walls);
                            redone[layer_nr] = true;
                        }
                    }
                }
            });
        }
        capture.rethrowIfCaught();

        if (mesh.getSettingBoolean("ironing_enabled"))
        {
            const bool only_highest = mesh.getSettingBoolean("ironing_only_highest_layer");
            // Runs after the parallel loop, when the outlines of the layer above are final, and
            // only for layers that changed; the others keep the surface from processLayerSkins.
            for (int layer_nr = 0; layer_nr < layer_count; ++layer_nr)
            {
                if (redone[layer_nr] && (! only_highest || layer_nr == mesh.max_filled_layer_nr))
                {
                    mesh.layers[layer_nr].top_surface = TopSurface(mesh, layer_nr);
                }
            }
        }
    }

    // Has to wait for the surface pass: that pass tests skin_fill to recognise plain skin, and the
    // split below takes area out of it.
    splitInitialTopSkin(mesh);
    // Cleared only now because splitInitialTopSkin still looks up touching parts.
    mesh.part_boxes.clear();
}

// Replaces the parts of an infill mesh by the places where they meet the infill of meshes earlier
// in the order, and takes those places away from the earlier meshes. It writes into other meshes,
// which must have their infill areas ready and must not be worked on by another thread at the
// time.
void FffPolygonGenerator::carveInfillMesh(SliceDataStorage& storage, size_t order_idx, const std::vector<size_t>& mesh_order) const
{
    SliceMeshStorage& infill_mesh = storage.meshes[mesh_order[order_idx]];
    // Found again below, as carving can empty the upper layers.
    infill_mesh.max_filled_layer_nr = -1;
    const bool keeps_polylines = infill_mesh.getSettingAsSurfaceMode("magic_mesh_surface_mode") != ESurfaceMode::NORMAL;
    for (size_t layer_idx = 0; layer_idx < infill_mesh.layers.size(); ++layer_idx)
    {
        SliceLayer& layer = infill_mesh.layers[layer_idx];
        std::vector<SliceLayerPart> new_parts;
        for (size_t earlier = 0; earlier < order_idx; ++earlier)
        {
            SliceMeshStorage& other = storage.meshes[mesh_order[earlier]];
            if (layer_idx >= other.layers.size())
            {
                continue;
            }
            for (const SliceLayerPart& part : layer.parts)
            {
                for (SliceLayerPart& other_part : other.layers[layer_idx].parts)
                {
                    // A cheap test that avoids polygon clipping for parts that cannot meet.
                    if (! boxesTouch(part.bounding_box, other_part.bounding_box))
                    {
                        continue;
                    }
                    const Polygons own_infill = other_part.getOwnInfillArea();
                    const Polygons carved = part.outline.intersection(own_infill);
                    const auto addPart = [&new_parts](PolygonsPart outline) {
                        SliceLayerPart& new_part = new_parts.emplace_back();
                        // Has to be computed before the next line moves the outline away.
                        new_part.bounding_box = AABB(outline);
                        new_part.outline = std::move(outline);
                    };
                    // A single polygon has neither holes nor separate islands, so it can be used
                    // as it is. Several may be either, and splitIntoParts sorts out which belong
                    // together.
                    if (carved.size() == 1)
                    {
                        addPart(PolygonsPart(carved));
                    }
                    else if (carved.size() > 1)
                    {
                        for (PolygonsPart& piece : carved.splitIntoParts())
                        {
                            addPart(std::move(piece));
                        }
                    }
                    // Without this the earlier mesh would print its own infill where the infill
                    // mesh now prints.
                    other_part.infill_area_own = own_infill.difference(part.outline);
                }
            }
        }
        // Swapped in after all earlier meshes have been compared with the original parts. A part
        // that met no infill disappears.
        layer.parts = std::move(new_parts);
        if (! layer.parts.empty() || (keeps_polylines && ! layer.open_polylines.empty()))
        {
            // Layers are visited upwards, so the last assignment leaves the highest layer with
            // content.
            infill_mesh.max_filled_layer_nr = static_cast<int>(layer_idx);
        }
    }
}

// Builds the walls of one layer by the method the mesh selects. It changes that layer alone, so
// the caller can run layers in parallel.
void FffPolygonGenerator::processLayerWalls(SliceDataStorage& storage, SliceMeshStorage& mesh, int layer_nr) const
{
    if (isClassic(mesh))
    {
        processClassicWalls(storage, mesh, layer_nr);
        return;
    }
    SliceLayer& layer = mesh.layers[layer_nr];
    const WallsComputation walls(layer_nr);
    for (SliceLayerPart& part : layer.parts)
    {
        walls.generateWallsForPart(storage, mesh, part);
    }
    // Without gap filling, a part too narrow for a single wall would print nothing and is removed.
    // If no walls were asked for, their absence says nothing and the part stays.
    if (mesh.wall_line_count >= 1 && ! mesh.fill_outline_gaps)
    {
        for (size_t part_idx = 0; part_idx < layer.parts.size();)
        {
            const SliceLayerPart& part = layer.parts[part_idx];
            if (hasWallToolpaths(part) || ! part.spiral_wall.empty())
            {
                ++part_idx;
                continue;
            }
            if (part_idx + 1 != layer.parts.size())
            {
                // Fills the gap with the last part and looks at the same index again. For A, B, C
                // with A lacking walls, C moves to index 0 and is tested next. This changes the
                // order of the parts; the check above avoids moving a part onto itself.
                layer.parts[part_idx] = std::move(layer.parts.back());
            }
            layer.parts.pop_back();
        }
    }
}

void FffPolygonGenerator::processClassicWalls(SliceDataStorage& storage, SliceMeshStorage& mesh, int layer_nr) const
{
    SliceLayer& layer = mesh.layers[layer_nr];
    if (isSurfaceMode(mesh))
    {
        for (SliceLayerPart& part : layer.parts)
        {
            // Surface mode has no insets to derive these areas from, so the outline serves as
            // both. Without a print outline isEmptyLayer would take the layer for empty.
            part.print_outline = part.outline;
            part.inner_area = part.outline;
        }
        return;
    }
    ClassicWallGenerator(classicWallParametersForLayer(storage, mesh, layer_nr)).generateInsets(layer);
}

// The counterpart of processClassicWalls for a single part, used by the surface pass, which must
// not disturb the other parts of the layer.
void FffPolygonGenerator::processClassicPartWalls(SliceDataStorage& storage, SliceMeshStorage& mesh, SliceLayerPart& part, int) const
{
    if (isSurfaceMode(mesh))
    {
        // Only this part: the pass calls once per part.
        part.insets.push_back(part.outline);
        part.print_outline = part.outline;
        return;
    }
    ClassicWallGenerator::generateSpecialModeWalls(storage, mesh, part);
}

void FffPolygonGenerator::processLayerSkins(SliceDataStorage& storage, SliceMeshStorage& mesh, int layer_nr, bool process_infill) const
{
    if (isSurfaceMode(mesh))
    {
        // The outline is all that gets printed in this mode, so there is no inside to divide into
        // skin and infill.
        return;
    }
    SliceLayer& layer = mesh.layers[layer_nr];
    SkinInfillAreaComputation computation(layer_nr, storage, mesh, process_infill);
    // With no infill wanted and neither top nor bottom layers there is nothing to divide.
    if (process_infill || mesh.bottom_layers != 0 || mesh.top_layers != 0)
    {
        for (SliceLayerPart& part : layer.parts)
        {
            computation.computeSkinAndInfill(part);
        }
    }
    for (SliceLayerPart& part : layer.parts)
    {
        // Works on the skin parts found by computeSkinAndInfill, so that step has to be finished
        // first; roofing and flooring are then split off in the same order as in
        // redoPartWallsAndSkins.
        computation.buildSkinInsets(part);
        computation.splitRoofing(part);
        computation.splitFlooring(part);
    }
    if (mesh.getSettingBoolean("ironing_enabled") && (! mesh.getSettingBoolean("ironing_only_highest_layer") || layer_nr == mesh.max_filled_layer_nr))
    {
        // Safe to read the layer above at this point, because the wall loop has finished for all
        // layers.
        layer.top_surface = TopSurface(mesh, layer_nr);
    }
}

// Repeats the wall, skin and infill steps for one part with another wall count. The count goes to
// WallsComputation only; the classic path is called without it.
void FffPolygonGenerator::redoPartWallsAndSkins(SliceDataStorage& storage, SliceMeshStorage& mesh, SliceLayerPart& part, int layer_nr, int wall_count) const
{
    if (isClassic(mesh))
    {
        processClassicPartWalls(storage, mesh, part, layer_nr);
    }
    else
    {
        WallsComputation(layer_nr).generateWallsForLayer(storage, mesh, part, wall_count);
    }
    if (isSurfaceMode(mesh))
    {
        return;
    }
    // Infill is computed here only if the mesh has infill lines of its own.
    SkinInfillAreaComputation computation(layer_nr, storage, mesh, mesh.infill_line_distance > 0);
    computation.computeSkinAndInfill(part);
    computation.buildSkinInsets(part);
    computation.splitRoofing(part);
    computation.splitFlooring(part);
    if (! part.infill_area.empty() && mesh.wall_line_count - 1 > 0)
    {
        // One wall is left out of the count: 3 walls give 2. With a single wall or none the stored
        // value stays as it was.
        part.infill_wall_count = mesh.wall_line_count - 1;
    }
    // The layer's top surface is rebuilt by the surface pass once all its
    // layers are done: it reads the print outlines of the layer above, which
    // this pass may still be changing on another thread.
}

// Collects the outlines of parts on another layer whose bounding boxes touch that of the given
// part. This is wider than a true overlap, so callers still have to clip the result.
Polygons FffPolygonGenerator::outlinesOverlapping(const SliceMeshStorage& mesh, const SliceLayerPart& part, int layer_nr) const
{
    Polygons result;
    // Outside the mesh the result is empty, which the surface pass reads as nothing above or
    // below; it can therefore ask for layer_nr + 1 or - 1 at either end.
    if (layer_nr < 0 || static_cast<size_t>(layer_nr) >= mesh.layers.size())
    {
        return result;
    }
    const std::vector<SliceLayerPart>& parts = mesh.layers[layer_nr].parts;
    for (const unsigned other : mesh.partsTouching(layer_nr, part.bounding_box))
    {
        result.add(parts[other].outline);
    }
    return result;
}

// Works like outlinesOverlapping but returns infill areas. On a layer outside the mesh the empty
// result makes an intersection with it empty too.
Polygons FffPolygonGenerator::ownInfillOverlapping(const SliceMeshStorage& mesh, const SliceLayerPart& part, int layer_nr) const
{
    Polygons result;
    if (layer_nr < 0 || static_cast<size_t>(layer_nr) >= mesh.layers.size())
    {
        return result;
    }
    const std::vector<SliceLayerPart>& parts = mesh.layers[layer_nr].parts;
    for (const unsigned other : mesh.partsTouching(layer_nr, part.bounding_box))
    {
        result.add(parts[other].getOwnInfillArea());
    }
    return result;
}

// Separates skin that lies directly over sparse infill into initial_top_fill. It reads infill
// areas and changes skins only, so the order in which layers are visited does not affect the
// result.
void FffPolygonGenerator::splitInitialTopSkin(SliceMeshStorage& mesh) const
{
    const int initial_layers = mesh.initial_top_layers;
    // The split makes sense only if some top layers remain after the initial ones, and the mesh
    // must have a layer with that many below it.
    if (initial_layers <= 0 || initial_layers >= mesh.top_layers || static_cast<size_t>(initial_layers) >= mesh.layers.size())
    {
        return;
    }
    // Starting here keeps the look down inside the mesh: with 2 initial layers, layer 2 looks at
    // layers 1 and 0.
    for (size_t layer_idx = initial_layers; layer_idx < mesh.layers.size(); ++layer_idx)
    {
        const int layer_nr = static_cast<int>(layer_idx);
        for (SliceLayerPart& part : mesh.layers[layer_idx].parts)
        {
            for (SkinPart& skin : part.skin_parts)
            {
                if (skin.skin_fill.empty())
                {
                    continue;
                }
                Polygons over_infill = skin.skin_fill;
                for (int below = 1; below <= initial_layers && ! over_infill.empty(); ++below)
                {
                    // Area survives only if it has infill under it on all of the initial layers
                    // below. With 2 of them, skin on layer 10 needs infill on both 9 and 8. The
                    // loop ends early once nothing is left.
                    over_infill = over_infill.intersection(ownInfillOverlapping(mesh, part, layer_nr - below));
                }
                over_infill.removeSmallAreas(minInfillArea(mesh));
                const double area = std::abs(over_infill.area());
                const double skin_area = std::abs(skin.skin_fill.area());
                // Areas are in square microns, so 1e6 turns them into mm². Of 10 mm² of skin, 7
                // over infill pass both limits (7 > 6 and 0.7 > 0.6); 8 of 20 mm² fail at 0.4 and
                // the skin stays whole.
                if (! over_infill.empty() && area / 1e6 > 6 && skin_area > 0 && area / skin_area > 0.6)
                {
                    // Subtracted before over_infill is moved away. The two fills do not overlap
                    // and together cover the original skin.
                    skin.skin_fill = skin.skin_fill.difference(over_infill);
                    skin.initial_top_fill = std::move(over_infill);
                }
            }
        }
    }
}

} // namespace plyra

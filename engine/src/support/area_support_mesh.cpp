// AreaSupport: the support areas of one mesh, joining with the layer above,
// lifting off the model, towers and wall struts.
#include "support/area_support.h"

#include "progress/progress.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "support/outlines_near.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plyra
{

namespace
{

/*!
 * Where the steps after the main loop stand: up to which layer the support
 * is shrunk going up, and which layers are cut by the model above (free,
 * taken or done). A step that fails abandons the others' waits.
 */
class PostSteps
{
public:
    explicit PostSteps(int cut_end)
        : cut_states(static_cast<size_t>(std::max(cut_end, 0)), Free)
    {
    }

    void shrunk(int layer_idx)
    {
        {
            std::lock_guard<std::mutex> held(mutex);
            shrunk_up_to = layer_idx;
        }
        changed.notify_all();
    }

    void abandon()
    {
        {
            std::lock_guard<std::mutex> held(mutex);
            abandoned = true;
        }
        changed.notify_all();
    }

    /*!
     * Makes sure the layer is shrunk and, below cut_end, cut: cuts it here
     * when no other thread took it. False when the steps were abandoned.
     */
    template<typename Cut>
    bool ready(int layer_idx, const Cut& cut)
    {
        std::unique_lock<std::mutex> held(mutex);
        if (static_cast<size_t>(layer_idx) >= cut_states.size())
        {
            changed.wait(held, [&] { return abandoned || shrunk_up_to >= layer_idx; });
            return ! abandoned;
        }
        if (cut_states[static_cast<size_t>(layer_idx)] == Free)
        {
            return cutTaken(held, layer_idx, cut);
        }
        changed.wait(held, [&] { return abandoned || cut_states[static_cast<size_t>(layer_idx)] == Done; });
        return ! abandoned;
    }

    //! Cuts free layers in order until none is left; false when abandoned.
    template<typename Cut>
    bool cutFreeLayers(const Cut& cut)
    {
        std::unique_lock<std::mutex> held(mutex);
        while (true)
        {
            while (next_free < cut_states.size() && cut_states[next_free] != Free)
            {
                ++next_free;
            }
            if (next_free == cut_states.size())
            {
                return true;
            }
            if (! cutTaken(held, static_cast<int>(next_free), cut))
            {
                return false;
            }
        }
    }

private:
    enum CutState : char
    {
        Free,
        Taken,
        Done
    };

    //! With the mutex held and the layer free: takes it, waits until it is shrunk, cuts it.
    template<typename Cut>
    bool cutTaken(std::unique_lock<std::mutex>& held, int layer_idx, const Cut& cut)
    {
        cut_states[static_cast<size_t>(layer_idx)] = Taken;
        changed.wait(held, [&] { return abandoned || shrunk_up_to >= layer_idx; });
        if (abandoned)
        {
            return false;
        }
        held.unlock();
        cut(layer_idx);
        held.lock();
        cut_states[static_cast<size_t>(layer_idx)] = Done;
        changed.notify_all();
        return true;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int shrunk_up_to = -1;
    std::vector<CutState> cut_states;
    size_t next_free = 0;
    bool abandoned = false;
};

/*!
 * The three steps after the main loop with buildplate support, side by side:
 * one thread shrinks the layers going up, another drops the fragments going
 * up as soon as a layer and the one above it are shrunk and cut, and the
 * rest cut the layers by the model above as soon as they are shrunk. Each
 * layer sees the same operations on the same polygons as when the steps run
 * one after the other. The shrinking never waits, so the others always get
 * on, whichever threads run them.
 */
template<typename Shrink, typename Cut, typename DropFragment>
void runPostSteps(int layer_total, int cut_end, const Shrink& shrinkUpwards, const Cut& cut, const DropFragment& dropFragment)
{
    PostSteps steps(cut_end);
    std::unique_ptr<ThreadPool>& pool = getThreadPool();
    if (! pool)
    {
        startThreadPool(pool);
    }
    const int helpers = static_cast<int>(std::min<size_t>(pool->thread_count(), 5)) - 1;
    const int roles = 2 + std::max(helpers, 0);
    parallel_for<int>(
        *pool, 0, roles,
        [&](int role) {
            try
            {
                if (role == 0)
                {
                    shrinkUpwards(steps);
                }
                else if (role == 1)
                {
                    if (layer_total < 3 || ! steps.ready(0, cut) || ! steps.ready(1, cut))
                    {
                        return;
                    }
                    for (int layer_idx = 1; layer_idx + 1 < layer_total; ++layer_idx)
                    {
                        if (! steps.ready(layer_idx + 1, cut))
                        {
                            return;
                        }
                        dropFragment(static_cast<size_t>(layer_idx));
                    }
                }
                else
                {
                    steps.cutFreeLayers(cut);
                }
            }
            catch (...)
            {
                steps.abandon();
                throw;
            }
        },
        1, 1);
    // Layers the fragment step never asked for (too few layers for it) are cut all the same.
    steps.cutFreeLayers(cut);
}

//! Layers of a distance rounded up; 0 for a distance that is not positive.
int ceilLayers(coord_t distance, coord_t layer_height)
{
    return distance <= 0 ? 0 : static_cast<int>((distance + layer_height - 1) / layer_height);
}

/*!
 * The offset of the layer above for conical support at the angle (radians):
 * it shrinks by (tan(a) - 0.01) × h per layer for a positive angle and grows
 * for a negative one. Nothing when the angle gives no offset an area can take
 * (90 degrees and its like).
 */
std::optional<int> conicalOffset(double angle, coord_t layer_height)
{
    const double h = static_cast<double>(layer_height);
    const double offset = angle > 0 ? -(std::tan(angle) - 0.01) * h : (std::tan(-angle) - 0.01) * h;
    const std::optional<int> result = truncateToInteger<int>(offset);
    if (! result || std::abs(*result) > std::numeric_limits<int>::max() / 4)
    {
        return std::nullopt;
    }
    return result;
}

//! A length computed in doubles as the int an offset takes: truncated, held within ±1 km (more than any bed), 0 when it is not a number.
int offsetOfLength(double length)
{
    constexpr double km = 1e9;
    return truncateOr<int>(std::clamp(length, -km, km), 0);
}

//! Truncates a length that comes out of a division by a tangent into result; false when the angle gives no usable length.
bool lengthFromTangent(double length, int& result)
{
    if (! std::isfinite(length) || length < 0.0 || length > static_cast<double>(std::numeric_limits<int>::max() / 4))
    {
        return false;
    }
    result = static_cast<int>(length);
    return true;
}

} // namespace

void AreaSupport::generateSupportAreasForMesh(SliceDataStorage& storage, const SettingsBaseVirtual& infill_settings, const SettingsBaseVirtual& roof_settings, const SettingsBaseVirtual& bottom_settings,
                                              const SettingsBaseVirtual& /*roof_skin_settings*/, const SettingsBaseVirtual& /*bottom_skin_settings*/, size_t mesh_idx, unsigned layer_count,
                                              std::vector<Polygons>& support_areas)
{
    SliceMeshStorage& mesh = storage.meshes[mesh_idx];
    const bool is_support_mesh = mesh.getSettingBoolean("support_mesh");
    const bool uses_area_support = mesh.getSettingBoolean("support_enable") && mesh.getSettingAsSupportStructure("support_structure") == ESupportStructure::NORMAL;
    if (! uses_area_support && ! is_support_mesh)
    {
        return;
    }
    const ESupportType support_type = storage.getSettingAsSupportType("support_type");
    if (support_type == ESupportType::NONE && ! is_support_mesh)
    {
        return;
    }
    const coord_t h = storage.layer_height;
    const int n = static_cast<int>(std::min<size_t>(layer_count, support_areas.size()));
    if (h <= 0 || n <= 0)
    {
        return;
    }

    // Layer counts of the distances.
    const coord_t top_distance = mesh.support_top_distance;
    const int z = (mesh.support_roof_enable ? static_cast<int>(top_distance / h) : static_cast<int>(std::ceil(static_cast<double>(top_distance) / static_cast<double>(h)))) + 1;
    if (z + 1 > n || z < 1)
    {
        return;
    }
    const coord_t bottom_distance = (mesh.support_bottom_enable ? bottom_settings : infill_settings).getSettingInMicrons("support_bottom_distance");
    const int b = bottom_distance <= 0 ? 0 : (mesh.support_bottom_enable ? static_cast<int>(bottom_distance / h) : ceilLayers(bottom_distance, h));
    int stair_layers = static_cast<int>(std::max<coord_t>(mesh.support_bottom_stair_step_height, 0) / h) + 1;
    const coord_t stair_width = std::max<coord_t>(mesh.support_bottom_stair_step_width, 0);
    int slope_width = 0;
    if (stair_layers > 1)
    {
        int flat_step = 0;
        if (lengthFromTangent(static_cast<double>(h) / std::tan(mesh.support_bottom_stair_step_min_slope), flat_step))
        {
            slope_width = flat_step / 2 + 10;
        }
        else
        {
            logWarning("support_bottom_stair_step_min_slope = %f degrees leaves no slope to step on; support is lifted off the model without stair steps\n", mesh.support_bottom_stair_step_min_slope * 180.0 / M_PI);
            stair_layers = 1;
        }
    }
    const double overhang_slope = std::tan((mesh.support_roof_enable ? roof_settings : infill_settings).getSettingInAngleRadians("support_angle")) - 0.01;
    const double conical_angle = infill_settings.getSettingInAngleRadians("support_conical_angle");
    bool conical = infill_settings.getSettingBoolean("support_conical_enabled") && conical_angle != 0.0;
    // The buildplate rule below takes the angle turned into [0, 360).
    const double normalised_conical_angle = std::fmod(std::fmod(conical_angle, 2.0 * M_PI) + 2.0 * M_PI, 2.0 * M_PI);
    const std::optional<int> conical_offset_here = conicalOffset(conical_angle, h);
    const std::optional<int> conical_offset_normalised = conicalOffset(normalised_conical_angle, h);
    if (conical && (! conical_offset_here || ! conical_offset_normalised))
    {
        logWarning("support_conical_angle = %f degrees gives no usable support slope; support is not conical\n", conical_angle * 180.0 / M_PI);
        conical = false;
    }
    int conical_offset = conical ? *conical_offset_here : 0;
    if (conical_offset < 0)
    {
        // Support that narrows going down overhangs its own layer below by
        // the shrink: no more than the support angle lets the model overhang
        // (and no more than a support line), or each layer prints in the air
        // beside the one under it.
        const double standing = std::min(overhang_slope * static_cast<double>(h), static_cast<double>(infill_settings.getSettingInMicrons("support_line_width")));
        const int limit = standing > 0.0 ? truncateOr<int>(standing, 0) : 0;
        if (-conical_offset > limit)
        {
            logWarning("support_conical_angle = %f degrees narrows the support by %.3f mm a layer, more than it can stand; it narrows by %.3f mm a layer\n", conical_angle * 180.0 / M_PI,
                       -conical_offset / 1000.0, limit / 1000.0);
            conical_offset = -limit;
        }
    }

    const MeshGroup& group = *storage.meshgroup;
    coord_t smoothing_distance = group.getExtruderTrain(group.support_infill_extruder_nr).support_line_width;
    if (mesh.support_roof_enable)
    {
        smoothing_distance = std::max(smoothing_distance, group.getExtruderTrain(group.support_roof_extruder_nr).support_roof_line_width);
    }
    if (mesh.support_bottom_enable)
    {
        smoothing_distance = std::max(smoothing_distance, group.getExtruderTrain(group.support_bottom_extruder_nr).support_bottom_line_width);
    }

    const coord_t xy_distance = infill_settings.getSettingInMicrons("support_xy_distance");
    const coord_t xy_distance_overhang = infill_settings.getSettingInMicrons("support_xy_distance_overhang");
    const bool use_overhang_distance = infill_settings.getSettingAsSupportXYOverridesZ("support_xy_overrides_z") == ESupportXYOverridesZ::Z_OVERRIDES_XY;
    const coord_t support_line_width = infill_settings.getSettingInMicrons("support_line_width");
    const coord_t join_distance = infill_settings.getSettingInMicrons("support_join_distance");
    const coord_t support_offset = infill_settings.getSettingInMicrons("support_offset");
    const coord_t conical_min_width = infill_settings.getSettingInMicrons("support_conical_min_width");
    const coord_t minimal_diameter = infill_settings.getSettingInMicrons("support_minimal_diameter");
    const bool use_towers = infill_settings.getSettingBoolean("support_use_towers") && minimal_diameter >= 1;
    coord_t tower_diameter = 0;
    int tower_roof_expansion = 0;
    if (use_towers)
    {
        tower_diameter = infill_settings.getSettingInMicrons("support_tower_diameter");
        const double roof_angle = infill_settings.getSettingInAngleRadians("support_tower_roof_angle");
        if (! lengthFromTangent(static_cast<double>(h) / std::tan(roof_angle), tower_roof_expansion))
        {
            // A flat tower roof: the tower takes its full width at once.
            logWarning("support_tower_roof_angle = %f degrees gives no roof slope; towers start at their full diameter\n", roof_angle * 180.0 / M_PI);
            tower_roof_expansion = flat_tower_roof;
        }
    }
    // Growing further than across the whole bed adds nothing but steps: a
    // huge offset would otherwise keep the loop below going for ever.
    const AABB3D& bed = storage.machine_size;
    const double bed_diagonal = bed.max.x > bed.min.x && bed.max.y > bed.min.y ? std::hypot(static_cast<double>(bed.max.x - bed.min.x), static_cast<double>(bed.max.y - bed.min.y)) : 0.0;
    const coord_t offset_reach = bed_diagonal > 0.0 ? std::min(support_offset, truncateOr<coord_t>(std::ceil(bed_diagonal), support_offset)) : support_offset;
    const coord_t seed_opening = truncateOr<coord_t>(std::clamp(1000.0 * mesh.min_even_wall_line_width, -1e9, 1e9), 0) + 10;

    // The model is read only near where this mesh's support can go: on a
    // plate of many parts each part's support costs its neighbours, not the
    // whole plate. A support area that leaves the box it was expected in
    // (grown further than guessed) has the mesh's support made again from
    // the whole model.
    const auto attempt = [&](const OutlinesNear& model, const AABB* within) -> bool {
        const auto escapes = [&](const Polygons& polygons) { return within != nullptr && ! OutlinesNear::holds(*within, polygons); };
        const size_t layer_total = static_cast<size_t>(n);
        std::vector<Polygons> xy_disallowed(layer_total);
        std::vector<Polygons> sloped_areas(layer_total);

        // The main loop below starts at top_layer. Above the highest layer that
        // has an overhang to carry (or a tower to start), with nothing coming
        // from above, every layer's support stays empty, and the loop reads
        // nothing of the passes before it there: those passes stop at that layer
        // (the stairs a little above it, where the lifted layers below stand).
        const int top_layer = n - z - 1;
        int highest_supported = top_layer;
        if (! is_support_mesh && (top_layer < 0 || support_areas[static_cast<size_t>(top_layer + 1)].empty()))
        {
            highest_supported = -1;
            for (int layer_idx = top_layer; layer_idx >= 0; --layer_idx)
            {
                const size_t overhang_layer = static_cast<size_t>(layer_idx + z);
                const size_t tower_layer = static_cast<size_t>(layer_idx + 1);
                if ((overhang_layer < mesh.overhang_full_areas.size() && ! mesh.overhang_full_areas[overhang_layer].empty())
                    || (use_towers && tower_layer < mesh.overhang_tower_areas.size() && ! mesh.overhang_tower_areas[tower_layer].empty()))
                {
                    highest_supported = layer_idx;
                    break;
                }
            }
        }
        const int lift_top = std::min(top_layer, highest_supported + std::max(stair_layers, 1));
        const int prepass_end = std::min(n, std::max(lift_top, highest_supported) + 1);

        // Where support may not stand on a layer.
        const auto overhangOf = [&](int layer_idx) -> const Polygons& {
            static const Polygons none;
            return static_cast<size_t>(layer_idx) < mesh.overhang_basic_areas.size() ? mesh.overhang_basic_areas[static_cast<size_t>(layer_idx)] : none;
        };
        const auto disallowedAt = [&](int layer_idx) -> Polygons {
            const Polygons outlines = model.at(layer_idx);
            if (layer_idx == 0 || is_support_mesh || ! use_overhang_distance)
            {
                return outlines.offset(static_cast<int>(xy_distance));
            }
            const Polygons& overhang = overhangOf(layer_idx);
            Polygons result = overhang.offset(offsetOfLength(static_cast<double>(top_distance) * overhang_slope));
            result.add(outlines.difference(overhang.offset(static_cast<int>(xy_distance))).offset(static_cast<int>(xy_distance)));
            result.add(outlines.offset(static_cast<int>(xy_distance_overhang)));
            return result.unionPolygons();
        };

        // Pre-pass: where support may not stand, and the sloped model surface.
        if (highest_supported >= 0)
        {
            xy_disallowed[0] = disallowedAt(0);
        }
        // The band along each layer's outline that a stair may stand on; each
        // layer's band serves it and the layer above.
        std::vector<Polygons> outline_bands(stair_layers > 1 ? layer_total : 0);
        if (stair_layers > 1)
        {
            parallel_for<int>(0, prepass_end, [&](int layer_idx) {
                const Polygons outlines = model.at(layer_idx);
                outline_bands[static_cast<size_t>(layer_idx)] = outlines.offset(slope_width).difference(outlines.offset(-10));
            });
        }
        parallel_for<int>(1, prepass_end, [&](int layer_idx) {
            if (stair_layers > 1)
            {
                const size_t here = static_cast<size_t>(layer_idx);
                sloped_areas[here] = outline_bands[here - 1].intersection(outline_bands[here]).offset(-10).offset(slope_width + 10);
            }
            if (layer_idx <= highest_supported)
            {
                xy_disallowed[static_cast<size_t>(layer_idx)] = disallowedAt(layer_idx);
            }
        });

        // Stairs: every layer holds the union of its block of stair_layers layers
        // up to itself. Blocks start at 1, 1 + K, …; one body per block, so that
        // no block is split between workers and the order inside it is kept.
        if (stair_layers > 1)
        {
            parallel_for<int>(
                1, prepass_end,
                [&](int block_start) {
                    const int block_end = std::min(prepass_end, block_start + stair_layers);
                    for (int layer_idx = block_start + 1; layer_idx < block_end; ++layer_idx)
                    {
                        Polygons& sloped = sloped_areas[static_cast<size_t>(layer_idx)];
                        sloped = sloped.unionPolygons(sloped_areas[static_cast<size_t>(layer_idx - 1)]);
                    }
                },
                stair_layers);
        }

        // What the main loop cuts from each layer's support besides the model
        // depends on the model alone: computed for all layers at once, in
        // parallel, so the loop only applies it.
        std::vector<std::optional<Polygons>> lift_cuts = liftCuts(model, sloped_areas, lift_top, b, stair_layers, stair_width);
        lift_cuts.resize(static_cast<size_t>(std::max(top_layer + 1, 0)));
        std::vector<std::optional<Polygons>> expand_cuts(static_cast<size_t>(std::max(top_layer + 1, 0)));
        parallel_for<int>(0, highest_supported + 1, [&](int layer_idx) {
            const size_t here = static_cast<size_t>(layer_idx);
            if (here < mesh.layers.size())
            {
                Polygons expand_areas;
                mesh.layers[here].getExpandOuterAreas(expand_areas);
                if (! expand_areas.empty())
                {
                    expand_cuts[here] = expand_areas.offset(200);
                }
            }
        });

        // Main loop, top down: every layer depends on the one above.
        std::vector<Polygons> tower_roofs;
        const int mesh_count = static_cast<int>(storage.meshes.size());
        for (int layer_idx = top_layer; layer_idx >= 0; --layer_idx)
        {
            const size_t here = static_cast<size_t>(layer_idx);
            const size_t overhang_layer = static_cast<size_t>(layer_idx + z);
            Polygons area = overhang_layer < mesh.overhang_full_areas.size() ? mesh.overhang_full_areas[overhang_layer] : Polygons();

            if (support_offset != 0 && ! is_support_mesh)
            {
                // Grow in steps of half a line width so that the growth never crosses the model.
                Polygons model_left = model.at(layer_idx);
                Polygons extension = area;
                const coord_t step = support_line_width / 2;
                if (step > 0)
                {
                    for (coord_t done = 0; done <= offset_reach; done += step)
                    {
                        extension = extension.offset(static_cast<int>(step));
                        if (escapes(extension))
                        {
                            return false;
                        }
                        model_left = model_left.difference(extension).offset(static_cast<int>(step));
                        extension = extension.difference(model_left);
                    }
                }
                area = area.unionPolygons(extension);
            }

            if (use_towers && ! is_support_mesh)
            {
                addWallStruts(area, minimal_diameter, tower_diameter);
                growTowers(area, tower_roofs, mesh.overhang_tower_areas, layer_idx, tower_roof_expansion, tower_diameter, minimal_diameter, n);
            }

            {
                const bool plain_support_mesh = is_support_mesh && ! mesh.support_mesh_drop_down;
                Polygons above = support_areas[here + 1];
                if (plain_support_mesh)
                {
                    if (here < storage.support.supportLayers.size())
                    {
                        area = area.unionPolygons(storage.support.supportLayers[here].support_mesh_area);
                    }
                    above.clear();
                }
                area = joinWithLayerAbove(above, area, join_distance, static_cast<int>(smoothing_distance), conical, conical_offset, conical_min_width);
                if (escapes(area))
                {
                    return false;
                }
                // Nothing is taken from nothing: the model is not read for a layer without support.
                if (! area.empty())
                {
                    area = area.difference(layer_idx > 0 && ! plain_support_mesh ? model.at(layer_idx) : Polygons());
                }
            }

            // Towers start only away from the top and bottom of the layers.
            if (use_towers && layer_idx < n - 6 && layer_idx >= b + 6)
            {
                // The parts' seeds are independent of each other; they join the roofs in the parts' order.
                const std::vector<PolygonsPart> parts = area.splitIntoParts();
                std::vector<Polygons> seeds(parts.size());
                parallel_for<size_t>(0, parts.size(), [&](size_t part_idx) {
                    seeds[part_idx] = parts[part_idx].difference(xy_disallowed[here]).offset(static_cast<int>(-seed_opening)).offset(static_cast<int>(seed_opening));
                }, 1, 1);
                for (Polygons& seed : seeds)
                {
                    const coord_t seed_area = static_cast<coord_t>(seed.area());
                    if (seed_area != 0 && static_cast<double>(seed_area) <= static_cast<double>(minimal_diameter) * static_cast<double>(minimal_diameter))
                    {
                        tower_roofs.push_back(std::move(seed));
                    }
                }
            }

            if (is_support_mesh && mesh.support_mesh_drop_down && here < storage.support.supportLayers.size() && ! storage.support.supportLayers[here].support_mesh_drop_down_area.empty())
            {
                area = area.unionPolygons(storage.support.supportLayers[here].support_mesh_drop_down_area);
            }

            if (! area.empty())
            {
                area = area.difference(xy_disallowed[here]);
                if (expand_cuts[here])
                {
                    area = area.difference(*expand_cuts[here]);
                }
            }

            if (lift_cuts[here])
            {
                area = area.difference(*lift_cuts[here]);
            }
            support_areas[here] = std::move(area);
            Progress::messageProgress(Progress::Stage::SUPPORT, n * (static_cast<int>(mesh_idx) + 1) - layer_idx, n * mesh_count);
        }

        // Post-processing: each layer on its own.
        parallel_for<size_t>(0, layer_total, [&](size_t layer_idx) {
            Polygons& area = support_areas[layer_idx];
            if (! area.empty() && static_cast<int>(layer_idx) > highest_supported)
            {
                // Support the main loop did not make (above it, from another mesh).
                xy_disallowed[layer_idx] = disallowedAt(static_cast<int>(layer_idx));
            }
            if (! area.empty() && ! xy_disallowed[layer_idx].empty())
            {
                area = area.difference(xy_disallowed[layer_idx]);
            }
            area.removeSmallAreas(mesh.minimum_support_area);
        });

        // Then each layer, in this order: with buildplate support, only what the
        // layer below (as it came out of this step) leaves of it; with a top
        // distance of more than one layer, minus the model z - 1 layers up; and
        // single-layer fragments with nothing above and below go. The first and
        // the last step go up layer by layer.
        const int cut_end = z > 1 ? std::min(static_cast<int>(storage.support.supportLayers.size()), n - z + 1) : 0;
        const auto cutModelAbove = [&](int layer_idx) {
            Polygons& area = support_areas[static_cast<size_t>(layer_idx)];
            if (! area.empty())
            {
                area = area.difference(model.at(layer_idx + z - 1));
            }
        };
        const auto dropFragment = [&](size_t layer_idx) {
            Polygons& area = support_areas[layer_idx];
            if (! area.empty())
            {
                area = area.intersection(support_areas[layer_idx + 1].unionPolygons(support_areas[layer_idx - 1]));
            }
        };
        if (support_type == ESupportType::BUILDPLATE)
        {
            // Support only shrinks going up from the plate (conical support may widen it).
            const bool conical_here = conical && normalised_conical_angle != 0.0;
            const int conical_here_offset = conical_here ? *conical_offset_normalised : 0;
            const auto shrinkUpwards = [&](PostSteps& steps) {
                Polygons base = support_areas[0];
                steps.shrunk(0);
                for (size_t layer_idx = 1; layer_idx < layer_total; ++layer_idx)
                {
                    if (conical_here)
                    {
                        base = base.offset(std::abs(conical_here_offset) + 10, ClipperLib::jtMiter, 10);
                    }
                    base = support_areas[layer_idx].intersection(base);
                    support_areas[layer_idx] = base;
                    steps.shrunk(static_cast<int>(layer_idx));
                }
            };
            runPostSteps(static_cast<int>(layer_total), cut_end, shrinkUpwards, cutModelAbove, dropFragment);
        }
        else
        {
            parallel_for<int>(0, cut_end, cutModelAbove);
            for (size_t layer_idx = 1; layer_idx + 1 < layer_total; ++layer_idx)
            {
                dropFragment(layer_idx);
            }
        }
        return true;
    };

    // Support starts at the overhangs and tower tops and spreads from them
    // by the growth, the joining and smoothing, the towers and, widening
    // going down, conical support.
    AABB sources;
    for (const std::vector<Polygons>* layers : { &mesh.overhang_full_areas, &mesh.overhang_basic_areas })
    {
        for (const Polygons& area : *layers)
        {
            for (ConstPolygonRef path : area)
            {
                for (const IntPoint& point : path)
                {
                    sources.include(point);
                }
            }
        }
    }
    for (const std::vector<Polygons>& candidates : mesh.overhang_tower_areas)
    {
        for (const Polygons& area : candidates)
        {
            for (ConstPolygonRef path : area)
            {
                for (const IntPoint& point : path)
                {
                    sources.include(point);
                }
            }
        }
    }
    const auto saturated = [](double length) { return truncateOr<coord_t>(std::clamp(length, 0.0, 1e15), coord_t(1e15)); };
    const coord_t growth_reach = support_offset > 0 ? offset_reach + support_line_width : 0;
    const coord_t spread = saturated(static_cast<double>(join_distance) + static_cast<double>(smoothing_distance) + 2.0 * static_cast<double>(tower_diameter) + std::max(tower_roof_expansion, 0)
                                     + static_cast<double>(growth_reach) + (conical && conical_offset > 0 ? static_cast<double>(conical_offset) * n : 0.0) + 2000.0);
    // How far the model reaches into what is taken from the support: the xy
    // distances, the stairs and the growth (miter corners reach further).
    const coord_t model_reach = saturated(
        2.0 * static_cast<double>(std::max({ xy_distance, xy_distance_overhang, 2 * static_cast<coord_t>(slope_width) + stair_width + 40, growth_reach, coord_t(200) })) + 1000.0);
    const AABB within = OutlinesNear::grown(sources, spread);
    const OutlinesNear near(storage, OutlinesNear::grown(within, model_reach));
    if (is_support_mesh || near.everyMesh())
    {
        attempt(OutlinesNear(storage), nullptr);
    }
    else
    {
        const std::vector<std::vector<Polygons>> tower_candidates = mesh.overhang_tower_areas; // the towers take from them
        if (! attempt(near, &within))
        {
            mesh.overhang_tower_areas = tower_candidates;
            for (Polygons& area : support_areas)
            {
                area.clear();
            }
            attempt(OutlinesNear(storage), nullptr);
        }
    }

    const int lowest = std::max(storage.support.max_filled_layer, -1);
    for (int layer_idx = n - 1; layer_idx > lowest; --layer_idx)
    {
        if (! support_areas[static_cast<size_t>(layer_idx)].empty())
        {
            storage.support.max_filled_layer = layer_idx;
            break;
        }
    }
    storage.support.generated = true;
}

std::vector<std::optional<Polygons>> AreaSupport::liftCuts(const OutlinesNear& model, const std::vector<Polygons>& sloped_areas, int top, int bottom_distance_layers,
                                                           int stair_layers, coord_t stair_width)
{
    std::vector<std::optional<Polygons>> cuts(static_cast<size_t>(std::max(top + 1, 0)));
    if (top < 0 || (bottom_distance_layers <= 0 && stair_layers <= 1))
    {
        return cuts;
    }
    const int lowest = std::max(bottom_distance_layers, 0);
    if (stair_layers <= 1)
    {
        parallel_for<int>(lowest, top + 1, [&](int layer_idx) { cuts[static_cast<size_t>(layer_idx)] = model.at(layer_idx - bottom_distance_layers); });
        return cuts;
    }

    // A stair starts at every layer of the lifted range that is a multiple of
    // stair_layers and holds for the layers below it down to the next one.
    std::vector<Polygons> stairs(static_cast<size_t>(top + 1));
    parallel_for<int>(lowest, top + 1, [&](int layer_idx) {
        if (layer_idx % stair_layers != 0)
        {
            return;
        }
        // The sloped model surface within the stair width.
        const Polygons allowed = model.at(layer_idx - bottom_distance_layers - 1).offset(static_cast<int>(stair_width)).intersection(sloped_areas[static_cast<size_t>(layer_idx)]);
        const int stair_base = layer_idx - bottom_distance_layers - stair_layers + 1;
        stairs[static_cast<size_t>(layer_idx)] = stair_base >= 0 ? model.at(stair_base).intersection(allowed) : allowed;
    });
    // Each layer stands on the stair started nearest above it (none above the first).
    std::vector<int> stair_above(static_cast<size_t>(top + 1), -1);
    for (int layer_idx = top - 1, started = -1; layer_idx >= lowest; --layer_idx)
    {
        if ((layer_idx + 1) % stair_layers == 0)
        {
            started = layer_idx + 1;
        }
        stair_above[static_cast<size_t>(layer_idx)] = started;
    }
    parallel_for<int>(lowest, top + 1, [&](int layer_idx) {
        const int stair = stair_above[static_cast<size_t>(layer_idx)];
        const Polygons bottom_outline = model.at(layer_idx - bottom_distance_layers);
        cuts[static_cast<size_t>(layer_idx)] = (stair >= 0 ? stairs[static_cast<size_t>(stair)] : Polygons()).unionPolygons(bottom_outline);
    });
    return cuts;
}

Polygons AreaSupport::joinWithLayerAbove(const Polygons& above, const Polygons& here, coord_t join_distance, int smoothing_distance, bool conical, int conical_offset, coord_t smallest_breadth)
{
    Polygons joined;
    if (conical)
    {
        // Parts of the layer above too thin to survive shrinking by half the
        // smallest breadth are carried down at full size.
        const int half = static_cast<int>(smallest_breadth / 2);
        const Polygons thin_parts = above.difference(above.offset(-half).offset(half + 20));
        joined = here.unionPolygons(above.offset(conical_offset)).unionPolygons(thin_parts);
    }
    else
    {
        joined = here.unionPolygons(above);
    }
    if (join_distance > 0)
    {
        joined = joined.offset(static_cast<int>(join_distance)).offset(static_cast<int>(-join_distance));
    }
    return joined.smoothOutward(135, smoothing_distance);
}

void AreaSupport::addWallStruts(Polygons& area, coord_t minimal_diameter, coord_t tower_diameter)
{
    const double minimal2 = static_cast<double>(minimal_diameter) * static_cast<double>(minimal_diameter);
    for (size_t poly_idx = 0; poly_idx < area.size(); ++poly_idx)
    {
        const ConstPolygonRef poly = area[poly_idx];
        if (poly.size() >= 6 || poly.size() < 2)
        {
            continue;
        }
        double longest2 = -1.0;
        size_t longest_start = 0;
        for (size_t point_idx = 0; point_idx < poly.size(); ++point_idx)
        {
            const IntPoint a = poly[point_idx];
            const IntPoint b = poly[(point_idx + 1) % poly.size()];
            const double dx = static_cast<double>(b.X - a.X);
            const double dy = static_cast<double>(b.Y - a.Y);
            const double length2 = dx * dx + dy * dy;
            if (length2 > longest2)
            {
                longest2 = length2;
                longest_start = point_idx;
            }
        }
        if (longest2 < minimal2)
        {
            continue; // a small area, not a wall
        }
        const double poly_area = poly.area();
        const coord_t width = static_cast<coord_t>(std::sqrt(poly_area * poly_area / longest2));
        if (width >= minimal_diameter)
        {
            continue;
        }
        const IntPoint a = poly[longest_start];
        const IntPoint b = poly[(longest_start + 1) % poly.size()];
        const IntPoint mid((a.X + b.X) / 2, (a.Y + b.Y) / 2);
        const coord_t half = tower_diameter / 2;
        Polygons strut;
        strut.add(Polygon({ IntPoint(mid.X + half, mid.Y + half), IntPoint(mid.X - half, mid.Y + half), IntPoint(mid.X - half, mid.Y - half), IntPoint(mid.X + half, mid.Y - half) }));
        area = area.unionPolygons(strut);
    }
}

void AreaSupport::growTowers(Polygons& area, std::vector<Polygons>& tower_roofs, std::vector<std::vector<Polygons>>& tower_candidates, int layer_idx, int tower_roof_expansion, coord_t tower_diameter,
                             coord_t minimal_diameter, int layer_count)
{
    if (layer_idx + 1 >= layer_count - 1 || layer_idx < 0)
    {
        return;
    }
    const size_t above_idx = static_cast<size_t>(layer_idx + 1);
    if (above_idx < tower_candidates.size() && ! tower_candidates[above_idx].empty())
    {
        std::vector<Polygons>& new_tops = tower_candidates[above_idx];
        const size_t here_idx = static_cast<size_t>(layer_idx);
        if (here_idx < tower_candidates.size() && ! tower_candidates[here_idx].empty())
        {
            // A tower starts only at the lowest part of a chain of small parts.
            for (Polygons& top : new_tops)
            {
                for (const Polygons& lower : tower_candidates[here_idx])
                {
                    top = top.difference(lower.offset(static_cast<int>(2 * minimal_diameter)));
                }
            }
        }
        for (const Polygons& top : new_tops)
        {
            if (! top.empty())
            {
                tower_roofs.push_back(top);
            }
        }
    }
    const double full_size = static_cast<double>(tower_diameter) * static_cast<double>(tower_diameter);
    for (Polygons& roof : tower_roofs)
    {
        if (roof.empty())
        {
            continue;
        }
        area = area.unionPolygons(roof);
        const double roof_size = std::abs(roof[0].area());
        if (roof_size < full_size)
        {
            // A flat roof widens the top to the tower's diameter in one step:
            // by half the difference of the widths, not by the whole diameter.
            const int expansion = tower_roof_expansion != flat_tower_roof
                                    ? tower_roof_expansion
                                    : truncateOr<int>(std::ceil((static_cast<double>(tower_diameter) - std::sqrt(roof_size)) / 2.0), 0);
            roof = roof.offset(expansion);
        }
        else
        {
            roof.clear(); // full size: from here on ordinary support carries it down
        }
    }
}

} // namespace plyra

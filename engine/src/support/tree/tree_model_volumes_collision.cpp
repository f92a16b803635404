// TreeModelVolumes: the outlines, blockers and bed border it is built from,
// and the collision family (collision with the radius-0 placeable areas,
// hole-free collision, accumulated radius-0 placeable areas).
#include "support/tree/tree_model_volumes.h"

#include "geometry/polygon_utils.h"
#include "storage/slice_data_storage.h"
#include "utils/checked_conversion.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace plyra
{

namespace
{
//! ceil(length / layer_height) in layers; 0 for lengths of 0 or less.
uint64_t layersOf(coord_t length, coord_t layer_height)
{
    // A layer height of 0 or less counts as 1, so the division is always defined. With a height of
    // 200, a length of 400 gives (400 + 199) / 200 = 2 layers and 500 gives 699 / 200 = 3.
    const coord_t divisor = std::max<coord_t>(layer_height, 1);
    return length <= 0 ? 0 : static_cast<uint64_t>((length + divisor - 1) / divisor);
}
} // namespace

// The steps build on each other: the meshes are grouped first, then the current mesh's group
// supplies the distances, and only then are outlines collected into the groups. Both move limits
// are kept 2 below the given values and never drop under 0.
TreeModelVolumes::TreeModelVolumes(const SliceDataStorage& storage, coord_t max_move, coord_t max_move_slow, coord_t min_offset_per_step, size_t current_mesh_idx,
                                   double progress_multiplier, double progress_offset, const std::vector<Polygons>& additional_excluded_areas)
    : max_move(std::max<coord_t>(max_move - 2, 0))
    , max_move_slow(std::max<coord_t>(max_move_slow - 2, 0))
    , min_offset_per_step(min_offset_per_step)
    , progress_multiplier(progress_multiplier)
    , progress_offset(progress_offset)
{
    // Checked before anything is built, because the index later selects from mesh_to_outline. It
    // also rejects a storage without meshes, so the code below can count on at least one group.
    if (current_mesh_idx >= storage.meshes.size())
    {
        throw std::out_of_range("tree support: mesh " + std::to_string(current_mesh_idx) + " does not exist; the slice has " + std::to_string(storage.meshes.size())
                                + " meshes");
    }
    machine_border_collision = buildMachineBorderCollision(storage.getMachineBorder());
    machine_area = storage.getMachineBorder();

    const size_t layer_count = storage.support.supportLayers.size();
    blockers.resize(layer_count);

    // Group the meshes by equal tree settings; a mesh that matches several
    // groups joins the last of them.
    std::vector<size_t> mesh_to_outline(storage.meshes.size());
    for (size_t mesh_idx = 0; mesh_idx < storage.meshes.size(); ++mesh_idx)
    {
        const SliceMeshStorage& mesh = storage.meshes[mesh_idx];
        const TreeSupportSettings mesh_config(mesh);
        bool found = false;
        for (size_t entry_idx = 0; entry_idx < outline_entries.size(); ++entry_idx)
        {
            if (outline_entries[entry_idx].config == mesh_config)
            {
                mesh_to_outline[mesh_idx] = entry_idx;
                found = true;
            }
        }
        if (! found)
        {
            mesh_to_outline[mesh_idx] = outline_entries.size();
            SettingsMessenger settings(mesh.getParent());
            // The four zeros and the false are placeholders filled by the next lines. layer_height
            // must be set first, since both layer counts divide by it. The outlines start as one
            // empty area per support layer, so later code can add to a layer by index.
            OutlineEntry entry{ settings, mesh_config, std::vector<Polygons>(layer_count), 0, 0, 0, 0, false };
            entry.layer_height = settings.getSettingInMicrons("layer_height");
            entry.bottom_layers = layersOf(settings.getSettingInMicrons("support_bottom_distance"), entry.layer_height);
            entry.top_layers = layersOf(settings.getSettingInMicrons("support_top_distance"), entry.layer_height);
            entry.xy_distance = settings.getSettingInMicrons("support_xy_distance");
            entry.rests_on_model = settings.getSettingAsSupportType("support_type") == ESupportType::EVERYWHERE;
            outline_entries.push_back(std::move(entry));
        }
    }

    // The start values lose against any real setting, so each limit ends as the smallest, and thus
    // the finest, value among the groups. The constructor's index check guarantees at least one
    // group to replace them.
    simplify_resolution = std::numeric_limits<coord_t>::max();
    simplify_deviation = std::numeric_limits<coord_t>::max();
    simplify_area_deviation = std::numeric_limits<coord_t>::max();
    for (const OutlineEntry& entry : outline_entries)
    {
        // One group that may rest on the model is enough to turn this on for the whole object.
        support_rests_on_model = support_rests_on_model || entry.rests_on_model;
        simplify_resolution = std::min(simplify_resolution, entry.settings.getSettingInMicrons("meshfix_maximum_resolution"));
        simplify_deviation = std::min(simplify_deviation, entry.settings.getSettingInMicrons("meshfix_maximum_deviation"));
        simplify_area_deviation = std::min<coord_t>(simplify_area_deviation, entry.settings.getSettingAsCount("meshfix_maximum_extrusion_area_deviation"));
    }

    current_outline_idx = mesh_to_outline[current_mesh_idx];
    current_config = outline_entries[current_outline_idx].config;
    // The distance is split into a part that is always kept and a remainder. With xy_distance 700
    // and xy_distance_min 400, min_xy_distance is 400 and xy_distance_delta is 300. If the minimum
    // is the larger of the two, the delta stays 0 instead of turning negative.
    if (current_config.support_xy_overrides_z == ESupportXYOverridesZ::Z_OVERRIDES_XY)
    {
        min_xy_distance = current_config.xy_distance_min;
        // The flag is static and is set by the TreeSupport constructor, so that has to run before
        // this object is built. A minimum of 50 is then raised to 100, and the delta shrinks by
        // the same 50.
        if (TreeSupportSettings::min_xy_distance_only)
        {
            min_xy_distance = std::max<coord_t>(min_xy_distance, 100);
        }
        xy_distance_delta = std::max<coord_t>(current_config.xy_distance - min_xy_distance, 0);
    }
    else
    {
        // Without the override the full distance is the minimum, so nothing is left for the delta
        // and the sum of both is still the full distance.
        min_xy_distance = current_config.xy_distance;
        xy_distance_delta = 0;
    }
    increase_until_radius = current_config.grow_radius_cap;

    for (size_t mesh_idx = 0; mesh_idx < storage.meshes.size(); ++mesh_idx)
    {
        const SliceMeshStorage& mesh = storage.meshes[mesh_idx];
        OutlineEntry& entry = outline_entries[mesh_to_outline[mesh_idx]];
        // A mesh with no filled layer has -1 here, which gives 0 layers. The clamp is done on the
        // signed value, as a negative number cast to size_t would become huge. The limit of
        // layer_count keeps the writes inside entry.outlines.
        const size_t last_layer = std::min<size_t>(layer_count, static_cast<size_t>(std::max(mesh.max_filled_layer_nr + 1, 0)));
        // Meshes are handled one after another and each job touches only its own layer, so no two
        // threads add to the same outline even when several meshes share a group.
        parallel_for<size_t>(0, last_layer, [&](size_t layer) { entry.outlines[layer].add(collectMeshOutline(mesh, layer)); });
    }
    for (OutlineEntry& entry : outline_entries)
    {
        // Meshes of one group may overlap. They are united once all have been added, which costs
        // one union per layer instead of one per mesh.
        parallel_for<size_t>(0, layer_count, [&](size_t layer) { entry.outlines[layer] = entry.outlines[layer].unionPolygons(); });
    }
    parallel_for<size_t>(0, layer_count, [&](size_t layer) {
        Polygons blocked;
        // The caller's list may be shorter than the support layers, or empty; the layers beyond
        // its end get only the anti-overhang areas.
        if (layer < additional_excluded_areas.size())
        {
            blocked.add(additional_excluded_areas[layer]);
        }
        blocked.add(storage.support.supportLayers[layer].anti_overhang_area);
        blockers[layer] = blocked.unionPolygons();
    });

    // Finds the last layer of the unblocked run that starts at layer 1; layer 0 itself is not
    // tested. With blockers first appearing on layer 3 the result is 2, with blockers on layer 1
    // it is 0, and without any it is the top layer.
    max_layer_idx_without_blocker = 0;
    while (static_cast<size_t>(max_layer_idx_without_blocker) + 1 < blockers.size() && blockers[max_layer_idx_without_blocker + 1].empty())
    {
        ++max_layer_idx_without_blocker;
    }

    min_radius = current_config.getRadius(0, 0.0);
    rest_preference = current_config.rest_preference;
}

// Returns the area of one mesh on one layer that support has to stay clear of. Infill meshes,
// anti-overhang meshes and layers above the mesh give an empty area, so the constructor can call
// this for every mesh without sorting them first.
Polygons TreeModelVolumes::collectMeshOutline(const SliceMeshStorage& mesh, size_t layer)
{
    if (mesh.getSettingBoolean("infill_mesh") || mesh.getSettingBoolean("anti_overhang_mesh") || layer >= mesh.layers.size())
    {
        return Polygons();
    }
    const SliceLayer& slice_layer = mesh.layers[layer];
    Polygons outline;
    for (const SliceLayerPart& part : slice_layer.parts)
    {
        outline.add(part.outline);
    }
    // Open polylines enclose no area and would be missed by the collision. Offsetting them by 100
    // turns them into thin bands that can be united with the closed parts.
    if (mesh.getSettingAsSurfaceMode("magic_mesh_surface_mode") != ESurfaceMode::NORMAL)
    {
        outline = outline.unionPolygons(slice_layer.open_polylines.offsetPolylines(100));
    }
    // These are the mesh's own limits, not the smallest ones over all groups that the constructor
    // keeps in the simplify members.
    const Simplify simplify(mesh.getSettingInMicrons("meshfix_maximum_resolution"), mesh.getSettingInMicrons("meshfix_maximum_deviation"),
                            mesh.getSettingAsCount("meshfix_maximum_extrusion_area_deviation"));
    return simplify.polygons(outline);
}

// Returns a ring 1000000 wide (1 m in microns) around the bed with the bed itself cut out. Added
// to the model, it makes the space beside the bed collide just like a wall, and growing it by a
// radius keeps a branch's edge on the bed, not just its centre.
Polygons TreeModelVolumes::buildMachineBorderCollision(const Polygons& machine_border)
{
    return machine_border.offset(1000000).difference(machine_border);
}

// Uses the same equality by which the constructor groups meshes, so two meshes that compare equal
// here can share one outline entry.
bool TreeModelVolumes::sameTreeSettings(const SettingsMessenger& a, const SettingsMessenger& b)
{
    return TreeSupportSettings(a) == TreeSupportSettings(b);
}

// Each key names a radius and the highest layer wanted for it; the layers below are filled in too,
// resuming near the highest layer already cached. For each radius and group the steps are: grow
// the model, spread it upward by the bottom distance, derive placeable areas for radius 0, add the
// layers above for the top distance, then add blockers. Results gather in local maps and are
// stored once all groups have been merged. Negative layers are skipped.
void TreeModelVolumes::calculateCollision(const std::vector<RadiusLayerKey>& keys)
{
    const size_t key_count = keys.size();

    // Every radius offsets the same outlines of a layer, and an offset starts
    // with the union of what it offsets: each layer's unions are made once
    // here for all radii (the offsets then give exactly what they gave when
    // each radius made its own). The layers cover what any key may read; a
    // key that finds more already stored starts higher within them.
    struct UnitedLayers
    {
        int32_t first = 0;
        std::vector<Polygons> model; //!< the model's outline and the bed's surroundings, united
        std::vector<Polygons> outline; //!< the model's outline alone, united
    };
    // Indexed like outline_entries. An entry for which no key has a layer of 0 or more stays
    // empty, and it is not read later, because such keys return early.
    std::vector<UnitedLayers> united(outline_entries.size());
    for (size_t entry_idx = 0; entry_idx < outline_entries.size(); ++entry_idx)
    {
        const OutlineEntry& entry = outline_entries[entry_idx];
        const int64_t bottom_layers = static_cast<int64_t>(entry.bottom_layers);
        const int64_t top_layers = static_cast<int64_t>(entry.top_layers);
        // The range starts inverted, so if every key is negative it stays inverted and the check
        // after the loop skips the group.
        int32_t first_all = std::numeric_limits<int32_t>::max();
        int32_t last_all = std::numeric_limits<int32_t>::min();
        for (const RadiusLayerKey& key : keys)
        {
            if (key.layer.value < 0)
            {
                continue;
            }
            const int32_t highest_cached = highestCachedLayerLocked(key.radius, collision_cache);
            // Work resumes bottom_layers below the highest cached layer, because the first new
            // layer needs those below it. With layer 10 cached and 3 bottom layers the start is 7,
            // and layer 11 can then take in layers 10, 9 and 8.
            first_all = std::min(first_all, static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(highest_cached) - bottom_layers, 0)));
            // At least one layer beyond the key is prepared even with a top distance of 0, since
            // placeable areas compare a layer with the one above. A key at layer 20 reaches 21
            // with 0 or 1 top layers and 22 with 2.
            last_all = std::max(last_all, key.layer.value + static_cast<int32_t>(std::max<int64_t>(1, top_layers)));
        }
        if (first_all > last_all)
        {
            continue;
        }
        UnitedLayers& layers = united[entry_idx];
        layers.first = first_all;
        const size_t span = static_cast<size_t>(last_all - first_all + 1);
        layers.model.resize(span);
        layers.outline.resize(span);
        parallel_for<size_t>(0, span, [&](size_t idx) {
            const int64_t layer = first_all + static_cast<int64_t>(idx);
            Polygons model = machine_border_collision;
            // Above the last outline only the bed's surroundings remain, and the model-only area
            // stays empty.
            if (static_cast<size_t>(layer) < entry.outlines.size())
            {
                model.add(entry.outlines[static_cast<size_t>(layer)]);
                layers.outline[idx] = entry.outlines[static_cast<size_t>(layer)].unionPolygons();
            }
            layers.model[idx] = model.unionPolygons();
        });
    }

    parallel_for<size_t>(0, key_count, [&](size_t key_idx) {
        const coord_t radius = keys[key_idx].radius;
        const int32_t max_layer = keys[key_idx].layer.value;
        if (max_layer < 0)
        {
            return;
        }
        const int32_t highest_cached = highestCachedLayerLocked(radius, collision_cache);
        const bool placeables_wanted = radius == 0;

        // Both maps belong to this key's job and collect the contributions of all groups, so
        // nothing incomplete reaches the shared caches.
        std::map<int32_t, Polygons> outer;
        std::map<int32_t, Polygons> placeable_outer;
        if (placeables_wanted)
        {
            // Every layer this run covers gets an entry, also an empty one, so
            // a query never waits for placeable areas nobody stores.
            for (int32_t layer = std::max<int32_t>(highest_cached, 0) + 1; layer <= max_layer + 1; ++layer)
            {
                placeable_outer[layer];
            }
        }

        for (size_t entry_idx = 0; entry_idx < outline_entries.size(); ++entry_idx)
        {
            const OutlineEntry& entry = outline_entries[entry_idx];
            const int64_t bottom_layers = static_cast<int64_t>(entry.bottom_layers);
            const int64_t top_layers = static_cast<int64_t>(entry.top_layers);
            // Only the group of the mesh being supported uses the reduced minimum; other groups
            // keep their full xy distance. Where that distance is larger than the minimum, the
            // caller adds the rest through a larger radius.
            const coord_t xy_distance = entry_idx == current_outline_idx ? min_xy_distance : entry.xy_distance;
            const int32_t last = max_layer + static_cast<int32_t>(std::max<int64_t>(1, top_layers));
            const int32_t first = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(highest_cached) - bottom_layers, 0));
            if (first > last)
            {
                continue;
            }
            const size_t span = static_cast<size_t>(last - first + 1);
            const auto layerAt = [first](size_t idx) { return first + static_cast<int32_t>(idx); };
            const auto outlineOf = [&entry](int64_t layer) -> const Polygons* {
                return layer >= 0 && static_cast<size_t>(layer) < entry.outlines.size() ? &entry.outlines[layer] : nullptr;
            };
            const auto blockersOf = [this](int64_t layer) -> const Polygons* { return layer >= 0 && static_cast<size_t>(layer) < blockers.size() ? &blockers[layer] : nullptr; };

            // The model and the bed's surroundings, grown by radius and xy distance.
            const UnitedLayers& layers = united[entry_idx];
            const int grow = offsetDistance(radius + xy_distance);
            std::vector<Polygons> base(span);
            parallel_for<size_t>(0, span, [&](size_t idx) {
                if (grow != 0)
                {
                    base[idx] = layers.model[static_cast<size_t>(layerAt(idx) - layers.first)].offsetUnited(grow);
                    return;
                }
                Polygons model = machine_border_collision;
                if (const Polygons* outline = outlineOf(layerAt(idx)))
                {
                    model.add(*outline);
                }
                base[idx] = model.offset(grow);
            });

            // The bottom distance: what lies up to bottom_layers below counts
            // on this layer too. Layers at or below `first` add nothing.
            const bool with_placeables = placeables_wanted && (entry.rests_on_model || precalculation_finished || ! precalculation_started);
            std::vector<Polygons> data(span);
            parallel_for<size_t>(0, span, [&](size_t idx) {
                const int32_t layer = layerAt(idx);
                // Copied, not moved, because the jobs of the layers above read the same base entry
                // at the same time.
                Polygons area = base[idx];
                // With 2 bottom layers and first at 0, layer 5 takes in layers 4 and 3, while
                // layer 2 takes in only layer 1.
                for (int64_t below = 1; below <= bottom_layers && layer - below > first; ++below)
                {
                    area.add(base[idx - static_cast<size_t>(below)]);
                }
                // Only layers that placeable areas are cut from need a clean union now. The others
                // are united later, either as the layer above in that cut or at the end of the top
                // distance step.
                if (with_placeables && layer <= max_layer)
                {
                    area = area.unionPolygons();
                }
                data[idx] = std::move(area);
            });

            base = std::vector<Polygons>(); // the copies in data are all that is read from here on

            // Where the top of this layer's collision is not covered on the
            // layer above, a radius-0 branch can stand on the model.
            std::vector<Polygons> placeable(span);
            // This holds for radius 0 if the group may rest on the model, and also for any group
            // when no precalculation is under way. A group left out adds nothing, and its layers
            // keep the empty entries made earlier.
            if (with_placeables)
            {
                parallel_for<size_t>(0, span, [&](size_t idx) {
                    const int32_t layer = layerAt(idx);
                    // Besides saving work, this keeps idx + 1 inside data: the span reaches at
                    // least one layer past max_layer.
                    if (layer > max_layer)
                    {
                        return;
                    }
                    // A blocker on the layer above counts as cover, so no branch is offered a
                    // place to stand beneath it.
                    const Polygons* above_blockers = blockersOf(layer + 1);
                    const Polygons above = above_blockers ? data[idx + 1].unionPolygons(*above_blockers) : data[idx + 1].unionPolygons();
                    // What remains is the part of this layer that ends here. If layer 7 holds a
                    // wide square and layer 8 a narrower one, the rim is left over, and it is
                    // stored under layer 8, where the branch would stand.
                    placeable[idx] = data[idx].difference(above);
                });
            }

            // Each layer adds to its own entries of the result only: with
            // every entry made beforehand, the layers are done side by side.
            for (size_t idx = 0; idx < span && layerAt(idx) <= max_layer; ++idx)
            {
                outer[layerAt(idx)];
                if (with_placeables)
                {
                    placeable_outer[layerAt(idx) + 1];
                }
            }

            // The top distance: the layers above count with an xy distance
            // that shrinks linearly with the height above; then the blockers.
            parallel_for<size_t>(0, span, [&](size_t idx) {
                const int32_t layer = layerAt(idx);
                if (layer > max_layer)
                {
                    return; // lacks the layers above it; not kept
                }
                // Moving is allowed only because the placeable step has finished; it reads the
                // entry of the layer above and would find it emptied.
                Polygons area = std::move(data[idx]);
                // With a single top layer the linear formula would drop straight to 0. The half
                // step makes it use half the distance instead: 700 becomes 350.
                const double half_step = top_layers == 1 ? 0.5 : 0.0;
                for (int64_t above = 1; above <= top_layers; ++above)
                {
                    const int64_t upper = layer + above;
                    if (upper >= static_cast<int64_t>(last) + 1 || upper >= static_cast<int64_t>(entry.outlines.size()))
                    {
                        break;
                    }
                    // With an xy distance of 700 and 2 top layers, the first layer above counts
                    // with 350 and the second with 0. No top layers means the loop never runs, so
                    // the division never meets a 0.
                    const double shrink = static_cast<double>(xy_distance) - (static_cast<double>(above) - half_step) * static_cast<double>(xy_distance) / static_cast<double>(top_layers);
                    const int grow_above = offsetDistance(radius + truncateOr<coord_t>(shrink, 0));
                    // The layers above contribute the model alone. The bed's surroundings are the
                    // same on every layer and are already in this layer's area.
                    area.add(grow_above == 0 ? entry.outlines[upper] : layers.outline[static_cast<size_t>(upper - layers.first)].offsetUnited(grow_above));
                }
                if (const Polygons* layer_blockers = blockersOf(layer))
                {
                    // Blockers grow by the branch radius only; no xy distance is kept from them.
                    area = area.unionPolygons(layer_blockers->offset(offsetDistance(radius)));
                }
                else
                {
                    area = area.unionPolygons();
                }
                // Looking up an existing entry leaves the map's structure unchanged, so jobs for
                // different layers can do it together. The entry already holds what earlier groups
                // added, hence the union instead of an assignment.
                Polygons& target = outer.find(layer)->second;
                target = target.unionPolygons(simplified(area));
                if (with_placeables)
                {
                    Polygons& target_placeable = placeable_outer.find(layer + 1)->second;
                    target_placeable = target_placeable.unionPolygons(simplified(placeable[idx]));
                    PolygonUtils::fixSelfIntersections(simplify_deviation / 2 - 1, target_placeable);
                }
            });
        }

        reportProgress(1000.0 / static_cast<double>(std::max<size_t>(key_count, 1)), 1000);

        // Placeable areas first: whoever sees a collision layer cached also
        // finds the placeable areas of the layer above it.
        if (placeables_wanted)
        {
            std::vector<std::pair<RadiusLayerKey, Polygons>> slots;
            for (auto& [layer, area] : placeable_outer)
            {
                slots.emplace_back(RadiusLayerKey{ 0, LayerIndex(layer) }, std::move(area));
            }
            insert(placeable_cache, slots);
        }
        std::vector<std::pair<RadiusLayerKey, Polygons>> slots;
        for (auto& [layer, area] : outer)
        {
            slots.emplace_back(RadiusLayerKey{ radius, LayerIndex(layer) }, std::move(area));
        }
        insert(collision_cache, slots);
    });
}

// Every distinct radius is filled for all layers from 0 to the highest layer of any key, not just
// for the layers its own keys name. Keys of radius 400 at layer 10 and radius 800 at layer 30
// therefore both run up to layer 30.
void TreeModelVolumes::calculateCollisionHolefree(const std::vector<RadiusLayerKey>& keys)
{
    int32_t max_layer = -1;
    std::vector<coord_t> radii;
    for (const RadiusLayerKey& key : keys)
    {
        max_layer = std::max(max_layer, key.layer.value);
        // A radius may appear in several keys; listing it once keeps each layer's job from
        // computing the same area twice.
        if (std::find(radii.begin(), radii.end(), key.radius) == radii.end())
        {
            radii.push_back(key.radius);
        }
    }
    if (max_layer < 0)
    {
        return;
    }
    // The large collision of every layer, computed once up front rather
    // than by every layer's job on its own.
    getCollision(increase_until_radius, LayerIndex(max_layer), false);
    // The amount to shrink is measured from this radius, so it has to include xy_distance_delta as
    // well as the growth cap.
    const coord_t large_radius = ceilRadius(xy_distance_delta + increase_until_radius);

    parallel_for<int32_t>(0, max_layer + 1, [&](int32_t layer) {
        std::vector<std::pair<RadiusLayerKey, Polygons>> slots;
        // The union every offset of the large collision starts with, made once for all radii.
        std::optional<Polygons> large_united;
        for (const coord_t radius : radii)
        {
            const RadiusLayerKey key{ radius, LayerIndex(layer) };
            // Layers stored by an earlier call are kept, so a repeated request computes only the
            // missing ones.
            if (find(collision_holefree_cache, key) != nullptr)
            {
                continue;
            }
            // Shrinking the large collision back to this radius keeps holes
            // narrower than the large radius closed.
            const Polygons& large = getCollision(increase_until_radius, LayerIndex(layer), false);
            // Both radii are rounded before they are compared. A rounded radius of 1000 against a
            // large radius of 3000 gives 1000 - 3000 + 5 = -1995, so the result stays 5 larger
            // than an exact shrink would leave it.
            const int shrink = offsetDistance(ceilRadius(radius) - large_radius + 5);
            // Made on first need, so a layer whose radii are all cached costs no union.
            if (shrink != 0 && ! large_united)
            {
                large_united = large.unionPolygons();
            }
            const Polygons area = (shrink == 0 ? large.offset(shrink, ClipperLib::jtRound) : large_united->offsetUnited(shrink, ClipperLib::jtRound)).unionPolygons();
            slots.emplace_back(key, simplified(area));
        }
        insert(collision_holefree_cache, slots);
    });
}

// Carries one running area upward from the bed: each layer adds its placeable areas and loses its
// blockers. Since every layer depends on the one below, that loop is serial and only the final
// shrinking is done in parallel. The lock is released during the computation, so two threads may
// do the same layers, and the first to store wins.
void TreeModelVolumes::calculateAccumulatedPlaceable0(LayerIndex max_layer_index)
{
    const int32_t max_layer = max_layer_index.value;
    int32_t start;
    Polygons running;
    {
        std::lock_guard<std::mutex> guard(accumulated_placeable0_cache.mutex);
        // Layer 0 is never stored, so the search starts at 1 and stops at the first gap. With
        // layers 1 to 5 stored, start is 6; a request for layer 5 then returns at once, and one
        // for layer 8 computes 6 to 8.
        start = 1;
        while (accumulated_placeable0_cache.running.count(start) != 0)
        {
            ++start;
        }
        if (start > max_layer)
        {
            return;
        }
        // Resume from the running area itself, not from its shrunk copy:
        // a layer then gets the same area however the work was split.
        running = start == 1 ? machine_area : accumulated_placeable0_cache.running.at(start - 1);
    }
    getPlaceableAreas(0, LayerIndex(max_layer)); // computes the radius-0 collision and placeables of all layers up to here at once

    const size_t count = static_cast<size_t>(max_layer - start + 1);
    std::vector<Polygons> kept(count);
    for (size_t idx = 0; idx < count; ++idx)
    {
        const int32_t layer = start + static_cast<int32_t>(idx);
        // Growing the new areas by 50 lets them join the running area across gaps of up to 50.
        running = running.unionPolygons(getPlaceableAreas(0, LayerIndex(layer)).offset(50));
        // Blockers are cut after the union so that they also remove what this layer has just
        // added. The cut carries on upward until a later placeable area covers the spot again.
        if (static_cast<size_t>(layer) < blockers.size())
        {
            running = running.difference(blockers[layer]);
        }
        // Simplified before it is kept, so the stored area is exactly what the next layer
        // continues from. A later call that resumes here gets the same result.
        running = simplified(running);
        kept[idx] = running;
    }
    std::vector<Polygons> shrunk(count);
    // Pulls the edge in by both parts of the xy distance: 400 and 300 give an offset of -700. Only
    // the stored result is shrunk; the running area keeps its full size.
    const int shrink = offsetDistance(-(min_xy_distance + xy_distance_delta));
    parallel_for<size_t>(0, count, [&](size_t idx) { shrunk[idx] = kept[idx].offset(shrink); });

    // Both maps are filled under one lock, so another thread never sees a layer in one and not in
    // the other. try_emplace leaves a layer that was stored in the meantime untouched.
    std::lock_guard<std::mutex> guard(accumulated_placeable0_cache.mutex);
    for (size_t idx = 0; idx < count; ++idx)
    {
        const int32_t layer = start + static_cast<int32_t>(idx);
        accumulated_placeable0_cache.running.try_emplace(layer, std::move(kept[idx]));
        accumulated_placeable0_cache.map.try_emplace(layer, std::move(shrunk[idx]));
    }
}

} // namespace plyra

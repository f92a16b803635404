// TreeModelVolumes and RadiusLayerKey: the collision, avoidance and
// placeable-area cache of one tree-support settings group.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"
#include "geometry/simplify.h"
#include "settings/settings_base.h"
#include "support/tree/tree_support_records.h"
#include "support/tree/tree_support_settings.h"
#include "utils/layer_index.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plyra
{

class SliceDataStorage;
class SliceMeshStorage;

//! The key of most caches: a branch radius and a layer.
struct RadiusLayerKey
{
    coord_t radius;
    LayerIndex layer;

    bool operator==(const RadiusLayerKey& other) const { return radius == other.radius && layer == other.layer; }
    bool operator!=(const RadiusLayerKey& other) const { return ! (*this == other); }
};

struct RadiusLayerKeyHash
{
    size_t operator()(const RadiusLayerKey& key) const noexcept { return std::hash<coord_t>()(key.radius) ^ std::hash<LayerIndex>()(key.layer); }
};

/*!
 * The geometric oracle of tree support: for a branch radius and a layer it
 * answers where a branch centre may not be (collision, avoidance, wall
 * restriction) and where a branch may rest on the model (placeable areas).
 *
 * Built once per settings group, precalculated once, then queried from many
 * threads at once. Every answer is cached for the life of the object: entries
 * are inserted only when absent and never removed, so a returned reference
 * stays valid and unchanged. A query whose answer is not cached computes it
 * on the calling thread first. Two threads that miss the same key may both
 * compute it; every computation yields the same value for a key whatever the
 * order, so the result does not depend on the number of threads.
 *
 * Locks: each cache has its own mutex, held only around lookups and
 * insertions, never while computing or while a parallel loop runs; progress
 * reports take one more. The object is neither copied nor moved (the driver
 * holds it by pointer).
 */
class TreeModelVolumes
{
public:
    /*!
     * \param storage The slice; read only, and it must outlive this object.
     * \param max_move The fast move distance per layer.
     * \param max_move_slow The slow move distance per layer.
     * \param min_offset_per_step The smallest step of a stepwise offset.
     * \param current_mesh_idx The mesh whose settings group this object serves.
     * \param progress_multiplier, progress_offset This group's share and start on the progress scale of 10000.
     * \param additional_excluded_areas Per layer, areas no branch may enter (besides the anti-overhang areas).
     * \throws std::out_of_range when current_mesh_idx names no mesh of the storage.
     */
    TreeModelVolumes(const SliceDataStorage& storage, coord_t max_move, coord_t max_move_slow, coord_t min_offset_per_step, size_t current_mesh_idx,
                     double progress_multiplier = 1.0, double progress_offset = 0.0, const std::vector<Polygons>& additional_excluded_areas = {});

    TreeModelVolumes(const TreeModelVolumes&) = delete;
    TreeModelVolumes& operator=(const TreeModelVolumes&) = delete;

    /*!
     * Fills the caches for every radius that tips and branches use, up to
     * max_layer. Called once, before other threads query: it decides which
     * radii ceilRadius skips.
     */
    void precalculate(LayerIndex max_layer);

    /*!
     * Where a branch centre of the radius may not be on the layer: the model
     * and the bed's surroundings grown by the radius and the xy distance (the
     * minimum one with min_xy_dist), plus the top and bottom distances and
     * the blockers.
     */
    const Polygons& getCollision(coord_t radius, LayerIndex layer, bool min_xy_dist);

    //! The collision without holes narrower than the increase-until radius.
    const Polygons& getCollisionHolefree(coord_t radius, LayerIndex layer);

    /*!
     * Where a branch centre may not be if it is to reach the build plate
     * (or, with to_model, a resting place on the model) moving at most the
     * distance per layer of the kind.
     */
    const Polygons& getAvoidance(coord_t radius, LayerIndex layer, AvoidanceKind type, bool to_model, bool min_xy_dist);

    //! Where a branch of the radius may rest on the model on the layer; nothing on layer 0 and below.
    const Polygons& getPlaceableAreas(coord_t radius, LayerIndex layer);

    //! What a branch may not cross when it moves from the layer to the one below.
    const Polygons& getWallRestriction(coord_t radius, LayerIndex layer, bool min_xy_dist);

    /*!
     * The bed together with the radius-0 placeable areas of the layer and
     * those below it, blockers removed. Layer 0 and below: the bed.
     */
    const Polygons& getAccumulatedPlaceable0(LayerIndex layer);

    //! The cached radius at or above the radius: the tip radius, a midpoint, then 1500, 2250, 3375, …
    coord_t ceilRadius(coord_t radius) const;

    //! The settings of the group this object serves.
    const TreeSupportSettings& currentSettings() const { return current_config; }

    //! The minimum xy distance and what the full one adds to it.
    coord_t minimumXYDistance() const { return min_xy_distance; }
    coord_t xyDistanceDelta() const { return xy_distance_delta; }

    //! The highest layer L such that no layer from 1 to L holds a blocker.
    int32_t highestBlockerFreeLayer() const { return max_layer_idx_without_blocker; }

    //! Whether some settings group lets support rest on the model.
    bool supportRestsOnModel() const { return support_rests_on_model; }

private:
    using Cache = std::unordered_map<RadiusLayerKey, Polygons, RadiusLayerKeyHash>;

    //! One cache and the mutex that guards its lookups and insertions.
    struct GuardedCache
    {
        mutable std::mutex mutex;
        Cache map;
    };

    //! One distinct settings group of the storage's meshes, with the values the collision reads per layer.
    struct OutlineEntry
    {
        SettingsMessenger settings; //!< forwards to the first mesh that formed the group
        TreeSupportSettings config;
        std::vector<Polygons> outlines; //!< per support layer: the union of the group's mesh outlines
        coord_t layer_height;
        uint64_t bottom_layers; //!< ceil(support_bottom_distance / layer_height)
        uint64_t top_layers; //!< ceil(support_top_distance / layer_height)
        coord_t xy_distance; //!< support_xy_distance
        bool rests_on_model; //!< support_type is "everywhere"
    };

    coord_t max_move;
    coord_t max_move_slow;
    coord_t min_offset_per_step;
    std::atomic<bool> precalculation_started{ false };
    std::atomic<bool> precalculation_finished{ false };
    size_t current_outline_idx = 0;
    coord_t min_xy_distance = 0;
    coord_t xy_distance_delta = 0;
    int32_t max_layer_idx_without_blocker = 0;
    bool support_rests_on_model = false;
    int64_t precalculation_progress = 0;
    double progress_multiplier;
    double progress_offset;
    coord_t increase_until_radius = 0;
    Polygons machine_border_collision; //!< everything within 1 m outside the bed
    Polygons machine_area; //!< the bed
    std::vector<OutlineEntry> outline_entries;
    std::vector<Polygons> blockers; //!< per support layer: anti-overhang and excluded areas
    std::unordered_set<coord_t> ignorable_radii; //!< written only by precalculate, before any parallel work
    coord_t min_radius = 0;
    RestPreference rest_preference = RestPreference::BUILDPLATE;
    TreeSupportSettings current_config;
    coord_t simplify_resolution = 0;
    coord_t simplify_deviation = 0;
    coord_t simplify_area_deviation = 0;

    GuardedCache collision_cache;
    GuardedCache collision_holefree_cache;
    GuardedCache collision_avoidance_cache;
    GuardedCache avoidance_fast_cache;
    GuardedCache avoidance_slow_cache;
    GuardedCache avoidance_fast_to_model_cache;
    GuardedCache avoidance_slow_to_model_cache;
    GuardedCache placeable_cache;
    GuardedCache avoidance_holefree_cache;
    GuardedCache avoidance_holefree_to_model_cache;
    GuardedCache wall_restriction_cache;
    GuardedCache wall_restriction_min_cache;
    //! Accumulated radius-0 placeable areas by layer, and the running area
    //! they were shrunk from, so that a later computation resumes exactly
    //! where an earlier one stopped.
    struct AccumulatedCache
    {
        mutable std::mutex mutex;
        std::unordered_map<int32_t, Polygons> map;
        std::unordered_map<int32_t, Polygons> running;
    } accumulated_placeable0_cache;
    std::mutex progress_mutex;

    const Polygons empty_area; //!< answered for layers below 0

    //! The simplification all stored areas pass through.
    Polygons simplified(const Polygons& area) const;

    //! A length as an offset distance (offsets take 32-bit distances); held inside that range.
    static int offsetDistance(coord_t distance);

    //! The part of one mesh layer that tree support must avoid.
    static Polygons collectMeshOutline(const SliceMeshStorage& mesh, size_t layer);
    static Polygons buildMachineBorderCollision(const Polygons& machine_border);

public:
    //! Whether two meshes' settings would share one tree-support run.
    static bool sameTreeSettings(const SettingsMessenger& a, const SettingsMessenger& b);

private:
    //! With the cache's mutex held: the highest layer up to which the radius is cached without a gap; -1 for none.
    static int32_t highestCachedLayer(coord_t radius, const Cache& cache);
    int32_t highestCachedLayerLocked(coord_t radius, const GuardedCache& cache) const;

    //! The cached value, or null.
    static const Polygons* find(const GuardedCache& cache, const RadiusLayerKey& key);
    //! Inserts the slots whose keys are absent.
    static void insert(GuardedCache& cache, std::vector<std::pair<RadiusLayerKey, Polygons>>& slots);

    /*!
     * Looks the key up; on a miss runs compute and looks again. A computation
     * that still leaves the key absent is a fault of this class: it throws
     * instead of looking forever.
     */
    const Polygons& lookUpOrCompute(GuardedCache& cache, const RadiusLayerKey& key, const char* cache_name, const std::function<void()>& compute);

    GuardedCache& avoidanceCache(AvoidanceKind type, bool to_model);

    //! The collision that an avoidance of the kind keeps out of on a layer.
    const Polygons& collisionOfKind(AvoidanceKind type, coord_t radius, LayerIndex layer);

    /*!
     * Shrinks (or grows) area by distance in steps no larger than step, so
     * that it never jumps over the collision, which is added after every step.
     */
    Polygons offsetInSteps(Polygons area, coord_t distance, coord_t step, const Polygons& collision) const;

    void reportProgress(double share, int64_t cap);

    void calculateCollision(const std::vector<RadiusLayerKey>& keys);
    void calculateCollisionHolefree(const std::vector<RadiusLayerKey>& keys);
    void calculateAccumulatedPlaceable0(LayerIndex max_layer);
    //! Whether two avoidance kinds give the same areas for the radius (the same move per layer and the same collision).
    bool sameAvoidanceRun(AvoidanceKind a, AvoidanceKind b, coord_t radius) const;
    //! The kind whose cache holds the areas of the kind for the radius: the first kind of its run.
    AvoidanceKind avoidanceRunLeader(AvoidanceKind kind, coord_t radius) const;
    /*!
     * The avoidance kinds of a radius in groups that give the same areas,
     * each computed once and stored under its first kind.
     */
    std::vector<std::vector<AvoidanceKind>> avoidanceRuns(coord_t radius) const;
    //! The avoidances (to the plate or to the model) of every kind of the keys, up to their layers.
    void calculateAvoidanceRuns(const std::vector<RadiusLayerKey>& keys, bool to_model, double progress_share);
    void calculateAvoidance(const std::vector<RadiusLayerKey>& keys);
    void calculateAvoidanceToModel(const std::vector<RadiusLayerKey>& keys);
    void calculateCollisionAvoidance(const std::vector<RadiusLayerKey>& keys);
    void calculatePlaceables(const std::vector<RadiusLayerKey>& keys);
    void calculateWallRestrictions(const std::vector<RadiusLayerKey>& keys);
    void calculateWallRestrictionMin(const RadiusLayerKey& key);
};

} // namespace plyra

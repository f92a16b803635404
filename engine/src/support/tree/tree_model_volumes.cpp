// TreeModelVolumes: the getters, the cache plumbing, the radius steps and
// the precalculation.
#include "support/tree/tree_model_volumes.h"

#include "progress/progress.h"
#include "utils/checked_conversion.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace plyra
{

// Answers queries for collision, avoidance, placeable and wall-restriction areas from caches, and
// fills those caches ahead of time. A getter handles the lowest layers itself, forms a key,
// usually from a radius rounded by ceilRadius, and passes it to lookUpOrCompute, which runs the
// matching computation on a miss and reads the cache again. Computations call the getters in turn,
// so no cache mutex may be held while one runs. precalculate has to finish before other threads
// query: it settles which radius steps exist, then fills the caches in the order in which they
// depend on each other.
Polygons TreeModelVolumes::simplified(const Polygons& area) const
{
    return Simplify(simplify_resolution, simplify_deviation, simplify_area_deviation).polygons(area);
}

int TreeModelVolumes::offsetDistance(coord_t distance)
{
    // Clamped while still a coord_t, since casting a wider value straight to int would give an
    // unrelated distance, possibly with the other sign.
    return static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Walks upward from layer 1, or from layer 0 if layer 1 is absent, until a key is missing. Layer 0
// may be absent because the avoidance caches start at layer 1. With layers 1, 2, 3 and 5 stored
// the result is 3.
int32_t TreeModelVolumes::highestCachedLayer(coord_t radius, const Cache& cache)
{
    int32_t layer;
    if (cache.count(RadiusLayerKey{ radius, LayerIndex(1) }) != 0)
    {
        layer = 1;
    }
    else if (cache.count(RadiusLayerKey{ radius, LayerIndex(0) }) != 0)
    {
        layer = 0;
    }
    else
    {
        return -1;
    }
    while (cache.count(RadiusLayerKey{ radius, LayerIndex(layer + 1) }) != 0)
    {
        ++layer;
    }
    return layer;
}

int32_t TreeModelVolumes::highestCachedLayerLocked(coord_t radius, const GuardedCache& cache) const
{
    std::lock_guard<std::mutex> guard(cache.mutex);
    return highestCachedLayer(radius, cache.map);
}

const Polygons* TreeModelVolumes::find(const GuardedCache& cache, const RadiusLayerKey& key)
{
    std::lock_guard<std::mutex> guard(cache.mutex);
    const auto found = cache.map.find(key);
    // The pointer may outlive the lock: entries are never erased, and unordered_map keeps its
    // elements in place when it rehashes.
    return found == cache.map.end() ? nullptr : &found->second;
}

void TreeModelVolumes::insert(GuardedCache& cache, std::vector<std::pair<RadiusLayerKey, Polygons>>& slots)
{
    std::lock_guard<std::mutex> guard(cache.mutex);
    for (auto& [key, area] : slots)
    {
        // try_emplace leaves an existing entry untouched, so references already handed out stay
        // unchanged when two threads computed the same key.
        cache.map.try_emplace(key, std::move(area));
    }
}

const Polygons& TreeModelVolumes::lookUpOrCompute(GuardedCache& cache, const RadiusLayerKey& key, const char* cache_name, const std::function<void()>& compute)
{
    if (const Polygons* cached = find(cache, key))
    {
        return *cached;
    }
    // No lock is held here, since compute reads and fills caches itself, including this one.
    compute();
    if (const Polygons* cached = find(cache, key))
    {
        return *cached;
    }
    throw std::logic_error(std::string("tree support: the ") + cache_name + " of radius " + std::to_string(key.radius) + " on layer " + std::to_string(key.layer.value)
                           + " was not stored by its computation");
}

TreeModelVolumes::GuardedCache& TreeModelVolumes::avoidanceCache(AvoidanceKind type, bool to_model)
{
    switch (type)
    {
    case AvoidanceKind::SlowMove:
        return to_model ? avoidance_slow_to_model_cache : avoidance_slow_cache;
    case AvoidanceKind::FastMoveNoHoles:
        return to_model ? avoidance_holefree_to_model_cache : avoidance_holefree_cache;
    case AvoidanceKind::CollisionOnly:
        // One cache serves both values of to_model, as the areas of this kind do not depend on it.
        return collision_avoidance_cache;
    case AvoidanceKind::FastMove:
    default:
        return to_model ? avoidance_fast_to_model_cache : avoidance_fast_cache;
    }
}

// Rounds up to a few steps so that nearby radii share cached areas. With min_radius 800 and no
// ignorable radii, 700 gives 800, 1000 gives the midpoint 1150, 1200 gives 1500 and 1600 gives
// 2250. A result fed in again comes back unchanged while ignorable_radii stays the same;
// getAvoidance relies on this when it hands its rounded radius to getCollision.
coord_t TreeModelVolumes::ceilRadius(coord_t radius) const
{
    if (radius == 0)
    {
        return 0;
    }
    if (radius <= min_radius)
    {
        return min_radius;
    }
    if (min_radius < 1500)
    {
        const coord_t midpoint = min_radius + (1500 - min_radius) / 2;
        if (midpoint >= radius && ignorable_radii.count(midpoint) == 0)
        {
            return midpoint;
        }
    }
    coord_t candidate = 1500;
    // An ignorable step is passed over for the next one up, so the answer may be larger than
    // necessary but never smaller than the radius.
    while (candidate < radius || ignorable_radii.count(candidate) != 0)
    {
        if (candidate > std::numeric_limits<coord_t>::max() / 2)
        {
            return radius; // far beyond any branch; no step can be formed
        }
        candidate = std::max(static_cast<coord_t>(static_cast<double>(candidate) * 1.5), candidate + 500);
    }
    return candidate;
}

const Polygons& TreeModelVolumes::getCollision(coord_t radius, LayerIndex layer, bool min_xy_dist)
{
    if (layer.value < 0)
    {
        return empty_area;
    }
    // The full xy distance is expressed as a larger radius at the minimum distance: radius 1000
    // with a delta of 200 is looked up as 1200, then rounded.
    coord_t key_radius = radius + (min_xy_dist ? 0 : xy_distance_delta);
    // Radius 0 stays exact, which makes the key 0 or the bare delta; precalculate stores both
    // under just these values.
    if (radius != 0)
    {
        key_radius = ceilRadius(key_radius);
    }
    const RadiusLayerKey key{ key_radius, layer };
    return lookUpOrCompute(collision_cache, key, "collision", [&] { calculateCollision({ key }); });
}

const Polygons& TreeModelVolumes::getCollisionHolefree(coord_t radius, LayerIndex layer)
{
    if (layer.value < 0)
    {
        return empty_area;
    }
    if (radius >= increase_until_radius + xy_distance_delta)
    {
        return getCollision(radius, layer, true);
    }
    // The radius enters the key without ceilRadius, so a caller must pass a value that is already
    // a step to hit the precalculated entries.
    const RadiusLayerKey key{ radius, layer };
    return lookUpOrCompute(collision_holefree_cache, key, "hole-free collision", [&] { calculateCollisionHolefree({ key }); });
}

const Polygons& TreeModelVolumes::getAvoidance(coord_t radius, LayerIndex layer, AvoidanceKind type, bool to_model, bool min_xy_dist)
{
    if (layer.value < 0)
    {
        return empty_area;
    }
    // Nothing lies below layer 0 to move to, so the collision is the whole answer. It is also the
    // base on which the avoidances of higher layers are built.
    if (layer.value == 0)
    {
        return getCollision(radius, layer, min_xy_dist);
    }
    const coord_t key_radius = ceilRadius(radius + (min_xy_dist ? 0 : xy_distance_delta));
    // Up to this layer there is no blocker and calculateCollisionAvoidance stores nothing, so the
    // plain collision answers.
    if (type == AvoidanceKind::CollisionOnly && layer.value <= max_layer_idx_without_blocker)
    {
        return getCollision(key_radius, layer, true);
    }
    const RadiusLayerKey key{ key_radius, layer };
    if (type == AvoidanceKind::CollisionOnly)
    {
        return lookUpOrCompute(collision_avoidance_cache, key, "collision avoidance", [&] { calculateCollisionAvoidance({ key }); });
    }
    // Kinds that give the same areas share one stored run.
    type = avoidanceRunLeader(type, key_radius);
    if (to_model)
    {
        return lookUpOrCompute(avoidanceCache(type, true), key, "avoidance to model", [&] { calculateAvoidanceToModel({ key }); });
    }
    return lookUpOrCompute(avoidanceCache(type, false), key, "avoidance", [&] { calculateAvoidance({ key }); });
}

const Polygons& TreeModelVolumes::getPlaceableAreas(coord_t radius, LayerIndex layer)
{
    if (layer.value < 0)
    {
        return empty_area;
    }
    // No xy delta is added here, because calculatePlaceables takes off the full distance itself.
    const coord_t key_radius = ceilRadius(radius);
    const RadiusLayerKey key{ key_radius, layer };
    if (key_radius == 0)
    {
        if (layer.value == 0)
        {
            // A radius-0 branch on the bed rests on the bed, not on the model.
            return empty_area;
        }
        // The radius-0 collision stores these as it goes, for every layer it covers.
        return lookUpOrCompute(placeable_cache, key, "placeable areas", [&] { getCollision(0, layer, true); });
    }
    return lookUpOrCompute(placeable_cache, key, "placeable areas", [&] { calculatePlaceables({ key }); });
}

const Polygons& TreeModelVolumes::getWallRestriction(coord_t radius, LayerIndex layer, bool min_xy_dist)
{
    if (layer.value < 0)
    {
        return empty_area;
    }
    if (layer.value == 0)
    {
        return getCollision(radius, layer, min_xy_dist);
    }
    const RadiusLayerKey key{ ceilRadius(radius), layer };
    // With a delta of 0 the minimum and the full xy distance coincide, so both variants can share
    // wall_restriction_cache.
    if (min_xy_dist && xy_distance_delta > 0)
    {
        return lookUpOrCompute(wall_restriction_min_cache, key, "wall restriction", [&] { calculateWallRestrictionMin(key); });
    }
    return lookUpOrCompute(wall_restriction_cache, key, "wall restriction", [&] { calculateWallRestrictions({ key }); });
}

const Polygons& TreeModelVolumes::getAccumulatedPlaceable0(LayerIndex layer)
{
    if (layer.value <= 0)
    {
        return machine_area;
    }
    // This cache is keyed by layer alone and needs its own lookup, but the pattern is that of
    // lookUpOrCompute: look, compute without the lock, look again.
    const auto look_up = [&]() -> const Polygons* {
        std::lock_guard<std::mutex> guard(accumulated_placeable0_cache.mutex);
        const auto found = accumulated_placeable0_cache.map.find(layer.value);
        return found == accumulated_placeable0_cache.map.end() ? nullptr : &found->second;
    };
    if (const Polygons* cached = look_up())
    {
        return *cached;
    }
    calculateAccumulatedPlaceable0(layer);
    if (const Polygons* cached = look_up())
    {
        return *cached;
    }
    throw std::logic_error("tree support: the accumulated placeable areas of layer " + std::to_string(layer.value) + " were not stored by their computation");
}

void TreeModelVolumes::reportProgress(double share, int64_t cap)
{
    std::lock_guard<std::mutex> guard(progress_mutex);
    if (! precalculation_started || precalculation_progress >= cap)
    {
        return;
    }
    precalculation_progress = truncateOr<int64_t>(static_cast<double>(precalculation_progress) + share, cap);
    const int value = truncateOr<int>(static_cast<double>(precalculation_progress) * progress_multiplier + progress_offset, 0);
    Progress::messageProgress(Progress::Stage::SUPPORT, value, 10000);
}

void TreeModelVolumes::precalculate(LayerIndex max_layer_index)
{
    // Set first, because reportProgress ignores every share until this is true.
    precalculation_started = true;
    const int32_t max_layer = max_layer_index.value;
    const TreeSupportSettings& config = current_config;
    const coord_t delta = xy_distance_delta;

    // Filled while ignorable_radii is still empty, so it holds the steps the tips use, with and
    // without the xy delta.
    std::unordered_set<coord_t> tip_radii;
    for (uint64_t distance = 0; distance <= config.tip_layers; ++distance)
    {
        const coord_t radius = config.getRadius(distance, 0.0);
        tip_radii.insert(ceilRadius(radius));
        tip_radii.insert(ceilRadius(radius + delta));
    }
    // Radii between the tip radii would only be used briefly: skip them, so
    // that fewer radii are computed. ceilRadius consults the set as it grows.
    for (coord_t radius = ceilRadius(1); radius <= config.branch_radius; radius = ceilRadius(radius + 1))
    {
        // If the steps up to branch_radius are 800, 1150, 1500 and 2250 and the tips use only 800
        // and 1500, then 1150 and 2250 become ignorable, and ceilRadius(1000) gives 1500 from then
        // on.
        if (tip_radii.count(radius) == 0)
        {
            ignorable_radii.insert(radius);
        }
    }

    // The highest layer on which each radius is needed; the highest layer found wins.
    std::map<coord_t, int32_t> needed;
    // emplace keeps the first entry of a radius, and the walk goes downward: with max_layer 100, a
    // step first reached 40 layers below the top is needed only up to layer 60. ignorable_radii
    // must be complete by now, otherwise these keys would differ from those that later queries
    // form.
    for (int32_t distance = 0; distance <= max_layer; ++distance)
    {
        const int32_t layer = max_layer - distance;
        const coord_t radius = config.getRadius(static_cast<uint64_t>(distance), 0.0);
        needed.emplace(ceilRadius(radius + delta), layer);
        needed.emplace(ceilRadius(radius), layer);
        needed.emplace(ceilRadius(delta + config.smallestUsefulRadius(layer)), layer);
    }
    std::vector<RadiusLayerKey> avoidance_keys;
    for (const auto& [radius, layer] : needed)
    {
        avoidance_keys.push_back(RadiusLayerKey{ radius, LayerIndex(layer) });
    }
    const std::vector<RadiusLayerKey>& to_model_keys = avoidance_keys;

    // operator[] overwrites, so these radii get the full height even where the loop above found a
    // lower layer. The avoidance keys were copied beforehand and are not affected.
    needed[ceilRadius(delta + increase_until_radius)] = max_layer;
    needed[0] = max_layer;
    if (delta != 0)
    {
        needed[delta] = max_layer;
    }
    std::vector<RadiusLayerKey> collision_keys;
    for (const auto& [radius, layer] : needed)
    {
        collision_keys.push_back(RadiusLayerKey{ radius, LayerIndex(layer) });
    }

    // The steps below read collisions from many threads; filling them first spares those threads
    // from computing the same ones again.
    calculateCollision(collision_keys);

    std::vector<RadiusLayerKey> holefree_keys;
    for (const RadiusLayerKey& key : avoidance_keys)
    {
        // From this limit on getCollisionHolefree answers with the plain collision, so a hole-free
        // entry would not be read.
        if (key.radius < increase_until_radius + delta)
        {
            holefree_keys.push_back(key);
        }
    }
    calculateCollisionHolefree(holefree_keys);

    // calculateCollisionAvoidance subtracts these areas and has work only above the highest
    // blocker-free layer, hence the same condition on both calls.
    if (max_layer_idx_without_blocker < max_layer && support_rests_on_model)
    {
        calculateAccumulatedPlaceable0(max_layer_index);
    }
    if (support_rests_on_model)
    {
        // Has to precede the avoidances to the model, which subtract these areas on every layer.
        calculatePlaceables(to_model_keys);
    }
    // Each avoidance is one long chain of layers, a few radii side by side,
    // with threads to spare: the wall restrictions, layer by layer, fill them.
    parallel_for<int>(0, 2, [&](int part) {
        // With another rest preference the avoidances to the plate are not prepared; getAvoidance
        // computes them if asked.
        if (part == 0 && rest_preference == RestPreference::BUILDPLATE)
        {
            calculateAvoidance(avoidance_keys);
        }
        if (part == 1)
        {
            calculateWallRestrictions(avoidance_keys);
        }
    });
    if (support_rests_on_model)
    {
        calculateAvoidanceToModel(to_model_keys);
    }
    if (max_layer_idx_without_blocker < max_layer && support_rests_on_model)
    {
        calculateCollisionAvoidance(avoidance_keys);
    }
    precalculation_finished = true;
}

} // namespace plyra

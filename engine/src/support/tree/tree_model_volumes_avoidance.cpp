// TreeModelVolumes: the volumes that depend on movement between layers
// (avoidances, placeable areas of a radius, wall restrictions).
#include "support/tree/tree_model_volumes.h"

#include "utils/checked_conversion.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace plyra
{

namespace
{
//! The kinds every avoidance computation fills at once, by their codes.
constexpr std::array<AvoidanceKind, 3> avoidance_kinds{ AvoidanceKind::SlowMove, AvoidanceKind::FastMoveNoHoles, AvoidanceKind::FastMove };
} // namespace

// Computes where branch centres may not be once movement between layers counts, together with the
// resting places and wall restrictions of a radius. An avoidance takes the area of the layer
// below, shrinks it by the distance a branch can move in one layer and adds this layer's
// collision, using offsetInSteps. The calculate methods read their inputs through the getters,
// which may compute them, and gather results in local slots that enter the cache together at the
// end. Avoidance kinds with identical areas form a run that is stored once, under its first kind.
Polygons TreeModelVolumes::offsetInSteps(Polygons area, coord_t distance, coord_t step, const Polygons& collision) const
{
    const coord_t step_limit = std::max(min_offset_per_step, std::abs(step));
    // The remainder further down would divide by zero; callers pass a step of 0 when both the
    // radius and the minimum xy distance are 0.
    if (step == 0 || step_limit == 0)
    {
        // No step to divide by: one offset by the whole distance.
        return area.offset(offsetDistance(distance), ClipperLib::jtRound).unionPolygons(collision);
    }
    // Distance -1000 with step -300 and a smaller minimum makes three steps of -300 and a
    // remainder of -100. With a minimum of 400 it makes two steps and the same remainder, 700 in
    // all. A distance of -200 makes no full step and is covered by the remainder alone.
    const coord_t steps = std::abs(distance / step_limit);
    for (coord_t i = 0; i < steps; ++i)
    {
        area = area.offset(offsetDistance(step), ClipperLib::jtRound).unionPolygons(collision);
    }
    // The remainder of the step itself: with a minimum step above |step| the
    // total stays below |distance|.
    area = area.offset(offsetDistance(distance % step), ClipperLib::jtRound);
    return area.unionPolygons(collision);
}

const Polygons& TreeModelVolumes::collisionOfKind(AvoidanceKind type, coord_t radius, LayerIndex layer)
{
    switch (type)
    {
    case AvoidanceKind::SlowMove:
        // The limit includes xy_distance_delta because radii arriving here may already carry it:
        // getAvoidance adds it for the full xy distance.
        return radius < increase_until_radius + xy_distance_delta ? getCollisionHolefree(radius, layer) : getCollision(radius, layer, true);
    case AvoidanceKind::FastMoveNoHoles:
        return getCollisionHolefree(radius, layer);
    case AvoidanceKind::FastMove:
    case AvoidanceKind::CollisionOnly:
    default:
        return getCollision(radius, layer, true);
    }
}

bool TreeModelVolumes::sameAvoidanceRun(AvoidanceKind a, AvoidanceKind b, coord_t radius) const
{
    // Two kinds that move by the same distance per layer and keep out of the
    // same collision give the same area on every layer.
    const bool small = radius < increase_until_radius + xy_distance_delta;
    const auto holefree = [&](AvoidanceKind kind) { return kind == AvoidanceKind::FastMoveNoHoles || (kind == AvoidanceKind::SlowMove && small); };
    const auto move = [&](AvoidanceKind kind) { return kind == AvoidanceKind::SlowMove ? max_move_slow : max_move; };
    // If both moves are equal, a small radius pairs SlowMove with FastMoveNoHoles and a large one
    // pairs it with FastMove. If they differ, no two of the three stored kinds match.
    return holefree(a) == holefree(b) && move(a) == move(b);
}

// Walks avoidance_kinds in the same order and with the same exclusion as avoidanceRuns, so it
// names the front of the run. If the two disagreed, getAvoidance would look in one cache while the
// computation filled another, and lookUpOrCompute would throw.
AvoidanceKind TreeModelVolumes::avoidanceRunLeader(AvoidanceKind kind, coord_t radius) const
{
    const bool small = radius < increase_until_radius + xy_distance_delta;
    if (kind == AvoidanceKind::FastMoveNoHoles && ! small)
    {
        kind = AvoidanceKind::FastMove; // above the increase-until radius no hole-free variant exists
    }
    for (const AvoidanceKind candidate : avoidance_kinds)
    {
        if ((candidate != AvoidanceKind::FastMoveNoHoles || small) && sameAvoidanceRun(candidate, kind, radius))
        {
            return candidate;
        }
    }
    return kind;
}

std::vector<std::vector<AvoidanceKind>> TreeModelVolumes::avoidanceRuns(coord_t radius) const
{
    std::vector<std::vector<AvoidanceKind>> runs;
    for (const AvoidanceKind kind : avoidance_kinds)
    {
        if (kind == AvoidanceKind::FastMoveNoHoles && radius >= increase_until_radius + xy_distance_delta)
        {
            continue; // served as FastMove
        }
        const auto joined = std::find_if(runs.begin(), runs.end(), [&](const std::vector<AvoidanceKind>& run) { return sameAvoidanceRun(run.front(), kind, radius); });
        if (joined == runs.end())
        {
            runs.push_back({ kind });
        }
        else
        {
            joined->push_back(kind);
        }
    }
    return runs;
}

// Each job is one chain of layers for one radius and run. Chains are independent and run side by
// side, but within a chain every layer needs the one below. The radii of the keys must already be
// steps of ceilRadius, because getAvoidance rounds them and the slots do not.
void TreeModelVolumes::calculateAvoidanceRuns(const std::vector<RadiusLayerKey>& keys, bool to_model, double progress_share)
{
    struct Job
    {
        coord_t radius;
        int32_t max_layer;
        std::vector<AvoidanceKind> kinds;
    };
    std::vector<Job> jobs;
    for (const RadiusLayerKey& key : keys)
    {
        for (std::vector<AvoidanceKind>& kinds : avoidanceRuns(key.radius))
        {
            jobs.push_back(Job{ key.radius, key.layer.value, std::move(kinds) });
        }
    }
    // The progress of one kind of one key, as if every kind ran on its own.
    const double share = progress_share / static_cast<double>(std::max<size_t>(keys.size() * avoidance_kinds.size(), 1));
    parallel_for<size_t>(0, jobs.size(), [&](size_t job_idx) {
        const Job& job = jobs[job_idx];
        const coord_t radius = job.radius;
        const int32_t max_layer = job.max_layer;
        // A run is stored once, under its first kind; getAvoidance reads the
        // other kinds of the run from there.
        const AvoidanceKind type = job.kinds.front();
        // Layer 0 is not stored, as getAvoidance answers it with the collision. With nothing
        // cached this gives max(-1 + 1, 1) = 1; with layers 1 to 20 cached it gives 21.
        const int32_t start = std::max(highestCachedLayerLocked(radius, avoidanceCache(type, to_model)) + 1, 1);
        if (start > max_layer)
        {
            return;
        }
        if (to_model)
        {
            // Asking for the top layer first covers all layers in one run; the loop below climbs
            // and would otherwise trigger a computation per layer.
            getPlaceableAreas(radius, LayerIndex(max_layer));
        }
        const coord_t move = type == AvoidanceKind::SlowMove ? max_move_slow : max_move;
        // The collision is grown on both sides, so even a thin wall ends up at least twice the
        // radius wide. A step of 1.9 times the radius, 1900 for radius 1000, stays below that and
        // cannot skip across it.
        const coord_t max_step = truncateOr<coord_t>(std::max(1.9 * static_cast<double>(min_xy_distance), 1.9 * static_cast<double>(radius)), 0);

        // Reads the cached layer just below start or, for start 1, the collision of layer 0, so it
        // does not recurse into this computation.
        Polygons area = getAvoidance(radius, LayerIndex(start - 1), type, to_model, true);
        std::vector<std::pair<RadiusLayerKey, Polygons>> slots;
        for (int32_t layer = start; layer <= max_layer; ++layer)
        {
            // Shrinking by move frees a spot when a permitted spot on the layer below lies within
            // one move of it.
            area = offsetInSteps(area, -move, -max_step, collisionOfKind(type, radius, LayerIndex(layer)));
            if (to_model)
            {
                // Where a branch can stand on the model it need not avoid anything.
                area = area.difference(getPlaceableAreas(radius, LayerIndex(layer)));
            }
            // Simplifying may cut corners off; the union with the exact area makes sure no
            // forbidden spot is lost.
            area = simplified(area).unionPolygons(area);
            slots.emplace_back(RadiusLayerKey{ radius, LayerIndex(layer) }, area);
        }
        // For 10 keys and 1600 in all, a share is 1600 / 30, about 53.3, so a run of two kinds
        // adds about 106.7.
        reportProgress(share * static_cast<double>(job.kinds.size()), 5000);
        // The whole chain goes in under one lock, so no other thread sees it with a gap when it
        // looks for a layer to resume from.
        insert(avoidanceCache(type, to_model), slots);
    });
}

void TreeModelVolumes::calculateAvoidance(const std::vector<RadiusLayerKey>& keys)
{
    // The placeable areas (800) and the two avoidance computations (1600 each) add up to 4000;
    // when nothing rests on the model, this one stands for all three.
    calculateAvoidanceRuns(keys, false, support_rests_on_model ? 1600.0 : 4000.0);
}

void TreeModelVolumes::calculateAvoidanceToModel(const std::vector<RadiusLayerKey>& keys)
{
    calculateAvoidanceRuns(keys, true, 1600.0);
}

void TreeModelVolumes::calculateCollisionAvoidance(const std::vector<RadiusLayerKey>& keys)
{
    parallel_for<size_t>(0, keys.size(), [&](size_t key_idx) {
        const coord_t radius = keys[key_idx].radius;
        const int32_t max_layer = keys[key_idx].layer.value;
        // Starts no lower than the highest blocker-free layer, where getAvoidance returns the
        // plain collision. If that layer is 40 and nothing is cached, the collision of layer 40
        // seeds the area and the loop begins at 41.
        const int32_t resume = std::max(highestCachedLayerLocked(radius, collision_avoidance_cache), max_layer_idx_without_blocker);
        const int32_t start = resume + 1;
        if (start > max_layer)
        {
            return;
        }
        const coord_t max_step = truncateOr<coord_t>(std::max(1.9 * static_cast<double>(min_xy_distance), 1.9 * static_cast<double>(radius)), 0);
        // Thin branches need the room of a thicker one to rest: radius 800 with
        // increase_until_radius 1500 shrinks the resting area by 1500.
        const int rest_shrink = offsetDistance(-std::max(radius, increase_until_radius));

        Polygons area = getAvoidance(radius, LayerIndex(resume), AvoidanceKind::CollisionOnly, true, true);
        std::vector<std::pair<RadiusLayerKey, Polygons>> slots;
        for (int32_t layer = start; layer <= max_layer; ++layer)
        {
            const Polygons& collision = getCollision(radius, LayerIndex(layer), true);
            area = offsetInSteps(area, -max_move, -max_step, collision);
            // The resting area may overlap the collision, so the collision is added back after the
            // difference.
            area = area.difference(getAccumulatedPlaceable0(LayerIndex(layer)).offset(rest_shrink, ClipperLib::jtRound)).unionPolygons(collision);
            area = simplified(area).unionPolygons(area);
            slots.emplace_back(RadiusLayerKey{ radius, LayerIndex(layer) }, area);
        }
        insert(collision_avoidance_cache, slots);
    });
}

void TreeModelVolumes::calculatePlaceables(const std::vector<RadiusLayerKey>& keys)
{
    parallel_for<size_t>(0, keys.size(), [&](size_t key_idx) {
        const coord_t radius = keys[key_idx].radius;
        const int32_t max_layer = keys[key_idx].layer.value;
        if (radius == 0)
        {
            return; // the radius-0 collision stores these itself
        }
        const int32_t cached = highestCachedLayerLocked(radius, placeable_cache);
        int32_t start = cached + 1;
        if (start > max_layer)
        {
            return;
        }
        std::vector<std::pair<RadiusLayerKey, Polygons>> slots;
        if (cached == -1)
        {
            // Layer 0 needs an entry even if it is empty, because lookUpOrCompute throws for a key
            // that its computation left absent.
            slots.emplace_back(RadiusLayerKey{ radius, LayerIndex(0) }, machine_border_collision.difference(getCollision(radius, LayerIndex(0), true)));
            start = 1;
        }
        if (start <= max_layer)
        {
            getPlaceableAreas(0, LayerIndex(max_layer)); // the radius-0 areas of all these layers in one run
            const size_t first_slot = slots.size();
            // Sized before the loop, so that each layer writes to its own slot and the threads
            // need no lock.
            slots.resize(first_slot + static_cast<size_t>(max_layer - start + 1));
            // Full xy distance plus radius: a delta of 200, a minimum of 500 and a radius of 1000
            // shrink by 1700, and narrower areas vanish.
            const int shrink = offsetDistance(-(xy_distance_delta + min_xy_distance + radius));
            parallel_for<int32_t>(start, max_layer + 1, [&](int32_t layer) {
                const Polygons area = simplified(getPlaceableAreas(0, LayerIndex(layer))).offset(shrink).unionPolygons();
                slots[first_slot + static_cast<size_t>(layer - start)] = { RadiusLayerKey{ radius, LayerIndex(layer) }, area };
            });
        }
        reportProgress(800.0 / static_cast<double>(std::max<size_t>(keys.size(), 1)), 5000);
        insert(placeable_cache, slots);
    });
}

// A layer here depends on collisions alone, not on the restriction below it, so the layers of one
// radius can run in parallel too.
void TreeModelVolumes::calculateWallRestrictions(const std::vector<RadiusLayerKey>& keys)
{
    parallel_for<size_t>(0, keys.size(), [&](size_t key_idx) {
        const coord_t radius = keys[key_idx].radius;
        const int32_t max_layer = keys[key_idx].layer.value;
        const int32_t start = std::max(highestCachedLayerLocked(radius, wall_restriction_cache), 1);
        if (start > max_layer)
        {
            return;
        }
        // The collisions every layer below needs, each computed in one run.
        getCollision(0, LayerIndex(max_layer), false);
        getCollision(0, LayerIndex(max_layer), true);
        getCollision(radius, LayerIndex(max_layer - 1), true);

        const size_t count = static_cast<size_t>(max_layer - start + 1);
        std::vector<std::pair<RadiusLayerKey, Polygons>> plain(count);
        parallel_for<size_t>(0, count, [&](size_t idx) {
            const LayerIndex layer(start + static_cast<int32_t>(idx));
            const LayerIndex below(layer.value - 1);
            // Keeps only what is blocked on both layers: the radius-0 collision here, at the full
            // xy distance, within the branch radius's collision one layer below.
            plain[idx] = { RadiusLayerKey{ radius, layer }, simplified(getCollision(0, layer, false).intersection(getCollision(radius, below, true))) };
        });
        insert(wall_restriction_cache, plain);
    });
}

// Differs from calculateWallRestrictions in taking the radius-0 collision at the minimum xy
// distance. The layer must be at least 1, which getWallRestriction ensures by answering layer 0
// itself.
void TreeModelVolumes::calculateWallRestrictionMin(const RadiusLayerKey& key)
{
    // Few branches keep only the minimum xy distance: this variant is made
    // for a layer when one asks for it, not for every layer beforehand.
    const LayerIndex below(key.layer.value - 1);
    std::vector<std::pair<RadiusLayerKey, Polygons>> slot{ { key, simplified(getCollision(0, key.layer, true).intersection(getCollision(key.radius, below, true))) } };
    insert(wall_restriction_min_cache, slot);
}

} // namespace plyra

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

Polygons TreeModelVolumes::offsetInSteps(Polygons area, coord_t distance, coord_t step, const Polygons& collision) const
{
    const coord_t step_limit = std::max(min_offset_per_step, std::abs(step));
    if (step == 0 || step_limit == 0)
    {
        // No step to divide by: one offset by the whole distance.
        return area.offset(offsetDistance(distance), ClipperLib::jtRound).unionPolygons(collision);
    }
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
        return radius < increase_until_radius + xy_distance_delta ? getCollisionHolefree(radius, layer) : getCollision(radius, layer, true);
    case AvoidanceKind::FastMoveNoHoles:
        return getCollisionHolefree(radius, layer);
    case AvoidanceKind::FastMove:
    case AvoidanceKind::CollisionOnly:
    default:
        return getCollision(radius, layer, true);
    }
}

void TreeModelVolumes::calculateAvoidance(const std::vector<RadiusLayerKey>& keys)
{
    const size_t job_count = keys.size() * avoidance_kinds.size();
    parallel_for<size_t>(0, job_count, [&](size_t job) {
        const AvoidanceKind type = avoidance_kinds[job % avoidance_kinds.size()];
        const coord_t radius = keys[job / avoidance_kinds.size()].radius;
        const int32_t max_layer = keys[job / avoidance_kinds.size()].layer.value;
        if (type == AvoidanceKind::FastMoveNoHoles && radius >= increase_until_radius + xy_distance_delta)
        {
            return; // served as FastMove
        }
        GuardedCache& cache = avoidanceCache(type, false);
        const int32_t start = std::max(highestCachedLayerLocked(radius, cache) + 1, 1);
        if (start > max_layer)
        {
            return;
        }
        const coord_t move = type == AvoidanceKind::SlowMove ? max_move_slow : max_move;
        const coord_t max_step = truncateOr<coord_t>(std::max(1.9 * static_cast<double>(min_xy_distance), 1.9 * static_cast<double>(radius)), 0);

        Polygons area = getAvoidance(radius, LayerIndex(start - 1), type, false, true);
        std::vector<std::pair<RadiusLayerKey, Polygons>> slots;
        for (int32_t layer = start; layer <= max_layer; ++layer)
        {
            area = offsetInSteps(area, -move, -max_step, collisionOfKind(type, radius, LayerIndex(layer)));
            area = simplified(area).unionPolygons(area);
            slots.emplace_back(RadiusLayerKey{ radius, LayerIndex(layer) }, area);
        }
        const double share = (support_rests_on_model ? 1600.0 : 4000.0) / static_cast<double>(std::max<size_t>(job_count, 1));
        reportProgress(share, 5000);
        insert(cache, slots);
    });
}

void TreeModelVolumes::calculateAvoidanceToModel(const std::vector<RadiusLayerKey>& keys)
{
    const size_t job_count = keys.size() * avoidance_kinds.size();
    parallel_for<size_t>(0, job_count, [&](size_t job) {
        const AvoidanceKind type = avoidance_kinds[job % avoidance_kinds.size()];
        const coord_t radius = keys[job / avoidance_kinds.size()].radius;
        const int32_t max_layer = keys[job / avoidance_kinds.size()].layer.value;
        if (type == AvoidanceKind::FastMoveNoHoles && radius >= increase_until_radius + xy_distance_delta)
        {
            return; // served as FastMove
        }
        GuardedCache& cache = avoidanceCache(type, true);
        const int32_t start = std::max(highestCachedLayerLocked(radius, cache) + 1, 1);
        if (start > max_layer)
        {
            return;
        }
        getPlaceableAreas(radius, LayerIndex(max_layer));
        const coord_t move = type == AvoidanceKind::SlowMove ? max_move_slow : max_move;
        const coord_t max_step = truncateOr<coord_t>(std::max(1.9 * static_cast<double>(min_xy_distance), 1.9 * static_cast<double>(radius)), 0);

        Polygons area = getAvoidance(radius, LayerIndex(start - 1), type, true, true);
        std::vector<std::pair<RadiusLayerKey, Polygons>> slots;
        for (int32_t layer = start; layer <= max_layer; ++layer)
        {
            area = offsetInSteps(area, -move, -max_step, collisionOfKind(type, radius, LayerIndex(layer)));
            // Where a branch can stand on the model it need not avoid anything.
            area = area.difference(getPlaceableAreas(radius, LayerIndex(layer)));
            area = simplified(area).unionPolygons(area);
            slots.emplace_back(RadiusLayerKey{ radius, LayerIndex(layer) }, area);
        }
        reportProgress(1600.0 / static_cast<double>(std::max<size_t>(job_count, 1)), 5000);
        insert(cache, slots);
    });
}

void TreeModelVolumes::calculateCollisionAvoidance(const std::vector<RadiusLayerKey>& keys)
{
    parallel_for<size_t>(0, keys.size(), [&](size_t key_idx) {
        const coord_t radius = keys[key_idx].radius;
        const int32_t max_layer = keys[key_idx].layer.value;
        const int32_t resume = std::max(highestCachedLayerLocked(radius, collision_avoidance_cache), max_layer_idx_without_blocker);
        const int32_t start = resume + 1;
        if (start > max_layer)
        {
            return;
        }
        const coord_t max_step = truncateOr<coord_t>(std::max(1.9 * static_cast<double>(min_xy_distance), 1.9 * static_cast<double>(radius)), 0);
        const int rest_shrink = offsetDistance(-std::max(radius, increase_until_radius));

        Polygons area = getAvoidance(radius, LayerIndex(resume), AvoidanceKind::CollisionOnly, true, true);
        std::vector<std::pair<RadiusLayerKey, Polygons>> slots;
        for (int32_t layer = start; layer <= max_layer; ++layer)
        {
            const Polygons& collision = getCollision(radius, LayerIndex(layer), true);
            area = offsetInSteps(area, -max_move, -max_step, collision);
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
            slots.emplace_back(RadiusLayerKey{ radius, LayerIndex(0) }, machine_border_collision.difference(getCollision(radius, LayerIndex(0), true)));
            start = 1;
        }
        if (start <= max_layer)
        {
            getPlaceableAreas(0, LayerIndex(max_layer)); // the radius-0 areas of all these layers in one run
            const size_t first_slot = slots.size();
            slots.resize(first_slot + static_cast<size_t>(max_layer - start + 1));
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
        std::vector<std::pair<RadiusLayerKey, Polygons>> minimum(xy_distance_delta > 0 ? count : 0);
        parallel_for<size_t>(0, count, [&](size_t idx) {
            const LayerIndex layer(start + static_cast<int32_t>(idx));
            const LayerIndex below(layer.value - 1);
            const Polygons& below_collision = getCollision(radius, below, true);
            plain[idx] = { RadiusLayerKey{ radius, layer }, simplified(getCollision(0, layer, false).intersection(below_collision)) };
            if (xy_distance_delta > 0)
            {
                minimum[idx] = { RadiusLayerKey{ radius, layer }, simplified(getCollision(0, layer, true).intersection(below_collision)) };
            }
        });
        // The minimum-distance variant first: its getter resumes from the
        // plain cache, so whoever sees a plain layer must find both.
        insert(wall_restriction_min_cache, minimum);
        insert(wall_restriction_cache, plain);
    });
}

} // namespace plyra

// TreeSupport: merging the influence areas of branches that overlap on the
// layer below, so that trees combine into thicker trunks.
#include "support/tree/branch_geometry.h"
#include "support/tree/tree_support.h"

#include "geometry/polygon_utils.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plyra
{

namespace
{
//! The box widened on every side; an empty box stays empty.
AABB widened(const AABB& box, coord_t distance)
{
    // An inverted box has its minimum above its maximum. Widening one by enough would turn it into
    // a valid box that overlaps things, so it is passed through untouched.
    if (box.min.X > box.max.X || box.min.Y > box.max.Y)
    {
        return box;
    }
    return AABB(IntPoint(box.min.X - distance, box.min.Y - distance), IntPoint(box.max.X + distance, box.max.Y + distance));
}

//! Overlap on closed intervals: boxes that touch overlap.
bool overlaps(const AABB& a, const AABB& b)
{
    return a.max.X >= b.min.X && a.min.X <= b.max.X && a.max.Y >= b.min.Y && a.min.Y <= b.max.Y;
}

// The pointer refers into the map itself and holds only as long as that entry stays there.
template<typename Map>
const Polygons* lookUp(const Map& map, const TreeSupportElement& key)
{
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

//! The first present of the insert map's and the map's entry; empty when neither has one.
template<typename Inserts, typename Map>
Polygons areaOf(const Inserts& inserts, const Map& map, const TreeSupportElement& key)
{
    // The insert map goes first because mergeHelper leaves the layer's maps unchanged and records
    // merged elements in its output only. The result is a copy, so the caller may erase the
    // entries afterwards.
    if (const Polygons* found = lookUp(inserts, key))
    {
        return *found;
    }
    if (const Polygons* found = lookUp(map, key))
    {
        return *found;
    }
    return Polygons();
}
} // namespace

size_t TreeSupport::mergeBucketCount(size_t entries)
{
    if (entries == 0)
    {
        return 0;
    }
    // The count is two to the power of the whole part of the natural logarithm of half the
    // entries. For 100 entries half is 50, the logarithm about 3.9, the exponent 3, and the result
    // 8 unless merge_bucket_threads is lower. The power never exceeds half the entries, so each
    // bucket gets at least one.
    const double half = std::ceil(static_cast<double>(entries) / 2.0);
    const int exponent = static_cast<int>(std::floor(std::log(half)));
    // The cap at 62 keeps the shift within the width of a 64-bit size_t.
    const size_t power = exponent >= 62 ? (size_t(1) << 62) : (size_t(1) << std::max(exponent, 0));
    return std::max<size_t>(1, std::min(merge_bucket_threads, power));
}

// Merges one layer's areas in three phases: the entries are split into buckets, each bucket is
// reduced by mergeHelper in parallel, and the results are then applied to the three maps on one
// thread. The keys of free_areas decide which elements take part. Elements in different buckets
// are not compared with each other, so the bucket count influences which merges happen.
void TreeSupport::mergeInfluenceAreas(PlateAreas& plate_areas, ModelAreas& model_areas, FreeAreas& free_areas, LayerIndex layer)
{
    const size_t entries = free_areas.size();
    // With no entries the bucket count is 0, and the division below would divide by zero.
    if (entries == 0)
    {
        return;
    }
    const size_t buckets = mergeBucketCount(entries);

    // Consecutive runs of keys go into the odd buckets; the even ones start the reduction empty.
    std::vector<FreeAreas> area_buckets(2 * buckets);
    std::vector<BoxMap> box_buckets(2 * buckets);
    {
        // The remainder goes one each to the first buckets: 10 entries in 4 buckets give runs of
        // 3, 3, 2 and 2.
        const size_t per_bucket = entries / buckets;
        const size_t with_one_more = entries % buckets;
        auto it = free_areas.begin();
        for (size_t k = 0; k < buckets; ++k)
        {
            const size_t count = per_bucket + (k < with_one_more ? 1 : 0);
            for (size_t i = 0; i < count; ++i, ++it)
            {
                area_buckets[2 * k + 1].emplace(it->first, it->second);
            }
        }
    }

    parallel_for<size_t>(0, buckets, [&](size_t k) {
        for (const auto& [element, area] : area_buckets[2 * k + 1])
        {
            const AABB box(area);
            const coord_t radius = static_cast<int32_t>(config.getRadius(element));
            // An area bounds where the branch's centre may lie. Widening its box by the radius
            // makes the overlap test speak about the branches' outlines instead of their centres.
            box_buckets[2 * k + 1].emplace(element, widened(box, radius));
        }
    });

    // Each bucket writes to its own output while the three maps are only read, so the parallel
    // reductions need no lock. The maps may change only after all of them have finished.
    std::vector<MergeOutput> outputs(buckets);
    parallel_for<size_t>(0, buckets, [&](size_t k) {
        mergeHelper(box_buckets[2 * k], box_buckets[2 * k + 1], plate_areas, model_areas, free_areas, outputs[k], layer);
        area_buckets[2 * k + 1].clear();
        box_buckets[2 * k + 1].clear();
    });

    for (MergeOutput& output : outputs)
    {
        // Erasing comes before inserting so that a merged element whose key equals that of an
        // erased one survives. The list may also name intermediate results: if A and B give M, and
        // M and C give N, it holds A, B, M and C, while only N is left in the inserts.
        for (const TreeSupportElement& element : output.erase)
        {
            plate_areas.erase(element);
            model_areas.erase(element);
            free_areas.erase(element);
        }
        // Insert in key order: the maps then hold the same entries in the same
        // order however the hash maps of the output happen to iterate.
        const auto insertAll = [](auto& target, std::unordered_map<TreeSupportElement, Polygons>& inserts) {
            std::vector<std::pair<TreeSupportElement, Polygons>> sorted(inserts.begin(), inserts.end());
            std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& [element, area] : sorted)
            {
                target.emplace(element, std::move(area));
            }
        };
        insertAll(plate_areas, output.plate_inserts);
        insertAll(model_areas, output.model_inserts);
        insertAll(free_areas, output.free_inserts);
    }
}

void TreeSupport::mergeHelper(BoxMap& reduced, BoxMap& input, const PlateAreas& plate_areas, const ModelAreas& model_areas, const FreeAreas& free_areas,
                              MergeOutput& output, LayerIndex layer)
{
    const LayerIndex below(layer.value - 1);
    const auto radiusFunction = [this](uint64_t height, double increases) { return config.getRadius(height, increases); };

    // The reduction is greedy: a candidate merges with the first kept entry that passes every
    // test, and the result takes that entry's place to meet later candidates. The outcome
    // therefore depends on the iteration order of both maps.
    for (const auto& [candidate, candidate_box] : input)
    {
        bool merged = false;
        for (auto reduced_it = reduced.begin(); reduced_it != reduced.end(); ++reduced_it)
        {
            const TreeSupportElement& kept = reduced_it->first;
            const AABB& kept_box = reduced_it->second;
            if (! overlaps(kept_box, candidate_box))
            {
                continue;
            }

            const bool both_to_plate = kept.plate_bound && candidate.plate_bound;
            // Differing reach limits block a merge only when both elements are limited.
            const bool reach_mismatch = kept.limit_branch_reach && candidate.limit_branch_reach && kept.branch_reach_limit != candidate.branch_reach_limit;
            int64_t radius_increase = 0;
            uint64_t larger_height = 0;
            if (! both_to_plate)
            {
                const coord_t candidate_radius = config.getRadius(candidate);
                const coord_t kept_radius = config.getRadius(kept);
                // When just one of the two is plate bound and the model-bound one is thinner, it
                // has to grow to the other's radius. With radii 400 and 1000 and an earlier
                // increase of 50, the total becomes 650, which is checked against the limit below.
                // If the model-bound one is not thinner, the value stays 0.
                if (kept.plate_bound != candidate.plate_bound)
                {
                    if (! kept.plate_bound && kept_radius < candidate_radius)
                    {
                        radius_increase = kept.model_radius_increase + candidate_radius - kept_radius;
                    }
                    if (! candidate.plate_bound && candidate_radius < kept_radius)
                    {
                        radius_increase = candidate.model_radius_increase + kept_radius - candidate_radius;
                    }
                }
                larger_height = std::max(kept.layers_below_tip, candidate.layers_below_tip);
            }
            // Besides matching flags, a pair that is not wholly plate bound needs enough layers
            // below the tip on its taller branch, or a roof on either one.
            if (kept.min_xy_gap_only != candidate.min_xy_gap_only || kept.gracious_model_rest != candidate.gracious_model_rest
                || radius_increase > config.model_radius_increase_limit
                || ! (both_to_plate || larger_height >= config.min_layers_to_model || kept.carries_roof || candidate.carries_roof) || reach_mismatch)
            {
                continue;
            }

            Polygons candidate_area;
            Polygons kept_area;
            if (both_to_plate)
            {
                // A candidate comes straight from the input and has not been merged yet, so the
                // layer's map is enough. The kept element may itself be a merge result, which is
                // found only in the inserts.
                const Polygons* found = lookUp(plate_areas, candidate);
                candidate_area = found ? *found : Polygons();
                kept_area = areaOf(output.plate_inserts, plate_areas, kept);
            }
            else
            {
                const Polygons* found = lookUp(model_areas, candidate);
                candidate_area = found ? *found : Polygons();
                kept_area = areaOf(output.model_inserts, model_areas, kept);
            }

            // On equal collision radii the kept element counts as the smaller one.
            const bool candidate_smaller = config.getCollisionRadius(candidate) < config.getCollisionRadius(kept);
            const TreeSupportElement& smaller = candidate_smaller ? candidate : kept;
            const TreeSupportElement& bigger = candidate_smaller ? kept : candidate;
            const Polygons& smaller_area = candidate_smaller ? candidate_area : kept_area;
            const Polygons& bigger_area = candidate_smaller ? kept_area : candidate_area;

            // The order above follows the collision radius, not this radius, so the difference
            // could be negative without the absolute value.
            const coord_t radius_delta = std::abs(config.getRadius(bigger) - config.getRadius(smaller));
            const coord_t smaller_collision_radius = config.getCollisionRadius(smaller);
            if (smaller.safe_radius_ok && ! bigger.safe_radius_ok)
            {
                continue;
            }
            const bool min_xy = kept.min_xy_gap_only && candidate.min_xy_gap_only;
            const Polygons& collision = volumes->getCollision(smaller_collision_radius, below, min_xy);
            // A circle of radius 1000 covers one of radius 400 as long as their centres are at
            // most 600 apart. Growing the smaller element's area by the radius difference thus
            // gives the centres from which the thicker branch still covers the thinner one.
            const auto growAndCut = [&](const Polygons& area) {
                return BranchGeometry::offsetAvoidingStepwise(area, radius_delta, collision, 2 * (config.xy_distance + smaller_collision_radius) - 10, 0, 0, config.line_spacing / 2,
                                                              &config.simplifier);
            };
            // The growth never leaves the smaller area's box widened by the
            // growth, give or take the simplifier's moves: where that box
            // misses the bigger area the two cannot meet, and the growth (most
            // of the cost of a pair that does not merge) is left out.
            const coord_t reach_margin = 2 * radius_delta + 2 * (config.maximum_resolution + config.maximum_deviation) + 10;
            if (! overlaps(widened(AABB(smaller_area), reach_margin), AABB(bigger_area)))
            {
                continue;
            }
            const Polygons intersect = growAndCut(smaller_area).intersection(bigger_area);
            // The second test rejects slivers: shrinking by 25 on each side removes a strip 40
            // wide and leaves 10 of one 60 wide.
            if (! (intersect.area() > 1) || ! (intersect.offset(-25).area() > 1))
            {
                continue;
            }

            // The kept element's planned point is preferred, and it moves only if it lies outside
            // the shared area.
            IntPoint position = kept.planned_point;
            if (! intersect.inside(position, true))
            {
                PolygonUtils::moveInside(intersect, position, 0, std::numeric_limits<int64_t>::max());
            }
            // Without growth to match a plate-bound partner, the merged branch inherits the larger
            // increase of the two.
            if (radius_increase == 0)
            {
                radius_increase = std::max(kept.model_radius_increase, candidate.model_radius_increase);
            }
            const TreeSupportElement merged_element(kept, candidate, below.value, position, radius_increase, radiusFunction, config.plate_widen_per_layer, config.branch_radius,
                                                    config.radius_growth_per_layer);

            // The union with the intersection makes sure that the free area also covers the place
            // where the branches merge.
            Polygons intersect_influence = BranchGeometry::robustUnion(
                growAndCut(areaOf(output.free_inserts, free_areas, smaller)).intersection(areaOf(output.free_inserts, free_areas, bigger)), intersect);
            Polygons intersect_model;
            // Two plate-bound branches that may also rest on the model need a shared model area as
            // well, which may turn out empty. It has to be computed before the inserts of both
            // elements are erased below.
            if (both_to_plate && config.may_rest_on_model)
            {
                intersect_model = growAndCut(areaOf(output.model_inserts, model_areas, smaller)).intersection(areaOf(output.model_inserts, model_areas, bigger));
                intersect_influence = BranchGeometry::robustUnion(intersect_influence, intersect_model);
            }

            const TreeSupportElement kept_copy = kept; // the reduced map's key goes below
            for (auto* inserts : { &output.plate_inserts, &output.model_inserts, &output.free_inserts })
            {
                // Either element may be an earlier result of this bucket, and its stale entries
                // must not reach the layer's maps. Doing this before the emplace calls also
                // protects a merged element with an equal key.
                inserts->erase(kept_copy);
                inserts->erase(candidate);
            }
            if (both_to_plate)
            {
                output.plate_inserts.emplace(merged_element, intersect);
            }
            else
            {
                output.model_inserts.emplace(merged_element, intersect);
            }
            if (both_to_plate && config.may_rest_on_model)
            {
                output.model_inserts.emplace(merged_element, intersect_model);
            }
            output.free_inserts.emplace(merged_element, intersect_influence);
            output.erase.push_back(kept_copy);
            output.erase.push_back(candidate);

            // The new box is built like the first ones, from the area widened by the radius, but
            // with the collision of the layer below cut away. The radius is capped because the
            // offset takes an int.
            const Polygons merged_area = BranchGeometry::differenceNear(
                intersect.unionPolygons(intersect_model).offset(static_cast<int>(std::min<coord_t>(config.getRadius(merged_element), std::numeric_limits<int>::max())), ClipperLib::jtRound),
                volumes->getCollision(0, below, false));
            // This ends the life of the iterator and of every reference to the kept element,
            // including smaller or bigger, so nothing after it may use them and the loop has to
            // stop.
            reduced.erase(reduced_it);
            reduced.erase(merged_element);
            reduced.emplace(merged_element, AABB(merged_area));
            merged = true;
            break;
        }
        // An unmerged candidate leaves no trace in the output, so its entries in the layer's maps
        // stay as they are.
        if (! merged)
        {
            // An entry with an equal key gives way, key and all.
            reduced.erase(candidate);
            reduced.emplace(candidate, candidate_box);
        }
    }
}

} // namespace plyra

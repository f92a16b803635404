// TreeSupport: growing the influence areas of the branches one layer down,
// one variant at a time, and the layer loop that grows and merges them.
#include "support/tree/branch_geometry.h"
#include "support/tree/tree_support.h"

#include "progress/progress.h"
#include "utils/checked_conversion.h"
#include "utils/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>

namespace plyra
{

namespace
{
//! A reach limit beyond this no longer restricts anything on a bed; growing it further would only overflow.
constexpr int64_t unlimited_reach = 10'000'000;
} // namespace

// Puts a radius into the rounding step that volumes uses, adding the xy distance delta first
// unless the minimum distance applies. The growth code compares these results rather than raw
// radii: as long as the rounded value stays the same, a thicker branch is treated as fitting
// wherever the thinner one did, and its reach areas are not computed again.
coord_t TreeSupport::ceilRadius(coord_t radius, bool min_xy_dist) const
{
    return volumes->ceilRadius(radius + (min_xy_dist ? 0 : volumes->xyDistanceDelta()));
}

// Gives the step length for spreading an area around walls. The minimum feature size is added only
// when both the top and the bottom gap have at least one layer, because a single zero makes the
// std::min zero.
coord_t TreeSupport::safeMovementDistance(bool min_xy_dist) const
{
    const coord_t distance = (min_xy_dist ? config.xy_distance_min : config.xy_distance) + (std::min(config.top_gap_layers, config.bottom_gap_layers) > 0 ? config.min_feature_size : 0);
    // No distance at all would make the step counts below divide by zero.
    return std::max<coord_t>(distance, 1);
}

// Picks the layer count from which a branch's radius is derived. Below grow_radius_layers the
// distance to the tip decides, capped at that limit, so a branch held thin counts as if it had
// grown normally. With a limit of 10, radius_layers 4 and layers_below_tip 7 give 7, and
// layers_below_tip 30 gives 10; radius_layers 12 is returned as it is.
uint64_t TreeSupport::radiusHeight(const TreeSupportElement& element) const
{
    return element.radius_layers >= config.grow_radius_layers ? element.radius_layers : std::min(element.layers_below_tip, config.grow_radius_layers);
}

// Maps the local progress value through the multiplier and offset, so that several runs can share
// one bar that ends at 10000. The fraction is cut off, not rounded.
void TreeSupport::reportProgress(double progress) const
{
    Progress::messageProgress(Progress::Stage::SUPPORT, static_cast<int>(progress * progress_multiplier + progress_offset), 10000);
}

// Tries one variant for one parent and returns the grown element, or nothing when the area it must
// stay in is 1 or smaller. The element comes back without its areas: these are left in
// plate_reach, model_reach and increased, which are also overwritten by a failed attempt. The
// caller must therefore stop at the first success and use them before trying anything else.
std::optional<TreeSupportElement> TreeSupport::increaseSingleArea(const AreaIncreaseSettings& variant, LayerIndex layer, TreeSupportElement* parent,
                                                                  const Polygons& relevant_offset, Polygons& plate_reach, Polygons& model_reach, Polygons& increased,
                                                                  coord_t overspeed, bool merging_now)
{
    TreeSupportElement current(parent);
    if (variant.grow_radius)
    {
        // Raised before the radius is read below, so all the lookups that follow already test the
        // thicker branch.
        current.radius_layers += 1;
    }
    coord_t radius = config.getCollisionRadius(current);
    const bool min_gap = variant.min_gap;
    const LayerIndex below(layer.value - 1);

    if (variant.move)
    {
        // For regular variants the caller has already spread this area at the variant's speed, so
        // overspeed is only what is still missing. Emergency variants pass the nearly raw parent
        // area, and their whole speed arrives as overspeed.
        increased = relevant_offset;
        if (overspeed > 0)
        {
            const coord_t safe_movement = safeMovementDistance(current.min_xy_gap_only);
            const Polygons& wall_restriction = volumes->getWallRestriction(config.getCollisionRadius(*parent), layer, parent->min_xy_gap_only);
            increased = BranchGeometry::offsetAvoidingStepwise(increased, overspeed, wall_restriction, safe_movement, safe_movement + radius, 1, config.line_spacing / 2, nullptr);
        }
        if (variant.non_emergency)
        {
            increased = config.simplifier.polygons(increased);
        }
    }
    else
    {
        // A variant that does not move stays on the parent's own area and never reads
        // relevant_offset, which may not have been made yet.
        increased = *parent->area;
    }

    // A merging layer also tests branches that were not bound for the plate, and switches them
    // over as soon as they can reach it. On other layers only branches already bound for it pay
    // for this lookup.
    if ((merging_now || current.plate_bound) && config.rest_preference == RestPreference::BUILDPLATE)
    {
        plate_reach = BranchGeometry::robustUnion(BranchGeometry::differenceNear(increased, volumes->getAvoidance(radius, below, variant.type, false, min_gap)));
        if (! current.plate_bound && plate_reach.area() > 1)
        {
            current.plate_bound = true;
        }
    }

    if (config.may_rest_on_model)
    {
        if (merging_now || current.gracious_model_rest)
        {
            model_reach = BranchGeometry::robustUnion(BranchGeometry::differenceNear(increased, volumes->getAvoidance(radius, below, variant.type, true, min_gap)));
        }
        // A branch without a gracious rest is promoted only on merging layers, the only ones where
        // the stricter avoidance was just tested for it. Otherwise model_reach is made again with
        // the collision-only kind, which replaces the failed result.
        if (! current.gracious_model_rest)
        {
            if (merging_now && model_reach.area() >= 1)
            {
                current.gracious_model_rest = true;
            }
            else
            {
                model_reach = BranchGeometry::robustUnion(BranchGeometry::differenceNear(increased, volumes->getAvoidance(radius, below, AvoidanceKind::CollisionOnly, true, min_gap)));
            }
        }
    }

    // This is a copy and serves only as a test for remaining room. Later narrowing of the reach
    // areas does not show up here, which is harmless to the test because each narrowing is
    // accepted only if it leaves more than the threshold.
    Polygons check = current.plate_bound ? plate_reach : model_reach;

    if (variant.grow_radius && check.area() > 1)
    {
        const coord_t delta = min_gap ? 0 : volumes->xyDistanceDelta();
        // Gives the largest radius that still rounds to the same step as r. If volumes rounded up
        // to multiples of 500 and delta were 100, r = 620 would give 720, rounded to 1000, minus
        // 100 = 900. Passing 901 then moves to the next step and gives 1400.
        const auto nextRadius = [&](coord_t r) { return ceilRadius(r, min_gap) - delta; };
        // Kept from before any further growth, so that the end of this block can tell whether the
        // reach areas were made for a radius step that is now too small.
        const coord_t ceil_before = ceilRadius(radius, min_gap);
        // Whether the branch still has room when it is r thick.
        const auto radiusFits = [&](coord_t r) {
            // Radius and current are captured by reference, so this compares with the radius as it
            // is at the time of the call. A radius in the same step or a lower one needs no
            // lookup, since its room has been tested already.
            if (ceilRadius(r, min_gap) <= ceilRadius(radius, min_gap))
            {
                return true;
            }
            if (current.plate_bound)
            {
                return BranchGeometry::differenceNear(increased, volumes->getAvoidance(r, below, variant.type, false, min_gap)).area() > 1;
            }
            if (config.may_rest_on_model)
            {
                const AvoidanceKind kind = current.gracious_model_rest ? variant.type : AvoidanceKind::CollisionOnly;
                return BranchGeometry::differenceNear(increased, volumes->getAvoidance(r, below, kind, true, min_gap)).area() > 1;
            }
            return false;
        };

        // Lets a branch that is thinner than its distance to the tip calls for catch up by more
        // than one layer's growth. The room is tested first, one rounding step at a time, and the
        // result is then turned back into a layer count.
        if (config.getCollisionRadius(current) < config.grow_radius_cap && config.getCollisionRadius(current) < config.getRadius(current))
        {
            const coord_t target = std::min(config.getRadius(current), config.grow_radius_cap);
            coord_t reached = nextRadius(radius);
            while (reached < target && radiusFits(nextRadius(reached + 1)))
            {
                reached = nextRadius(reached + 1);
            }
            // Finds the largest layer count whose radius stays within the tested room. If the
            // radius were 100 per layer, radius_layers 3, layers_below_tip 9, reached 650 and the
            // full radius 900, the count would go to 4, 5 and 6 and stop there, because 700 is
            // more than 650.
            uint64_t height = current.radius_layers;
            while (height + 1 < current.layers_below_tip && config.getRadius(height + 1, current.buildplate_radius_increases) <= reached
                   && config.getRadius(height + 1, current.buildplate_radius_increases) <= config.getRadius(current))
            {
                ++height;
            }
            current.radius_layers = height;
        }

        if (config.getCollisionRadius(current) < config.grow_radius_cap && config.getCollisionRadius(current) < config.getRadius(current))
        {
            // Not yet as thick as it should be: keep the branch out of what its full radius would collide with, where that leaves room.
            const Polygons& collision = volumes->getCollision(config.getRadius(current), below, current.min_xy_gap_only);
            if (current.plate_bound)
            {
                Polygons narrowed = BranchGeometry::differenceNear(plate_reach, collision);
                // With too little left the narrowed area is dropped and the wider one kept: room
                // for the full radius is a preference, not a condition for the branch to go on.
                if (narrowed.area() > 5)
                {
                    plate_reach = std::move(narrowed);
                }
            }
            if (config.may_rest_on_model && (! current.plate_bound || merging_now))
            {
                Polygons narrowed = BranchGeometry::differenceNear(model_reach, collision);
                if (narrowed.area() > 5)
                {
                    model_reach = std::move(narrowed);
                }
            }
        }

        // Must be read again before radiusFits is used below, since the catch-up may have raised
        // radius_layers.
        radius = config.getCollisionRadius(current);
        const coord_t widening_step = truncateOr<coord_t>(static_cast<double>(config.branch_radius) * std::max(0.0, config.plate_widen_per_layer - config.radius_growth_per_layer), 0);
        // The share of one widening step that is still needed to reach the useful radius of the
        // layer below. With a step of 30, a useful radius of 1010 and a present radius of 995 this
        // is 15 / 30 = 0.5; a gap of 60 is cut to 1.0. A branch that is already thick enough gives
        // zero or less and is not widened.
        const double planned = widening_step > 0
                                 ? std::min(1.0, static_cast<double>(config.smallestUsefulRadius(below.value) - config.getRadius(current)) / static_cast<double>(widening_step))
                                 : 0.0;
        // Widening waits until the branch has both its regular radius and the growth cap behind
        // it, and applies only to branches heading for the plate, or for a gracious rest on the
        // model when that is preferred. The radius is raised only if the thicker branch still has
        // room.
        if (planned > 0 && (current.plate_bound || (current.gracious_model_rest && config.rest_preference == RestPreference::GRACEFUL))
            && config.getRadius(current) >= config.branch_radius && config.getRadius(current) >= config.grow_radius_cap
            && radiusFits(config.getRadius(radiusHeight(current), current.buildplate_radius_increases + planned)))
        {
            current.buildplate_radius_increases += planned;
            radius = config.getCollisionRadius(current);
        }

        // The reach areas above were cut with the avoidance of the old radius step. Once the
        // radius has entered another step they would let the branch into places where it no longer
        // fits, so they are made again, and the test area with them.
        if (ceilRadius(radius, min_gap) != ceil_before)
        {
            if (current.plate_bound)
            {
                plate_reach = BranchGeometry::robustUnion(BranchGeometry::differenceNear(increased, volumes->getAvoidance(radius, below, variant.type, false, min_gap)));
            }
            if (config.may_rest_on_model && (! current.plate_bound || merging_now))
            {
                const AvoidanceKind kind = current.gracious_model_rest ? variant.type : AvoidanceKind::CollisionOnly;
                model_reach = BranchGeometry::robustUnion(BranchGeometry::differenceNear(increased, volumes->getAvoidance(radius, below, kind, true, min_gap)));
            }
            check = current.plate_bound ? plate_reach : model_reach;
        }
    }

    if (current.limit_branch_reach && ! current.min_xy_gap_only && check.area() > 1 && (current.gracious_model_rest || current.layers_below_tip <= config.min_layers_to_model))
    {
        // Radius gained per layer in the tip. The divisor is kept at 1 or more so that a setting
        // of no tip layers does not divide by zero.
        const coord_t tip_growth = (config.branch_radius - config.min_radius) / static_cast<coord_t>(std::max<uint64_t>(config.tip_layers, 1));
        // Takes the larger of the tip growth and the growth further down. The two products add up
        // to branch_radius times the larger of the two rates: with 1000, 0.05 and 0.02 that is 30
        // + 20 = 50, and if widening is the slower rate only the regular growth remains.
        const coord_t grow = std::max(tip_growth, truncateOr<coord_t>(static_cast<double>(config.branch_radius) * std::max(0.0, config.plate_widen_per_layer - config.radius_growth_per_layer)
                                                                          + static_cast<double>(config.branch_radius) * config.radius_growth_per_layer,
                                                                      0));
        plate_reach = BranchGeometry::robustUnion(plate_reach);
        model_reach = BranchGeometry::robustUnion(model_reach);
        // Clips the branch to its reach and loosens the reach until something is left, so the
        // limit alone never ends a branch. Both areas are clipped together, but only the one the
        // branch depends on decides when to stop.
        while (true)
        {
            Polygons& allowed = current.plate_bound ? plate_reach : model_reach;
            Polygons& other = current.plate_bound ? model_reach : plate_reach;
            Polygons within = allowed.intersection(current.branch_reach_area);
            if (within.area() > 1)
            {
                allowed = std::move(within);
                other = other.intersection(current.branch_reach_area);
                break;
            }
            if (current.branch_reach_limit >= unlimited_reach)
            {
                break; // the reach no longer limits anything: keep the area as it is
            }
            // Grows by a quarter or by one layer's movement, whichever is more. With grow +
            // move_limit at 540, a limit of 1000 becomes 1540, while 4000 becomes 5000. The
            // quarter makes the steps longer as the limit rises, so the cap is reached in few
            // rounds; the reach area must be rebuilt after each change.
            current.branch_reach_limit = std::min(unlimited_reach, current.branch_reach_limit + std::max<int64_t>(current.branch_reach_limit / 4, grow + config.move_limit));
            current.recreateBranchReachArea();
        }
    }

    if (check.area() > 1)
    {
        return current;
    }
    return std::nullopt;
}

// Works in three stages: it fills the wall restriction cache, grows the elements in parallel, and
// then hands out the results one after another. Within the parallel stage a task writes only to
// its own slot in grown and to its own parent, so no lock is needed here. The new elements in
// unmerged are raw pointers that the caller has to take over.
void TreeSupport::increaseAreas(PlateAreas& plate_areas, ModelAreas& model_areas, FreeAreas& free_areas, std::vector<TreeSupportElement*>& unmerged,
                                const std::vector<TreeSupportElement*>& last_layer, LayerIndex layer, bool merging_now)
{
    //! What one element's growth hands back; applied in the order of last_layer so the result is the same however the tasks ran.
    struct Grown
    {
        std::optional<TreeSupportElement> element;
        Polygons full;
        Polygons plate;
        Polygons model;
        bool bypass = false;
    };
    std::vector<Grown> grown(last_layer.size());

    // The wall restrictions at the minimum xy distance are made when first
    // asked for: make each one the layer needs once here, rather than by
    // every element that would miss it at the same time.
    std::vector<coord_t> min_gap_radii;
    for (const TreeSupportElement* parent : last_layer)
    {
        // Compared after rounding, so radii that share one restriction are asked for once and no
        // two tasks below make the same one.
        const coord_t key_radius = volumes->ceilRadius(config.getCollisionRadius(*parent));
        if (parent->min_xy_gap_only && std::find(min_gap_radii.begin(), min_gap_radii.end(), key_radius) == min_gap_radii.end())
        {
            min_gap_radii.push_back(key_radius);
        }
    }
    parallel_for<size_t>(0, min_gap_radii.size(), [&](size_t idx) { volumes->getWallRestriction(min_gap_radii[idx], layer, true); });

    parallel_for<size_t>(0, last_layer.size(), [&](size_t idx) {
        TreeSupportElement* parent = last_layer[idx];
        TreeSupportElement element(parent);
        const Polygons& wall_restriction = volumes->getWallRestriction(config.getCollisionRadius(*parent), layer, parent->min_xy_gap_only);
        Polygons plate_reach;
        Polygons model_reach;
        Polygons increased;
        coord_t radius = config.getCollisionRadius(element);

        // How far the branch may move: the regular distances, plus what its own growth and the widening toward the plate add.
        coord_t extra = 5;
        coord_t extra_slow = 0;
        // Measured from the parent's collision radius, not its full radius, so radius_step also
        // covers growth the branch still has to catch up on.
        const coord_t parent_radius = config.getCollisionRadius(*parent);
        const coord_t parent_ceil = ceilRadius(parent_radius, parent->min_xy_gap_only);
        const coord_t next_radius = config.getRadius(parent->radius_layers + 1, parent->buildplate_radius_increases);
        const coord_t radius_step = next_radius - parent_radius;
        // Growth that stays in the same rounding step, or below the cap, speeds up both movements;
        // otherwise only the slow one. With limits of 500 and 200 and a radius_step of 20, the
        // first case gives 525 and 225, the second 505 and 225.
        if (ceilRadius(next_radius, parent->min_xy_gap_only) == parent_ceil || next_radius < config.grow_radius_cap)
        {
            extra += radius_step;
        }
        else
        {
            extra_slow += std::min(radius_step, config.move_limit - config.move_limit_slow + 5);
        }
        if (config.plate_widen_layers > layer.value && config.smallestUsefulRadius(layer.value - 1) < config.getRadius(element.radius_layers + 1, element.buildplate_radius_increases))
        {
            const double widening = static_cast<double>(config.branch_radius) * config.plate_widen_per_layer;
            if (ceilRadius(config.getRadius(radiusHeight(*parent) + 1, parent->buildplate_radius_increases + 1), parent->min_xy_gap_only) == parent_ceil)
            {
                extra = truncateOr<coord_t>(static_cast<double>(extra) + widening, extra);
            }
            else
            {
                // The cap keeps the slow speed from passing the fast one: extra_slow can add up to
                // no more than the difference between the two limits.
                extra_slow += std::min(truncateOr<coord_t>(widening, 0), config.move_limit - (config.move_limit_slow + extra_slow));
            }
        }
        const coord_t fast_speed = config.move_limit + extra;
        const coord_t slow_speed = config.move_limit_slow + extra + extra_slow;
        const coord_t safe_movement = safeMovementDistance(element.min_xy_gap_only);

        // The variants to try, best first, each at most once.
        std::deque<AreaIncreaseSettings> order;
        // Skips a variant that is already queued, so the first place it was given decides its
        // rank. The lists below can therefore overlap freely.
        const auto add = [&order](const AreaIncreaseSettings& variant, bool front = false) {
            if (std::find(order.begin(), order.end(), variant) != order.end())
            {
                return;
            }
            if (front)
            {
                order.push_front(variant);
            }
            else
            {
                order.push_back(variant);
            }
        };
        using Kind = AvoidanceKind;
        const AreaIncreaseSettings& last = element.last_growth;
        // Tells from its speed whether the parent moved slowly. A slow parent that used another
        // avoidance kind than SlowMove is a mismatch; its variant is not repeated, so that the
        // branch gets a chance to return to SlowMove.
        const bool parent_moved_slow = last.growth_speed < config.move_limit;
        const bool mismatch = parent_moved_slow && last.type != Kind::SlowMove;
        // Repeats what worked on the layer above, first with and then without a thicker radius,
        // which usually spares the search. Merging layers, emergencies and branches that stood
        // still go through the full list instead.
        if (last.move && last.non_emergency && element.safe_radius_ok && ! merging_now && ! mismatch
            && (element.layers_below_tip >= config.tip_layers || parent_moved_slow))
        {
            const coord_t speed = parent_moved_slow ? slow_speed : fast_speed;
            add(AreaIncreaseSettings(last.type, speed, true, last.non_emergency, false, last.move));
            add(AreaIncreaseSettings(last.type, speed, false, last.non_emergency, false, last.move));
        }
        // The last growth had to use FastMove, so the branch first tries to win back a stricter
        // kind without moving, and only then moves. Plain FastMove without growth comes last, as
        // it leaves the branch in the same state for the next layer.
        if (! element.safe_radius_ok)
        {
            add(AreaIncreaseSettings(Kind::SlowMove, slow_speed, true, true, false, false));
            if (element.layers_below_tip < (config.tip_layers + 1) / 2)
            {
                add(AreaIncreaseSettings(Kind::FastMove, slow_speed, true, true, false, false));
            }
            add(AreaIncreaseSettings(Kind::FastMoveNoHoles, fast_speed, true, true, false, false));
            add(AreaIncreaseSettings(Kind::FastMoveNoHoles, fast_speed, false, true, false, true));
            add(AreaIncreaseSettings(Kind::FastMove, fast_speed, false, true, false, true));
        }
        else
        {
            add(AreaIncreaseSettings(Kind::SlowMove, slow_speed, true, true, false, true));
            add(AreaIncreaseSettings(Kind::SlowMove, slow_speed, false, true, false, true));
            if (element.layers_below_tip < config.tip_layers)
            {
                add(AreaIncreaseSettings(Kind::FastMoveNoHoles, slow_speed, true, true, false, true));
            }
            add(AreaIncreaseSettings(Kind::FastMoveNoHoles, fast_speed, true, true, false, true));
            add(AreaIncreaseSettings(Kind::FastMoveNoHoles, fast_speed, false, true, false, true));
        }
        // Places a minimum-gap copy directly behind each variant, turning A, B into A, A with
        // minimum gap, B, B with minimum gap. The regular distance is thus tried first each time,
        // and its success ends the use of the minimum gap further down.
        if (element.min_xy_gap_only)
        {
            const std::deque<AreaIncreaseSettings> regular = std::move(order);
            // A moved-from deque has no guaranteed content, so it is emptied before it is filled
            // again.
            order.clear();
            for (const AreaIncreaseSettings& variant : regular)
            {
                add(variant);
                AreaIncreaseSettings with_min_gap = variant;
                with_min_gap.min_gap = true;
                add(with_min_gap);
            }
        }
        add(AreaIncreaseSettings(Kind::FastMove, fast_speed, false, false, element.min_xy_gap_only, true));
        // The faster emergency variant is added only if the branch cannot simply end on this
        // layer: it is bound for the plate, or its area touches nothing it could rest on. A fast
        // speed of 525 becomes 787 here.
        if (element.plate_bound || (element.gracious_model_rest && BranchGeometry::intersectionNear(*parent->area, volumes->getPlaceableAreas(radius, layer)).empty())
            || (! element.gracious_model_rest && BranchGeometry::intersectionNear(*parent->area, volumes->getAccumulatedPlaceable0(layer)).empty()))
        {
            add(AreaIncreaseSettings(Kind::FastMove, truncateOr<coord_t>(static_cast<double>(fast_speed) * 1.5, fast_speed), false, false, element.min_xy_gap_only, true));
        }
        // Goes to the front, so holding still wins over all other variants while it works. The
        // first variant that moves sets hold_until to 0, after which the branch does not hold
        // again.
        if (element.layers_below_tip < element.hold_until && element.safe_radius_ok)
        {
            add(AreaIncreaseSettings(Kind::SlowMove, 0, true, true, false, false), true);
        }

        // The two spread areas, each made at most once and only when a variant needs it.
        const uint64_t steps_needed = static_cast<uint64_t>((extra + extra_slow + config.move_limit_slow + safe_movement - 1) / safe_movement);
        const coord_t safe_steps = radius / safe_movement - (fast_speed < radius + safe_movement ? 1 : 0);
        const bool independent = static_cast<uint64_t>(safe_steps) > steps_needed;
        Polygons slow_offset;
        Polygons fast_offset;
        bool slow_made = false;
        bool fast_made = false;
        const auto makeSlow = [&] {
            slow_offset = BranchGeometry::offsetAvoidingStepwise(*parent->area, extra + extra_slow + config.move_limit_slow, wall_restriction, safe_movement,
                                                                 independent ? safe_movement + radius : 0, 2, config.line_spacing / 2, &config.simplifier)
                              .unionPolygons();
            slow_made = true;
        };
        // Either spreads the parent's area over the whole fast distance, or continues from the
        // slow area with what is missing. With limits of 500 and 200 and extra at 25, the slow
        // area covers 225 and the remaining 300 make up the 525.
        const auto makeFast = [&] {
            if (independent)
            {
                fast_offset = BranchGeometry::offsetAvoidingStepwise(*parent->area, config.move_limit + extra, wall_restriction, safe_movement, safe_movement + radius, 1,
                                                                     config.line_spacing / 2, &config.simplifier);
            }
            else
            {
                if (! slow_made)
                {
                    makeSlow();
                }
                fast_offset = BranchGeometry::offsetAvoidingStepwise(slow_offset, config.move_limit - config.move_limit_slow - extra_slow, wall_restriction, safe_movement,
                                                                     safe_movement + radius, 1, config.line_spacing / 2, &config.simplifier);
            }
            fast_offset = fast_offset.unionPolygons();
            fast_made = true;
        };

        Grown& result = grown[idx];
        for (const AreaIncreaseSettings& variant : order)
        {
            if (variant.move)
            {
                // The slow area is also made for a fast variant when the two are not independent,
                // since the fast one then starts from it.
                if (! slow_made && (variant.growth_speed == slow_speed || ! independent))
                {
                    makeSlow();
                }
                if (variant.growth_speed != slow_speed && ! fast_made)
                {
                    makeFast();
                }
            }
            std::optional<TreeSupportElement> attempt;
            if (variant.non_emergency)
            {
                attempt = increaseSingleArea(variant, layer, parent, variant.growth_speed == slow_speed ? slow_offset : fast_offset, plate_reach, model_reach, increased,
                                             std::max<coord_t>(0, variant.growth_speed - fast_speed), merging_now);
            }
            else
            {
                // Line-thin areas get some width, so that the emergency spread has something to grow from.
                const Polygons base = parent->area->unionPolygons(BranchGeometry::asPolylines(*parent->area).offsetPolylines(5));
                attempt = increaseSingleArea(variant, layer, parent, base, plate_reach, model_reach, increased, variant.growth_speed, merging_now);
            }
            if (! attempt)
            {
                continue;
            }
            // The first variant that succeeds is taken. The radius is updated with it because the
            // collision lookup after the loop must match the accepted element, not the parent.
            element = *attempt;
            radius = config.getCollisionRadius(element);
            element.last_growth = variant;
            // Marks elements that skip merging: those that stood still, and those near the tip
            // that needed the minimum gap. They go to the layer below as they are.
            result.bypass = ! variant.move || (variant.min_gap && element.layers_below_tip < config.tip_layers);
            if (variant.move)
            {
                element.hold_until = 0;
            }
            else
            {
                element.placed_point = parent->placed_point;
            }
            // A success with FastMove makes the next layer start with the recovery variants;
            // success with another kind restores the normal list.
            element.safe_radius_ok = variant.type != Kind::FastMove;
            if (! variant.min_gap)
            {
                element.min_xy_gap_only = false;
            }
            result.element = element;
            break;
        }

        if (! result.element)
        {
            // The branch ends on the layer above; placement removes it or seats it on the model.
            parent->placed_point = IntPoint(-1, -1);
            return;
        }
        // Whatever the branch may occupy without colliding, joined with both reach areas so that
        // these are always part of the full area.
        result.full = BranchGeometry::robustUnion(BranchGeometry::differenceNear(increased, volumes->getCollision(radius, LayerIndex(layer.value - 1), element.min_xy_gap_only)),
                                                  BranchGeometry::robustUnion(plate_reach, model_reach));
        result.plate = std::move(plate_reach);
        result.model = std::move(model_reach);
    });

    // Runs on one thread and moves the areas out of their slots. An element without a result has
    // no successor and is passed over.
    for (Grown& result : grown)
    {
        if (! result.element)
        {
            continue;
        }
        const TreeSupportElement& element = *result.element;
        if (result.bypass)
        {
            unmerged.push_back(new TreeSupportElement(element, new Polygons(std::move(result.full))));
            continue;
        }
        free_areas.emplace(element, std::move(result.full));
        if (element.plate_bound)
        {
            plate_areas.emplace(element, std::move(result.plate));
        }
        if (config.may_rest_on_model)
        {
            model_areas.emplace(element, std::move(result.model));
        }
    }
}

// Sets the most layers that may pass between two merges, from how far branches can move and how
// high the layers are. With limits of 500 and 200 and a layer height of 200 the three quotients
// are 10, 5 and 15, so the maximum is 5. The lower bounds on the divisors prevent division by zero
// and keep it at 50 or less.
TreeSupport::MergeCadence::MergeCadence(const TreeSupportSettings& config, size_t layer_count)
    : maximum(static_cast<uint64_t>(std::max<coord_t>(0, std::min({ coord_t(5000) / std::max<coord_t>(config.move_limit, 100), coord_t(1000) / std::max<coord_t>(config.move_limit_slow, 20),
                                                                    coord_t(3000) / std::max<coord_t>(config.layer_height, 1) }))))
    , last_merge_layer(static_cast<int64_t>(layer_count))
{
}

// Expects layers in falling order, so the difference to the last merge is positive and can be cast
// to unsigned.
bool TreeSupport::MergeCadence::mergeNow(int64_t layer)
{
    if (own_tips)
    {
        // New tips are always merged with what already grows here.
        merge_interval = 1;
        return true;
    }
    return static_cast<uint64_t>(last_merge_layer - layer) >= merge_interval;
}

// A merge that joined nothing lengthens the wait by one layer, up to the maximum. With an interval
// of 2 and a merge on layer 80 the next comes on 78; if that one joins nothing, the interval
// becomes 3 and the next comes on 75. A merge that joined something leaves the interval alone.
void TreeSupport::MergeCadence::merged(int64_t layer, size_t entries_before, size_t entries_after)
{
    last_merge_layer = layer;
    if (entries_after >= entries_before && ! own_tips)
    {
        merge_interval = std::min(maximum, merge_interval + 1);
    }
}

// Goes from the top layer down, growing the elements of each layer into the one below, which may
// already hold tips of its own. Layer 0 is only ever filled, never grown from, and with fewer than
// two layers there is nothing to do.
void TreeSupport::growBranchesDownward(std::vector<ElementSet>& layer_elements, SliceDataStorage&)
{
    const size_t layer_count = layer_elements.size();
    if (layer_count < 2)
    {
        return;
    }
    MergeCadence cadence(config, layer_count);
    double progress = 6000.0;

    for (int64_t layer = static_cast<int64_t>(layer_count) - 1; layer >= 1; --layer)
    {
        const LayerIndex layer_index(static_cast<int32_t>(layer));
        const bool merging_now = cadence.mergeNow(layer);

        // Copied into a vector because the parallel growth needs access by index.
        const std::vector<TreeSupportElement*> last_layer(layer_elements[static_cast<size_t>(layer)].begin(), layer_elements[static_cast<size_t>(layer)].end());
        PlateAreas plate_areas;
        ModelAreas model_areas;
        FreeAreas free_areas;
        std::vector<TreeSupportElement*> unmerged;
        // New heap elements that nothing owns yet must not leak when a stage throws.
        struct UnmergedOwner
        {
            // Held by reference, so the owner also sees the elements that increaseAreas adds
            // later.
            std::vector<TreeSupportElement*>& elements;
            ~UnmergedOwner()
            {
                for (TreeSupportElement* element : elements)
                {
                    delete element->area;
                    delete element;
                }
            }
        } unmerged_owner{ unmerged };

        increaseAreas(plate_areas, model_areas, free_areas, unmerged, last_layer, layer_index, merging_now);

        if (merging_now)
        {
            const size_t before = free_areas.size();
            // Must come before the areas become heap elements below, since merging works on the
            // three containers and the unmerged elements are left out of it.
            mergeInfluenceAreas(plate_areas, model_areas, free_areas, layer_index);
            cadence.merged(layer, before, free_areas.size());
        }

        ElementSet& below = layer_elements[static_cast<size_t>(layer - 1)];
        // Read before the grown branches are inserted; afterwards the layer would nearly always
        // count as having tips, and merging would run on almost every layer.
        cadence.own_tips = ! below.empty();

        for (auto& [element, area] : free_areas)
        {
            auto owned_area = std::make_unique<Polygons>(BranchGeometry::robustUnion(area));
            auto grown = std::make_unique<TreeSupportElement>(element, owned_area.release());
            below.insert(grown.get());
            grown.release();
        }
        for (TreeSupportElement*& element : unmerged)
        {
            below.insert(element);
            element = nullptr;
        }
        // The owner's destructor reads through each pointer in the list, so the list, now full of
        // nulls, has to be empty before the iteration ends.
        unmerged.clear();

        // Spreads 3000 units over the layers, starting from 6000. With 300 layers each adds 10,
        // and the 299 rounds end at 8990.
        progress += 3000.0 / static_cast<double>(layer_count);
        reportProgress(progress);
    }
}

} // namespace plyra

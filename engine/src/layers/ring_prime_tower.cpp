// RingPrimeTower: the prime tower of every type but "nested".
#include "layers/ring_prime_tower.h"

#include "export/gcode_export.h"
#include "plan/layer_plan.h"
#include "settings/max_extruders.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/checked_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace plyra
{

namespace
{

// Builds the rings, wipe locations and base of a prime tower, then adds them to layer plans with
// the moves that clean the nozzles. The constructor must come first: it sets the outline, extruder
// count and hollow flag that the building methods read. Those methods fill the vectors that
// addToGcode later reads without changing the tower; the only mark that a layer is done sits in
// the plan. On an extruder switch the path runs from preWipe, which may call purgeAlong, through
// addRingsToLayer to a closing wipe move. pointsReachedOutside repeats the geometry of preWipe, so
// the two must change together.
int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! Rings inward from the outline, one width apart, the first half a width in; at most \p count, ending after the first empty one.
TowerPattern rings(const Polygons& outline, coord_t width, int count)
{
    TowerPattern pattern;
    for (int ring_idx = 0; ring_idx < count; ++ring_idx)
    {
        // Width 400 puts the rings 200, 600 and 1000 inside the outline, so the outer edge of the
        // first line lies on the footprint's edge.
        const Polygons ring = outline.offset(clampToInt(-(width / 2) - ring_idx * width));
        pattern.polygons.add(ring);
        // Once an inset has shrunk to nothing, deeper ones would be empty too.
        if (ring.empty())
        {
            break;
        }
    }
    return pattern;
}

//! Where a purge towards the approach point \p start begins: two nozzle widths further out from the footprint.
IntPoint purgeStart(const ClosestPolygonPoint& location, const IntPoint& inner, const IntPoint& start, coord_t nozzle_size)
{
    const IntPoint out = location.location - inner;
    // A zero vector has no direction to scale, so the purge then starts along +x. With a 400
    // nozzle it begins 800 beyond the approach point.
    return start + (vSize(out) == 0 ? IntPoint(2 * nozzle_size, 0) : normal(out, 2 * nozzle_size));
}

} // namespace

RingPrimeTower::RingPrimeTower(const SliceDataStorage& storage)
{
    MeshGroup& group = *storage.meshgroup;
    // This count bounds the loops over extruders here and the range checks in addToGcode and
    // preWipe.
    extruder_count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    const coord_t size = storage.getSettingInMicrons("prime_tower_size");
    const int64_t line_count = storage.getSettingAsCount("prime_tower_line_count");
    int widest = 0;
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        widest = std::max(widest, clampToInt(group.getExtruderTrain(extruder_nr).prime_tower_line_width));
    }
    // Lines are needed on both sides of the core, hence the factor 2. Six lines of 400 take 4800,
    // so a tower of 20000 is hollow; one they fill exactly is not.
    hollow = int64_t(widest) * line_count * 2 < size;
    tower_geometry::makeFootprint(storage, outline, centre);
    // Must follow makeFootprint, which sets the centre.
    wipe_point = centre;

    height_type = storage.getSettingAsPrimeTowerHeightType("prime_tower_height_type");
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        ExtruderValues values;
        values.dual_pre_wipe = train.getSettingBoolean("dual_pre_wipe");
        values.wipe_enabled = train.getSettingBoolean("prime_tower_wipe_enabled");
        values.nozzle_size = train.getSettingInMicrons("machine_nozzle_size");
        // Negative volumes become 0, and so does NaN, because std::max returns its first argument
        // when the comparison is false.
        values.purge_volume = std::max(0.0, train.getSettingAsNumber("prime_tower_purge_volume"));
        // Pushed in extruder order, so the extruder number is the index that addToGcode and
        // preWipe use.
        extruder_values.push_back(values);
    }
}

void RingPrimeTower::generateRings(const SliceDataStorage& storage)
{
    const int line_count = storage.getSettingAsCount("prime_tower_line_count");
    const coord_t width = storage.getSettingInMicrons("prime_tower_line_width");
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        // Both vectors are appended to, not cleared: a second call would leave the old rings at
        // the indices that printing reads.
        rings_per_extruder.push_back(rings(outline, width, line_count));
        const double factor = storage.meshgroup->getExtruderTrain(extruder_nr).initial_layer_line_width_factor;
        const coord_t width_0 = clampToInt(truncateOr<coord_t>(static_cast<double>(width) * factor, 0));
        // The first layer keeps the ring count but changes the spacing: width 400 with factor 1.5
        // gives 600, so the rings lie 300 and 900 inside the outline.
        first_layer_rings.push_back(rings(outline, width_0, line_count));
    }
}

IntPoint RingPrimeTower::getApproachPoint(const SliceDataStorage& storage) const
{
    int64_t sum_x = 0;
    int64_t sum_y = 0;
    int count = 0;
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(extruder_nr);
        // Only absolute positions can be averaged as places on the plate; the other extruders are
        // left out of both the sum and the count.
        if (train.getSettingBoolean("machine_extruder_start_pos_abs"))
        {
            sum_x += train.getSettingInMicrons("machine_extruder_start_pos_x");
            sum_y += train.getSettingInMicrons("machine_extruder_start_pos_y");
            ++count;
        }
    }
    if (count > 0)
    {
        const float share = 1.0f / static_cast<float>(count);
        // Two extruders starting at x 0 and 200000 give 100000. The count check above keeps the
        // division from meeting zero.
        return IntPoint(static_cast<coord_t>(static_cast<float>(sum_x) * share), static_cast<coord_t>(static_cast<float>(sum_y) * share));
    }
    if (storage.getSettingBoolean("machine_center_is_zero"))
    {
        return IntPoint(0, 0);
    }
    return IntPoint(storage.getSettingInMicrons("machine_width") / 2, storage.getSettingInMicrons("machine_depth") / 2);
}

void RingPrimeTower::placeWipeLocations(const SliceDataStorage& storage)
{
    wipe_from_centre = hollow;
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(extruder_nr);
        const bool hops = train.getSettingBoolean("retraction_hop_enabled")
                       && (! train.getSettingBoolean("retraction_hop_only_when_collides") || train.getSettingBoolean("retraction_hop_after_extruder_switch"));
        // The wipe locations are shared by the extruders, so a single one that does not hop on a
        // switch moves the pre-wipes of all of them to the edge.
        wipe_from_centre = wipe_from_centre && hops;
    }
    if (outline.empty() || outline[0].empty())
    {
        // The locations stay empty here, which preWipe takes as a reason to add nothing.
        return;
    }

    PolygonsPointIndex start;
    PolygonsPointIndex end;
    if (wipe_from_centre)
    {
        start = PolygonUtils::findNearestVert(centre, outline);
        end = start; // all around the outline
    }
    else
    {
        // Along the edge beside the footprint's vertex nearest to where the nozzle comes from.
        const IntPoint from = getApproachPoint(storage);
        const PolygonsPointIndex nearest = PolygonUtils::findNearestVert(from, outline);
        const ConstPolygonRef polygon = outline[nearest.poly_idx];
        const unsigned int vertex_count = static_cast<unsigned int>(polygon.size());
        // The neighbours wrap around the closed polygon: with four vertices, index 0 has 3 before
        // it and index 3 has 0 after it.
        const unsigned int prev_idx = nearest.point_idx == 0 ? vertex_count - 1 : nearest.point_idx - 1;
        const unsigned int next_idx = nearest.point_idx + 1 < vertex_count ? nearest.point_idx + 1 : 0;
        const IntPoint vertex = polygon[nearest.point_idx];
        const IntPoint to_from = from - vertex;
        // Picks which of the two edges at the vertex faces the approach point. For a vertex at (0,
        // 0) between (0, 10) and (10, 0), a point at (-5, -20) gives 200 and 50, so the edge to
        // the next vertex is used, the bottom one; from (-20, -5) the values swap and the left
        // edge wins.
        if (cross(to_from, polygon[next_idx] - vertex) < cross(to_from, vertex - polygon[prev_idx]))
        {
            start = PolygonsPointIndex(&outline, nearest.poly_idx, prev_idx);
            end = nearest;
        }
        else
        {
            start = nearest;
            end = PolygonsPointIndex(&outline, nearest.poly_idx, next_idx);
        }
    }
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    PolygonUtils::spreadDots(start, end, static_cast<unsigned int>(std::max(0, wipe_location_count)), wipe_locations);
}

void RingPrimeTower::generateBase(const SliceDataStorage& storage)
{
    tower_geometry::makeBase(storage, outline, storage.getSettingInMicrons("layer_height"), extruder_count, base_rings, base_outlines);
}

void RingPrimeTower::excludeFromSupport(SliceDataStorage& storage) const
{
    // Holes are dropped, so support stays out of the whole area within the outline.
    const Polygons outside = outline.getOutsidePolygons();
    if (outside.empty())
    {
        return;
    }
    const AABB box(outside);
    std::vector<SupportLayer>& layers = storage.support.supportLayers;
    // The limit matches the one in addToGcode: with 10 as the last multi-extruder layer, layers 0
    // to 11 are cleared. Adding in 64 bits keeps the + 1 from overflowing.
    for (size_t layer_idx = 0; layer_idx < layers.size() && static_cast<int64_t>(layer_idx) <= int64_t(storage.last_multi_extruder_layer) + 1; ++layer_idx)
    {
        layers[layer_idx].excludeAreasFromSupportInfillAreas(outside, box);
    }
}

void RingPrimeTower::addToGcode(const SliceDataStorage& storage, LayerPlan& plan, const GCodeExport& gcode, int prev_extruder, int new_extruder) const
{
    // The range check on the new extruder protects the indexing of extruder_values further down.
    if (! enabled || plan.layer_nr < 0 || plan.ring_prime_tower_planned || new_extruder < 0 || new_extruder >= extruder_count)
    {
        return;
    }
    if (height_type == EPrimeTowerHeightType::NORMAL && int64_t(plan.layer_nr) > int64_t(storage.last_multi_extruder_layer) + 1)
    {
        return;
    }

    // Without a real switch, or with an unknown previous extruder, there is nothing to wipe and
    // only the rings are printed.
    if (prev_extruder == new_extruder || prev_extruder < 0 || prev_extruder >= extruder_count)
    {
        addRingsToLayer(plan, new_extruder);
    }
    else
    {
        if (extruder_values[static_cast<size_t>(new_extruder)].dual_pre_wipe)
        {
            preWipe(storage, plan, new_extruder);
        }
        addRingsToLayer(plan, new_extruder);
        if (extruder_values[static_cast<size_t>(prev_extruder)].wipe_enabled)
        {
            // The plan already belongs to the new extruder while the old nozzle is to be wiped, so
            // the point shifts by the difference of their offsets. Offsets of 18000 and 0 in x
            // move it by 18000; equal ones leave it in place.
            plan.addTravel(wipe_point + gcode.getExtruderAttributes(new_extruder).nozzle_offset - gcode.getExtruderAttributes(prev_extruder).nozzle_offset);
        }
    }
    // Set only after the tower was added: a call that returned early leaves the layer open for a
    // later one.
    plan.ring_prime_tower_planned = true;
}

void RingPrimeTower::addRingsToLayer(LayerPlan& plan, int extruder) const
{
    if (extruder < 0 || static_cast<size_t>(extruder) >= plan.configs_storage.prime_tower_config_per_extruder.size())
    {
        return;
    }
    const size_t extruder_idx = static_cast<size_t>(extruder);
    const std::vector<TowerPattern>& patterns = plan.layer_nr == 0 ? first_layer_rings : rings_per_extruder;
    const GCodePathConfig& config = plan.configs_storage.prime_tower_config_per_extruder[extruder_idx];

    // Whichever extruder prints the tower on a layer prints its base too.
    if (extruder_idx < base_rings.size() && plan.layer_nr >= 0 && static_cast<size_t>(plan.layer_nr) < base_rings[extruder_idx].size())
    {
        for (const Polygons& ring_set : base_rings[extruder_idx][static_cast<size_t>(plan.layer_nr)])
        {
            plan.addPolygonsByOptimizer(ring_set, -1, config);
        }
    }
    if (extruder_idx < patterns.size())
    {
        plan.addPolygonsByOptimizer(patterns[extruder_idx].polygons, -1, config);
        plan.addLinesByOptimizer(patterns[extruder_idx].lines, -1, config, PathFillKind::Lines, false, 0, 1.0f, std::nullopt, -1.0);
    }
}

void RingPrimeTower::preWipe(const SliceDataStorage& storage, LayerPlan& plan, int extruder) const
{
    if (wipe_locations.empty() || extruder < 0 || extruder >= extruder_count)
    {
        return; // no footprint to wipe at
    }
    // Consecutive layers use locations wipe_location_step apart; the index
    // wraps at the locations there are, which may be fewer than asked for.
    const uint32_t location_idx = (static_cast<uint32_t>(plan.layer_nr) * static_cast<uint32_t>(wipe_location_step)) % static_cast<uint32_t>(wipe_locations.size());
    const ClosestPolygonPoint& location = wipe_locations[location_idx];
    const ExtruderValues& values = extruder_values[static_cast<size_t>(extruder)];
    const coord_t nozzle_size = values.nozzle_size;
    IntPoint inner;
    // Also fills inner, the point inside the tower where this method ends its path.
    const IntPoint start = tower_geometry::approachPoint(location, nozzle_size, inner);
    const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(extruder);
    const double volume = values.purge_volume;

    if (! wipe_from_centre)
    {
        if (volume > 0)
        {
            const IntPoint purge_start = purgeStart(location, inner, start, nozzle_size);
            plan.addTravel(purge_start);
            purgeAlong(plan, extruder, train, purge_start, start, volume);
        }
        // Needed when no purge was added too, since the final move inside has to begin at the
        // approach point.
        plan.addTravel(start);
    }
    else
    {
        // Over the rings at height, then down at the centre of the hollow core.
        GCodePath& hop = plan.addTravel(centre);
        hop.perform_z_hop = true;
        // Closes the hop's path so that the next move gets its own settings.
        plan.forceNewPathStart();
        // The purge itself carries the nozzle to the start. With no volume, or when purgeAlong
        // adds nothing, a retracted travel without a hop does so instead.
        if (volume <= 0 || ! purgeAlong(plan, extruder, train, centre, start, volume))
        {
            GCodePath& travel = plan.addTravelSimple(start);
            travel.retract = true;
            travel.perform_z_hop = false;
        }
    }

    // A tiny flow makes this count as an extrusion, so no hop is planned for it.
    const GCodePathConfig& config = plan.configs_storage.prime_tower_config_per_extruder[static_cast<size_t>(extruder)];
    plan.getLatestPathWithConfig(config, PathFillKind::None, -1, 0.0001f, 1.0f, false, 1.0).points.push_back(inner);
    // The point was pushed straight into the path, so the plan's position has to be updated by
    // hand or the next move would start from the wrong place.
    plan.last_planned_position = inner;
}

std::vector<IntPoint> RingPrimeTower::pointsReachedOutside(int extruder) const
{
    std::vector<IntPoint> points;
    if (extruder < 0 || static_cast<size_t>(extruder) >= extruder_values.size() || ! extruder_values[static_cast<size_t>(extruder)].dual_pre_wipe)
    {
        return points; // no pre-wipe: the rings are reached from inside the footprint
    }
    const ExtruderValues& values = extruder_values[static_cast<size_t>(extruder)];
    for (const ClosestPolygonPoint& location : wipe_locations)
    {
        IntPoint inner;
        const IntPoint start = tower_geometry::approachPoint(location, values.nozzle_size, inner);
        points.push_back(start);
        // Same condition as the purge at the edge in preWipe; from the centre the purge starts
        // inside the footprint. With 21 locations this returns 42 points, or 21 without a purge.
        if (! wipe_from_centre && values.purge_volume > 0)
        {
            points.push_back(purgeStart(location, inner, start, values.nozzle_size));
        }
    }
    return points;
}

bool RingPrimeTower::purgeAlong(LayerPlan& plan, int extruder, const ExtruderTrain& train, const IntPoint& from, const IntPoint& to, double volume) const
{
    if (extruder < 0 || static_cast<size_t>(extruder) >= plan.configs_storage.prime_tower_config_per_extruder.size())
    {
        return false;
    }
    const GCodePathConfig& config = plan.configs_storage.prime_tower_config_per_extruder[static_cast<size_t>(extruder)];
    const coord_t length = vSize(to - from);
    const double length_mm = static_cast<double>(length) / 1000.0;
    const double height = train.getSettingAsNumber(plan.layer_nr == 0 ? "layer_height_0" : "layer_height");
    const double width = config.getLineWidth();
    const double speed = config.getSpeed();
    // These values are divisors below. The negated test on the volume also rejects NaN.
    if (length <= 0 || speed <= 0 || width <= 0 || height <= 0 || ! (volume > 0))
    {
        return false; // no flow to purge with
    }

    // At most 3 mm³/s at the configured speed.
    double speed_factor = 1.0;
    if (volume / (length_mm / speed) > 3.0)
    {
        // Stretches the move to the time the volume needs at 3 mm³/s. For 6 mm³ over 0.8 mm at 40
        // mm/s that is 2 s instead of 0.02 s, a factor of 0.01.
        speed_factor = (length_mm / (volume / 3.0)) / speed;
    }
    const float flow = static_cast<float>(volume / ((width * static_cast<double>(length) / 1000.0 / 1000.0) * height));
    plan.getLatestPathWithConfig(config, PathFillKind::None, -1, flow, 1.0f, false, speed_factor).points.push_back(to);
    plan.last_planned_position = to;
    return true;
}

} // namespace plyra

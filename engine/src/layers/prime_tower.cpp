// PrimeTower: the "nested" prime tower, and the footprint and base geometry
// that the ring prime tower shares with it.
#include "layers/prime_tower.h"

#include "export/gcode_export.h"
#include "plan/layer_plan.h"
#include "settings/max_extruders.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace plyra
{

namespace
{

//! Offsets and positions are 32-bit in the polygon library's calls.
int clampToInt(int64_t value)
{
    // Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647, so an oversized offset
    // keeps its sign and stays huge rather than turning into a shift the other way.
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

//! A first-layer line width: the width times the train's first-layer factor (a ratio), truncated.
coord_t firstLayerWidth(coord_t width, double factor)
{
    // A width of 400 with a factor of 1.25 gives 500. Callers test the result for zero or less
    // before they divide by it or shrink polygons by it in a loop.
    return truncateOr<coord_t>(static_cast<double>(width) * factor, 0);
}

} // namespace

// ---- Geometry shared with the ring tower ----

namespace tower_geometry
{

// Appends one polygon to the outline and sets the centre. In both shapes the tower extends from
// the position towards smaller X and larger Y. With size 20000 at (100000, 50000) it spans X 80000
// to 100000 and Y 50000 to 70000, and its centre is (90000, 60000).
void makeFootprint(const SettingsBaseVirtual& settings, Polygons& outline, IntPoint& centre)
{
    const coord_t size = settings.getSettingInMicrons("prime_tower_size");
    const coord_t x = clampToInt(settings.getSettingInMicrons("prime_tower_position_x"));
    const coord_t y = clampToInt(settings.getSettingInMicrons("prime_tower_position_y"));

    Polygon footprint;
    if (settings.getSettingBoolean("prime_tower_circular"))
    {
        // The halving is done in integers, as it is for the centre below, so an odd size puts the
        // circle and its centre on the same middle.
        const double radius = static_cast<double>(size / 2);
        constexpr double pi = 3.141592653589793;
        for (int i = 0; i < 32; ++i)
        {
            // Each step is a sixteenth of pi, so 32 steps close the circle counter-clockwise.
            // Point 0 lies at the largest X, level with the centre.
            const double angle = (i * 0.03125 + i * 0.03125) * pi;
            footprint.add(IntPoint(static_cast<coord_t>(radius * std::cos(angle) + (static_cast<double>(x) - radius)), static_cast<coord_t>(radius * std::sin(angle) + static_cast<double>(y) + radius)));
        }
    }
    else
    {
        // Counter-clockwise: the position is the corner with the largest X and smallest Y.
        footprint.add(IntPoint(x, y));
        footprint.add(IntPoint(x, y + size));
        footprint.add(IntPoint(x - size, y + size));
        footprint.add(IntPoint(x - size, y));
    }
    outline.add(footprint);
    centre = IntPoint(x - size / 2, y + size / 2);
}

// Both results are indexed by extruder number, then by layer; base_rings holds a list of rings for
// each layer. Without a base they stay as they were passed in, so readers must check their sizes
// before indexing.
void makeBase(const SliceDataStorage& storage, const Polygons& outline, coord_t layer_step, int extruder_count, std::vector<std::vector<std::vector<Polygons>>>& base_rings,
              std::vector<std::vector<Polygons>>& base_outlines)
{
    const coord_t base_size = storage.getSettingInMicrons("prime_tower_base_size");
    const coord_t height = storage.getSettingInMicrons("prime_tower_base_height");
    // A raft turns the base on even when prime_tower_brim_enable is off.
    const bool base_enabled = storage.getSettingBoolean("prime_tower_brim_enable") || storage.getSettingAsAdhesionType("adhesion_type") == EAdhesionType::RAFT;
    if (! base_enabled || base_size <= 0 || height <= 0)
    {
        return;
    }
    const double magnitude = storage.getSettingAsNumber("prime_tower_base_curve_magnitude");
    if (layer_step <= 0)
    {
        logWarning("The prime tower base needs a positive layer_height, not %lld microns; the tower gets no base.\n", static_cast<long long>(layer_step));
        return;
    }

    const MeshGroup& group = *storage.meshgroup;
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        const coord_t width = train.prime_tower_line_width;
        const coord_t width_0 = firstLayerWidth(width, train.initial_layer_line_width_factor);
        // Both entries are added before the width check, so an extruder that is left out still has
        // an empty slot and the later ones keep their index.
        base_outlines.emplace_back();
        base_rings.emplace_back();
        if (width <= 0 || width_0 <= 0)
        {
            // The ring count is the base width divided by the line width.
            logWarning("The prime tower base of extruder %d needs a positive prime_tower_line_width (%lld and %lld microns on the first layer); it is left out.\n", extruder_nr,
                       static_cast<long long>(width), static_cast<long long>(width_0));
            continue;
        }
        // Here u is the height of the layer's bottom above the tower's foot: a base height of 1000
        // with a step of 200 gives five layers, at 0 to 800. Staying below the height keeps the
        // base of the power above zero.
        for (coord_t u = 0; u < height; u += layer_step)
        {
            const coord_t layer_width = u == 0 ? width_0 : width;
            // The base narrows with height along a power curve. With size 8000, height 4000 and
            // magnitude 4, u = 1000 leaves 8000 * 0.75^4 = 2531 microns, which holds 6 whole rings
            // of 400; the remainder is dropped.
            const double profile = static_cast<double>(base_size) * std::pow(1.0 - static_cast<double>(u) / static_cast<double>(height), magnitude);
            const coord_t ring_count = std::min<coord_t>(truncateOr<coord_t>(profile, 0) / layer_width, std::numeric_limits<int>::max());
            // Ends the list instead of skipping a layer, so that an entry's index remains its
            // layer number and the list's length tells where the base stops.
            if (ring_count <= 0)
            {
                break;
            }
            base_outlines.back().push_back(outline.offset(clampToInt(layer_width * ring_count)));

            std::vector<Polygons> rings;
            rings.push_back(outline.offset(clampToInt(width_0 / 2)));
            for (coord_t ring = 1; ring < ring_count; ++ring)
            {
                rings.push_back(rings.back().offset(clampToInt(width)));
            }
            // The rings were grown outwards, each from the one before. Reversing them puts the
            // outermost first, the order in which addRingsToLayer hands them to the plan.
            std::reverse(rings.begin(), rings.end());
            base_rings.back().push_back(std::move(rings));
        }
    }
}

// Finds a point outside the tower by extending the line from the inner point through the location.
// For a nozzle of 400 it asks for an inner point 600 inside and returns a point 800 beyond the
// location.
IntPoint approachPoint(const ClosestPolygonPoint& location, coord_t nozzle_size, IntPoint& inner)
{
    inner = PolygonUtils::moveInsideAtCorner(location, nozzle_size * 3 / 2);
    const IntPoint out = location.location - inner;
    // A direction of length zero points along +X.
    return location.location + (vSize(out) == 0 ? IntPoint(2 * nozzle_size, 0) : normal(out, 2 * nozzle_size));
}

} // namespace tower_geometry

// ---- The nested tower ----

PrimeTower::PrimeTower(const SliceDataStorage& storage)
{
    // Read in this order so that a disabled tower asks for nothing more.
    enabled = storage.getSettingBoolean("prime_tower_enable") && storage.getSettingAsCount("prime_tower_line_count") > 0 && storage.getSettingInMicrons("prime_tower_size") > 10;
    MeshGroup& group = *storage.meshgroup;
    extruder_count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    if (extruder_count < 1)
    {
        enabled = false;
    }
    // Number order is only the starting value; generateOutline replaces it once the outer wall's
    // extruder is known.
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        extruder_order.push_back(extruder_nr);
    }
    if (enabled && extruder_count == 1)
    {
        // The single extruder is listed twice because later code reads extruder_order[1] and
        // addRingsToLayer refuses an order shorter than two.
        extruder_order = { 0, 0 };
    }
    raft_skin_differs = extruder_order.size() >= 2 && storage.getSettingAsAdhesionType("adhesion_type") == EAdhesionType::RAFT && group.raft_skin_extruder_nr != extruder_order[1];

    if (enabled)
    {
        height_type = storage.getSettingAsPrimeTowerHeightType("prime_tower_height_type");
        // These lists stay empty for a disabled tower. addToGcode returns before reading them, and
        // pointsReachedOutside checks the size first.
        for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
        {
            const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
            wipe_enabled_per_extruder.push_back(train.getSettingBoolean("prime_tower_wipe_enabled"));
            nozzle_size_per_extruder.push_back(train.getSettingInMicrons("machine_nozzle_size"));
        }
    }
}

// Must run before the rings, start locations and base are made, since they are all derived from
// the outline, and the rings also follow extruder_order. Run it once: the footprint is appended,
// so a second call would add another polygon.
void PrimeTower::generateOutline(const SliceDataStorage& storage)
{
    if (! enabled)
    {
        return;
    }
    int outer = storage.getSettingAsCount("wall_0_extruder_nr");
    // An extruder number outside the printer's range, such as -1, falls back to extruder 0. With
    // three extruders and outer = 1 the order becomes 1, 0, 2.
    if (outer < 0 || outer > extruder_count - 1)
    {
        outer = 0;
    }
    if (extruder_count == 1)
    {
        extruder_order = { 0, 0 };
    }
    else
    {
        // The outer wall's extruder outermost, then every other extruder in
        // number order, so that each extruder gets its own rings.
        extruder_order = { outer };
        for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
        {
            if (extruder_nr != outer)
            {
                extruder_order.push_back(extruder_nr);
            }
        }
    }
    tower_geometry::makeFootprint(storage, outline, centre);
    wipe_point = centre;
}

// Works from the outline inwards in extruder_order. The two insets carry the depth already used,
// one in normal line widths and one in first-layer widths, so each extruder starts inside the
// rings of those before it.
void PrimeTower::generateRings(const SliceDataStorage& storage)
{
    const MeshGroup& group = *storage.meshgroup;
    // Slots are chosen by extruder number, not by position in the order. A single extruder, listed
    // twice, collects the rings of both passes in slot 0.
    rings_per_extruder.assign(extruder_order.size(), TowerPattern());
    coord_t inset = 0;
    coord_t inset_0 = 0;
    bool first = true;
    for (const int extruder_nr : extruder_order)
    {
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        const coord_t width = train.prime_tower_line_width;
        const coord_t width_0 = firstLayerWidth(width, train.initial_layer_line_width_factor);
        const int line_count = train.getSettingAsCount("prime_tower_line_count");

        // The gap before an extruder's rings grows with its number.
        if (width <= 400)
        {
            // Extruder 2 with a width of 400 adds a gap of 400, and extruder 0 adds none. Above a
            // width of 400 the gap stays at 200 per extruder number, the value this formula
            // reaches at 400.
            inset += truncateOr<coord_t>(extruder_nr * width * 0.5, 0);
            inset_0 += truncateOr<coord_t>(extruder_nr * width_0 * 0.5, 0);
        }
        else
        {
            inset += extruder_nr * 200;
            inset_0 += extruder_nr * 200;
        }

        TowerPattern first_layer;
        if (width <= 0 || width_0 <= 0)
        {
            // Rings one width apart would never end the first layer's fill.
            logWarning("The prime tower rings of extruder %d need a positive prime_tower_line_width (%lld and %lld microns on the first layer); they are left out.\n", extruder_nr,
                       static_cast<long long>(width), static_cast<long long>(width_0));
            first_layer_rings.push_back(std::move(first_layer));
            first = false;
            continue;
        }

        coord_t ring_count = 0;
        for (int ring_idx = 0; ring_idx < line_count; ++ring_idx)
        {
            // The half width puts the line's outer edge, not its middle, on the boundary. At inset
            // 0 and width 400 the rings run 200, 600 and 1000 inside the outline.
            const Polygons ring = outline.offset(clampToInt(-(width / 2) - inset - ring_idx * width));
            rings_per_extruder[static_cast<size_t>(extruder_nr)].polygons.add(ring);
            if (first)
            {
                first_layer.polygons.add(outline.offset(clampToInt(-(width_0 / 2) - inset_0 - ring_idx * width_0)));
            }
            // The footprint is used up. Leaving before the count goes up means the inset grows
            // only by rings that exist.
            if (ring.empty())
            {
                break;
            }
            ++ring_count;
        }
        if (! first)
        {
            // The inner extruders fill the rest of the footprint on the first layer.
            Polygons ring = outline.offset(clampToInt(-inset_0)).offset(clampToInt(-(width_0 / 2)));
            // Ends because each pass shrinks the ring by a width already checked to be positive,
            // until nothing is left.
            while (! ring.empty())
            {
                first_layer.polygons.add(ring);
                ring = ring.offset(clampToInt(-width_0));
            }
        }
        first_layer_rings.push_back(std::move(first_layer));
        first = false;
        // Two rings of 400 move the next extruder 800 further in, before its own gap is added.
        inset += ring_count * width;
        inset_0 += ring_count * width_0;
    }

    // Builds, for each position in the order, a pattern that covers the entire footprint with that
    // extruder's lines alone, for first layers on which one extruder prints the whole tower.
    for (const int extruder_nr : extruder_order)
    {
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        const coord_t width_0 = firstLayerWidth(train.prime_tower_line_width, train.initial_layer_line_width_factor);
        TowerPattern fill;
        if (width_0 <= 0)
        {
            logWarning("The prime tower's first layer of extruder %d needs a positive prime_tower_line_width (%lld microns); it is left out.\n", extruder_nr, static_cast<long long>(width_0));
            // The empty pattern holds this position's place, as the one-extruder case in
            // addRingsToLayer picks entries 0 and 1 by position.
            first_layer_fill.push_back(std::move(fill));
            continue;
        }
        for (Polygons ring = outline.offset(clampToInt(-(width_0 / 2))); ! ring.empty(); ring = ring.offset(clampToInt(-width_0)))
        {
            fill.polygons.add(ring);
        }
        first_layer_fill.push_back(std::move(fill));
    }
}

void PrimeTower::placeStartLocations()
{
    // Without a footprint there is no vertex to start from. start_locations then stays empty, and
    // addToGcode goes to the rings without an approach travel.
    if (outline.empty() || outline[0].empty())
    {
        return;
    }
    const PolygonsPointIndex start(&outline, 0, 0);
    // A negative count is raised to 0 before the cast, which would otherwise turn -1 into over
    // four billion points.
    PolygonUtils::spreadDots(start, start, static_cast<unsigned int>(std::max(0, start_location_count)), start_locations);
}

void PrimeTower::generateBase(const SliceDataStorage& storage)
{
    // Stepping by the layer height makes entry n of each list belong to layer n.
    tower_geometry::makeBase(storage, outline, storage.layer_height, extruder_count, base_rings, base_outlines);
}

void PrimeTower::excludeFromSupport(SliceDataStorage& storage) const
{
    std::vector<SupportLayer>& layers = storage.support.supportLayers;
    // Stops one layer above the last multi-extruder layer, the limit addToGcode applies to a
    // NORMAL tower: with 10 as the last, layers 0 to 11 are cleared. The sum is 64-bit so that
    // adding 1 cannot overflow.
    for (size_t layer_idx = 0; layer_idx < layers.size() && static_cast<int64_t>(layer_idx) <= int64_t(storage.last_multi_extruder_layer) + 1; ++layer_idx)
    {
        // Uses the wider base where the layer has one, and the plain footprint above it.
        const Polygons& area = ! base_outlines.empty() && base_outlines[0].size() > layer_idx ? base_outlines[0][layer_idx] : outline;
        const Polygons outside = area.getOutsidePolygons();
        if (outside.empty())
        {
            continue;
        }
        layers[layer_idx].excludeAreasFromSupportInfillAreas(outside, AABB(outside));
    }
}

// Adds the tower's part for the new extruder to the layer, at most once per extruder and layer:
// approach travel, rings, then the wipe of the previous nozzle.
void PrimeTower::addToGcode(const SliceDataStorage& storage, LayerPlan& plan, const GCodeExport& gcode, int prev_extruder, int new_extruder) const
{
    const int layer_nr = plan.layer_nr;
    // Layers below 0 get no tower. The range checks must come before the flag is read, because the
    // extruder number is the index into that list.
    if (! enabled || layer_nr < 0 || new_extruder < 0 || new_extruder >= extruder_count || static_cast<size_t>(new_extruder) >= plan.has_prime_tower_planned_per_extruder.size()
        || plan.has_prime_tower_planned_per_extruder[static_cast<size_t>(new_extruder)])
    {
        return;
    }
    if (height_type == EPrimeTowerHeightType::NORMAL && int64_t(layer_nr) > int64_t(storage.last_multi_extruder_layer) + 1)
    {
        return;
    }

    const bool prev_valid = prev_extruder >= 0 && prev_extruder < extruder_count;
    // The previous extruder's setting decides, since it is that nozzle which gets wiped. The
    // validity test comes first because -1 or a number out of range would index outside the list.
    const bool post_wipe = prev_valid && wipe_enabled_per_extruder[static_cast<size_t>(prev_extruder)] && prev_extruder != new_extruder && layer_nr != 0;

    // With 10 locations on layer 7, extruder 0 starts at location 7 and extruder 1 at 14 % 10 = 4.
    // The emptiness test also prevents a remainder by zero.
    if (layer_nr != 0 && ! start_locations.empty())
    {
        // The start point moves around the tower from layer to layer and differs per extruder.
        const int64_t location_idx = ((int64_t(new_extruder) + 1) * layer_nr) % static_cast<int64_t>(start_locations.size());
        IntPoint inner;
        const IntPoint start = tower_geometry::approachPoint(start_locations[static_cast<size_t>(location_idx)], nozzle_size_per_extruder[static_cast<size_t>(new_extruder)], inner);
        plan.addTravel(start);
    }

    addRingsToLayer(plan, new_extruder);

    if (post_wipe)
    {
        // Shifts the target by the difference between the nozzle offsets, to bring the previous
        // nozzle to the wipe point while the new extruder is active. With X offsets of 18000 and
        // 0, a wipe point at 90000 becomes a travel to 72000.
        plan.addTravel(wipe_point - gcode.getExtruderAttributes(prev_extruder).nozzle_offset + gcode.getExtruderAttributes(new_extruder).nozzle_offset);
    }
    plan.has_prime_tower_planned_per_extruder[static_cast<size_t>(new_extruder)] = true;
}

// Lists the approach point for every start location, through the same calculation as addToGcode,
// so it covers whichever one a layer picks. An extruder without a stored nozzle size gives an
// empty list.
std::vector<IntPoint> PrimeTower::pointsReachedOutside(int extruder) const
{
    std::vector<IntPoint> points;
    if (extruder < 0 || static_cast<size_t>(extruder) >= nozzle_size_per_extruder.size())
    {
        return points;
    }
    for (const ClosestPolygonPoint& location : start_locations)
    {
        IntPoint inner;
        points.push_back(tower_geometry::approachPoint(location, nozzle_size_per_extruder[static_cast<size_t>(extruder)], inner));
    }
    return points;
}

void PrimeTower::addRingsToLayer(LayerPlan& plan, int extruder) const
{
    if (extruder < 0 || extruder_order.size() < 2 || static_cast<size_t>(extruder) >= plan.configs_storage.prime_tower_config_per_extruder.size())
    {
        return;
    }
    const size_t extruder_idx = static_cast<size_t>(extruder);
    const std::vector<int>& layer_extruders = plan.extruder_order;
    // Static, so that a reference or pointer to it remains valid after the lambda returns. An
    // index past the end then means printing nothing instead of reading outside the list.
    static const TowerPattern nothing;
    const auto entry = [](const std::vector<TowerPattern>& patterns, size_t idx) -> const TowerPattern& { return idx < patterns.size() ? patterns[idx] : nothing; };

    const TowerPattern* pattern = &nothing;
    if (plan.layer_nr == 0 && layer_extruders.size() != 1)
    {
        if (! raft_skin_differs)
        {
            pattern = &entry(first_layer_rings, extruder_idx);
        }
        else if (extruder != extruder_order[0])
        {
            return; // the first extruder fills the whole first layer of the tower
        }
        else
        {
            pattern = &entry(first_layer_fill, extruder_idx);
        }
    }
    else if (plan.layer_nr == 0)
    {
        // One extruder prints this first layer alone, so it fills the whole footprint. If it is
        // neither first nor second in the order, the pattern stays empty.
        if (layer_extruders[0] == extruder_order[1])
        {
            pattern = &entry(first_layer_fill, 1);
        }
        else if (layer_extruders[0] == extruder_order[0])
        {
            pattern = &entry(first_layer_fill, 0);
        }
    }
    else
    {
        pattern = &entry(rings_per_extruder, extruder_idx);
    }

    const GCodePathConfig& config = plan.configs_storage.prime_tower_config_per_extruder[extruder_idx];
    // Only the first extruder in the order prints the base, and it does so before its tower rings.
    // Layers above the base have no entry and are skipped by the size check.
    if (extruder == extruder_order[0] && extruder_idx < base_rings.size() && plan.layer_nr >= 0 && static_cast<size_t>(plan.layer_nr) < base_rings[extruder_idx].size())
    {
        for (const Polygons& rings : base_rings[extruder_idx][static_cast<size_t>(plan.layer_nr)])
        {
            plan.addPolygonsByOptimizer(rings, -1, config);
        }
    }
    plan.addPolygonsByOptimizer(pattern->polygons, -1, config);
    plan.addLinesByOptimizer(pattern->lines, -1, config, PathFillKind::Lines, false, 0, 1.0f, std::nullopt, -1.0);

    // Keeps the tower whole on layers where the second extruder does not print.
    if (layer_extruders.size() == 1 && plan.layer_nr != 0 && extruder != extruder_order[1])
    {
        // These rings are printed with the current extruder's config, not the second's. A
        // single-extruder printer does not get here, because its extruder equals extruder_order[1]
        // and slot 0 already holds both sets.
        const TowerPattern& second = entry(rings_per_extruder, static_cast<size_t>(extruder_order[1]));
        plan.addPolygonsByOptimizer(second.polygons, -1, config);
        plan.addLinesByOptimizer(second.lines, -1, config, PathFillKind::Lines, false, 0, 1.0f, std::nullopt, -1.0);
    }
}

} // namespace plyra

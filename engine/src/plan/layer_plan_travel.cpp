// LayerPlan travel planning: extruder switches, combed travels, retraction and hop decisions, primes.
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "plan/layer_plan.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"
#include "geometry/polygon_utils.h"
#include "utils/slice_abandoned.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <string>

namespace plyra
{
namespace
{

//! Whether the travel from \p a to \p b is longer than \p limit: either axis, or the squared length.
bool longerThan(const IntPoint& a, const IntPoint& b, coord_t limit)
{
    // The work is done in double so that squaring a long distance cannot overflow an integer. The
    // axis tests settle the plain cases and the squared length settles diagonals: with a limit of
    // 1500, a move of (1000, 1200) passes both axis tests, but 2,440,000 exceeds 2,250,000, so it
    // counts as longer. A length exactly at the limit does not.
    const IntPoint diff = b - a;
    const double abs_x = std::abs(static_cast<double>(diff.X));
    const double abs_y = std::abs(static_cast<double>(diff.Y));
    const double lim = static_cast<double>(limit);
    return abs_x > lim || abs_y > lim || vSize2f(diff) > lim * lim;
}

constexpr int64_t move_inside_max_dist2 = 2000 * 2000; //!< a position farther than 2 mm from the boundary is not moved
// In microns, so the prime travel of planPrime goes 10 mm along Y.
constexpr coord_t prime_offset_y = 10000;

} // namespace

// Returns false when the extruder is already active, and true after a switch. The order matters:
// the travel to the end position is planned with the old extruder's settings and into its plan,
// and just then are the plan and the settings pointers exchanged.
bool LayerPlan::setExtruder(int extruder)
{
    if (extruder == getExtruder())
    {
        return false;
    }
    const int extruder_count = static_cast<int>(configs_storage.travel_config_per_extruder.size());
    // Checked before any member changes, so a bad number leaves the plan as it was. addTravel
    // indexes travel_config_per_extruder with the extruder number without a check of its own.
    if (extruder < 0 || extruder >= extruder_count)
    {
        logError("Layer %d switches to extruder %d, but there are %d extruders\n", layer_nr, extruder, extruder_count);
        throw SliceAbandoned("layer plan: no extruder " + std::to_string(extruder));
    }
    // The end position counts as outside the part. This has to come before the addTravel calls
    // below, which hand is_inside to the comb as the state of the destination and then store it in
    // was_inside.
    is_inside = false;

    // An extruder plan that holds nothing yet is taken over as it is: the
    // extruder it was made for never printed here, so it has no end position
    // to go to.
    ExtruderPlan& current = extruder_plans.back();
    if (current.paths.empty() && current.inserts.empty())
    {
        current.extruder_nr = extruder;
        // The per-extruder lists may be shorter than the number of extruders, and a null pointer
        // then stands for no settings. The pointers refer to elements of those vectors, so the
        // vectors must not reallocate while the plan is in use.
        current.fan_speed_layer_time_settings = static_cast<size_t>(extruder) < fan_speed_layer_time_settings_per_extruder.size() ? &fan_speed_layer_time_settings_per_extruder[extruder] : nullptr;
        current.retraction_config = static_cast<size_t>(extruder) < storage.retraction_settings_per_extruder.size() ? &storage.retraction_settings_per_extruder[extruder] : nullptr;
    }
    else
    {
        // Bound before the settings pointers change further down, so the end position is read from
        // the extruder being left.
        const SettingsBaseVirtual& old_train = extruderSettings();
        // Evaluated anew at each use, because a relative end position counts from wherever the
        // last travel ended. From (1000, 0), a previous end of (500, 0) and an end of (200, 0)
        // lead to (1500, 0) and then to (1700, 0).
        auto end_offset = [&]() {
            return old_train.getSettingBoolean("machine_extruder_end_pos_abs")
                     ? IntPoint(old_train.getSettingInMicrons("machine_nozzle_offset_x"), old_train.getSettingInMicrons("machine_nozzle_offset_y"))
                     : getLastPlannedPositionOrStartingPosition();
        };
        // Matches the digits anywhere in the machine name. Such a machine passes through one more
        // position before the end position proper.
        if (storage.getSettingString("machine_name").find("730") != std::string::npos)
        {
            const IntPoint prev_end(old_train.getSettingInMicrons("machine_extruder_prev_end_pos_x"), old_train.getSettingInMicrons("machine_extruder_prev_end_pos_y"));
            addTravel(prev_end + end_offset());
        }
        const IntPoint end(old_train.getSettingInMicrons("machine_extruder_end_pos_x"), old_train.getSettingInMicrons("machine_extruder_end_pos_y"));
        addTravel(end + end_offset());

        // Always a plan of its own: returning to an earlier extruder must not
        // add to the plan of another one.
        appendExtruderPlan(extruder);
    }

    current_extruder_settings = &storage.meshgroup->getExtruderTrain(extruder);
    current_mesh_extruder_settings = current_extruder_settings;
    const SettingsBaseVirtual& new_train = extruderSettings();
    const IntPoint start(new_train.getSettingInMicrons("machine_extruder_start_pos_x"), new_train.getSettingInMicrons("machine_extruder_start_pos_y"));
    // A relative start counts from the last planned position, which after an ordinary switch is
    // the end position just travelled to. An absolute start uses the nozzle offset of the new
    // extruder.
    const IntPoint start_offset = new_train.getSettingBoolean("machine_extruder_start_pos_abs")
                                    ? IntPoint(new_train.getSettingInMicrons("machine_nozzle_offset_x"), new_train.getSettingInMicrons("machine_nozzle_offset_y"))
                                    : getLastPlannedPositionOrStartingPosition();
    // Sets the position without planning a travel. Since it now holds a value, the next addTravel
    // measures from here and does not treat itself as the first travel of the layer.
    last_planned_position = start + start_offset;
    return true;
}

// Decides on retraction and hop in stages: the first travel of a layer, a forced retraction, a
// combed route, and last a direct travel when no combed route was used. The destination itself is
// then appended by addTravelSimple. The returned reference points into the path vector, so use it
// before another path is added.
GCodePath& LayerPlan::addTravel(const IntPoint& p, bool force_retract, coord_t z_override)
{
    const SettingsBaseVirtual& train = extruderSettings();
    const GCodePathConfig& travel_config = configs_storage.travel_config_per_extruder[getExtruder()];

    // Right after an extruder switch (nothing planned for the new extruder
    // yet) the nozzle may hop straight over instead of combing.
    const bool first_path_of_switched_extruder = extruder_plans.back().paths.empty() && (extruder_plans.size() > 1 || getExtruder() != layer_start_extruder);

    // Paths are addressed by index: appending a path may move the others.
    getLatestPathWithConfig(travel_config, PathFillKind::None, 0, 1.0f, 1.0f, false, 1.0);
    const size_t path_idx = extruder_plans.back().paths.size() - 1;
    auto path = [&]() -> GCodePath& { return extruder_plans.back().paths[path_idx]; };

    const bool hop = train.getSettingBoolean("retraction_hop_enabled");
    bool bypass_combing = first_path_of_switched_extruder && train.getSettingBoolean("retraction_hop_after_extruder_switch");
    const bool retraction_enable = train.getSettingBoolean("retraction_enable");
    const coord_t min_travel = retractionMinTravelDistance();

    // Kept as a copy because combing and moving inside both change last_planned_position, while
    // the direct-travel test below needs the distance from where this call began. It is empty for
    // the first travel of a layer, which therefore skips that test.
    const std::optional<IntPoint> position_at_entry = last_planned_position;
    bool is_first_travel_of_layer = false;
    if (! last_planned_position)
    {
        first_travel_destination = p;
        first_travel_destination_is_inside = is_inside;
        if (layer_nr == 0 && retraction_enable && hop)
        {
            path().retract = true;
            path().perform_z_hop = true;
        }
        forceNewPathStart();
        is_first_travel_of_layer = true;
        // Combing dereferences last_planned_position, which is still empty here.
        bypass_combing = true;
    }
    else if (force_retract && longerThan(*last_planned_position, p, min_travel))
    {
        path().retract = true;
        // With a comb the hop is left open at this point. The direct-travel branch sets it if no
        // combed route is used.
        if (! comb)
        {
            path().perform_z_hop = hop;
        }
    }

    bool combed = false;
    if (comb && ! bypass_combing)
    {
        CombLegs legs;
        // Dividing and multiplying by two in integers rounds down to an even number: 401 becomes
        // 400.
        const coord_t straight_limit = train.getSettingInMicrons("machine_nozzle_tip_outer_diameter") / 2 * 2;
        const IntPoint from = *last_planned_position;
        combed = comb->calc(train, from, p, legs, was_inside, is_inside, straight_limit);
        if (combed)
        {
            // Two or more legs mean a retraction whatever the legs are like. The finer tests below
            // matter for a single leg.
            bool retract = path().retract || legs.size() >= 2;
            if (! retract)
            {
                retract = legs.through_air;
                for (const CombLeg& leg : legs)
                {
                    retract = retract || leg.cross_boundary;
                }
                // A straight leg from here to there that crosses no wall is no reason to retract.
                if (legs.size() == 1 && ! legs[0].cross_boundary && legs[0].points.size() == 2 && legs[0].points[0] == from && legs[0].points[1] == p)
                {
                    retract = false;
                }
            }
            if (legs.size() == 1)
            {
                // Counts from the start through the leg's points to the destination. Ends repeated
                // in the leg add zero. From (0, 0) by (3000, 0) to (3000, 4000) gives 7000, which
                // retracts with a maximum of 5000. A maximum of 0 turns the test off.
                coord_t combed_length = 0;
                IntPoint previous = from;
                for (const IntPoint& point : legs[0].points)
                {
                    combed_length += vectorLength(point - previous);
                    previous = point;
                }
                combed_length += vectorLength(p - previous);
                const coord_t max_distance = storage.getSettingInMicrons("retraction_combing_max_distance");
                if (max_distance > 0 && retraction_enable && combed_length > max_distance)
                {
                    retract = true;
                }
            }
            // comb_start and comb_end form a half-open range of point indices. Points already in
            // the path lie before it, and the destination, appended later, lies after it.
            path().comb_start = static_cast<int>(path().points.size());
            for (const CombLeg& leg : legs)
            {
                // An empty leg has no last point to take as the new position.
                if (leg.points.empty())
                {
                    continue;
                }
                path().points.insert(path().points.end(), leg.points.begin(), leg.points.end());
                path().retract = retract;
                last_planned_position = leg.points.back();
            }
            path().comb_end = static_cast<int>(path().points.size());
        }
    }

    // Reached when there is no comb, when it was bypassed or when it found no route. A travel
    // within the minimum distance goes straight without a retraction being added here.
    if (! combed && position_at_entry && longerThan(*position_at_entry, p, min_travel))
    {
        if (was_inside)
        {
            const bool several_walls = train.getSettingAsCount("wall_line_count") > 1;
            // The width of the wall nearest the infill sets how far to move in: the inner wall
            // width with two or more walls, otherwise the outer one. On the first layer it is
            // scaled, so 400 with a factor of 1.5 moves in by 600.
            coord_t innermost_wall_width = train.getSettingInMicrons(several_walls ? "wall_line_width_x" : "wall_line_width_0");
            if (layer_nr == 0)
            {
                innermost_wall_width = static_cast<coord_t>(static_cast<double>(innermost_wall_width) * train.getSettingAsRatio("initial_layer_line_width_factor"));
            }
            moveInsideCombBoundary(innermost_wall_width);
        }
        path().retract = true;
        path().perform_z_hop = hop;
    }

    // The path is passed explicitly, so the destination joins the path this call began with, even
    // though moving inside may have forced a new path start.
    GCodePath& result = addTravelSimple(p, &path(), PrintFeatureType::Travel);
    if (z_override > 0)
    {
        result.z_override = z_override;
    }
    if (is_first_travel_of_layer)
    {
        result.is_first_travel = true;
    }
    // The destination of this travel is the start of the next one, so its inside state is carried
    // over for the next comb calculation.
    was_inside = is_inside;
    return result;
}

// Appends one point without combing or distance checks. With a null path it takes the latest path
// of the travel configuration. It is also how wipes are planned, with the kind selecting the
// retraction handling.
GCodePath& LayerPlan::addTravelSimple(const IntPoint& p, GCodePath* path, PrintFeatureType kind)
{
    // Read before the position is updated at the end, after which the first travel could no longer
    // be recognised.
    const bool is_first_travel_of_layer = ! last_planned_position;
    if (is_first_travel_of_layer)
    {
        first_travel_destination = p;
        first_travel_destination_is_inside = is_inside;
    }
    if (! path)
    {
        path = &getLatestPathWithConfig(configs_storage.travel_config_per_extruder[getExtruder()], PathFillKind::None, 0, 1.0f, 1.0f, false, 1.0);
    }
    if (is_first_travel_of_layer)
    {
        path->is_first_travel = true;
    }
    if (kind != PrintFeatureType::Travel)
    {
        if (kind != path->travel_kind)
        {
            path->travel_kind_set = true;
            path->travel_kind = kind;
        }
        if (kind == PrintFeatureType::WipeTravel || kind == PrintFeatureType::WipeTravelSecond)
        {
            const EWipeRetractionMode mode = extruderSettings().getSettingAsWipeRetractionMode("wipe_retraction_mode");
            if (mode == EWipeRetractionMode::RETRACT_WHILE_WIPING || mode == EWipeRetractionMode::RETRACT_BEFORE_WIPING)
            {
                path->retract = true;
            }
            path->retraction_variant = kind == PrintFeatureType::WipeTravel ? 4 : 5;
        }
    }
    // The point and the position are updated together, so that the next move is measured from the
    // real end of this path.
    path->points.push_back(p);
    last_planned_position = p;
    return *path;
}

// Plans a short travel into the comb boundary, at the given distance, from the current position.
// If no boundary is near enough, or the point found is not usable, nothing is planned and the
// position stays as it is.
void LayerPlan::moveInsideCombBoundary(coord_t distance, const Polygons* part)
{
    IntPoint p = getLastPlannedPositionOrStartingPosition();
    // Clamped first, because casting a larger coord_t to int would change its value.
    const int dist = static_cast<int>(std::clamp<coord_t>(distance, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    // A plate of many small parts is moved into after each part: looking
    // only at the boundaries near the point keeps that linear in the parts.
    if (! comb_boundary_boxes && comb_boundary_minimum.size() > 32)
    {
        std::vector<AABB> boxes;
        boxes.reserve(comb_boundary_minimum.size());
        for (std::size_t poly_idx = 0; poly_idx < comb_boundary_minimum.size(); ++poly_idx)
        {
            boxes.emplace_back(comb_boundary_minimum[poly_idx]);
        }
        comb_boundary_boxes = std::make_unique<BoxGridIndex>(std::move(boxes));
    }
    // The second pass starts from the point the first one produced.
    for (int pass = 0; pass < 2; ++pass)
    {
        const unsigned int moved = comb_boundary_boxes ? PolygonUtils::moveInside(comb_boundary_minimum, *comb_boundary_boxes, p, dist, move_inside_max_dist2)
                                                       : PolygonUtils::moveInside(comb_boundary_minimum, p, dist, move_inside_max_dist2);
        if (moved == NO_INDEX)
        {
            return;
        }
    }
    // A part too thin to hold a boundary of its own finds the nearest other
    // part's, across the air: the next travel starts where the nozzle is.
    if ((comb_boundary_boxes ? PolygonUtils::inside(comb_boundary_minimum, *comb_boundary_boxes, p, false) : comb_boundary_minimum.inside(p, false)) && (part == nullptr || part->inside(p, false)))
    {
        addTravelSimple(p);
        forceNewPathStart();
    }
}

// The path start is forced before and after, so the prime flag and the cleared retraction apply to
// this one travel and do not spread to its neighbours.
void LayerPlan::planPrime()
{
    forceNewPathStart();
    const IntPoint p = getLastPlannedPositionOrStartingPosition() + IntPoint(0, prime_offset_y);
    GCodePath& prime = addTravelSimple(p);
    prime.retract = false;
    prime.perform_prime = true;
    forceNewPathStart();
}

} // namespace plyra

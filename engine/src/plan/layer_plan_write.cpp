// Writing a layer plan: the layer head, extruder plans, printing paths, travels and the model/support switch code.
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "export/gcode_export.h"
#include "export/gcode_flavor_rules.h"
#include "export/gcode_number_format.h"
#include "plan/layer_plan.h"
#include "plan/merge_infill_lines.h"
#include "settings/settings_base.h"
#include "storage/slice_data_storage.h"
#include "utils/checked_conversion.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <ostream>
#include <string>

namespace plyra
{
namespace
{

constexpr int64_t travel_acceleration_min_length2 = 20000LL * 20000LL; //!< travels longer than 20 mm get the travel acceleration
constexpr coord_t between_walls_max_distance = 10000; //!< a between-walls travel shorter than this uses its own speed, acceleration and jerk
// Microns, so 3 mm up and, with the constant below, 20 mm sideways. Both are used when a small
// layer has to wait at its end, so that the hot nozzle doesn't stand on the print while it cools.
constexpr coord_t lift_head_height = 3000;
constexpr coord_t lift_head_move_away = 20000;
constexpr coord_t no_switch_code_end = -10000; //!< the switch code's end position until the code moves the head

bool isPrinting(const GCodePath& path)
{
    // A config with zero line width marks a move without extrusion. Whether a path prints is
    // judged by this width and not by its feature type, and the fan, speed, acceleration and Z
    // decisions in writeGCode all rest on it.
    return path.config->getLineWidth() != 0;
}

bool isSupportWipeFeature(PrintFeatureType type)
{
    switch (type)
    {
    case PrintFeatureType::Support:
    case PrintFeatureType::SupportFill:
    case PrintFeatureType::SupportInterface:
    case PrintFeatureType::SupportRoofSkin:
    case PrintFeatureType::SupportBottomSkin:
        return true;
    default:
        return false;
    }
}

bool isSupportSwitchFeature(PrintFeatureType type)
{
    // The prime tower counts as support when the switch codes are placed, but not when a wipe is
    // chosen, which is why the two predicates are kept apart.
    return isSupportWipeFeature(type) || type == PrintFeatureType::PrimeTower;
}

bool isSkinFeature(PrintFeatureType type)
{
    return type == PrintFeatureType::Skin || type == PrintFeatureType::RoofingSkin || type == PrintFeatureType::FlooringSkin;
}

bool isWipeTravel(PrintFeatureType type)
{
    return type == PrintFeatureType::WipeTravel || type == PrintFeatureType::WipeTravelSecond;
}

//! A setting's speed-like value, with anything not positive read as 0.
double nonNegative(double value)
{
    // The comparison is written so that NaN also ends up as 0, because NaN > 0.0 is false.
    return value > 0.0 ? value : 0.0;
}

//! A cached temperature of a train, or its setting when the cache holds exactly 0.
double cachedOrSetting(const ExtruderTrain& train, double cached, const char* key)
{
    // The exact comparison with 0 is meant: 0 stands for "not cached", so a cached value of any
    // other size, even a negative one, is returned without looking at the setting.
    return cached != 0.0 ? cached : train.getSettingAsNumber(key);
}

int64_t squaredDistance(const IntPoint& a, const IntPoint& b)
{
    return vSize2(b - a);
}

/*!
 * Walks back along \p points (from the last to the first) starting at
 * \p from, appending to \p wipe until \p accumulated reaches \p length.
 * \return whether the wipe length was reached.
 */
bool walkBackForWipe(const std::vector<IntPoint>& points, IntPoint& from, coord_t& accumulated, coord_t length, std::vector<IntPoint>& wipe)
{
    // The caller's from and accumulated are changed in place, so a second call can go on along
    // another list of points where this one stopped. On a false return from is the last point
    // reached and accumulated the distance covered so far.
    for (auto it = points.rbegin(); it != points.rend(); ++it)
    {
        const coord_t distance = vectorLength(*it - from);
        // The last point of the printed path is normally where the nozzle stands, which gives a
        // distance of 0. Skipping it keeps zero-length moves out of the wipe and avoids scaling a
        // vector that has no direction.
        if (distance == 0)
        {
            continue;
        }
        if (accumulated + distance >= length)
        {
            // The last stretch is cut so that the wipe ends at exactly the asked length. With
            // length 2000, nozzle at X 0 and points at X -1500 and X -2500 going back, the first
            // adds 1500 and is taken whole; the second would reach 2500, so a point 500 further
            // on, at X -2000, is added instead.
            wipe.push_back(from + vectorWithLength(*it - from, length - accumulated));
            accumulated = length;
            return true;
        }
        wipe.push_back(*it);
        accumulated += distance;
        from = *it;
    }
    return false;
}

} // namespace

// ---- Model/support switch analysis ----

void LayerPlan::analyseModelSupportSwitch(const GCodeExport& gcode)
{
    // These four members are how the analysis reaches writeTravelPath. They are reset before the
    // early returns below, so a layer that doesn't qualify gets no switch code from values left by
    // an earlier analysis. The -1 means there is no path to put a code at.
    model_switch_index = -1;
    support_switch_index = -1;
    end_with_model_code = false;
    end_with_support_code = false;

    // Switch codes between model and support make sense here for a layer printed by a single
    // extruder plan; with more plans the extruder change separates the two. The check also
    // guarantees that extruder_plans.front() exists further down.
    if (storage.getSettingString("machine_key").find("420_boreas") == std::string::npos || extruder_plans.size() != 1)
    {
        return;
    }
    const int extruder = gcode.getExtruderNr();
    // The extruder number is checked against the array's range and the slot against null before
    // the train's material is read, since the exporter may report a number below 0.
    if (extruder < 0 || extruder >= static_cast<int>(MAX_EXTRUDERS) || ! storage.meshgroup->extruders[static_cast<size_t>(extruder)])
    {
        return;
    }
    if (storage.meshgroup->getExtruderTrain(extruder).material_name.find("PEEK") == std::string::npos)
    {
        return;
    }
    if (layer_nr < 0 || layer_nr > storage.layer_count)
    {
        return;
    }

    int first_model = -1;
    int first_support = -1;
    const std::vector<GCodePath>& paths = extruder_plans.front().paths;
    // The loop stops as soon as both a first model path and a first support path are known. Paths
    // that are neither, such as travels, are passed over.
    for (size_t j = 0; j < paths.size() && (first_model < 0 || first_support < 0); ++j)
    {
        const PrintFeatureType type = paths[j].config->type;
        if (first_model < 0 && isModelFeature(type))
        {
            first_model = static_cast<int>(j);
        }
        if (first_support < 0 && isSupportSwitchFeature(type))
        {
            first_support = static_cast<int>(j);
        }
    }
    // The stored index is that of the path before the first model path, which is normally the
    // travel leading to it, because the code is inserted while a travel is written. A feature that
    // starts at path 0 gives -1, the same value as a feature that doesn't occur.
    model_switch_index = first_model >= 0 ? first_model - 1 : -1;
    support_switch_index = first_support >= 0 ? first_support - 1 : -1;

    const bool next_is_model = isModelFeature(static_cast<PrintFeatureType>(next_layer_first_feature));
    const int m = model_switch_index;
    const int s = support_switch_index;
    // The kind that starts later is taken as the one the layer ends with. For travel, support,
    // travel, wall the first support path is 1 and the first model path 3, so s is 0 and m is 2: m
    // > s, the layer ends with model, and support code is needed at its end unless the next layer
    // begins with model.
    if ((m >= 0 && s == -1) || (s >= 0 && m > s))
    {
        end_with_support_code = ! next_is_model; // the layer ends with model
    }
    else if ((m >= 0 && m <= s) || (m == -1 && s >= 0))
    {
        end_with_model_code = next_is_model; // the layer ends with support
    }
}

void LayerPlan::insertSwitchCode(GCodeExport& gcode, int extruder, const std::string& code, GCodePath& travel, int& hop_action, IntPoint& running_position)
{
    // The hop is written before the custom code so that the code runs with the nozzle already
    // lifted. The action is then set to none, or the travel's first move would start the same hop
    // a second time.
    if (travel.retract && travel.perform_z_hop)
    {
        gcode.writeZhopStart();
        hop_action = static_cast<int>(ZHopAction::None);
    }
    gcode.writeUncountedLine(code);
    IntPoint end(no_switch_code_end, no_switch_code_end);
    // The code is free text that may move the head, so the exporter reads it for a final position.
    // The variable end keeps its start value in a coordinate the code leaves alone, which is what
    // the test below looks for.
    gcode.interpretSwitchCode(extruder, code, running_position, end);
    gcode.writeStateAfterInsertedCode(code, false);
    // The custom code may have changed the extruder axis, so the extrusion count starts afresh
    // before the next path is written.
    gcode.resetExtrusionValue();
    // Both coordinates must have been replaced before the position is taken over. Otherwise the
    // planned position stays, and the distance tests later in the travel go on measuring from
    // there.
    if (end.X != no_switch_code_end && end.Y != no_switch_code_end)
    {
        running_position = end;
    }
}

// ---- Travels ----

void LayerPlan::writeTravelPath(GCodeExport& gcode, size_t extruder_plan_idx, size_t path_idx, IntPoint& running_position, double travel_speed, coord_t nozzle_offset_z, coord_t z_overlap)
{
    ExtruderPlan& extruder_plan = extruder_plans[extruder_plan_idx];
    std::vector<GCodePath>& paths = extruder_plan.paths;
    GCodePath& path = paths[path_idx];
    const int extruder = extruder_plan.extruder_nr;

    RetractionAction retraction = RetractionAction::None;
    if (path.is_first_travel && ! is_raft_layer && path_idx + 1 < paths.size())
    {
        // The first travel of a layer that is not a raft layer asks for a prime when a printing
        // path follows directly. If the travel also retracts, the prime request is kept and not
        // replaced by a retraction further down.
        retraction = isPrinting(paths[path_idx + 1]) ? RetractionAction::Prime : RetractionAction::None;
    }
    bool retract_while_travelling = storage.getSettingBoolean("enable_retract_while_traveling");
    const EWipeRetractionMode wipe_mode = storage.getSettingAsWipeRetractionMode("wipe_retraction_mode");
    const double wipe_speed = nonNegative(storage.getSettingInMillimetersPerSecond("wipe_speed"));
    double speed = travel_speed;
    // The hop action shares the numbering of the retraction action (retract/start, prime/end, none).
    int hop = static_cast<int>(ZHopAction::None);

    if (path.retract)
    {
        // A wipe path is built here just when the firmware doesn't do the retractions itself and
        // something was written before this travel. It retraces the path just printed, and each of
        // skin, infill and support has its own switch for it.
        if (path_idx > 0 && ! gcode.isFirmwareRetract())
        {
            const GCodePath& before = paths[path_idx - 1];
            const PrintFeatureType before_type = before.config->type;
            const bool wipe = before_type != PrintFeatureType::Travel
                           && ((storage.getSettingBoolean("enable_skin_wipe") && isSkinFeature(before_type)) || (storage.getSettingBoolean("enable_infill_wipe") && before_type == PrintFeatureType::Fill)
                               || (storage.getSettingBoolean("enable_support_wipe") && isSupportWipeFeature(before_type)));
            if (wipe)
            {
                const coord_t wipe_length = storage.getSettingInMicrons("wipe_length");
                IntPoint from = running_position;
                coord_t accumulated = 0;
                path.wipe_points.clear();
                // A path's points are the ends of its moves, so the place where its first move
                // began is missing from them. When the previous path is too short for the wipe,
                // that start, the last point of the path before it, is added as one more stretch.
                // The wipe can still end up shorter than asked.
                if (! walkBackForWipe(before.points, from, accumulated, wipe_length, path.wipe_points) && path_idx >= 2 && ! paths[path_idx - 2].points.empty())
                {
                    walkBackForWipe({ paths[path_idx - 2].points.back() }, from, accumulated, wipe_length, path.wipe_points);
                }
            }
        }
        if (retraction != RetractionAction::Prime)
        {
            retraction = RetractionAction::Retract;
        }
        // A retracting travel either starts a hop or ends one; it doesn't leave the action at
        // none. A travel without a hop thereby also brings down a nozzle that an earlier travel
        // left raised.
        hop = static_cast<int>(path.perform_z_hop ? ZHopAction::Start : ZHopAction::End);
        if (path.travel_kind_set && isWipeTravel(path.travel_kind))
        {
            // For a wipe travel the mode overrides the general setting: retracting before the wipe
            // switches retraction during the move off, retracting while wiping switches it on, and
            // any other mode keeps the setting. The move then runs at the wipe speed.
            if (wipe_mode == EWipeRetractionMode::RETRACT_BEFORE_WIPING)
            {
                retract_while_travelling = false;
            }
            else if (wipe_mode == EWipeRetractionMode::RETRACT_WHILE_WIPING)
            {
                retract_while_travelling = true;
            }
            speed = wipe_speed;
        }
    }
    else
    {
        // Without a retraction the action is either none or prime, and through the shared
        // numbering a prime becomes the end of a hop. This line depends on both enums keeping the
        // same order.
        hop = static_cast<int>(retraction);
    }

    if (! path.wipe_points.empty())
    {
        const coord_t length = path.wipeLength(running_position);
        if (length >= 1)
        {
            gcode.writeRetractionWipe(path.wipe_points, length, wipe_speed, wipe_mode == EWipeRetractionMode::RETRACT_WHILE_WIPING);
            // The wipe has taken care of the retraction, so the travel's first move must not
            // retract again. A wipe shorter than 1 micron isn't written, and then the retraction
            // stays with the travel.
            retraction = RetractionAction::None;
        }
    }

    if (storage.getSettingBoolean("single_extruder_insert_gcode_before_model_support_switch_enable"))
    {
        const std::string model_code = storage.getSettingString("single_extruder_prev_model_code");
        const std::string support_code = storage.getSettingString("single_extruder_prev_support_code");
        const int j = static_cast<int>(path_idx);
        const int m = model_switch_index;
        const int s = support_switch_index;
        // Inside a layer a code is needed where the later kind begins. With s at 0 and m at 2 the
        // model code goes in while path 2, the travel to the first wall, is written; with the
        // order reversed the support code goes in at s. An empty code is skipped, so no hop is
        // forced for it.
        if (m >= 0 && s >= 0)
        {
            if (s < m && j == m && ! model_code.empty())
            {
                insertSwitchCode(gcode, extruder, model_code, path, hop, running_position);
            }
            if (m < s && j == s && ! support_code.empty())
            {
                insertSwitchCode(gcode, extruder, support_code, path, hop, running_position);
            }
        }
        // The code for the start of the next layer goes into the last path of this one, provided
        // that path is a travel, as this method is not called for printing paths. The analysis
        // sets at most one of the two end flags.
        if (path_idx + 1 == paths.size())
        {
            if (end_with_model_code && ! model_code.empty())
            {
                insertSwitchCode(gcode, extruder, model_code, path, hop, running_position);
            }
            if (end_with_support_code && ! support_code.empty())
            {
                insertSwitchCode(gcode, extruder, support_code, path, hop, running_position);
            }
        }
    }

    // The distance is measured to the first point alone, from the position after a possible switch
    // code. This speed replaces the one chosen above, including a wipe speed.
    if (path.between_walls && ! path.points.empty() && vectorLength(path.points.front() - running_position) < between_walls_max_distance)
    {
        // A between-wall speed of 0 would write "F0", a move that never ends on
        // the printer: such a travel keeps the ordinary travel speed.
        const double between_walls_speed = storage.getSettingInMillimetersPerSecond("speed_between_wall_travel");
        if (between_walls_speed > 0.0)
        {
            speed = between_walls_speed;
        }
    }

    const bool wipe_start = isWipeTravel(path.travel_kind) && ! gcode.isFirmwareRetract();
    if (wipe_start)
    {
        gcode.writeWipeStart();
    }

    ZHopAction hop_action = static_cast<ZHopAction>(hop);
    // Without a Z of its own the travel moves at the height the caller has already set in the
    // exporter. With one, each move is given its height explicitly in the other branch.
    if (path.z_override <= 0)
    {
        const double combing_speed = nonNegative(storage.getSettingInMillimetersPerSecond("combing_speed"));
        for (size_t k = 0; k < path.points.size(); ++k)
        {
            const int index = static_cast<int>(k);
            // Both ends of the range belong to it, and an empty range (start not below end) combs
            // nothing. With start 1 and end 3, the moves to points 1, 2 and 3 use the combing
            // speed and the plain variant; point 0 and those after 3 use the travel's own.
            const bool combed = path.comb_start < path.comb_end && path.comb_start <= index && index <= path.comb_end;
            const double move_speed = combed ? combing_speed : speed;
            const RetractionVariant variant = combed ? RetractionVariant::Plain : static_cast<RetractionVariant>(path.retraction_variant);
            // A point where the nozzle already is writes nothing: the retraction
            // and hop planned for the travel go with the first point that moves,
            // or the nozzle would cross air unretracted. A prime is left to the
            // extrusion that follows the travel.
            const bool moved = gcode.writeTravel(path.points[k], move_speed, retraction, hop_action, retract_while_travelling, variant);
            if (moved || retraction == RetractionAction::Prime)
            {
                retraction = RetractionAction::None;
            }
            if (moved)
            {
                hop_action = ZHopAction::None;
            }
        }
    }
    else
    {
        for (const IntPoint& point : path.points)
        {
            gcode.writeTravelWithSeparateZ(point, path.z_override + nozzle_offset_z - z_overlap, speed, retraction, hop_action);
        }
    }

    if (wipe_start)
    {
        gcode.writeWipeEnd();
    }
}

// ---- The whole plan ----

void LayerPlan::writeGCode(GCodeExport& gcode)
{
    std::ostream& out = gcode.getOutputStream();
    // Written as text, never through the stream's own number formatting: a host
    // stream with a locale of its own would otherwise group or comma the number.
    out << ";LAYER:" << std::to_string(layer_nr) << flavorLineEnd(gcode.getFlavor());
    if (bed_temperature)
    {
        gcode.writeBedTemperatureCommand(*bed_temperature, false);
    }

    // The factor is set as a percentage, so 100 becomes 1.0 and a negative value turns the offset
    // off by becoming 0.
    const double offset_factor = nonNegative(storage.getSettingAsNumber("flow_rate_extrusion_offset_factor")) / 100.0;
    gcode.setFlowRateExtrusionSettings(storage.getSettingAsNumber("flow_rate_max_extrusion_offset"), offset_factor);
    gcode.setCurrentLayerZ(z);

    const bool acceleration_enabled = storage.getSettingBoolean("acceleration_enabled");
    const bool jerk_enabled = storage.getSettingBoolean("jerk_enabled");
    const bool look_ahead = storage.getSettingBoolean("enable_speed_look_ahead");
    // BFB writes every move through its own straight-move form, which has no arc.
    const bool arc_fitting = storage.getSettingBoolean("enable_arc_fitting") && gcode.getFlavor() != GCodeFlavor::BFB;
    const double layer_height = static_cast<double>(storage.getSettingInMicrons("layer_height")); // N
    const coord_t layer_height_um = static_cast<coord_t>(layer_height);

    // This has to run before any path is written, because writeTravelPath reads the indices and
    // flags it sets.
    analyseModelSupportSwitch(gcode);

    // Configs are compared by address, so the type comment is repeated when a path uses another
    // config object, even one of the same feature type. The pointer lives as long as this call:
    // each layer's first commented path gets its type comment, while a change of extruder plan
    // alone doesn't cause one.
    const GCodePathConfig* last_commented_config = nullptr;
    // The highest a spiral of this layer has risen to: every travel after it
    // stays at least that high, or it would drop into the turn just printed
    // and drag through the walls of the other islands on its way.
    std::optional<coord_t> spiral_top_z;
    for (size_t plan_idx = 0; plan_idx < extruder_plans.size(); ++plan_idx)
    {
        ExtruderPlan& extruder_plan = extruder_plans[plan_idx];
        const int extruder = extruder_plan.extruder_nr;
        const ExtruderTrain& train = storage.meshgroup->getExtruderTrain(extruder);
        const RetractionSettings& retraction_config = extruder_plan.retraction_config ? *extruder_plan.retraction_config : gcode.getRetractionConfig(extruder);

        if (extruder != gcode.getExtruderNr())
        {
            const int old_extruder = gcode.getExtruderNr();
            const size_t old_slot = static_cast<size_t>(std::max(old_extruder, 0));
            // The retraction belongs to the extruder being left, not to the one coming in. It has
            // to be looked up before the switch, while the exporter still reports the old
            // extruder.
            const RetractionSettings switch_retraction
                = old_slot < storage.switch_retraction_settings_per_extruder.size() ? storage.switch_retraction_settings_per_extruder[old_slot] : gcode.getRetractionConfig(old_extruder);
            gcode.switchExtruder(extruder, switch_retraction);

            const double max_z_feedrate = train.getSettingAsNumber("max_feedrate_z_override");
            if (max_z_feedrate > 0.0)
            {
                gcode.writeMaxZFeedrate(max_z_feedrate);
            }

            // The later assignments win over the earlier ones: the initial print temperature, then
            // the plan's start temperature, then the first-layer temperature, then the raft's. On
            // layer 0 with an initial temperature of 190, a plan start of 200 and a first-layer
            // temperature of 215, the nozzle gets 215, unless a raft temperature replaces it.
            double temperature = cachedOrSetting(train, train.material_initial_print_temperature, "material_initial_print_temperature");
            // An initial print temperature of 0 means there is none: the nozzle
            // must not be waited down to 0 but heated to what the plan prints at.
            if ((gcode.isPreheatEnabled(extruder) || temperature == 0.0) && extruder_plan.required_start_temperature >= 0.0)
            {
                temperature = extruder_plan.required_start_temperature;
            }
            if (layer_nr == 0 || gcode.isExtruderNewlyUsed())
            {
                temperature = cachedOrSetting(train, train.material_print_temperature_layer_0, "material_print_temperature_layer_0");
            }
            // The second raft temperature is for the extruder switched to in this layer. The first
            // one is used further down, when the raft layer consists of a single extruder plan.
            if (is_raft_layer && raft_temperatures.size() > 1)
            {
                temperature = raft_temperatures[1];
            }
            gcode.writeTemperatureCommand(extruder, temperature, true);
            gcode.writeExtruderStartCode();

            // The old extruder's number can be below 0 when none was in use, and old_slot was
            // raised to 0 just to make it an index. The number itself is therefore checked again
            // here, so that extruder 0 isn't cooled by mistake.
            if (extruder_plan.prev_extruder_standby_temperature && old_extruder >= 0 && old_extruder < static_cast<int>(MAX_EXTRUDERS) && storage.meshgroup->extruders[old_slot])
            {
                // The buffer's value: usually the material's standby temperature, but
                // the temperature the nozzle needs again when it is idle too briefly
                // to cool, or the lowest it may reach before it must heat again.
                double standby = nonNegative(*extruder_plan.prev_extruder_standby_temperature);
                if (old_slot < storage.max_print_height_per_extruder.size() && storage.max_print_height_per_extruder[old_slot] <= layer_nr)
                {
                    standby = 0.0; // the old extruder prints nothing more
                }
                gcode.writeTemperatureCommand(old_extruder, standby, false);
            }
            gcode.setForceSpeed(true);
        }
        else if (plan_idx == 0 && layer_nr != 0 && train.getSettingBoolean("retract_at_layer_change") && ! storage.getSettingBoolean("magic_spiralize"))
        {
            gcode.writeRetraction(retraction_config, false, false);
        }

        if (is_raft_layer && extruder_plans.size() == 1 && ! raft_temperatures.empty())
        {
            gcode.writeTemperatureCommand(extruder, raft_temperatures[0], false);
        }
        // Up to layer 0 a change of start temperature between two plans of the same extruder is
        // commanded directly. Layers above 0 go to the branch below, which applies when preheating
        // is off and the start temperature isn't negative.
        if (layer_nr <= 0 && extruder_plan.prev_extruder == extruder && extruder_plan.prev_required_start_temperature
            && *extruder_plan.prev_required_start_temperature != extruder_plan.required_start_temperature)
        {
            gcode.writeTemperatureCommand(extruder, extruder_plan.required_start_temperature, false);
        }
        else if (layer_nr > 0 && extruder_plan.prev_extruder == extruder && ! gcode.isPreheatEnabled(extruder) && extruder_plan.required_start_temperature >= 0.0)
        {
            // Without preheating nothing was commanded ahead in the plan before,
            // so the temperature this plan prints at (the print temperature after
            // the first layer's) is set as it starts; the exporter writes it only
            // when the nozzle is not there already.
            gcode.writeTemperatureCommand(extruder, extruder_plan.required_start_temperature, false);
        }

        std::vector<GCodePath>& paths = extruder_plan.paths;
        // Support paths lose their short jogs before anything reads their points.
        for (size_t j = 0; j < paths.size(); ++j)
        {
            // Simplifying needs the place where a path begins, which isn't among its own points:
            // the end of the path before, or the nozzle's position for the first path. After a
            // path without points that place isn't known here, so the support path is left as it
            // is.
            IntPoint position = gcode.getPositionXY();
            if (j > 0)
            {
                if (paths[j - 1].points.empty())
                {
                    continue;
                }
                position = paths[j - 1].points.back();
            }
            const PrintFeatureType type = paths[j].config->type;
            if (type == PrintFeatureType::Support || type == PrintFeatureType::SupportFill || type == PrintFeatureType::SupportInterface)
            {
                paths[j].simplifySupportPath(position);
            }
        }

        // The list's sort is stable, so inserts that belong to the same path keep their order
        // among themselves.
        extruder_plan.inserts.sort([](const NozzleTempInsert& a, const NozzleTempInsert& b) { return a.path_idx < b.path_idx; });

        if (look_ahead)
        {
            // The look-ahead speeds are later read by point index, so this has to come after the
            // support paths are simplified. Removing points afterwards would pair speeds with the
            // wrong points.
            applySpeedLookAhead(gcode, paths);
        }

        if (! paths.empty() && isPrinting(paths.front()))
        {
            double fan = paths.front().getFanSpeed();
            // A path's fan speed of -1 means it has none of its own, and the plan's speed is used.
            // When the plan begins with a travel nothing is written here, and the fan is set by
            // the first printing path that reaches its own fan command.
            if (fan == -1.0)
            {
                fan = extruder_plan.fan_speed;
            }
            gcode.writeFanCommand(fan, extruder);
        }

        bool cleanup_before_skin = false;
        if (gcode.cleanupBeforeTopBottomSkin(extruder))
        {
            // A clean-up is asked for just when this plan prints roofing skin. The flag is handed
            // to the extrusion calls and cleared after the first of them that really moves, so it
            // takes effect at most once per plan.
            cleanup_before_skin = std::any_of(paths.begin(), paths.end(), [](const GCodePath& path) { return path.config->type == PrintFeatureType::RoofingSkin; });
        }

        const double max_z_feedrate = train.getSettingAsNumber("max_feedrate_z_override");
        if (max_z_feedrate > 0.0)
        {
            gcode.writeMaxZFeedrate(max_z_feedrate);
        }
        const bool speed_equalize_flow_enabled = train.getSettingBoolean("speed_equalize_flow_enabled");
        const double speed_equalize_flow_max = nonNegative(train.getSettingInMillimetersPerSecond("speed_equalize_flow_max"));
        const coord_t nozzle_offset_z = train.getSettingInMicrons("machine_nozzle_offset_z");
        // The overlap is a share of the layer height: with a height of 200 microns and a
        // coefficient of 0.1, paths are pressed 20 microns lower.
        const coord_t z_overlap = truncateOr<coord_t>(layer_height * train.getSettingAsNumber("z_offset_overlap_coefficient"), 0);
        const size_t slot = static_cast<size_t>(extruder);
        const CoastingSettings coasting = slot < storage.coasting_settings_per_extruder.size() ? storage.coasting_settings_per_extruder[slot] : CoastingSettings{};
        const GCodePathConfig& travel_config = configs_storage.travel_config_per_extruder[slot];
        const coord_t nozzle_size = gcode.getExtruderAttributes(extruder).nozzle_size;

        // Each mesh has its own scarf flow compensation; a path of no mesh ramps at the plain flow.
        const auto scarfRatioOf = [this](int mesh_index)
        {
            if (mesh_index < 0 || static_cast<size_t>(mesh_index) >= storage.meshes.size())
            {
                return 1.0;
            }
            const double ratio = storage.meshes[static_cast<size_t>(mesh_index)].getSettingAsNumber("filament_scarf_flow_compensation_ratio");
            // A ratio outside 0.01 to 10 counts as unset and gives the plain flow. NaN fails both
            // comparisons and gives 1.0 too.
            return ratio >= 0.01 && ratio <= 10.0 ? ratio : 1.0;
        };

        // This is the position the plan has reached, kept apart from the exporter's own. It is
        // moved to a path's last point after the path is written and is what the next path's
        // length and the between-walls tests start from.
        IntPoint running_position = gcode.getPositionXY();
        // This point and the height below are set by a path with an upward ramp and read by the
        // path with the downward ramp, which can be a later one. They are declared outside the
        // path loop so that they last that long.
        IntPoint ramp_return_point(0, 0);
        std::optional<coord_t> ramp_down_start_height;
        // The height a spiral ended at, while the paths printed right after it
        // (the tapering tail of the top layer) continue that wall: they stay
        // up there instead of dropping a layer into the turn just printed.
        coord_t spiral_end_z = 0;
        bool after_spiral = false;

        for (size_t j = 0; j < paths.size(); ++j)
        {
            GCodePath& path = paths[j];
            const GCodePathConfig& config = *path.config;
            const bool printing = isPrinting(path);

            const double path_time = path.estimates.getTotalTime();
            coord_t path_length = 0;
            if (! path.points.empty())
            {
                path_length = vectorLength(path.points.front() - running_position);
                for (size_t k = 1; k < path.points.size(); ++k)
                {
                    path_length += vectorLength(path.points[k] - path.points[k - 1]);
                }
            }

            // The wall counts as going on from the spiral while each path follows another printing
            // path with the same config. A travel or a change of config in between ends it, and
            // the next printing path drops back to the layer's normal height.
            if (printing && ! path.spiralize && after_spiral && (j == 0 || ! isPrinting(paths[j - 1]) || paths[j - 1].config != path.config))
            {
                after_spiral = false; // only the wall that goes straight on from the spiral
            }
            if (after_spiral && printing && ! path.spiralize)
            {
                gcode.setCurrentLayerZ(spiral_end_z);
            }
            else if (! is_raft_layer)
            {
                // Support infill and travels are left out of the overlap. At a layer height Z of
                // 1000 microns, no nozzle offset and an overlap of 20, a wall is printed at 980
                // while a travel passes at 1000.
                const bool overlapped = config.type != PrintFeatureType::SupportFill && config.type != PrintFeatureType::Travel;
                coord_t path_z = (path.z_override > 0 ? path.z_override : z) + nozzle_offset_z - (overlapped ? z_overlap : 0);
                if (! printing && spiral_top_z && *spiral_top_z > path_z)
                {
                    path_z = *spiral_top_z;
                }
                gcode.setCurrentLayerZ(path_z);
            }

            if (path.perform_prime)
            {
                gcode.writePrimeTrain(train.speed_travel);
                gcode.writeRetraction(retraction_config);
            }

            // This is the same condition writeTravelPath applies to the speed, so that speed,
            // acceleration and jerk switch together. A change to one has to be made in both
            // places.
            const bool near_between_walls = path.between_walls && ! path.points.empty() && vectorLength(path.points.front() - running_position) < between_walls_max_distance;
            if (acceleration_enabled)
            {
                if (printing)
                {
                    gcode.writePrintAcceleration(config.getAcceleration());
                }
                else if (! path.points.empty())
                {
                    int64_t length2 = squaredDistance(running_position, path.points.front());
                    bool long_travel = length2 > travel_acceleration_min_length2;
                    for (size_t k = 1; k < path.points.size() && ! long_travel; ++k)
                    {
                        length2 += squaredDistance(path.points[k - 1], path.points[k]);
                        long_travel = length2 > travel_acceleration_min_length2;
                    }
                    // A long travel takes the travel acceleration even if it starts close by and
                    // is marked as between walls. A short ordinary travel writes nothing and runs
                    // at whatever acceleration was set last.
                    if (long_travel)
                    {
                        gcode.writeTravelAcceleration(config.getAcceleration());
                    }
                    else if (near_between_walls)
                    {
                        gcode.writeTravelAcceleration(nonNegative(storage.getSettingInMillimetersPerSecond("acceleration_between_wall_travel")));
                    }
                }
            }
            if (jerk_enabled)
            {
                if (path.between_walls)
                {
                    // A between-walls travel that starts too far away writes no jerk at all, so
                    // the value set before it stays in force.
                    if (near_between_walls)
                    {
                        gcode.writeJerk(nonNegative(storage.getSettingInMillimetersPerSecond("jerk_between_wall_travel")));
                    }
                }
                else
                {
                    gcode.writeJerk(config.getJerk());
                }
            }

            bool type_comment_written = false;
            if (printing && &config != last_commented_config)
            {
                if (static_cast<double>(config.getLayerThickness()) != gcode.getCurrentLayerThickness())
                {
                    gcode.setCurrentLayerThickness(config.getLayerThickness());
                    out << ";LAYER_HEIGHT:" << fixedDecimals(config.getLayerThickness() / 1000.0, 6) << flavorLineEnd(gcode.getFlavor());
                }
                gcode.writeTypeComment(config.type);
                if (config.isBridgePath())
                {
                    gcode.writeComment("TYPE:BRIDGE");
                }
                last_commented_config = &config;
                type_comment_written = true;
            }

            // An override replaces the config's speed, but the factors still apply to it. An
            // override of 60 with a path factor of 0.8 gives 48, and a plan factor of 0.5 brings a
            // printing path to 24; a travel isn't touched by the plan's factor.
            double speed = (path.speed_override_set ? path.override_speed : config.getSpeed()) * path.speed_factor;
            if (printing)
            {
                speed *= extruder_plan.extrude_speed_factor;
            }

            MergeInfillLines merger(gcode, paths, extruder_plan, travel_config, nozzle_size, speed_equalize_flow_enabled, speed_equalize_flow_max);
            // Merging is tried before the travel branch because a merge can begin at a travel
            // between short infill lines. After a successful one the moves no longer follow the
            // planned points, so the position is read back from the exporter.
            if (merger.tryMergeAt(j))
            {
                running_position = gcode.getPositionXY();
                continue;
            }

            if (! printing)
            {
                writeTravelPath(gcode, plan_idx, j, running_position, speed, nozzle_offset_z, z_overlap);
                if (! path.points.empty())
                {
                    running_position = path.points.back();
                }
                continue;
            }

            if (path.spiralize)
            {
                // The spiral rises by one layer thickness over the length of the spiralized paths that start here.
                size_t last = j;
                float spiral_length = 0.0f;
                IntPoint from = gcode.getPositionXY();
                // The whole length must be known before the first move, since each point's height
                // is its share of that length. The first pass adds up consecutive spiralized paths
                // and stops at the first that isn't one; the second pass writes them.
                for (size_t s = j; s < paths.size() && isPrinting(paths[s]) && paths[s].spiralize; ++s)
                {
                    last = s;
                    for (const IntPoint& point : paths[s].points)
                    {
                        spiral_length += static_cast<float>(std::sqrt(vSize2f(point - from)));
                        from = point;
                    }
                }
                float written = 0.0f;
                from = gcode.getPositionXY();
                for (size_t s = j; s <= last; ++s)
                {
                    const GCodePath& spiral = paths[s];
                    const double spiral_speed
                        = (spiral.speed_override_set ? spiral.override_speed : spiral.config->getSpeed()) * spiral.speed_factor * extruder_plan.extrude_speed_factor;
                    for (size_t k = 0; k < spiral.points.size(); ++k)
                    {
                        const IntPoint& point = spiral.points[k];
                        written += static_cast<float>(std::sqrt(vSize2f(point - from)));
                        from = point;
                        const double move_speed = look_ahead ? std::min(spiral_speed, spiral.getLookAheadSpeed(k)) : spiral_speed;
                        // Coinciding points give no length to rise over: stay at the layer's height.
                        const double rise = spiral_length > 0.0f ? static_cast<double>(layer_thickness) * written / spiral_length : 0.0;
                        spiral_end_z = truncateOr<coord_t>(rise + static_cast<double>(z), z);
                        after_spiral = true;
                        // Travels are raised to the highest spiral end seen in this layer, so the
                        // maximum is kept across paths and extruder plans.
                        spiral_top_z = std::max(spiral_top_z.value_or(spiral_end_z), spiral_end_z);
                        gcode.setCurrentLayerZ(spiral_end_z);
                        gcode.writeExtrusion(point, move_speed, spiral.extrusionVolumePerMm(), spiral.config->type, type_comment_written, 0, false, RetractionVariant::Plain);
                    }
                    if (! spiral.points.empty())
                    {
                        running_position = spiral.points.back();
                    }
                }
                // All paths up to last are written, so the outer loop goes on behind them. Without
                // this they would be printed again, each with a full rise of its own.
                j = last;
                continue;
            }

            // The order is the path's own fan speed, then its config's, then the plan's; a
            // negative value means none is given and passes the choice on to the plan.
            double fan = path.fan_speed_set ? path.getFanSpeed() : config.getFanSpeed();
            if (fan < 0.0)
            {
                fan = extruder_plan.fan_speed;
            }
            gcode.writeFanCommand(fan, extruder);

            // An outer wall that follows a travel starts a new seam, so its first move gets the
            // seam prime. One that follows another printing path goes on extruding and needs none.
            const RetractionVariant first_variant = (j > 0 && ! isPrinting(paths[j - 1]) && config.type == PrintFeatureType::WallOuter) ? RetractionVariant::SeamPrime : RetractionVariant::Plain;

            // A true result means the path is written, coasting end included, and the ordinary
            // writing below is skipped. On false the path is printed normally.
            if (coasting.coasting_enable
                && writeCoastedPath(gcode, plan_idx, j, layer_thickness, coasting.coasting_volume, coasting.coasting_speed, coasting.coasting_min_volume, static_cast<int>(first_variant)))
            {
                running_position = path.points.back();
                continue;
            }

            const double volume_per_mm = path.extrusionVolumePerMm();
            if (! path.ramp_up.empty())
            {
                if (j > 0 && ! paths[j - 1].points.empty())
                {
                    ramp_return_point = paths[j - 1].points.front();
                }
                // Heights in the ramps are measured from this layer's bottom, so 0 means no
                // material and the full layer height a normal line.
                const coord_t layer_bottom = z - layer_height_um;
                coord_t previous_height = truncateOr<coord_t>(static_cast<double>(gcode.getPositionZ() - layer_bottom), 0);
                // The downward ramp begins with what the upward one left open: if the upward ramp
                // started 50 microns above the bottom of a 200 micron layer, the closing pass
                // starts at 150. The two passes lie over each other and together fill the layer.
                ramp_down_start_height = layer_height_um - previous_height;
                for (const RampPoint& ramp : path.ramp_up)
                {
                    const coord_t ramp_z = truncateOr<coord_t>(static_cast<double>(z) - (1.0 - ramp.height_fraction) * layer_height + 0.5, z);
                    const coord_t height = ramp_z - layer_bottom;
                    // The flow follows the mean height of the piece. At Z 1000, layer height 200
                    // and a fraction of 0.25, ramp_z is 850 and the height 50; from a previous
                    // height of 0 the mean is 25 microns. With a 400 micron line that is 0.025
                    // times 0.4, or 0.01 cubic mm per mm, before flow ratio and scarf
                    // compensation.
                    const double ramp_volume = ((previous_height + height) / 2) / 1000.0 * config.getLineWidth() / 1000.0 * config.getFlowRatio() * scarfRatioOf(path.mesh_index);
                    gcode.writeSlopedExtrusion(ramp.position, ramp_z + nozzle_offset_z - z_overlap, speed, ramp_volume, config.type);
                    // The exporter's layer height follows the ramp, so the level part of the wall
                    // goes on at the height the last ramp point reached.
                    gcode.setCurrentLayerZ(ramp_z + nozzle_offset_z - z_overlap);
                    previous_height = height;
                }
            }

            // A support roof thinner than the layer is shifted by the difference: with a 200
            // micron layer and a 150 micron roof the value is 50. Other features and raft layers
            // pass 0.
            const coord_t z_lowering = (config.type == PrintFeatureType::SupportRoofSkin && ! is_raft_layer && config.getLayerThickness() != layer_height_um)
                                         ? layer_height_um - config.getLayerThickness()
                                         : 0;
            if (! path.points.empty())
            {
                if (arc_fitting && (config.type == PrintFeatureType::WallOuter || config.type == PrintFeatureType::WallInner) && path.points.size() >= 2)
                {
                    path.fitArcs(j > 0 ? &paths[j - 1] : nullptr,
                                 gcode.getPositionXY(),
                                 storage.getSettingInMicrons("max_arc_path_deviation"),
                                 storage.getSettingInMicrons("max_arc_radius"),
                                 storage.getSettingAsNumber("max_arc_path_length_tolerance") / 100.0);
                }
                // The share of the path done is what places temperature inserts in time: 5000 of
                // 20000 microns gives 0.25 of path_time. A path without length counts as finished,
                // which also avoids a division by 0.
                auto fraction = [&](coord_t written) { return path_length > 0 ? static_cast<double>(written) / static_cast<double>(path_length) : 1.0; };
                coord_t written = 0;
                // The seam prime and a clean-up asked for go with the first point that moves.
                RetractionVariant variant = first_variant;
                if (path.has_fitted_segments)
                {
                    for (size_t s = 0; s < path.fitted_segments.size(); ++s)
                    {
                        const FittedSegment& segment = path.fitted_segments[s];
                        // The indices are held to the last point. The subtraction can't wrap
                        // around because this branch runs only for a path that has points.
                        const size_t start = std::min<size_t>(segment.start_index, path.points.size() - 1);
                        const size_t end = std::min<size_t>(segment.end_index, path.points.size() - 1);
                        if (s == 0)
                        {
                            written += vectorLength(path.points[start] - gcode.getPositionXY());
                        }
                        else
                        {
                            written += segment.is_arc ? static_cast<coord_t>(segment.length) : vectorLength(path.points[end] - path.points[start]);
                        }
                        // Inserts are handled with the length that includes the coming segment,
                        // but before that segment is written. A command that falls due within the
                        // move thus goes out ahead of it and not too late.
                        extruder_plan.handleInserts(j, gcode, fraction(written), path_time);
                        if (segment.is_arc)
                        {
                            const IntPoint centre_offset = segment.center - segment.start_point;
                            gcode.writeArc(segment.end_point, speed, volume_per_mm, centre_offset.X / 1000.0, centre_offset.Y / 1000.0, segment.length / 1000.0, segment.direction == 1);
                            variant = RetractionVariant::Plain; // the arc primed
                        }
                        else if (gcode.writeExtrusion(path.points[s == 0 ? start : end], speed, volume_per_mm, config.type, type_comment_written, z_lowering, cleanup_before_skin, variant))
                        {
                            cleanup_before_skin = false;
                            variant = RetractionVariant::Plain;
                        }
                    }
                }
                else
                {
                    IntPoint previous = gcode.getPositionXY();
                    for (size_t k = 0; k < path.points.size(); ++k)
                    {
                        written += vectorLength(path.points[k] - previous);
                        previous = path.points[k];
                        extruder_plan.handleInserts(j, gcode, fraction(written), path_time);
                        // Look-ahead can lower the speed of a single move but can't raise it above
                        // the path's own speed.
                        const double move_speed = look_ahead ? std::min(speed, path.getLookAheadSpeed(k)) : speed;
                        if (gcode.writeExtrusion(path.points[k], move_speed, volume_per_mm, config.type, type_comment_written, z_lowering, cleanup_before_skin, variant))
                        {
                            cleanup_before_skin = false;
                            variant = RetractionVariant::Plain;
                        }
                    }
                }
            }

            if (! path.ramp_down.empty())
            {
                // The downward ramp lies over the upward one, so it must begin at the seam where
                // that one began. If the wall stopped short of it, an ordinary extrusion closes
                // the gap first.
                if (gcode.getPositionXY() != ramp_return_point)
                {
                    gcode.writeExtrusion(ramp_return_point, speed, volume_per_mm, config.type, type_comment_written, z_lowering, cleanup_before_skin, RetractionVariant::Plain);
                    cleanup_before_skin = false;
                }
                coord_t previous_height = ramp_down_start_height.value_or(0);
                for (const RampPoint& ramp : path.ramp_down)
                {
                    const coord_t height = truncateOr<coord_t>(layer_height * ramp.height_fraction + 0.5, 0);
                    const double ramp_volume = ((previous_height + height) / 2) / 1000.0 * config.getLineWidth() / 1000.0 * config.getFlowRatio() * scarfRatioOf(path.mesh_index);
                    // Unlike on the way up, Z stays at the layer's height here and just the amount
                    // of material shrinks, since the space below is already partly filled by the
                    // upward ramp. A fraction of 0.75 of a 200 micron layer gives a height of 150.
                    gcode.writeSlopedExtrusion(ramp.position, z - z_overlap + nozzle_offset_z, speed, ramp_volume, config.type);
                    previous_height = height;
                }
            }

            if (! path.points.empty())
            {
                running_position = path.points.back();
            }
        }

        if (train.getSettingBoolean("cool_lift_head") && extruder_plan.extra_time > 0.0)
        {
            gcode.writeComment("Small layer, adding delay");
            gcode.writeRetraction(gcode.getRetractionConfig(gcode.getExtruderNr()));
            // The head is moved away when no further plan follows in this layer, or when the
            // extruder has no absolute end position. Otherwise the nozzle waits where it is and
            // the coming extruder switch moves it.
            if (plan_idx + 1 == extruder_plans.size() || ! train.getSettingBoolean("machine_extruder_end_pos_abs"))
            {
                gcode.setCurrentLayerZ(gcode.getPositionZ() + lift_head_height);
                const IntPoint here = gcode.getPositionXY();
                const double travel_speed = configs_storage.travel_config_per_extruder[slot].getSpeed();
                // The travel to the current position comes first so that the lift isn't mixed with
                // the sideways move, which could drag the nozzle over the print.
                gcode.writeTravel(here, travel_speed);
                const IntPoint centre = storage.getSettingBoolean("machine_center_is_zero")
                                          ? IntPoint(0, 0)
                                          : IntPoint(storage.getSettingInMicrons("machine_width") / 2, storage.getSettingInMicrons("machine_depth") / 2);
                // The direction is towards the bed's centre but the distance is fixed. From X 50
                // mm with the centre at X 110 mm and the same Y, the head goes to X 70 mm.
                gcode.writeTravel(here + vectorWithLength(centre - here, lift_head_move_away), travel_speed);
            }
            gcode.writeDelay(extruder_plan.extra_time);
        }

        // Inserts that no path has triggered, such as those due after the last move, are written
        // here, before the next plan can switch the extruder.
        extruder_plan.handleAllRemainingInserts(gcode);
        // The time the start and end codes take isn't visible in the moves, so it is added to the
        // estimate separately, when known. The total is updated once after all plans, when these
        // times are included.
        if (extruder_plan.end_code_duration)
        {
            gcode.getEstimateCalculator().addTime(*extruder_plan.end_code_duration);
        }
        if (extruder_plan.start_code_duration)
        {
            gcode.getEstimateCalculator().addTime(*extruder_plan.start_code_duration);
        }
        if (gcode.isLayerCleanupEnabled(extruder))
        {
            gcode.incrementLayersSinceCleanup(extruder);
        }
    }

    gcode.updateTotalPrintTime();
}

} // namespace plyra

// LayerPlanBuffer: holds the newest layer plans back to connect them and plan their temperatures before writing.
#include "plan/layer_plan_buffer.h"

#include "storage/extruder_train.h"
#include "processor/fff_processor.h"
#include "export/gcode_export.h"
#include "export/gcode_flavor_rules.h"
#include "storage/slice_data_storage.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace plyra
{
namespace
{

double totalTime(const ExtruderPlan& plan)
{
    return plan.estimates.getTotalTime();
}

//! Extrusion plus unretracted travel: the time in which the nozzle is in use.
double printingTime(const ExtruderPlan& plan)
{
    return plan.estimates.extrude_time + plan.estimates.unretracted_travel_time;
}

double totalTime(const GCodePath& path)
{
    return path.estimates.getTotalTime();
}

// Tells extruding paths from travels by a line width other than 0. The configuration pointer is
// dereferenced unchecked, so it must be set on the path.
bool isPrinting(const GCodePath& path)
{
    return path.config->getLineWidth() != 0;
}

} // namespace

LayerPlanBuffer::LayerPlanBuffer(SettingsBaseVirtual* settings_parent, const FffProcessor* processor, GCodeExport& gcode)
    : SettingsMessenger(settings_parent)
    , gcode(gcode)
    , processor(processor)
{
}

LayerPlanBuffer::~LayerPlanBuffer() = default;

// Without a processor the buffer behaves as in the first mesh group, so initial temperatures go to
// the exporter.
bool LayerPlanBuffer::isFirstMeshGroup() const
{
    return ! processor || processor->mesh_group_number == 0;
}

bool LayerPlanBuffer::hasTemperatureControl(int extruder) const
{
    return gcode.getExtruderAttributes(extruder).nozzle_temp_enabled;
}

// ---- Handing plans in and out ----

void LayerPlanBuffer::handle(std::unique_ptr<LayerPlan> plan, GCodeExport& exporter)
{
    // A null plan is ignored, so it neither enters the buffer nor pushes another plan out.
    if (! plan)
    {
        return;
    }
    buffer.push_back(std::move(plan));
    // One call takes in one plan and releases at most one, the oldest, so plans are written in the
    // order they were handed in.
    if (std::unique_ptr<LayerPlan> done = processBuffer())
    {
        writeAndDelete(std::move(done), exporter);
    }
}

// Takes ownership of the raw pointer: the plan is deleted once written or found empty, so the
// caller must not delete it or go on using it.
void LayerPlanBuffer::handle(LayerPlan* plan, GCodeExport& exporter)
{
    handle(std::unique_ptr<LayerPlan>(plan), exporter);
}

// Times the newest plan, joins it to the one before and plans its temperatures, then gives back
// the oldest plan once more than buffer_size are held. Returns null while the buffer is still
// filling.
std::unique_ptr<LayerPlan> LayerPlanBuffer::processBuffer()
{
    if (buffer.empty())
    {
        return nullptr;
    }
    LayerPlan& newest = *buffer.back();
    IntPoint starting_position(0, 0);
    LayerPlan* previous = nullptr;
    if (buffer.size() > 1)
    {
        previous = std::prev(buffer.end(), 2)->get();
        // The newest plan is timed from where the previous one ended. If nothing was planned
        // there, the head is taken to be at the layer start position of that plan's last extruder,
        // or at the origin if there is no such entry.
        if (previous->last_planned_position)
        {
            starting_position = *previous->last_planned_position;
        }
        else
        {
            const size_t extruder = static_cast<size_t>(previous->extruder_plans.back().extruder_nr);
            starting_position = extruder < previous->layer_start_pos_per_extruder.size() ? previous->layer_start_pos_per_extruder[extruder] : IntPoint(0, 0);
        }
    }
    // Times have to be known before temperatures are planned, because insertTempCommands places
    // its commands by counting back through them. The end of one extruder plan is the start of the
    // next; a plan without points leaves the position as it was.
    for (ExtruderPlan& extruder_plan : newest.extruder_plans)
    {
        extruder_plan.computeTimesAndFanSpeed(starting_position);
        if (! extruder_plan.paths.empty() && ! extruder_plan.paths.back().points.empty())
        {
            starting_position = extruder_plan.paths.back().points.back();
        }
    }
    if (previous)
    {
        addConnectingTravel(*previous, newest);
    }
    // May remove and destroy the newest plan if it is empty, so the reference to it must not be
    // used from here on. That is why the connecting travel is added first.
    insertTempCommands();
    if (buffer.size() > buffer_size)
    {
        std::unique_ptr<LayerPlan> oldest = std::move(buffer.front());
        buffer.pop_front();
        return oldest;
    }
    return nullptr;
}

// Appends to the older plan the travel that leads to where the newest one begins or, on a change
// of extruder, to the old extruder's end position. It also tells the older plan which feature
// follows it.
void LayerPlanBuffer::addConnectingTravel(LayerPlan& older, const LayerPlan& newest)
{
    if (! newest.first_travel_destination)
    {
        logWarning("There are empty layers (or layers with empty extruder plans) in the print! Temperature control and cross layer travel moves might suffer.\n");
        return;
    }

    const ExtruderPlan& newest_first = newest.extruder_plans.front();
    // Stays 0 if the first extruder plan of the newest layer has nothing but move features; its
    // later extruder plans are not looked at.
    older.next_layer_first_feature = 0;
    for (const GCodePath& path : newest_first.paths)
    {
        if (! isMoveFeature(path.config->type))
        {
            older.next_layer_first_feature = static_cast<std::uint8_t>(path.config->type);
            break;
        }
    }

    IntPoint destination = *newest.first_travel_destination;
    // A layer that starts with a short travel to its outer wall's seam: go straight to the seam.
    // The layer's own first travel then runs from there to its first point
    // without combing or retracting (it only primes), so only where that
    // stretch is too short to need a retraction; a first outer wall in a part
    // of its own (a pillar too thin to comb in) is reached by this travel.
    if (newest_first.paths.size() >= 3 && newest_first.paths[1].config->type == PrintFeatureType::WallOuter && newest_first.paths[2].config->type == PrintFeatureType::Travel
        && ! newest_first.paths[2].points.empty())
    {
        const IntPoint seam = newest_first.paths[2].points.back();
        const double min_travel = newest_first.retraction_config ? static_cast<double>(newest_first.retraction_config->retraction_min_travel_distance) : 0.0;
        const IntPoint gap = seam - destination;
        // With a minimum of 1500 microns, a gap of (900, 1200) measures exactly 1500 and the
        // travel goes straight to the seam; a gap of (1200, 1200) is about 1697 and keeps the
        // first destination. Without a retraction configuration the minimum is 0, so just a gap of
        // zero passes.
        if (std::hypot(static_cast<double>(gap.X), static_cast<double>(gap.Y)) <= min_travel)
        {
            destination = seam;
        }
    }

    const int old_extruder = older.extruder_plans.back().extruder_nr;
    // A change of extruder overrides the destination found above: the old extruder goes to its own
    // end position. An absolute one gets the nozzle offset added, a relative one is added to the
    // last position. From (100000, 50000), a relative end of (0, 20000) gives (100000, 70000).
    if (old_extruder != newest_first.extruder_nr)
    {
        const SettingsBaseVirtual& old_train = *older.current_extruder_settings;
        const IntPoint end(old_train.getSettingInMicrons("machine_extruder_end_pos_x"), old_train.getSettingInMicrons("machine_extruder_end_pos_y"));
        if (old_train.getSettingBoolean("machine_extruder_end_pos_abs"))
        {
            destination = end + IntPoint(old_train.getSettingInMicrons("machine_nozzle_offset_x"), old_train.getSettingInMicrons("machine_nozzle_offset_y"));
        }
        else
        {
            IntPoint base(0, 0);
            if (older.last_planned_position)
            {
                base = *older.last_planned_position;
            }
            else if (static_cast<size_t>(old_extruder) < older.layer_start_pos_per_extruder.size())
            {
                base = older.layer_start_pos_per_extruder[static_cast<size_t>(old_extruder)];
            }
            destination = base + end;
        }
    }

    // The head is already there, so no path is added and the retraction settings below are not
    // consulted.
    if (older.last_planned_position && *older.last_planned_position == destination)
    {
        return;
    }
    // Must be set before addTravel, which plans the move with this flag as the state of its
    // destination.
    older.is_inside = newest.first_travel_destination_is_inside;

    bool force_retract = older.storage.getSettingBoolean("retract_at_layer_change");
    if (! force_retract && older.storage.getSettingBoolean("travel_retract_before_outer_wall"))
    {
        // Retracting before an outer wall matters here when the outer wall comes first among the
        // walls: with outside-in order, or when there is just one wall.
        force_retract = older.storage.getSettingAsInsetDirection("inset_direction") == EInsetDirection::OUTSIDE_IN || older.storage.getSettingAsCount("wall_line_count") == 1;
    }
    older.addTravel(destination, force_retract, 0);
}

void LayerPlanBuffer::flush()
{
    if (! buffer.empty())
    {
        insertTempCommands();
    }
    // Writes the remaining plans oldest first, through the exporter given at construction, and
    // leaves the buffer empty.
    while (! buffer.empty())
    {
        std::unique_ptr<LayerPlan> oldest = std::move(buffer.front());
        buffer.pop_front();
        writeAndDelete(std::move(oldest), gcode);
    }
}

void LayerPlanBuffer::writeAndDelete(std::unique_ptr<LayerPlan> plan, GCodeExport& exporter)
{
    if (! plan)
    {
        return;
    }
    plan->writeGCode(exporter);
    // Empty layers are filed under the address of the plan they follow. They are looked up after
    // that plan is written and while it still exists. The entry is erased so that a later plan
    // allocated at the same address does not inherit them.
    const auto empty = empty_layers_after.find(plan.get());
    if (empty != empty_layers_after.end())
    {
        for (const int layer_nr : empty->second)
        {
            writeEmptyLayer(layer_nr, exporter);
        }
        empty_layers_after.erase(empty);
    }
}

// Puts out a layer comment and updates the print time, without any moves, so that an empty layer
// still counts as a layer in the file.
void LayerPlanBuffer::writeEmptyLayer(int layer_nr, GCodeExport& exporter)
{
    exporter.getOutputStream() << ";LAYER:" << std::to_string(layer_nr) << flavorLineEnd(exporter.getFlavor());
    exporter.updateTotalPrintTime();
}

// ---- Temperature planning ----

void LayerPlanBuffer::insertTempCommands()
{
    if (buffer.empty())
    {
        return;
    }
    LayerPlan& newest = *buffer.back();
    if (newest.extruder_plans.empty() || (newest.extruder_plans.size() == 1 && newest.extruder_plans.front().paths.empty()))
    {
        // An empty plan is never planned into or written; only its layer's
        // block keeps its place, so the layers in the file match their count.
        const int layer_nr = newest.layer_nr;
        buffer.pop_back();
        // With no plan left to attach to, the empty layer is written at once; otherwise it waits
        // for the plan before it. If layers 6 and 7 are empty after layer 5, both are filed under
        // layer 5's plan and follow it in that order.
        if (buffer.empty())
        {
            writeEmptyLayer(layer_nr, gcode);
        }
        else
        {
            empty_layers_after[buffer.back().get()].push_back(layer_nr);
        }
        return;
    }
    // All extruder numbers are checked before anything is planned, since they index the heating
    // configurations below. One number out of range leaves the whole layer without planned
    // temperatures, though it stays in the buffer.
    for (const ExtruderPlan& extruder_plan : newest.extruder_plans)
    {
        if (extruder_plan.extruder_nr < 0 || static_cast<size_t>(extruder_plan.extruder_nr) >= preheat.getExtruderCount())
        {
            logError("Layer %d uses extruder %d, which has no heating configuration; its temperatures are not planned.\n", newest.layer_nr, extruder_plan.extruder_nr);
            return;
        }
    }

    // The extruder visits of all buffered layers in one list, oldest first, so that the helpers
    // can step back across layer borders by index. The pointers lead into the plans themselves, so
    // no extruder plan may be added or removed while the list is in use.
    std::vector<ExtruderPlan*> extruder_plans;
    int raft_extruder = -1;
    for (const std::unique_ptr<LayerPlan>& layer_plan : buffer)
    {
        for (ExtruderPlan& extruder_plan : layer_plan->extruder_plans)
        {
            extruder_plans.push_back(&extruder_plan);
        }
        if (layer_plan->is_raft_layer)
        {
            raft_extruder = layer_plan->extruder_plans.back().extruder_nr;
        }
    }

    // The newest layer's visits are at the tail: with 6 visits in the list and 2 of them new,
    // planning starts at index 4.
    const size_t first_new = extruder_plans.size() - newest.extruder_plans.size();
    for (size_t i = 0; i < newest.extruder_plans.size(); ++i)
    {
        const size_t plan_idx = first_new + i;
        ExtruderPlan& extruder_plan = *extruder_plans[plan_idx];
        const int extruder = extruder_plan.extruder_nr;
        const Preheat::Config& config = preheat.getConfig(extruder);

        // Average flow is material over the time the nozzle is in use, leaving out retracted
        // travel. A plan without such time asks for the temperature at flow 0.
        const double printing_time = printingTime(extruder_plan);
        double average_flow = 0.0;
        if (printing_time > 0.0)
        {
            average_flow = extruder_plan.estimates.material / printing_time;
        }
        else if (config.flow_dependent_temperature)
        {
            logWarning("Empty extruder plans detected! Temperature control might suffer.\n");
        }

        double print_temperature = preheat.getTemperatureForFlow(extruder, average_flow, extruder_plan.is_initial_layer);
        double initial_temperature = config.initial_print_temperature;
        // Raft temperatures are looked up by the visit's position in the layer, not by extruder
        // number, and replace both the initial and the printing temperature. Positions past the
        // end of the list keep the values found above.
        if (extruder_plan.is_raft_layer && i < newest.raft_temperatures.size())
        {
            print_temperature = initial_temperature = newest.raft_temperatures[i];
        }
        // Applies to non-raft layers numbered 0 or below while the buffer still holds a raft layer
        // printed by another extruder: this extruder then uses its initial-layer temperature.
        if (! newest.is_raft_layer && newest.layer_nr <= 0 && raft_extruder >= 0 && raft_extruder != extruder)
        {
            print_temperature = initial_temperature = preheat.getTemperatureForFlow(extruder, average_flow, true);
        }

        const size_t slot = static_cast<size_t>(extruder);
        const bool continues_printing = plan_idx > 0 && extruder_plans[plan_idx - 1]->extruder_nr == extruder && printingTime(*extruder_plans[plan_idx - 1]) > 0.0;
        // The nozzle starts directly at printing temperature if there is no initial temperature,
        // on the extruder's first use, or when it simply goes on printing. Otherwise it starts at
        // the initial temperature and insertPrintTempCommand raises it later. With 190 initial and
        // 205 for printing, a return to the extruder requires 190 and stores 205 as extrusion
        // temperature.
        if (initial_temperature == 0.0 || ! extruder_seen.test(slot) || continues_printing)
        {
            extruder_plan.required_start_temperature = print_temperature;
            extruder_seen.set(slot);
        }
        else
        {
            extruder_plan.required_start_temperature = initial_temperature;
            extruder_plan.extrusion_temperature = print_temperature;
        }

        // Nothing precedes this visit in the buffer, so there is no earlier plan to put a heating
        // command in. In the first mesh group the exporter gets the starting temperatures instead:
        // this extruder's printing temperature and standby for the others.
        if (buffer.size() == 1 && i == 0)
        {
            const int extruder_count = std::min<int>(getSettingAsCount("machine_extruder_count"), static_cast<int>(preheat.getExtruderCount()));
            for (int other = 0; other < extruder_count; ++other)
            {
                const double standby = preheat.getConfig(other).standby_temperature;
                if (isFirstMeshGroup())
                {
                    const double start = extruder_plan.extrusion_temperature.value_or(extruder_plan.required_start_temperature);
                    gcode.setInitialTemperature(other, other == extruder ? start : standby);
                }
                else if (other != extruder)
                {
                    extruder_plan.prev_extruder_standby_temperature = standby;
                }
            }
            extruder_plan.extruder_run_time = extruder_plan.total_time;
        }
        else if (plan_idx > 0)
        {
            insertTempCommandsForPlan(extruder_plans, plan_idx);
        }
    }
}

// Connects one visit with the visit before it. After a switch it plans standby, preheating, the
// old extruder's final cool-down and the new one's printing temperature; within one extruder it
// just plans the change to the next temperature.
void LayerPlanBuffer::insertTempCommandsForPlan(std::vector<ExtruderPlan*>& extruder_plans, std::size_t plan_idx)
{
    if (plan_idx == 0 || plan_idx >= extruder_plans.size())
    {
        return;
    }
    ExtruderPlan& plan = *extruder_plans[plan_idx];
    ExtruderPlan& before = *extruder_plans[plan_idx - 1];
    const int extruder = plan.extruder_nr;

    if (before.extruder_nr != extruder)
    {
        plan.prev_extruder = before.extruder_nr;
        plan.prev_extruder_standby_temperature = preheat.getConfig(before.extruder_nr).standby_temperature;
        plan.prev_required_start_temperature = before.required_start_temperature;
        plan.extruder_run_time = totalTime(plan);
        // Must be stored before insertPreheatBeforeSwitch, which uses it to estimate how far the
        // nozzle has cooled and whether preheat values are to be recorded.
        plan.prev_extruder_used_time = before.extruder_run_time;
        insertPreheatBeforeSwitch(extruder_plans, plan_idx);
        insertFinalPrintTempCommand(extruder_plans, plan_idx - 1);
        insertPrintTempCommand(plan);
        return;
    }

    // The run time adds up over consecutive visits of one extruder and starts anew at a switch: 40
    // s followed by 25 s gives 65 s.
    plan.extruder_run_time = totalTime(plan) + before.extruder_run_time;
    if (hasTemperatureControl(extruder))
    {
        const double from = before.extrusion_temperature.value_or(before.required_start_temperature);
        const double heating = preheat.getTimeToChangeTemperature(extruder, from, plan.required_start_temperature, true);
        // The change is started half its duration before the border between the plans, so that it
        // is spread over both sides. A 10 s change begins 5 s before the end, or at the start of
        // the earlier plan if that is shorter than 5 s.
        const double time_before_end = gcode.isPreheatEnabled(extruder) ? std::min(heating * 0.5, totalTime(before)) : 0.0;
        insertPreheatCommand(plan, before, time_before_end, extruder, plan.required_start_temperature, 0.0);
    }
    plan.prev_extruder = extruder;
    plan.prev_required_start_temperature = before.required_start_temperature;
    if (! before.inserts.empty())
    {
        // Remembers the command just placed so that insertFinalPrintTempCommand can take it out if
        // a cool-down replaces it. A list iterator stays valid when more commands are appended.
        before.last_insert = std::prev(before.inserts.end());
    }
}

void LayerPlanBuffer::insertPreheatCommand(ExtruderPlan& plan, ExtruderPlan& plan_before, double time_before_end, int extruder, double temperature, double extra_time)
{
    double accumulated = 0.0;
    size_t path_idx = 0;
    double time_after_start = 0.0;
    bool placed = false;
    // Walks back from the end until enough time is covered. With paths of 4, 3 and 2 s and 4 s
    // wanted, the sums are 2 and then 5, so the command goes into the second path, 1 s after its
    // start. A plan that is too short gets it at the start of its first path.
    for (size_t i = plan_before.paths.size(); i-- > 0;)
    {
        accumulated += totalTime(plan_before.paths[i]);
        if (accumulated >= time_before_end)
        {
            path_idx = i;
            time_after_start = accumulated - time_before_end;
            placed = true;
            break;
        }
    }
    if (! placed)
    {
        path_idx = 0;
        time_after_start = 0.0;
    }
    NozzleTempInsert insert(path_idx, extruder, temperature, false, time_after_start);
    // With preheating off the command is still stored, but disabled, and the preheat duration
    // below is recorded all the same.
    insert.enabled = gcode.isPreheatEnabled(extruder);
    plan_before.insertCommand(insert);
    if (plan.extruder_nr != plan_before.extruder_nr)
    {
        plan.pre_heated_during_time = accumulated + extra_time;
    }
}

// Finds how long the extruder is idle before this visit by adding up the visits of other extruders
// back to its previous use, and lets the preheat model work out how far it can cool and when it
// must warm up again.
Preheat::WarmUpPoint LayerPlanBuffer::computeStandbyWindow(std::vector<ExtruderPlan*>& extruder_plans, std::size_t plan_idx)
{
    ExtruderPlan& plan = *extruder_plans[plan_idx];
    const int extruder = plan.extruder_nr;
    const Preheat::Config& config = preheat.getConfig(extruder);
    const double required = plan.required_start_temperature;
    double window = 0.0;
    Preheat::WarmUpPoint result;
    bool found = false;
    for (size_t j = plan_idx; j-- > 0;)
    {
        ExtruderPlan& other = *extruder_plans[j];
        if (other.extruder_nr != extruder)
        {
            window += totalTime(other);
            continue;
        }
        // The later a temperature was set, the more it counts: the final print temperature (or, if
        // that is 0, the one last printed at) gives way to what the extruder's end code left, and
        // that to what the next extruder's start code set for it.
        double start = config.final_print_temperature;
        if (start == 0.0)
        {
            start = other.extrusion_temperature.value_or(required);
        }
        if (other.end_code_own_temperature)
        {
            start = *other.end_code_own_temperature;
        }
        if (extruder_plans[j + 1]->start_code_other_temperature)
        {
            start = *extruder_plans[j + 1]->start_code_other_temperature;
        }
        result = preheat.getWarmUpPointAfterCoolDown(window, extruder, start, config.standby_temperature, required);
        found = true;
        break;
    }
    if (! found)
    {
        double start = config.standby_temperature;
        // The previous use is no longer in the buffer. Before the first preheat the nozzle is
        // taken to be at standby. Later, its cooling in the time before the buffer is estimated:
        // 100 s used, 60 s buffered and 2 s per degree from 200 °C give 200 - 40 / 2 = 180 °C,
        // with standby as the lower limit.
        if (! first_preheat)
        {
            const ExtruderTrainAttributes& attributes = gcode.getExtruderAttributes(extruder);
            const double code_temperature = attributes.end_code_temperature ? static_cast<double>(*attributes.end_code_temperature) : config.print_temperature;
            const double cooling = config.cool_down_time_per_degree.idle;
            if (cooling > 0.0)
            {
                const double idle_before = plan.prev_extruder_used_time.value_or(0.0) - window;
                start = std::max(config.standby_temperature, code_temperature - idle_before / cooling);
            }
        }
        result = preheat.getWarmUpPointAfterCoolDown(window, extruder, start, config.standby_temperature, required);
    }
    // Half a second is added as margin, but heating cannot take longer than the idle window
    // itself.
    result.heating_time = std::min(result.heating_time + 0.5, window);
    return result;
}

void LayerPlanBuffer::simulateSwitchCodes(ExtruderPlan& before, ExtruderPlan& plan)
{
    auto position = [this](int extruder) {
        return extruder >= 0 && static_cast<size_t>(extruder) < extruder_positions.size() ? extruder_positions[static_cast<size_t>(extruder)] : IntPoint(0, 0);
    };
    ExtruderSwitchTemperatures before_values = before.getSwitchTemperatures();
    ExtruderSwitchTemperatures plan_values = plan.getSwitchTemperatures();
    // The end code runs before the start code, so the second simulation builds on the values of
    // the first. Both may change the values of either visit, so the copies are stored back after
    // both are done.
    gcode.planSwitchCodeTemperatures(position(before.extruder_nr), preheat, before.extruder_nr, before_values, plan.extruder_nr, plan_values, SwitchCode::EndCode);
    gcode.planSwitchCodeTemperatures(position(plan.extruder_nr), preheat, plan.extruder_nr, plan_values, before.extruder_nr, before_values, SwitchCode::StartCode);
    before.setSwitchTemperatures(before_values);
    plan.setSwitchTemperatures(plan_values);
}

void LayerPlanBuffer::insertPreheatBeforeSwitch(std::vector<ExtruderPlan*>& extruder_plans, std::size_t plan_idx)
{
    ExtruderPlan& plan = *extruder_plans[plan_idx];
    ExtruderPlan& before = *extruder_plans[plan_idx - 1];
    const int extruder = plan.extruder_nr;
    const double required = plan.required_start_temperature;
    if (! hasTemperatureControl(extruder))
    {
        return;
    }
    if (! gcode.isPreheatEnabled(extruder))
    {
        insertPreheatCommand(plan, before, 0.0, extruder, required, 0.0);
        simulateSwitchCodes(before, plan);
        return;
    }

    const Preheat::Config& config = preheat.getConfig(extruder);
    const Preheat::WarmUpPoint window = computeStandbyWindow(extruder_plans, plan_idx);
    if (config.min_time_window > window.time_window)
    {
        // Too short to cool down: keep the nozzle at the temperature it needs.
        insertStandbyTemperature(extruder_plans, plan_idx, required);
        plan.preheat_start_temperature = window.lowest_temperature;
        plan.pre_heated_during_time = window.time_window;
        simulateSwitchCodes(before, plan);
        return;
    }

    // Without at least a millisecond between cooling and heating there is no time at standby, so
    // no standby temperature is set.
    if (window.time_window > window.heating_time + 0.001)
    {
        insertStandbyTemperature(extruder_plans, plan_idx, window.lowest_temperature);
    }
    double remaining = window.heating_time;
    double skipped = 0.0;
    // Steps back visit by visit until one is long enough to hold the start of heating. If 30 s are
    // needed and the visits before last 12 s and 25 s, the first leaves 18 s, and the command goes
    // 18 s before the end of the second, with 12 s passed on as extra time.
    for (size_t j = plan_idx; j-- > 0;)
    {
        ExtruderPlan& candidate = *extruder_plans[j];
        if (candidate.extruder_nr == extruder)
        {
            // The previous use was reached first: heat right from when it ended.
            plan.preheat_start_temperature = window.lowest_temperature;
            insertPreheatCommand(plan, *extruder_plans[j + 1], 0.0, extruder, required, skipped);
            simulateSwitchCodes(before, plan);
            return;
        }
        if (totalTime(candidate) + 0.000001 >= remaining)
        {
            insertPreheatCommand(plan, candidate, remaining, extruder, required, skipped);
            if (first_preheat)
            {
                plan.preheat_start_temperature = config.standby_temperature;
            }
            else if (plan.prev_extruder_used_time && plan.pre_heated_during_time)
            {
                plan.preheat_start_temperature = window.lowest_temperature;
            }
            simulateSwitchCodes(before, plan);
            first_preheat = false;
            return;
        }
        remaining -= totalTime(candidate);
        skipped += totalTime(candidate);
    }

    // Heating must start before the oldest plan the buffer still holds.
    NozzleTempInsert insert(0, extruder, required, false, 0.0);
    insert.enabled = gcode.isPreheatEnabled(extruder);
    extruder_plans.front()->insertCommand(insert);
    if (plan.prev_extruder_used_time)
    {
        plan.pre_heated_during_time = skipped;
        plan.preheat_start_temperature = config.standby_temperature;
        simulateSwitchCodes(before, plan);
    }
    first_preheat = false;
}

void LayerPlanBuffer::insertStandbyTemperature(std::vector<ExtruderPlan*>& extruder_plans, std::size_t plan_idx, double temperature)
{
    const int extruder = extruder_plans[plan_idx]->extruder_nr;
    // Starts two visits back, as the one directly before belongs to another extruder. The
    // temperature is stored on the visit that follows the previous use, because that is where this
    // extruder is switched away from.
    for (size_t j = plan_idx >= 1 ? plan_idx - 1 : 0; j-- > 0;)
    {
        if (extruder_plans[j]->extruder_nr == extruder)
        {
            extruder_plans[j + 1]->prev_extruder_standby_temperature = temperature;
            return;
        }
    }
    logWarning("Warning: Couldn't find previous extruder plan so as to set the standby temperature. Inserting temp command in earliest available layer.\n");
    NozzleTempInsert insert(0, extruder, temperature, false, 0.0);
    insert.enabled = gcode.isPreheatEnabled(extruder);
    extruder_plans.front()->insertCommand(insert);
}

void LayerPlanBuffer::insertPrintTempCommand(ExtruderPlan& plan)
{
    const int extruder = plan.extruder_nr;
    if (! plan.extrusion_temperature)
    {
        logWarning("Empty extruder plan detected! Discarding extrusion temperature command.\n");
        return;
    }
    if (! hasTemperatureControl(extruder))
    {
        return;
    }
    if (preheat.getConfig(extruder).initial_print_temperature == 0.0)
    {
        plan.heated_pre_travel_time = 0.0;
        return;
    }
    // Adds up the time through the first printing path and puts the command at that path. If
    // nothing is printed, the index is one past the last path.
    double heated_pre_travel_time = 0.0;
    size_t path_idx = plan.paths.size();
    for (size_t i = 0; i < plan.paths.size(); ++i)
    {
        heated_pre_travel_time += totalTime(plan.paths[i]);
        if (isPrinting(plan.paths[i]))
        {
            path_idx = i;
            break;
        }
    }
    // Not a preheat but the temperature the plan prints at, reached when its
    // first extrusion starts: written also when preheating is off, or the
    // extruder would print its whole run at the initial print temperature.
    NozzleTempInsert insert(path_idx, extruder, *plan.extrusion_temperature, false, 0.0);
    insert.enabled = true;
    plan.insertCommand(insert);
    plan.heated_pre_travel_time = heated_pre_travel_time;
}

void LayerPlanBuffer::insertFinalPrintTempCommand(std::vector<ExtruderPlan*>& extruder_plans, std::size_t last_plan_idx)
{
    ExtruderPlan& last = *extruder_plans[last_plan_idx];
    const int extruder = last.extruder_nr;
    const Preheat::Config& config = preheat.getConfig(extruder);
    if (! hasTemperatureControl(extruder) || config.final_print_temperature == 0.0)
    {
        return;
    }

    double trailing = 0.0;
    for (size_t i = last.paths.size(); i-- > 0 && ! isPrinting(last.paths[i]);)
    {
        trailing += totalTime(last.paths[i]);
    }

    double total = 0.0;
    double heated_pre_travel_time = 0.0;
    double weighted = 0.0;
    std::optional<double> start_temperature;
    // Goes back over the unbroken run of this extruder. The pre-travel time and start temperature
    // are overwritten on the way, so they end up as those of the earliest visits. The temperature
    // is weighted by time: 60 s at 200 °C and 30 s at 215 °C average 205 °C.
    for (size_t j = last_plan_idx + 1; j-- > 0 && extruder_plans[j]->extruder_nr == extruder;)
    {
        const ExtruderPlan& plan = *extruder_plans[j];
        total += totalTime(plan);
        heated_pre_travel_time = plan.heated_pre_travel_time;
        if (printingTime(plan) > 0.0)
        {
            weighted += plan.extrusion_temperature.value_or(plan.required_start_temperature) * totalTime(plan);
            start_temperature = plan.required_start_temperature;
        }
    }
    if (total <= 0.0)
    {
        logWarning("Unnecessary extruder switch detected! SliceDataStorage::getExtrudersUsed should probably be updated.\n");
        return;
    }
    if (! start_temperature)
    {
        logWarning("Unnecessary extruder switch detected! Discarding final print temperature commands.\n");
        return;
    }
    double average = weighted / total;
    // Travel at either end of the run does not count as time to cool while printing: 90 s with 5 s
    // before and 3 s after leaves 82 s. A tiny negative result from rounding becomes 0.
    double window = total - (heated_pre_travel_time + trailing);
    if (window > -0.000001)
    {
        window = std::max(window, 0.0);
    }
    if (std::abs(*start_temperature - average) < 1.0)
    {
        average = *start_temperature;
    }
    double cool_down_time = preheat.getCoolDownPointAfterWarmUp(window, extruder, *start_temperature, average, config.final_print_temperature);

    // Earlier preheats towards the run's own plans are replaced by the cool-down.
    size_t target = last_plan_idx;
    // Finds the visit in which the cool-down begins. For 30 s with a last visit of 12 s and one of
    // 40 s before it, 18 s remain and the earlier one is chosen. Remembered commands on the way
    // are removed, including the one in the chosen visit, or they would heat against the
    // cool-down.
    for (size_t k = last_plan_idx + 1; k-- > 0;)
    {
        ExtruderPlan& plan = *extruder_plans[k];
        target = k;
        if (plan.last_insert)
        {
            plan.inserts.erase(*plan.last_insert);
            plan.last_insert.reset();
        }
        if (totalTime(plan) > cool_down_time)
        {
            break;
        }
        // At the oldest visit the remaining time is not reduced, so the search below finds no path
        // that covers it and the command falls back to the very start of that visit.
        if (k > 0)
        {
            cool_down_time -= totalTime(plan);
        }
    }

    ExtruderPlan& target_plan = *extruder_plans[target];
    double accumulated = 0.0;
    size_t path_idx = 0;
    double time_after_start = 0.0;
    for (size_t i = target_plan.paths.size(); i-- > 0;)
    {
        accumulated += totalTime(target_plan.paths[i]);
        if (accumulated >= cool_down_time)
        {
            path_idx = i;
            time_after_start = accumulated - cool_down_time;
            break;
        }
    }
    NozzleTempInsert insert(path_idx, extruder, config.final_print_temperature, false, time_after_start);
    insert.enabled = gcode.isPreheatEnabled(extruder);
    target_plan.insertCommand(insert);
}

} // namespace plyra

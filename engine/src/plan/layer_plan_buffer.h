// LayerPlanBuffer: holds the newest layer plans back to connect them and plan their temperatures before writing.
#ifndef PLYRA_PATHPLANNING_LAYER_PLAN_BUFFER_H
#define PLYRA_PATHPLANNING_LAYER_PLAN_BUFFER_H

#include "plan/layer_plan.h"
#include "export/preheat.h"
#include "settings/max_extruders.h"
#include "settings/settings_base.h"
#include "geometry/intpoint.h"

#include <bitset>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace plyra
{

class FffProcessor;
class GCodeExport;

/*!
 * Sits between the G-code writer and the exporter. The writer hands it every
 * finished plan strictly in layer order; the buffer keeps the five newest,
 * so that before a plan is written it still receives the travel to the next
 * layer's start and the temperature commands that later layers need
 * (preheating an idle nozzle, standby and final temperatures). A plan leaves
 * when a sixth one arrives, or at the flush at the end of a mesh group; it is
 * then written and deleted.
 *
 * Settings come from the parent (the G-code writer). Called by one thread at
 * a time (the consumer of the ordered layer hand-off); takes no locks.
 */
class LayerPlanBuffer : public SettingsMessenger
{
public:
    //! The number of plans kept back before the oldest is written.
    static constexpr std::size_t buffer_size = 5;

    GCodeExport& gcode; //!< the writer's exporter
    Preheat preheat; //!< configured once per mesh group by the writer
    std::bitset<MAX_EXTRUDERS> extruder_seen; //!< extruders whose first plan received its start temperature
    //! Per extruder its end position (microns); the writer appends them at the start of every mesh group.
    std::vector<IntPoint> extruder_positions;
    std::list<std::unique_ptr<LayerPlan>> buffer; //!< oldest at the front
    bool first_preheat = true; //!< no preheat before an extruder switch was planned yet
    const FffProcessor* processor; //!< read for its mesh-group counter; null reads as the first mesh group

    /*!
     * \param settings_parent The G-code writer (never null).
     * \param processor The processor whose mesh-group counter tells the first mesh group; may be null.
     */
    LayerPlanBuffer(SettingsBaseVirtual* settings_parent, const FffProcessor* processor, GCodeExport& gcode);
    ~LayerPlanBuffer() override;

    LayerPlanBuffer(const LayerPlanBuffer&) = delete;
    LayerPlanBuffer& operator=(const LayerPlanBuffer&) = delete;

    /*!
     * Takes a finished plan, times it, connects it to the plan before and
     * plans its temperatures; writes and deletes the plan that falls out.
     * A null plan is ignored.
     */
    void handle(std::unique_ptr<LayerPlan> plan, GCodeExport& gcode);
    //! The same for a plan given by pointer: the buffer takes ownership.
    void handle(LayerPlan* plan, GCodeExport& gcode);

    //! Processes the newest plan; returns the plan that falls out of the buffer, if any.
    std::unique_ptr<LayerPlan> processBuffer();

    //! Plans the travel from the end of \p older to the start of \p newest on \p older.
    void addConnectingTravel(LayerPlan& older, const LayerPlan& newest);

    //! Plans the temperatures once more and writes and deletes every plan, oldest first.
    void flush();

    // ---- Temperature planning ----

    /*!
     * Plans the temperatures of the newest plan; discards an empty newest
     * plan, whose layer then appears in the file as a bare ";LAYER:" block
     * right after the plan before it (or at once, when the buffer holds no
     * other plan), so the file still holds every layer its count announced.
     */
    void insertTempCommands();

    /*!
     * Plans extruder plan \p plan_idx of the flat list (all extruder plans
     * of the buffer, oldest first) against the one before it.
     */
    void insertTempCommandsForPlan(std::vector<ExtruderPlan*>& extruder_plans, std::size_t plan_idx);

    /*!
     * Appends an insert to \p plan_before, \p time_before_end seconds before
     * its end, that heats \p extruder to \p temperature for \p plan.
     */
    void insertPreheatCommand(ExtruderPlan& plan, ExtruderPlan& plan_before, double time_before_end, int extruder, double temperature, double extra_time);

    //! Plans the standby and preheat of the extruder that extruder plan \p plan_idx switches to.
    void insertPreheatBeforeSwitch(std::vector<ExtruderPlan*>& extruder_plans, std::size_t plan_idx);

    //! The idle window of the extruder of \p plan_idx since its previous use, and where heating must start.
    Preheat::WarmUpPoint computeStandbyWindow(std::vector<ExtruderPlan*>& extruder_plans, std::size_t plan_idx);

    //! Commands \p temperature for the extruder of \p plan_idx when it last handed over (or as early as possible).
    void insertStandbyTemperature(std::vector<ExtruderPlan*>& extruder_plans, std::size_t plan_idx, double temperature);

    //! Raises a plan that starts at the initial print temperature to its print temperature at its first extrusion.
    void insertPrintTempCommand(ExtruderPlan& plan);

    //! Cools the extruder of \p plan_idx towards its final print temperature before the end of its run.
    void insertFinalPrintTempCommand(std::vector<ExtruderPlan*>& extruder_plans, std::size_t last_plan_idx);

private:
    //! Per held plan, the numbers of the empty layers discarded after it, whose blocks follow its own.
    std::map<const LayerPlan*, std::vector<int>> empty_layers_after;

    //! Writes and deletes a plan that left the buffer, then the blocks of the empty layers after it.
    void writeAndDelete(std::unique_ptr<LayerPlan> plan, GCodeExport& exporter);
    //! Writes the block of a layer that prints nothing: its ";LAYER:" line and the elapsed time.
    static void writeEmptyLayer(int layer_nr, GCodeExport& exporter);
    //! Whether the exporter controls the nozzle temperature of \p extruder.
    bool hasTemperatureControl(int extruder) const;
    //! Runs the exporter's switch-code simulation for the switch from \p before to \p plan.
    void simulateSwitchCodes(ExtruderPlan& before, ExtruderPlan& plan);
    //! Whether this is the first mesh group of the slice.
    bool isFirstMeshGroup() const;
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_LAYER_PLAN_BUFFER_H

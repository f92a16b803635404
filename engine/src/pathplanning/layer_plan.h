// LayerPlan and ExtruderPlan: the ordered plan of one layer, per extruder visit, before it becomes G-code.
#ifndef PLYRA_PATHPLANNING_LAYER_PLAN_H
#define PLYRA_PATHPLANNING_LAYER_PLAN_H

#include "pathplanning/comb.h"
#include "pathplanning/cooling_settings.h"
#include "pathplanning/gcode_path.h"
#include "pathplanning/nozzle_temp_insert.h"
#include "pathplanning/path_config_storage.h"
#include "pathplanning/path_order_path.h"
#include "pathplanning/retraction_settings.h"
#include "settings/enums.h"
#include "settings/max_extruders.h"
#include "settings/z_seam_config.h"
#include "utils/const_polygon_pointer.h"
#include "utils/intpoint.h"
#include "utils/polygon.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace plyra
{

class ExtruderTrain;
class FffGcodeWriter;
class GCodeExport;
class SettingsBaseVirtual;
class SliceDataStorage;

/*!
 * The part of a layer printed by one extruder visit: its paths in printing
 * order and the temperature commands to place between them.
 */
class ExtruderPlan
{
public:
    int extruder_nr;

    // Written by the temperature planning and the switch-code simulation.
    std::optional<double> prev_extruder_used_time;
    std::optional<double> preheat_start_temperature;
    std::optional<double> pre_heated_during_time;
    std::optional<double> end_code_own_temperature;
    std::optional<double> end_code_other_temperature;
    std::optional<double> start_code_own_temperature;
    std::optional<double> start_code_other_temperature;
    std::optional<double> end_code_duration;
    std::optional<double> start_code_duration;

    double required_start_temperature = -1.0; //!< °C; -1 unset
    int prev_extruder;
    std::optional<double> prev_required_start_temperature;

    std::vector<GCodePath> paths;
    std::list<NozzleTempInsert> inserts; //!< in planning order; sorted by path before writing

    double heated_pre_travel_time = 0.0;
    double extruder_run_time = 0.0;
    std::optional<double> extrusion_temperature;
    std::optional<std::list<NozzleTempInsert>::iterator> last_insert;
    std::optional<double> prev_extruder_standby_temperature;

    TimeMaterialEstimates estimates; //!< sums over the paths
    int layer_nr;
    bool is_initial_layer;
    bool is_raft_layer;
    int layer_thickness;
    const CoolingSettings* fan_speed_layer_time_settings; //!< the extruder's record in the layer plan's copy; null when the plan has none
    const RetractionSettings* retraction_config; //!< in the storage; null when the storage has none for the extruder
    double extrude_speed_factor = 1.0; //!< slow-down for the minimum layer time
    double extra_time = 0.0; //!< seconds to wait at the end for the minimum layer time
    double total_time = 0.0;
    double fan_speed = 0.0; //!< percent

    ExtruderPlan(int extruder_nr, int layer_nr, bool is_initial_layer, bool is_raft_layer, int layer_thickness, const CoolingSettings* fan_speed_layer_time_settings, const RetractionSettings* retraction_config);

    /*!
     * Writes (and removes) the inserts at the front of the list that are due:
     * their path index is at most \p path_idx and \p fraction_written (of
     * that path, 0 to 1) exceeds their time after the path start divided by
     * \p path_time (seconds). The first insert that is not due stops the walk.
     */
    void handleInserts(size_t path_idx, GCodeExport& gcode, double fraction_written = 0.0, double path_time = 0.0);

    //! Writes every remaining enabled insert and empties the list.
    void handleAllRemainingInserts(GCodeExport& gcode);

    //! Adds an insert at the back.
    void insertCommand(const NozzleTempInsert& insert) { inserts.push_back(insert); }
};

/*!
 * The complete, ordered plan of one layer. Created by the G-code writer (on
 * any thread), filled by one thread through the travel and path operations,
 * then handed to the layer-plan buffer which writes and deletes it. Reads
 * the storage and the settings; owns its configurations, its comb and its
 * extruder plans.
 *
 * Invariants: extruder_plans is never empty; the last extruder plan is the
 * current one; paths are only appended to it; a path marked done receives
 * no further points; once set, last_planned_position is the last point
 * appended anywhere in the plan.
 */
class LayerPlan
{
public:
    const SliceDataStorage& storage;
    FffGcodeWriter* writer;
    PathConfigStorage configs_storage;
    coord_t z;
    std::uint8_t next_layer_first_feature = 0; //!< PrintFeatureType of the next layer's first printing path; set by the buffer
    int layer_nr;
    bool is_initial_layer;
    bool is_raft_layer;
    int layer_thickness; //!< microns
    std::vector<IntPoint> layer_start_pos_per_extruder;
    std::vector<bool> has_prime_tower_planned_per_extruder;
    std::optional<IntPoint> last_planned_position;
    std::vector<int> extruder_order;
    bool skirt_brim_planned_per_extruder[MAX_EXTRUDERS];
    std::vector<ExtruderPlan> extruder_plans;
    int layer_start_extruder;
    const ExtruderTrain* current_mesh_extruder_settings; //!< the current extruder's train
    const ExtruderTrain* current_extruder_settings; //!< the same train
    std::optional<IntPoint> first_travel_destination;
    bool first_travel_destination_is_inside = false;
    bool was_inside = true; //!< the position before the current travel lies inside a part
    bool is_inside = false; //!< the destination of the next travel lies inside a part
    Polygons comb_boundary_minimum;
    Polygons comb_boundary_preferred;
    std::unique_ptr<Comb> comb; //!< null when combing is off or impossible
    coord_t comb_move_inside_distance;
    Polygons bridge_wall_mask;
    Polygons overhang_mask_0;
    Polygons overhang_mask_1;
    Polygons overhang_mask_2;
    std::vector<CoolingSettings> fan_speed_layer_time_settings_per_extruder;
    std::vector<double> raft_temperatures;
    bool ring_prime_tower_planned = false;

    /*!
     * \param combing_mode Whether the plan combs at all (no Comb when off).
     * \param comb_boundary_offset Distance between part outlines and the comb
     * boundary (microns); a comb needs it positive.
     */
    LayerPlan(FffGcodeWriter* writer,
              const SliceDataStorage& storage,
              int layer_nr,
              coord_t z,
              coord_t layer_thickness,
              int start_extruder,
              const std::vector<int>& extruder_order,
              const std::vector<CoolingSettings>& fan_speed_layer_time_settings_per_extruder,
              ECombingMode combing_mode,
              coord_t comb_boundary_offset,
              coord_t comb_move_inside_distance,
              coord_t travel_avoid_distance,
              const std::vector<double>& raft_temperatures = {});

    LayerPlan(const LayerPlan&) = delete;
    LayerPlan& operator=(const LayerPlan&) = delete;

    // ---- Model (paths and positions) ----

    //! The extruder of the current (last) extruder plan.
    int getExtruder() const { return extruder_plans.back().extruder_nr; }

    /*!
     * The path to append to: the last path of the current extruder plan when
     * it is not done, uses this configuration object and has exactly this
     * flow, width factor and speed factor; otherwise a new path with these
     * values. The reference holds until the next path is appended.
     */
    GCodePath& getLatestPathWithConfig(const GCodePathConfig& config, PathFillKind space_fill_type, int mesh_index, float flow = 1.0f, float width_factor = 1.0f, bool spiralize = false, double speed_factor = 1.0);

    //! Marks the last path of the current extruder plan done, so that the next point starts a new path.
    void forceNewPathStart();

    //! last_planned_position when set, else the current extruder's layer start position.
    IntPoint getLastPlannedPositionOrStartingPosition() const;

    /*!
     * Appends the extrusion point \p p to the path that getLatestPathWithConfig
     * gives and makes it the last planned position. A \p fan_speed other than
     * -1 becomes the path's fan speed when it differs by more than 0.1.
     */
    void addExtrusionMove(const IntPoint& p, const GCodePathConfig& config, PathFillKind space_fill_type, int mesh_index, float flow = 1.0f, float width_factor = 1.0f, bool spiralize = false, double speed_factor = 1.0,
                          double fan_speed = -1.0);

    // ---- Travel ----

    /*!
     * Switches the plan to \p extruder: moves the old extruder to its end
     * position, appends a new extruder plan (or takes over an empty current
     * one) and jumps to the new extruder's start position.
     * \return false when \p extruder is already the current one.
     */
    bool setExtruder(int extruder);

    /*!
     * Plans a travel to \p p: combed when a comb exists, with the retraction
     * and Z-hop decisions; the first travel of a layer starts a path of its own.
     * \return the travel path that received \p p (valid until the next path is appended).
     */
    GCodePath& addTravel(const IntPoint& p, bool force_retract = false, coord_t z_override = 0);

    /*!
     * Appends \p p to \p path (or to the current travel path) without
     * combing or retraction decisions. \p kind other than Travel marks the
     * travel (wipes).
     */
    GCodePath& addTravelSimple(const IntPoint& p, GCodePath* path = nullptr, PrintFeatureType kind = PrintFeatureType::Travel);

    //! Moves the current position \p distance inside the minimum comb boundary by a travel, when that lands strictly inside.
    void moveInsideCombBoundary(coord_t distance);

    //! Plans a lone prime path 10 mm in +Y of the current position.
    void planPrime();

    // ---- Polygons and lines ----

    /*!
     * Prints a closed polygon from \p start_idx (backwards when asked),
     * closing it, then wipes \p wall_0_wipe_dist along it. A polygon of fewer
     * than 3 points is printed as the open line it is; an empty one adds
     * nothing.
     */
    void addPolygon(ConstPolygonRef polygon, int mesh_index, size_t start_idx, bool backwards, const GCodePathConfig& config, coord_t wall_0_wipe_dist = 0, bool spiralize = false, double flow_ratio = 1.0);

    //! Prints every polygon, in an order (and from seams) chosen by the path order optimiser.
    void addPolygonsByOptimizer(const Polygons& polygons, int mesh_index, const GCodePathConfig& config, const ZSeamConfig& seam_config = ZSeamConfig(), coord_t wall_0_wipe_dist = 0, bool spiralize = false,
                                double flow_ratio = 1.0, const std::optional<IntPoint>& start_near_location = std::nullopt);

    //! Prints open lines in an order chosen by the optimiser, with combed distances inside the comb boundary when asked.
    void addLinesByOptimizer(const Polygons& lines, int mesh_index, const GCodePathConfig& config, PathFillKind space_fill_type, bool enable_travel_optimization = false, int wipe_dist = 0,
                             float flow_ratio = 1.0f, const std::optional<IntPoint>& start_near_location = std::nullopt, double fan_speed = -1.0);

    //! Prints ordered entries as given (each from its start index), with zero-flow joins for tiny gaps and short wipes.
    void addLinesInGivenOrder(const std::vector<PathOrderPath<ConstPolygonPointer>>& paths, int mesh_index, const GCodePathConfig& config, PathFillKind space_fill_type, coord_t wipe_dist = 0,
                              float flow_ratio = 1.0f, double fan_speed = -1.0);

    /*!
     * Prints lines in monotonic order along \p monotonic_direction (radians);
     * short lines along the area's edge (within \p exclude_distance) that
     * come in runs of three or more are printed afterwards by the optimiser.
     */
    void addLinesMonotonic(const Polygons& area, const Polygons& lines, int mesh_index, const GCodePathConfig& config, PathFillKind space_fill_type, double monotonic_direction, coord_t max_adjacent_distance,
                           coord_t exclude_distance = 0, coord_t wipe_dist = 0, float flow_ratio = 1.0f, double fan_speed = -1.0);

    /*!
     * Prints the spiralized outer wall of a layer, rising from the last
     * layer's seam (\p last_seam_vertex_idx of \p last_wall; negative: none)
     * around \p wall from \p seam_vertex_idx. The bottom layer ramps its flow
     * up, the top layer tapers off.
     */
    void spiralizeWallSlice(const GCodePathConfig& config, ConstPolygonRef wall, ConstPolygonRef last_wall, int mesh_index, int seam_vertex_idx, int last_seam_vertex_idx, bool is_top_layer, bool is_bottom_layer);

    //! Copies the three overhang masks (a mask that is the plan's own is kept as it is).
    void setWallMasks(const Polygons& mask_0, const Polygons& mask_1, const Polygons& mask_2);

private:
    //! The comb boundary of the layer from "retraction_combing": mesh parts shrunk by 0.41 mm, or the raft outline grown by 0.1 mm.
    Polygons computeCombBoundary() const;

    //! The current extruder's settings.
    const SettingsBaseVirtual& extruderSettings() const;

    //! retraction_min_travel_distance of the current extruder (0 when the storage has no record).
    coord_t retractionMinTravelDistance() const;

    //! Outward offset of the comb boundary that bounds the optimiser's combed distances for lines.
    coord_t lineTravelBoundaryOffset() const;

    //! Appends the extruder plan of \p extruder.
    void appendExtruderPlan(int extruder);
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_LAYER_PLAN_H

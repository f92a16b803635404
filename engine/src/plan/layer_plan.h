// LayerPlan and ExtruderPlan: the ordered plan of one layer, per extruder visit, before it becomes G-code.
#ifndef PLYRA_PATHPLANNING_LAYER_PLAN_H
#define PLYRA_PATHPLANNING_LAYER_PLAN_H

#include "plan/comb.h"
#include "export/cooling_settings.h"
#include "export/extruder_switch_temperatures.h"
#include "plan/gcode_path.h"
#include "export/nozzle_temp_insert.h"
#include "plan/path_config_storage.h"
#include "order/path_order_path.h"
#include "export/retraction_settings.h"
#include "plan/skin_position_type.h"
#include "settings/enums.h"
#include "settings/max_extruders.h"
#include "settings/z_seam_config.h"
#include "geometry/const_polygon_pointer.h"
#include "geometry/extrusion_line.h"
#include "geometry/boxed_polygons.h"
#include "geometry/grids/box_grid_index.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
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

    // ---- Plan timing and the switch-code values (writing layer plans) ----

    /*!
     * Estimates the time and material of every path from \p starting_position
     * on, slows the plan down for the minimum layer time and chooses the fan
     * speed. Fills estimates, extrude_speed_factor, extra_time, total_time
     * and fan_speed. A configuration speed of 0 counts as a tiny positive
     * speed, so a plan's time stays finite.
     */
    void computeTimesAndFanSpeed(const IntPoint& starting_position);

    //! The nine optional switch values as the exporter's switch-code simulation takes them.
    ExtruderSwitchTemperatures getSwitchTemperatures() const;
    //! Stores the values back after the simulation.
    void setSwitchTemperatures(const ExtruderSwitchTemperatures& values);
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
    //! The boxes of comb_boundary_minimum's polygons, made at the first move inside it when it has many.
    std::unique_ptr<BoxGridIndex> comb_boundary_boxes;
    Polygons comb_boundary_preferred;
    std::unique_ptr<Comb> comb; //!< null when combing is off or impossible
    coord_t comb_move_inside_distance;
    Polygons bridge_wall_mask;
    Polygons overhang_mask_0;
    Polygons overhang_mask_1;
    Polygons overhang_mask_2;
    /*!
     * The outlines of the layer below that wall masks are cut from, opened
     * and grown, by the parts they were made from and the distances used.
     * Parts fanned round one place all see the same parts below; this keeps
     * each layer from redoing that layer once per part. Emptied once the
     * layer is planned.
     */
    std::map<std::vector<int64_t>, Polygons> wall_mask_outlines_below;
    /*!
     * The same, made from every part of the layer below, for parts that
     * touch many parts below (as the parts of a book of pages do): each part
     * takes what lies near it. By the distances used; emptied likewise.
     */
    std::map<std::vector<int64_t>, std::unique_ptr<BoxedPolygons>> wall_mask_layer_below;
    std::vector<CoolingSettings> fan_speed_layer_time_settings_per_extruder;
    std::vector<double> raft_temperatures;
    //! A bed temperature set as the layer starts (the one after the first layer), not waited for.
    std::optional<double> bed_temperature;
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

    /*!
     * Moves the current position \p distance inside the minimum comb boundary
     * by a travel, when that lands strictly inside (and, when \p part is
     * given, inside that part: the move is not retracted, so it must not
     * cross the air to another part's boundary).
     */
    void moveInsideCombBoundary(coord_t distance, const Polygons* part = nullptr);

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

    // ---- Walls: variable-width walls, wall pieces, polygon walls (layer_plan_walls.cpp) ----

    /*!
     * Plans one variable-width wall line: from its seam (the line's own
     * seam_index when set, else \p start_idx; closed walls move it off
     * bridges and overhangs), cut into pieces of nearly constant width,
     * slowed for small features, small inner walls and overhangs, with bridge
     * stretches, a scarf seam on outer walls where configured, and a wipe
     * after closed walls of \p feature_type WallOuter or WallInner.
     * A wall without junctions adds nothing.
     */
    void addWall(const ExtrusionLine& wall, int mesh_index, int start_idx, const SettingsBaseVirtual& settings, const GCodePathConfig& non_bridge_config, const GCodePathConfig& bridge_config, coord_t wipe_dist,
                 float flow_ratio, bool always_retract, bool is_closed, bool is_reversed, SkinPositionType skin_position_type, PrintFeatureType feature_type);

    /*!
     * Plans closed polygons of one nominal width as walls, in the order and
     * from the seams the path order optimiser chooses; always printed in
     * point order. Empty polygons are skipped; an empty set plans nothing.
     */
    void addWalls(const Polygons& walls, const SettingsBaseVirtual& settings, int mesh_index, const GCodePathConfig& non_bridge_config, const GCodePathConfig& bridge_config, const ZSeamConfig& z_seam_config,
                  float flow_ratio);

    //! Plans one polygon as a closed constant-width wall from \p start_idx (no wipe, no scarf, no roofing or flooring speeds).
    void addWallPolygon(ConstPolygonRef polygon, int mesh_index, int start_idx, const SettingsBaseVirtual& settings, const GCodePathConfig& non_bridge_config, const GCodePathConfig& bridge_config, float flow_ratio);

    /*!
     * An extrusion move that also applies the roofing (skin position 2) or
     * flooring (3) wall speeds of the path's own mesh to outer and inner wall
     * paths. A \p fan_speed other than -1 becomes the path's fan speed.
     */
    void addWallExtrusionMove(const IntPoint& p, int mesh_index, const GCodePathConfig& config, PathFillKind space_fill_type, double flow, double width_factor, bool spiralize, double speed_factor,
                              double fan_speed, SkinPositionType skin_position_type);

    /*!
     * Appends a seam-ramp point to path \p path_idx of the current extruder
     * plan: to its ramp_up list for \p direction +1, its ramp_down list for -1.
     */
    void addRampPoint(const IntPoint& p, size_t path_idx, int direction, double height_fraction, const GCodePathConfig& config, double width_factor, double fan_speed, SkinPositionType skin_position_type);

    /*!
     * Plans the straight wall piece \p p0 → \p p1: bridge stretches (over the
     * bridge wall mask, at least "bridge_wall_min_length" long) with the
     * bridge configuration, coasting before a bridge, speeding up again after
     * it, and the overhang levels elsewhere. \p non_bridge_volume carries the
     * extruded volume since the last bridge from piece to piece.
     * \param distance_to_bridge_start Microns to the next bridge; 0 for none.
     */
    void addWallPiece(const IntPoint& p0, const IntPoint& p1, int mesh_index, const GCodePathConfig& non_bridge_config, const GCodePathConfig& bridge_config, float flow, double width_factor,
                      float& non_bridge_volume, double speed_factor, double distance_to_bridge_start, SkinPositionType skin_position_type);

private:
    //! What addWallPiece reads from the current extruder's settings, read once per extruder train.
    struct WallPieceSettings
    {
        const void* source = nullptr; //!< the train the values were read from
        coord_t bridge_wall_min_length = 0;
        double bridge_wall_coast = 0.0;
        double overhang_speed_factor[3] = { 1.0, 1.0, 1.0 };
        double overhang_fan_speed[3] = { 0.0, 0.0, 0.0 };
    };
    WallPieceSettings wall_piece_settings;
    const WallPieceSettings& wallPieceSettings();

public:
    // ---- end of walls ----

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

    // ---- Writing layer plans: G-code output, coasting, travels and the model/support switch code ----
public:
    //! Where the model/support switch code goes on this layer; set by analyseModelSupportSwitch.
    int model_switch_index = -1; //!< path before the first model path; -1 none
    int support_switch_index = -1; //!< path before the first support path; -1 none
    bool end_with_model_code = false; //!< write the model code at the layer's last path
    bool end_with_support_code = false; //!< write the support code at the layer's last path

    /*!
     * Writes the whole plan through the exporter: the layer comment, tool
     * changes, temperatures, fans, accelerations, jerk, type comments, the
     * paths (merged infill lines, coasting, spiral, seam ramps, arcs,
     * temperature inserts), the minimum-layer-time delay and the elapsed
     * time. Called once, by the layer-plan buffer; consumes the inserts.
     */
    void writeGCode(GCodeExport& gcode);

    /*!
     * Decides where the single-extruder model/support switch code goes:
     * only on a "420_boreas" machine printing a PEEK material with one
     * extruder plan on a printed layer; otherwise clears the state.
     */
    void analyseModelSupportSwitch(const GCodeExport& gcode);

    /*!
     * Writes printing path \p path_idx of extruder plan \p extruder_plan_idx
     * with its last stretch travelled without extrusion, when the next path
     * is a travel and the path is long enough. Volumes in mm³.
     * \return true when it wrote the path.
     */
    bool writeCoastedPath(GCodeExport& gcode, size_t extruder_plan_idx, size_t path_idx, coord_t layer_thickness, double coasting_volume, double coasting_speed_ratio, double coasting_min_volume,
                          int first_move_retraction_variant);

    /*!
     * Cleans the points of the printing paths (collinear middle points
     * dropped, points closer than 5 microns merged) before the speed
     * look-ahead. \return the position after the last path.
     */
    IntPoint applySpeedLookAhead(GCodeExport& gcode, std::vector<GCodePath>& paths);

    /*!
     * Writes travel path \p path_idx of extruder plan \p extruder_plan_idx:
     * retraction and hop actions, the retraction wipe, the switch code,
     * wipe travels, combing and between-wall speeds. \p running_position is
     * the last point written and is updated by a switch code that moves the
     * head. Speeds in mm/s, offsets in microns.
     */
    void writeTravelPath(GCodeExport& gcode, size_t extruder_plan_idx, size_t path_idx, IntPoint& running_position, double travel_speed, coord_t nozzle_offset_z, coord_t z_overlap);

private:
    //! Writes the setting-supplied switch code at a travel and follows its effect on the exporter.
    void insertSwitchCode(GCodeExport& gcode, int extruder, const std::string& code, GCodePath& travel, int& hop_action, IntPoint& running_position);
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_LAYER_PLAN_H

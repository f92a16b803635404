// Wireframe2gcode: writes the wire frame of a Weaver as G-code.
#pragma once

#include "export/print_feature.h"
#include "export/retraction_settings.h"
#include "geometry/point3.h"
#include "settings/settings_base.h"
#include "writer/weaver.h"

#include <functional>
#include <utility>
#include <vector>

namespace plyra
{

class GCodeExport;

/*!
 * Writes a woven model through the G-code exporter: start code, the bottom,
 * then per layer the wires up and down through the air, the flat outline on
 * top of them and the flat roof and floor rings; then the end code. Holds no
 * values of its own: its settings are read once, at construction, from its
 * parent. Lives for one mesh group on the thread that writes it.
 */
class Wireframe2gcode : public SettingsMessenger, NoCopy
{
public:
    //! How the upward wires are finished at their top.
    enum class Strategy
    {
        Compensate = 0, //!< the wire ends beyond its target, dragged and lowered, to make up for sagging
        Knot = 1, //!< a small knot at the top: a hop up, a pause, then on along the outline
        Retract = 2, //!< the filament is pulled back at the top so the wire breaks off cleanly
    };

    coord_t initial_layer_thickness; //!< "layer_height_0"
    coord_t extrusion_width; //!< "wall_line_width_x"
    double flow_connection; //!< percent
    double flow_flat; //!< percent
    double extrusion_per_mm_connection; //!< mm³ per mm of wire through the air
    double extrusion_per_mm_flat; //!< mm³ per mm of flat line
    coord_t nozzle_outer_diameter;
    double nozzle_expansion_angle; //!< radians
    coord_t nozzle_clearance;
    coord_t nozzle_top_diameter; //!< width of the nozzle one connection height above its tip
    double move_speed = 40; //!< mm/s of every travel
    double speed_bottom; //!< mm/s
    double speed_up;
    double speed_down;
    double speed_flat;
    coord_t connection_height; //!< "wireframe_height"
    double flat_delay; //!< seconds
    double bottom_delay;
    double top_delay;
    coord_t up_dist_half_speed;
    coord_t top_jump_dist;
    coord_t fall_down;
    coord_t drag_along;
    Strategy strategy;
    int straight_first_when_going_down; //!< percent of a down wire first done horizontally
    coord_t roof_fall_down;
    coord_t roof_drag_along;
    double roof_outer_delay; //!< seconds
    RetractionSettings standard_retraction_config;

    /*!
     * Whether writeGCode starts the file with the header block that the
     * finishing step rewrites in place with the print's real totals. Off for
     * a later mesh group of the same file: the file has its block already.
     */
    bool write_header_block = true;

    /*!
     * Height (microns) of the highest print already on the plate from the
     * earlier mesh groups of the file; used only when write_header_block is
     * off. A later group gets no second start code (its homing and prime
     * line would run into those prints): the nozzle rises above them and
     * crosses over to the group's first point.
     */
    coord_t printed_top = 0;

    Wireframe2gcode(Weaver& weaver, GCodeExport& gcode, SettingsBaseVirtual* settings_base);

    /*!
     * Writes the print: header block, start code, the bottom and every layer,
     * and the closing retraction, dwell and fan off. The end code, the
     * heaters off and the final header are the finishing step's, which runs
     * once after the last mesh group.
     */
    void writeGCode();

    /*!
     * Whether every speed the print is written with becomes a feed rate
     * above 0; an error line names the first setting that does not. Call
     * before writeGCode: nothing is written.
     */
    bool speedsCanBeWritten() const;

    //! Per extruder slot up to "machine_extruder_count": whether it prints (only the start extruder, "adhesion_extruder_nr").
    std::vector<bool> extrudersUsed() const;

    /*!
     * Whether every move the print would make stays within the machine:
     * between the build plate and "machine_height", and within
     * "machine_width" and "machine_depth". An error line names the position,
     * the machine's bounds and the setting that moves the nozzle there, when
     * one does. Call before writeGCode: nothing is written.
     */
    bool movesFitTheMachine() const;

    //! Smallest and largest coordinate (microns) on one axis of the moves writeGCode would make, with the setting that reaches each ("" for the model itself).
    struct AxisReach
    {
        coord_t lowest = 0;
        coord_t highest = 0;
        const char* lowest_by = "";
        const char* highest_by = "";
        coord_t model_lowest = 0; //!< of the moves to the model's own points, no setting moving them
        coord_t model_highest = 0;
    };
    //! The reach of every move writeGCode would make, per axis; nothing is reached on an axis whose lowest exceeds its highest.
    struct MoveReach
    {
        AxisReach x, y, z;
    };
    MoveReach moveReach() const;

    //! The lowest and highest nozzle height (microns) of any move writeGCode would make.
    std::pair<coord_t, coord_t> moveHeightRange() const;

private:
    using ConnectionWriter = std::function<void(const WeaveConnectionPart&, size_t segment_idx)>;
    using FlatWriter = std::function<void(const WeaveConnectionSegment&)>;

    GCodeExport& gcode; // not owned
    WeaveModel& wire_frame; // the weaver's; not owned

    //! The header, temperatures and the start code; after it the modes the moves rely on, the extrusion mode also when \p write_mode.
    void writeStartCode(bool write_mode);
    //! For a later mesh group: the bed for the first layer, the extrusion mode when \p write_mode, and the nozzle lifted above printed_top.
    void writeNextGroupCode(bool write_mode);
    //! The height the nozzle crosses the plate at before a later group: 5 mm above printed_top, within the machine.
    coord_t crossingHeight() const;
    //! The nozzle's temperature for the bottom: "material_print_temperature_layer_0", or "material_print_temperature" where that is 0.
    double firstLayerPrintTemperature() const;

    /*!
     * A travel, after a retraction when it is at least 2 × nozzle_top_diameter
     * long, or at least as long as retraction_min_travel: every travel of a
     * wire frame crosses air, where the filament would run out as a string.
     */
    void travelTo(const Point3& to);
    //! A travel at the exporter's current layer height.
    void travelTo(const IntPoint& to);
    //! Whether a travel of \p distance microns retracts first.
    bool retractsBefore(coord_t distance) const;
    //! A travel without retraction at the given speed, keeping the current height when it lies within the hop.
    void moveTo(const Point3& to, double speed);
    //! One extruded wire; a wire that climbs or falls while it moves is one sloped move.
    void extrudeTo(const Point3& to, double speed, double mm3_per_mm, PrintFeatureType feature);

    void writeDownWire(const WeaveConnectionPart& part, size_t segment_idx);
    void writeUpWireKnot(const WeaveConnectionPart& part, size_t segment_idx);
    void writeUpWireRetract(const WeaveConnectionPart& part, size_t segment_idx);
    void writeUpWireCompensate(const WeaveConnectionPart& part, size_t segment_idx);
    //! Where a compensated upward wire ends: beyond its end, dragged along and raised by the expected fall.
    Point3 compensatedUpWireEnd(const WeaveConnectionPart& part, size_t segment_idx) const;
    //! Where an upward roof wire ends: dragged along and raised by the roof fall.
    Point3 roofUpWireEnd(const WeaveConnectionPart& part, size_t segment_idx) const;

    void writeRoof(const std::vector<WeaveRoofPart>& rings, const Polygons& outlines, const ConnectionWriter& write_connection, const FlatWriter& write_flat);
    void writeRoofConnectionSegment(const WeaveConnectionPart& part, size_t segment_idx);
    //! The horizontal step of a knot at the top of an upward wire: top_jump_dist towards the next segment's end.
    IntPoint knotStep(const WeaveConnectionPart& part, size_t segment_idx) const;
    //! The step of 500 microns along an upward wire that the retract strategy stops short of and travels past.
    Point3 retractStep(const WeaveConnectionPart& part, size_t segment_idx) const;
};

} // namespace plyra

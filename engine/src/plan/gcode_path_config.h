// GCodePathConfig and SpeedAccelJerk: how one kind of line is printed on one layer.
#ifndef PLYRA_PATHPLANNING_GCODE_PATH_CONFIG_H
#define PLYRA_PATHPLANNING_GCODE_PATH_CONFIG_H

#include "export/print_feature.h"
#include "geometry/intpoint.h"

#include <string>

namespace plyra
{

//! Speed (mm/s), acceleration (mm/s²) and jerk (mm/s) of one kind of line.
struct SpeedAccelJerk
{
    double speed = 0.0;
    double acceleration = 0.0;
    double jerk = 0.0;

    /*!
     * Moves the triple from \p initial (layer 0) towards its own value, one
     * step per layer: ((count - layer) × initial + layer × own) / count.
     * Layer count - 1 stays one step short of the own values. A count of 0
     * takes the initial values; negative layers count as layer 0.
     */
    void blend(const SpeedAccelJerk& initial, int layer_nr, int layer_count);
};

/*!
 * The feature type, width, thickness, flow, speeds, bridge flag and fan speed
 * of one kind of line on one layer. A plain value owned by the layer's
 * PathConfigStorage; paths point at it, so it never moves once the layer
 * plan is built.
 */
struct GCodePathConfig
{
    PrintFeatureType type = PrintFeatureType::NoFeature;
    SpeedAccelJerk speed_derivatives;
    int line_width = 0; //!< microns
    int layer_thickness = 0; //!< microns
    double flow = 0.0; //!< ratio
    double volume_per_mm = 0.0; //!< mm³ of material per mm of path, fixed at construction
    bool is_bridge = false;
    double fan_speed = -1.0; //!< percent; -1 when the configuration sets no fan speed of its own

    GCodePathConfig() = default;
    GCodePathConfig(PrintFeatureType type, int line_width, int layer_thickness, double flow, const SpeedAccelJerk& speed_derivatives, bool is_bridge = false, double fan_speed = -1.0);

    //! mm³ per mm of path: width (mm) × thickness (mm) × flow.
    double getExtrusionMM3perMM() const { return volume_per_mm; }
    double getSpeed() const { return speed_derivatives.speed; }
    double getAcceleration() const { return speed_derivatives.acceleration; }
    double getJerk() const { return speed_derivatives.jerk; }
    int getLineWidth() const { return line_width; }
    int getLayerThickness() const { return layer_thickness; }
    double getFlowRatio() const { return flow; }
    bool isBridgePath() const { return is_bridge; }
    double getFanSpeed() const { return fan_speed; }
    //! Travels extrude nothing.
    bool isTravelPath() const { return type == PrintFeatureType::Travel; }
    void setSpeedDerivatives(const SpeedAccelJerk& triple) { speed_derivatives = triple; }
};

/*!
 * A width or thickness (microns, double) truncated to the 32 bits a
 * configuration holds. A value that is not finite or does not fit ends the
 * slice (SliceAbandoned) with a message naming \p what.
 */
int configWidth(double microns, const std::string& what);

} // namespace plyra

#endif // PLYRA_PATHPLANNING_GCODE_PATH_CONFIG_H

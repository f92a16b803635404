// GCodePath, RampPoint and PathFillKind: one run of points printed or travelled with one configuration.
#ifndef PLYRA_PATHPLANNING_GCODE_PATH_H
#define PLYRA_PATHPLANNING_GCODE_PATH_H

#include "plan/fitted_segment.h"
#include "plan/gcode_path_config.h"
#include "export/print_feature.h"
#include "export/time_material_estimates.h"
#include "geometry/intpoint.h"

#include <vector>

namespace plyra
{

//! How a path fills space; travels fill nothing.
enum class PathFillKind : int
{
    None = 0, //!< travels
    Polygons = 1, //!< closed shapes and the spiralized wall
    PolyLines = 2, //!< open polylines
    Lines = 3, //!< straight line fill (zigzag and line patterns)
};

//! A point of a seam ramp before or after a path; writing reads the height fraction and the position.
struct RampPoint
{
    double height_fraction = 0.0; //!< of the layer thickness
    double flow_fraction = 1.0;
    double width = 0.0;
    double reserved = 0.0;
    IntPoint position = IntPoint(0, 0);
};

/*!
 * One run of points with one configuration, owned by an extruder plan. The
 * configuration belongs to the layer plan's PathConfigStorage, which lives
 * as long as the path.
 */
class GCodePath
{
public:
    const GCodePathConfig* config;
    PathFillKind space_fill_type;
    float flow; //!< flow ratio of this path
    float width_factor;
    double speed_factor;
    bool retract = false; //!< retract before this travel
    bool perform_z_hop = false; //!< lift the nozzle for this travel
    bool perform_prime = false; //!< write a prime move and a retraction before this path
    std::vector<IntPoint> points;
    std::vector<IntPoint> wipe_points; //!< a retraction wipe planned while writing
    std::vector<RampPoint> ramp_up;
    std::vector<RampPoint> ramp_down;
    coord_t z_override = 0; //!< when positive, the absolute height this path is written at
    bool done = false; //!< no further points may be appended
    int mesh_index; //!< -1 for none
    std::vector<FittedSegment> fitted_segments;
    bool has_fitted_segments = false;
    int comb_start = -1; //!< first index in points that came from combing; -1 unset
    int comb_end = -1; //!< one past the last combed point; -1 unset
    bool spiralize;
    bool is_first_travel = false; //!< holds the first planned point of the layer
    bool fan_speed_set = false;
    double fan_speed = -1.0; //!< percent; outside [0, 100] the configuration's fan speed holds
    TimeMaterialEstimates estimates;
    bool speed_override_set = false;
    double override_speed;
    double override_acceleration;
    double override_jerk;
    int retraction_variant = 7; //!< passed with this path's travel moves
    bool between_walls = false;
    bool travel_kind_set = false;
    PrintFeatureType travel_kind; //!< overrides the configuration's type for this travel when set
    std::vector<bool> corner_flags;
    std::vector<double> junction_speeds;
    std::vector<double> lookahead_speeds;
    std::vector<double> forward_speeds;
    std::vector<double> forward_corner_speeds;
    std::vector<double> backward_speeds;
    std::vector<double> backward_corner_speeds;

    GCodePath(const GCodePathConfig& config, PathFillKind space_fill_type, int mesh_index, float flow, float width_factor, bool spiralize, double speed_factor);

    //! mm³ per mm: the configuration's volume per mm × width factor × flow.
    double extrusionVolumePerMm() const;
    //! fan_speed when it lies in [0, 100], else the configuration's fan speed.
    double getFanSpeed() const;
    //! Stores the triple when any value differs from the stored override by more than 0.1.
    void setSpeedOverride(double speed, double acceleration, double jerk);
    //! Truncated distance from the first point to \p point; the path must have points.
    coord_t distanceFromFirstPoint(const IntPoint& point) const;
    //! Truncated distance from \p start to the first wipe point plus the truncated lengths along the wipe points; 0 without wipe points.
    coord_t wipeLength(const IntPoint& start) const;
    //! The last point; the path must have points.
    IntPoint lastPoint() const { return points.back(); }
    bool isTravelPath() const { return config->isTravelPath(); }

    // ---- Speed look-ahead (speed_lookahead.cpp) ----
    // prev/next are the neighbouring paths of the extruder plan (null at the
    // ends); travels and retractions take no part but still are neighbours.
    // Positions are where the nozzle is before (after) this path.

    //! Fills corner_flags: points where the head must stop (turns sharper than \p threshold_degrees, path boundaries).
    void markCorners(const GCodePath* prev, const GCodePath* next, const IntPoint& position_before, double threshold_degrees);
    //! Fills forward_speeds and forward_corner_speeds (mm/s), accelerating from the previous path.
    void computeForwardSpeeds(const GCodePath* prev, const GCodePath* next, const IntPoint& position_before);
    //! Fills backward_speeds and backward_corner_speeds (mm/s), decelerating towards the next path; run in reverse path order.
    void computeBackwardSpeeds(const GCodePath* next, const GCodePath* prev, const IntPoint& position_after);
    //! Fills junction_speeds and lookahead_speeds (the speeds used while writing) from the four lists above.
    void computeLookAheadSpeeds(const GCodePath* prev, const IntPoint& position_before);
    //! The speed limit (mm/s, at least 20) of the move to point \p point_idx; 20 when none was computed.
    double getLookAheadSpeed(size_t point_idx) const;
    //! Straightens short jogs and drops doubled or collinear points of a support path, in place.
    void simplifySupportPath(const IntPoint& position_before);

    // ---- Arc fitting (arc_fitting.cpp) ----

    /*!
     * Fills fitted_segments (and has_fitted_segments when an arc was found)
     * from the points, starting at the last point of \p previous, or at
     * \p current_position (where the exporter stands) when there is no
     * previous path or it has no points. Deviation and radius in microns;
     * the length tolerance is a ratio.
     */
    void fitArcs(const GCodePath* previous, const IntPoint& current_position, coord_t max_deviation, coord_t max_radius, double length_tolerance);
};

//! Length of a vector in microns, truncated.
coord_t vectorLength(const IntPoint& vector);

/*!
 * The vector's direction scaled to \p length, each component computed as
 * component × length / (truncated length) in integers; a vector shorter than
 * one micron gives (length, 0).
 */
IntPoint vectorWithLength(const IntPoint& vector, coord_t length);

} // namespace plyra

#endif // PLYRA_PATHPLANNING_GCODE_PATH_H

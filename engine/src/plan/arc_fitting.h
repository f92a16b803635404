// Arc fitting: runs of path points written as circular arcs (circle construction, tolerance tests, emission).
#ifndef PLYRA_PATHPLANNING_ARC_FITTING_H
#define PLYRA_PATHPLANNING_ARC_FITTING_H

#include "plan/fitted_segment.h"
#include "geometry/intpoint.h"

#include <optional>
#include <vector>

namespace plyra
{

class GCodePath;
class SettingsBaseVirtual;

//! A circle: centre truncated to whole microns, radius (microns) as computed.
struct Circle
{
    IntPoint center;
    double radius;
};

//! The three tolerances of arc fitting, as the layer plan reads them.
struct ArcFittingSettings
{
    coord_t max_deviation = 0; //!< microns ("max_arc_path_deviation")
    coord_t max_radius = 0; //!< microns ("max_arc_radius")
    double length_tolerance = 0.0; //!< ratio ("max_arc_path_length_tolerance" percent, negative as 0)

    static ArcFittingSettings fromSettings(const SettingsBaseVirtual& settings);
};

//! Only outer and inner walls of at least two points are fitted.
bool isArcFittingCandidate(const GCodePath& path);

/*!
 * The circle through three points, or none when they lie too near a line
 * (twice the triangle's area at most 100 square microns) or its radius
 * exceeds \p max_radius.
 */
std::optional<Circle> circleThroughPoints(const IntPoint& a, const IntPoint& b, const IntPoint& c, double max_radius);

//! Whether an inner point of \p run, or the foot of the centre's perpendicular on a segment of it, lies farther than \p tolerance from the circle.
bool runDeviates(const std::vector<IntPoint>& run, const Circle& circle, double tolerance);

/*!
 * The same test scored: the sum of the squared deviations, or none when one
 * exceeds \p tolerance. The sum stops early (returning none) once it exceeds
 * \p give_up_at, for callers that only want a better score than one they hold.
 */
std::optional<double> runDeviationScore(const std::vector<IntPoint>& run, const Circle& circle, double tolerance, double give_up_at = -1.0);

//! A circle that fits a run of three or more points within \p max_deviation, or none.
std::optional<Circle> circleForRun(const std::vector<IntPoint>& run, double max_radius, double max_deviation);

/*!
 * The arc on \p circle from \p start through \p middle to \p end whose length
 * matches \p run_length within \p length_tolerance (trying the complementary
 * arc in the other direction too), or none.
 */
std::optional<FittedSegment> arcOnCircle(const Circle& circle, const IntPoint& start, const IntPoint& middle, const IntPoint& end, double run_length, double length_tolerance);

//! Whether the last two points of \p run follow \p arc in its direction without crossing its end rays.
bool arcMatchesRun(const FittedSegment& arc, const std::vector<IntPoint>& run);

/*!
 * Splits \p points, printed from \p start, into straight segments and arcs.
 * \p has_arcs is set only when at least one arc was emitted; without arcs the
 * list is to be ignored. Reading the list: the first straight segment moves
 * to the point at its start index, later ones to the point at their end
 * index; an arc moves from its start_point to its end_point around center.
 */
void fitArcs(const std::vector<IntPoint>& points, const IntPoint& start, coord_t max_deviation, coord_t max_radius, double length_tolerance, std::vector<FittedSegment>& segments, bool& has_arcs);

} // namespace plyra

#endif // PLYRA_PATHPLANNING_ARC_FITTING_H

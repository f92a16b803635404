// Seam choice: where a closed path starts (the scoring of its vertices) and the seam target.
#ifndef PLYRA_PATHPLANNING_SEAM_CHOICE_H
#define PLYRA_PATHPLANNING_SEAM_CHOICE_H

#include "settings/z_seam_config.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace plyra
{

/*!
 * The point the seam of a closed path aims at when the seam does not depend
 * on the nozzle position: the user's point when `position` is NONE, else the
 * named spot on the path's bounding box grown by 10 microns on every side.
 * \p points must not be empty.
 */
IntPoint seamTarget(ConstPolygonRef points, const ZSeamConfig& seam);

/*!
 * The start vertex of a closed path for every seam type but RANDOM: the
 * vertex with the best score, a mix of its distance to \p target and its
 * corner angle as \p seam prefers. Scores within 25 of the best count as
 * equal; the one nearer to the target (straight) then wins.
 *
 * \param points The path; must not be empty.
 * \param distance2 Squared travel distance from a vertex to \p target, when
 * travels are combed; empty for the straight squared distance.
 * \return The lowest index of the winning point.
 */
size_t bestSeamVertex(ConstPolygonRef points, const IntPoint& target, const ZSeamConfig& seam, const std::function<coord_t(const IntPoint&)>& distance2 = {});

/*!
 * The corner angle at vertex \p vertex, normalised: −1 (a needle tip) to
 * below 1, negative for a convex corner of the enclosed area (−0.5 for a
 * right angle), 0 for a straight run, positive for a concave one. The corner
 * is measured between the points min(half the outline, 1.2 mm) along the
 * outline on either side, so small wiggles do not count as corners.
 *
 * \param segment_lengths Truncated length of the segment from each vertex to the next.
 */
float normalizedCornerAngle(ConstPolygonRef outline, size_t vertex, const std::vector<coord_t>& segment_lengths, coord_t total_length, bool counter_clockwise);

/*!
 * The point \p distance microns along the closed outline from vertex
 * \p vertex: forward (increasing index) for a positive distance, backward
 * otherwise. Fixed-point interpolation with factor 1000 on the last segment.
 * A distance beyond the outline's length stops after one turn.
 */
IntPoint pointAlongOutline(ConstPolygonRef outline, size_t vertex, coord_t distance, const std::vector<coord_t>& segment_lengths);

} // namespace plyra

#endif // PLYRA_PATHPLANNING_SEAM_CHOICE_H

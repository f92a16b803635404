// Wall tools of the layer plan that need no plan: piece splitting, overhang levels, bridge distances and scarf junctions.
#ifndef PLYRA_PATHPLANNING_LAYER_PLAN_WALLS_H
#define PLYRA_PATHPLANNING_LAYER_PLAN_WALLS_H

#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <optional>
#include <vector>

namespace plyra
{

//! How a wall segment is cut into pieces of nearly constant width.
struct WallPieceSplit
{
    coord_t count; //!< at least 1
    coord_t piece_length; //!< microns, rounded: the last piece may end a few microns short
};

/*!
 * Cuts a segment of \p length microns whose width changes by \p width_change
 * into pieces: as many as the extruded area's change needs in steps of
 * \p area_deviation (square microns), but no more than pieces of
 * \p resolution microns allow, and one when the width hardly changes
 * (below 5 % of \p outer_wall_width and a slope below 0.0175).
 */
WallPieceSplit splitWallSegment(coord_t length, coord_t width_change, coord_t area_deviation, coord_t resolution, coord_t outer_wall_width);

/*!
 * The overhang level (2, 1 or 0) of a stretch: the first non-empty mask,
 * tried from \p masks[2] down to \p masks[0], that holds all three points
 * (outlines count as inside); none when no mask does.
 */
std::optional<int> overhangLevel(const IntPoint& a, const IntPoint& b, const IntPoint& mid, const Polygons* const masks[3]);

/*!
 * The distance (microns) along \p wall from junction \p junction_idx to the
 * start of the next stretch over \p bridge_wall_mask at least
 * \p bridge_wall_min_length long; 0 when there is none up to the wall's end
 * or the mask is empty.
 */
double bridgeStartDistance(const ExtrusionLine& wall, size_t junction_idx, const Polygons& bridge_wall_mask, coord_t bridge_wall_min_length);

/*!
 * bridgeStartDistance for every junction of \p wall at once, in one pass
 * over its segments (entry j is the distance from junction j).
 */
std::vector<double> bridgeStartDistances(const ExtrusionLine& wall, const Polygons& bridge_wall_mask, coord_t bridge_wall_min_length);

/*!
 * The points of a scarf seam: from junction \p start_idx along the wall
 * (index +1 when \p forward, else -1) to junction \p end_idx and on to
 * \p end_junction, every segment halved until its pieces are at most
 * \p max_piece_length long (taken as at least 1 micron). The first entry is
 * the start junction itself with the wall's inset index.
 */
std::vector<ExtrusionJunction> collectScarfJunctions(const ExtrusionLine& wall, bool forward, coord_t max_piece_length, const ExtrusionJunction& end_junction, size_t end_idx, size_t start_idx);

} // namespace plyra

#endif // PLYRA_PATHPLANNING_LAYER_PLAN_WALLS_H

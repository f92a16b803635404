// BranchSteps: the stepwise growth of a branch's area, without clipping
// against collision that lies nowhere near the area.
#pragma once

#include "geometry/aabb.h"
#include "geometry/polygon.h"
#include "geometry/simplify.h"

#include <cstddef>

namespace plyra
{

/*!
 * Most steps of a branch's growth happen in open air: the collision near
 * the branch is only the frame round the bed, or a leg several steps away.
 * Removing it from each step then runs the clipping library over the
 * collision's edges for nothing. These operations check that first, with a
 * test that only reads points, and leave the collision out where it cannot
 * change the area, giving the same points as the full operation.
 */
class BranchSteps
{
public:
    /*!
     * Whether any part of the area (even-odd) lies in the closed box: one of
     * its edges reaches into the box, or the box lies inside the area.
     * An empty box meets nothing.
     */
    static bool meetsBox(const Polygons& area, const AABB& box);

    /*!
     * area minus forbidden. Where forbidden does not meet the area's box,
     * the area is resolved on its own, as the difference would resolve it
     * (an even-odd union): the same points without forbidden's edges.
     */
    static Polygons differenceWhereMet(const Polygons& area, const Polygons& forbidden);

    //! area minus forbidden, reading forbidden only near area and leaving it out where it is not met.
    static Polygons differenceNear(const Polygons& area, const Polygons& forbidden);

    /*!
     * The same as BranchGeometry::offsetAvoidingStepwise (same arguments,
     * same points), with each step's removal of the collision left out
     * where the collision does not meet the grown area.
     */
    static Polygons offsetAvoidingStepwise(const Polygons& area, coord_t distance, const Polygons& collision, coord_t safe_step_size, coord_t last_step_offset_without_check,
                                           size_t min_amount_offset, coord_t min_offset_per_step, const Simplify* simplifier);
};

} // namespace plyra

// LinearAlg2D: line geometry in the plane (corner angles, distances to lines, points on segments).
#pragma once

#include "geometry/intpoint.h"

namespace plyra
{

class LinearAlg2D
{
public:
    /*!
     * The angle at \p b on the left-hand side of the path a → b → c, in
     * radians in [0, 2π): a left turn of 90° gives π/2, a right turn 3π/2.
     * Going straight on gives π, turning straight back gives 0.
     */
    static float getAngleLeft(const IntPoint& a, const IntPoint& b, const IntPoint& c);

    /*!
     * A point on the segment \p a – \p b at distance \p dist from \p p.
     * Fills \p result and returns true when there is one; false otherwise.
     */
    static bool pointOnSegmentAtDistance(const IntPoint& p, const IntPoint& a, const IntPoint& b, coord_t dist, IntPoint& result);

    /*!
     * Squared distance from \p p to the infinite line through \p a and \p b;
     * the squared distance to \p a when a and b coincide. Saturates at
     * INT64_MAX where the square would not fit.
     */
    static coord_t dist2FromLine(const IntPoint& p, const IntPoint& a, const IntPoint& b);

    //! Distance (truncated) from \p p to the line through \p a and \p b; to \p a when they coincide.
    static coord_t distFromLine(const IntPoint& p, const IntPoint& a, const IntPoint& b);

    //! Squared distance from \p p to the closed segment \p a – \p b, in double (a zero-length segment gives the distance to a).
    static double dist2ToSegment(const IntPoint& p, const IntPoint& a, const IntPoint& b);
};

/*!
 * The angle between two vectors in degrees, 0 to 180, computed in
 * millimetres. A vector of length 0 has no direction: the result is then
 * not-a-number, which every threshold comparison treats as "not above".
 */
double vectorAngleDegrees(const IntPoint& a, const IntPoint& b);

} // namespace plyra

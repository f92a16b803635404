// Speed look-ahead helpers: turn angles and jerk-limited corner speeds. The
// per-path passes themselves are GCodePath operations (see gcode_path.h).
#ifndef PLYRA_PATHPLANNING_SPEED_LOOKAHEAD_H
#define PLYRA_PATHPLANNING_SPEED_LOOKAHEAD_H

#include "geometry/intpoint.h"

namespace plyra
{

//! The look-ahead never asks for less than this (mm/s), whatever the corners say.
constexpr double lookahead_speed_floor = 20.0;

//! Corner speed of a practically straight continuation (mm/s): no limit in practice.
constexpr double lookahead_straight_speed = 1000.0;

/*!
 * The angle in radians between the direction a→b and the direction b→c:
 * 0 goes straight on, π reverses. 0 when either segment has no length.
 */
double turnAngle(const IntPoint& a, const IntPoint& b, const IntPoint& c);

/*!
 * The speed (mm/s) at which a head with \p jerk (mm/s) may take a turn of
 * \p turn_angle radians: jerk / (2 sin(θ/2)), and lookahead_straight_speed
 * when |θ| < 0.001.
 */
double cornerSpeed(double jerk, double turn_angle);

} // namespace plyra

#endif // PLYRA_PATHPLANNING_SPEED_LOOKAHEAD_H

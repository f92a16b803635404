// FittedSegment: one straight run or circular arc of a path after arc fitting.
#ifndef PLYRA_PATHPLANNING_FITTED_SEGMENT_H
#define PLYRA_PATHPLANNING_FITTED_SEGMENT_H

#include "geometry/intpoint.h"

#include <cstdint>

namespace plyra
{

/*!
 * A run of a path's points [start_index, end_index] written as one straight
 * move or one arc. Filled by arc fitting, read when the plan is written.
 */
struct FittedSegment
{
    std::uint64_t start_index = 0;
    std::uint64_t end_index = 0;
    std::uint8_t kind = 1; //!< 1 straight, 2 clockwise arc, 3 counter-clockwise arc
    IntPoint center = IntPoint(0, 0); //!< arcs only
    double radius = 0.0; //!< microns
    bool is_arc = false;
    double length = 0.0; //!< microns along the arc
    double sweep = 0.0; //!< radians, negative for clockwise arcs
    double start_angle = 0.0; //!< radians, seen from the centre
    double end_angle = 0.0;
    IntPoint start_point = IntPoint(0, 0);
    IntPoint end_point = IntPoint(0, 0);
    std::uint8_t direction = 0; //!< 1 counter-clockwise, 2 clockwise, 0 straight
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_FITTED_SEGMENT_H

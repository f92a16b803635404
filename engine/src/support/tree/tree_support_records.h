// AvoidanceKind and AreaIncreaseSettings: the avoidance a query asks for and
// one growth variant of a branch.
#pragma once

#include "geometry/intpoint.h"

#include <cstdint>

namespace plyra
{

/*!
 * Which avoidance a caller wants. The codes are fixed: the avoidance
 * computation indexes its caches and type lists with them.
 */
enum class AvoidanceKind : int32_t
{
    SlowMove = 0, //!< moves at most the slow distance per layer; keeps out of the hole-free collision below the increase-until radius
    FastMoveNoHoles = 1, //!< moves at most the fast distance per layer and crosses no small holes of the model
    FastMove = 2, //!< moves at most the fast distance per layer
    CollisionOnly = 3, //!< moves at most the fast distance; avoids only the collision, with the places a radius-0 branch can rest cut out
};

//! One growth variant: how far and under which avoidance a branch may spread from one layer to the next.
struct AreaIncreaseSettings
{
    AvoidanceKind type = AvoidanceKind::FastMove; //!< the avoidance the grown area keeps out of
    coord_t growth_speed = 0; //!< how far the area may spread in this step (microns); 0 when it does not move
    bool grow_radius = false; //!< the branch tries to thicken by one radius step
    bool non_emergency = false; //!< false for the emergency variants that spread further than allowed to keep a branch alive
    bool min_gap = false; //!< avoidance and collision with the minimum xy distance
    bool move = false; //!< the area may spread; false keeps the branch where it stands

    AreaIncreaseSettings() = default;
    AreaIncreaseSettings(AvoidanceKind type, coord_t growth_speed, bool grow_radius, bool non_emergency, bool min_gap, bool move)
        : type(type)
        , growth_speed(growth_speed)
        , grow_radius(grow_radius)
        , non_emergency(non_emergency)
        , min_gap(min_gap)
        , move(move)
    {
    }

    bool operator==(const AreaIncreaseSettings& other) const
    {
        return type == other.type && growth_speed == other.growth_speed && grow_radius == other.grow_radius && non_emergency == other.non_emergency && min_gap == other.min_gap
            && move == other.move;
    }
    bool operator!=(const AreaIncreaseSettings& other) const { return ! (*this == other); }
};

} // namespace plyra

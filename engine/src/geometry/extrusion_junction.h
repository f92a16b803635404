// ExtrusionJunction: one point of a variable-width line.
#pragma once

#include "geometry/intpoint.h"

#include <cstddef>

namespace plyra
{

/*!
 * A point of a variable-width line with the extrusion width there and the
 * wall it belongs to.
 */
struct ExtrusionJunction
{
    IntPoint p; //!< Position, microns.
    coord_t w; //!< Extrusion width at this point, microns.
    size_t perimeter_index; //!< Wall index counted from the outside.

    ExtrusionJunction(const IntPoint& p, coord_t w, size_t perimeter_index) : p(p), w(w), perimeter_index(perimeter_index) {}

    bool operator==(const ExtrusionJunction& other) const
    {
        return p == other.p && w == other.w && perimeter_index == other.perimeter_index;
    }
    bool operator!=(const ExtrusionJunction& other) const { return ! (*this == other); }
};

} // namespace plyra

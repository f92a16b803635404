// Stand-in for RingPrimeTower (every prime tower type but "nested") until the ring prime tower issue lands.
#pragma once

#include "utils/polygon.h"

#include <vector>

namespace plyra
{

/*!
 * Holds only what the slice storage reads. The storage sets enabled; the
 * stand-in builds no geometry, so footprint and base stay empty.
 */
class RingPrimeTower
{
public:
    bool enabled = false;
    Polygons outline; //!< the footprint
    std::vector<std::vector<Polygons>> base_outlines; //!< per extruder index, per base layer
};

} // namespace plyra

// Stand-in for PrimeTower (the "nested" prime tower) until the prime tower issue lands.
#pragma once

#include "utils/polygon.h"

#include <vector>

namespace plyra
{

/*!
 * Holds only what the slice storage reads: whether the tower exists, its
 * footprint and its per-extruder, per-layer base outlines. The stand-in never
 * enables itself, so no storage query sees a tower yet.
 */
class PrimeTower
{
public:
    bool enabled = false;
    Polygons outline; //!< the footprint
    std::vector<std::vector<Polygons>> base_outlines; //!< per extruder index, per base layer
};

} // namespace plyra

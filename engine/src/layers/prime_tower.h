// Stand-in for PrimeTower (the "nested" prime tower) until the prime tower issue lands.
#pragma once

#include "geometry/polygon.h"

#include <vector>

namespace plyra
{

class GCodeExport;
class LayerPlan;
class SliceDataStorage;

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
    std::vector<int> extruder_order; //!< extruders from the outside in; the writer's layer orders read its first two

    //! Adds the tower paths of \p new_extruder to the plan when due; the stand-in adds nothing.
    void addToGcode(const SliceDataStorage& /*storage*/, LayerPlan& /*plan*/, const GCodeExport& /*gcode*/, int /*prev_extruder*/, int /*new_extruder*/) const {}
};

} // namespace plyra

// Stand-in for RingPrimeTower (every prime tower type but "nested") until the ring prime tower issue lands.
#pragma once

#include "geometry/polygon.h"

#include <vector>

namespace plyra
{

class GCodeExport;
class LayerPlan;
class SliceDataStorage;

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

    //! Adds the tower paths of \p new_extruder to the plan when due; the stand-in adds nothing.
    void addToGcode(const SliceDataStorage& /*storage*/, LayerPlan& /*plan*/, const GCodeExport& /*gcode*/, int /*prev_extruder*/, int /*new_extruder*/) const {}
};

} // namespace plyra

// SupportInfillPart: one connected support area of a support layer.
#pragma once

#include "geometry/aabb.h"
#include "geometry/extrusion_line.h"
#include "geometry/polygon.h"

#include <vector>

namespace plyra
{

/*!
 * One support area (outline, then its holes) with what the support steps add
 * to it later: its walls and its infill areas per density step and per count
 * of combined layers. Parts live by value in their layer's list.
 */
class SupportInfillPart
{
public:
    PolygonsPart outline;
    AABB outline_box; //!< box of outline as constructed; empty for an empty outline
    coord_t line_width; //!< support line width the part was made with (microns)
    int wall_count; //!< walls to generate around the infill; 0 = none
    //! [density step][combine index]: area printed for combine index + 1 layers.
    std::vector<std::vector<Polygons>> infill_area_per_combine_per_density;
    std::vector<VariableWidthLines> wall_lines; //!< one list per inset index
    coord_t line_distance_override; //!< 0 = none
    bool producer_flag;

    SupportInfillPart(const PolygonsPart& outline, coord_t line_width, bool producer_flag, int wall_count = 0, coord_t line_distance_override = 0);
};

} // namespace plyra

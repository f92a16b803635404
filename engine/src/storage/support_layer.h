// SupportLayer: the support of one layer of the support storage.
#pragma once

#include "storage/support_infill_part.h"
#include "geometry/aabb.h"
#include "geometry/polygon.h"

#include <vector>

namespace plyra
{

//! Filled by support generation; modifier meshes add their outlines to the three mesh areas.
class SupportLayer
{
public:
    std::vector<SupportInfillPart> support_infill_parts; //!< areas printed with support infill
    Polygons support_bottom; //!< floor interface
    Polygons support_roof; //!< top interface
    Polygons support_mesh_drop_down_area; //!< outlines of support meshes with support_mesh_drop_down
    Polygons support_mesh_area; //!< outlines of support meshes without it
    Polygons anti_overhang_area; //!< outlines of anti-overhang meshes
    Polygons support_fractional_roof; //!< roof of the fractional layer above the topmost roof layer
    Polygons support_roof_skin;
    Polygons support_bottom_skin;
    int roof_skin_thickness = 0; //!< microns
    int bottom_skin_thickness = 0; //!< microns

    /*!
     * Removes exclude (whose box is exclude_polygons_boundary_box) from the
     * support infill parts. A part that is cut into pieces keeps the first
     * piece and the others become new parts at the end of the list, with the
     * same line width, wall count and flags; a part that is covered entirely
     * is removed, the last part taking its place.
     */
    void excludeAreasFromSupportInfillAreas(const Polygons& exclude_polygons, const AABB& exclude_polygons_boundary_box);

    /*!
     * Appends one support infill part per part of area (united with the
     * non-zero rule), in the order of the split, each with the given line
     * width, wall count, producer flag and line distance override.
     */
    void addInfillPartsFromAreas(const Polygons& area, coord_t line_width, int wall_count, bool producer_flag, coord_t line_distance_override);
};

} // namespace plyra

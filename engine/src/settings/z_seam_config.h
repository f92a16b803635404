// ZSeamConfig: where closed paths (walls, polygons) start printing.
#ifndef PLYRA_SETTINGS_Z_SEAM_CONFIG_H
#define PLYRA_SETTINGS_Z_SEAM_CONFIG_H

#include "settings/enums.h"
#include "geometry/intpoint.h"

namespace plyra
{

/*!
 * The seam rules of one batch of closed paths. A plain value: the path order
 * optimiser keeps its own copy.
 *
 * For a mesh's walls the writer fills it from the mesh settings "z_seam_type",
 * the seam hint point, "z_seam_position", "z_seam_corner" and twice the outer
 * wall's line width.
 */
struct ZSeamConfig
{
    EZSeamType type = EZSeamType::SHORTEST; //!< how the seam vertex is chosen
    IntPoint pos = IntPoint(0, 0); //!< the user's seam point, plate coordinates in microns
    EZSeamPosition position = EZSeamPosition::FRONTLEFT; //!< named plate position; NONE aims at `pos`
    EZSeamCorner corner_pref = EZSeamCorner::NONE; //!< which kind of corner the seam prefers
    coord_t simplify_curvature = 0; //!< curvature simplification distance (microns); not read by the seam choice

    ZSeamConfig() = default;

    ZSeamConfig(EZSeamType type, IntPoint pos, EZSeamPosition position, EZSeamCorner corner_pref, coord_t simplify_curvature)
        : type(type)
        , pos(pos)
        , position(position)
        , corner_pref(corner_pref)
        , simplify_curvature(simplify_curvature)
    {
    }
};

} // namespace plyra

#endif // PLYRA_SETTINGS_Z_SEAM_CONFIG_H

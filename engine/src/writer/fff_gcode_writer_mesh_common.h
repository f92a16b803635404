// Small helpers shared by the mesh planners of the G-code writer.
#pragma once

#include "plan/gcode_path.h"
#include "settings/enums.h"
#include "settings/z_seam_config.h"
#include "storage/slice_data_storage.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace plyra
{

//! The mesh's own seam settings with a curvature of twice \p line_width: the seam rules of its walls.
inline ZSeamConfig meshWallSeamConfig(const SliceMeshStorage& mesh, coord_t line_width)
{
    return ZSeamConfig(mesh.z_seam_type, mesh.z_seam_hint, mesh.z_seam_position, mesh.z_seam_corner, 2 * line_width);
}

/*!
 * The seam rules for ordering a mesh's parts and choosing its outer wall
 * seams ahead of planning: the mesh's own (curvature twice the outer wall's
 * width), or the default rules for meshes that print no walls of their own
 * (infill, cutting and anti-overhang meshes).
 */
inline ZSeamConfig meshSeamConfig(const SliceMeshStorage& mesh)
{
    return isPrintableMesh(mesh) ? meshWallSeamConfig(mesh, mesh.wall_line_width_0) : ZSeamConfig();
}

/*!
 * How lines of a pattern are added: the straight-line patterns as lines
 * with the infill wipe, zigzag as polylines without wipe, everything else
 * as lines without wipe.
 */
inline std::pair<PathFillKind, coord_t> lineKindAndWipe(EFillMethod pattern, coord_t infill_wipe_dist)
{
    switch (pattern)
    {
    case EFillMethod::LINES:
    case EFillMethod::GRID:
    case EFillMethod::CUBIC:
    case EFillMethod::CUBICSUBDIV:
    case EFillMethod::TETRAHEDRAL:
    case EFillMethod::QUARTER_CUBIC:
    case EFillMethod::TRIANGLES:
        return { PathFillKind::Lines, infill_wipe_dist };
    case EFillMethod::ZIG_ZAG:
        return { PathFillKind::PolyLines, 0 };
    default:
        return { PathFillKind::Lines, 0 };
    }
}

//! An angle list entry for a layer, normalised into [0, 360); \p fallback when the list is empty.
inline double cycleAngle(const std::vector<int>& angles, size_t cycle_index, double fallback = 45.0)
{
    if (angles.empty())
    {
        return fallback;
    }
    const int64_t angle = angles[cycle_index % angles.size()];
    return static_cast<double>(((angle % 360) + 360) % 360);
}

/*!
 * Line distance and shift of gradual-infill step \p step (0 the densest) of
 * \p step_count with base distance \p base: step d prints at base × 2^(d+1)
 * shifted by half that; the last step (and the cross patterns) print at the
 * shift itself. 64-bit and saturating, so that many steps cannot wrap around.
 */
inline std::pair<coord_t, coord_t> infillDensityStepDistance(coord_t base, size_t step, size_t step_count, EFillMethod pattern)
{
    const coord_t limit = std::numeric_limits<coord_t>::max() / 4;
    coord_t distance = base;
    for (size_t i = 0; i <= step && distance < limit; ++i)
    {
        distance *= 2;
    }
    distance = std::min(distance, limit);
    const coord_t shift = distance / 2;
    if (step + 1 == step_count || pattern == EFillMethod::CROSS || pattern == EFillMethod::CROSS_3D)
    {
        distance = shift;
    }
    return { distance, shift };
}

} // namespace plyra

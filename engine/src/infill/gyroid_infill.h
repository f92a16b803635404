// GyroidGenerator: wavy infill lines that approximate a gyroid surface layer by layer.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <cstdint>

namespace plyra
{

class GyroidGenerator
{
public:
    //! The largest line distance whose period fits in 32 bits (microns).
    static constexpr coord_t max_line_distance = 800000000;

    //! The most line points one call walks; finer patterns are refused with an error line.
    static constexpr double max_walk_points = 50e6;

    //! The sampling of one period of the wave along a line.
    struct Period
    {
        coord_t step; //!< microns between samples
        coord_t steps; //!< samples per period: 4, 8 or 16
        coord_t pitch; //!< step × steps: the period of the pattern in X, Y and Z
    };

    /*!
     * The period for \p line_distance: line distance × 2.41 sampled so that
     * samples lie at most 500 µm apart where 16 samples allow. Valid for line
     * distances from 2 to max_line_distance; all zero outside them.
     */
    static Period period(coord_t line_distance);

    /*!
     * Replaces \p result_lines by the gyroid lines of height \p z inside
     * \p outline as open polylines; with \p zig_zaggify also the connectors
     * that join line ends along the outline (after the lines). A
     * \p line_distance without a usable period (below 2) gives no lines.
     */
    static void generateLines(Polygons& result_lines, bool zig_zaggify, coord_t line_distance, const Polygons& outline, coord_t z);
};

} // namespace plyra

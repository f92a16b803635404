// HoneycombGenerator: infill of regular hexagonal cells, each row drawn by two mirrored zigzags.
#pragma once

#include "infill/chain_end_connection.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

namespace plyra
{

/*!
 * The cell grid is anchored at the infill origin and turned by the fill
 * angle; the lines are clipped to the outline, and with zig_zaggify their
 * ends are joined along it. The pattern is the same on every layer. Built,
 * used and dropped by one thread within one infill call.
 */
class HoneycombGenerator
{
public:
    /*!
     * \p angle is in radians, [0, 2π). \p infill_origin is only read and must
     * outlive the generator.
     */
    HoneycombGenerator(bool zig_zaggify, coord_t line_distance, const IntPoint& infill_origin, double angle, coord_t line_width);

    //! Appends the whole pattern for \p outline to \p result_lines.
    void generate(Polygons& result_lines, const Polygons& outline);

    //! Appends the cell lines of cells \p cell_width × \p row_height (and records the chains).
    void generateCells(Polygons& result_lines, const Polygons& outline, coord_t cell_width, coord_t row_height);

    //! Joins the recorded chain ends along \p outline, as two-point segments.
    void connectChainEnds(Polygons& result_lines, const Polygons& outline);

    //! The most cell points one call walks; finer patterns are refused with an error line.
    static constexpr double max_walk_points = 50e6;

    //! W = line distance × 4.42, truncated: the width of one cell.
    static coord_t cellWidth(coord_t line_distance);
    //! H = (W / 3) × √3, truncated: the height of one row of cells.
    static coord_t rowHeight(coord_t cell_width);

    bool zig_zaggify;
    coord_t line_distance;
    const IntPoint& infill_origin;
    double angle; //!< radians
    coord_t line_width;
    coord_t min_x = 0;
    coord_t max_x = 0;
    coord_t min_y = 0;
    coord_t max_y = 0;
    InfillChains chains;

private:
    //! Turns \p p about the origin by \p rotation radians (truncating).
    IntPoint rotateAroundOrigin(const IntPoint& p, double rotation) const;
};

} // namespace plyra

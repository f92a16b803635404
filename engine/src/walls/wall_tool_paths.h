// WallToolPaths: the variable-width walls of one outline and the area left inside them.
#pragma once

#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace plyra
{

class SliceMeshStorage;
class BeadingStrategy;

/*!
 * Turns one outline (a part's area, or an infill, skin or support area) into
 * variable-width walls: one list of lines per wall index, outermost first,
 * plus the inner contour, the area left inside the walls.
 *
 * The outline is cleaned so that the skeleton can be built from it, the beads
 * are placed on the skeleton by the beading strategy stack, and the lines are
 * then stitched, thinned out (tiny and negligible lines), simplified and
 * separated from the zero-width lines that mark the inner contour.
 *
 * Work happens on the first request for the tool paths or the inner contour.
 * One object serves one outline on one thread; the outline and the mesh
 * storage are referenced, not copied, and must outlive it.
 */
class WallToolPaths
{
public:
    /*!
     * \param outline The area to put walls in (not owned).
     * \param bead_width_0 Preferred width of the outer wall (microns).
     * \param bead_width_x Preferred width of the other walls (microns).
     * \param inset_count How many walls are wanted.
     * \param wall_0_inset Inward shift of the outer wall (microns).
     * \param settings The mesh whose cached settings steer the generation (not owned).
     */
    WallToolPaths(const Polygons& outline, coord_t bead_width_0, coord_t bead_width_x, size_t inset_count, coord_t wall_0_inset, const SliceMeshStorage& settings);

    //! As above with \p nominal_bead_width for both widths.
    WallToolPaths(const Polygons& outline, coord_t nominal_bead_width, size_t inset_count, coord_t wall_0_inset, const SliceMeshStorage& settings);

    //! The walls, one list per wall index; generated on the first call.
    const std::vector<VariableWidthLines>& getToolPaths();

    /*!
     * The area inside the walls: the outline itself without walls wanted,
     * otherwise generated on the first call (empty when the outline vanished).
     */
    const Polygons& getInnerContour();

    //! Fills the tool paths and the inner contour from \p settings.
    void generate(const SliceMeshStorage& settings);

    //! Whether a generation has finished; an outline that vanishes while it is prepared leaves this false.
    bool isGenerated() const { return toolpaths_generated; }

    /*!
     * The outline as the skeleton sees it: opened and closed (slivers
     * narrower than the minimum feature width go), cleaned and merged.
     * Made on the first call and kept, so a generation from the settings
     * given at construction does not make it again.
     */
    const Polygons& getPreparedOutline();

    /*!
     * The widest a stretch of the prepared outline can be (the diameter of
     * the largest circle touching both its sides) and still get a single
     * bead along its middle rather than two; from the settings given at
     * construction.
     */
    coord_t singleBeadMaxThickness() const;

    //! The narrowest such a stretch can be and still get a bead at all.
    coord_t singleBeadMinThickness() const;

    /*!
     * The split-middle and add-middle thresholds of the beading strategy, as
     * fractions of a width: from the minimum even and odd line widths
     * (millimetres) and the outer and inner wall widths (microns). Each is
     * a percentage clamped to [1, 99]; a width of 0 counts as the top.
     */
    static double splitMiddleThreshold(double min_even_wall_line_width, coord_t wall_line_width_0);
    static double addMiddleThreshold(double min_odd_wall_line_width, coord_t wall_line_width_x);

    // The post-processing steps, in the order generate runs them; public so
    // that each can be checked on its own.

    //! Joins the lines of each wall index into longer open lines and closed loops.
    static void stitchToolPaths(std::vector<VariableWidthLines>& toolpaths, coord_t wall_line_width_x);

    /*!
     * Removes odd open lines that are too short or negligible and closed
     * lines enclosing less than \p min_region_area (mm²). The order of the
     * lines in a wall index changes.
     */
    static void removeSmallLines(std::vector<VariableWidthLines>& toolpaths, coord_t wall_line_width_x, double min_region_area);

    /*!
     * Whether an open odd line is a negligible blob: it stays within half a
     * wall width of its start and encloses at most \p min_region_area (mm²).
     * Thins out nearly straight junctions of \p line on the way.
     */
    static bool isNegligibleOddLine(ExtrusionLine& line, coord_t wall_line_width_x, double min_region_area);

    /*!
     * Simplifies every line and removes two-junction lines shorter than
     * \p max_resolution; a wall index left empty is removed, keeping the
     * order of the others.
     */
    static void simplifyToolPaths(std::vector<VariableWidthLines>& toolpaths, coord_t max_resolution, coord_t max_deviation, coord_t max_area_deviation);

    //! Merges very short segments of closed lines into their neighbours.
    static void mergeShortSegments(std::vector<VariableWidthLines>& toolpaths, coord_t max_resolution, coord_t max_deviation);

    //! Moves the wall indices made of zero-width marker lines into the inner contour.
    void separateOutInnerContour();

    //! Removes every empty wall index, keeping the order of the others.
    static void removeEmptyToolPaths(std::vector<VariableWidthLines>& toolpaths);

    /*!
     * Removes lines without junctions and two-junction lines shorter than
     * \p max_resolution; a wall index left empty is removed, keeping the order
     * of the others.
     */
    static void removeTinyLines(std::vector<VariableWidthLines>& toolpaths, coord_t max_resolution);

    //! Sets the area values of every line: the enclosed area (mm²) for closed lines, 0 for open ones.
    static void setLineAreas(std::vector<VariableWidthLines>& toolpaths);

private:
    //! The outline opened and closed, cleaned and merged; empty when nothing printable is left.
    Polygons prepareOutline(const SliceMeshStorage& settings) const;

    //! The stack of beading strategies for this outline's widths and wall count.
    std::unique_ptr<BeadingStrategy> makeBeadingStrategy(const SliceMeshStorage& settings) const;

    const Polygons& outline; //!< Not owned.
    coord_t bead_width_0;
    coord_t bead_width_x;
    size_t inset_count;
    coord_t wall_0_inset;
    bool print_thin_walls;
    coord_t min_feature_size;
    coord_t min_bead_width;
    double small_area_length; //!< Millimetres: paths with less area than its square are dropped.
    bool toolpaths_generated = false;
    bool outline_prepared = false;
    Polygons prepared_outline; //!< Kept by getPreparedOutline() until a generation takes it.
    std::vector<VariableWidthLines> toolpaths;
    Polygons inner_contour;
    const SliceMeshStorage& settings; //!< Not owned.
};

} // namespace plyra

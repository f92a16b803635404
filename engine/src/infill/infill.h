// Infill: the infill generator of one area, its preparation, pattern dispatch and post-processing.
#pragma once

#include "infill/infill_line_segment.h"
#include "settings/enums.h"
#include "geometry/aabb.h"
#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <cstddef>
#include <deque>
#include <vector>

namespace plyra
{

class PointMatrix;
class SettingsBaseVirtual;
class SierpinskiFillProvider;
class SliceMeshStorage;
class ZigzagConnectorProcessor;

/*!
 * Everything an Infill is built from, by the names of its members (lengths in
 * microns). Callers set what they mean and leave the rest at the defaults.
 */
struct InfillParameters
{
    EFillMethod pattern = EFillMethod::NONE;
    //! Connect line ends along the contour; also selects area output for cross and multiplied infill.
    bool zig_zaggify = false;
    //! Join the scan lines along the contour (as a rule zig_zaggify for the scan-line patterns).
    bool connect_lines = false;
    //! Join closed results and tool paths with the polygon connector.
    bool connect_polygons = false;
    Polygons outer_contour; //!< the area to fill
    coord_t infill_line_width = 0;
    coord_t line_distance = 0; //!< between lines or rings; 0 fills nothing
    coord_t infill_overlap = 0; //!< outward growth of the area before anything else
    size_t infill_multiplier = 1; //!< lines side by side per pattern line
    double fill_angle = 0.0; //!< degrees: direction of the first line set
    coord_t z = 0; //!< layer height, for patterns that vary with it
    coord_t shift = 0; //!< extra offset of the scan lines across their direction
    coord_t max_resolution = 0;
    coord_t max_deviation = 0;
    size_t wall_line_count = 0; //!< infill walls around the area
    IntPoint infill_origin = IntPoint(0, 0);
    bool skip_line_stitching = false;
    bool connect_zigzags = false; //!< zigzag: connect the end pieces
    bool use_end_pieces = false; //!< zigzag: print the end pieces
    bool skip_some_zags = false; //!< zigzag: leave out every zag_skip_count-th zag
    int zag_skip_count = 0;
    coord_t pocket_size = 0; //!< size of the pockets of "cross_3d"
    bool mirror_offset = false; //!< multiplied lines grow inward instead of outward
    //! The caller knows the area has no place narrow enough for a gap line: they are not looked for.
    bool no_gap_lines = false;
};

/*!
 * Fills one area (a part's infill, a support area, a raft layer) with a
 * pattern. Built with all inputs at once, used once through generate() by
 * one thread. Results come in three forms: variable-width tool paths (infill
 * walls, concentric rings, gap lines), closed polygons and open polylines.
 */
class Infill
{
public:
    EFillMethod pattern;
    bool zig_zaggify;
    bool connect_lines;
    bool connect_polygons;
    Polygons outer_contour; //!< input; grown by the overlap during generation
    Polygons inner_contour; //!< computed: the area the pattern is laid in
    coord_t infill_line_width;
    coord_t line_distance;
    coord_t infill_overlap;
    size_t infill_multiplier;
    double fill_angle;
    coord_t z;
    coord_t shift;
    coord_t max_resolution;
    coord_t max_deviation;
    size_t wall_line_count;
    IntPoint infill_origin;
    bool skip_line_stitching;
    bool connect_zigzags;
    bool use_end_pieces;
    bool skip_some_zags;
    int zag_skip_count;
    coord_t pocket_size;
    bool mirror_offset;
    bool no_gap_lines;
    /*!
     * Per contour polygon of inner_contour, per vertex: the scan segments
     * with an end on the edge that ends in that vertex. Filled by the scan
     * lines when connect_lines is set, emptied by connectLinesAlongContour.
     * The segments are owned by line_segments.
     */
    std::vector<std::vector<std::vector<InfillLineSegment*>>> crossings_on_line;

    explicit Infill(const InfillParameters& parameters);

    /*!
     * Fills the area. Tool paths are appended to (and replaced by one group
     * when polygons are connected); polygons and lines are appended to.
     *
     * \param settings Where the wall settings come from when there is no mesh.
     * \param cross_fill_provider Needed by "cross" and "cross_3d"; may be null.
     * \param mesh The mesh whose cached wall settings and octree are used; may be null.
     */
    void generate(std::vector<VariableWidthLines>& toolpaths, Polygons& result_polygons, Polygons& result_lines, const SettingsBaseVirtual& settings, const SierpinskiFillProvider* cross_fill_provider = nullptr, const SliceMeshStorage* mesh = nullptr);

    /*!
     * Grows outer_contour by overlap in place, then puts wall_line_count
     * variable-width walls of line_width in it (appended to toolpaths).
     * \return the area inside the walls (a copy of the grown contour without walls)
     */
    //! At the start of a slice: the next line distance that gives no infill is warned about again (once).
    static void resetLineDistanceWarning();

    /*!
     * Whether \p area may hold a gap line of \p line_width: false only when
     * it is shown to have no long enough stretch narrower than about two
     * line widths. A
     * gap line is a single centre line along a stretch of at least two line
     * widths where the area is too narrow for two beads side by side (that
     * is always less than two line widths); such a stretch is a waist, a
     * narrow band beside a hole, or a narrow spur or corner. Inset by a
     * little more than a line width, a waist or band splits the area or
     * joins a hole to another or to the outside, and a spur or sharp corner
     * leaves its points far from what is left. So the area is free of them
     * when it is one piece that stays one piece with all its holes (or
     * splits only at short waists: its pieces meet again when grown by three
     * quarters of a line width, as where two circles overlap), and every
     * point of its outline lies within one and a half insets of what is left
     * (a corner of about 84 degrees or wider, or a spur shorter than half a
     * line width). Pieces more than two line widths apart are looked
     * at one by one; closer pieces, and areas of very many points, are not
     * looked at: true.
     */
    static bool mayHaveGapLines(const Polygons& area, coord_t line_width);

    /*!
     * Whether the one-wall skeleton of \p prepared_outline (as
     * WallToolPaths::getPreparedOutline gives it) may hold a single bead
     * anywhere, that is an odd line of any length. A single bead starts only
     * where the skeleton runs between two sides (not into a corner) and the
     * circle touching both is between \p min_thickness and \p max_thickness
     * across (WallToolPaths::singleBeadMinThickness and
     * singleBeadMaxThickness); the transitions and their filters only move
     * the ends of what starts there. With the part narrower than the least
     * taken off (an inset by half of it), such a place splits a piece,
     * removes it or joins a hole to another or to the outside when inset by
     * half the most, or leaves points of the outline more than one and a
     * half insets from what is left. Such points are forgiven only as the
     * tip of a plain corner (a short run whose sides meet at 30 degrees or
     * wider, and at three times \p transitioning_angle, the sharpest corner
     * the skeleton runs into); a spur or a tooth is not. An outline of
     * pieces that each pass has none: false. An outline the walls would
     * leave out (no area) holds none.
     */
    static bool mayHaveSingleBeads(const Polygons& prepared_outline, coord_t min_thickness, coord_t max_thickness, double transitioning_angle);

    static Polygons generateWallToolPaths(std::vector<VariableWidthLines>& toolpaths, Polygons& outer_contour, size_t wall_line_count, coord_t line_width, coord_t infill_overlap, const SliceMeshStorage& mesh);

    // ---- Steps of generate, public so that each can be checked on its own ----

    //! The dispatch by pattern and the post-processing of its results; called with empty result sets.
    void generatePattern(std::vector<VariableWidthLines>& toolpaths, Polygons& result_polygons, Polygons& result_lines, const SettingsBaseVirtual& settings, const SierpinskiFillProvider* cross_fill_provider, const SliceMeshStorage* mesh);
    //! Turns the centre lines of the pattern into infill_multiplier lines side by side.
    void multiplyPattern(Polygons& result_polygons, Polygons& result_lines);
    //! Concentric rings inward from inner_contour, as variable-width tool paths.
    void generateConcentric(std::vector<VariableWidthLines>& toolpaths, const SliceMeshStorage& mesh);
    //! The cross curve of the provider clipped to inner_contour.
    void generateCrossPattern(const SierpinskiFillProvider& cross_fill_provider, Polygons& result_polygons, Polygons& result_lines);
    //! The octree's lines at z clipped to outer_contour grown by the overlap.
    void generateCubicSubdivision(Polygons& result_lines, const SliceMeshStorage& mesh);

    // ---- Scan-line patterns ----

    //! One set of parallel scan lines at the given angle (degrees) and extra shift.
    void generateLineSet(Polygons& result, coord_t line_distance, double angle, coord_t shift);
    //! Two line sets of double spacing whose offset moves with z: tetrahedral and quarter cubic.
    void generateHalfTetrahedral(float pattern_z_shift, int angle_shift, Polygons& result);
    //! Scan lines joined by zigzag connectors along the contour.
    void generateZigZagInfill(Polygons& result, coord_t line_distance, double angle);
    //! The scan-line engine: crossings of inner_contour with scan lines at line_distance in the rotated frame.
    void generateScanLines(Polygons& result, coord_t line_distance, const PointMatrix& rotation_matrix, ZigzagConnectorProcessor& zigzag_connector_processor, bool connected_zigzags, coord_t extra_shift);
    //! Emits the scan segments between pairs of crossings of each scan line.
    void addScanLineSegments(Polygons& result, const PointMatrix& rotation_matrix, coord_t scanline_min_idx, coord_t line_distance, const AABB& boundary, std::vector<std::vector<coord_t>>& cut_list, coord_t shift);

    // ---- Connected lines ----

    //! Joins the recorded scan segments along the contour into polylines appended to result_lines.
    void connectLinesAlongContour(Polygons& result_lines);

private:
    /*!
     * Owner of every segment that crossings_on_line and the segment links
     * point to; a deque keeps their addresses while new ones are added.
     */
    std::deque<InfillLineSegment> line_segments;

    //! The scan-line origin shift of a line set of angle degrees: places a scan line through infill_origin.
    coord_t originShift(double angle) const;
};

} // namespace plyra

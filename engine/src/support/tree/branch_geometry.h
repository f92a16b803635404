// BranchGeometry: the polygon operations the tree-support stages share.
#pragma once

#include "geometry/aabb.h"
#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"
#include "geometry/polygon.h"
#include "geometry/simplify.h"
#include "utils/layer_index.h"

#include <cstddef>
#include <vector>

namespace plyra
{

class SierpinskiFillProvider;
class TreeSupportSettings;

/*!
 * Static operations without state: areas and tool paths as open polylines,
 * a union that survives degenerate input, an outward offset in safe steps
 * that never crosses a forbidden area, pushing line points out of an area,
 * and the support or roof lines of an area.
 */
class BranchGeometry
{
public:
    //! Every path as an open polyline that ends where it starts.
    static Polygons asPolylines(const Polygons& polygons);

    /*!
     * The junction positions of every line with at least two junctions, as
     * an open polyline; a closed line ends where it starts.
     */
    static Polygons asPolylines(std::vector<VariableWidthLines> toolpaths);

    /*!
     * The union (non-zero) of both sets. When the union erases everything of
     * inputs that were not empty (slivers without area), their outlines
     * widened by 2 µm are united instead.
     */
    static Polygons robustUnion(const Polygons& first, const Polygons& second = Polygons());

    //! Where a box lies against an area (filled even-odd).
    enum class BoxPlace
    {
        Crossed, //!< an edge of the area reaches into the box (or its box does)
        Inside, //!< wholly inside the area, no edge near
        Outside //!< wholly outside the area, no edge near
    };

    /*!
     * Where the box lies against the area, found by walking the area's
     * edges once: what lies in a box that no edge reaches is either all
     * inside or all outside.
     */
    static BoxPlace placeOfBox(const Polygons& area, const AABB& box);

    /*!
     * area minus forbidden, the edges of forbidden left out of the clipper
     * run where none comes near area's box: then nothing of area is removed
     * (the run only resolves and orders area as the full difference does),
     * or all of it where forbidden surrounds it. A small area against a
     * layer-wide one costs a walk over the latter's points instead of
     * sweeping its edges.
     */
    static Polygons differenceByPlace(const Polygons& area, const Polygons& forbidden);

    /*!
     * Whether a clipper run over area alone (even-odd, nothing cut) would
     * give area back point for point. Such a run writes a lone outline that
     * falls and rises once (in Y) counter-clockwise with its lowest point
     * last (the end of its lowest edge, where it has one): true for one path
     * that already reads so, has no three points in a line and does not
     * cross itself. False means only that the run may change something.
     */
    static bool resolvedAsIs(const Polygons& area);

    /*!
     * The part of a layer-wide area that can matter within the box: paths
     * and runs of points wholly beyond one side of the box are dropped, the
     * edges that reach into it stay as they are. A difference or
     * intersection of something inside the box with the result is that
     * with the whole area, without walking the whole layer's outline.
     */
    static Polygons near(const Polygons& area, const AABB& box);

    //! area minus forbidden, reading forbidden only near area, and its edges only where one comes near area (differenceByPlace).
    static Polygons differenceNear(const Polygons& area, const Polygons& forbidden);

    //! area and other in common, reading other only near area.
    static Polygons intersectionNear(const Polygons& area, const Polygons& other);

    /*!
     * area grown by distance in steps, each step followed by removing the
     * collision, so that the growth never jumps over it.
     *
     * \param safe_step_size The step that cannot jump over the collision.
     * \param last_step_offset_without_check A last step that may cross the
     * collision; 0 means the collision is removed after the last step too.
     * \param min_amount_offset At least this many steps.
     * \param min_offset_per_step No step is smaller than this.
     * \param simplifier Applied every ten steps and at the end; may be null.
     * Without any step size to take (both step sizes 0) the area is grown in
     * one offset.
     */
    static Polygons offsetAvoidingStepwise(const Polygons& area, coord_t distance, const Polygons& collision, coord_t safe_step_size, coord_t last_step_offset_without_check,
                                           size_t min_amount_offset, coord_t min_offset_per_step, const Simplify* simplifier);

    /*!
     * The polylines with every point that lies strictly inside the area
     * moved toward the area's nearest border, by at most max_distance.
     */
    static Polygons pushPointsOutside(const Polygons& polylines, const Polygons& area, coord_t max_distance);

    /*!
     * The support lines (or, with roof, roof lines) that fill the area on
     * the layer, as open polylines.
     *
     * \param walls Whether the lines include the area's walls.
     * \param supporting Use the grid pattern whatever the settings say.
     * \throws std::invalid_argument when the settings have no settings object to read wall settings from.
     */
    static Polygons makeSupportLines(const SierpinskiFillProvider* cross_fill_provider, const Polygons& area, const TreeSupportSettings& settings, bool roof, LayerIndex layer,
                                     coord_t line_distance, bool walls, bool supporting);
};

} // namespace plyra

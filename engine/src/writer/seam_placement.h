// SeamPlacement: the passes that fix where outer walls start before any layer is planned.
#pragma once

#include "geometry/extrusion_line.h"
#include "geometry/intpoint.h"

#include <cstddef>
#include <vector>

namespace plyra
{

class SliceDataStorage;
class SliceMeshStorage;

/*!
 * The seam passes of the G-code writer. They run once per mesh group on the
 * calling thread, before the layers are planned in parallel, and write their
 * choices into the storage: the spiral seam lists, the outer wall lines'
 * `seam_index` (and junctions inserted for it) and each layer's SeamTrack.
 *
 * Lengths are microns; distances are Euclidean, computed in double precision
 * and truncated to whole microns before they are compared. Vertex indices
 * wrap around the line.
 */
class SeamPlacement
{
public:
    //! A wall vertex chosen as seam, with the turn angle (degrees) found there.
    struct Corner
    {
        bool found = false;
        int vertex = -1;
        double angle = 0.0;
    };

    /*!
     * Sizes the storage's spiral lists to \p layer_count and, per layer, takes
     * the first mesh (in the extruder order of the layer, then the mesh order
     * of that extruder) whose first part there has a spiral wall: its seam
     * vertex and its spiral wall are recorded for the layer.
     * Extruder and mesh numbers outside the storage are ignored.
     */
    static void findSpiralSeams(SliceDataStorage& storage, const std::vector<std::vector<int>>& layer_extruder_orders, const std::vector<std::vector<size_t>>& mesh_orders, size_t layer_count);

    /*!
     * The vertex of the spiral wall of \p mesh's layer \p layer_nr at which the
     * spiral continues from layer \p last_layer_nr (negative: none, the seam
     * goes nearest the origin or the seam hint).
     */
    static int findLayerSeamsForSpiralize(const SliceDataStorage& storage, const SliceMeshStorage& mesh, int layer_nr, int last_layer_nr);

    //! Chooses the start vertex of every outer wall line of the mesh with the path order's seam stage.
    static void precomputeWallSeams(SliceMeshStorage& mesh);

    //! Moves each outer wall's seam to a nearby sharp corner or onto the seam line of the layer below.
    static void alignZSeams(SliceMeshStorage& mesh);

    /*!
     * The sharpest vertex within two wall widths of \p seam_idx along the line
     * (the seam itself included). Found when its turn angle is at least 45°,
     * or at least 22.5° with no neighbour that close. Stops after one lap of
     * vertices, so a line of zero length ends too.
     */
    static Corner findCornerNearSeam(const ExtrusionLine& line, int seam_idx, coord_t line_length, coord_t wall_width);

    /*!
     * A sharp vertex near the point \p projected on segment (\p i1, \p i2),
     * on the way to \p seam_idx; not found when the seam lies more than four
     * wall widths along the line from the segment.
     */
    static Corner findCornerNearProjection(const ExtrusionLine& line, coord_t line_length, coord_t wall_width, const IntPoint& projected, int i1, int i2, int seam_idx);

    //! The point \p distance along the line from vertex \p vertex (negative: backward).
    static IntPoint pointAlongWall(const ExtrusionLine& line, int vertex, coord_t distance);

    //! The turn angle (degrees, 0 straight on to 180 reversal) at \p vertex, probing \p probe along the line each way; 0 where no direction exists.
    static double turnAngle(const ExtrusionLine& line, int vertex, coord_t probe);
};

} // namespace plyra

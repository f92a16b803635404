// Slicer family: SlicerSegment, SlicerLayer and Slicer cut a triangle mesh
// into layers of closed outlines and leftover open polylines.
#pragma once

#include "slicing/adaptive_layer_heights.h"
#include "settings/enums.h"
#include "geometry/polygon.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <queue>
#include <unordered_map>
#include <vector>

namespace plyra
{

class Mesh;
class MeshVertex;

//! One cut of one face by one layer plane.
class SlicerSegment
{
public:
    IntPoint start; //!< where the cut enters the face
    IntPoint end; //!< where the cut leaves the face
    int face_index = -1; //!< the face that was cut
    //! The neighbour across the edge on which end lies; -1 when none.
    int end_other_face_index = -1;
    //! Set only when end is exactly a mesh vertex (inclusive tolerance).
    const MeshVertex* end_vertex = nullptr;
    bool added_to_polygon = false; //!< part of a loop or polyline already
};

//! Where the closest polygon point to a query lies; indices -1 when none.
struct ClosePolygonResult
{
    IntPoint intersection_point{ 0, 0 };
    int polygon_idx = -1;
    int point_idx = -1; //!< the edge (P[idx - 1], P[idx]) it lies on
};

//! A way to close a gap along an existing outline; len -1 when there is none.
struct GapCloserResult
{
    int64_t len = -1;
    int polygon_idx = -1;
    int point_idx_a = -1;
    int point_idx_b = -1;
    bool a_to_b = false;
};

/*!
 * One layer of a sliced mesh: the segments cut at height z, then the closed
 * outlines and open polylines made from them.
 *
 * makePolygons runs once per layer and may run for different layers at the
 * same time: it touches only its own layer and reads the mesh.
 */
class SlicerLayer
{
public:
    std::vector<SlicerSegment> segments; //!< the layer's cuts, in face order
    //! Which segment each cut face produced in this layer.
    std::unordered_map<int, int> face_idx_to_segment_idx;
    int z = -1; //!< height of the cutting plane, microns
    Polygons polygons; //!< closed outlines
    Polygons open_polylines; //!< polylines that stayed open

    /*!
     * Joins the segments into polygons and polylines, then releases the
     * segments and the face index (both are only needed while tracing).
     * \param mesh the sliced mesh, for its settings (surface mode, maximum resolution)
     * \param keep_none_closed whether open polylines also go into the outlines
     * \param extensive_stitching whether open pieces are also closed along existing outlines
     * \param is_initial_layer whether this is layer 0
     */
    void makePolygons(const Mesh* mesh, bool keep_none_closed, bool extensive_stitching, bool is_initial_layer);

    // ---- Stitching of open polylines ----

    /*!
     * One end of an open polyline: 2 × polyline index, + 1 for its end.
     * The invalid value marks an end that no longer exists.
     */
    struct Terminus
    {
        using Index = size_t;
        static constexpr Index INVALID_IDX = std::numeric_limits<Index>::max();
        Index idx = INVALID_IDX;

        Terminus() = default;
        explicit Terminus(Index idx)
            : idx(idx)
        {
        }
        Terminus(size_t polyline_idx, bool is_end)
            : idx(polyline_idx * 2 + (is_end ? 1 : 0))
        {
        }
        size_t getPolylineIdx() const
        {
            return idx / 2;
        }
        bool isEnd() const
        {
            return (idx & 1) == 1;
        }
        bool isValid() const
        {
            return idx != INVALID_IDX;
        }
        bool operator==(const Terminus& other) const
        {
            return idx == other.idx;
        }
        bool operator!=(const Terminus& other) const
        {
            return idx != other.idx;
        }
    };

    //! A candidate join of two ends.
    struct PossibleStitch
    {
        int64_t dist2;
        Terminus terminus_0;
        Terminus terminus_1;

        //! End of one polyline to the start of another: no reversal needed.
        bool in_order() const
        {
            return terminus_0.isEnd() && ! terminus_1.isEnd();
        }

        //! Priority order: true when this stitch is worse than other.
        bool operator<(const PossibleStitch& other) const;
    };

    /*!
     * The stitches worth trying between ends nearer than max_dist, best
     * first: shorter, then in order, then by the termini. Ends at one exact
     * place come as the pairs they make among themselves; every other end
     * brings its best 16 stitches. Where no end has more candidates than that,
     * the joins are the same as with every pair queued, and a crowd of ends
     * (a thousand faces on one edge) costs about linear time and memory.
     * A non-positive max_dist or cell_size finds nothing.
     */
    std::priority_queue<PossibleStitch> findPossibleStitches(const Polygons& open_polylines, coord_t max_dist, coord_t cell_size, bool allow_reverse) const;

private:
    //! Follows segments from start_segment_idx face to face into a loop or polyline.
    void traceSegmentLoop(int start_segment_idx, Polygons& open_polylines);
    //! The segment of face that continues segment, or -1; start_segment_idx when it closes the loop.
    int tryFaceNextSegmentIdx(const SlicerSegment& segment, int face_idx, int start_segment_idx) const;
    int getNextSegmentIdx(const SlicerSegment& segment, int start_segment_idx) const;

    //! Joins (or closes) open polylines through the best stitches first.
    void connectOpenPolylinesImpl(Polygons& open_polylines, coord_t max_dist, coord_t cell_size, bool allow_reverse);

    //! Closes open polylines along outlines already made, shortest first.
    void stitchExtensive(Polygons& open_polylines);
    GapCloserResult findPolygonGapCloser(const IntPoint& p0, const IntPoint& p1) const;
    ClosePolygonResult findPolygonPointClosestTo(const IntPoint& input) const;
};

/*!
 * Cuts one mesh into layers. All the work happens in the constructor; the
 * caller then reads layers. The mesh's box grows by `xy_offset` at the end.
 */
class Slicer
{
public:
    std::vector<SlicerLayer> layers;
    Mesh* mesh; //!< not owned

    /*!
     * \param mesh the mesh to cut (its settings are read here)
     * \param initial_layer_thickness `layer_height_0`, microns
     * \param layer_thickness `layer_height`, microns
     * \param slice_layer_count the number of layers, at least 1
     * \param keep_none_closed `meshfix_keep_open_polygons`
     * \param extensive_stitching `meshfix_extensive_stitching`
     * \param use_variable_layer_heights `adaptive_layer_height_enabled`
     * \param adaptive_layers one entry per layer; read only with variable heights
     */
    Slicer(Mesh* mesh, int initial_layer_thickness, int layer_thickness, int slice_layer_count, bool keep_none_closed, bool extensive_stitching,
           bool use_variable_layer_heights, const std::vector<AdaptiveLayerEntry>* adaptive_layers);

    /*!
     * The plane heights of fixed-height layers for a slicing tolerance. Each
     * is worked out in 64 bits and kept within the 32-bit range.
     */
    static std::vector<int> layerPlaneHeights(int initial_layer_thickness, int layer_thickness, int slice_layer_count, ESlicingTolerance slicing_tolerance);

    //! Cuts face_idx of the mesh at height z; false when the face gives no segment.
    static bool sliceFace(const Mesh& mesh, int face_idx, int z, bool inclusive, SlicerSegment& segment);

private:
    //! Cuts every face at every layer plane; each layer visits only the faces that span it.
    void buildSegments(bool inclusive);
    //! Polygons per layer, then the slicing tolerance and the horizontal offsets.
    void makePolygons(ESlicingTolerance slicing_tolerance, bool keep_none_closed, bool extensive_stitching);
    //! One warning naming the mesh, its layers with dropped open outlines and the settings that keep them; a refusal
    //! (SliceAbandoned) when dropping them leaves a printed model's layers empty under layers that print.
    void warnAboutDroppedOpenOutlines(bool keep_none_closed) const;
};

} // namespace plyra

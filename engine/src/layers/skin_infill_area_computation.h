// SkinInfillAreaComputation: which part of the area inside a layer part's
// walls becomes top or bottom skin, roofing, flooring and infill.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace plyra
{

class BoxedPolygons;
class SkinPart;
class SliceDataStorage;
class SliceLayerPart;
class SliceMeshStorage;

/*!
 * Built for one layer of one mesh and used by one thread. It reads the
 * outlines and boxes of the mesh's other layers, which are final by then,
 * and writes only the parts of its own layer.
 *
 * For a layer: computeSkinAndInfill for every part, then for every part
 * buildSkinInsets, splitRoofing and splitFlooring, in that order.
 */
class SkinInfillAreaComputation
{
public:
    SkinInfillAreaComputation(int layer_nr, const SliceDataStorage& storage, SliceMeshStorage& mesh, bool process_infill);
    ~SkinInfillAreaComputation();

    //! Skin areas (with the thin-skin filter), the infill area, and skin parts with their kind.
    void computeSkinAndInfill(SliceLayerPart& part);
    //! The insets and the inner infill of every skin part.
    void buildSkinInsets(SliceLayerPart& part);
    //! Top skin exposed within the roofing layers becomes roofing (kind 2).
    void splitRoofing(SliceLayerPart& part);
    //! Bottom skin exposed within the flooring layers becomes flooring (kind 3).
    void splitFlooring(SliceLayerPart& part);

    // ---- Mesh-wide infill passes, run after every layer has its skin and
    // infill areas, on one thread, in this order ----

    /*!
     * Shrinks each part's own infill area, from the top layer down, to what
     * holds up the infill above it (with infill_support_angle as the
     * steepest unsupported slope).
     */
    static void buildInfillSupport(SliceMeshStorage& mesh);

    /*!
     * Builds every part's infill walls and its density levels: the last
     * level is the whole infill area, earlier (denser) levels the pieces with
     * infill close above. Parts below bottom_layers or within top_layers of
     * the top get one empty level.
     *
     * \param gradual_infill_step_height Microns of model per density step.
     * \param max_infill_steps How many denser levels at most.
     */
    static void buildGradualInfillAreas(SliceMeshStorage& mesh, coord_t gradual_infill_step_height, int max_infill_steps);

    /*!
     * Moves the sparse infill of groups of amount layers into the top layer
     * of each group, as entries printed that many layers thick.
     */
    static void combineSparseInfillLayers(SliceMeshStorage& mesh, int amount);

private:
    //! Removes from the bottom candidate what enough layers below cover.
    void trimBottomSkin(const SliceLayerPart& part, Polygons& bottom) const;
    //! Removes from the top candidate what enough layers above cover.
    void trimTopSkin(const SliceLayerPart& part, Polygons& top) const;
    //! Grows both candidates by their expand distances, within inner.
    void expandSkins(const Polygons& inner, Polygons& top, Polygons& bottom) const;
    void expandSkin(const Polygons& inner, Polygons& skin, coord_t preshrink, coord_t expand_distance) const;
    //! Insets of one skin part; the width used follows its kind.
    void buildInsetsOfSkinPart(SkinPart& skin_part) const;
    coord_t skinLineWidth(const SkinPart& skin_part) const;
    //! The outline paths of the parts of layer_nr whose boxes touch the part's; empty outside the mesh.
    Polygons outlinesOverlapping(const SliceLayerPart& part, int layer_nr) const;
    //! to_layer, and (unless the gap heuristic is on) every layer between it and from_layer.
    std::vector<int> coveringLayers(int from_layer, int to_layer) const;
    /*!
     * What layer + n covers, and (unless the gap heuristic is on) every
     * layer between; without pieces smaller than minCoveredArea() when
     * without_small. Exact within the part's box, which is all it is used
     * for: where many parts touch the part, outside the box it is cut down.
     */
    Polygons coveredRange(const SliceLayerPart& part, int from_layer, int to_layer, bool without_small = false) const;
    //! Whether the parts touching the part (touching[i] of layers[i]) hold many points, and many more than the part.
    bool manyPointsTouch(const SliceLayerPart& part, const std::vector<int>& layers, const std::vector<std::vector<unsigned>>& touching) const;
    //! All outlines of a layer of the mesh, overlaps resolved even-odd; empty outside the mesh.
    const Polygons& wholeLayer(int other_layer_nr) const;
    //! What all parts of the layers cover, as coveredRange, for the whole layer.
    const BoxedPolygons& coveredByWholeLayers(const std::vector<int>& layers, bool without_small) const;
    //! Where the part's layer reaches beyond the layer below, within the part's box.
    Polygons overhangNear(const SliceLayerPart& part) const;
    Polygons areaCoveredAbove(const SliceLayerPart& part, int layer_count) const;
    Polygons areaCoveredBelow(const SliceLayerPart& part, int layer_count) const;
    //! min_infill_area in mm², or 0.16 mm² when it is not above 0.
    double minCoveredArea() const;

    int layer_nr;
    SliceMeshStorage& mesh;
    int bottom_layer_count;
    int initial_bottom_layer_count;
    int top_layer_count;
    coord_t top_skin_line_width;
    coord_t bottom_skin_line_width;
    int skin_inset_count;
    bool no_small_gaps_heuristic;
    bool process_infill;
    coord_t top_skin_preshrink;
    coord_t bottom_skin_preshrink;
    coord_t top_skin_expand_distance;
    coord_t bottom_skin_expand_distance;
    bool bridge_settings_enabled;
    coord_t support_top_distance;
    coord_t min_wall_line_width;
    //! coveredRange's results, by the layers and the parts of them that were clipped.
    mutable std::map<std::vector<int64_t>, Polygons> covered_by_parts;
    //! wholeLayer's results, by layer.
    mutable std::map<int, Polygons> whole_layers;
    //! coveredByWholeLayers' results, by whether small pieces were left out and the layers.
    mutable std::map<std::vector<int64_t>, std::unique_ptr<BoxedPolygons>> covered_by_whole_layers;
    //! overhangNear's area for the whole layer, once made.
    mutable std::unique_ptr<BoxedPolygons> overhang_of_layer;
};

} // namespace plyra

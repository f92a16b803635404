// AreaSupport: the classic area support of a mesh group, built into the
// support layers of the slice storage.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <utility>
#include <optional>
#include <vector>

namespace plyra
{

class OutlinesNear;
class SettingsBaseVirtual;
class SliceDataStorage;
class SliceMeshStorage;
class SlicerLayer;

/*!
 * Static operations only: all state lives in the slice storage and in the
 * locals of one call. Lengths are microns, areas square microns, minimum
 * areas square millimetres. Offsets use miter joins (limit 1.2); unions the
 * non-zero rule, differences and intersections even-odd.
 *
 * The layer stage calls, in this order: handleSupportModifierMesh while
 * slicing; generateOverhangAreasForMesh per mesh and generateSupportAreas
 * once after walls and skins; after tree support and the per-mesh
 * post-processing the four refinement steps generateGradualSupport,
 * combineSupportInfillLayers, removeSmallSupportInfillParts and
 * simplifySupportInfillParts.
 */
class AreaSupport
{
public:
    /*!
     * Files the sliced outlines of a support or anti-overhang mesh into the
     * support layers: an anti-overhang mesh's into anti_overhang_area, a
     * support mesh's into support_mesh_drop_down_area (with
     * support_mesh_drop_down) or support_mesh_area. The paths of slicer layer
     * i are appended, without a union, to support layer i; slicer layers
     * beyond the support layers have nowhere to go and are left out.
     *
     * \return false, with nothing changed, for any other mesh
     */
    static bool handleSupportModifierMesh(SliceDataStorage& storage, const SettingsBaseVirtual& mesh_settings, const std::vector<SlicerLayer>& slicer_layers);

    /*!
     * Fills the mesh's overhang_basic_areas and overhang_full_areas (one
     * entry per layer; layer 0 stays empty) and, with towers on, its
     * overhang_tower_areas. Nothing for a mesh without support_enable and
     * support_mesh; empty lists of the right length for a support mesh.
     */
    static void generateOverhangAreasForMesh(SliceDataStorage& storage, SliceMeshStorage& mesh);

    //! The whole area-support pass: support areas, roofs, bottoms, skins, infill parts and the cross provider.
    static void generateSupportAreas(SliceDataStorage& storage);

    //! Sets the support storage's cross_fill_provider when the support pattern needs one.
    static void buildCrossInfillProvider(SliceDataStorage& storage);

    // ---- Refinement of the support infill parts, once per slice ----

    //! Walls of every part below the top support layer and its density levels.
    static void generateGradualSupport(SliceDataStorage& storage);
    //! Moves the infill of thin layers into every g-th layer (g from support_infill_sparse_thickness).
    static void combineSupportInfillLayers(SliceDataStorage& storage);
    //! Drops parts without walls whose every area is at most the square of the support line width.
    static void removeSmallSupportInfillParts(SliceDataStorage& storage);
    //! Simplifies the infill areas and drops short open walls of parts without infill.
    static void simplifySupportInfillParts(SliceDataStorage& storage);

    // ---- Steps, public so that each can be checked on its own ----

    //! (basic, full) overhang of one layer of the mesh.
    static std::pair<Polygons, Polygons> computeLayerOverhang(const SliceDataStorage& storage, const SliceMeshStorage& mesh, unsigned layer_idx);
    //! Small floating parts of the mesh that may need a tower, into overhang_tower_areas.
    static void detectTowerCandidates(SliceDataStorage& storage, SliceMeshStorage& mesh, coord_t minimal_diameter);
    //! One SupportInfillPart per part of every layer's area but the topmost.
    static void splitIntoSupportInfillParts(SliceDataStorage& storage, const std::vector<Polygons>& global_support_areas_per_layer, unsigned layer_count);

    /*!
     * The support area of every layer for one mesh (or, for a support mesh,
     * for the support-mesh areas of the support layers).
     * \param support_areas layer_count empty entries on entry; the result
     */
    static void generateSupportAreasForMesh(SliceDataStorage& storage, const SettingsBaseVirtual& infill_settings, const SettingsBaseVirtual& roof_settings, const SettingsBaseVirtual& bottom_settings,
                                            const SettingsBaseVirtual& roof_skin_settings, const SettingsBaseVirtual& bottom_skin_settings, size_t mesh_idx, unsigned layer_count,
                                            std::vector<Polygons>& support_areas);

    /*!
     * This layer's support joined with the support of the layer above:
     * union (with conical support the layer above offset by conical_offset,
     * its parts narrower than smallest_breadth carried along unchanged),
     * closed by join_distance, sharp outward corners cut within
     * smoothing_distance.
     */
    static Polygons joinWithLayerAbove(const Polygons& above, const Polygons& here, coord_t join_distance, int smoothing_distance, bool conical, int conical_offset, coord_t smallest_breadth);

    /*!
     * What lifts the support of the layers 0 to top off the model below: the
     * outline bottom_distance_layers below and, with stair steps
     * (stair_layers > 1), the stair that the layers above it started on
     * sloped model surface (sloped_areas), in steps of stair_layers layers.
     * No value for a layer whose support is not lifted. Each layer's cut
     * depends on the model alone, so all are computed at once, in parallel.
     */
    static std::vector<std::optional<Polygons>> liftCuts(const OutlinesNear& model, const std::vector<Polygons>& sloped_areas, int top, int bottom_distance_layers, int stair_layers,
                                                         coord_t stair_width);

    //! Square struts of side tower_diameter under thin wall-like polygons of the area.
    static void addWallStruts(Polygons& area, coord_t minimal_diameter, coord_t tower_diameter);
    //! A tower_roof_expansion for a flat tower roof: the tower takes its full diameter on the layer below its top.
    static constexpr int flat_tower_roof = -1;

    /*!
     * Starts towers under the candidates of the layer above and grows the
     * tops into the area: by tower_roof_expansion per layer, or, with
     * flat_tower_roof, at once to about tower_diameter across.
     */
    static void growTowers(Polygons& area, std::vector<Polygons>& tower_roofs, std::vector<std::vector<Polygons>>& tower_candidates, int layer_idx, int tower_roof_expansion, coord_t tower_diameter,
                           coord_t minimal_diameter, int layer_count);

    // ---- Interfaces: roofs, bottoms and their skins ----

    static void generateRoofs(SliceDataStorage& storage, const SliceMeshStorage& mesh, std::vector<Polygons>& global_support_areas_per_layer);
    static void generateBottoms(SliceDataStorage& storage, const SliceMeshStorage& mesh, std::vector<Polygons>& global_support_areas_per_layer);
    static void generateRoofSkins(SliceDataStorage& storage, const SliceMeshStorage& mesh, std::vector<Polygons>& global_support_areas_per_layer);
    static void generateBottomSkins(SliceDataStorage& storage, const SliceMeshStorage& mesh, std::vector<Polygons>& global_support_areas_per_layer);
    //! Skin thickness per layer; full-thickness skins with the roof's settings merge into the roof.
    static void finishRoofSkins(SliceDataStorage& storage, const SliceMeshStorage& mesh);
    static void finishBottomSkins(SliceDataStorage& storage, const SliceMeshStorage& mesh);

    /*!
     * The interface of the support area that touches the model outlines,
     * reaching a line width into the support, removed from support_areas.
     * \param minimum_area mm²; smaller interface polygons stay support
     */
    static Polygons carveInterfaceLayer(Polygons& support_areas, const Polygons& model_outlines, coord_t line_width, coord_t outline_offset, double minimum_area);
};

} // namespace plyra

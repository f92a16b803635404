// FffPolygonGenerator: the polygon generator's two pipeline stages, slicing
// (meshes into layers and layer parts) and layer processing.
#pragma once

#include "settings/settings_base.h"
#include "geometry/polygon.h"
#include "utils/time_keeper.h"

#include <cstddef>
#include <vector>

namespace plyra
{

class MeshGroup;
class ProgressStageEstimator;
class SliceDataStorage;
class SliceLayerPart;
class SliceMeshStorage;

/*!
 * Its settings come from its parent: the processor, or the mesh group while
 * a group is processed.
 */
class FffPolygonGenerator : public SettingsMessenger, NoCopy
{
public:
    explicit FffPolygonGenerator(SettingsBaseVirtual* settings_base);

    /*!
     * The slicing stage: checks the layer heights, cuts every mesh into
     * layers (fixed or adaptive heights), applies moulds, conical overhang,
     * cutting, ear, carving and overlap rules, makes one mesh storage per
     * mesh (but anti-overhang meshes) with its layer parts, print heights and
     * cached settings, and files support and anti-overhang meshes into the
     * support layers.
     *
     * \return false after one error line when a layer height setting is not
     * allowed; true otherwise (also when there is nothing to slice)
     */
    bool sliceMeshes(MeshGroup* meshgroup, TimeKeeper& time_keeper, SliceDataStorage& storage);

    /*!
     * The layer processing stage: walls, skins, infill, support, towers,
     * shields and adhesion of the sliced layers.
     */
    void processSlicedLayers(SliceDataStorage& storage, TimeKeeper& time_keeper);

    // ---- Steps of the layer processing stage ----

    /*!
     * Whether nothing prints on layer layer_nr: no support there (once
     * generated), no open surface polylines and no part with a print outline.
     */
    bool isEmptyLayer(const SliceDataStorage& storage, int layer_nr) const;
    //! Removes the leading empty layers of every mesh and of the support, lowering print heights by layer_height each.
    void dropLeadingEmptyLayers(SliceDataStorage& storage, coord_t layer_height, int& layer_count) const;
    /*!
     * Removes the empty layers at the top of every mesh and of the support:
     * the layer count covers the cutting planes up to the model's top, and
     * the last of them can lie above it. The count then says how many layers
     * the print has.
     */
    void dropTrailingEmptyLayers(SliceDataStorage& storage, int& layer_count) const;
    //! layer_print_outlines: per layer the print outlines of the printed meshes.
    void collectLayerPrintOutlines(SliceDataStorage& storage) const;
    //! max_print_height_per_extruder, extruders_by_print_height and last_multi_extruder_layer.
    void computeExtruderPrintHeights(SliceDataStorage& storage) const;

    // ---- Prime towers, shields, platform adhesion and fuzzy skin ----

    //! The geometry of the prime tower of the selected type, and support kept away from it.
    void preparePrimeTower(SliceDataStorage& storage) const;
    //! ooze_shield: per layer up to the last multi-extruder layer, the outlines grown by "ooze_shield_dist", spread up and down by "ooze_shield_angle".
    void buildOozeShield(SliceDataStorage& storage) const;
    //! draft_shield: the hull of the sampled layer outlines grown by "draft_shield_dist".
    void buildDraftShield(SliceDataStorage& storage) const;
    //! Skirt, brim or raft by "adhesion_type".
    void buildPlatformAdhesion(SliceDataStorage& storage) const;
    /*!
     * Roughens the outer wall (the outline in surface mode) with random
     * points. Each layer draws from the thread's generator seeded with the
     * layer number, so the result is the same whatever the thread count.
     */
    void applyFuzzySkin(SliceMeshStorage& mesh) const;

    // ---- Walls, skins and surface walls of one mesh ----

    //! Walls, skins, the surface pass and the initial top split of the mesh at mesh_order[order_idx].
    void processMeshWallsAndSkins(SliceDataStorage& storage, size_t order_idx, const std::vector<size_t>& mesh_order, ProgressStageEstimator& inset_skin_progress);
    //! Reduces an infill mesh to where it overlaps the infill of the meshes before it in the order.
    void carveInfillMesh(SliceDataStorage& storage, size_t order_idx, const std::vector<size_t>& mesh_order) const;
    void processLayerWalls(SliceDataStorage& storage, SliceMeshStorage& mesh, int layer_nr) const;
    void processClassicWalls(SliceDataStorage& storage, SliceMeshStorage& mesh, int layer_nr) const;
    void processClassicPartWalls(SliceDataStorage& storage, SliceMeshStorage& mesh, SliceLayerPart& part, int layer_nr) const;
    void processLayerSkins(SliceDataStorage& storage, SliceMeshStorage& mesh, int layer_nr, bool process_infill) const;
    //! Walls (with the given count for variable-width walls) and skins of one part again, for the surface pass.
    void redoPartWallsAndSkins(SliceDataStorage& storage, SliceMeshStorage& mesh, SliceLayerPart& part, int layer_nr, int wall_count) const;
    //! The outline paths of the parts of layer_nr whose boxes touch the part's; empty outside the mesh.
    Polygons outlinesOverlapping(const SliceMeshStorage& mesh, const SliceLayerPart& part, int layer_nr) const;
    //! As outlinesOverlapping, with each part's own infill area.
    Polygons ownInfillOverlapping(const SliceMeshStorage& mesh, const SliceLayerPart& part, int layer_nr) const;
    //! Moves skin over sparse infill on the initial top layers into initial_top_fill.
    void splitInitialTopSkin(SliceMeshStorage& mesh) const;

    // ---- Mesh post-processing ----

    /*!
     * What the infill generator and the G-code writer need beyond the plain
     * infill areas: infill support, spaghetti infill or the gradual infill
     * levels, the cubic subdivision octree, the cross-fill provider, the
     * combined infill layers and the fuzzy skin.
     */
    void processDerivedFeatures(SliceMeshStorage& mesh);

    /*!
     * The number of threads the stages' parallel loops use: 0 (the default)
     * for the engine's count (the hardware threads less one); tests and
     * benchmarks set others.
     */
    void setLoopThreadCount(int thread_count);

private:
    int loop_thread_count = 0;
    //! The highest fraction of stage "inset+skin" reported so far, under the log lock; meshes run at once must not move progress back.
    double inset_skin_reported = 0.0;

    //! Reports done of total steps of stage "inset+skin" unless an earlier report went further.
    void reportInsetSkinProgress(int done, int total);
};

} // namespace plyra

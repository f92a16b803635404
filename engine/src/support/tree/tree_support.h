// TreeSupport: the entry of tree support: its settings groups and the state
// of the group being processed.
#pragma once

#include "geometry/aabb.h"
#include "geometry/polygon.h"
#include "support/tree/tree_support_element.h"
#include "support/tree/tree_model_volumes.h"
#include "support/tree/tree_support_settings.h"
#include "support/tree/tree_support_tip_generator.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plyra
{

class SliceDataStorage;
class SliceMeshStorage;

/*!
 * Tree support for one slice. The constructor sorts the meshes that want
 * tree support into groups of equal tree settings; the pipeline then runs
 * each group in turn, keeping the group's volumes, settings and progress
 * share here.
 */
class TreeSupport
{
public:
    //! Per group: the settings (of the group's first mesh) and the indices of the meshes that share them.
    std::vector<std::pair<TreeSupportSettings, std::vector<uint64_t>>> settings_groups;
    //! Per support layer: areas tip generation hands back to be printed as support; emptied for every group.
    std::vector<Polygons> additional_support_areas;
    //! Per support layer: the fake roofs of all groups so far.
    std::vector<std::vector<FakeRoofArea>> placed_line_areas;
    //! The volumes of the group being processed; null before the first group.
    std::unique_ptr<TreeModelVolumes> volumes;
    //! The settings of the group being processed.
    TreeSupportSettings config;
    //! The current group's share and start on the tree-support progress scale of 10000.
    double progress_multiplier = 1.0;
    double progress_offset = 0.0;

    /*!
     * Computes the two process-wide flags for this storage, then the groups.
     * A group whose settings leave the branch geometry undefined stops the
     * slice (SliceAbandoned) after an error line naming the key.
     */
    explicit TreeSupport(const SliceDataStorage& storage);

    //! Makes the group at group_index the one whose progress is reported: an equal share per group.
    void selectProgressShare(size_t group_index);

    /*!
     * The whole tree pipeline: per settings group volumes, tips, growth and
     * merging, node placement and drawing into the storage's support layers;
     * then the roof skins of every roof-enabled mesh. Marks the storage's
     * support as generated unless no mesh wants tree support.
     */
    void generateSupportAreas(SliceDataStorage& storage);

    // Growth and merging. The maps are keyed by branch identity (the tip an
    // element descends from); their elements are working copies that share
    // the area pointer of the element they were grown from.

    //! Per grown element: the part of its area from which the build plate can be reached.
    using PlateAreas = std::unordered_map<TreeSupportElement, Polygons>;
    //! Per grown element: the part of its area from which it may rest on the model.
    using ModelAreas = std::map<TreeSupportElement, Polygons>;
    //! Per grown element: its whole influence area.
    using FreeAreas = std::map<TreeSupportElement, Polygons>;
    //! A box per element, for the merge buckets.
    using BoxMap = std::map<TreeSupportElement, AABB>;

    //! What one merge bucket pair hands back to be applied to the maps.
    struct MergeOutput
    {
        std::unordered_map<TreeSupportElement, Polygons> plate_inserts;
        std::unordered_map<TreeSupportElement, Polygons> model_inserts;
        std::unordered_map<TreeSupportElement, Polygons> free_inserts;
        std::vector<TreeSupportElement> erase;
    };

    /*!
     * Merge buckets of a merge over the given number of influence areas:
     * a power of two that grows with the count, capped by a fixed number of
     * threads (merge_bucket_threads). The cap is fixed, not the pool's size
     * or the hardware's, because elements of different buckets never merge:
     * a count that followed the machine would change the support.
     */
    static size_t mergeBucketCount(size_t entries);
    static constexpr size_t merge_bucket_threads = 8;

    /*!
     * One growth variant for the continuation of parent on the layer below:
     * the grown element, or nothing when the variant leaves no usable area.
     * increased is always written; plate_reach and model_reach only where the
     * variant computes them.
     */
    std::optional<TreeSupportElement> increaseSingleArea(const AreaIncreaseSettings& variant, LayerIndex layer, TreeSupportElement* parent, const Polygons& relevant_offset,
                                                         Polygons& plate_reach, Polygons& model_reach, Polygons& increased, coord_t overspeed, bool merging_now);

    /*!
     * Grows every element of last_layer (on layer) into the layer below.
     * Elements grown without moving go to unmerged (new heap elements that
     * own new areas); the others into the three maps. An element for which
     * no variant works loses its placed point and ends its branch.
     */
    void increaseAreas(PlateAreas& plate_areas, ModelAreas& model_areas, FreeAreas& free_areas, std::vector<TreeSupportElement*>& unmerged,
                       const std::vector<TreeSupportElement*>& last_layer, LayerIndex layer, bool merging_now);

    //! Joins the elements whose areas (on layer - 1) overlap; the maps change in place.
    void mergeInfluenceAreas(PlateAreas& plate_areas, ModelAreas& model_areas, FreeAreas& free_areas, LayerIndex layer);

    //! Merges the input boxes one by one into the reduced boxes; one bucket pair, one worker.
    void mergeHelper(BoxMap& reduced, BoxMap& input, const PlateAreas& plate_areas, const ModelAreas& model_areas, const FreeAreas& free_areas, MergeOutput& output,
                     LayerIndex layer);

    /*!
     * When layer pathing merges: on every layer while merging still joins
     * branches or new tips arrive, then every merge_interval layers, the
     * interval growing by one per fruitless merge up to the maximum cadence.
     */
    struct MergeCadence
    {
        uint64_t maximum; //!< the longest interval; 0 or 1 merges on every layer
        uint64_t merge_interval = 1;
        int64_t last_merge_layer;
        bool own_tips = false; //!< the layer being grown held tips of its own before growth added to it

        MergeCadence(const TreeSupportSettings& config, size_t layer_count);
        //! Whether the layer merges; a layer with tips of its own always does and starts the interval over.
        bool mergeNow(int64_t layer);
        //! After a merge on the layer that left entries of the before count.
        void merged(int64_t layer, size_t entries_before, size_t entries_after);
    };

    //! Growth and merging from the top support layer down to layer 1.
    void growBranchesDownward(std::vector<ElementSet>& layer_elements, SliceDataStorage& storage);

    // Node placement.

    //! One point per element, from the bottom up; removes branches that cannot stand.
    void placeBranchNodes(SliceDataStorage& storage, std::vector<ElementSet>& layer_elements);
    //! Hands the element's point to those of its parents that have none.
    void choosePositions(TreeSupportElement* element);
    /*!
     * Seats a branch end that rests on the model. True when the element has
     * been replaced by one on a higher layer and must be removed.
     */
    bool seatOnModel(std::vector<ElementSet>& layer_elements, TreeSupportElement* element, LayerIndex layer);

    // Drawing.

    //! Per layer: the drawn area of every element, in the order the elements were drawn.
    struct LayerBranchAreas
    {
        std::vector<std::pair<TreeSupportElement*, Polygons>> areas;
        std::unordered_map<const TreeSupportElement*, size_t> index; //!< element to its slot in areas

        //! The element's area; null when it has none on this layer.
        Polygons* find(const TreeSupportElement* element);
        const Polygons* find(const TreeSupportElement* element) const;
        //! Adds the element's area unless it has one already.
        void insert(TreeSupportElement* element, Polygons area);
    };
    using ChildMap = std::map<const TreeSupportElement*, TreeSupportElement*>;

    //! Draws every placed element and writes the support layers of the storage.
    void drawAreas(std::vector<ElementSet>& layer_elements, SliceDataStorage& storage);
    void generateBranchAreas(const std::vector<std::pair<LayerIndex, TreeSupportElement*>>& element_list, std::vector<LayerBranchAreas>& branch_areas,
                             const ChildMap& child_map);
    void smoothBranchAreas(std::vector<LayerBranchAreas>& branch_areas);
    void dropNonGraciousAreas(std::vector<LayerBranchAreas>& branch_areas, const std::vector<std::pair<LayerIndex, TreeSupportElement*>>& element_list,
                              std::vector<std::vector<std::pair<LayerIndex, Polygons>>>& dropped_areas, const ChildMap& child_map);
    //! Cleans the per-layer support areas (each layer's united, smoothed area) and fills the holes that nothing below carries.
    void filterFloatingLines(std::vector<Polygons>& support_areas);
    //! Writes support, roofs, floors and fake roofs of one group into the storage's support layers.
    void finalizeInterfaceAndSupportAreas(std::vector<Polygons>& support_areas, const std::vector<Polygons>& roof_areas, std::vector<Polygons>& fractional_support_areas,
                                          SliceDataStorage& storage);

    /*!
     * Whether part.offset(-distance) (a miter offset, as Polygons::offset
     * makes it) is sure to keep something; false when that is not known.
     * Cheap: it looks for a point of the part that lies farther from every
     * edge than the inset path can come near it, so that the inset must go
     * around that point.
     */
    static bool surelyOutlastsInset(const Polygons& part, coord_t distance);

    //! Moves the roof parts close to the mesh some layers above into the roof skin.
    static void generateRoofSkin(SliceDataStorage& storage, const SliceMeshStorage& mesh);

private:
    //! The radius at which a cache answers for radius r with the minimum-distance flag.
    coord_t ceilRadius(coord_t radius, bool min_xy_dist) const;
    //! How far a branch moves in one safe step.
    coord_t safeMovementDistance(bool min_xy_dist) const;
    //! The height the radius of an element is computed from.
    uint64_t radiusHeight(const TreeSupportElement& element) const;
    //! Reports tree-support progress on this group's share of the scale.
    void reportProgress(double progress) const;
};

} // namespace plyra

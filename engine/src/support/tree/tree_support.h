// TreeSupport: the entry of tree support: its settings groups and the state
// of the group being processed.
#pragma once

#include "geometry/polygon.h"
#include "support/tree/tree_model_volumes.h"
#include "support/tree/tree_support_settings.h"
#include "support/tree/tree_support_tip_generator.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace plyra
{

class SliceDataStorage;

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
     * A group whose settings leave the branch geometry undefined is refused
     * with one error line: its meshes get no tree support.
     */
    explicit TreeSupport(const SliceDataStorage& storage);

    //! Makes the group at group_index the one whose progress is reported: an equal share per group.
    void selectProgressShare(size_t group_index);
};

} // namespace plyra

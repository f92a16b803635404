// InsetOrderOptimizer: the order, direction and start of the walls of one part, added to a layer plan.
#ifndef PLYRA_PATHPLANNING_INSET_ORDER_OPTIMIZER_H
#define PLYRA_PATHPLANNING_INSET_ORDER_OPTIMIZER_H

#include "plan/gcode_path_config.h"
#include "export/print_feature.h"
#include "plan/skin_position_type.h"
#include "settings/z_seam_config.h"
#include "geometry/extrusion_line.h"
#include "utils/layer_index.h"

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plyra
{

class FffGcodeWriter;
class LayerPlan;
class SettingsBaseVirtual;
class SliceDataStorage;

/*!
 * Orders the walls of one part (one list of lines per wall index, outermost
 * first) for one extruder and adds them to a layer plan: which lists the
 * extruder prints, which wall goes before which (by wall index, or by which
 * wall encloses which), and from where and in which direction each wall is
 * printed. Built, used once through addToLayer and discarded; references are
 * not owned and outlive the optimiser. One thread per optimiser.
 */
class InsetOrderOptimizer
{
public:
    //! Pairs (a, b): line a is printed before line b.
    using value_type = std::unordered_multimap<const ExtrusionLine*, const ExtrusionLine*>;

    /*!
     * \param gcode_writer Switches the plan to the extruder (with prime tower
     * and prime blob) before each wall; null switches the plan directly.
     * \param mesh_idx Index of the mesh in the storage, -1 for support walls.
     * \param paths The wall lists, outermost first; must outlive the optimiser.
     */
    InsetOrderOptimizer(FffGcodeWriter* gcode_writer,
                        const SliceDataStorage& storage,
                        LayerPlan& gcode_layer,
                        const SettingsBaseVirtual& settings,
                        int mesh_idx,
                        int extruder_nr,
                        const GCodePathConfig& inset_0_non_bridge_config,
                        const GCodePathConfig& inset_X_non_bridge_config,
                        const GCodePathConfig& inset_0_bridge_config,
                        const GCodePathConfig& inset_X_bridge_config,
                        bool retract_before_outer_wall,
                        coord_t wall_0_wipe_dist,
                        coord_t wall_x_wipe_dist,
                        std::int64_t wall_0_extruder_nr,
                        std::int64_t wall_x_extruder_nr,
                        const ZSeamConfig& z_seam_config,
                        const std::vector<VariableWidthLines>& paths,
                        SkinPositionType skin_position);

    /*!
     * Adds the walls this extruder prints to the layer plan, ordered and from
     * their seams. Reads "optimize_wall_printing_order", "inset_direction"
     * and "material_alternate_walls" from the storage's settings.
     * \return Whether at least one wall line was added.
     */
    bool addToLayer();

    /*!
     * Copies of the lines this extruder prints: all lists (one wall
     * extruder) or the outer list alone / the others (two wall extruders);
     * with \p reverse the last list comes first.
     */
    std::vector<ExtrusionLine> getWallsToBeAdded(bool reverse, bool use_one_extruder) const;

    /*!
     * Constraints by enclosure: every wall is ordered against the wall that
     * directly encloses it (or that it encloses), along the way to its
     * nearest outer wall, outer before inner when \p outer_to_inner.
     * Pointers refer into \p input.
     */
    static value_type getRegionOrder(const std::vector<ExtrusionLine>& input, bool outer_to_inner);

    /*!
     * Constraints by wall index: each wall against every wall of the index
     * before it; odd (filler) lines always after the walls of the index
     * before theirs. Pointers refer into \p input.
     */
    static value_type getInsetOrder(const std::vector<ExtrusionLine>& input, bool outer_to_inner);

    FffGcodeWriter* gcode_writer;
    const SliceDataStorage& storage;
    LayerPlan& gcode_layer;
    const SettingsBaseVirtual& settings;
    std::int64_t extruder_nr;
    int mesh_idx;
    const GCodePathConfig& inset_0_non_bridge_config;
    const GCodePathConfig& inset_X_non_bridge_config;
    const GCodePathConfig& inset_0_bridge_config;
    const GCodePathConfig& inset_X_bridge_config;
    bool retract_before_outer_wall;
    coord_t wall_0_wipe_dist;
    coord_t wall_x_wipe_dist;
    std::int64_t wall_0_extruder_nr;
    std::int64_t wall_x_extruder_nr;
    ZSeamConfig z_seam_config;
    const std::vector<VariableWidthLines>& paths;
    LayerIndex layer_nr;
    SkinPositionType skin_position;
    //! Handed to the layer plan with every wall: WallOuter or WallInner lets closed walls end with their wipe.
    PrintFeatureType feature_type = PrintFeatureType::NoFeature;

private:
    //! Switches the plan to this optimiser's extruder through the writer's switch for the prime tower kind.
    void switchExtruder();
};

//! Depth-first walks over a forest held as a multimap of edges in both directions.
namespace actions
{

using LineGraph = std::unordered_multimap<const ExtrusionLine*, const ExtrusionLine*>;

/*!
 * Visits every node reachable from \p node once: the state of a node is
 * \p state_function (node, state of the node it was reached from), starting
 * with \p state. Runs on an explicit stack, so deep nesting cannot exhaust
 * the thread's stack.
 */
template<typename State, typename StateFunction>
void dfs(const ExtrusionLine* node, const LineGraph& graph, StateFunction state_function, std::unordered_set<const ExtrusionLine*>& visited, State state)
{
    std::vector<std::pair<const ExtrusionLine*, State>> stack{ { node, state } };
    while (! stack.empty())
    {
        auto [current, incoming] = stack.back();
        stack.pop_back();
        if (! visited.insert(current).second)
        {
            continue;
        }
        const State next_state = state_function(current, incoming);
        const auto [first, last] = graph.equal_range(current);
        for (auto it = first; it != last; ++it)
        {
            stack.emplace_back(it->second, next_state);
        }
    }
}

//! Hands every node reachable from \p start with its depth (0 for \p start) to \p handler.
void dfs_depth_state(const ExtrusionLine* start, const LineGraph& graph, const std::function<void(const ExtrusionLine*, unsigned int)>& handler);

//! Hands every node reachable from \p start with the node it was reached from (null for \p start) to \p handler.
void dfs_parent_state(const ExtrusionLine* start, const LineGraph& graph, const std::function<void(const ExtrusionLine*, const ExtrusionLine*)>& handler);

} // namespace actions

} // namespace plyra

#endif // PLYRA_PATHPLANNING_INSET_ORDER_OPTIMIZER_H

// PathConfigStorage and MeshPathConfigs: every path configuration of one layer.
#ifndef PLYRA_PATHPLANNING_PATH_CONFIG_STORAGE_H
#define PLYRA_PATHPLANNING_PATH_CONFIG_STORAGE_H

#include "plan/gcode_path_config.h"

#include <array>
#include <cstddef>
#include <vector>

namespace plyra
{

class ExtruderTrain;
class SliceDataStorage;
class SliceMeshStorage;

//! Infill and support infill may be combined over this many layers; one configuration per depth.
constexpr size_t MAX_INFILL_COMBINE = 8;

/*!
 * The configurations of one mesh on one layer. Widths are scaled by the line
 * width factor of the extruder that prints the line; flows are the layer-0
 * flow on layer 0; fan speeds are -1 unless the mesh overrides the fan.
 */
class MeshPathConfigs
{
public:
    GCodePathConfig outer_wall_config;
    GCodePathConfig inner_wall_config;
    GCodePathConfig bridge_outer_wall_config;
    GCodePathConfig bridge_inner_wall_config;
    GCodePathConfig top_skin_config;
    GCodePathConfig bottom_skin_config;
    GCodePathConfig initial_top_skin_config;
    std::array<GCodePathConfig, 3> bridge_top_skin_config; //!< bridge levels 1, 2 and 3
    std::array<GCodePathConfig, 3> bridge_bottom_skin_config; //!< bridge levels 1, 2 and 3
    GCodePathConfig roofing_skin_config;
    GCodePathConfig roofing_outer_wall_config;
    GCodePathConfig roofing_inner_wall_config;
    GCodePathConfig flooring_skin_config;
    GCodePathConfig flooring_outer_wall_config;
    GCodePathConfig flooring_inner_wall_config;
    std::vector<GCodePathConfig> infill_config; //!< entry i: infill combined over i + 1 layers, (i + 1) times as wide
    GCodePathConfig ironing_config;

    /*!
     * \param line_width_factor_per_extruder One factor per extruder train
     * (PathConfigStorage::lineWidthFactorPerExtruder).
     */
    MeshPathConfigs(const SliceDataStorage& storage, const SliceMeshStorage& mesh, int layer_thickness, int layer_nr, const std::vector<double>& line_width_factor_per_extruder);

    //! Blends the non-bridge configurations towards the initial-layer triple (SpeedAccelJerk::blend).
    void blendInitialLayerSpeeds(const SpeedAccelJerk& initial, int layer_nr, int layer_count);
};

/*!
 * Every path configuration of one layer: raft, travel, skirt and brim, prime
 * tower, support and one MeshPathConfigs per mesh. Owned by value by its
 * layer plan, built once in the plan's constructor (initial-layer speeds
 * blended there) and read-only afterwards, so paths may point into it.
 * Construction only reads the storage and the trains' cached settings.
 */
class PathConfigStorage
{
public:
    int support_infill_extruder_nr;
    int support_roof_extruder_nr;
    int support_bottom_extruder_nr;
    int support_roof_skin_extruder_nr;
    int support_bottom_skin_extruder_nr;
    const ExtruderTrain* support_infill_train;
    const ExtruderTrain* support_roof_train;
    const ExtruderTrain* support_bottom_train;
    const ExtruderTrain* support_roof_skin_train;
    const ExtruderTrain* support_bottom_skin_train;

    int raft_base_extruder_nr;
    int raft_interface_extruder_nr;
    int raft_surface_extruder_nr;
    int raft_skin_extruder_nr;
    const ExtruderTrain* raft_base_train;
    const ExtruderTrain* raft_interface_train;
    const ExtruderTrain* raft_surface_train;
    const ExtruderTrain* raft_skin_train;

    std::vector<double> line_width_factor_per_extruder;

    GCodePathConfig raft_base_config;
    GCodePathConfig raft_interface_config;
    GCodePathConfig raft_surface_config;
    GCodePathConfig raft_skin_config;

    std::vector<GCodePathConfig> travel_config_per_extruder;
    std::vector<GCodePathConfig> skirt_brim_config_per_extruder;
    std::vector<GCodePathConfig> prime_tower_config_per_extruder;
    std::vector<GCodePathConfig> support_infill_config; //!< entry i: combined over i + 1 layers
    GCodePathConfig support_roof_config;
    GCodePathConfig support_bottom_config;
    GCodePathConfig support_roof_skin_config;
    GCodePathConfig support_bottom_skin_config;

    std::vector<MeshPathConfigs> mesh_configs; //!< one per mesh storage, in storage order

    PathConfigStorage(const SliceDataStorage& storage, int layer_nr, int layer_thickness);

    PathConfigStorage(const PathConfigStorage&) = delete;
    PathConfigStorage& operator=(const PathConfigStorage&) = delete;

    /*!
     * Per extruder train: its "initial_layer_line_width_factor" while the
     * layer lies below the "support_initial_layer_count" of the first-layer
     * support extruder, else 1.
     */
    static std::vector<double> lineWidthFactorPerExtruder(const SliceDataStorage& storage, int layer_nr);

    //! Blends the support, travel, prime tower and mesh configurations towards their initial-layer triples.
    void blendInitialLayerSpeeds(const SliceDataStorage& storage, int layer_nr, int layer_count);
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_PATH_CONFIG_STORAGE_H

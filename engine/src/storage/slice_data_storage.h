// SliceDataStorage, SliceMeshStorage and SupportStorage: everything slicing
// computes for one mesh group.
#pragma once

#include "infill/sierpinski_fill_provider.h"
#include "infill/space_filling_tree_fill.h"
#include "infill/sub_div_cube.h"
#include "export/coasting_settings.h"
#include "export/retraction_settings.h"
#include "layers/prime_tower.h"
#include "layers/ring_prime_tower.h"
#include "settings/enums.h"
#include "settings/max_extruders.h"
#include "settings/settings_base.h"
#include "storage/slice_layer.h"
#include "storage/support_layer.h"
#include "geometry/aabb3d.h"
#include "geometry/grids/box_grid_index.h"
#include "geometry/intpoint.h"
#include "utils/layer_index.h"
#include "geometry/point3.h"
#include "geometry/polygon.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace plyra
{

class FffProcessor;
class Mesh;
class MeshGroup;

/*!
 * The per-mesh settings the layer loops read, in the order the slicing stage
 * reads them. Each row is X(member type, key, reader); the reader is a getter
 * of SettingsBaseVirtual (or of SliceMeshStorage) taking the key.
 */
#define PLYRA_MESH_STORAGE_CACHE(X)                                                \
    /* extruders */                                                                \
    X(int, wall_0_extruder_nr, getSettingAsExtruderNr)                             \
    X(int, wall_x_extruder_nr, getSettingAsExtruderNr)                             \
    X(int, roofing_extruder_nr, getSettingAsExtruderNr)                            \
    X(int, flooring_extruder_nr, getSettingAsExtruderNr)                           \
    X(int, top_bottom_extruder_nr, getSettingAsExtruderNr)                         \
    X(int, infill_extruder_nr, getSettingAsExtruderNr)                             \
    X(int, extruder_nr, getSettingAsCount)                                         \
    /* walls */                                                                    \
    X(int, wall_line_count, getSettingAsCount)                                     \
    X(int, first_layer_wall_count, getSettingAsCount)                              \
    X(int, wall_distribution_count, getSettingAsCount)                             \
    X(int, top_skin_layer_wall_count, getSettingAsCount)                           \
    X(int, bottom_skin_layer_wall_count, getSettingAsCount)                        \
    X(int, top_layer_wall_count, getSettingAsCount)                                \
    X(int, bottom_layer_wall_count, getSettingAsCount)                             \
    X(coord_t, wall_line_width_0, getSettingInMicrons)                             \
    X(coord_t, wall_line_width_x, getSettingInMicrons)                             \
    X(coord_t, wall_0_inset, getSettingInMicrons)                                  \
    X(coord_t, min_feature_size, getSettingInMicrons)                              \
    X(coord_t, min_bead_width, getSettingInMicrons)                                \
    X(coord_t, min_wall_line_width, getSettingInMicrons)                           \
    X(coord_t, wall_transition_length, getSettingInMicrons)                        \
    X(coord_t, wall_transition_filter_distance, getSettingInMicrons)               \
    X(coord_t, wall_transition_filter_deviation, getSettingInMicrons)              \
    X(coord_t, roofing_outer_wall_line_width, getSettingInMicrons)                 \
    X(coord_t, flooring_outer_wall_line_width, getSettingInMicrons)                \
    X(coord_t, roofing_inner_wall_line_width, getSettingInMicrons)                 \
    X(coord_t, flooring_inner_wall_line_width, getSettingInMicrons)                \
    X(double, min_even_wall_line_width, getSettingAsNumber)                        \
    X(double, min_odd_wall_line_width, getSettingAsNumber)                         \
    X(double, wall_transition_angle, getSettingInRadiansOfOneTurn)                 \
    X(bool, alternate_extra_perimeter, getSettingBoolean)                          \
    X(bool, fill_outline_gaps, getSettingBoolean)                                  \
    /* layers */                                                                   \
    X(coord_t, layer_height, getSettingInMicrons)                                  \
    /* top and bottom */                                                           \
    X(int, bottom_layers, getSettingAsCount)                                       \
    X(int, initial_bottom_layers, getSettingAsCount)                               \
    X(int, top_layers, getSettingAsCount)                                          \
    X(int, initial_top_layers, getSettingAsCount)                                  \
    X(int, roofing_layer_count, getSettingAsCount)                                 \
    X(int, flooring_layer_count, getSettingAsCount)                                \
    X(int, skin_outline_count, getSettingAsCount)                                  \
    /* skin geometry */                                                            \
    X(coord_t, top_skin_preshrink, getSettingInMicrons)                            \
    X(coord_t, bottom_skin_preshrink, getSettingInMicrons)                         \
    X(coord_t, top_skin_expand_distance, getSettingInMicrons)                      \
    X(coord_t, bottom_skin_expand_distance, getSettingInMicrons)                   \
    X(coord_t, min_skin_width_for_expansion, getSettingInMicrons)                  \
    X(coord_t, skin_top_overlap_mm, getSettingInMicrons)                           \
    X(coord_t, skin_bottom_overlap_mm, getSettingInMicrons)                        \
    X(coord_t, initial_top_layer_overlap_mm, getSettingInMicrons)                  \
    X(coord_t, top_skin_line_width, getSettingInMicrons)                           \
    X(coord_t, initial_top_line_width, getSettingInMicrons)                        \
    X(coord_t, bottom_skin_line_width, getSettingInMicrons)                        \
    X(coord_t, roofing_infill_line_width, getSettingInMicrons)                     \
    X(coord_t, flooring_infill_line_width, getSettingInMicrons)                    \
    /* skin areas, mm² */                                                          \
    X(double, min_region_area, getSettingAsNumber)                                 \
    X(double, min_skin_area, getSettingAsNumber)                                   \
    X(double, min_infill_area, getSettingAsNumber)                                 \
    X(bool, skin_no_small_gaps_heuristic, getSettingBoolean)                       \
    X(bool, connect_skin_polygons, getSettingBoolean)                              \
    X(bool, roofing_monotonic, getSettingBoolean)                                  \
    X(bool, flooring_monotonic, getSettingBoolean)                                 \
    X(bool, skin_monotonic, getSettingBoolean)                                     \
    X(EFillMethod, roofing_pattern, getSettingAsFillMethod)                        \
    X(EFillMethod, flooring_pattern, getSettingAsFillMethod)                       \
    X(EFillMethod, top_bottom_pattern, getSettingAsFillMethod)                     \
    X(EFillMethod, top_bottom_pattern_0, getSettingAsFillMethod)                   \
    /* infill */                                                                   \
    X(EFillMethod, infill_pattern, getSettingAsFillMethod)                         \
    X(coord_t, infill_line_distance, getSettingInMicrons)                          \
    X(coord_t, infill_overlap_mm, getSettingInMicrons)                             \
    X(coord_t, infill_line_width, getSettingInMicrons)                             \
    X(int, infill_multiplier, getSettingAsCount)                                   \
    X(int, infill_wall_line_count, getSettingAsCount)                              \
    X(bool, zig_zaggify_infill, getSettingBoolean)                                 \
    X(bool, connect_infill_polygons, getSettingBoolean)                            \
    X(bool, infill_before_walls, getSettingBoolean)                                \
    X(bool, skin_before_walls, getSettingBoolean)                                  \
    X(bool, infill_enable_travel_optimization, getSettingBoolean)                  \
    /* resolution */                                                               \
    X(coord_t, meshfix_maximum_resolution, getSettingInMicrons)                    \
    X(coord_t, meshfix_maximum_deviation, getSettingInMicrons)                     \
    X(int, meshfix_maximum_extrusion_area_deviation, getSettingAsCount)            \
    /* support */                                                                  \
    X(coord_t, support_top_distance, getSettingInMicrons)                          \
    X(coord_t, support_bottom_distance, getSettingInMicrons)                       \
    X(coord_t, support_interface_skip_height, getSettingInMicrons)                 \
    X(coord_t, support_bottom_stair_step_height, getSettingInMicrons)              \
    X(coord_t, support_bottom_stair_step_width, getSettingInMicrons)               \
    X(double, support_angle, getSettingInAngleRadians)                             \
    X(double, support_bottom_stair_step_min_slope, getSettingInAngleRadians)       \
    X(double, minimum_support_area, getSettingAsNumber)                            \
    X(double, minimum_roof_area, getSettingAsNumber)                               \
    X(double, minimum_bottom_area, getSettingAsNumber)                             \
    X(bool, support_roof_enable, getSettingBoolean)                                \
    X(bool, support_bottom_enable, getSettingBoolean)                              \
    X(bool, support_mesh_drop_down, getSettingBoolean)                             \
    /* flows, ratios */                                                            \
    X(double, initial_layer_line_width_factor, getSettingAsRatio)                  \
    X(double, material_flow_layer_0, getSettingAsRatio)                            \
    X(double, wall_0_material_flow, getSettingAsRatio)                             \
    X(double, wall_x_material_flow, getSettingAsRatio)                             \
    X(double, bridge_wall_material_flow, getSettingAsRatio)                        \
    X(double, skin_material_flow, getSettingAsRatio)                               \
    X(double, bridge_skin_material_flow, getSettingAsRatio)                        \
    X(double, bridge_skin_material_flow_2, getSettingAsRatio)                      \
    X(double, bridge_skin_material_flow_3, getSettingAsRatio)                      \
    X(double, roofing_material_flow, getSettingAsRatio)                            \
    X(double, flooring_material_flow, getSettingAsRatio)                           \
    X(double, ironing_flow, getSettingAsRatio)                                     \
    X(double, infill_material_flow, getSettingAsRatio)                             \
    X(double, support_roof_material_flow, getSettingAsRatio)                       \
    X(double, support_bottom_material_flow, getSettingAsRatio)                     \
    X(double, skirt_brim_material_flow, getSettingAsRatio)                         \
    X(double, filament_scarf_flow_compensation_ratio, getSettingAsRatio)           \
    /* bridges */                                                                  \
    X(bool, wall_overhang_settings_enabled, getSettingBoolean)                     \
    X(bool, bridge_settings_enabled, getSettingBoolean)                            \
    X(bool, bridge_enable_more_layers, getSettingBoolean)                          \
    X(double, bridge_skin_support_threshold, getSettingAsRatio)                    \
    X(double, bridge_skin_density, getSettingAsRatio)                              \
    X(double, bridge_skin_density_2, getSettingAsRatio)                            \
    X(double, bridge_skin_density_3, getSettingAsRatio)                            \
    /* motion: speeds, accelerations, jerks; never negative */                     \
    X(double, speed_wall_0, getSettingInMillimetersPerSecond)                      \
    X(double, acceleration_wall_0, getSettingInMillimetersPerSecond)               \
    X(double, jerk_wall_0, getSettingInMillimetersPerSecond)                       \
    X(double, speed_wall_x, getSettingInMillimetersPerSecond)                      \
    X(double, acceleration_wall_x, getSettingInMillimetersPerSecond)               \
    X(double, jerk_wall_x, getSettingInMillimetersPerSecond)                       \
    X(double, bridge_wall_speed, getSettingInMillimetersPerSecond)                 \
    X(double, speed_top, getSettingInMillimetersPerSecond)                         \
    X(double, acceleration_top, getSettingInMillimetersPerSecond)                  \
    X(double, jerk_top, getSettingInMillimetersPerSecond)                          \
    X(double, speed_initial_top, getSettingInMillimetersPerSecond)                 \
    X(double, speed_bottom, getSettingInMillimetersPerSecond)                      \
    X(double, acceleration_bottom, getSettingInMillimetersPerSecond)               \
    X(double, jerk_bottom, getSettingInMillimetersPerSecond)                       \
    X(double, bridge_skin_speed, getSettingInMillimetersPerSecond)                 \
    X(double, bridge_skin_speed_2, getSettingInMillimetersPerSecond)               \
    X(double, bridge_skin_speed_3, getSettingInMillimetersPerSecond)               \
    X(double, speed_roofing_infill, getSettingInMillimetersPerSecond)              \
    X(double, acceleration_roofing, getSettingInMillimetersPerSecond)              \
    X(double, jerk_roofing, getSettingInMillimetersPerSecond)                      \
    X(double, speed_flooring_infill, getSettingInMillimetersPerSecond)             \
    X(double, acceleration_flooring, getSettingInMillimetersPerSecond)             \
    X(double, jerk_flooring, getSettingInMillimetersPerSecond)                     \
    X(double, speed_roofing_outer_wall, getSettingInMillimetersPerSecond)          \
    X(double, speed_roofing_inner_wall, getSettingInMillimetersPerSecond)          \
    X(double, speed_flooring_outer_wall, getSettingInMillimetersPerSecond)         \
    X(double, speed_flooring_inner_wall, getSettingInMillimetersPerSecond)         \
    X(double, speed_ironing, getSettingInMillimetersPerSecond)                     \
    X(double, acceleration_ironing, getSettingInMillimetersPerSecond)              \
    X(double, jerk_ironing, getSettingInMillimetersPerSecond)                      \
    X(double, speed_infill, getSettingInMillimetersPerSecond)                      \
    X(double, acceleration_infill, getSettingInMillimetersPerSecond)               \
    X(double, jerk_infill, getSettingInMillimetersPerSecond)                       \
    X(double, speed_print_layer_0, getSettingInMillimetersPerSecond)               \
    X(double, acceleration_print_layer_0, getSettingInMillimetersPerSecond)        \
    X(double, jerk_print_layer_0, getSettingInMillimetersPerSecond)                \
    /* fans, percent */                                                            \
    X(double, bridge_fan_speed, getSettingInMillimetersPerSecond)                  \
    X(double, bridge_fan_speed_2, getSettingInMillimetersPerSecond)                \
    X(double, bridge_fan_speed_3, getSettingInMillimetersPerSecond)                \
    X(double, outer_wall_fan_speed, getSettingInMillimetersPerSecond)              \
    X(double, inner_wall_fan_speed, getSettingInMillimetersPerSecond)              \
    X(double, top_layers_fan_speed, getSettingInMillimetersPerSecond)              \
    X(double, initial_top_layers_fan_speed, getSettingInMillimetersPerSecond)      \
    X(double, bottom_layers_fan_speed, getSettingInMillimetersPerSecond)           \
    X(double, top_surface_skin_fan_speed, getSettingInMillimetersPerSecond)        \
    X(double, bottom_surface_skin_fan_speed, getSettingInMillimetersPerSecond)     \
    X(double, top_surface_skin_outer_wall_fan_speed, getSettingInMillimetersPerSecond) \
    X(double, bottom_surface_skin_outer_wall_fan_speed, getSettingInMillimetersPerSecond) \
    X(double, top_surface_skin_innner_wall_fan_speed, getSettingInMillimetersPerSecond) \
    X(double, bottom_surface_skin_inner_wall_fan_speed, getSettingInMillimetersPerSecond) \
    X(double, infill_fan_speed, getSettingInMillimetersPerSecond)                  \
    X(bool, override_fan_enable, getSettingBoolean)                                \
    /* wipes */                                                                    \
    X(coord_t, wall_0_wipe_dist, getSettingInMicrons)                              \
    X(coord_t, wall_x_wipe_dist, getSettingInMicrons)                              \
    X(coord_t, infill_wipe_dist, getSettingInMicrons)                              \
    X(double, wall_0_wipe_angle, getSettingAsNumber)                               \
    X(double, wall_x_wipe_angle, getSettingAsNumber)                               \
    /* seam */                                                                     \
    X(EZSeamType, z_seam_type, getSettingAsZSeamType)                              \
    X(EZSeamPosition, z_seam_position, getSettingAsZSeamPosition)                  \
    X(EZSeamCorner, z_seam_corner, getSettingAsZSeamCorner)                        \
    X(bool, z_seam_relative, getSettingBoolean)

//! The settings of one mesh after slicing: its layers and the values the layer loops read.
class SliceMeshStorage : public SettingsMessenger
{
public:
    int mesh_idx; //!< index of the mesh in the group's meshes
    std::vector<SliceLayer> layers;
    int max_filled_layer_nr = 0; //!< highest layer with parts
    std::vector<int> infill_angles; //!< degrees, per layer cycle
    std::vector<int> roofing_angles;
    std::vector<int> flooring_angles;
    std::vector<int> skin_angles;
    std::vector<Polygons> overhang_basic_areas; //!< per layer
    std::vector<Polygons> overhang_full_areas; //!< per layer
    std::vector<std::vector<Polygons>> overhang_tower_areas; //!< per layer, small overhangs towers carry
    AABB3D bounding_box; //!< the mesh's box at construction

#define PLYRA_MESH_STORAGE_MEMBER(type, key, reader) type key{};
    PLYRA_MESH_STORAGE_CACHE(PLYRA_MESH_STORAGE_MEMBER)
#undef PLYRA_MESH_STORAGE_MEMBER

    IntPoint z_seam_hint; //!< as getZSeamHint, cached with the settings

    std::unique_ptr<SubDivCube> subdiv_cube_root; //!< octree of cubic subdivision infill; null when none
    std::unique_ptr<SierpinskiFillProvider> cross_fill_provider; //!< null when none
    std::vector<std::unique_ptr<SpaceFillingTreeFill>> cross_fill_patterns;

    /*!
     * Per layer, the boxes of its parts, while the walls and skins are made
     * and while the layers are planned (null for a layer of few parts, and
     * outside those stages): each part asks which parts of the layers above
     * and below lie over it, and a plate of thousands of parts must not have
     * each part look at every other.
     */
    std::vector<std::unique_ptr<BoxGridIndex>> part_boxes;

    /*!
     * The indices of the parts of layer layer_nr whose bounding boxes touch
     * box (a shared edge counts), ascending; none outside the layers.
     */
    std::vector<unsigned> partsTouching(int layer_nr, const AABB& box) const;

    //! Files the parts of every layer that has many in part_boxes.
    void indexPartBoxes();

    /*!
     * The storage of mesh (its settings parent) with slice_layer_count empty
     * layers. The cache stays zero until cacheSettings().
     */
    SliceMeshStorage(Mesh* mesh, int mesh_idx, size_t slice_layer_count);
    SliceMeshStorage(SliceMeshStorage&&) noexcept = default;
    SliceMeshStorage& operator=(SliceMeshStorage&&) = default;

    //! Reads every key of PLYRA_MESH_STORAGE_CACHE once, and the seam hint.
    void cacheSettings();

    //! Whether the mesh prints anything with the extruder (from the cache).
    bool getExtruderIsUsed(int extruder_nr) const;
    //! Whether the mesh prints anything with the extruder on one layer; false outside the layers.
    bool getExtruderIsUsed(int extruder_nr, const LayerIndex& layer_nr) const;

    //! (z_seam_x, z_seam_y), relative to the centre of the bounding box when z_seam_relative.
    IntPoint getZSeamHint() const;

    //! An angle in degrees as radians reduced into [0, 2π).
    double getSettingInRadiansOfOneTurn(const std::string& key) const;
};

//! Everything support generation makes for the layers.
class SupportStorage
{
public:
    bool generated = false; //!< support areas exist
    int max_filled_layer = -1; //!< highest layer with support parts or roof
    std::vector<SupportLayer> supportLayers;
    std::vector<std::unique_ptr<SpaceFillingTreeFill>> cross_fill_patterns;
    int roof_skin_layer_thickness = 0; //!< microns
    int bottom_skin_layer_thickness = 0; //!< microns
    std::unique_ptr<SierpinskiFillProvider> cross_fill_provider; //!< null when none
    // Line angles in whole degrees, filled by the G-code writer once per mesh group.
    std::vector<int> support_infill_angles;
    std::vector<int> support_infill_angles_layer_0; //!< one per first support layer
    std::vector<int> support_roof_angles;
    std::vector<int> support_bottom_angles;
};

namespace detail
{
//! Holds the group a storage made for itself; a base so that it exists before the storage's settings parent is set.
struct OwnedMeshGroup
{
    std::unique_ptr<MeshGroup> owned_meshgroup;
    ~OwnedMeshGroup();
};
} // namespace detail

/*!
 * Everything slicing computes for one mesh group; its settings are the
 * group's. Stages fill it one after another; within a stage parallel loops
 * write disjoint layers or meshes.
 */
class SliceDataStorage : private detail::OwnedMeshGroup, public SettingsMessenger, NoCopy
{
public:
    MeshGroup* meshgroup; //!< not owned (unless made by the storage itself, see the constructor)
    int layer_count = 0; //!< layers to print
    AABB3D machine_size;
    Point3 model_size;
    Point3 model_min;
    Point3 model_max;
    std::vector<SliceMeshStorage> meshes;
    std::vector<Polygons> layer_print_outlines; //!< per layer, outlines of the printed meshes
    /*!
     * Per mesh, the box of what it adds to layer_print_outlines on all its
     * layers (an empty box for a mesh that adds nothing). Empty where
     * layer_print_outlines was filled without it.
     */
    std::vector<AABB> mesh_print_boxes;
    std::vector<RetractionSettings> retraction_settings_per_extruder;
    std::vector<RetractionSettings> switch_retraction_settings_per_extruder;
    std::vector<CoastingSettings> coasting_settings_per_extruder;
    SupportStorage support;
    std::array<Polygons, MAX_EXTRUDERS> skirt_brim_lines;
    Polygons raftOutline;
    int last_multi_extruder_layer = -1; //!< highest layer where more than one extruder prints
    std::vector<int> max_print_height_per_extruder; //!< per train, the highest layer it prints
    std::vector<int> extruders_by_print_height; //!< lowest first
    std::vector<int> spiral_seam_index_per_layer;
    std::vector<const Polygons*> spiral_wall_per_layer; //!< not owned: points into a part's spiral_wall
    PrimeTower primeTower; //!< the "nested" tower
    RingPrimeTower ringPrimeTower; //!< the tower of every other type
    std::vector<Polygons> ooze_shield; //!< per layer
    Polygons draft_shield;
    FffProcessor* processor; //!< not owned
    coord_t layer_height; //!< microns, read at construction

    /*!
     * The storage of meshgroup. Without a group it makes and owns an empty
     * one whose settings parent is the processor.
     */
    SliceDataStorage(MeshGroup* meshgroup, FffProcessor* processor);
    ~SliceDataStorage() override;

    /*!
     * The outlines of layer layer_nr: of the printed meshes, and with
     * include_support_prime_tower of the support and the prime tower too.
     * Raft layers give the raft's outline. A layer at or past layer_count,
     * or a zero layer height, gives nothing.
     */
    Polygons getLayerOutlines(int layer_nr, bool include_support_prime_tower, bool external_polys_only = false) const;

    //! Per extruder train: whether it prints anything.
    std::vector<bool> getExtrudersUsed() const;
    //! Per extruder train: whether it prints on the layer (negative: raft and filler layers).
    std::vector<bool> getExtrudersUsed(const LayerIndex& layer_nr) const;

    //! The printable bed as one polygon: 50 points for an "elliptic" machine_shape, else the rectangle.
    Polygons getMachineBorder() const;
};

//! False for infill, cutting and anti-overhang meshes (asked in that order).
bool isPrintableMesh(const SettingsBaseVirtual& settings);

} // namespace plyra

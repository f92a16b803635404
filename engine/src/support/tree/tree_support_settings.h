// TreeSupportSettings: the settings of one tree-support run, with the branch
// geometry derived from them and the radius functions.
#pragma once

#include "geometry/angle.h"
#include "geometry/intpoint.h"
#include "geometry/simplify.h"
#include "settings/enums.h"
#include "settings/settings_base.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plyra
{

class TreeSupportElement;

//! Where a branch prefers to end.
enum class RestPreference : int
{
    BUILDPLATE = 0, //!< branches go down to the build plate wherever they can
    GRACEFUL = 1, //!< branches may end on the model where it can carry them
};

//! How tree support and its roof share space when both claim an area.
enum class InterfaceOverlapRule : int
{
    InterfaceAreaWins = 0, //!< "interface_area_overwrite_support_area": the roof area is cut out of the support
    SupportAreaWins = 1, //!< "support_area_overwrite_interface_area": the support area is cut out of the roof
    InterfaceLinesWin = 2, //!< "interface_lines_overwrite_support_area": roof lines win over support lines
    SupportLinesWin = 3, //!< "support_lines_overwrite_interface_area": support lines win over roof lines
    KeepBoth = 4, //!< "nothing": both are printed
};

/*!
 * The settings that every stage of tree support reads, converted once from a
 * mesh's settings: lengths in microns, angles in radians, heights in layers.
 * Immutable after construction except layer_heights, which the driver fills
 * before the stages run; afterwards read from any number of threads.
 *
 * Two meshes whose settings compare equal share one tree-support run.
 *
 * The constructor never divides by zero: a branch diameter under 2 µm, a
 * layer height of 0 or a support line width under 3 µm are computed with the
 * divisor held at 1, and validate() names such a setting so that the driver
 * can refuse the group before any stage uses these values.
 */
class TreeSupportSettings
{
public:
    //! Some mesh of the storage being sliced has a roof of two layers or more; changes the default roof angles.
    static bool thick_roof_anywhere;
    //! Some mesh of the storage being sliced relies on the minimum xy distance; raises it to at least 100 µm.
    static bool min_xy_distance_only;

    double angle = 0.0; //!< radians
    double angle_slow = 0.0; //!< radians
    std::vector<coord_t> layer_heights; //!< print z per layer; filled after construction
    coord_t support_line_width = 0;
    coord_t layer_height = 0;
    coord_t branch_radius = 0;
    coord_t min_radius = 0; //!< the radius of a tip
    coord_t max_radius = 0;
    /*!
     * How far a branch may move per layer: what the angle gives, held at
     * standing_step (an angle of 90° or more gives no limit of its own).
     */
    coord_t move_limit = 0;
    coord_t move_limit_slow = 0; //!< as move_limit, for the slow angle
    /*!
     * The longest step a branch can take a layer and still stand on itself:
     * the smaller of its radius and one support line (at least 1 µm, at most
     * the bed's diagonal).
     */
    coord_t standing_step = 1;
    bool angle_held = false; //!< support_tree_angle gives a longer step than standing_step
    bool angle_slow_held = false; //!< support_tree_angle_slow gives a longer step than standing_step
    uint64_t support_bottom_layers = 0;
    uint64_t tip_layers = 1; //!< layers over which a tip grows to branch_radius
    double radius_growth_per_layer = 0.0; //!< radius growth below the tip, as a fraction of branch_radius
    coord_t model_radius_increase_limit = 0;
    uint64_t min_layers_to_model = 0;
    coord_t grow_radius_cap = 0;
    uint64_t grow_radius_layers = 0;
    bool may_rest_on_model = false;
    RestPreference rest_preference = RestPreference::BUILDPLATE;
    coord_t xy_distance = 0;
    coord_t plate_radius = 0;
    coord_t plate_widen_layers = 0;
    double plate_widen_per_layer = 0.0;
    ESupportXYOverridesZ support_xy_overrides_z = ESupportXYOverridesZ::XY_OVERRIDES_Z;
    coord_t xy_distance_min = 0;
    coord_t top_gap = 0;
    uint64_t top_gap_layers = 0;
    uint64_t bottom_gap_layers = 0;
    std::vector<AngleDegrees> support_infill_angles;
    std::vector<AngleDegrees> support_roof_angles;
    EFillMethod roof_pattern = EFillMethod::NONE;
    EFillMethod support_pattern = EFillMethod::NONE;
    coord_t support_roof_line_width = 0;
    coord_t line_spacing = 0;
    coord_t support_bottom_offset = 0;
    int32_t support_wall_count = 0;
    int32_t support_roof_wall_count = 0;
    bool zig_zaggify_support = false;
    coord_t maximum_deviation = 0;
    coord_t maximum_resolution = 0;
    coord_t support_roof_line_distance = 0;
    bool support_skip_some_zags = false;
    int64_t support_zag_skip_count = 0;
    bool support_connect_zigzags = false;
    InterfaceOverlapRule interface_overlap_rule = InterfaceOverlapRule::InterfaceAreaWins;
    /*!
     * The settings object that the constructor's argument forwards to (the
     * mesh): later reads of further keys go there. Null in a placeholder.
     * Not owned; copies point to the same object.
     */
    const SettingsBaseVirtual* settings = nullptr;
    coord_t min_feature_size = 0;
    coord_t min_wall_line_width = 0;
    bool fill_outline_gaps = false;
    Simplify simplifier{ 0, 0, 0 };

    //! A placeholder with empty lists and no settings; assigned before use.
    TreeSupportSettings() = default;

    //! Reads every value from a mesh's settings (in the stages a SliceMeshStorage).
    explicit TreeSupportSettings(const SettingsMessenger& mesh_settings);

    /*!
     * Whether two meshes can share one tree-support run: the derived branch
     * geometry and the values the stages read compare equal.
     */
    bool operator==(const TreeSupportSettings& other) const;
    bool operator!=(const TreeSupportSettings& other) const { return ! (*this == other); }

    /*!
     * The radius of a branch distance_to_top layers below its tip, widened by
     * buildplate_radius_increases steps toward the build plate; never above
     * max_radius.
     */
    coord_t getRadius(uint64_t distance_to_top, double buildplate_radius_increases = 0.0) const;

    //! The radius an element is drawn with.
    coord_t getRadius(const TreeSupportElement& element) const;

    //! The radius an element's collision tests use.
    coord_t getCollisionRadius(const TreeSupportElement& element) const;

    //! The radius a branch should at least have on a layer because of the widening toward the build plate; 0 above it.
    coord_t smallestUsefulRadius(int32_t layer) const;

    /*!
     * One warning for each angle whose move per layer is held at
     * standing_step, naming the key, the step and the angle it amounts to.
     */
    std::vector<std::string> heldAngles() const;

    /*!
     * The setting that makes these values undefined, as one message naming
     * the key and its value; nothing when all divisors are usable and the
     * branches have a width (branch, tip and largest diameter at least 2 µm,
     * layer height above 0, support line width at least 3 µm, tip diameter
     * not above the branch diameter).
     */
    std::optional<std::string> validate() const;
};

} // namespace plyra

/*
 * Turns one mesh's settings into the numbers tree support works with, and derives from them how
 * far a branch may step per layer and how thick it is at a given depth. The constructor does the
 * conversion in one pass, with later values built on earlier ones and divisors held at 1 or more,
 * so even unusable input yields an object that validate() can then judge. The radius functions
 * read the derived growth rates and clamp to max_radius. Equality compares the derived values, and
 * heldAngles() words the warnings for angles that were cut back. The two static flags have to be
 * set before construction, as the constructor bakes them into the result.
 */
#include "support/tree/tree_support_settings.h"

#include "support/tree/tree_support_element.h"
#include "utils/checked_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace plyra
{

// Read once, in the constructor, to pick the default roof angles. Changing it later leaves
// existing objects as they are, so objects built before and after a change can compare unequal.
bool TreeSupportSettings::thick_roof_anywhere = false;
bool TreeSupportSettings::min_xy_distance_only = false;

namespace
{
// Stands for "no limit" in moveLimit(); the std::min with standing_step in the constructor then
// always replaces it by a real step.
constexpr coord_t largest_coord = std::numeric_limits<coord_t>::max();

//! A divisor that is at least 1; settings that make it smaller are refused by validate().
coord_t usableDivisor(coord_t divisor)
{
    return std::max<coord_t>(divisor, 1);
}

//! ceil(value / divisor) for a length and a positive divisor; 0 for lengths of 0 or less.
uint64_t ceilLayers(coord_t value, coord_t divisor)
{
    // Without this check a length of -250 with a divisor of 100 would give -1 and wrap to a huge
    // unsigned layer count.
    if (value <= 0)
    {
        return 0;
    }
    // Adding divisor - 1 rounds up: 250 µm in layers of 100 µm is 349 / 100 = 3 layers, while 200
    // µm stays at 2.
    return static_cast<uint64_t>((value + divisor - 1) / divisor);
}

//! The move per layer of a branch at the given angle: no limit from 90° on.
coord_t moveLimit(double angle, coord_t layer_height)
{
    // Written as a negated comparison so that a NaN angle also ends up here, as it fails every
    // ordering test.
    if (! (angle < M_PI / 2.0))
    {
        return largest_coord;
    }
    // The sideways reach of a line leaning by the angle over one layer: 200 µm layers give 200 µm
    // at 45° and 346 µm at 60°.
    return roundOr<coord_t>(std::tan(angle) * static_cast<double>(layer_height), largest_coord);
}

std::vector<AngleDegrees> readAngles(const SettingsBaseVirtual& settings, const std::string& key)
{
    std::vector<AngleDegrees> angles;
    for (const int angle : settings.getSettingAsIntegerList(key))
    {
        angles.emplace_back(static_cast<double>(angle));
    }
    return angles;
}

// Order counts, since entries are compared by position: {0, 90} and {90, 0} are different. The
// values are compared exactly, without a tolerance.
bool sameAngles(const std::vector<AngleDegrees>& a, const std::vector<AngleDegrees>& b)
{
    // Has to come first, because the loop indexes b with the size of a.
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (static_cast<double>(a[i]) != static_cast<double>(b[i]))
        {
            return false;
        }
    }
    return true;
}
} // namespace

// The order of the statements matters: the step needs both widths, the layer counts need the
// growth rates, the simplifier needs resolution and deviation, and the default roof angles need
// the roof pattern.
TreeSupportSettings::TreeSupportSettings(const SettingsMessenger& mesh_settings)
{
    const SettingsBaseVirtual& s = mesh_settings;
    angle = s.getSettingInAngleRadians("support_tree_angle");
    angle_slow = s.getSettingInAngleRadians("support_tree_angle_slow");
    support_line_width = s.getSettingInMicrons("support_line_width");
    layer_height = s.getSettingInMicrons("layer_height");
    // Halving is integer division, so a diameter of 1 µm becomes a radius of 0; hence the 2 µm
    // minimum in validate().
    branch_radius = s.getSettingInMicrons("support_tree_branch_diameter") / 2;
    min_radius = s.getSettingInMicrons("support_tree_tip_diameter") / 2;
    max_radius = s.getSettingInMicrons("support_tree_max_diameter") / 2;

    // Only these local divisors are raised to 1. The members keep the value as read, so validate()
    // can still see a zero or negative one.
    const coord_t layer_divisor = usableDivisor(layer_height);
    const coord_t branch_divisor = usableDivisor(branch_radius);
    // Bounds how fast a tip thickens: tip_layers is chosen so that the radius gains about a third
    // of a support line per layer at most. A line under 3 µm would make the third 0.
    const coord_t line_third_divisor = usableDivisor(support_line_width / 3);

    // A branch steps sideways at most one support line and at most its own
    // radius a layer, whatever the angle: each layer's circle then covers
    // the middle of the one below and overhangs it by no more than a line.
    // Steeper angles (90 degrees gives no limit at all) let branches jump
    // millimetres between layers, carry a wide top on one branch and print
    // beside what they stood on, and cut each growth step into thousands of
    // offsets. The bed's diagonal bounds the step as well, so that sums of
    // moves stay far from overflowing whatever the widths.
    const double bed_width = static_cast<double>(s.getSettingInMicrons("machine_width"));
    const double bed_depth = static_cast<double>(s.getSettingInMicrons("machine_depth"));
    // A bed of 220 mm by 220 mm gives 311127 µm. The sum of squares is taken in double, where
    // large bed sizes cannot overflow an integer.
    const coord_t bed_diagonal = std::max<coord_t>(0, truncateOr<coord_t>(std::ceil(std::sqrt(bed_width * bed_width + bed_depth * bed_depth)), largest_coord));
    // With a branch radius of 1000 µm and a 400 µm line the step is 400 µm. The upper bound is
    // kept at 1 or more because std::clamp is undefined when it lies below the lower one.
    standing_step = std::clamp<coord_t>(std::min(branch_radius, support_line_width), 1, std::max<coord_t>(bed_diagonal, 1));
    const coord_t angle_move = moveLimit(angle, layer_height);
    const coord_t angle_slow_move = moveLimit(angle_slow, layer_height);
    // With 200 µm layers and a step of 400 µm, 60° keeps its own 346 µm, while 70° would give 549
    // µm and is held at 400 µm.
    move_limit = std::min(angle_move, standing_step);
    move_limit_slow = std::min(angle_slow_move, standing_step);
    // An angle that gives exactly standing_step loses nothing and is not reported as held.
    angle_held = angle_move > standing_step;
    angle_slow_held = angle_slow_move > standing_step;

    if (s.getSettingBoolean("support_bottom_enable"))
    {
        const coord_t bottom_height = s.getSettingInMicrons("support_bottom_height");
        // Rounds to the nearest layer, unlike the gaps, which round up: with 200 µm layers, 490 µm
        // becomes 2 layers and 500 µm becomes 3.
        support_bottom_layers = bottom_height <= 0 ? 0 : static_cast<uint64_t>((bottom_height + layer_height / 2) / layer_divisor);
    }
    // Signed: a tip wider than the branch would wrap an unsigned difference.
    tip_layers = static_cast<uint64_t>(std::max<coord_t>(1, std::max(branch_radius / layer_divisor, (branch_radius - min_radius) / line_third_divisor)));
    // Stored as a fraction of branch_radius, which getRadius() multiplies back in. For 5°, 200 µm
    // layers and a radius of 1000 µm it is about 0.0174, or 17.4 µm per layer.
    radius_growth_per_layer = std::sin(s.getSettingInAngleRadians("support_tree_branch_diameter_angle")) * static_cast<double>(layer_height) / static_cast<double>(branch_divisor);
    model_radius_increase_limit = s.getSettingInMicrons("support_tree_max_diameter_increase_by_merges_when_support_to_model") / 2;
    // Rounded up, so the layer count never amounts to less than the height asked for.
    min_layers_to_model = ceilLayers(s.getSettingInMicrons("support_tree_min_height_to_model"), layer_divisor);
    grow_radius_cap = s.getSettingInMicrons("support_tree_branch_diameter") / 2;
    if (grow_radius_cap <= branch_radius)
    {
        // A cap equal to the branch radius gives a quotient of 1, so the growth ends where the tip
        // reaches its full radius.
        grow_radius_layers = tip_layers * static_cast<uint64_t>(std::max<coord_t>(0, grow_radius_cap / branch_divisor));
    }
    else
    {
        grow_radius_layers = truncateOr<uint64_t>(static_cast<double>(grow_radius_cap - branch_radius) / (static_cast<double>(branch_divisor) * radius_growth_per_layer), 0);
    }
    may_rest_on_model = s.getSettingAsSupportType("support_type") == ESupportType::EVERYWHERE;
    // The preference is looked at only when resting on the model is allowed; otherwise BUILDPLATE
    // stays in place.
    if (may_rest_on_model && s.getSettingString("support_tree_rest_preference") == "graceful")
    {
        rest_preference = RestPreference::GRACEFUL;
    }
    xy_distance = s.getSettingInMicrons("support_xy_distance");
    plate_radius = s.getSettingInMicrons("support_tree_bp_diameter") / 2;
    // The smaller of two rates, both fractions of branch_radius: a slope of 0.7 radians, and half
    // a support line per layer. With 200 µm layers, a 400 µm line and a radius of 1000 µm these
    // are 0.129 and 0.2, so the slope decides.
    plate_widen_per_layer = std::min(std::sin(0.7) * static_cast<double>(layer_height) / static_cast<double>(branch_divisor),
                                     1.0 / (static_cast<double>(branch_divisor) / (static_cast<double>(usableDivisor(support_line_width)) * 0.5)));
    support_xy_overrides_z = s.getSettingAsSupportXYOverridesZ("support_xy_overrides_z");
    xy_distance_min = support_xy_overrides_z == ESupportXYOverridesZ::Z_OVERRIDES_XY ? s.getSettingInMicrons("support_xy_distance_overhang") : s.getSettingInMicrons("support_xy_distance");
    top_gap = s.getSettingInMicrons("support_top_distance");
    // Rounded up so that the gap is not printed smaller than set: 250 µm with 200 µm layers takes
    // 2 layers.
    top_gap_layers = ceilLayers(top_gap, layer_divisor);
    bottom_gap_layers = ceilLayers(s.getSettingInMicrons("support_bottom_distance"), layer_divisor);
    support_infill_angles = readAngles(s, "support_infill_angles");
    support_roof_angles = readAngles(s, "support_roof_angles");
    roof_pattern = s.getSettingAsFillMethod("support_roof_pattern");
    support_pattern = s.getSettingAsFillMethod("support_pattern");
    support_roof_line_width = s.getSettingInMicrons("support_roof_line_width");
    line_spacing = s.getSettingInMicrons("support_line_distance");
    support_bottom_offset = s.getSettingInMicrons("support_bottom_offset");
    support_wall_count = s.getSettingAsCount("support_wall_count");
    support_roof_wall_count = s.getSettingAsCount("support_roof_wall_count");
    zig_zaggify_support = s.getSettingBoolean("zig_zaggify_support");
    maximum_deviation = s.getSettingInMicrons("meshfix_maximum_deviation");
    maximum_resolution = s.getSettingInMicrons("meshfix_maximum_resolution");
    support_roof_line_distance = s.getSettingInMicrons("support_roof_line_distance");
    support_skip_some_zags = s.getSettingBoolean("support_skip_some_zags");
    support_zag_skip_count = s.getSettingAsCount("support_zag_skip_count");
    support_connect_zigzags = s.getSettingBoolean("support_connect_zigzags");
    // Kept for the raw text in the messages of heldAngles() and validate() and for the wall
    // settings in operator==. The object it points to must outlive this one and its copies.
    settings = mesh_settings.getParent();
    min_feature_size = s.getSettingInMicrons("min_feature_size");
    min_wall_line_width = s.getSettingInMicrons("min_even_wall_line_width");
    fill_outline_gaps = s.getSettingBoolean("fill_outline_gaps");

    simplifier = Simplify(maximum_resolution, maximum_deviation, truncateOr<coord_t>(s.getSettingAsNumber("meshfix_maximum_extrusion_area_deviation"), 0));
    // The number of layers above the plate over which a branch widens to plate_radius: from 1000
    // to 4000 µm at 128.8 µm per layer gives 23. A plate radius not above the branch radius gives
    // no positive count, and smallestUsefulRadius() then returns 0.
    plate_widen_layers = truncateOr<coord_t>(static_cast<double>(plate_radius - branch_radius) / (static_cast<double>(branch_divisor) * plate_widen_per_layer), 0);

    if (min_xy_distance_only)
    {
        // Must precede the next step, which lifts xy_distance to the minimum: distances of 80 and
        // 50 µm both end up at 100 µm.
        xy_distance_min = std::max<coord_t>(xy_distance_min, 100);
    }
    xy_distance = std::max(xy_distance, xy_distance_min);

    // After this block and the next, both angle lists hold at least one entry.
    if (support_infill_angles.empty())
    {
        support_infill_angles.emplace_back(0.0);
    }
    if (support_roof_angles.empty())
    {
        if (roof_pattern == EFillMethod::CONCENTRIC)
        {
            support_roof_angles.emplace_back(0.0);
        }
        else if (roof_pattern == EFillMethod::TRIANGLES)
        {
            support_roof_angles.emplace_back(90.0);
        }
        else if (thick_roof_anywhere)
        {
            // Two directions at right angles to each other, for roofs with more than one layer to
            // lay them in.
            support_roof_angles.emplace_back(45.0);
            support_roof_angles.emplace_back(135.0);
        }
        else
        {
            support_roof_angles.emplace_back(90.0);
        }
    }
    interface_overlap_rule = InterfaceOverlapRule::InterfaceAreaWins;
}

// The angles themselves are not compared, only the moves they lead to: 70° and 80° held at the
// same step count as equal. Derived doubles are compared exactly, which works because equal inputs
// go through the same arithmetic.
bool TreeSupportSettings::operator==(const TreeSupportSettings& other) const
{
    const bool same = branch_radius == other.branch_radius && tip_layers == other.tip_layers && radius_growth_per_layer == other.radius_growth_per_layer
                   && plate_widen_layers == other.plate_widen_layers && plate_radius == other.plate_radius && plate_widen_per_layer == other.plate_widen_per_layer
                   && min_radius == other.min_radius && xy_distance_min == other.xy_distance_min && xy_distance - xy_distance_min == other.xy_distance - other.xy_distance_min
                   && may_rest_on_model == other.may_rest_on_model && grow_radius_layers == other.grow_radius_layers && min_layers_to_model == other.min_layers_to_model
                   && model_radius_increase_limit == other.model_radius_increase_limit && move_limit == other.move_limit && move_limit_slow == other.move_limit_slow
                   && bottom_gap_layers == other.bottom_gap_layers && support_line_width == other.support_line_width && support_xy_overrides_z == other.support_xy_overrides_z
                   && line_spacing == other.line_spacing && support_roof_line_width == other.support_roof_line_width && support_bottom_offset == other.support_bottom_offset
                   && support_wall_count == other.support_wall_count && support_pattern == other.support_pattern && roof_pattern == other.roof_pattern
                   && sameAngles(support_roof_angles, other.support_roof_angles) && sameAngles(support_infill_angles, other.support_infill_angles)
                   && grow_radius_cap == other.grow_radius_cap && support_bottom_layers == other.support_bottom_layers && layer_height == other.layer_height
                   && top_gap == other.top_gap && maximum_deviation == other.maximum_deviation && maximum_resolution == other.maximum_resolution
                   && support_roof_line_distance == other.support_roof_line_distance && support_skip_some_zags == other.support_skip_some_zags
                   && support_zag_skip_count == other.support_zag_skip_count && support_connect_zigzags == other.support_connect_zigzags
                   && interface_overlap_rule == other.interface_overlap_rule && min_feature_size == other.min_feature_size && rest_preference == other.rest_preference
                   && max_radius == other.max_radius && min_wall_line_width == other.min_wall_line_width && fill_outline_gaps == other.fill_outline_gaps;
    if (! same)
    {
        return false;
    }
    // Under these two rules whole areas are cut from each other, so the wall settings below play
    // no part. The constructor sets InterfaceAreaWins, so this is the usual way out.
    if (interface_overlap_rule == InterfaceOverlapRule::InterfaceAreaWins || interface_overlap_rule == InterfaceOverlapRule::SupportAreaWins)
    {
        return true;
    }
    // Lines of support and roof are drawn against each other: the wall
    // generation settings of both must agree as well.
    if (settings == nullptr || other.settings == nullptr)
    {
        // Two placeholders match; one with settings and one without do not.
        return settings == other.settings;
    }
    const SettingsBaseVirtual& a = *settings;
    const SettingsBaseVirtual& b = *other.settings;
    return a.getSettingBoolean("fill_outline_gaps") == b.getSettingBoolean("fill_outline_gaps") && a.getSettingInMicrons("min_bead_width") == b.getSettingInMicrons("min_bead_width")
        && a.getSettingInAngleRadians("wall_transition_angle") == b.getSettingInAngleRadians("wall_transition_angle")
        && a.getSettingInMicrons("wall_transition_length") == b.getSettingInMicrons("wall_transition_length")
        && a.getSettingInMicrons("min_odd_wall_line_width") == b.getSettingInMicrons("min_odd_wall_line_width")
        && a.getSettingInMicrons("min_even_wall_line_width") == b.getSettingInMicrons("min_even_wall_line_width")
        && a.getSettingAsCount("wall_distribution_count") == b.getSettingAsCount("wall_distribution_count")
        && a.getSettingInMicrons("wall_transition_filter_distance") == b.getSettingInMicrons("wall_transition_filter_distance")
        && a.getSettingInMicrons("wall_transition_filter_deviation") == b.getSettingInMicrons("wall_transition_filter_deviation")
        && a.getSettingInMicrons("wall_line_width_x") == b.getSettingInMicrons("wall_line_width_x")
        && a.getSettingAsCount("meshfix_maximum_extrusion_area_deviation") == b.getSettingAsCount("meshfix_maximum_extrusion_area_deviation");
}

// Thickness comes in two parts: linear from min_radius to branch_radius over tip_layers, then a
// slow steady growth. Both meet at branch_radius, so there is no jump between them.
coord_t TreeSupportSettings::getRadius(uint64_t distance_to_top, double buildplate_radius_increases) const
{
    double base;
    if (distance_to_top > tip_layers)
    {
        // With tip_layers 5, a radius of 1000 µm and a growth of 0.0174, 15 layers down gives 1000
        // + 10 * 17.4 = 1174 µm.
        base = static_cast<double>(branch_radius) + static_cast<double>(distance_to_top - tip_layers) * static_cast<double>(branch_radius) * radius_growth_per_layer;
    }
    else
    {
        // Signed, so that a tip wider than the branch shrinks toward it instead of wrapping.
        const coord_t steps = static_cast<coord_t>(distance_to_top);
        // Multiplies before dividing, since the integer quotient steps / tip_layers would be 0
        // until the last step. From 400 to 1000 µm over 5 layers, step 2 gives 400 + 600 * 2 / 5 =
        // 640 µm.
        base = static_cast<double>(min_radius + (branch_radius - min_radius) * steps / static_cast<coord_t>(std::max<uint64_t>(tip_layers, 1)));
    }
    // Takes just the part of the plate widening that exceeds the normal growth, because that
    // growth is already in base. Rates of 0.129 and 0.017 leave 0.112 per increase.
    const double widening = std::max(0.0, plate_widen_per_layer - radius_growth_per_layer);
    // A widening that does not grow adds nothing, also for an infinite count.
    const double extra = widening > 0.0 ? static_cast<double>(branch_radius) * buildplate_radius_increases * widening : 0.0;
    const double radius = base + extra;
    // The negated test sends NaN and infinity to max_radius too, ahead of the conversion to an
    // integer.
    if (! (radius < static_cast<double>(max_radius)))
    {
        return max_radius;
    }
    return truncateOr<coord_t>(radius, max_radius);
}

coord_t TreeSupportSettings::getRadius(const TreeSupportElement& element) const
{
    // An element whose radius_layers lags is drawn by its depth below the tip, up to
    // grow_radius_layers. With that at 5, radius_layers 3 and a depth of 9 gives 5, while
    // radius_layers 8 stays 8.
    const uint64_t height = element.radius_layers >= grow_radius_layers ? element.radius_layers : std::min(element.layers_below_tip, grow_radius_layers);
    // The plate widening is drawn only for a plate-bound element that has a placed point, or when
    // no branch may rest on the model at all.
    const double widening = element.plate_bound && (element.hasPlacedPoint() || ! may_rest_on_model) ? element.buildplate_radius_increases : 0.0;
    return getRadius(height, widening);
}

// Uses the element's counters as they are, without the depth rule or the widening condition of
// getRadius(element), so the two radii of one element can differ.
coord_t TreeSupportSettings::getCollisionRadius(const TreeSupportElement& element) const
{
    return getRadius(element.radius_layers, element.buildplate_radius_increases);
}

coord_t TreeSupportSettings::smallestUsefulRadius(int32_t layer) const
{
    // The widening left at this layer, in units of branch_radius. With 23 widening layers at
    // 0.1288 each, layer 0 gives 2.96 and so a radius of about 3960 µm; from layer 23 up the
    // result is 0.
    const double steps = static_cast<double>(plate_widen_layers - layer) * plate_widen_per_layer;
    if (! (steps > 0.0))
    {
        return 0;
    }
    const double radius = static_cast<double>(branch_radius) * steps + static_cast<double>(branch_radius);
    if (! (radius < static_cast<double>(max_radius)))
    {
        return max_radius;
    }
    return truncateOr<coord_t>(radius, max_radius);
}

std::vector<std::string> TreeSupportSettings::heldAngles() const
{
    std::vector<std::string> notes;
    const auto note = [&](const char* key, bool held) {
        if (! held)
        {
            return;
        }
        const std::string value = settings ? settings->getSettingString(key) : std::string();
        const std::string layer = settings ? settings->getSettingString("layer_height") : std::to_string(static_cast<double>(layer_height) / 1000.0);
        // When line width and branch radius are equal, the line width is the one named.
        const bool by_line = standing_step == support_line_width;
        const std::string bound = by_line ? "support_line_width" : "support_tree_branch_diameter";
        const std::string bound_value = settings ? settings->getSettingString(bound) : std::string();
        const auto fixed = [](double number, int decimals) {
            char text[64];
            std::snprintf(text, sizeof(text), "%.*f", decimals, number);
            return std::string(text);
        };
        // The inverse of moveLimit(): a 400 µm step over a 200 µm layer is reported as 63.4
        // degrees.
        const double degrees = std::atan2(static_cast<double>(standing_step), static_cast<double>(std::max<coord_t>(layer_height, 1))) * 180.0 / M_PI;
        notes.push_back("tree support setting '" + std::string(key) + "' = '" + value + "': a branch steps at most " + fixed(static_cast<double>(standing_step) / 1000.0, 3)
                        + " mm sideways a layer (" + bound + " = '" + bound_value + "' bounds the step, as the branch radius and the support line width do), as at "
                        + fixed(degrees, 1) + " degrees with layer_height = '" + layer + "'; the branches lean no further");
    };
    note("support_tree_angle", angle_held);
    note("support_tree_angle_slow", angle_slow_held);
    return notes;
}

// Stops at the first broken rule, so one message comes back even if several settings are bad. A
// max_radius below branch_radius passes, since the radius functions clamp to it.
std::optional<std::string> TreeSupportSettings::validate() const
{
    const auto refuse = [this](const char* key, const char* rule) -> std::optional<std::string> {
        const std::string value = settings ? settings->getSettingString(key) : std::string();
        return "tree support setting '" + std::string(key) + "' = '" + value + "' " + rule;
    };
    if (layer_height <= 0)
    {
        return refuse("layer_height", "must be above 0 mm");
    }
    if (branch_radius < 1)
    {
        return refuse("support_tree_branch_diameter", "must be at least 0.002 mm");
    }
    // From 3 µm on, a third of the line is at least 1 and the divisor for the tip length needs no
    // raising.
    if (support_line_width < 3)
    {
        return refuse("support_line_width", "must be at least 0.003 mm");
    }
    // A tip or a largest branch of no width leaves nothing to draw but the
    // shape the radius clamps to: columns instead of branches.
    if (min_radius < 1)
    {
        return refuse("support_tree_tip_diameter", "must be at least 0.002 mm");
    }
    if (max_radius < 1)
    {
        return refuse("support_tree_max_diameter", "must be at least 0.002 mm");
    }
    // Equal diameters are accepted: the tip then has the branch's radius from the start.
    if (min_radius > branch_radius)
    {
        return refuse("support_tree_tip_diameter", "must not be larger than support_tree_branch_diameter");
    }
    return std::nullopt;
}

} // namespace plyra

/*
 * Checks how the raw text settings of tree support become the derived values of
 * TreeSupportSettings: radii, angles, distances, moves per layer, messages and equality. A test
 * fills a TreeSettingsSource with defaults, overrides a few keys through with(), and lets
 * settings() build the object under test from the messenger. Lengths go in as millimetre text and
 * come out in microns, so "0.2" is expected as 200. Two static flags also feed the result, so a
 * FlagsGuard must be in place before settings() runs.
 */
#include "support/tree/tree_support_element.h"
#include "support/tree/tree_support_settings.h"
#include "tree_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace plyra
{
namespace
{

//! A settings holder with every tree key, read through a forwarder as the stages do.
struct TreeSettingsSource
{
    SettingsBase base;
    // Points at the base beside it, so changes made through with() are seen by settings built
    // afterwards.
    SettingsMessenger messenger{ &base };

    TreeSettingsSource()
    {
        test::setNeutralSettings(base);
        test::setTreeSettings(base);
    }
    // Returns the source itself so that overrides can be chained, even on a temporary, which lives
    // until the end of the full expression.
    TreeSettingsSource& with(const std::string& key, const std::string& value)
    {
        base.setSetting(key, value);
        return *this;
    }
    // The result still reads key texts through this source when it writes messages, so a test that
    // calls validate() or heldAngles() must keep the source alive until then. Tests that read only
    // plain numbers can use a temporary.
    TreeSupportSettings settings() const { return TreeSupportSettings(messenger); }
};

//! Resets the two process-wide flags around a test.
struct FlagsGuard
{
    FlagsGuard(bool thick_roof, bool min_xy_only)
    {
        TreeSupportSettings::thick_roof_anywhere = thick_roof;
        TreeSupportSettings::min_xy_distance_only = min_xy_only;
    }
    // Puts both flags back to false, not to their earlier values, so an inner guard would also
    // undo an outer one.
    ~FlagsGuard()
    {
        TreeSupportSettings::thick_roof_anywhere = false;
        TreeSupportSettings::min_xy_distance_only = false;
    }
};

TEST(TreeSupportSettings, TipGrowsLinearlyOverTheTipLayersToTheBranchRadius)
{
    const TreeSupportSettings config = TreeSettingsSource().settings();
    EXPECT_EQ(config.branch_radius, 1000);
    EXPECT_EQ(config.min_radius, 400);
    EXPECT_EQ(config.tip_layers, 5u);
    EXPECT_EQ(config.getRadius(0), 400);
    // Five tip layers bridge 400 to 1000, a step of 120 each, so layer 3 gives 400 + 3 × 120 =
    // 760.
    EXPECT_EQ(config.getRadius(3), 760);
    EXPECT_EQ(config.getRadius(5), 1000);
    // Growth goes on past the tip, up to max_radius.
    EXPECT_GT(config.getRadius(6), 1000);
    EXPECT_EQ(config.getRadius(1000000), config.max_radius);
    EXPECT_EQ(config.getRadius(5, 1e9), config.max_radius);
    // The cap has to take effect before the result becomes an integer, since converting an
    // infinite or out-of-range double to an integer type is undefined.
    EXPECT_EQ(config.getRadius(5, std::numeric_limits<double>::infinity()), config.max_radius);
}

TEST(TreeSupportSettings, InfillAnglesAreNormalisedAndDefaultToZero)
{
    EXPECT_EQ(TreeSettingsSource().settings().support_infill_angles.size(), 1u);
    EXPECT_EQ(static_cast<double>(TreeSettingsSource().settings().support_infill_angles[0]), 0.0);
    const TreeSupportSettings config = TreeSettingsSource().with("support_infill_angles", "[-90, 450]").settings();
    ASSERT_EQ(config.support_infill_angles.size(), 2u);
    // Angles are wrapped by full turns and keep their order: -90 + 360 = 270 and 450 - 360 = 90.
    EXPECT_EQ(static_cast<double>(config.support_infill_angles[0]), 270.0);
    EXPECT_EQ(static_cast<double>(config.support_infill_angles[1]), 90.0);
}

TEST(TreeSupportSettings, RoofAnglesDefaultByPatternAndThickRoofs)
{
    struct Case
    {
        const char* pattern;
        bool thick_roof_anywhere;
        std::vector<double> angles;
    };
    // Only "lines" reacts to the thick roof flag, changing from one angle of 90 to the pair 45 and
    // 135.
    const Case cases[] = {
        { "concentric", false, { 0 } }, { "concentric", true, { 0 } }, { "triangles", false, { 90 } },
        { "triangles", true, { 90 } },  { "lines", false, { 90 } },    { "lines", true, { 45, 135 } },
    };
    for (const Case& c : cases)
    {
        // Scoped to the loop body, so the flag is set before the settings are built and cleared
        // before the next case.
        FlagsGuard flags(c.thick_roof_anywhere, false);
        const TreeSupportSettings config = TreeSettingsSource().with("support_roof_pattern", c.pattern).settings();
        std::vector<double> angles;
        for (const AngleDegrees angle : config.support_roof_angles)
        {
            angles.push_back(angle);
        }
        EXPECT_EQ(angles, c.angles) << c.pattern << " thick roof " << c.thick_roof_anywhere;
    }
}

TEST(TreeSupportSettings, RestPreferenceIsGracefulOnlyWhenSupportRestsOnTheModel)
{
    struct Case
    {
        const char* support_type;
        const char* preference;
        RestPreference expected;
    };
    // A buildplate support type outweighs the preference, and the preference text is matched with
    // its case: "Graceful" falls back to BUILDPLATE.
    const Case cases[] = {
        { "buildplate", "graceful", RestPreference::BUILDPLATE },
        { "everywhere", "graceful", RestPreference::GRACEFUL },
        { "everywhere", "Graceful", RestPreference::BUILDPLATE },
        { "everywhere", "buildplate", RestPreference::BUILDPLATE },
    };
    for (const Case& c : cases)
    {
        const TreeSupportSettings config = TreeSettingsSource().with("support_type", c.support_type).with("support_tree_rest_preference", c.preference).settings();
        EXPECT_EQ(config.rest_preference, c.expected) << c.support_type << " " << c.preference;
    }
}

TEST(TreeSupportSettings, MinimumXYDistanceFollowsTheOverrideAndTheProcessFlag)
{
    {
        const TreeSupportSettings config = TreeSettingsSource().with("support_xy_distance_overhang", "0.2").with("support_xy_distance", "0.7").settings();
        EXPECT_EQ(config.xy_distance_min, 200);
        EXPECT_EQ(config.xy_distance, 700);
    }
    {
        const TreeSupportSettings config = TreeSettingsSource().with("support_xy_distance_overhang", "0.9").with("support_xy_distance", "0.7").settings();
        // The full distance is raised to the overhang distance when that is larger: 0.9 against
        // 0.7 gives 900.
        EXPECT_EQ(config.xy_distance, 900);
    }
    {
        const TreeSupportSettings config = TreeSettingsSource().with("support_xy_overrides_z", "xy_overrides_z").with("support_xy_distance", "0.7").settings();
        // When XY overrides Z, the minimum is the ordinary distance.
        EXPECT_EQ(config.xy_distance_min, 700);
    }
    // Declared after the blocks above so that they run with the flag off. With it on, an overhang
    // distance of 50 is lifted to 100.
    FlagsGuard flags(false, true);
    const TreeSupportSettings config = TreeSettingsSource().with("support_xy_distance_overhang", "0.05").settings();
    EXPECT_EQ(config.xy_distance_min, 100);
}

TEST(TreeSupportSettings, AMoveIsHeldAtWhatTheBranchCanStandOnAndSaidOnce)
{
    // 0.2 mm layers, 0.4 mm lines, 2 mm branches: a line a layer is 63.4°.
    struct Case
    {
        const char* angle;
        const char* branch_diameter;
        coord_t move;
        bool held;
    };
    // The move is tan(angle) × layer height, held at the smaller of line width and branch radius.
    // At 60° it is 1.732 × 200 = 346, below 400 and kept; at 90° it is held at 400, or at 300 for
    // the 0.6 mm branch.
    for (const Case& c : { Case{ "45", "2", 200, false }, Case{ "60", "2", 346, false }, Case{ "89", "2", 400, true }, Case{ "90", "2", 400, true },
                           Case{ "90", "0.6", 300, true }, Case{ "0", "2", 0, false } })
    {
        SCOPED_TRACE(std::string(c.angle) + " degrees, branch " + c.branch_diameter);
        TreeSettingsSource source; // the settings read through it when the warning is written
        // The tip is narrowed along with the branch, as the 0.8 mm default would be wider than the
        // 0.6 mm one.
        source.with("support_tree_angle", c.angle).with("support_tree_angle_slow", c.angle).with("support_tree_branch_diameter", c.branch_diameter).with("support_tree_tip_diameter", "0.6");
        const TreeSupportSettings config = source.settings();
        EXPECT_EQ(config.move_limit, c.move);
        EXPECT_EQ(config.move_limit_slow, c.move);
        const std::vector<std::string> notes = config.heldAngles();
        // One note for each angle key, the ordinary one first; the size must be asserted before
        // the notes are indexed.
        ASSERT_EQ(notes.size(), c.held ? 2u : 0u);
        if (c.held)
        {
            EXPECT_NE(notes[0].find("'support_tree_angle' = '" + std::string(c.angle) + "'"), std::string::npos) << notes[0];
            EXPECT_NE(notes[1].find("'support_tree_angle_slow'"), std::string::npos) << notes[1];
            // The note has to name the setting that imposed the limit: line width at 400, branch
            // diameter at 300.
            EXPECT_NE(notes[0].find(c.move == 400 ? "support_line_width" : "support_tree_branch_diameter"), std::string::npos) << notes[0];
        }
    }
}

TEST(TreeSupportSettings, EqualityIgnoresRoofWallsButNotTheMoveDistance)
{
    const TreeSupportSettings base = TreeSettingsSource().settings();
    // The two objects come from separate sources, so equality must rest on values and not on where
    // they were read from.
    EXPECT_EQ(base, TreeSettingsSource().with("support_roof_wall_count", "3").with("zig_zaggify_support", "true").settings());
    EXPECT_NE(base, TreeSettingsSource().with("support_tree_angle", "30").settings());
    EXPECT_NE(base, TreeSettingsSource().with("support_tree_tip_diameter", "0.6").settings());
}

TEST(TreeSupportSettings, SettingsThatMakeDivisionsUndefinedAreNamedAndDoNotCrash)
{
    struct Case
    {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        { "support_tree_branch_diameter", "0.001" },
        { "layer_height", "0" },
        { "support_line_width", "0.002" },
        { "support_tree_tip_diameter", "3" },
        { "support_tree_tip_diameter", "0" },
        { "support_tree_tip_diameter", "-1" },
        { "support_tree_max_diameter", "0" },
        { "support_tree_max_diameter", "-3" },
    };
    EXPECT_FALSE(TreeSettingsSource().settings().validate());
    for (const Case& c : cases)
    {
        TreeSettingsSource source; // the settings read their key texts through it
        // Building the settings has to survive bad values, because validate() can only be asked
        // afterwards.
        const TreeSupportSettings config = source.with(c.key, c.value).settings();
        const std::optional<std::string> error = config.validate();
        ASSERT_TRUE(error) << c.key << " " << c.value;
        EXPECT_NE(error->find(c.key), std::string::npos) << *error;
        EXPECT_NE(error->find(c.value), std::string::npos) << *error;
        // At least one tip layer is kept even for rejected settings, so that getRadius() below can
        // be called on them.
        EXPECT_GE(config.tip_layers, 1u);
        EXPECT_LE(config.getRadius(3), config.max_radius);
    }
    // A tip wider than the branch shrinks toward the branch instead of wrapping around.
    const TreeSupportSettings wide_tip = TreeSettingsSource().with("support_tree_tip_diameter", "3").settings();
    // The 3 mm tip has a radius of 1500 and the branch 1000, so layer 1 must lie between the two.
    EXPECT_GE(wide_tip.getRadius(1), wide_tip.branch_radius);
    EXPECT_LE(wide_tip.getRadius(1), wide_tip.min_radius);
}

TEST(TreeSupportSettings, SmallestUsefulRadiusWidensTowardTheBuildPlate)
{
    const TreeSupportSettings config = TreeSettingsSource().settings();
    ASSERT_GT(config.plate_widen_layers, 0);
    // The widening ends at this layer, where no minimum is left; below it the radius must not
    // shrink toward layer 0.
    EXPECT_EQ(config.smallestUsefulRadius(static_cast<int32_t>(config.plate_widen_layers)), 0);
    EXPECT_GT(config.smallestUsefulRadius(0), config.branch_radius);
    EXPECT_LE(config.smallestUsefulRadius(0), config.max_radius);
    EXPECT_GE(config.smallestUsefulRadius(0), config.smallestUsefulRadius(1));
}

} // namespace
} // namespace plyra

// Tests of the typed getters: number conversions, lists, the graph and enumerations.
#include "settings/setting_text.h"
#include "settings/settings_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plyra
{
namespace
{

// One setting, read through a fresh object without a host.
struct OneSetting
{
    SettingsBase settings;
    explicit OneSetting(const std::string& text)
    {
        settings.setSetting("k", text);
    }
};

struct NumberCase
{
    const char* text;
    int count;
    double number;
    // Millimetres times 1000, cut toward zero: -0.0005 becomes -0.5 and then 0, where rounding
    // down would give -1.
    coord_t microns;
    double ratio;
    // Equals the number unless that is negative; a negative speed reads as 0, so the text -5
    // expects 0.0 here.
    double speed;
};

TEST(SettingValues, NumbersConvertAsAtoiAndAtofWouldWithoutUndefinedCases)
{
    // 1.005 has no exact double and sits slightly below the decimal value, so times 1000 it stays
    // just under 1005 and truncates to 1004. Texts without a leading number, such as abc, read as
    // 0 in every column.
    const NumberCase cases[] = {
        { "0.4", 0, 0.4, 400, 0.004, 0.4 },
        { "1.005", 1, 1.005, 1004, 0.01005, 1.005 }, // truncation, not rounding
        { "-0.05", 0, -0.05, -50, -0.0005, 0.0 },
        { "-0.0005", 0, -0.0005, 0, -0.000005, 0.0 },
        { "3.7", 3, 3.7, 3700, 0.037, 3.7 },
        { "  -12abc", -12, -12.0, -12000, -0.12, 0.0 },
        { "+5", 5, 5.0, 5000, 0.05, 5.0 },
        { "95", 95, 95.0, 95000, 0.95, 95.0 },
        { "", 0, 0.0, 0, 0.0, 0.0 },
        { "abc", 0, 0.0, 0, 0.0, 0.0 },
        { "12.5", 12, 12.5, 12500, 0.125, 12.5 },
        { "-5", -5, -5.0, -5000, -0.05, 0.0 },
    };
    for (const NumberCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        OneSetting s(c.text);
        EXPECT_EQ(s.settings.getSettingAsCount("k"), c.count);
        EXPECT_DOUBLE_EQ(s.settings.getSettingAsNumber("k"), c.number);
        EXPECT_EQ(s.settings.getSettingInMicrons("k"), c.microns);
        EXPECT_DOUBLE_EQ(s.settings.getSettingAsRatio("k"), c.ratio);
        EXPECT_DOUBLE_EQ(s.settings.getSettingInMillimetersPerSecond("k"), c.speed);
    }
}

TEST(SettingValues, NonFiniteAndOutOfRangeNumbersReadAsZeroWithOneWarning)
{
    // 1e400 exceeds the double range, while 1e300 is a valid double whose micron value fits no
    // integer. Both must end as 0 rather than in an undefined conversion.
    const char* texts[] = { "inf", "-inf", "nan", "1e400", "1e300" };
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        OneSetting s(text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(s.settings.getSettingInMicrons("k"), 0);
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_NE(warning.find("[WARNING] Setting 'k' has the value '" + std::string(text) + "'"), std::string::npos) << warning;
        // The first newline being the last character proves a single line. With no output find()
        // gives npos, which equals size() - 1 for a size of 0, so the check above is needed to
        // prove that a warning came at all.
        EXPECT_EQ(warning.find('\n'), warning.size() - 1) << "one line only";
    }
    // 1e300 is a finite double: only the conversion to an integer refuses it.
    EXPECT_DOUBLE_EQ(OneSetting("1e300").settings.getSettingAsNumber("k"), 1e300);
    for (const char* text : { "inf", "nan", "1e400" })
    {
        OneSetting s(text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(s.settings.getSettingAsNumber("k"), 0.0);
        EXPECT_EQ(s.settings.getSettingInMillimetersPerSecond("k"), 0.0);
        EXPECT_EQ(s.settings.getSettingInAngleRadians("k"), 0.0);
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    }
    for (const char* text : { "2147483648", "-2147483649", "99999999999999999999999" })
    {
        SCOPED_TRACE(text);
        OneSetting s(text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(s.settings.getSettingAsCount("k"), 0);
        // A non-zero integer is normally true, but one that does not fit reads as 0 and therefore
        // gives false.
        EXPECT_FALSE(s.settings.getSettingBoolean("k"));
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    }
    EXPECT_EQ(OneSetting("2147483647").settings.getSettingAsCount("k"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so a plain minus sign in
    // front of it would not give an int constant. Both ends of the range are still accepted.
    EXPECT_EQ(OneSetting("-2147483648").settings.getSettingAsCount("k"), -2147483647 - 1);
}

TEST(SettingValues, AnglesAreDegreesToRadians)
{
    EXPECT_DOUBLE_EQ(OneSetting("180").settings.getSettingInAngleRadians("k"), 3.141592653589793);
    EXPECT_DOUBLE_EQ(OneSetting("45").settings.getSettingInAngleRadians("k"), 45.0 / 180.0 * 3.141592653589793);
}

TEST(SettingValues, BooleansAcceptFourWordsOrANonZeroInteger)
{
    for (const char* text : { "True", "true", "on", "yes", "1", "2", "-1" })
    {
        EXPECT_TRUE(OneSetting(text).settings.getSettingBoolean("k")) << text;
    }
    // TRUE and Yes differ from the accepted words in case and hold no digits, so they read as 0.
    // 0.5 is false because only its integer part counts.
    for (const char* text : { "TRUE", "Yes", "false", "0", "0.5", "" })
    {
        EXPECT_FALSE(OneSetting(text).settings.getSettingBoolean("k")) << text;
    }
}

TEST(SettingValues, ExtruderNumbersFallBackToTheObjectsOwnExtruder)
{
    SettingsBase train;
    train.setSetting("machine_extruder_count", "2");
    // The object's own extruder is 1, not 0, so that a fallback to it, as for -1 below, can be
    // told apart from a plain 0.
    train.setSetting("extruder_nr", "1");
    train.setSetting("minus_one", "-1");
    train.setSetting("three", "3");
    train.setSetting("zero", "0");
    EXPECT_EQ(train.getSettingAsExtruderNr("minus_one"), 1);
    EXPECT_EQ(train.getSettingAsExtruderNr("zero"), 0);

    testing::internal::CaptureStderr();
    // Valid numbers run from 0 to machine_extruder_count - 1, here 0 and 1. 3 lies outside and
    // gives extruder 0, not the object's own extruder 1.
    EXPECT_EQ(train.getSettingAsExtruderNr("three"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Trying to get extruder three=3, while there are only 2 extruders.\n");

    SettingsBase group;
    group.setSetting("machine_extruder_count", "2");
    // The own extruder is itself -1 here, so falling back to it would give no usable index; the
    // result must be 0.
    group.setSetting("extruder_nr", "-1");
    group.setSetting("minus_one", "-1");
    group.setSetting("minus_two", "-2");
    EXPECT_EQ(group.getSettingAsExtruderNr("minus_one"), 0);
    testing::internal::CaptureStderr();
    // Only -1 has the special meaning. -2 is reported like a number that is too high and gives 0.
    EXPECT_EQ(group.getSettingAsExtruderNr("minus_two"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("minus_two=-2"), std::string::npos);
}

TEST(SettingValues, IntegerListsReadTheFirstBracket)
{
    struct Case
    {
        const char* text;
        std::vector<int> expected;
    };
    // Reading starts at the first opening bracket and ends at the next closing one or at the end
    // of the text; without an opening bracket the list is empty. A minus counts only directly
    // before a digit, and other characters just separate numbers: 2.5 gives 2 and 5, 1-2 gives 1
    // and -2, and the detached minus in "- 4" is dropped, leaving 4.
    const Case cases[] = {
        { "", {} },
        { "1,2", {} },
        { "[ ]", {} },
        { "[0,90", { 0, 90 } },
        { "[45, -45]", { 45, -45 } },
        { "[1, 2.5, 3]", { 1, 2, 5, 3 } },
        { "[1-2]", { 1, -2 } },
        { "x [7] [8]", { 7 } },
        { "[ - 4, -, 5 ]", { 4, 5 } },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(OneSetting(c.text).settings.getSettingAsIntegerList("k"), c.expected) << c.text;
    }
}

TEST(SettingValues, IntegerListSkipsANumberOutside32BitsWithTheErrorLine)
{
    // 99999999999 needs more than 32 bits. Its entry is left out, not clamped or set to 0, so
    // later entries move up one index.
    OneSetting s("[1, 99999999999, 2]");
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.settings.getSettingAsIntegerList("k"), (std::vector<int>{ 1, 2 }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] Couldn't read integer value (99999999999) in setting 'k'. Ignored.\n");
}

TEST(SettingValues, IntegerListOfAHugeTextNeitherCrashesNorHangs)
{
    std::string text = "[";
    for (int i = 0; i < 200000; ++i)
    {
        text += "7,";
    }
    EXPECT_EQ(OneSetting(text).settings.getSettingAsIntegerList("k").size(), 200000u);
}

TEST(SettingValues, FlowTempGraphReadsBracketedPairs)
{
    const FlowTempGraph graph = OneSetting("[[1.0,200],[2.5,220]]").settings.getSettingAsFlowTempGraph("k");
    // ASSERT stops the test here on a wrong size, since the indexing below could otherwise read
    // past the end.
    ASSERT_EQ(graph.data.size(), 2u);
    EXPECT_DOUBLE_EQ(graph.data[0].flow, 1.0);
    EXPECT_DOUBLE_EQ(graph.data[0].temperature, 200.0);
    EXPECT_DOUBLE_EQ(graph.data[1].flow, 2.5);
    EXPECT_DOUBLE_EQ(graph.data[1].temperature, 220.0);

    EXPECT_TRUE(OneSetting("").settings.getSettingAsFlowTempGraph("k").data.empty());
    // Text outside brackets is ignored, blanks around numbers are allowed and 4x reads as its
    // leading 4. A bracket with three numbers is no pair, so [5,6,7] adds nothing.
    const FlowTempGraph spaced = OneSetting("junk [ 3 , 4x] [5,6,7]").settings.getSettingAsFlowTempGraph("k");
    ASSERT_EQ(spaced.data.size(), 1u);
    EXPECT_DOUBLE_EQ(spaced.data[0].flow, 3.0);
    EXPECT_DOUBLE_EQ(spaced.data[0].temperature, 4.0);
}

TEST(SettingValues, FlowTempGraphSkipsUnreadablePairsWithOneErrorLineEach)
{
    // Three ways for a flow to be unusable: no number, a value beyond the double range, and a text
    // that stands for NaN. The error line quotes only the inner pair, without the outer bracket.
    const struct
    {
        const char* text;
        const char* line;
    } cases[] = {
        { "[[x,200]]", "[ERROR] Couldn't read 2D graph element [x,200] in setting 'k'. Ignored.\n" },
        { "[[1e999,200]]", "[ERROR] Couldn't read 2D graph element [1e999,200] in setting 'k'. Ignored.\n" },
        { "[[nan,200]]", "[ERROR] Couldn't read 2D graph element [nan,200] in setting 'k'. Ignored.\n" },
    };
    for (const auto& c : cases)
    {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(OneSetting(c.text).settings.getSettingAsFlowTempGraph("k").data.empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST(SettingValues, EnumerationsCompareTheWholeCaseSensitiveText)
{
    // A text that matches no entry gives a fallback value: Lines with a capital gives NONE, and
    // Mach3 gives Marlin because the selecting text is MACH3.
    EXPECT_EQ(OneSetting("Lines").settings.getSettingAsFillMethod("k"), EFillMethod::NONE);
    EXPECT_EQ(OneSetting("zigzag").settings.getSettingAsFillMethod("k"), EFillMethod::ZIG_ZAG);
    EXPECT_EQ(OneSetting("honeycomb").settings.getSettingAsFillMethod("k"), EFillMethod::HONEYCOMB);
    EXPECT_EQ(OneSetting("Mach3").settings.getSettingAsGCodeFlavor("k"), GCodeFlavor::Marlin);
    EXPECT_EQ(OneSetting("MACH3").settings.getSettingAsGCodeFlavor("k"), GCodeFlavor::Mach3);
    EXPECT_EQ(OneSetting("RepRap (Volumetric)").settings.getSettingAsGCodeFlavor("k"), GCodeFlavor::MarlinVolumetric);
    EXPECT_EQ(OneSetting("RepRap (RepRap)").settings.getSettingAsGCodeFlavor("k"), GCodeFlavor::RepRap);
    EXPECT_EQ(OneSetting("").settings.getSettingAsPrimeTowerType("k"), EPrimeTowerType::RING);
    EXPECT_EQ(OneSetting("nested").settings.getSettingAsPrimeTowerType("k"), EPrimeTowerType::NESTED);
    EXPECT_EQ(OneSetting("skirt").settings.getSettingAsAdhesionType("k"), EAdhesionType::SKIRT);
    EXPECT_EQ(OneSetting("none").settings.getSettingAsAdhesionType("k"), EAdhesionType::NONE);
    EXPECT_EQ(OneSetting("").settings.getSettingAsZSeamType("k"), EZSeamType::SHORTEST);
    EXPECT_EQ(OneSetting("back").settings.getSettingAsZSeamPosition("k"), EZSeamPosition::BACK);
    EXPECT_EQ(OneSetting("").settings.getSettingAsZSeamPosition("k"), EZSeamPosition::NONE);
    EXPECT_EQ(OneSetting("").settings.getSettingAsCombingMode("k"), ECombingMode::ALL);
    EXPECT_EQ(OneSetting("noskin").settings.getSettingAsCombingMode("k"), ECombingMode::NO_SKIN);
    EXPECT_EQ(OneSetting("middle").settings.getSettingAsSlicingTolerance("k"), ESlicingTolerance::MIDDLE);
    EXPECT_EQ(OneSetting("classic").settings.getSettingAsPerimeterGeneratorType("k"), EPerimeterGeneratorType::CLASSIC);
    EXPECT_EQ(OneSetting("").settings.getSettingAsInsetDirection("k"), EInsetDirection::OTHER);
    EXPECT_EQ(OneSetting("limited").settings.getSettingAsDraftShieldHeightLimitation("k"), EDraftShieldHeightLimitation::LIMITED);
}

TEST(GCodeFlavorNames, DisplayNamesDifferFromTheSelectingTexts)
{
    // Do not feed these names back as settings: the text Mach3 selects Marlin, and the flavor
    // shown as "Marlin(Volumetric)" is selected by "RepRap (Volumetric)".
    EXPECT_EQ(toString(GCodeFlavor::Marlin), "Marlin");
    EXPECT_EQ(toString(GCodeFlavor::Mach3), "Mach3");
    EXPECT_EQ(toString(GCodeFlavor::MarlinVolumetric), "Marlin(Volumetric)");
    EXPECT_EQ(toString(GCodeFlavor::RepRap), "RepRap");
    // Numbers cast into the enumeration must still give a name, so 9 and -1 fall back to Marlin.
    EXPECT_EQ(toString(static_cast<GCodeFlavor>(9)), "Marlin");
    EXPECT_EQ(toString(static_cast<GCodeFlavor>(-1)), "Marlin");
}

} // namespace
} // namespace plyra

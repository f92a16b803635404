// Configuration sets: base keys, weight completion, value lookup, schema items
// and the matching scores.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "profilery/config_set.h"

namespace
{

using namespace Kyt;

// Text that is not a JSON object yields an empty object without an error, so a typo in a literal
// shows up only as a failed expectation in the test that uses it.
QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The length of the suffix decides, not its content: fourteen letters are cut off like fourteen
// digits, while thirteen or fifteen characters leave the key whole. Only the last underscore
// counts, so "a_b_20240101120000" keeps "a_b", and a key that is nothing but a suffix becomes
// empty.
TEST(GetBaseKey, StripsAFourteenCharacterSuffixAfterTheLastUnderscore)
{
    const struct
    {
        const char* key;
        const char* base;
    } cases[] = {
        { "abc_20240101120000", "abc" },
        { "a_b_20240101120000", "a_b" },
        { "abc_abcdefghijklmn", "abc" },
        { "abc_2024010112000", "abc_2024010112000" },
        { "abc", "abc" },
        { "_20240101120000", "" },
        { "abc_", "abc_" },
        { "abc_202401011200000", "abc_202401011200000" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetBaseKey(c.key), QString(c.base)) << c.key;
    }
}

// The list grows to the length of Support: a single weight of 2 is repeated for all three values,
// and an empty list is filled with 1. Surplus weights, as in "C", are kept and not cut.
TEST(ConfigSet, InitCompletesWeightsToTheNumberOfSupportedValues)
{
    ConfigSet set;
    EXPECT_TRUE(set.Init(parse(R"({ "Meta": { "Supported": {
        "A": { "Support": ["a", "b", "c"], "Weight": [2] },
        "B": { "Support": ["a", "b", "c"], "Weight": [] },
        "C": { "Support": ["a", "b"], "Weight": [1, 2, 3, 4] } } } })")));
    EXPECT_EQ(set.Meta.Supported["A"].Weight, (QVector<float>{ 2, 2, 2 }));
    EXPECT_EQ(set.Meta.Supported["B"].Weight, (QVector<float>{ 1, 1, 1 }));
    EXPECT_EQ(set.Meta.Supported["C"].Weight, (QVector<float>{ 1, 2, 3, 4 }));

    // Anything but an object reads nothing, and the completion still applies.
    set.Meta.Supported["A"].Weight = { 5 };
    // Init returns true even for a bare number, and what the set held before survives, so the
    // weight of 5 is there to be repeated.
    EXPECT_TRUE(set.Init(QJsonValue(3)));
    EXPECT_EQ(set.Meta.Supported["A"].Weight, (QVector<float>{ 5, 5, 5 }));
}

// Empty text members such as the ID are left out, while false, 0 and empty objects are written
// out. Code that reads such a file cannot count on the text keys being present.
TEST(ConfigSet, DefaultSetWritesOnlyItsNonStringMembers)
{
    const QJsonObject expected = parse(R"({ "ExtraMeta": {}, "Meta": { "Internal": false, "Supported": {},
        "UserConfig": false, "UserConfigMap": {} }, "Schemas": {}, "Values": {}, "Version": 0 })");
    EXPECT_EQ(ConfigSet().toJson(), expected);
}

// The order is Values, then the item's value, then its default_value. Each assignment copies the
// item, so setting its value later affects "by_value" alone and "by_default" still falls through
// to "5".
TEST(ConfigSet, ValueComesFromValuesThenFromTheSchemaItem)
{
    ConfigSet set;
    set.Values["empty"] = "";
    SchemaItem item;
    item.default_value = "5";
    set.Schemas["empty"] = item;
    set.Schemas["by_default"] = item;
    item.value = "layer_height * 2";
    set.Schemas["by_value"] = item;

    EXPECT_EQ(set.GetValue("empty"), "") << "a value in Values wins even when empty";
    EXPECT_EQ(set.GetValue("by_default"), "5");
    EXPECT_EQ(set.GetValue("by_value"), "layer_height * 2");
    // An unknown key also gives empty text, so the result alone does not tell it from a key stored
    // with an empty value.
    EXPECT_EQ(set.GetValue("absent"), "");

    auto other = std::make_shared<ConfigSet>();
    other->Values = { { "empty", "x" }, { "new", "y" } };
    set.Values["kept"] = "k";
    // The merged set wins on shared keys, so "empty" becomes "x", while keys found only in the
    // receiver, such as "kept", stay.
    set.MergeValue(other);
    EXPECT_EQ(set.Values, (QMap<QString, QString>{ { "empty", "x" }, { "new", "y" }, { "kept", "k" } }));
    set.RemoveValue("new");
    set.RemoveValue("never there");
    EXPECT_FALSE(set.Values.contains("new"));
}

TEST(SchemaItem, EqualityIgnoresResolveAndCategoryAndInheritFillsOnlyEmptyFields)
{
    SchemaItem a;
    a.type = "float";
    a.default_value = "1";
    SchemaItem b = a;
    b.resolve = "max(1, 2)";
    b.category = "shell";
    EXPECT_TRUE(a == b);
    // A differing unit does break equality, which shows that the earlier match came from ignoring
    // resolve and category and not from comparing too little.
    b.unit = "mm";
    EXPECT_FALSE(a == b);

    SchemaItem child;
    child.type = "int";
    // In Qt this string is empty but not null, so a fill rule that tested for null would wrongly
    // keep it and never take the parent's "3".
    child.value = QString(""); // zero-length text counts as empty
    SchemaItem parent;
    parent.type = "float";
    parent.value = "3";
    parent.unit = "mm";
    parent.resolve = "4";
    child.Inherit(parent);
    EXPECT_EQ(child.type, "int");
    EXPECT_EQ(child.value, "3");
    EXPECT_EQ(child.unit, "mm");
    EXPECT_EQ(child.resolve, "4");
}

// Covers three outcomes: a field set in both keeps the child's "80", a field empty in the child
// takes the parent's "float", and an item the child lacks is copied over.
TEST(ConfigSet, InheritSchemaFillsOwnItemsAndCopiesMissingOnes)
{
    ConfigSet child;
    child.Schemas["speed"].default_value = "80";
    auto parent = std::make_shared<ConfigSet>();
    parent->Schemas["speed"].default_value = "60";
    parent->Schemas["speed"].type = "float";
    parent->Schemas["layer_height"].type = "float";
    child.InheritSchema(parent);
    EXPECT_EQ(child.Schemas["speed"].default_value, "80");
    EXPECT_EQ(child.Schemas["speed"].type, "float");
    EXPECT_EQ(child.Schemas["layer_height"].type, "float");
}

// The declared type decides the conversion, not the look of the value. For "bool" both the JSON
// true and the text "false" are capitalised, whereas "true" in a "str" item is ordinary text and
// must stay lower case.
TEST(SchemaItemOld, BooleansTakeTheEvaluatorsCapitalForm)
{
    SchemaItemOld boolean;
    boolean.Init(parse(R"({ "type": "bool", "default_value": true, "value": "false" })"));
    EXPECT_EQ(boolean.default_value_str, "True");
    EXPECT_EQ(boolean.value, "False");

    SchemaItemOld text;
    text.Init(parse(R"({ "type": "str", "default_value": "true" })"));
    EXPECT_EQ(text.default_value_str, "true");

    SchemaItemOld number;
    number.Init(parse(R"({ "type": "float", "default_value": 0.25, "label": "x", "options": { "a": "A" } })"));
    EXPECT_EQ(number.default_value_str, "0.25");
    // The conversion takes the default from default_value_str, the text form, and the category
    // from the second argument.
    const SchemaItem converted(number, "shell");
    EXPECT_EQ(converted.default_value, "0.25");
    EXPECT_EQ(converted.type, "float");
    EXPECT_EQ(converted.category, "shell");
}

// "m2" is listed twice on purpose: the first entry gives 3, while taking the last would give 7 and
// adding both would give 10.
ConfigSet machineSupported()
{
    ConfigSet set;
    set.Meta.Type = "Quality";
    SupportCondition condition;
    condition.Support = { "m1", "m2", "m2" };
    condition.Weight = { 1, 3, 7 };
    set.Meta.Supported["Machine"] = condition;
    return set;
}

// A stamped machine falls back to its base key and scores 3, unless exact mode is set, which gives
// -1. The custom score ignores that mode. A condition the set says nothing about adds 0, but an
// unlisted machine or a different category gives -1.
TEST(ConfigSet, MatchingScoreAddsTheWeightOfTheFirstMatchingValue)
{
    const ConfigSet set = machineSupported();
    const QString stamped = "m2_20240101120000";
    const struct
    {
        const char* category;
        std::map<QString, QString> conditions;
        float score;
        float custom;
    } cases[] = {
        { "Quality", { { "Machine", "m2" } }, 3, 3 },
        { "Quality", { { "Machine", stamped } }, 3, 3 },
        { "Quality", { { "Machine", stamped }, { "CandidateMatchMode", "Exact_Match" } }, -1, 3 },
        { "Quality", { { "Machine", "m2" }, { "CandidateMatchMode", "Exact_Match" } }, 3, 3 },
        { "Quality", { { "Machine", "m3" } }, -1, -1 },
        { "Quality", { { "Material", "pla" } }, 0, 0 },
        { "Machine", { { "Machine", "m2" } }, -1, -1 },
    };
    for (const auto& c : cases)
    {
        ConfigContext context{ c.category, c.conditions };
        // Both calls receive a pointer to a context they could modify, so a copy taken beforehand
        // is what reveals a condition rewritten to its base key or removed.
        const auto before = context.Conditions;
        EXPECT_FLOAT_EQ(set.GetMatchingScore(&context), c.score) << c.category << " " << c.conditions.size();
        EXPECT_FLOAT_EQ(set.GetCustomMatchingScore(&context), c.custom);
        EXPECT_EQ(context.Conditions, before) << "the caller's context stays as it was";
    }
}

TEST(ConfigSet, SetWithoutConditionsScoresZeroInItsCategoryOnly)
{
    ConfigSet set;
    set.Meta.Type = "Material";
    ConfigContext material{ "Material", { { "Machine", "m1" } } };
    ConfigContext machine{ "Machine", {} };
    EXPECT_FLOAT_EQ(set.GetMatchingScore(&material), 0);
    EXPECT_FLOAT_EQ(set.GetMatchingScore(&machine), -1);
}

// Writing to Supported directly skips the completion done by Init. "m2" sits at index 1 while the
// list has one weight or none, so the score has to fall back to 2 and then to 1, the same values
// Init would have filled in.
TEST(ConfigSet, ScoreOfASetWithTooFewWeightsStaysInsideTheList)
{
    ConfigSet set = machineSupported();
    set.Meta.Supported["Machine"].Weight = { 2 };
    ConfigContext context{ "Quality", { { "Machine", "m2" } } };
    EXPECT_FLOAT_EQ(set.GetMatchingScore(&context), 2);
    set.Meta.Supported["Machine"].Weight.clear();
    EXPECT_FLOAT_EQ(set.GetMatchingScore(&context), 1);
}

} // namespace

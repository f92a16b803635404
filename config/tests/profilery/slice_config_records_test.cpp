// The slice configuration's records read and written through the record base.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "profilery/slice_config_records.h"

namespace
{

using namespace Kyt;

// Malformed text, or text whose top level is not an object, gives an empty object and fails no
// test here, so a slip in a literal shows up only as a record that reads nothing.
QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(SliceConfigInfo, IntegerKeysAndValuesConvertThroughText)
{
    SliceConfigInfo info;
    info.fromJson(parse(R"({ "nozzles": { "0": "a", "x": "b" }, "master_extruder": "1",
                             "user_overrides": { "2": { "Values": { "k": "v" } } } })"));
    EXPECT_EQ(info.nozzles, (QMap<int, QString>{ { 0, "b" } })) << "x converts to 0 and, coming later, wins";
    EXPECT_EQ(info.master_extruder, 1);
    EXPECT_EQ(info.user_overrides.value(2).Values.value("k"), "v");
    // The same record is read a second time, so master_extruder goes from 1 to 0: text that is no
    // number overwrites the old value instead of leaving it alone.
    info.fromJson(parse(R"({ "master_extruder": "one" })"));
    EXPECT_EQ(info.master_extruder, 0);
}

TEST(SliceConfigInfo, DefaultRecordWritesNumbersAndEmptyMapsOnly)
{
    const QJsonObject json = SliceConfigInfo().toJson();
    // Whole objects are compared, so a further member written by a default record would fail here
    // too.
    EXPECT_EQ(json, parse(R"({ "master_extruder": 0, "slave_extruder": 0, "nozzles": {}, "materials": {},
        "profiles": {}, "composite_template_overrides": {}, "user_overrides": {}, "model_overrides": {},
        "layer_overrides": {}, "model_extruder": {} })"));
}

TEST(PrinterMeta, ListsReadOnlyFromArraysAndFloatsWidenExactly)
{
    PrinterMeta meta;
    meta.recommended_profile_templates = { "a" };
    meta.fromJson(parse(R"({ "recommended_profile_templates": "b", "size_x": 0.1 })"));
    EXPECT_EQ(meta.recommended_profile_templates, QVector<QString>{ "a" });
    // The field is a float, so 0.1 comes back as 0.1f widened to double, about 0.1000000015, and a
    // comparison with 0.1 itself would fail.
    EXPECT_EQ(meta.toJson().value("size_x").toDouble(), double(0.1f));
    // An empty array is still an array and replaces the list, where the string above left it as it
    // was.
    meta.fromJson(parse(R"({ "recommended_profile_templates": [] })"));
    EXPECT_TRUE(meta.recommended_profile_templates.isEmpty());

    CompositeProfileMeta profile;
    profile.fromJson(parse(R"({ "master_material": "pla" })"));
    EXPECT_TRUE(profile.global_user_override.isEmpty());
    EXPECT_TRUE(profile.toJson().value("global_user_override").isObject());
}

} // namespace

// The JSON record base: every field kind, both directions, and reading into
// records that already hold values.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "qserializer.h"

namespace Kyt
{

// Serves as the value type of maps, both inside a nested record and directly in Everything, so
// that records within maps are read and written at two depths.
class Condition : public QSerializer
{
    // Q_GADGET gives a class a static meta-object without QObject. moc has to process this source
    // file for that, which is why the generated .moc is included at the end.
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(Support, QVector<QString>);
    QS_FIELD(Weight, QVector<float>);
};

// Used in two ways: as the nested record Info, whose Supported map holds further records, and as
// the base that Derived extends.
class Meta : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(DisplayName, QString);
    // The initialiser belongs to the member that the macro ends by declaring. A plain bool has no
    // value of its own, and the default-record test expects false.
    QS_FIELD(UserConfig, bool) = false;
    QS_FIELD(UserConfigMap, QMap<QString, QString>);
    QS_FIELD(Supported, QMap<QString, Condition>);
};

//! One field of every kind, and one property the serializer must not touch.
class Everything : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    Q_PROPERTY(int notJson READ notJson WRITE setNotJson)
    QS_FIELD(Version, int) = 0;
    QS_FIELD(Key, QString);
    QS_FIELD(Ratio, float) = 0.0f;
    QS_FIELD(Enabled, bool) = false;
    // An unset variant is written as null, not left out as an empty string is.
    QS_FIELD(Default, QVariant);
    QS_FIELD(Extra, QJsonObject);
    QS_FIELD(Info, Meta);
    QS_FIELD(Names, QVector<QString>);
    QS_FIELD(Values, QMap<QString, QString>);
    // JSON member names are text, so the integer keys convert in both directions: 2 is written as
    // "2" and read back as 2.
    QS_FIELD(ById, QMap<int, QString>);
    QS_FIELD(Counts, QMap<QString, int>);
    QS_FIELD(Objects, QMap<QString, QJsonObject>);
    QS_FIELD(Variants, QMap<QString, QVariant>);
    QS_FIELD(Conditions, QMap<int, Condition>);

public:
    int notJson() const { return not_json; }
    void setNotJson(int value) { not_json = value; }
    // The start value differs from both 0 and the 1 that a test offers under "notJson", so an
    // unwanted write would be noticed.
    int not_json = 7;
};

//! A record built on another record has the base record's keys too.
class Derived : public Meta
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(Level, int) = 0;
};

} // namespace Kyt

namespace
{

using Kyt::Everything;

// Malformed text is reported together with the literal, but EXPECT lets the test go on with an
// empty object.
QJsonObject parse(const char* text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// Gives each field a value other than its default, so that a field lost on the way shows up as a
// difference. Several tests also use it as the "old" content that a read may keep or replace.
Everything filled()
{
    Everything record;
    record.Version = 3;
    record.Key = "PLA_20240101120000";
    // 0.25 is exact in binary, so it passes from float to double and back unchanged and can be
    // compared with QJsonValue(0.25).
    record.Ratio = 0.25f;
    record.Enabled = true;
    record.Default = QVariant(QString("auto"));
    record.Extra = QJsonObject{ { "brand", "Acme" }, { "sizes", QJsonArray{ 0.4, 0.6 } } };
    record.Info.DisplayName = "Generic PLA";
    record.Info.UserConfig = true;
    record.Info.UserConfigMap = { { "a", "1" } };
    Kyt::Condition condition;
    condition.Support = { "m1", "m2" };
    condition.Weight = { 1.0f, 3.0f };
    record.Info.Supported.insert("Machine", condition);
    // The empty string in the middle must survive as an element. Only string fields are left out
    // when empty; dropping one here would shift "third" to another index.
    record.Names = { "first", "", "third" };
    record.Values = { { "layer_height", "0.2" }, { "wall_line_count", "layer_height * 10" } };
    // As text "10" sorts before "2", as numbers after it, so the JSON object and the map hold
    // these two in different orders.
    record.ById = { { 2, "two" }, { 10, "ten" } };
    record.Counts = { { "walls", 3 } };
    record.Objects = { { "o", QJsonObject{ { "x", 1 } } } };
    record.Variants = { { "n", QVariant(1.5) } };
    record.Conditions.insert(4, condition);
    return record;
}

// Compares the fields themselves and not just the JSON of both records, because a field that is
// never written would be missing from both sides and go unnoticed.
void expectSameFields(const Everything& a, const Everything& b)
{
    EXPECT_EQ(a.Version, b.Version);
    EXPECT_EQ(a.Key, b.Key);
    EXPECT_FLOAT_EQ(a.Ratio, b.Ratio);
    EXPECT_EQ(a.Enabled, b.Enabled);
    EXPECT_EQ(a.Default.toString(), b.Default.toString());
    EXPECT_EQ(a.Extra, b.Extra);
    EXPECT_EQ(a.Info.toJson(), b.Info.toJson());
    EXPECT_EQ(a.Names, b.Names);
    EXPECT_EQ(a.Values, b.Values);
    EXPECT_EQ(a.ById, b.ById);
    EXPECT_EQ(a.Counts, b.Counts);
    EXPECT_EQ(a.Objects, b.Objects);
    // first() needs a map that is not empty, so the keys are asserted beforehand. A failed ASSERT
    // returns from this helper only; the calling test continues.
    ASSERT_EQ(a.Variants.keys(), b.Variants.keys());
    // Compared in JSON form, so that what would be written counts and not the type the variant
    // happens to store.
    EXPECT_EQ(QJsonValue::fromVariant(a.Variants.first()), QJsonValue::fromVariant(b.Variants.first()));
    ASSERT_EQ(a.Conditions.keys(), b.Conditions.keys());
    EXPECT_EQ(a.Conditions.first().Support, b.Conditions.first().Support);
    EXPECT_EQ(a.Conditions.first().Weight, b.Conditions.first().Weight);
}

TEST(QSerializer, RecordWrittenAndReadBackIsEqual)
{
    const Everything original = filled();
    const QJsonObject json = original.toJson();

    Everything copy;
    copy.fromJson(json);
    expectSameFields(original, copy);
    // Writing the copy again catches a value that changes its form on the first pass through JSON.
    EXPECT_EQ(copy.toJson(), json);

    // Through the text form too, as the folder files store records.
    Everything fromText;
    fromText.fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object());
    expectSameFields(original, fromText);
}

TEST(QSerializer, WrittenObjectHasOneMemberPerKeyInJsonForm)
{
    const QJsonObject json = filled().toJson();
    EXPECT_EQ(json.value("Version"), QJsonValue(3));
    EXPECT_EQ(json.value("Ratio"), QJsonValue(0.25));
    EXPECT_EQ(json.value("Names"), QJsonValue(QJsonArray{ "first", "", "third" }));
    EXPECT_EQ(json.value("ById"), QJsonValue(QJsonObject{ { "2", "two" }, { "10", "ten" } }));
    EXPECT_EQ(json.value("Info").toObject().value("Supported").toObject().value("Machine").toObject().value("Weight"),
              QJsonValue(QJsonArray{ 1.0, 3.0 }));
    // Being a Q_PROPERTY is not enough to be written: notJson is declared without QS_FIELD and
    // must stay out.
    EXPECT_FALSE(json.contains("notJson"));
}

TEST(QSerializer, DefaultRecordLeavesOutEmptyStringsAndWritesEverythingElse)
{
    // Key is absent here, and so is DisplayName inside Info, so the rule for empty strings holds
    // in nested records as well. Empty lists and maps, zero and false are all written.
    const QJsonObject expected = parse(R"({
        "ById": {}, "Conditions": {}, "Counts": {}, "Default": null, "Enabled": false,
        "Extra": {}, "Info": { "Supported": {}, "UserConfig": false, "UserConfigMap": {} },
        "Names": [], "Objects": {}, "Ratio": 0, "Values": {}, "Variants": {}, "Version": 0 })");
    EXPECT_EQ(Everything().toJson(), expected);
}

TEST(QSerializer, ReadingAnythingButAnObjectChangesNothing)
{
    const QJsonObject before = filled().toJson();
    // Undefined is what QJsonObject::value returns for an absent key, so passing on a missing
    // member has to be as harmless as passing a null.
    for (const QJsonValue& json : { QJsonValue(QJsonArray{ 1, 2 }), QJsonValue("text"), QJsonValue(4),
                                    QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Undefined) })
    {
        // A fresh record for each value keeps one case from hiding the damage done by another.
        Everything record = filled();
        record.fromJson(json);
        EXPECT_EQ(record.toJson(), before) << "reading JSON of type " << json.type();
    }
}

TEST(QSerializer, MembersWhoseNamesDifferInCaseAreIgnored)
{
    Everything record;
    record.Key = "kept";
    // Only "Version" matches a field exactly. "VERSION" with 9 must neither win over it nor be
    // taken when it comes first.
    record.fromJson(parse(R"({ "key": "other", "VERSION": 9, "Version": 2, "notJson": 1 })"));
    EXPECT_EQ(record.Key, "kept");
    EXPECT_EQ(record.Version, 2);
    EXPECT_EQ(record.not_json, 7) << "a property of another type is not written";
}

TEST(QSerializer, ReadingIntoAFilledRecordKeepsWhatTheObjectDoesNotReplace)
{
    Everything record = filled();
    // Each member has the wrong JSON type for its field except Conditions, which is well formed
    // but gives only part of record 4.
    record.fromJson(parse(R"({
        "Values": [1, 2],
        "Names": "not a list",
        "Info": "not an object",
        "Conditions": { "4": { "Weight": [5] } } })"));

    EXPECT_EQ(record.Key, "PLA_20240101120000") << "an absent key keeps its text";
    EXPECT_TRUE(record.Values.isEmpty()) << "a map given an array ends up empty";
    EXPECT_EQ(record.Names, (QVector<QString>{ "first", "", "third" })) << "a list given a non-array keeps its elements";
    EXPECT_EQ(record.Info.DisplayName, "Generic PLA") << "a nested record given a non-object keeps its fields";
    ASSERT_TRUE(record.Conditions.contains(4));
    // Record 4 held the supports m1 and m2 before the read. They are gone because the map is
    // rebuilt from the JSON and not merged with its old entries.
    EXPECT_TRUE(record.Conditions[4].Support.isEmpty()) << "map records start from a default record";
    EXPECT_EQ(record.Conditions[4].Weight, QVector<float>{ 5.0f });

    // A nested record given an object is read in place.
    record.fromJson(parse(R"({ "Info": { "UserConfig": false } })"));
    EXPECT_FALSE(record.Info.UserConfig);
    EXPECT_EQ(record.Info.DisplayName, "Generic PLA");
}

TEST(QSerializer, ValueFieldsConvertByQVariantAndFallBackToTheDefault)
{
    struct Case
    {
        const char* json;
        QString key;
        int version;
        bool enabled;
        float ratio;
    };
    // The first two rows convert, the last two cannot. As the record starts with Version 3 and
    // Ratio 0.25, a result of 0 shows that a failed conversion overwrites the old value with the
    // type's default. Text counts as true for a bool unless it is empty, "0" or "false", hence
    // "yes" gives true.
    const Case cases[] = {
        { R"({ "Key": 2, "Version": 2.0, "Enabled": "false", "Ratio": "1.5" })", "2", 2, false, 1.5f },
        { R"({ "Key": true, "Version": "12", "Enabled": "yes", "Ratio": 3 })", "true", 12, true, 3.0f },
        { R"({ "Key": [1], "Version": "abc", "Enabled": [], "Ratio": {} })", "", 0, false, 0.0f },
        { R"({ "Key": null, "Version": null, "Enabled": null, "Ratio": null })", "", 0, false, 0.0f },
    };
    for (const Case& c : cases)
    {
        Everything record = filled();
        record.fromJson(parse(c.json));
        EXPECT_EQ(record.Key, c.key) << c.json;
        EXPECT_EQ(record.Version, c.version) << c.json;
        EXPECT_EQ(record.Enabled, c.enabled) << c.json;
        EXPECT_FLOAT_EQ(record.Ratio, c.ratio) << c.json;
    }
}

TEST(QSerializer, VariantAndObjectFieldsTakeTheJsonValue)
{
    Everything record = filled();
    record.fromJson(parse(R"({ "Default": 5, "Extra": [1] })"));
    EXPECT_EQ(record.Default.toInt(), 5);
    // This differs from a nested record such as Info, which keeps its fields when it is given
    // something other than an object.
    EXPECT_TRUE(record.Extra.isEmpty()) << "an object field given a non-object is emptied";

    record.fromJson(parse(R"({ "Default": true, "Extra": { "brand": "B", "n": 2 } })"));
    // The JSON type carries over into the variant: true stays a bool and does not become text.
    EXPECT_EQ(record.Default.userType(), QMetaType::Bool);
    EXPECT_EQ(record.Extra, (QJsonObject{ { "brand", "B" }, { "n", 2 } }));
}

TEST(QSerializer, ListElementsConvertOneByOne)
{
    Everything record;
    // An element that cannot convert takes the default of its type and keeps its place, so the
    // lists retain their length: null gives "" and "x" gives 0.
    record.fromJson(parse(R"({ "Names": ["a", 2, true, null], "Info": { "Supported": { "M": { "Weight": [1, "2.5", "x"] } } } })"));
    EXPECT_EQ(record.Names, (QVector<QString>{ "a", "2", "true", "" }));
    EXPECT_EQ(record.Info.Supported["M"].Weight, (QVector<float>{ 1.0f, 2.5f, 0.0f }));
}

TEST(QSerializer, MapKeysAndValuesConvertLikeQVariant)
{
    Everything record;
    record.fromJson(parse(R"({
        "ById": { "01": "a", "1": "b", "x": "c" },
        "Values": { "s": "text", "n": 2 },
        "Counts": { "n": 4, "s": "7" },
        "Objects": { "o": { "k": [1, 2] }, "not": 3 },
        "Variants": { "v": [1, "a"] } })"));

    // "01" and "1" both convert to 1; the later member in object order wins.
    // "x" does not convert and files under 0.
    EXPECT_EQ(record.ById, (QMap<int, QString>{ { 0, "c" }, { 1, "b" } }));
    // A JSON value converts to a string only from a string, to a number only from a number.
    EXPECT_EQ(record.Values, (QMap<QString, QString>{ { "n", "" }, { "s", "text" } }));
    // The text "7" gives 0 here, while the plain int field turns "12" into 12 and a list element
    // turns "2.5" into 2.5. Map values go through a stricter conversion than single fields and
    // list elements.
    EXPECT_EQ(record.Counts, (QMap<QString, int>{ { "n", 4 }, { "s", 0 } }));
    EXPECT_EQ(record.Objects.value("o"), (QJsonObject{ { "k", QJsonArray{ 1, 2 } } }));
    EXPECT_TRUE(record.Objects.value("not").isEmpty());
    // Checked through toJson: the array held in the variant must come out as an array again, its
    // number and text intact.
    EXPECT_EQ(record.toJson().value("Variants"), QJsonValue(QJsonObject{ { "v", QJsonArray{ 1, "a" } } }));
}

TEST(QSerializer, DerivedRecordReadsAndWritesTheKeysOfItsBaseToo)
{
    Kyt::Derived record;
    // DisplayName is declared in Meta and Level in Derived; one flat object fills both.
    record.fromJson(parse(R"({ "DisplayName": "Nozzle", "Level": 2 })"));
    EXPECT_EQ(record.DisplayName, "Nozzle");
    EXPECT_EQ(record.Level, 2);
    const QJsonObject json = record.toJson();
    EXPECT_EQ(json.value("Level"), QJsonValue(2));
    EXPECT_EQ(json.value("DisplayName"), QJsonValue("Nozzle"));

    // Through a pointer to the base, the most-derived record's keys still count.
    QSerializer* base = &record;
    // The fields are found by the type of the object and not by that of the pointer. Otherwise
    // Level would be unknown here and stay at 2.
    base->fromJson(parse(R"({ "Level": 5 })"));
    EXPECT_EQ(record.Level, 5);
}

TEST(QSerializer, RecordsCopyAndMoveEveryField)
{
    const Everything original = filled();
    Everything copy = original;
    expectSameFields(original, copy);
    // The moved-from copy is not read again; later comparisons go back to the original.
    Everything moved = std::move(copy);
    expectSameFields(original, moved);
    Everything assigned;
    // Assignment to an existing record is a different operation from the constructions above and
    // is checked on its own.
    assigned = moved;
    expectSameFields(original, assigned);
}

} // namespace

#include "qserializer_test.moc"

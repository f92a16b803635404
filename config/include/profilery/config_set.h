// Configuration sets and schema items: ConfigSet with its meta record and
// support conditions, the schema items of the current and the older
// definition form, ConfigPackage, the query record ConfigContext and the base
// key of a versioned key.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>

#include <map>
#include <memory>

#include "profilery/export.h"
#include "qserializer.h"

namespace Kyt
{

//! Where a set applies for one criterion: supported values and the score each adds.
class PROFILERY_EXPORT SupportCondition : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(Support, QVector<QString>);
    QS_FIELD(Weight, QVector<float>);
};

/*!
 * The members of a JSON object as texts: a string as it is, a number as the
 * text a text field gets for it (0.25, 3), a boolean as True or False (the
 * evaluator's words), an array or object as its compact JSON, null as the
 * empty text. Not an object: an empty map.
 */
PROFILERY_EXPORT QMap<QString, QString> TextsFromJson(const QJsonValue& json);

/*!
 * A text field's JSON value as text: as a text field of the record base reads
 * it (a number as its text, a boolean as true or false, null as the empty
 * text), except that an array or object is its compact JSON, where the record
 * base would read the empty text and the next save would erase it.
 */
PROFILERY_EXPORT QString TextFromJson(const QJsonValue& json);

} // namespace Kyt

/*!
 * A record field of text read with Kyt::TextFromJson: a list written there
 * (a polygon's default, as definition files write it) is kept as its text.
 */
#define KYT_TEXT_FIELD(key)                                                                        \
    Q_PROPERTY(QJsonValue key READ get_json_##key WRITE set_json_##key)                            \
private:                                                                                           \
    QJsonValue get_json_##key() const { return ::QSerializerField<QString>::write(key); }          \
    void set_json_##key(const QJsonValue& json) { key = ::Kyt::TextFromJson(json); }              \
                                                                                                   \
public:                                                                                            \
    QString key

/*!
 * A record field of texts by name, read with Kyt::TextsFromJson: a number or
 * a boolean written there (by hand or by another tool) is kept as its text,
 * where the generic map would read "" and the next save would erase it.
 */
#define KYT_TEXT_MAP_FIELD(key)                                                                    \
    Q_PROPERTY(QJsonValue key READ get_json_##key WRITE set_json_##key)                            \
private:                                                                                           \
    QJsonValue get_json_##key() const { return ::QSerializerField<QMap<QString, QString>>::write(key); } \
    void set_json_##key(const QJsonValue& json) { key = ::Kyt::TextsFromJson(json); }             \
                                                                                                   \
public:                                                                                            \
    QMap<QString, QString> key

namespace Kyt
{

//! What a set is and where it applies.
class PROFILERY_EXPORT MetaData : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(DisplayName, QString);
    QS_FIELD(Type, QString);
    QS_FIELD(UserConfig, bool) = false;
    QS_FIELD(Internal, bool) = false;
    KYT_TEXT_MAP_FIELD(UserConfigMap);
    QS_FIELD(Supported, QMap<QString, SupportCondition>);
    QS_FIELD(SchemaBase, QString);
    QS_FIELD(Update, QString);
};

class SchemaItemOld;

//! One setting definition; machine, extruder and quality sets carry partial
//! items that override a few fields of their schema chain.
class PROFILERY_EXPORT SchemaItem : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    KYT_TEXT_FIELD(default_value);
    KYT_TEXT_FIELD(value);
    KYT_TEXT_FIELD(resolve);
    KYT_TEXT_FIELD(minimum_value);
    KYT_TEXT_FIELD(maximum_value);
    KYT_TEXT_FIELD(unit);
    KYT_TEXT_FIELD(type);
    KYT_TEXT_FIELD(category);

public:
    SchemaItem() = default;
    //! The current form of an older definition, filed under \p category.
    SchemaItem(const SchemaItemOld& old, const QString& category);

    //! Equal bounds, default, type, unit and value; resolve and category are not compared.
    bool operator==(const SchemaItem& other) const;
    bool operator!=(const SchemaItem& other) const { return ! (*this == other); }

    //! Every empty field of this item takes \p other's field.
    void Inherit(const SchemaItem& other);
};

//! One setting definition of an older installation's definition file.
class PROFILERY_EXPORT SchemaItemOld : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(default_value_str, QString);
    QS_FIELD(value, QString);
    QS_FIELD(resolve, QString);
    QS_FIELD(minimum_value, QString);
    QS_FIELD(maximum_value, QString);
    QS_FIELD(description, QString);
    QS_FIELD(minimum_value_warning, QString);
    QS_FIELD(maximum_value_warning, QString);
    QS_FIELD(options, QMap<QString, QString>);
    QS_FIELD(label, QString);
    QS_FIELD(unit, QString);
    QS_FIELD(type, QString);
    QS_FIELD(default_value, QVariant);

public:
    //! Reads the definition and fills default_value_str, booleans in the
    //! evaluator's form ("True", "False"). Always true.
    bool Init(const QJsonValue& json);
};

//! The query of the database's searches and of the matching scores.
struct ConfigContext
{
    QString Category;                         //!< category searched, and the "Type" a set must have
    std::map<QString, QString> Conditions;    //!< criterion → wanted value
};

//! One stored printer, extruder, nozzle, material, quality profile, schema or composite profile.
class PROFILERY_EXPORT ConfigSet : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(Version, int) = 0;
    QS_FIELD(Key, QString);
    QS_FIELD(ID, QString);
    QS_FIELD(Meta, MetaData);
    QS_FIELD(ExtraMeta, QJsonObject);
    KYT_TEXT_MAP_FIELD(Values);
    QS_FIELD(Schemas, QMap<QString, SchemaItem>);

public:

    //! Reads the set, then gives every support condition at least as many
    //! weights as supported values. Always true.
    bool Init(const QJsonValue& json);

    //! The value text: "Values" first (even when empty), then the schema item's
    //! value or default; empty when neither knows the key.
    QString GetValue(const QString& key) const;
    void SetValue(const QString& key, const QString& value);
    void RemoveValue(const QString& key);
    //! Copies every value of \p other in, replacing equal keys.
    void MergeValue(const std::shared_ptr<ConfigSet>& other);

    //! True and \p item set when "Schemas" holds the key; \p item untouched otherwise.
    bool GetSchema(const QString& key, SchemaItem& item) const;
    //! Items of \p parent fill this set's empty fields; missing items are copied.
    void InheritSchema(const std::shared_ptr<ConfigSet>& parent);

    //! -1: another category or a criterion that is not supported; else the sum
    //! of the weights of the matching supported values. The criterion
    //! "CandidateMatchMode" = "Exact_Match" compares exactly, else by base keys.
    float GetMatchingScore(ConfigContext* context) const;
    //! As GetMatchingScore, always comparing by base keys.
    float GetCustomMatchingScore(ConfigContext* context) const;

private:
    float Score(const ConfigContext* context, bool allowExact) const;
};

//! A record kept for the host application; this library does nothing with it.
class PROFILERY_EXPORT ConfigPackage : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(Category, QString);
    QS_FIELD(Value, QJsonObject);
    QS_FIELD(UserConfigMap, QMap<QString, QJsonObject>);
    QS_FIELD(UserConfigCategory, QMap<QString, QString>);
};

/*!
 * The key without its version suffix: when the text after the last "_" is
 * exactly 14 characters long, the key without its last 15 characters;
 * otherwise the key itself.
 */
PROFILERY_EXPORT QString GetBaseKey(const QString& key);

} // namespace Kyt

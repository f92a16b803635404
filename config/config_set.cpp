// Configuration sets: value lookup, schema inheritance, weight completion and
// the matching scores.
#include "profilery/config_set.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Kyt
{

// Answers what a configuration set holds for a key and how well the set fits a context. Values are
// looked up in the set's own Values first and then in its Schemas, which InheritSchema fills from
// a parent without overriding what the set already states. Init evens out the weight lists after
// loading, and Score sums those weights over the conditions that both the set and the context
// name. JSON scalars and containers are flattened to text here, with booleans spelled "True" and
// "False". Nothing here takes a lock.
QString GetBaseKey(const QString& key)
{
    const int underscore = key.lastIndexOf(QLatin1Char('_'));
    // Exactly 14 characters must follow the last underscore; they are not checked to be digits.
    // "abc_12345678901234" gives "abc", while "abc_123" comes back whole.
    if (underscore >= 0 && key.size() - underscore - 1 == 14)
    {
        // 15 is the 14-character suffix plus its underscore.
        return key.left(key.size() - 15);
    }
    return key;
}

SchemaItem::SchemaItem(const SchemaItemOld& old, const QString& category_)
{
    default_value = old.default_value_str;
    value = old.value;
    resolve = old.resolve;
    minimum_value = old.minimum_value;
    maximum_value = old.maximum_value;
    unit = old.unit;
    type = old.type;
    category = category_;
}

bool SchemaItem::operator==(const SchemaItem& other) const
{
    // resolve and category take no part, so items that differ only in those compare equal.
    return maximum_value == other.maximum_value && minimum_value == other.minimum_value
        && default_value == other.default_value && type == other.type && unit == other.unit
        && value == other.value;
}

void SchemaItem::Inherit(const SchemaItem& other)
{
    // Only empty fields are filled, so the nearest ancestor has to be inherited first. An item
    // cannot use an empty field to blank out what its parent states.
    for (auto field : { &SchemaItem::maximum_value, &SchemaItem::minimum_value, &SchemaItem::default_value,
                        &SchemaItem::value, &SchemaItem::type, &SchemaItem::unit, &SchemaItem::category,
                        &SchemaItem::resolve })
    {
        if ((this->*field).isEmpty())
        {
            this->*field = other.*field;
        }
    }
}

bool SchemaItemOld::Init(const QJsonValue& json)
{
    fromJson(json);
    default_value_str = default_value.toString();
    // Either sign of a boolean is enough, since the type may be missing while the default is a
    // JSON boolean, whose text is "true" or "false". Both texts then get the spelling
    // TextsFromJson uses.
    if (type == QLatin1String("bool") || default_value.userType() == QMetaType::Bool)
    {
        for (QString* text : { &value, &default_value_str })
        {
            if (*text == QLatin1String("true"))
            {
                *text = QStringLiteral("True");
            }
            else if (*text == QLatin1String("false"))
            {
                *text = QStringLiteral("False");
            }
        }
    }
    return true;
}

bool ConfigSet::Init(const QJsonValue& json)
{
    fromJson(json);
    for (SupportCondition& condition : Meta.Supported)
    {
        const float fill = condition.Weight.isEmpty() ? 1.0f : condition.Weight.first();
        // Support {a, b, c} with Weight {0.5} becomes {0.5, 0.5, 0.5}, and an empty Weight becomes
        // all 1. Surplus weights are left in place.
        while (condition.Weight.size() < condition.Support.size())
        {
            condition.Weight.append(fill);
        }
    }
    return true;
}

namespace
{

QString CompactJson(const QJsonValue& value)
{
    // A document holds only an array or an object, so callers check the kind first; a scalar would
    // come out as "{}".
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

} // namespace

QString TextFromJson(const QJsonValue& json)
{
    if (json.isArray() || json.isObject())
    {
        return CompactJson(json);
    }
    QString text;
    QSerializerField<QString>::read(text, json);
    return text;
}

QMap<QString, QString> TextsFromJson(const QJsonValue& json)
{
    QMap<QString, QString> values;
    const QJsonObject object = json.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
    {
        const QJsonValue value = it.value();
        QString text;
        switch (value.type())
        {
        case QJsonValue::String:
            text = value.toString();
            break;
        case QJsonValue::Double:
            text = value.toVariant().toString(); // as a text field reads a number
            break;
        case QJsonValue::Bool:
            text = value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
            break;
        case QJsonValue::Array:
        case QJsonValue::Object:
            text = CompactJson(value);
            break;
        // A null keeps its key with an empty text rather than dropping it.
        default:
            break;
        }
        values.insert(it.key(), text);
    }
    return values;
}

QString ConfigSet::GetValue(const QString& key) const
{
    const auto value = Values.constFind(key);
    if (value != Values.constEnd())
    {
        // A stored value wins even when it is empty; the schema is asked only when the key is
        // absent.
        return value.value();
    }
    const auto item = Schemas.constFind(key);
    if (item != Schemas.constEnd())
    {
        return item->value.isEmpty() ? item->default_value : item->value;
    }
    return QString();
}

void ConfigSet::SetValue(const QString& key, const QString& value)
{
    Values.insert(key, value);
}

void ConfigSet::RemoveValue(const QString& key)
{
    Values.remove(key);
}

void ConfigSet::MergeValue(const std::shared_ptr<ConfigSet>& other)
{
    // Merging a set into itself would insert into the map being iterated.
    if (! other || other.get() == this)
    {
        return;
    }
    for (auto it = other->Values.cbegin(); it != other->Values.cend(); ++it)
    {
        // The other set wins on shared keys, the reverse of InheritSchema.
        Values.insert(it.key(), it.value());
    }
}

bool ConfigSet::GetSchema(const QString& key, SchemaItem& item) const
{
    const auto found = Schemas.constFind(key);
    if (found == Schemas.constEnd())
    {
        return false;
    }
    item = found.value();
    return true;
}

void ConfigSet::InheritSchema(const std::shared_ptr<ConfigSet>& parent)
{
    if (! parent || parent.get() == this)
    {
        return;
    }
    for (auto it = parent->Schemas.cbegin(); it != parent->Schemas.cend(); ++it)
    {
        auto own = Schemas.find(it.key());
        if (own != Schemas.end())
        {
            // The set's own item stays in charge and takes only its empty fields from the parent.
            own->Inherit(it.value());
        }
        else
        {
            Schemas.insert(it.key(), it.value());
        }
    }
}

float ConfigSet::GetMatchingScore(ConfigContext* context) const
{
    return Score(context, true);
}

float ConfigSet::GetCustomMatchingScore(ConfigContext* context) const
{
    return Score(context, false);
}

float ConfigSet::Score(const ConfigContext* context, bool allowExact) const
{
    if (context == nullptr || Meta.Type != context->Category)
    {
        // -1 means no match, which keeps it apart from the 0 of a set without conditions.
        return -1.0f;
    }
    if (Meta.Supported.isEmpty())
    {
        return 0.0f;
    }
    bool exact = false;
    if (allowExact)
    {
        const auto mode = context->Conditions.find(QStringLiteral("CandidateMatchMode"));
        // Without this mode, and always for custom scores, values are compared by base key, so
        // "abc_12345678901234" matches "abc".
        exact = mode != context->Conditions.end() && mode->second == QLatin1String("Exact_Match");
    }
    float score = 0.0f;
    for (auto it = Meta.Supported.cbegin(); it != Meta.Supported.cend(); ++it)
    {
        const auto wanted = context->Conditions.find(it.key());
        if (wanted == context->Conditions.end())
        {
            // A condition the context does not mention neither adds to the score nor rules the set
            // out.
            continue;
        }
        const QVector<QString>& supported = it->Support;
        int position = -1;
        if (exact)
        {
            position = supported.indexOf(wanted->second);
        }
        else
        {
            const QString base = GetBaseKey(wanted->second);
            for (int i = 0; i < supported.size(); ++i)
            {
                if (GetBaseKey(supported[i]) == base)
                {
                    // The first match decides, so the order of Support matters: with weights {1,
                    // 0.5}, matching the second value adds 0.5.
                    position = i;
                    break;
                }
            }
        }
        if (position < 0)
        {
            // One unsupported value rejects the whole set, whatever the other conditions have
            // added.
            return -1.0f;
        }
        // A set that did not pass through Init may have fewer weights than
        // values; such a position is worth what Init would have filled in.
        const QVector<float>& weights = it->Weight;
        score += position < weights.size() ? weights[position] : (weights.isEmpty() ? 1.0f : weights.first());
    }
    return score;
}

} // namespace Kyt

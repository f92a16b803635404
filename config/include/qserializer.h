// QSerializer: the base of every record that maps one-to-one onto a JSON object.
//
// A record is a Q_GADGET derived from QSerializer that declares one reflected
// QJsonValue property per JSON key, named exactly like the key. fromJson() and
// toJson() walk those properties through the meta-object, so no record carries
// parsing or writing code of its own. Properties of other types are ignored.
//
//     namespace Kyt {
//     class SupportCondition : public QSerializer
//     {
//         Q_GADGET
//         QS_SERIALIZABLE
//         QS_FIELD(Support, QVector<QString>);
//         QS_FIELD(Weight, QVector<float>);
//     };
//     }
//
// QS_FIELD(key, type) declares the public member `key` of `type` and the
// property `key` with its private accessors get_json_<key> and set_json_<key>.
// Fields of scalar type need their default written after the macro:
// `QS_FIELD(Version, int) = 0;`. The type may contain commas
// (`QS_FIELD(Values, QMap<QString, QString>);`).
//
// Field kinds and how they convert (the same in every deliverable that builds
// records, since each compiles this file into itself and exports none of it):
//   value      QString, bool, int, float: written through QJsonValue::fromVariant;
//              read from the JSON value's variant form, converted to the member's
//              type by QVariant, the type's default when that fails.
//   variant    QVariant: written through fromVariant; read as the variant form.
//   object     QJsonObject: an object is taken as it is, anything else gives {}.
//   record     another record: nested object; read in place only from an object.
//   list       QVector<QString> or QVector<float>: an array; read only from an array.
//   map        QMap<QString or int, QString/QJsonObject/QVariant/int or a record>:
//              an object with one member per entry, named by the key's text; read
//              into an emptied map from an object (anything else leaves it empty).
//
// A record must have QSerializer as its first (and normally only) base class.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <type_traits>

class QSerializer
{
    Q_GADGET

public:
    QSerializer() = default;
    QSerializer(const QSerializer&) = default;
    QSerializer(QSerializer&&) = default;
    QSerializer& operator=(const QSerializer&) = default;
    QSerializer& operator=(QSerializer&&) = default;

    //! The meta-object of the most-derived record; QS_SERIALIZABLE overrides it.
    virtual const QMetaObject* metaObject() const;
    virtual ~QSerializer();

    //! Fills the record's fields from the members of a JSON object whose names
    //! equal a property name exactly. Anything but an object changes nothing;
    //! fields that the object does not name keep their values.
    void fromJson(const QJsonValue& json);

    //! The record as a JSON object, one member per property; empty strings are left out.
    QJsonObject toJson() const;
};

//! After Q_GADGET in a record: makes metaObject() answer the record's own meta-object.
#define QS_SERIALIZABLE                                                                            \
public:                                                                                            \
    const QMetaObject* metaObject() const override { return &staticMetaObject; }                   \
                                                                                                   \
private:

//! One JSON key: the property, its two private accessors and the public member.
#define QS_FIELD(key, ...)                                                                         \
    Q_PROPERTY(QJsonValue key READ get_json_##key WRITE set_json_##key)                            \
private:                                                                                           \
    QJsonValue get_json_##key() const { return ::QSerializerField<__VA_ARGS__>::write(key); }      \
    void set_json_##key(const QJsonValue& json) { ::QSerializerField<__VA_ARGS__>::read(key, json); } \
                                                                                                   \
public:                                                                                            \
    __VA_ARGS__ key

namespace QSerializerConvert
{

template<class T>
constexpr bool isRecord = std::is_base_of_v<QSerializer, T>;

//! \p variant converted to T by QVariant's rules; T's default when that fails.
template<class T>
T fromVariant(QVariant variant)
{
    if constexpr (std::is_same_v<T, QVariant>)
    {
        return variant;
    }
    else
    {
        const int type = qMetaTypeId<T>();
        if (variant.userType() == type || variant.convert(type))
        {
            return variant.value<T>();
        }
        return T();
    }
}

//! A list element or map value as JSON.
template<class T>
QJsonValue toJson(const T& value)
{
    if constexpr (isRecord<T>)
    {
        return value.toJson();
    }
    else
    {
        return QJsonValue::fromVariant(QVariant::fromValue(value));
    }
}

//! A map value read from its member's JSON value: the value itself in a
//! QVariant, converted to T. Qt converts a JSON value in a variant to a string
//! only from a string and to a number only from a number.
template<class T>
T mapValue(const QJsonValue& json)
{
    if constexpr (std::is_same_v<T, QJsonObject>)
    {
        // QVariant does not convert a JSON value to an object at all; an object
        // member is taken as it is so that such maps do not read as empty.
        return json.isObject() ? json.toObject() : QJsonObject();
    }
    else
    {
        return fromVariant<T>(QVariant::fromValue(json));
    }
}

//! The member name of a map key: its text through QVariant (an int as decimal).
template<class K>
QString keyText(const K& key)
{
    return QVariant::fromValue(key).toString();
}

} // namespace QSerializerConvert

//! Conversion of one record field between its member and its JSON property.
//! The primary template is the value kind (QString, bool, int, float).
template<class T, class Enable = void>
struct QSerializerField
{
    static QJsonValue write(const T& field) { return QJsonValue::fromVariant(QVariant::fromValue(field)); }
    static void read(T& field, const QJsonValue& json)
    {
        field = QSerializerConvert::fromVariant<T>(json.toVariant());
    }
};

template<>
struct QSerializerField<QVariant>
{
    static QJsonValue write(const QVariant& field) { return QJsonValue::fromVariant(field); }
    static void read(QVariant& field, const QJsonValue& json)
    {
        QVariant variant = json.toVariant();
        if (variant.userType() == QMetaType::QVariant)
        {
            variant = variant.value<QVariant>();
        }
        field = variant;
    }
};

template<>
struct QSerializerField<QJsonObject>
{
    static QJsonValue write(const QJsonObject& field) { return field; }
    // The object's variant form, a variant map, converts back to the same object.
    static void read(QJsonObject& field, const QJsonValue& json)
    {
        field = json.isObject() ? json.toObject() : QJsonObject();
    }
};

template<class T>
struct QSerializerField<T, std::enable_if_t<QSerializerConvert::isRecord<T>>>
{
    static QJsonValue write(const T& field) { return field.toJson(); }
    static void read(T& field, const QJsonValue& json)
    {
        if (json.isObject())
        {
            field.fromJson(json);
        }
    }
};

template<class E>
struct QSerializerField<QVector<E>>
{
    static QJsonValue write(const QVector<E>& field)
    {
        QJsonArray array;
        for (const E& element : field)
        {
            array.append(QSerializerConvert::toJson(element));
        }
        return array;
    }
    static void read(QVector<E>& field, const QJsonValue& json)
    {
        if (! json.isArray())
        {
            return;
        }
        const QJsonArray array = json.toArray();
        field.clear();
        field.reserve(array.size());
        for (const QJsonValue element : array)
        {
            field.append(QSerializerConvert::fromVariant<E>(element.toVariant()));
        }
    }
};

template<class K, class V>
struct QSerializerField<QMap<K, V>>
{
    static QJsonValue write(const QMap<K, V>& field)
    {
        QJsonObject object;
        for (auto it = field.cbegin(); it != field.cend(); ++it)
        {
            object.insert(QSerializerConvert::keyText(it.key()), QSerializerConvert::toJson(it.value()));
        }
        return object;
    }
    static void read(QMap<K, V>& field, const QJsonValue& json)
    {
        field.clear();
        const QJsonObject object = json.toObject(); // empty unless json is an object
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        {
            const K key = QSerializerConvert::fromVariant<K>(QVariant(it.key()));
            if constexpr (QSerializerConvert::isRecord<V>)
            {
                V record;
                record.fromJson(it.value());
                field.insert(key, record);
            }
            else
            {
                field.insert(key, QSerializerConvert::mapValue<V>(it.value()));
            }
        }
    }
};

// QSerializer: the two routines that walk a record's QJsonValue properties.
#include "qserializer.h"

#include <QMetaProperty>

namespace
{

bool isJsonProperty(const QMetaProperty& property)
{
    // The type is compared as text, so a property takes part in reading and writing only when its
    // declared type is spelled exactly QJsonValue.
    return qstrcmp(property.typeName(), "QJsonValue") == 0;
}

} // namespace

const QMetaObject* QSerializer::metaObject() const
{
    // The base declares no properties, so a record that does not override this reads and writes
    // nothing.
    return &staticMetaObject;
}

QSerializer::~QSerializer() = default;

void QSerializer::fromJson(const QJsonValue& json)
{
    if (! json.isObject())
    {
        return;
    }
    const QJsonObject object = json.toObject();
    // The gadget accessors expect the most-derived object.
    void* gadget = dynamic_cast<void*>(this);
    const QMetaObject* meta = metaObject();
    for (int index = 0; index < meta->propertyCount(); ++index)
    {
        const QMetaProperty property = meta->property(index);
        if (! isJsonProperty(property))
        {
            continue;
        }
        // Names compare exactly: "key" does not fill the property "Key".
        const auto member = object.constFind(QLatin1String(property.name()));
        // A null member counts as present and reaches the setter; only an absent one leaves the
        // field alone.
        if (member != object.constEnd())
        {
            property.writeOnGadget(gadget, QVariant::fromValue(member.value()));
        }
    }
}

QJsonObject QSerializer::toJson() const
{
    QJsonObject object;
    const void* gadget = dynamic_cast<const void*>(this);
    const QMetaObject* meta = metaObject();
    for (int index = 0; index < meta->propertyCount(); ++index)
    {
        const QMetaProperty property = meta->property(index);
        if (! isJsonProperty(property))
        {
            continue;
        }
        const QJsonValue value = property.readOnGadget(gadget).toJsonValue();
        // Only empty text is dropped; 0, false and empty lists or maps are written. Reading the
        // result into a record whose unit is "mm" therefore keeps "mm" when the saved unit was
        // empty.
        if (value.isString() && value.toString().isEmpty())
        {
            continue;
        }
        object.insert(QLatin1String(property.name()), value);
    }
    return object;
}

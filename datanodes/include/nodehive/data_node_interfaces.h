// The data-node interfaces: ids, observers, observables and agentables.
//
// Declarations only. The widget and configuration libraries include this
// header without linking Nodehive, so nothing here may need a definition
// from the library. The interfaces cross library boundaries: their slot
// orders are fixed, and they declare no virtual destructor, because the
// objects behind them are always owned by a std::shared_ptr made from the
// concrete type. The destructors are protected so that nobody deletes an
// object through an interface pointer by mistake.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <utility>

namespace Kyt {

// How a requested id lies relative to an id object's own full id.
enum DataIdRelation : std::int32_t {
    RelationNone = 0,       // not under this id, or malformed
    RelationSelf = 1,       // the id itself
    RelationChild = 2,      // one "#" segment below; the pair carries that segment
    RelationDescendant = 3, // two or more segments below; the pair carries the first one
};

// What a write does to the value it addresses.
enum DataChangeType : std::int32_t {
    DataChangeModify = 1, // change an existing value
    DataChangeAdd = 2,    // insert a value that must not exist yet
    DataChangeRemove = 3, // erase an existing value
};

// The record handed along with a change notification.
struct ExtraChange {
    std::int32_t code = 0;   // 0 wherever the data-node library builds the record
    void* extra = nullptr;   // the writer's context pointer, passed through, never owned
    QVariant value;          // empty wherever the data-node library builds the record
};

// A hierarchical text id: segments joined by "#".
class IDataId {
public:
    // A new id object for a child named id, formed from this object's base id.
    virtual std::shared_ptr<IDataId> CreateDataId(const QString& id) const = 0;
    // The full id; the reference lives as long as the object.
    virtual const QString& GetFullId() const = 0;
    // True when id equals the full id (case-sensitive).
    virtual bool Meet(const QString& id) const = 0;
    // How id relates to the full id, with the segment that matters.
    virtual std::pair<DataIdRelation, QString> CheckRelation(const QString& id) const = 0;

protected:
    ~IDataId() = default;
};

// Receives change notifications.
class IObserver {
public:
    // The value with this id changed; extra may be null.
    virtual void NotifyChange(const QString& id, ExtraChange* extra) = 0;

protected:
    ~IObserver() = default;
};

// Observers are handed over and held only weakly: a notifier never keeps an
// observer alive.
using ObserverWeakPtr = std::weak_ptr<IObserver>;

// Keeps observers and notifies them.
class IObservable {
public:
    virtual void AddObserver(const std::weak_ptr<IObserver>& observer) = 0;
    virtual void RemoveObserver(const std::weak_ptr<IObserver>& observer) = 0;

protected:
    ~IObservable() = default;
};

// Answers reads and performs writes of values addressed by data ids.
class IAgentable {
public:
    // True when out was filled.
    virtual bool GetData(const QString& id, QVariant& out) = 0;
    // True when the change was done; extra is the caller's context, never owned.
    virtual bool ChangeData(DataChangeType type, const QString& id, const QVariant& value, void* extra) = 0;

protected:
    ~IAgentable() = default;
};

} // namespace Kyt

// The two ready-made data nodes: KytData, the reflective base of the
// application's data records, and KytDataImpl, a generic id-to-value store.
#pragma once

#include <nodehive/export.h>
#include <nodehive/observable_node.h>

#include <QMetaObject>
#include <QReadWriteLock>

#include <map>
#include <mutex>

namespace Kyt {

// Base of a data record that is a Qt gadget. Reads and writes are routed by
// the relation of the requested id to the record's own data id:
//   own id + "#name"        the gadget property "name" (written with DataChangeModify only)
//   own id + "#name#..."    the invokable method get_data_name / change_data_name,
//                           given the full requested id
// Adding or removing an observer also calls every invokable method whose name
// begins with "add_observer_" / "remove_observer_", so sub-records can pass
// the observer on. The signatures the record offers:
//   bool get_data_<name>(const QString& id, QVariant& out);
//   bool change_data_<name>(DataChangeType type, const QString& id, const QVariant& value, void* extra);
//   void add_observer_<suffix>(ObserverWeakPtr observer);
//   void remove_observer_<suffix>(ObserverWeakPtr observer);
// A derived record declares Q_GADGET, has KytData as its first base and
// overrides metaObject() to return its own staticMetaObject: all reflection
// goes through that virtual.
//
// Thread rules: a recursive record lock guards the record's data for the
// whole of every read and of the data part of every write. What a write
// notifies (the property setter's notification, a sub-record's) is held back
// while the lock is held and told, in order, once it is let go, before
// ChangeData returns: no observer runs under the record lock, so observers
// may read or write this record or any other from any thread, and two
// records whose observers reach each other can be written on two threads at
// once. Observers see the value written (or a later one). The node's own lock
// is never held while observers run either.
class NODEHIVE_EXPORT KytData : public ObservableNode, public AgentableNode {
    Q_GADGET

protected:
    // Declared first so that it takes the slot right after the node's own.
    virtual const QMetaObject* metaObject() const;

public:
    explicit KytData(const std::shared_ptr<IDataId>& dataId);
    // Shares the other record's data id and nothing else: no observers, a new
    // lock, no pending extra.
    KytData(const KytData& other);
    KytData& operator=(const KytData&) = delete;
    ~KytData();

    void AddObserver(const std::weak_ptr<IObserver>& observer) override;
    void RemoveObserver(const std::weak_ptr<IObserver>& observer) override;
    bool GetData(const QString& id, QVariant& out) override;
    bool ChangeData(DataChangeType type, const QString& id, const QVariant& value, void* extra) override;

protected:
    // The extra pointer of the property write in progress, for the property
    // setter to pass on with its notification; null outside a write. Never owned.
    void* pendingExtra = nullptr;

private:
    QString className() const;
    void forwardObserver(const char* prefix, const std::weak_ptr<IObserver>& observer);

    std::recursive_mutex m_recordLock;
};

// A map from full id to value with add, remove and modify semantics, for data
// without a record class. The node's data id plays no part: the map is keyed
// by whatever full ids the callers use.
//
// Lenient stores answer a read of an absent id with the id itself and let a
// modification of an absent id insert it; strict ones refuse both.
//
// Thread rules: reads share the values lock, writes hold it exclusively; it is
// released before observers are notified, so an observer may read or write
// the store back on the notifying thread.
class NODEHIVE_EXPORT KytDataImpl : public ObservableNode, public AgentableNode {
public:
    explicit KytDataImpl(bool lenient = true);
    // Shares the data id and copies lenient and the values; no observers.
    KytDataImpl(const KytDataImpl& other);
    // Copies lenient and the values; the data id and the observers stay.
    KytDataImpl& operator=(const KytDataImpl& other);
    ~KytDataImpl();

    bool GetData(const QString& id, QVariant& out) override;
    bool ChangeData(DataChangeType type, const QString& id, const QVariant& value, void* extra) override;

private:
    mutable QReadWriteLock m_valuesLock{QReadWriteLock::NonRecursive};
    std::map<QString, QVariant> m_values;
    bool m_lenient;
};

} // namespace Kyt

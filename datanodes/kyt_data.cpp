#include <nodehive/kyt_data.h>

#include <QDebug>
#include <QMetaMethod>
#include <QMetaProperty>

#include <initializer_list>

namespace Kyt {

namespace {

// A parameter type as moc wrote it, with the forms a record may spell the
// same type in brought to one: "Kyt::" dropped, the observer alias spelled out.
QByteArray plainTypeName(QByteArray name)
{
    name.replace("Kyt::", "");
    if (name == "std::weak_ptr<IObserver>")
        name = "ObserverWeakPtr";
    return name;
}

// The record's method is called through untyped argument pointers, so one
// whose parameters are not the convention's would read the caller's values as
// something else: such a method is not invoked.
bool hasParameters(const QMetaMethod& method, std::initializer_list<const char*> expected)
{
    if (method.parameterCount() != static_cast<int>(expected.size()))
        return false;
    int i = 0;
    for (const char* type : expected) {
        if (plainTypeName(method.parameterTypes().at(i)) != type)
            return false;
        ++i;
    }
    return true;
}

// The first method (lowest index) whose name equals name exactly, or an
// invalid one.
QMetaMethod findMethod(const QMetaObject* meta, const QByteArray& name)
{
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() == name)
            return method;
    }
    return QMetaMethod();
}

} // namespace

// ---- KytData ----

KytData::KytData(const std::shared_ptr<IDataId>& dataId) : ObservableNode(), AgentableNode(dataId) {}

KytData::KytData(const KytData& other) : ObservableNode(), AgentableNode(other.GetDataId()) {}

KytData::~KytData() = default;

const QMetaObject* KytData::metaObject() const
{
    return &staticMetaObject;
}

QString KytData::className() const
{
    return QString::fromLatin1(metaObject()->className());
}

bool KytData::GetData(const QString& id, QVariant& out)
{
    std::lock_guard<std::recursive_mutex> guard(m_recordLock);
    const std::shared_ptr<IDataId> dataId = GetDataId();
    const auto relation = dataId ? dataId->CheckRelation(id) : std::make_pair(RelationNone, QString());
    const QMetaObject* meta = metaObject();

    if (relation.first == RelationChild) {
        const int index = meta->indexOfProperty(relation.second.toLatin1().constData());
        if (index < 0) {
            qDebug().noquote().nospace() << "filed: " << id << " not found in " << className();
            return false;
        }
        out = meta->property(index).readOnGadget(this);
        if (out.isValid())
            return true;
        qDebug().noquote().nospace() << "field: " << id << " in " << className()
                                     << " not registered, try use Q_DECLARE_METATYPE first.";
        return false;
    }

    if (relation.first == RelationDescendant) {
        const QByteArray name = "get_data_" + relation.second.toLatin1();
        const QMetaMethod method = findMethod(meta, name);
        if (!method.isValid()) {
            qDebug().noquote().nospace() << "get_data_" << relation.second << " not found in " << className();
            return false;
        }
        if (!hasParameters(method, {"QString", "QVariant&"})) {
            qDebug().noquote().nospace() << name << " in " << className()
                                         << " does not take (const QString&, QVariant&)";
            return false;
        }
        bool result = false;
        if (!method.invokeOnGadget(this, QGenericReturnArgument("bool", &result),
                                   QGenericArgument("QString", &id), QGenericArgument("QVariant", &out)))
            return false;
        return result;
    }

    qDebug().noquote().nospace() << "invalid id: " << id << " in KytData::GetData";
    return false;
}

bool KytData::ChangeData(DataChangeType type, const QString& id, const QVariant& value, void* extra)
{
    // The record lock guards the record's data only: what the write notifies
    // (the property setter, a sub-record) is held back until the lock is let
    // go, then told in order. An observer may take other records' locks, and
    // another thread may hold one of those while its observers come here.
    //
    // An observer may drop the last reference to this record while it is
    // told; where anything owns the record, the hold keeps it until this
    // returns.
    NotificationHold hold(*this);
    // The part under the record lock, in the caller's frame: a setter that
    // writes the record again nests this whole call once per write.
    const bool written = [&]() {
        std::lock_guard<std::recursive_mutex> guard(m_recordLock);
        const std::shared_ptr<IDataId> dataId = GetDataId();
        const auto relation = dataId ? dataId->CheckRelation(id) : std::make_pair(RelationNone, QString());
        const QMetaObject* meta = metaObject();

        if (relation.first == RelationChild) {
            if (type != DataChangeModify) {
                qDebug().noquote().nospace() << "Unsupported type: " << static_cast<int>(type)
                                             << " in KytData::ChangeData";
                return false;
            }
            const int index = meta->indexOfProperty(relation.second.toLatin1().constData());
            if (index < 0) {
                qDebug().noquote().nospace() << "filed: " << relation.second << " not found in " << className();
                return false;
            }
            // A setter may write this record again on this thread (the lock is
            // recursive); each write restores what was pending before it.
            void* const outer = pendingExtra;
            pendingExtra = extra;
            const bool set = meta->property(index).writeOnGadget(this, value);
            pendingExtra = outer;
            if (set)
                return true;
            qDebug().noquote().nospace() << "Failed to write to field: " << relation.second << " in " << className();
            return false;
        }

        if (relation.first == RelationDescendant) {
            const QByteArray name = "change_data_" + relation.second.toLatin1();
            const QMetaMethod method = findMethod(meta, name);
            if (!method.isValid()) {
                qDebug().noquote().nospace() << "change_data_" << relation.second << " not found in " << className();
                return false;
            }
            if (!hasParameters(method, {"DataChangeType", "QString", "QVariant", "void*"})) {
                qDebug().noquote().nospace() << name << " in " << className()
                                             << " does not take (DataChangeType, const QString&, const QVariant&, void*)";
                return false;
            }
            bool result = false;
            const bool invoked = method.invokeOnGadget(this, QGenericReturnArgument("bool", &result),
                                                       QGenericArgument("DataChangeType", &type), QGenericArgument("QString", &id),
                                                       QGenericArgument("QVariant", &value), QGenericArgument("void*", &extra));
            return invoked && result;
        }

        qDebug().noquote().nospace() << "invalid id: " << id << " in KytData::ChangeData";
        return false;
    }();
    // Nothing of this record is used after this: a record that nothing known
    // keeps alive may be gone once its observers have run.
    hold.deliver();
    return written;
}

void KytData::AddObserver(const std::weak_ptr<IObserver>& observer)
{
    ObservableNode::AddObserver(observer);
    forwardObserver("add_observer_", observer);
}

void KytData::RemoveObserver(const std::weak_ptr<IObserver>& observer)
{
    ObservableNode::RemoveObserver(observer);
    forwardObserver("remove_observer_", observer);
}

// Runs without the record lock: the sub-records take their own.
void KytData::forwardObserver(const char* prefix, const std::weak_ptr<IObserver>& observer)
{
    const QMetaObject* meta = metaObject();
    ObserverWeakPtr argument = observer;
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (!method.name().startsWith(prefix))
            continue;
        if (!hasParameters(method, {"ObserverWeakPtr"})) {
            qDebug().noquote().nospace() << method.name() << " in " << className() << " does not take (ObserverWeakPtr)";
            continue;
        }
        method.invokeOnGadget(this, QGenericReturnArgument(), QGenericArgument("ObserverWeakPtr", &argument));
    }
}

// ---- KytDataImpl ----

KytDataImpl::KytDataImpl(bool lenient) : m_lenient(lenient) {}

KytDataImpl::KytDataImpl(const KytDataImpl& other) : ObservableNode(), AgentableNode(other.GetDataId())
{
    QReadLocker locker(&other.m_valuesLock);
    m_values = other.m_values;
    m_lenient = other.m_lenient;
}

KytDataImpl& KytDataImpl::operator=(const KytDataImpl& other)
{
    if (this == &other)
        return *this;
    // Copy out first so that the two locks are never held together.
    std::map<QString, QVariant> values;
    bool lenient;
    {
        QReadLocker locker(&other.m_valuesLock);
        values = other.m_values;
        lenient = other.m_lenient;
    }
    QWriteLocker locker(&m_valuesLock);
    m_values.swap(values);
    m_lenient = lenient;
    return *this;
}

KytDataImpl::~KytDataImpl() = default;

bool KytDataImpl::GetData(const QString& id, QVariant& out)
{
    QReadLocker locker(&m_valuesLock);
    const auto found = m_values.find(id);
    if (found != m_values.end()) {
        out = found->second;
        return true;
    }
    qDebug().noquote().nospace() << "get data failed. id:" << id;
    if (!m_lenient)
        return false;
    out = QVariant(id);
    return true;
}

bool KytDataImpl::ChangeData(DataChangeType type, const QString& id, const QVariant& value, void* extra)
{
    // An observer may drop the last reference to this store while it is told.
    const std::shared_ptr<ObservableNode> alive = keepAlive();
    {
        QWriteLocker locker(&m_valuesLock);
        const auto found = m_values.find(id);
        switch (type) {
        case DataChangeAdd:
            if (found != m_values.end())
                return false;
            m_values.emplace(id, value);
            break;
        case DataChangeRemove:
            if (found == m_values.end())
                return false;
            m_values.erase(found);
            break;
        case DataChangeModify:
        default:
            if (found == m_values.end()) {
                if (!m_lenient)
                    return false;
                m_values.emplace(id, value);
            } else if (found->second == value) {
                return true;
            } else {
                found->second = value;
            }
            break;
        }
    }
    // Notified after the lock is gone: observers commonly read the store back
    // on this same thread, and the values lock is not recursive.
    if (extra) {
        ExtraChange record{0, extra, QVariant()};
        NotifyChange(id, &record);
    } else {
        NotifyChange(id, nullptr);
    }
    return true;
}

} // namespace Kyt

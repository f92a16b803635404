#include <nodehive/observable_node.h>

#include <vector>

namespace Kyt {

// ---- InnerObserver ----

InnerObserver::InnerObserver(IObserver* owner) : m_owner(owner) {}
InnerObserver::InnerObserver(const InnerObserver& other) = default;
InnerObserver::InnerObserver(InnerObserver&& other) : m_owner(other.m_owner) {}
InnerObserver& InnerObserver::operator=(const InnerObserver& other) = default;
InnerObserver::~InnerObserver() = default;

void InnerObserver::NotifyChange(const QString& id, ExtraChange* extra)
{
    if (m_owner)
        m_owner->NotifyChange(id, extra);
}

// ---- ObservableNode ----

namespace {

IObserver* keyOf(const std::weak_ptr<IObserver>& observer)
{
    // The strong reference lives only for this statement.
    return observer.lock().get();
}

bool sameObserver(const std::weak_ptr<IObserver>& a, const std::weak_ptr<IObserver>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

ObservableNode::ObservableNode() : m_proxy(std::make_shared<InnerObserver>(this)) {}

ObservableNode::~ObservableNode()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_observers.clear();
    }
    m_proxy.reset();
}

void ObservableNode::AddObserver(const std::weak_ptr<IObserver>& observer)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_observers[keyOf(observer)] = observer;
}

void ObservableNode::RemoveObserver(const std::weak_ptr<IObserver>& observer)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_observers.erase(keyOf(observer));
}

void ObservableNode::NotifyChange(const QString& id, ExtraChange* extra)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An observer may add or remove observers of this node while it is being
    // notified (the lock is recursive), so the visit runs over a copy. One
    // removed during the visit is not called any more.
    std::vector<std::pair<IObserver*, std::weak_ptr<IObserver>>> visit(m_observers.begin(), m_observers.end());
    for (const auto& entry : visit) {
        if (entry.first == nullptr)
            continue; // expired before it was added
        const auto current = m_observers.find(entry.first);
        if (current == m_observers.end() || !sameObserver(current->second, entry.second))
            continue;
        if (std::shared_ptr<IObserver> observer = entry.second.lock())
            observer->NotifyChange(id, extra);
    }
}

void ObservableNode::Attach(const std::weak_ptr<IObservable>& observable)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (std::shared_ptr<IObservable> target = observable.lock())
        target->AddObserver(std::weak_ptr<IObserver>(m_proxy));
}

void ObservableNode::Detach(const std::weak_ptr<IObservable>& observable)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (std::shared_ptr<IObservable> target = observable.lock())
        target->RemoveObserver(std::weak_ptr<IObserver>(m_proxy));
}

// ---- AgentableNode ----

AgentableNode::AgentableNode() = default;
AgentableNode::AgentableNode(const std::shared_ptr<IDataId>& dataId) : m_dataId(dataId) {}
AgentableNode::AgentableNode(const AgentableNode& other) = default;
AgentableNode::AgentableNode(AgentableNode&& other) = default;
AgentableNode& AgentableNode::operator=(const AgentableNode& other) = default;
AgentableNode& AgentableNode::operator=(AgentableNode&& other) = default;
AgentableNode::~AgentableNode() = default;

std::shared_ptr<IDataId> AgentableNode::GetDataId() const
{
    return m_dataId;
}

void AgentableNode::SetDataId(const std::shared_ptr<IDataId>& dataId)
{
    m_dataId = dataId;
}

bool AgentableNode::GetData(const QString&, QVariant&)
{
    return false;
}

bool AgentableNode::ChangeData(DataChangeType, const QString&, const QVariant&, void*)
{
    return false;
}

} // namespace Kyt

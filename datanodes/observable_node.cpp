#include <nodehive/observable_node.h>

#include <QDebug>

#include <set>
#include <vector>

namespace Kyt {

// ---- InnerObserver ----

InnerObserver::InnerObserver(IObserver* owner) : m_owner(owner) {}
InnerObserver::InnerObserver(const InnerObserver& other) = default;
InnerObserver::InnerObserver(InnerObserver&& other) : m_owner(other.m_owner) {}
InnerObserver& InnerObserver::operator=(const InnerObserver& other) = default;
InnerObserver::~InnerObserver() = default;

namespace {

// How many relays along a chain of attached nodes run nested on the stack;
// deeper ones are handed back to the notification that started the chain.
constexpr int kMaxNestedRelays = 64;

struct PendingRelay {
    std::shared_ptr<ObservableNode> alive; // empty for a node not owned by a shared pointer
    ObservableNode* node;
    QString id;
    ExtraChange* extra;
};

// One notification begun on this thread (not relayed from another node) with
// the relays it has set off: how deep they are nested now and those put off
// for being too deep. The extra record of the notification lives until it
// returns, so the put-off relays are delivered before that.
struct RelayScope {
    std::vector<PendingRelay> pending;
    int depth = 0;
};

thread_local RelayScope* t_scope = nullptr;
// The node the proxy on this thread is about to call, so that the node can
// tell a relay from a notification of its own.
thread_local ObservableNode* t_relayInto = nullptr;

} // namespace

void InnerObserver::NotifyChange(const QString& id, ExtraChange* extra)
{
    if (!m_owner)
        return;
    t_relayInto = dynamic_cast<ObservableNode*>(m_owner);
    m_owner->NotifyChange(id, extra);
    t_relayInto = nullptr;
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
    // A notifier may still hold the proxy for a moment; it must not reach
    // this node through it any more.
    m_proxy->m_owner = nullptr;
    m_proxy.reset();
}

std::shared_ptr<ObservableNode> ObservableNode::keepAlive()
{
    return weak_from_this().lock();
}

ObservableNode* ObservableNode::relayTarget(IObserver* observer)
{
    if (auto* proxy = dynamic_cast<InnerObserver*>(observer))
        observer = proxy->m_owner;
    return observer ? dynamic_cast<ObservableNode*>(observer) : nullptr;
}

bool ObservableNode::reaches(ObservableNode* target)
{
    if (this == target)
        return true;
    {
        // The common case, a node new to the chain, costs nothing more.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_observers.empty())
            return false;
    }
    // Walked with a list of its own, not by recursion: chains may be long.
    std::vector<std::shared_ptr<ObservableNode>> alive;
    std::vector<ObservableNode*> todo{this};
    std::set<ObservableNode*> seen{this};
    while (!todo.empty()) {
        ObservableNode* node = todo.back();
        todo.pop_back();
        if (node == target)
            return true;
        std::lock_guard<std::recursive_mutex> guard(node->m_lock);
        for (const auto& entry : node->m_observers) {
            const std::shared_ptr<IObserver> observer = entry.second.lock();
            ObservableNode* next = observer ? relayTarget(observer.get()) : nullptr;
            if (!next || !seen.insert(next).second)
                continue;
            if (std::shared_ptr<ObservableNode> keep = next->keepAlive())
                alive.push_back(std::move(keep));
            todo.push_back(next);
        }
    }
    return false;
}

void ObservableNode::AddObserver(const std::weak_ptr<IObserver>& observer)
{
    const std::shared_ptr<IObserver> strong = observer.lock();
    if (ObservableNode* node = strong ? relayTarget(strong.get()) : nullptr) {
        if (node->reaches(this)) {
            qWarning().noquote() << "observer refused: it would relay this node's notifications back to it";
            return;
        }
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_observers[strong.get()] = observer;
}

void ObservableNode::RemoveObserver(const std::weak_ptr<IObserver>& observer)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_observers.erase(keyOf(observer));
}

void ObservableNode::NotifyChange(const QString& id, ExtraChange* extra)
{
    const bool relayed = t_relayInto == this && t_scope;
    t_relayInto = nullptr;
    // An observer may drop the last reference to this node while it is told;
    // the node (its lock above all) must outlive the visit.
    const std::shared_ptr<ObservableNode> alive = keepAlive();
    if (relayed && t_scope->depth >= kMaxNestedRelays) {
        t_scope->pending.push_back({alive, this, id, extra});
        return;
    }

    RelayScope own;
    RelayScope* const outer = t_scope;
    RelayScope* const scope = relayed ? t_scope : &own;
    struct Nesting {
        RelayScope* scope;
        RelayScope* outer;
        bool begun;
        ~Nesting()
        {
            --scope->depth;
            if (begun)
                t_scope = outer;
        }
    } nesting{scope, outer, !relayed};
    t_scope = scope;
    ++scope->depth;

    visitObservers(id, extra);

    if (relayed)
        return;
    // Relays put off for being too deep go on from here, each with a fresh
    // allowance of nesting; they may put off further relays of their own.
    for (std::size_t i = 0; i < own.pending.size(); ++i) {
        const PendingRelay relay = own.pending[i];
        own.depth = 0;
        t_relayInto = relay.node;
        relay.node->NotifyChange(relay.id, relay.extra);
        t_relayInto = nullptr;
    }
}

void ObservableNode::visitObservers(const QString& id, ExtraChange* extra)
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

#include <nodehive/observable_node.h>

#include <QDebug>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace Kyt {

// ---- InnerObserver ----

InnerObserver::InnerObserver(IObserver* owner) : m_owner(owner) {}
InnerObserver::InnerObserver(const InnerObserver& other) : m_owner(other.owner()) {}
InnerObserver::InnerObserver(InnerObserver&& other) : m_owner(other.owner()) {}
InnerObserver& InnerObserver::operator=(const InnerObserver& other)
{
    m_owner.store(other.owner(), std::memory_order_release);
    return *this;
}
InnerObserver::~InnerObserver() = default;

IObserver* InnerObserver::owner() const
{
    return m_owner.load(std::memory_order_acquire);
}

void InnerObserver::setKeeper(const std::shared_ptr<ObservableNode>& keeper)
{
    if (!keeper || m_kept.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(m_keeperLock);
    if (m_kept.load(std::memory_order_relaxed))
        return;
    m_keeper = keeper;
    m_kept.store(true, std::memory_order_release);
}

namespace {

// How many relays along a chain of attached nodes run nested on the stack;
// deeper ones are handed back to the notification that started the chain.
constexpr int kMaxNestedRelays = 64;

struct PendingRelay {
    std::shared_ptr<ObservableNode> alive; // empty for a node that nothing known owns
    std::weak_ptr<InnerObserver> proxy;    // expires with the node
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

} // namespace

// What a thread knows of the relays it runs, in one place so that it is
// looked up once per call.
struct RelayState {
    RelayScope* scope = nullptr;
    // The outermost NotificationHold of this thread, while one lives.
    ObservableNode::NotificationHold* held = nullptr;
    // The node the proxy on this thread is about to call, so that the node
    // can tell a relay from a notification of its own, and whether the proxy
    // holds that node alive for the call.
    ObservableNode* into = nullptr;
    bool kept = false;
};

namespace {

thread_local RelayState t_relay;

} // namespace

bool InnerObserver::keepForDelivery(std::shared_ptr<ObservableNode>& keep, bool& counted)
{
    std::lock_guard<std::mutex> guard(m_keeperLock);
    if (m_kept.load(std::memory_order_relaxed)) {
        keep = m_keeper.lock();
        return keep != nullptr;
    }
    if (!m_node)
        return true; // an owner that is no node, or none left: nothing to keep
    // A node that attached itself before a shared pointer owned it (in its
    // own constructor) had no keeper to give then; it has one now if it is
    // shared. The node stays whole meanwhile: its destructor takes this lock.
    const std::weak_ptr<ObservableNode> weak = m_node->weak_from_this();
    keep = weak.lock();
    if (keep) {
        m_keeper = keep;
        m_kept.store(true, std::memory_order_release);
        return true;
    }
    // Owned once and expired since: the node is being destroyed.
    const std::weak_ptr<ObservableNode> never;
    if (weak.owner_before(never) || never.owner_before(weak))
        return false;
    // Owned by nothing known (yet): its destructor waits for this delivery.
    m_unkeptDeliveries.push_back(std::this_thread::get_id());
    counted = true;
    return true;
}

void InnerObserver::endUnkeptDelivery()
{
    std::lock_guard<std::mutex> guard(m_keeperLock);
    const auto self = std::find(m_unkeptDeliveries.begin(), m_unkeptDeliveries.end(), std::this_thread::get_id());
    if (self != m_unkeptDeliveries.end())
        m_unkeptDeliveries.erase(self);
    m_unkeptDone.notify_all();
}

void InnerObserver::NotifyChange(const QString& id, ExtraChange* extra)
{
    // The owner may be dropped on another thread while it is being told: a
    // strong reference taken here keeps it until the call returns, and an
    // owner whose keeper has expired is being destroyed and is left alone.
    std::shared_ptr<ObservableNode> keep;
    bool counted = false;
    if (m_kept.load(std::memory_order_acquire)) {
        keep = m_keeper.lock();
        if (!keep)
            return;
    } else if (!keepForDelivery(keep, counted)) {
        return;
    }
    struct Unkept {
        InnerObserver* proxy;
        ~Unkept()
        {
            if (proxy)
                proxy->endUnkeptDelivery();
        }
    } const unkept{counted ? this : nullptr};
    IObserver* const target = owner();
    if (!target)
        return;
    RelayState& relay = t_relay;
    relay.into = dynamic_cast<ObservableNode*>(target);
    relay.kept = keep != nullptr;
    target->NotifyChange(id, extra);
    relay.into = nullptr;
    relay.kept = false;
}

// ---- ObservableNode ----

namespace {

// Held while a relay between nodes is checked and made, taken away, or while
// a node goes: the check for a cycle and the link it allows are one step, so
// two threads cannot each link one half of a ring; and no node the check
// walks through is destroyed under it. Taken before any node lock, never
// while one is held.
std::recursive_mutex& topologyLock()
{
    static std::recursive_mutex lock;
    return lock;
}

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

ObservableNode::ObservableNode() : m_proxy(std::make_shared<InnerObserver>(this))
{
    m_proxy->m_node = this;
}

ObservableNode::~ObservableNode()
{
    {
        // No delivery through the proxy starts from now on. One that another
        // thread runs with nothing keeping this node alive (a node no shared
        // pointer owns, or one attached before it was shared and told before
        // its owner took it) is waited for: it still uses the node. One on
        // this thread (an observer destroying the node it is told by) stops
        // by itself once the call that destroys it returns.
        std::unique_lock<std::mutex> guard(m_proxy->m_keeperLock);
        m_proxy->m_node = nullptr;
        m_proxy->m_owner.store(nullptr, std::memory_order_release);
        const std::thread::id self = std::this_thread::get_id();
        m_proxy->m_unkeptDone.wait(guard, [&] {
            return std::all_of(m_proxy->m_unkeptDeliveries.begin(), m_proxy->m_unkeptDeliveries.end(),
                               [self](std::thread::id thread) { return thread == self; });
        });
    }
    std::lock_guard<std::recursive_mutex> topology(topologyLock());
    std::map<IObserver*, std::weak_ptr<IObserver>> observers;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        observers.swap(m_observers);
        m_observerCount.store(0, std::memory_order_release);
        m_visitList.reset();
        m_upstream.clear();
        m_generation.fetch_add(1, std::memory_order_release);
    }
    // The nodes this one relayed into no longer hear from it.
    for (const auto& entry : observers) {
        const std::shared_ptr<IObserver> observer = entry.second.lock();
        if (ObservableNode* node = observer ? relayTarget(observer.get()) : nullptr)
            node->removeUpstream(this);
    }
    m_proxy.reset();
}

ObservableNode::Liveness::Liveness(const ObservableNode& node) : m_proxy(node.m_proxy), m_node(&node) {}

bool ObservableNode::Liveness::alive() const
{
    // The destructor clears the proxy's owner; the proxy itself is held here.
    return m_proxy && m_proxy->owner() == m_node;
}

std::shared_ptr<ObservableNode> ObservableNode::keepAlive()
{
    if (std::shared_ptr<ObservableNode> owned = weak_from_this().lock())
        return owned;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_aliasOwner.lock();
}

void ObservableNode::adoptOwner(const std::shared_ptr<ObservableNode>& owner)
{
    if (!weak_from_this().expired())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_aliasOwner = owner;
    }
    m_proxy->setKeeper(owner);
}

void ObservableNode::addUpstream(ObservableNode* source)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ++m_upstream[source];
}

void ObservableNode::removeUpstream(ObservableNode* source)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto found = m_upstream.find(source);
    if (found != m_upstream.end() && --found->second <= 0)
        m_upstream.erase(found);
}

ObservableNode* ObservableNode::relayTarget(IObserver* observer)
{
    if (auto* proxy = dynamic_cast<InnerObserver*>(observer))
        observer = proxy->owner();
    return observer ? dynamic_cast<ObservableNode*>(observer) : nullptr;
}

bool ObservableNode::closesCycle(ObservableNode* target)
{
    // A relay target -> this closes a cycle when this already reaches target:
    // target lies downstream of this. Searched from both ends at once, one
    // node at a time from the side that has looked at fewer links so far
    // (counting the links of the node it would look at next), so the cost
    // follows the smaller of the two: a node new to the chain costs nothing,
    // a chain grown at either end stays cheap however long it is, and a node
    // with a hundred thousand observers is not walked from a side that
    // reaches it in one step.
    if (this == target)
        return true;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_observers.empty())
            return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(target->m_lock);
        if (target->m_upstream.empty())
            return false;
    }
    std::vector<ObservableNode*> down{this};
    std::vector<ObservableNode*> up{target};
    std::set<ObservableNode*> seenDown{this};
    std::set<ObservableNode*> seenUp{target};
    std::vector<ObservableNode*> next;
    // Observers that are nodes in their own right stay held for the walk.
    std::vector<std::shared_ptr<IObserver>> held;
    std::size_t workDown = 0;
    std::size_t workUp = 0;
    const auto linksDown = [](ObservableNode* node) {
        std::lock_guard<std::recursive_mutex> guard(node->m_lock);
        return node->m_observers.size();
    };
    const auto linksUp = [](ObservableNode* node) {
        std::lock_guard<std::recursive_mutex> guard(node->m_lock);
        return node->m_upstream.size();
    };
    while (!down.empty() && !up.empty()) {
        next.clear();
        const std::size_t costDown = workDown + linksDown(down.back());
        const std::size_t costUp = workUp + linksUp(up.back());
        if (costDown <= costUp) {
            workDown = costDown;
            ObservableNode* node = down.back();
            down.pop_back();
            {
                std::lock_guard<std::recursive_mutex> guard(node->m_lock);
                for (const auto& entry : node->m_observers) {
                    const std::shared_ptr<IObserver> observer = entry.second.lock();
                    if (ObservableNode* after = observer ? relayTarget(observer.get()) : nullptr) {
                        next.push_back(after);
                        held.push_back(observer);
                    }
                }
            }
            for (ObservableNode* after : next) {
                if (seenUp.count(after))
                    return true;
                if (seenDown.insert(after).second)
                    down.push_back(after);
            }
        } else {
            workUp = costUp;
            ObservableNode* node = up.back();
            up.pop_back();
            {
                std::lock_guard<std::recursive_mutex> guard(node->m_lock);
                for (const auto& entry : node->m_upstream)
                    next.push_back(entry.first);
            }
            for (ObservableNode* before : next) {
                if (seenDown.count(before))
                    return true;
                if (seenUp.insert(before).second)
                    up.push_back(before);
            }
        }
    }
    return false;
}

void ObservableNode::AddObserver(const std::weak_ptr<IObserver>& observer)
{
    const std::shared_ptr<IObserver> strong = observer.lock();
    ObservableNode* const node = strong ? relayTarget(strong.get()) : nullptr;
    std::unique_lock<std::recursive_mutex> topology(topologyLock(), std::defer_lock);
    if (node)
        topology.lock();
    if (node && node->closesCycle(this)) {
        qWarning().noquote() << "observer refused: it would relay this node's notifications back to it";
        return;
    }
    bool counted = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto& entry = m_observers[strong.get()];
        // The same observer added again is counted once; an expired one whose
        // address the new one took counted nothing that is still there.
        counted = node && entry.expired();
        entry = observer;
        m_observerCount.store(m_observers.size(), std::memory_order_release);
        m_visitList.reset();
        m_generation.fetch_add(1, std::memory_order_release);
    }
    if (counted)
        node->addUpstream(this);
}

void ObservableNode::RemoveObserver(const std::weak_ptr<IObserver>& observer)
{
    std::lock_guard<std::recursive_mutex> topology(topologyLock());
    std::shared_ptr<IObserver> removed;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const auto found = m_observers.find(keyOf(observer));
        if (found == m_observers.end())
            return;
        removed = found->second.lock();
        m_observers.erase(found);
        m_observerCount.store(m_observers.size(), std::memory_order_release);
        m_visitList.reset();
        m_generation.fetch_add(1, std::memory_order_release);
    }
    if (ObservableNode* node = removed ? relayTarget(removed.get()) : nullptr)
        node->removeUpstream(this);
}

void ObservableNode::NotifyChange(const QString& id, ExtraChange* extra)
{
    // Told to no one, and nothing to hold back: an observer added from now on
    // hears of later changes only, as one added a moment later would. The
    // proxy that may have called this resets what it set for the call.
    if (m_observerCount.load(std::memory_order_acquire) == 0)
        return;
    RelayState& state = t_relay;
    const bool relayed = state.into == this && state.scope;
    // The proxy that relays into this node holds it for the call already.
    const bool keptByProxy = state.into == this && state.kept;
    state.into = nullptr;
    state.kept = false;
    if (state.held) {
        // A write on this thread holds its lock: told once it has let go.
        state.held->add(*this, id, extra);
        return;
    }
    // An observer may drop the last reference to this node while it is told;
    // the node must outlive the visit where anything owns it.
    std::shared_ptr<ObservableNode> alive;
    if (!keptByProxy)
        alive = keepAlive();
    if (relayed && state.scope->depth >= kMaxNestedRelays) {
        if (keptByProxy)
            alive = keepAlive();
        state.scope->pending.push_back({alive, std::weak_ptr<InnerObserver>(m_proxy), id, extra});
        return;
    }
    tell(state, id, extra, relayed, keptByProxy || alive != nullptr);
}

void ObservableNode::tell(RelayState& state, const QString& id, ExtraChange* extra, bool relayed, bool kept)
{
    RelayScope own;
    RelayScope* const outer = state.scope;
    RelayScope* const scope = relayed ? state.scope : &own;
    struct Nesting {
        RelayState& state;
        RelayScope* scope;
        RelayScope* outer;
        bool begun;
        ~Nesting()
        {
            --scope->depth;
            if (begun)
                state.scope = outer;
        }
    } nesting{state, scope, outer, !relayed};
    state.scope = scope;
    ++scope->depth;

    // Nothing of this node is used after the visit: it may be gone by then.
    visitObservers(id, extra, kept);

    if (relayed)
        return;
    // Relays put off for being too deep go on from here, each with a fresh
    // allowance of nesting; they may put off further relays of their own. A
    // node destroyed meanwhile is skipped.
    for (std::size_t i = 0; i < own.pending.size(); ++i) {
        const PendingRelay relay = own.pending[i];
        const std::shared_ptr<InnerObserver> proxy = relay.proxy.lock();
        ObservableNode* const node = proxy ? dynamic_cast<ObservableNode*>(proxy->owner()) : nullptr;
        if (!node)
            continue;
        own.depth = 0;
        state.into = node;
        node->NotifyChange(relay.id, relay.extra);
        state.into = nullptr;
    }
}

ObservableNode::NotificationHold::NotificationHold(ObservableNode& writer)
    : m_state(&t_relay), m_writer(&writer), m_writerAlive(writer.keepAlive())
{
    if (m_state->held)
        m_state = nullptr; // an outer hold on this thread delivers
    else
        m_state->held = this;
}

ObservableNode::NotificationHold::~NotificationHold()
{
    if (m_state && m_state->held == this)
        m_state->held = nullptr;
    if (m_hasFirst)
        m_first.note.~Note();
}

namespace {

void copyExtra(std::optional<ExtraChange>& copy, const ExtraChange* extra)
{
    if (!extra)
        return;
    ExtraChange& made = copy.emplace();
    made.code = extra->code;
    made.extra = extra->extra;
    if (extra->value.isValid())
        made.value = extra->value;
}

} // namespace

void ObservableNode::NotificationHold::add(ObservableNode& node, const QString& id, const ExtraChange* extra)
{
    if (!m_hasFirst && m_more.empty() && &node == m_writer && m_writerAlive) {
        new (&m_first.note) Note(id);
        m_hasFirst = true;
        copyExtra(m_first.note.extra, extra);
        return;
    }
    // Any other node (a sub-record written from within) keeps itself.
    Held& note = m_more.emplace_back(node, id);
    note.alive = node.keepAlive();
    note.proxy = node.m_proxy;
    copyExtra(note.extra, extra);
}

void ObservableNode::NotificationHold::tell(Held& note)
{
    ExtraChange* const extra = note.extra ? &*note.extra : nullptr;
    if (note.node == m_writer && m_writerAlive) {
        // Kept alive by this hold: no one can have destroyed it meanwhile.
        m_writer->tell(*m_state, note.id, extra, false, true);
        return;
    }
    // The proxy forgets its node when the node goes.
    const std::shared_ptr<InnerObserver> proxy = note.proxy.lock();
    if (!proxy || proxy->owner() != static_cast<IObserver*>(note.node))
        return; // destroyed since it was held
    m_state->into = nullptr;
    m_state->kept = false;
    note.node->NotifyChange(note.id, extra);
}

void ObservableNode::NotificationHold::deliver()
{
    if (!m_state || m_state->held != this)
        return;
    // Let go of first: an observer told below may write again, and that
    // write holds and delivers its own.
    m_state->held = nullptr;
    if (m_hasFirst) {
        // Kept alive by this hold: no one can have destroyed it meanwhile.
        Note& note = m_first.note;
        m_writer->tell(*m_state, note.id, note.extra ? &*note.extra : nullptr, false, true);
    }
    for (Held& note : m_more)
        tell(note);
}

namespace {

// The observers a notification visits, copied out of the node's list: a node
// has one or a few as a rule, and those are copied to the stack; the list of
// a node with more is shared by its visits until it changes.
class ObserverCopy {
public:
    using Entry = std::pair<IObserver*, std::weak_ptr<IObserver>>;
    static constexpr std::size_t kInline = 8;

    ObserverCopy() {}
    ObserverCopy(const ObserverCopy&) = delete;
    ObserverCopy& operator=(const ObserverCopy&) = delete;
    ~ObserverCopy()
    {
        for (std::size_t i = 0; i < m_inline; ++i)
            m_slots.at[i].~Entry();
    }

    // At most kInline observers.
    void copy(const std::map<IObserver*, std::weak_ptr<IObserver>>& observers)
    {
        for (const auto& entry : observers) {
            new (&m_slots.at[m_inline]) Entry(entry.first, entry.second);
            ++m_inline;
        }
        m_begin = m_slots.at;
        m_end = m_begin + m_inline;
    }
    void share(const std::shared_ptr<const std::vector<Entry>>& list)
    {
        m_shared = list;
        m_begin = list->data();
        m_end = m_begin + list->size();
    }
    const Entry* begin() const { return m_begin; }
    const Entry* end() const { return m_end; }

private:
    // Built in place, only as many as there are.
    union Slots {
        Slots() {}
        ~Slots() {}
        Entry at[kInline];
    } m_slots;
    std::size_t m_inline = 0;
    std::shared_ptr<const std::vector<Entry>> m_shared;
    const Entry* m_begin = nullptr;
    const Entry* m_end = nullptr;
};

} // namespace

void ObservableNode::visitObservers(const QString& id, ExtraChange* extra, bool kept)
{
    // Observers are called without the lock: one may take locks of its own
    // (a record's, another node's) that another thread holds while it waits
    // for this node. The visit runs over a copy, so an observer may add or
    // remove observers of this node; one removed meanwhile is not called.
    // A node that something keeps alive for the visit cannot go during it;
    // one that nothing known owns is watched.
    std::optional<Liveness> liveness;
    if (!kept)
        liveness.emplace(*this);
    ObserverCopy visit;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_observers.size() <= ObserverCopy::kInline) {
            visit.copy(m_observers);
        } else {
            if (!m_visitList)
                m_visitList = std::make_shared<const std::vector<ObserverCopy::Entry>>(m_observers.begin(), m_observers.end());
            visit.share(m_visitList);
        }
        generation = m_generation;
    }
    for (const ObserverCopy::Entry* entry = visit.begin(); entry != visit.end(); ++entry) {
        if (entry->first == nullptr)
            continue; // expired before it was added
        // The list is looked at again only when it changed since the copy.
        if (m_generation.load(std::memory_order_acquire) != generation) {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            const auto current = m_observers.find(entry->first);
            if (current == m_observers.end() || !sameObserver(current->second, entry->second))
                continue;
        }
        std::shared_ptr<IObserver> observer = entry->second.lock();
        if (!observer)
            continue;
        observer->NotifyChange(id, extra);
        observer.reset();
        if (liveness && !liveness->alive())
            return; // an observer destroyed this node
    }
}

void ObservableNode::Attach(const std::weak_ptr<IObservable>& observable)
{
    // No lock of this node is held while the observable takes its own: a
    // notification of the observable takes them in the other order.
    const std::shared_ptr<IObservable> target = observable.lock();
    if (!target)
        return;
    // A node handed over through an aliasing pointer (a member of the object
    // that pointer owns) learns its owner, which then keeps it alive while it
    // relays.
    if (auto* node = dynamic_cast<ObservableNode*>(target.get()))
        node->adoptOwner(std::shared_ptr<ObservableNode>(target, node));
    // Whatever keeps this node alive keeps it so while a notifier on another
    // thread calls it.
    m_proxy->setKeeper(keepAlive());
    target->AddObserver(std::weak_ptr<IObserver>(m_proxy));
}

void ObservableNode::Detach(const std::weak_ptr<IObservable>& observable)
{
    if (const std::shared_ptr<IObservable> target = observable.lock())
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

// The two node bases: ObservableNode (an observer that relays what it hears to
// its own observers) and AgentableNode (carries a data id, answers nothing).
//
// Thread rules: a node's recursive mutex guards its observer list and is held
// only for the moment it takes to read or change that list: a node never
// calls out (to an observer, to another observable) while it holds it, so two
// threads that notify, attach and detach along one chain in any order cannot
// block each other. Chain nodes as a tree: an attach (or an added observer)
// that would close a cycle is refused, also when two threads link the two
// halves of a ring at once. A node owned by a shared pointer (or attached
// through an aliasing pointer to its owner) may be dropped on one thread while
// another delivers a notification through it: the delivery keeps it alive
// until it returns, also when the node attached itself before it was shared
// (in its own constructor). Any other node that goes while another thread
// delivers through it waits in its destructor for that delivery to return;
// what its derived class destroyed before is gone by then, so such a node
// should not be dropped while it is told.
//
// A node stays alive until its own notification has returned, even when an
// observer drops the last reference to it while being told: when it is owned
// by a std::shared_ptr, or when it is a member of an object so owned and was
// handed to Attach through an aliasing pointer to that owner (a record's
// sub-record held by value). A node destroyed by an observer all the same
// (a member never handed out that way) is touched no more by its notification.
// Relays along a chain of attached nodes run on a bounded stack, however long
// the chain.
#pragma once

#include <nodehive/data_node_interfaces.h>
#include <nodehive/export.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Kyt {

class ObservableNode;
struct RelayState;

// Relays notifications to an owner that is not held by a shared pointer, so
// the owner can be registered with observables that keep only weak pointers.
class NODEHIVE_EXPORT InnerObserver : public IObserver {
public:
    explicit InnerObserver(IObserver* owner);
    InnerObserver(const InnerObserver& other);
    InnerObserver(InnerObserver&& other);
    InnerObserver& operator=(const InnerObserver& other);
    ~InnerObserver();

    void NotifyChange(const QString& id, ExtraChange* extra) override;

private:
    friend class ObservableNode;
    // The owner, and what keeps it alive while a notification is delivered
    // to it from another thread. The keeper is set once, when first known,
    // and never changes after: kept tells that it is set, so an expired one
    // means the owner is gone or going.
    IObserver* owner() const;
    void setKeeper(const std::shared_ptr<ObservableNode>& keeper);
    // For a delivery while no keeper is known: the node's owner found now
    // (a node attached in its constructor, before a shared pointer owned
    // it), or the delivery counted as one that the node waits for before it
    // goes. False when the node is going.
    bool keepForDelivery(std::shared_ptr<ObservableNode>& keep, bool& counted);
    void endUnkeptDelivery();

    std::atomic<IObserver*> m_owner; // not owned
    std::mutex m_keeperLock;
    std::weak_ptr<ObservableNode> m_keeper;
    std::atomic<bool> m_kept{false};
    // Guarded by m_keeperLock: the node this proxy stands for, null for an
    // owner that is no node and once the node goes; and the threads that
    // deliver to it with nothing keeping it alive.
    ObservableNode* m_node = nullptr;
    std::vector<std::thread::id> m_unkeptDeliveries;
    std::condition_variable m_unkeptDone;
};

class NODEHIVE_EXPORT ObservableNode : public IObserver,
                                       public IObservable,
                                       public std::enable_shared_from_this<ObservableNode> {
public:
    ObservableNode();
    ObservableNode(const ObservableNode&) = delete;
    ObservableNode& operator=(const ObservableNode&) = delete;
    // Not virtual: nodes are owned through shared pointers to their concrete type.
    ~ObservableNode();

    // Forwards the notification to every registered observer still alive.
    void NotifyChange(const QString& id, ExtraChange* extra) override;
    // Makes this node an observer of observable (through its proxy).
    virtual void Attach(const std::weak_ptr<IObservable>& observable);
    // Undoes Attach.
    virtual void Detach(const std::weak_ptr<IObservable>& observable);

    // An observer added twice is registered once; an expired one is stored
    // under the null key and never called. An observer that is this node, or
    // a node that this node's notifications already reach, is refused: it
    // would relay every notification back here without end.
    void AddObserver(const std::weak_ptr<IObserver>& observer) override;
    void RemoveObserver(const std::weak_ptr<IObserver>& observer) override;

protected:
    // A strong reference to this node for the length of a call that may
    // notify, when the node is owned by a shared pointer (or by an owner it
    // was attached through); empty otherwise.
    std::shared_ptr<ObservableNode> keepAlive();

    // Tells, after a call that may notify, whether the node still exists: an
    // observer may destroy a node that nothing keeps alive.
    class Liveness {
    public:
        explicit Liveness(const ObservableNode& node);
        bool alive() const;

    private:
        std::shared_ptr<InnerObserver> m_proxy;
        const ObservableNode* m_node;
    };

    // Holds back every notification begun on this thread while it lives: a
    // write keeps one around the part that runs under its lock, so that no
    // observer (and no node the notification is relayed into) is called while
    // that lock is held, and delivers what was held, in order, once the lock
    // is gone. A hold made while another lives on the same thread hands its
    // notifications on to that outer one. The hold keeps the node written
    // alive until it goes, where anything owns that node.
    class NODEHIVE_EXPORT NotificationHold {
    public:
        explicit NotificationHold(ObservableNode& writer);
        NotificationHold(const NotificationHold&) = delete;
        NotificationHold& operator=(const NotificationHold&) = delete;
        // Drops what was not delivered (an exception left the write).
        ~NotificationHold();
        // Tells what was held, when this is the outermost hold of the thread;
        // a node destroyed meanwhile is skipped. Call it without any lock.
        void deliver();

    private:
        friend class ObservableNode;
        // One notification held back, with copies of its id and extra record:
        // the ones it was given live on the stack of the setter.
        struct Note {
            explicit Note(const QString& id) : id(id) {}
            QString id;
            std::optional<ExtraChange> extra;
        };
        // One of another node (a sub-record written from within), or of the
        // node written when nothing known owns it.
        struct Held : Note {
            Held(ObservableNode& node, const QString& id) : Note(id), node(&node) {}
            ObservableNode* node;
            // Empty for a node that nothing known owns.
            std::shared_ptr<ObservableNode> alive;
            // Expires with the node.
            std::weak_ptr<InnerObserver> proxy;
        };
        void add(ObservableNode& node, const QString& id, const ExtraChange* extra);
        void tell(Held& note);

        // The thread's relay state while this is the outermost hold, or null.
        RelayState* m_state;
        ObservableNode* m_writer;
        std::shared_ptr<ObservableNode> m_writerAlive;
        // The usual write notifies once, of the node written, which this hold
        // keeps alive: that one is kept here, built in place; every other
        // goes to m_more, in order. Kept small, as a setter that writes again
        // nests holds on the stack.
        bool m_hasFirst = false;
        union First {
            First() {}
            ~First() {}
            Note note;
        } m_first;
        std::vector<Held> m_more;
    };

private:
    friend struct RelayState;
    // The node a notification of this node is relayed into through observer,
    // or null when observer is no node (or no longer alive).
    static ObservableNode* relayTarget(IObserver* observer);
    // Tells this node's observers and the relays they set off, on this
    // thread; relayed: a relay from another node of a notification running
    // here; kept: something holds the node alive until this returns.
    void tell(RelayState& state, const QString& id, ExtraChange* extra, bool relayed, bool kept);
    // Calls every registered observer still alive, without holding the lock;
    // kept: something holds the node alive for the visit.
    void visitObservers(const QString& id, ExtraChange* extra, bool kept);
    // Whether a new relay from target into this node would close a cycle,
    // that is whether this node's notifications already reach target.
    bool closesCycle(ObservableNode* target);
    // Remembers owner as the owner of this node when nothing owns it directly.
    void adoptOwner(const std::shared_ptr<ObservableNode>& owner);
    // Counts a relay from source into this node, or takes one away.
    void addUpstream(ObservableNode* source);
    void removeUpstream(ObservableNode* source);

    std::recursive_mutex m_lock;
    // Keyed by the observer's address, so notification runs in ascending
    // address order and re-adding an observer replaces its entry.
    std::map<IObserver*, std::weak_ptr<IObserver>> m_observers;
    // A copy of m_observers that notifications visit, shared by them until
    // the list changes; made for nodes with more observers than a visit
    // copies to its stack.
    std::shared_ptr<const std::vector<std::pair<IObserver*, std::weak_ptr<IObserver>>>> m_visitList;
    // This node's stand-in towards the observables it is attached to; the node
    // holds the only strong reference, so the proxy expires with the node.
    std::shared_ptr<InnerObserver> m_proxy;
    // The owner learnt from an aliasing pointer this node was attached
    // through, for a node that no shared pointer owns directly.
    std::weak_ptr<ObservableNode> m_aliasOwner;
    // The nodes that relay into this one, each with its number of relays: a
    // new relay can close a cycle only through a node that has some, and the
    // cycle check walks towards the smaller side.
    std::map<ObservableNode*, int> m_upstream;
    // Changes with every change of the observer list, so that a notification
    // looks the list up again only when an observer changed it.
    std::atomic<std::uint64_t> m_generation{0};
    // How many entries m_observers has, for a notification to tell at a
    // glance that it has no one to tell.
    std::atomic<std::size_t> m_observerCount{0};
};

class NODEHIVE_EXPORT AgentableNode : public IAgentable {
public:
    AgentableNode();
    explicit AgentableNode(const std::shared_ptr<IDataId>& dataId);
    AgentableNode(const AgentableNode& other);
    AgentableNode(AgentableNode&& other);
    AgentableNode& operator=(const AgentableNode& other);
    AgentableNode& operator=(AgentableNode&& other);
    ~AgentableNode();

    // The data id may be empty. Set it before the node is shared: there is no lock.
    std::shared_ptr<IDataId> GetDataId() const;
    void SetDataId(const std::shared_ptr<IDataId>& dataId);

    // A bare node answers no read and performs no write.
    bool GetData(const QString& id, QVariant& out) override;
    bool ChangeData(DataChangeType type, const QString& id, const QVariant& value, void* extra) override;

private:
    std::shared_ptr<IDataId> m_dataId;
};

} // namespace Kyt

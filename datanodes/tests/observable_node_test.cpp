#include <nodehive/observable_node.h>

#include "recording_observer.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Kyt;

namespace {

// ObservableNode is not meant to be held through its bases; a tiny final kind
// keeps the tests honest about that.
class Node final : public ObservableNode {};

QString id(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

TEST(ObservableNode, NotifiesEveryLiveObserverWithTheSameIdAndExtra)
{
    Node node;
    auto a = std::make_shared<RecordingObserver>();
    auto b = std::make_shared<RecordingObserver>();
    node.AddObserver(a);
    node.AddObserver(b);
    int context = 0;
    ExtraChange extra{0, &context, QVariant()};
    node.NotifyChange(id("root#x"), &extra);
    node.NotifyChange(id("root#y"), nullptr);
    for (const auto& observer : {a, b}) {
        ASSERT_EQ(observer->calls.size(), 2u);
        EXPECT_EQ(observer->calls[0].id, id("root#x"));
        EXPECT_EQ(observer->calls[0].extra, &extra);
        EXPECT_EQ(observer->calls[1].extra, nullptr);
    }
}

TEST(ObservableNode, HoldsObserversWeaklyAndSkipsExpiredOnes)
{
    Node node;
    auto survivor = std::make_shared<RecordingObserver>();
    std::weak_ptr<RecordingObserver> gone;
    {
        auto transient = std::make_shared<RecordingObserver>();
        gone = transient;
        node.AddObserver(transient);
        node.AddObserver(survivor);
    }
    EXPECT_TRUE(gone.expired()) << "the node kept an observer alive";
    node.NotifyChange(id("a"), nullptr);
    EXPECT_EQ(survivor->calls.size(), 1u);
}

TEST(ObservableNode, AnExpiredObserverAddedIsNeverCalled)
{
    Node node;
    std::weak_ptr<IObserver> expired;
    {
        auto transient = std::make_shared<RecordingObserver>();
        expired = transient;
    }
    node.AddObserver(expired);
    node.RemoveObserver(expired);
    node.AddObserver(expired);
    node.NotifyChange(id("a"), nullptr); // must not touch the dead observer
    auto live = std::make_shared<RecordingObserver>();
    node.AddObserver(live);
    node.NotifyChange(id("a"), nullptr);
    EXPECT_EQ(live->calls.size(), 1u);
}

TEST(ObservableNode, AnObserverAddedTwiceIsRegisteredOnce)
{
    Node node;
    auto observer = std::make_shared<RecordingObserver>();
    node.AddObserver(observer);
    node.AddObserver(observer);
    node.NotifyChange(id("a"), nullptr);
    EXPECT_EQ(observer->calls.size(), 1u);
    node.RemoveObserver(observer);
    node.NotifyChange(id("a"), nullptr);
    EXPECT_EQ(observer->calls.size(), 1u);
    node.RemoveObserver(observer); // removing an unregistered one does nothing
}

TEST(ObservableNode, AttachedNodeRelaysUntilDetached)
{
    auto source = std::make_shared<Node>();
    Node relay;
    auto observer = std::make_shared<RecordingObserver>();
    relay.AddObserver(observer);
    relay.Attach(source);
    relay.Attach(source); // the proxy is one observer
    int context = 0;
    ExtraChange extra{7, &context, QVariant(3)};
    source->NotifyChange(id("root#a"), &extra);
    ASSERT_EQ(observer->calls.size(), 1u);
    EXPECT_EQ(observer->calls[0].id, id("root#a"));
    EXPECT_EQ(observer->calls[0].extra, &extra);

    relay.Detach(source);
    source->NotifyChange(id("root#b"), nullptr);
    EXPECT_EQ(observer->calls.size(), 1u);

    std::weak_ptr<IObservable> expired;
    {
        auto gone = std::make_shared<Node>();
        expired = gone;
    }
    relay.Attach(expired); // does nothing
    relay.Detach(expired);
}

TEST(ObservableNode, ADestroyedRelayIsSkippedByTheNodeItWasAttachedTo)
{
    auto source = std::make_shared<Node>();
    auto observer = std::make_shared<RecordingObserver>();
    {
        Node relay;
        relay.AddObserver(observer);
        relay.Attach(source);
    }
    source->NotifyChange(id("root#a"), nullptr);
    EXPECT_TRUE(observer->calls.empty());
}

TEST(ObservableNode, AnObserverMayRemoveObserversWhileBeingNotified)
{
    // Few observers and many are copied out differently for the visit.
    for (const std::size_t count : {2u, 8u, 9u, 20u}) {
        SCOPED_TRACE(count);
        Node node;
        std::vector<std::shared_ptr<RecordingObserver>> observers;
        for (std::size_t i = 0; i < count; ++i) {
            observers.push_back(std::make_shared<RecordingObserver>());
            node.AddObserver(observers.back());
        }
        // Whichever is visited first removes them all; no other must be
        // called once gone, and nothing is called on the next notification.
        auto removeAll = [&](const QString&) {
            for (const auto& observer : observers)
                node.RemoveObserver(observer);
        };
        const auto calls = [&]() {
            std::size_t total = 0;
            for (const auto& observer : observers)
                total += observer->calls.size();
            return total;
        };
        for (const auto& observer : observers)
            observer->onNotify = removeAll;
        node.NotifyChange(id("a"), nullptr);
        EXPECT_EQ(calls(), 1u);
        node.NotifyChange(id("a"), nullptr);
        EXPECT_EQ(calls(), 1u);
        // Added again, all are told.
        for (const auto& observer : observers) {
            observer->onNotify = nullptr;
            node.AddObserver(observer);
        }
        node.NotifyChange(id("b"), nullptr);
        EXPECT_EQ(calls(), 1u + count);
    }
}

TEST(ObservableNode, AnObserverMayAddObserversAndReenterTheNodeWhileBeingNotified)
{
    Node node;
    auto first = std::make_shared<RecordingObserver>();
    auto late = std::make_shared<RecordingObserver>();
    node.AddObserver(first);
    int depth = 0;
    first->onNotify = [&](const QString&) {
        node.AddObserver(late);
        if (depth++ == 0)
            node.NotifyChange(id("nested"), nullptr); // same thread, recursive lock
    };
    node.NotifyChange(id("outer"), nullptr);
    EXPECT_EQ(first->calls.size(), 2u);
    EXPECT_EQ(late->calls.size(), 1u); // only the nested notification, which saw it added
    EXPECT_EQ(late->calls[0].id, id("nested"));
}

// The observer holds the last reference to the node and drops it when told;
// the node must stay whole until its notification has returned (the
// sanitizer build reports any use of it after it is freed).
TEST(ObservableNode, ANodeDroppedByItsOwnObserverLivesUntilItsNotificationReturns)
{
    // Made by new, not make_shared, so that its memory goes with it (the
    // sanitizer build then sees any use after that).
    std::shared_ptr<Node> node(new Node);
    std::weak_ptr<Node> watch = node;
    auto first = std::make_shared<RecordingObserver>();
    auto second = std::make_shared<RecordingObserver>();
    std::shared_ptr<Node> owner = node;
    node.reset();
    first->onNotify = [&](const QString&) { owner.reset(); };
    second->onNotify = [&](const QString&) { owner.reset(); };
    Node* raw = watch.lock().get();
    raw->AddObserver(first);
    raw->AddObserver(second);
    raw->NotifyChange(id("root#a"), nullptr);
    EXPECT_TRUE(watch.expired());
    // Both were registered before the notification; the one visited after the
    // node was dropped is still told.
    EXPECT_EQ(first->calls.size() + second->calls.size(), 2u);

    // Dropped by an observer of a node it relays to.
    auto source = std::make_shared<Node>();
    std::shared_ptr<Node> relay(new Node);
    std::weak_ptr<Node> relayWatch = relay;
    relay->Attach(source);
    auto dropper = std::make_shared<RecordingObserver>();
    relay->AddObserver(dropper);
    dropper->onNotify = [&](const QString&) { relay.reset(); };
    source->NotifyChange(id("root#b"), nullptr);
    EXPECT_TRUE(relayWatch.expired());
    source->NotifyChange(id("root#c"), nullptr);
    EXPECT_EQ(dropper->calls.size(), 1u);
}

// A node that observed itself, or nodes attached in a ring, would relay every
// notification round the ring for ever.
TEST(ObservableNode, AnAttachThatWouldCloseACycleIsRefused)
{
    auto a = std::make_shared<Node>();
    auto b = std::make_shared<Node>();
    auto c = std::make_shared<Node>();
    auto seen = std::make_shared<RecordingObserver>();
    c->AddObserver(seen);

    a->Attach(a);                      // itself
    b->Attach(a);                      // a -> b
    c->Attach(b);                      // b -> c
    a->Attach(c);                      // c -> a would close a -> b -> c -> a
    a->Attach(b);                      // b -> a would close a -> b -> a
    a->AddObserver(std::shared_ptr<Node>(c)); // c itself as an observer of a: no cycle
    c->AddObserver(std::shared_ptr<Node>(a)); // a as an observer of c: a -> ... -> c -> a

    a->NotifyChange(id("root#x"), nullptr);
    // Through b to c and directly from a to c: twice, and nothing more.
    EXPECT_EQ(seen->calls.size(), 2u);

    // Not a cycle: two paths to one node (a diamond) are both kept.
    auto d = std::make_shared<Node>();
    auto e = std::make_shared<Node>();
    auto f = std::make_shared<Node>();
    auto atF = std::make_shared<RecordingObserver>();
    f->AddObserver(atF);
    e->Attach(d);
    f->Attach(d);
    f->Attach(e);
    d->NotifyChange(id("root#y"), nullptr);
    EXPECT_EQ(atF->calls.size(), 2u);
}

// A chain of attached nodes far deeper than the stack could hold as nested
// calls still delivers every notification to the far end, once, unchanged.
TEST(ObservableNode, AVeryLongChainRelaysToItsFarEnd)
{
    constexpr int length = 100000;
    std::vector<std::shared_ptr<Node>> chain;
    chain.reserve(length);
    chain.push_back(std::make_shared<Node>());
    for (int i = 1; i < length; ++i) {
        chain.push_back(std::make_shared<Node>());
        chain.back()->Attach(chain[i - 1]);
    }
    auto end = std::make_shared<RecordingObserver>();
    auto middle = std::make_shared<RecordingObserver>();
    chain.back()->AddObserver(end);
    chain[length / 2]->AddObserver(middle);
    int context = 0;
    ExtraChange extra{0, &context, QVariant()};
    chain.front()->NotifyChange(id("root#deep"), &extra);
    chain.front()->NotifyChange(id("root#again"), nullptr);
    ASSERT_EQ(end->calls.size(), 2u);
    EXPECT_EQ(end->calls[0].id, id("root#deep"));
    EXPECT_EQ(end->calls[0].extra, &extra);
    EXPECT_EQ(end->calls[1].id, id("root#again"));
    EXPECT_EQ(middle->calls.size(), 2u);
}

TEST(AgentableNode, AnswersNoReadAndPerformsNoWrite)
{
    AgentableNode bare;
    EXPECT_EQ(bare.GetDataId(), nullptr);
    QVariant out(5);
    EXPECT_FALSE(bare.GetData(id("a"), out));
    EXPECT_EQ(out, QVariant(5));
    EXPECT_FALSE(bare.ChangeData(DataChangeModify, id("a"), QVariant(1), nullptr));
}

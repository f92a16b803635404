#include <nodehive/observable_node.h>

#include "recording_observer.h"

#include "qt_print.h"

#include <gtest/gtest.h>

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
    Node node;
    auto first = std::make_shared<RecordingObserver>();
    auto second = std::make_shared<RecordingObserver>();
    node.AddObserver(first);
    node.AddObserver(second);
    // Whichever is visited first removes both; the other must not be called
    // once it is gone, and nothing is called on the next notification.
    auto removeBoth = [&](const QString&) {
        node.RemoveObserver(first);
        node.RemoveObserver(second);
    };
    first->onNotify = removeBoth;
    second->onNotify = removeBoth;
    node.NotifyChange(id("a"), nullptr);
    EXPECT_EQ(first->calls.size() + second->calls.size(), 1u);
    node.NotifyChange(id("a"), nullptr);
    EXPECT_EQ(first->calls.size() + second->calls.size(), 1u);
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

TEST(AgentableNode, AnswersNoReadAndPerformsNoWrite)
{
    AgentableNode bare;
    EXPECT_EQ(bare.GetDataId(), nullptr);
    QVariant out(5);
    EXPECT_FALSE(bare.GetData(id("a"), out));
    EXPECT_EQ(out, QVariant(5));
    EXPECT_FALSE(bare.ChangeData(DataChangeModify, id("a"), QVariant(1), nullptr));
}

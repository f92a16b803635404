// Nodes used from two threads at once, nodes held by value inside a shared
// owner and dropped while a notification still reaches them, and the cycle
// check on long chains.
#include <nodehive/data_id.h>
#include <nodehive/kyt_data.h>

#include "recording_observer.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace Kyt;

namespace {

class Node final : public ObservableNode {};

// A record with one int field whose setter notifies.
class CounterRecord : public KytData {
    Q_GADGET
    Q_PROPERTY(int value READ value WRITE setValue)

public:
    CounterRecord() : KytData(std::make_shared<DataIdImpl>(QStringLiteral("root"), QString())) {}

    int value() const { return m_value; }
    void setValue(int value)
    {
        m_value = value;
        NotifyChange(QStringLiteral("root#value"), nullptr);
    }

protected:
    const QMetaObject* metaObject() const override { return &staticMetaObject; }

private:
    int m_value = 0;
};

// Counts what it is told, from any thread: observers of a node may be called
// on two threads at once.
class CountingObserver : public IObserver {
public:
    void NotifyChange(const QString&, ExtraChange*) override
    {
        ++calls;
        if (onNotify)
            onNotify();
    }
    std::atomic<int> calls{0};
    std::function<void()> onNotify;
};

// Runs the two loops on two threads, each for a fifth of a second or a
// bounded number of rounds. Threads that deadlock cannot be joined: the test
// program then reports it and ends, rather than hang until it is killed.
void RunTogether(const std::function<void(int)>& first, const std::function<void(int)>& second)
{
    const auto loop = [](const std::function<void(int)>& body) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        for (int i = 0; i < 200000 && std::chrono::steady_clock::now() < end; ++i)
            body(i);
    };
    auto a = std::async(std::launch::async, loop, first);
    auto b = std::async(std::launch::async, loop, second);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (a.wait_until(limit) != std::future_status::ready || b.wait_until(limit) != std::future_status::ready) {
        std::fprintf(stderr, "two threads made no progress for 30 s: deadlock\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    a.get();
    b.get();
}

TEST(NodeThreads, AttachAndDetachWhileTheObservableNotifiesOnAnotherThread)
{
    for (int run = 0; run < 3; ++run) {
        auto store = std::make_shared<KytDataImpl>();
        auto node = std::make_shared<Node>();
        auto seen = std::make_shared<CountingObserver>();
        node->AddObserver(seen);
        RunTogether(
            [&](int) {
                node->Attach(store);
                node->Detach(store);
            },
            [&](int i) { store->ChangeData(DataChangeModify, QStringLiteral("root#a"), i, nullptr); });
        node->Attach(store);
        const int before = seen->calls;
        store->ChangeData(DataChangeModify, QStringLiteral("root#a"), -1, nullptr);
        EXPECT_EQ(seen->calls, before + 1) << "attached once, told once";
    }
}

TEST(NodeThreads, ARecordWrittenOnOneThreadWhileItsStoreRelaysIntoItFromAnother)
{
    for (int run = 0; run < 3; ++run) {
        auto store = std::make_shared<KytDataImpl>();
        auto record = std::make_shared<CounterRecord>();
        record->Attach(store);
        // The observer reads the record back, as a view does.
        auto reader = std::make_shared<CountingObserver>();
        std::atomic<int> reads{0};
        reader->onNotify = [&]() {
            QVariant value;
            if (record->GetData(QStringLiteral("root#value"), value))
                ++reads;
        };
        record->AddObserver(reader);
        RunTogether([&](int i) { record->ChangeData(DataChangeModify, QStringLiteral("root#value"), i, nullptr); },
                    [&](int i) { store->ChangeData(DataChangeModify, QStringLiteral("root#s"), i, nullptr); });
        EXPECT_GT(reads, 0);
    }
}

// A node that attaches itself to its source in its own constructor, before
// any shared pointer owns it (so Attach cannot take a keep-alive yet), and
// that its relays use: they go through its observer list and its counter.
class SelfAttachingNode final : public ObservableNode {
public:
    explicit SelfAttachingNode(const std::shared_ptr<IObservable>& source) { Attach(source); }
    void NotifyChange(const QString& id, ExtraChange* extra) override
    {
        ++relayed;
        ObservableNode::NotifyChange(id, extra);
    }
    std::atomic<int> relayed{0};
};

// Such nodes made, shared and dropped on one thread while the source
// notifies through them on another: the delivery keeps each node it reaches
// alive until it returns (the sanitizer build sees any use after free), and
// a node shared once it is made still hears what its source tells.
TEST(NodeLifetime, ANodeAttachedInItsOwnConstructorIsKeptAliveWhileAnotherThreadNotifiesThroughIt)
{
    auto store = std::make_shared<KytDataImpl>();
    auto slow = std::make_shared<CountingObserver>();
    slow->onNotify = [] { std::this_thread::yield(); };
    for (int run = 0; run < 3; ++run) {
        RunTogether(
            [&](int) {
                auto node = std::make_shared<SelfAttachingNode>(store);
                node->AddObserver(slow);
                std::this_thread::yield();
                node.reset();
            },
            [&](int i) { store->ChangeData(DataChangeModify, QStringLiteral("root#a"), i, nullptr); });
    }
    auto node = std::make_shared<SelfAttachingNode>(store);
    node->AddObserver(slow);
    const int before = slow->calls;
    store->ChangeData(DataChangeModify, QStringLiteral("root#a"), -1, nullptr);
    EXPECT_EQ(node->relayed, 1);
    EXPECT_EQ(slow->calls, before + 1);
}

// A record of two fields, each setter notifying under the field's own id.
class PairRecord : public KytData {
    Q_GADGET
    Q_PROPERTY(int value READ value WRITE setValue)
    Q_PROPERTY(int echo READ echo WRITE setEcho)

public:
    explicit PairRecord(const QString& name) : KytData(std::make_shared<DataIdImpl>(name, QString())) {}

    QString id(const char* field) const { return GetDataId()->CreateDataId(QLatin1String(field))->GetFullId(); }
    int value() const { return m_value; }
    void setValue(int value)
    {
        m_value = value;
        NotifyChange(id("value"), nullptr);
    }
    int echo() const { return m_echo; }
    void setEcho(int echo)
    {
        m_echo = echo;
        NotifyChange(id("echo"), nullptr);
    }

protected:
    const QMetaObject* metaObject() const override { return &staticMetaObject; }

private:
    int m_value = 0;
    int m_echo = 0;
};

// Acts on the notifications of one id only.
class FieldObserver : public IObserver {
public:
    explicit FieldObserver(const QString& field) : m_field(field) {}
    void NotifyChange(const QString& id, ExtraChange*) override
    {
        if (id == m_field && onNotify)
            onNotify();
    }
    std::function<void()> onNotify;

private:
    const QString m_field;
};

// Two records whose observers reach the other record, written on two
// threads: a write that held its record while its observers ran waited for
// the other record, whose write waited for this one.
TEST(NodeThreads, TwoRecordsWhoseObserversReachEachOtherWrittenOnTwoThreads)
{
    enum class Link { ObserversWriteTheOther, RelayedRecordReadBackWithItsSource };
    for (const Link link : {Link::RelayedRecordReadBackWithItsSource, Link::ObserversWriteTheOther}) {
        for (int run = 0; run < 3; ++run) {
            auto r = std::make_shared<PairRecord>(QStringLiteral("r"));
            auto s = std::make_shared<PairRecord>(QStringLiteral("s"));
            auto onR = std::make_shared<FieldObserver>(r->id("value"));
            auto onS = std::make_shared<FieldObserver>(s->id("value"));
            std::atomic<int> echoes{0};
            if (link == Link::ObserversWriteTheOther) {
                // Each record's observer writes the other record's echo
                // field; a change of echo sets off nothing more.
                onR->onNotify = [&]() {
                    QVariant value;
                    if (r->GetData(r->id("value"), value) && s->ChangeData(DataChangeModify, s->id("echo"), value, nullptr))
                        ++echoes;
                };
                onS->onNotify = [&]() {
                    QVariant value;
                    if (s->GetData(s->id("value"), value) && r->ChangeData(DataChangeModify, r->id("echo"), value, nullptr))
                        ++echoes;
                };
                r->AddObserver(onR);
                s->AddObserver(onS);
            } else {
                // r relays what s tells; r's observer reads both records back.
                r->Attach(s);
                onR->onNotify = [&]() {
                    QVariant value;
                    if (r->GetData(r->id("value"), value) && s->GetData(s->id("value"), value))
                        ++echoes;
                };
                r->AddObserver(onR);
            }
            RunTogether([&](int i) { r->ChangeData(DataChangeModify, r->id("value"), i, nullptr); },
                        [&](int i) { s->ChangeData(DataChangeModify, s->id("value"), -i, nullptr); });
            EXPECT_GT(echoes, 0);
            // Written on one thread once more, every observer has seen the
            // value it was told about.
            r->ChangeData(DataChangeModify, r->id("value"), 7, nullptr);
            s->ChangeData(DataChangeModify, s->id("value"), 8, nullptr);
            if (link == Link::ObserversWriteTheOther) {
                QVariant echo;
                ASSERT_TRUE(s->GetData(s->id("echo"), echo));
                EXPECT_EQ(echo.toInt(), 7);
                ASSERT_TRUE(r->GetData(r->id("echo"), echo));
                EXPECT_EQ(echo.toInt(), 8);
            }
        }
    }
}

// A node held by value inside an object that a shared pointer owns, handed
// out as an aliasing pointer to that owner (how a record exposes a
// sub-record it owns).
struct Holder {
    Node sub;
    CounterRecord record;
};

std::shared_ptr<ObservableNode> exposed(const std::shared_ptr<Holder>& holder)
{
    return std::shared_ptr<ObservableNode>(holder, &holder->sub);
}

// A chain of such nodes, longer than the relays that run nested: an observer
// in the nested part drops the holders further down while the relay into
// them is put off. The put-off relay finds its node alive (its owner kept)
// or finds it gone; it never reaches freed memory (the sanitizer build
// checks that).
TEST(NodeLifetime, APutOffRelayIntoANodeHeldByValueOutlivesItsDroppedOwner)
{
    constexpr int length = 79;
    for (int from = 60; from <= 68; ++from) {
        SCOPED_TRACE(from);
        auto source = std::make_shared<Node>();
        auto early = std::make_shared<RecordingObserver>(); // made before the chain
        std::vector<std::shared_ptr<Holder>> holders;
        for (int i = 0; i < length; ++i) {
            // Made by new, so that their memory goes with them.
            holders.push_back(std::shared_ptr<Holder>(new Holder));
            if (i == 0)
                holders[0]->sub.Attach(source);
            else
                holders[i]->sub.Attach(exposed(holders[i - 1]));
        }
        auto late = std::make_shared<RecordingObserver>(); // made after it
        const auto drop = [&holders, from](const QString&) {
            for (int i = from; i < length; ++i)
                holders[std::size_t(i)].reset();
        };
        early->onNotify = drop;
        late->onNotify = drop;
        holders[std::size_t(from - 2)]->sub.AddObserver(early);
        holders[std::size_t(from - 2)]->sub.AddObserver(late);
        auto before = std::make_shared<RecordingObserver>();
        holders[std::size_t(from - 1)]->sub.AddObserver(before);
        source->NotifyChange(QStringLiteral("root#x"), nullptr);
        EXPECT_EQ(before->calls.size(), 1u) << "the nodes still held are told";
        for (int i = from; i < length; ++i)
            EXPECT_FALSE(holders[std::size_t(i)]);
        source->NotifyChange(QStringLiteral("root#y"), nullptr);
        EXPECT_EQ(before->calls.size(), 2u);
    }
}

// A node held by value that nothing hands out: its first observer drops the
// owner (the last reference) while a second observer is still to come. The
// notification stops there; nothing of the freed node is touched.
TEST(NodeLifetime, AMemberNodeDestroyedByItsObserverIsTouchedNoMore)
{
    for (const bool record : {false, true}) {
        SCOPED_TRACE(record ? "a record written" : "a node relaying a store");
        auto store = std::make_shared<KytDataImpl>();
        std::shared_ptr<Holder> holder(new Holder);
        std::weak_ptr<Holder> watch = holder;
        ObservableNode& node = record ? static_cast<ObservableNode&>(holder->record) : holder->sub;
        node.Attach(store);
        auto first = std::make_shared<RecordingObserver>();
        auto second = std::make_shared<RecordingObserver>();
        first->onNotify = [&holder](const QString&) { holder.reset(); };
        second->onNotify = [&holder](const QString&) { holder.reset(); };
        node.AddObserver(first);
        node.AddObserver(second);
        if (record)
            EXPECT_TRUE(holder->record.ChangeData(DataChangeModify, QStringLiteral("root#value"), 5, nullptr));
        else
            store->ChangeData(DataChangeModify, QStringLiteral("root#a"), 1, nullptr);
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(first->calls.size() + second->calls.size(), 1u);
        store->ChangeData(DataChangeModify, QStringLiteral("root#a"), 2, nullptr);
        EXPECT_EQ(first->calls.size() + second->calls.size(), 1u);
    }
}

// A chain grown at its top, one new source at a time, and one grown at its
// bottom: each attach stays cheap however long the chain is, and a link from
// the far end back to the other end is still refused.
TEST(NodeCycles, LongChainsGrownAtEitherEndStillRefuseTheLinkThatClosesThem)
{
    constexpr int length = 20000;
    for (const bool atTop : {true, false}) {
        SCOPED_TRACE(atTop ? "grown at the top" : "grown at the bottom");
        std::vector<std::shared_ptr<Node>> chain{std::make_shared<Node>()};
        for (int i = 1; i < length; ++i) {
            auto added = std::make_shared<Node>();
            if (atTop)
                chain.back()->Attach(added); // the new node feeds the old top
            else
                added->Attach(chain.back());
            chain.push_back(added);
        }
        // With the chain grown at the top the last node made is its source.
        const std::shared_ptr<Node>& source = atTop ? chain.back() : chain.front();
        const std::shared_ptr<Node>& sink = atTop ? chain.front() : chain.back();
        auto seen = std::make_shared<RecordingObserver>();
        sink->AddObserver(seen);
        source->Attach(sink); // would close the chain into a ring
        sink->AddObserver(std::shared_ptr<Node>(source));
        source->NotifyChange(QStringLiteral("root#z"), nullptr);
        EXPECT_EQ(seen->calls.size(), 1u);
        // Detached links no longer count: the ring may be closed once the
        // chain is cut.
        chain[std::size_t(length / 2)]->Detach(chain[std::size_t(length / 2 + (atTop ? 1 : -1))]);
        source->Attach(sink);
        source->NotifyChange(QStringLiteral("root#z"), nullptr);
        EXPECT_EQ(seen->calls.size(), 1u) << "the cut chain no longer reaches the sink";
        sink->NotifyChange(QStringLiteral("root#w"), nullptr);
        EXPECT_EQ(seen->calls.size(), 2u);
    }
}

} // namespace

#include "node_lifetime_and_threads_test.moc"

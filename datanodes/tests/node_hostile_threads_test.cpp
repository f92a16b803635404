// Hosts that change the graph of nodes from two threads at once: nodes made,
// attached and dropped on one thread while a shared observable notifies on
// another, and two links that would close a ring made at the same moment.
#include <nodehive/kyt_data.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <vector>

using namespace Kyt;

namespace {

class Node final : public ObservableNode {};

class CountingObserver : public IObserver {
public:
    void NotifyChange(const QString&, ExtraChange*) override { ++calls; }
    std::atomic<int> calls{0};
};

// Runs the loops on threads of their own for a bounded time; threads that
// make no progress are reported and the program ends rather than hang.
void RunTogether(const std::vector<std::function<void(int)>>& bodies)
{
    std::vector<std::future<void>> runs;
    for (const auto& body : bodies)
        runs.push_back(std::async(std::launch::async, [body] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < end; ++i)
                body(i);
        }));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (auto& run : runs) {
        if (run.wait_until(limit) != std::future_status::ready) {
            std::fprintf(stderr, "threads made no progress for 30 s: deadlock or endless relay\n");
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    for (auto& run : runs)
        run.get();
}

// A node of one thread attached to a store that another thread writes, and
// dropped: the store may be calling through it at that very moment.
TEST(NodeHostileThreads, ANodeDroppedWhileAnotherThreadNotifiesThroughIt)
{
    auto store = std::make_shared<KytDataImpl>();
    RunTogether({[&](int) {
                     auto node = std::make_shared<Node>();
                     auto seen = std::make_shared<CountingObserver>();
                     node->AddObserver(seen);
                     node->Attach(store);
                 },
                 [&](int i) { store->ChangeData(DataChangeModify, QStringLiteral("a"), i, nullptr); }});
}

// Two links that together close a ring, made at the same moment on two
// threads: one of them must be refused, or a notification goes round for ever.
TEST(NodeHostileThreads, TwoHalvesOfARingLinkedAtOnceOnTwoThreads)
{
    auto a = std::make_shared<Node>();
    auto b = std::make_shared<Node>();
    auto seen = std::make_shared<CountingObserver>();
    a->AddObserver(seen);
    RunTogether({[&](int) {
                     b->Attach(a);
                     a->NotifyChange(QStringLiteral("x"), nullptr);
                     b->Detach(a);
                 },
                 [&](int) {
                     a->Attach(b);
                     b->NotifyChange(QStringLiteral("y"), nullptr);
                     a->Detach(b);
                 }});
}

} // namespace

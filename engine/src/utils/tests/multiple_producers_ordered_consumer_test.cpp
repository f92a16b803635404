// Tests of MultipleProducersOrderedConsumer: order, bounds and failures of the layer hand-off.
#include "utils/multiple_producers_ordered_consumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plyra
{
namespace
{

//! Counts live instances, so a test sees whether unconsumed items were freed.
struct Tracked
{
    static std::atomic<int> alive;
    std::int64_t index;
    explicit Tracked(std::int64_t index) : index(index) { ++alive; }
    ~Tracked() { --alive; }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
};
std::atomic<int> Tracked::alive{ 0 };

struct Observed
{
    std::mutex mutex;
    std::vector<std::int64_t> consumed;
    std::atomic<int> producer_calls{ 0 };
    std::atomic<int> consuming{ 0 };
    bool overlapped = false; //!< two consumers ran at once
    std::atomic<std::int64_t> in_flight{ 0 }; //!< produced, not yet consumed
    std::int64_t max_in_flight = 0;
};

/*!
 * Runs the hand-off over [first, end) on a pool of `threads` workers. Index
 * `slow` (when in range) takes `slow_ms` to produce, every other index none,
 * so later indices finish first.
 */
void runHandOff(Observed& observed, std::size_t threads, std::int64_t first, std::int64_t end, std::int64_t capacity, std::int64_t slow = INT64_MIN, int slow_ms = 0)
{
    ThreadPool pool(threads);
    auto produce = [&](std::int64_t index) {
        ++observed.producer_calls;
        if (index == slow)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
        }
        const std::int64_t now = ++observed.in_flight;
        {
            std::lock_guard<std::mutex> guard(observed.mutex);
            observed.max_in_flight = std::max(observed.max_in_flight, now);
        }
        return std::make_unique<Tracked>(index);
    };
    auto consume = [&](std::unique_ptr<Tracked> item) {
        if (++observed.consuming > 1)
        {
            observed.overlapped = true;
        }
        {
            std::lock_guard<std::mutex> guard(observed.mutex);
            observed.consumed.push_back(item->index);
        }
        --observed.in_flight;
        --observed.consuming;
    };
    MultipleProducersOrderedConsumer hand_off(first, end, produce, consume, capacity);
    hand_off.run(pool);
}

TEST(MultipleProducersOrderedConsumer, ConsumesEveryIndexOnceInOrderWithinTheCapacity)
{
    const struct
    {
        const char* name;
        std::size_t threads;
        std::int64_t first;
        std::int64_t end;
        std::int64_t capacity;
        std::int64_t slow;
    } cases[] = {
        { "no pool threads: the caller does everything", 0, 0, 20, 4, INT64_MIN },
        { "a later index finishes first", 4, 0, 40, 8, 0 },
        { "raft layers start below zero", 3, -5, 10, 4, -5 },
        { "a slow item holds the ring full", 4, 0, 30, 3, 2 },
        { "a capacity below one counts as one", 2, 0, 10, 0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Observed observed;
        runHandOff(observed, c.threads, c.first, c.end, c.capacity, c.slow, 30);
        std::vector<std::int64_t> expected;
        for (std::int64_t index = c.first; index < c.end; ++index)
        {
            expected.push_back(index);
        }
        EXPECT_EQ(observed.consumed, expected);
        EXPECT_FALSE(observed.overlapped);
        EXPECT_LE(observed.max_in_flight, std::max<std::int64_t>(c.capacity, 1));
        EXPECT_EQ(Tracked::alive.load(), 0);
    }
}

TEST(MultipleProducersOrderedConsumer, AnEmptyRangeCallsNothing)
{
    for (const std::int64_t end : { 5, 2 })
    {
        Observed observed;
        runHandOff(observed, 2, 5, end, 4);
        EXPECT_EQ(observed.producer_calls.load(), 0);
        EXPECT_TRUE(observed.consumed.empty());
    }
}

TEST(MultipleProducersOrderedConsumer, AFailureStopsEveryWorkerFreesTheItemsAndReachesTheCaller)
{
    const struct
    {
        const char* name;
        bool producer_throws;
        std::size_t threads;
    } cases[] = {
        { "producer on a busy pool", true, 4 },
        { "producer without pool threads", true, 0 },
        { "consumer on a busy pool", false, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ThreadPool pool(c.threads);
        std::atomic<int> produced{ 0 };
        std::vector<std::int64_t> consumed;
        auto produce = [&](std::int64_t index) {
            ++produced;
            if (c.producer_throws && index == 7)
            {
                throw std::runtime_error("layer 7");
            }
            return std::make_unique<Tracked>(index);
        };
        auto consume = [&](std::unique_ptr<Tracked> item) {
            if (! c.producer_throws && item->index == 7)
            {
                throw std::runtime_error("layer 7");
            }
            consumed.push_back(item->index);
        };
        MultipleProducersOrderedConsumer hand_off(0, 1000, produce, consume, 16);
        try
        {
            hand_off.run(pool);
            ADD_FAILURE() << "no exception reached the caller";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "layer 7");
        }
        // Nothing past the failure is consumed, claiming stops soon after it,
        // and every item made but never consumed is freed.
        for (std::size_t position = 0; position < consumed.size(); ++position)
        {
            EXPECT_EQ(consumed[position], static_cast<std::int64_t>(position));
        }
        EXPECT_LE(consumed.size(), 7u);
        EXPECT_LT(produced.load(), 7 + 16 + static_cast<int>(c.threads) + 2);
        EXPECT_EQ(Tracked::alive.load(), 0);
    }
}

TEST(MultipleProducersOrderedConsumer, ThePoolStaysUsableAfterAFailure)
{
    ThreadPool pool(3);
    auto fail = [](std::int64_t) -> int { throw std::runtime_error("bad layer"); };
    MultipleProducersOrderedConsumer failing(0, 50, fail, [](int) {}, 8);
    EXPECT_THROW(failing.run(pool), std::runtime_error);

    std::vector<std::int64_t> consumed;
    MultipleProducersOrderedConsumer next(0, 50, [](std::int64_t index) { return index; }, [&](std::int64_t index) { consumed.push_back(index); }, 8);
    next.run(pool);
    ASSERT_EQ(consumed.size(), 50u);
    EXPECT_EQ(consumed.back(), 49);
}

} // namespace
} // namespace plyra

namespace plyra
{
namespace
{

TEST(MultipleProducersOrderedConsumer, EveryThreadKeepsProducingWhileTheRingFillsAndEmpties)
{
    // Four producers (three pool threads and the caller), room for twelve
    // items: once running, the four produce side by side to the end. A
    // producer that waited for room must be woken for every slot consumed.
    ThreadPool pool(3);
    std::atomic<int> running{ 0 };
    std::mutex mutex;
    std::vector<int> running_at_start;
    auto produce = [&](std::int64_t index)
    {
        const int now = ++running;
        {
            std::lock_guard<std::mutex> guard(mutex);
            running_at_start.push_back(now);
        }
        // Every eighth item is slow, so later items wait in the ring for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(index % 8 == 0 ? 30 : 2));
        --running;
        return index;
    };
    auto consume = [](std::int64_t) {};
    MultipleProducersOrderedConsumer hand_off(0, 400, produce, consume, 12);
    hand_off.run(pool);
    ASSERT_EQ(running_at_start.size(), 400u);
    // Past the start, most items begin beside three others.
    int full = 0;
    for (std::size_t i = 100; i < running_at_start.size(); ++i)
    {
        full += running_at_start[i] == 4 ? 1 : 0;
    }
    EXPECT_GT(full, 150) << "of 300 items, " << full << " started with all four producers at work";
}

} // namespace
} // namespace plyra

// Tests of the thread pool, parallel_for and carrying exceptions out of parallel work.
#include "utils/exception_capture.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace plyra
{
namespace
{

// Runs parallel_for and counts how often each index of [from, to) was visited.
std::vector<int> visits(ThreadPool& pool, int64_t from, int64_t to, int64_t step, std::size_t chunks_per_worker)
{
    // The counters are atomic because bodies may run on several threads at once. A reversed range
    // gets size 0, as a negative difference cast to size_t would ask for a huge vector.
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(to > from ? to - from : 0));
    std::atomic<int> outside{ 0 };
    parallel_for<int64_t>(
        pool,
        from,
        to,
        [&](int64_t i) {
            // A stray index is counted rather than used, because it would write outside the
            // vector.
            if (i < from || i >= to)
            {
                ++outside;
                return;
            }
            ++seen[static_cast<std::size_t>(i - from)];
        },
        step,
        chunks_per_worker);
    EXPECT_EQ(outside, 0);
    // Atomics cannot be copied, so the range constructor reads each one into a plain int.
    return std::vector<int>(seen.begin(), seen.end());
}

TEST(ParallelFor, RunsEveryIndexOnceForOddRangesStepsAndWorkerCounts)
{
    struct Range
    {
        int64_t from;
        int64_t to;
        int64_t step;
        std::size_t chunks_per_worker;
    };
    // The odd cases include a step of 50 over 37 indices, which visits only index 3, zero chunks
    // per worker, and steps of 0 and -4.
    const Range ranges[] = {
        { 0, 10, 1, 8 }, { 0, 1000, 1, 8 }, { 0, 100, 3, 8 }, { -7, 13, 2, 8 }, { 5, 6, 1, 8 },
        { 0, 997, 7, 1 }, { 3, 40, 50, 8 }, { 0, 33, 1, 0 }, { 0, 12, 0, 8 }, { 0, 12, -4, 8 },
    };
    // With 0 workers the calling thread has to run the whole loop itself.
    for (std::size_t workers : { 0u, 1u, 3u, 7u })
    {
        ThreadPool pool(workers);
        for (const Range& r : ranges)
        {
            SCOPED_TRACE(testing::Message() << workers << " workers, [" << r.from << ", " << r.to << ") step " << r.step);
            const std::vector<int> seen = visits(pool, r.from, r.to, r.step, r.chunks_per_worker);
            const int64_t step = r.step < 1 ? 1 : r.step; // a step below 1 counts as 1
            for (int64_t i = r.from; i < r.to; ++i)
            {
                // Steps count from the start of the range, not from zero: [-7, 13) with step 2
                // visits -7, -5 and so on up to 11, and the indices between must stay at 0.
                EXPECT_EQ(seen[static_cast<std::size_t>(i - r.from)], (i - r.from) % step == 0 ? 1 : 0) << "index " << i;
            }
        }
    }
}

TEST(ParallelFor, AnEmptyOrReversedRangeNeverRunsTheBody)
{
    ThreadPool pool(2);
    int calls = 0;
    parallel_for<int>(pool, 5, 5, [&](int) { ++calls; });
    parallel_for<int>(pool, 9, 2, [&](int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(ParallelFor, ReachesTheEndsOfTheIndexTypeWithoutOverflow)
{
    ThreadPool pool(3);
    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    std::atomic<int> calls{ 0 };
    std::atomic<int64_t> last{ 0 };
    // The last index is top - 1, and adding the step of 3 to it would overflow int64_t, so the
    // loop cannot find its end by stepping past it.
    parallel_for<int64_t>(
        pool, top - 10, top, [&](int64_t i) {
            ++calls;
            int64_t seen = last.load();
            // Keeps the largest index seen. A failed exchange reloads seen, so the loop ends once
            // this thread stores i or another has stored something at least as large.
            while (i > seen && ! last.compare_exchange_weak(seen, i))
            {
            }
        },
        3);
    EXPECT_EQ(calls, 4); // top-10, top-7, top-4, top-1
    EXPECT_EQ(last, top - 1);

    std::atomic<int> unsigned_calls{ 0 };
    constexpr uint64_t utop = std::numeric_limits<uint64_t>::max();
    // Visits utop - 5, utop - 3 and utop - 1; one more step of 2 would wrap round to 0 and look
    // like an index below the end.
    parallel_for<uint64_t>(pool, utop - 5, utop, [&](uint64_t) { ++unsigned_calls; }, uint64_t{ 2 });
    EXPECT_EQ(unsigned_calls, 3);
}

TEST(ParallelFor, AThrowingBodyReachesTheCallerAfterTheLoop)
{
    for (std::size_t workers : { 0u, 3u })
    {
        ThreadPool pool(workers);
        std::atomic<int> calls{ 0 };
        EXPECT_THROW(parallel_for<int>(pool, 0, 100, [&](int i) {
                         ++calls;
                         // Ten bodies throw (3, 13, up to 93), yet the caller gets a single
                         // exception and the other indices still run.
                         if (i % 10 == 3)
                         {
                             throw std::runtime_error("body failed");
                         }
                     }),
                     std::runtime_error);
        EXPECT_EQ(calls, 100); // every chunk still ran and counted down
        // The pool is still usable afterwards.
        std::atomic<int> after{ 0 };
        parallel_for<int>(pool, 0, 50, [&](int) { ++after; });
        EXPECT_EQ(after, 50);
    }
}

TEST(ParallelFor, NestedLoopsInsideTasksFinish)
{
    ThreadPool pool(2);
    std::atomic<int> inner{ 0 };
    // Both workers can be inside outer bodies at once, so an inner loop must finish without
    // counting on a free worker; 16 times 16 bodies make 256.
    parallel_for<int>(pool, 0, 16, [&](int) { parallel_for<int>(pool, 0, 16, [&](int) { ++inner; }); });
    EXPECT_EQ(inner, 256);
}

TEST(ThreadPool, TheProcessWidePoolIsStartedOnceAndKept)
{
    std::unique_ptr<ThreadPool>& slot = getThreadPool();
    startThreadPool(slot);
    ASSERT_TRUE(slot);
    ThreadPool* first = slot.get();
    // A second start must leave the existing pool in place, hence the comparison of the raw
    // pointers.
    startThreadPool(getThreadPool());
    EXPECT_EQ(getThreadPool().get(), first);

    std::atomic<int> calls{ 0 };
    parallel_for<int>(0, 37, [&](int) { ++calls; });
    EXPECT_EQ(calls, 37);
}

TEST(ThreadPool, ShutdownRunsTasksStillQueued)
{
    int ran = 0;
    {
        // Without workers nothing takes the tasks while the pool lives, so both must run during
        // its destruction at the end of this block.
        ThreadPool pool(0);
        // Declared after the pool and so destroyed before it: the lock is no longer held when the
        // pool's destructor runs.
        ThreadPool::lock_t held = pool.lock();
        pool.push([&](ThreadPool::lock_t&) { ++ran; });
        pool.push([&](ThreadPool::lock_t&) { ++ran; });
    }
    EXPECT_EQ(ran, 2);
}

TEST(ExceptionCapture, CarriesTheFirstExceptionOutOfAnOpenMPRegion)
{
    ExceptionCapture capture;
    std::atomic<int> calls{ 0 };
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 64; ++i)
    {
        // An exception must not leave the body of an OpenMP loop, so run has to stop it inside the
        // iteration and keep it for the thread that calls rethrowIfCaught.
        capture.run([&] {
            ++calls;
            if (i % 16 == 5)
            {
                throw std::out_of_range("index " + std::to_string(i));
            }
        });
    }
    EXPECT_EQ(calls, 64);
    EXPECT_TRUE(capture.caught());
    EXPECT_THROW(capture.rethrowIfCaught(), std::out_of_range);
    EXPECT_NO_THROW(capture.rethrowIfCaught()); // handed over once
}

TEST(ThreadPool, CostliestFirstRunsEveryIndexOnceHeaviestFirst)
{
    // No workers: the caller runs the tasks in the order they were queued.
    getThreadPool() = std::make_unique<ThreadPool>(0);
    const std::vector<uint64_t> costs{ 3, 0, 9, 3, 7, 1 };
    std::vector<size_t> order;
    parallel_for_costliest_first(costs, [&](size_t index) { order.push_back(index); });
    // Cost 9 is at index 2 and 7 at index 4; the two costs of 3 keep their index order, 0 before
    // 3; then come 1 at index 5 and 0 at index 1.
    EXPECT_EQ(order, (std::vector<size_t>{ 2, 4, 0, 3, 5, 1 }));
    getThreadPool() = std::make_unique<ThreadPool>(7);
    std::vector<std::atomic<int>> seen(1000);
    // Equal costs leave nothing to sort by, so this checks only that seven workers and the caller
    // share out the indices without loss or repeat.
    parallel_for_costliest_first(std::vector<uint64_t>(1000, 5), [&](size_t index) { ++seen[index]; });
    for (const std::atomic<int>& count : seen)
    {
        EXPECT_EQ(count, 1);
    }
    parallel_for_costliest_first({}, [&](size_t) { ADD_FAILURE() << "nothing to run"; });
    // Destroys the pool this test put in the process-wide slot, so its workers do not outlive the
    // test.
    getThreadPool().reset();
}

} // namespace
} // namespace plyra

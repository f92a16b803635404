// ThreadPool and parallel_for: the engine's own worker threads and the loop
// that spreads chunks of an index range over them.
#pragma once

#include "utils/exception_capture.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace plyra
{

/*!
 * A queue of tasks and the workers that run them. A task is called with the
 * pool's mutex locked through the lock it receives and must return with it
 * locked; it unlocks while it works. A thread that waits for its own parallel
 * work runs queued tasks meanwhile (work_while), so loops nested in tasks
 * never wait idly for a worker that waits for them.
 */
class ThreadPool
{
public:
    using lock_t = std::unique_lock<std::mutex>;
    using task_t = std::function<void(lock_t&)>;

    //! Starts the workers; throws std::system_error when a thread cannot start.
    explicit ThreadPool(std::size_t worker_count);

    //! Shuts down: runs every task still queued, then joins the workers.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    //! Locks the pool's mutex.
    lock_t lock()
    {
        return lock_t(mutex);
    }

    //! With the mutex held by the caller: queues a task and wakes one worker.
    void push(task_t task);

    /*!
     * With the mutex held: runs tasks from the front of the queue on the
     * calling thread while the predicate holds and the queue is not empty.
     * Never waits.
     */
    template<typename Predicate>
    void work_while(lock_t& held, Predicate predicate)
    {
        while (predicate() && ! tasks.empty())
        {
            task_t task = std::move(tasks.front());
            tasks.pop_front();
            task(held);
        }
    }

    //! The number of worker threads (the caller of a loop is one more).
    std::size_t thread_count() const
    {
        return threads.size();
    }

private:
    std::mutex mutex; // guards tasks and running, and the counters of parallel_for calls
    std::condition_variable condition; // workers wait on it for tasks
    std::deque<task_t> tasks;
    std::vector<std::thread> threads;
    bool running = true;

    //! Each worker: take tasks front first until shutdown has emptied the queue.
    void worker();
};

/*!
 * The process-wide pool slot: empty until startThreadPool fills it; a pool in
 * it is shut down and deleted when the library is unloaded (or the process
 * ends).
 */
std::unique_ptr<ThreadPool>& getThreadPool();

/*!
 * Fills the slot with a pool of enginePoolWorkerCount() workers unless it
 * already holds one (which then stays as it is). Throws std::system_error
 * when a worker cannot start.
 */
void startThreadPool(std::unique_ptr<ThreadPool>& slot);

/*!
 * body(i) for i = from, from + step_size, ... below to, in chunks spread over
 * the pool and the calling thread; returns when all have run. A step size
 * below 1 counts as 1. chunks_per_worker (at least 1) bounds the chunks to
 * (workers + 1) × chunks_per_worker. The order in which chunks run is not
 * fixed.
 *
 * An exception thrown by a body does not leave the pool thread: the first
 * one is kept, every chunk still counts down, and it is rethrown here on the
 * calling thread once the loop is over.
 */
template<typename Index, typename Body>
void parallel_for(ThreadPool& pool, Index from, Index to, Body&& body, Index step_size = 1, std::size_t chunks_per_worker = 8)
{
    static_assert(std::is_integral_v<Index>, "parallel_for runs over integer indices");
    if (! (from < to))
    {
        return;
    }
    if (step_size < 1)
    {
        step_size = 1;
    }
    chunks_per_worker = std::max<std::size_t>(chunks_per_worker, 1);

    // All arithmetic in unsigned offsets from `from`: to - from may not fit
    // a signed index, and no step may overflow near the end of the range.
    const uint64_t span = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
    const uint64_t step = static_cast<uint64_t>(step_size);
    const uint64_t steps = span / step + (span % step != 0 ? 1 : 0);
    const uint64_t chunk_limit = static_cast<uint64_t>(pool.thread_count() + 1) * chunks_per_worker;
    const uint64_t chunks = std::min(steps, chunk_limit);
    const uint64_t steps_per_chunk = steps / chunks + (steps % chunks != 0 ? 1 : 0);
    // A chunk longer than the span is the whole span (and may not overflow).
    const uint64_t chunk_length = steps_per_chunk > span / step ? span : step * steps_per_chunk;
    uint64_t remaining = span / chunk_length + (span % chunk_length != 0 ? 1 : 0);

    ExceptionCapture capture;
    std::condition_variable done;
    auto run_chunk = [&, from](uint64_t begin, uint64_t end) {
        for (uint64_t offset = begin; offset < end;)
        {
            const Index index = static_cast<Index>(static_cast<uint64_t>(from) + offset);
            capture.run([&] { body(index); });
            if (step >= end - offset)
            {
                break;
            }
            offset += step;
        }
    };

    ThreadPool::lock_t held = pool.lock();
    for (uint64_t begin = 0;;)
    {
        const uint64_t end = chunk_length >= span - begin ? span : begin + chunk_length;
        pool.push([&, begin, end](ThreadPool::lock_t& task_lock) {
            task_lock.unlock();
            run_chunk(begin, end);
            task_lock.lock();
            // Woken while the mutex is held, so the waiting caller cannot
            // return and drop `done` before this call is over.
            if (--remaining == 0)
            {
                done.notify_all();
            }
        });
        if (end == span)
        {
            break;
        }
        begin = end;
    }
    pool.work_while(held, [&] { return remaining > 0; });
    done.wait(held, [&] { return remaining == 0; });
    held.unlock();
    capture.rethrowIfCaught();
}

//! parallel_for on the process-wide pool, which is started if it does not exist yet.
template<typename Index, typename Body>
void parallel_for(Index from, Index to, Body&& body, Index step_size = 1, std::size_t chunks_per_worker = 8)
{
    std::unique_ptr<ThreadPool>& slot = getThreadPool();
    if (! slot)
    {
        startThreadPool(slot);
    }
    parallel_for(*slot, from, to, std::forward<Body>(body), step_size, chunks_per_worker);
}

/*!
 * body(i) for every index of costs, each index a task of its own, the
 * costliest first (equal costs in index order). For loops whose few heavy
 * indices would otherwise share one chunk and keep one thread busy long
 * after the others are done. The order in which bodies run is not fixed;
 * each body must write only what belongs to its index.
 */
template<typename Body>
void parallel_for_costliest_first(const std::vector<uint64_t>& costs, Body&& body)
{
    std::vector<std::size_t> order(costs.size());
    for (std::size_t index = 0; index < order.size(); ++index)
    {
        order[index] = index;
    }
    std::stable_sort(order.begin(), order.end(), [&costs](std::size_t a, std::size_t b) { return costs[a] > costs[b]; });
    parallel_for<std::size_t>(
        0, order.size(), [&](std::size_t position) { body(order[position]); }, 1, std::max<std::size_t>(order.size(), 1));
}

} // namespace plyra

// MultipleProducersOrderedConsumer: items produced in parallel on the thread
// pool, consumed one at a time strictly in index order.
#pragma once

#include "utils/thread_pool.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace plyra
{

/*!
 * Runs \p Producer for every index of [first, end) on the pool's threads and
 * the calling thread at once and hands the items to \p Consumer one at a
 * time, in increasing index order, each exactly once.
 *
 * There is no consumer thread: the worker that produces the item next in
 * order takes over consuming and consumes every following item that is
 * already there, then goes back to producing. At most `capacity` items are
 * claimed ahead of the oldest unconsumed one, which bounds the memory held
 * by finished but unconsumed items.
 *
 * Counters and ring slots are guarded by the pool's mutex; items are produced
 * and consumed with the mutex released. Negative indices are fine.
 *
 * Failures: an exception thrown by the producer or the consumer is caught on
 * the thread that raised it; the first one is kept, no further index is
 * claimed and no further item consumed, every waiting producer is woken, and
 * once every worker has left, the unconsumed items are destroyed (so an
 * owning item type frees what it holds) and the exception is rethrown from
 * run on the calling thread.
 *
 * One object serves one range: construct, run once, destroy.
 */
template<typename Producer, typename Consumer>
class MultipleProducersOrderedConsumer
{
public:
    using Item = std::decay_t<std::invoke_result_t<Producer&, std::int64_t>>;

    /*!
     * \param capacity Largest number of items produced but not yet consumed;
     * a value below 1 counts as 1.
     */
    MultipleProducersOrderedConsumer(std::int64_t first_index, std::int64_t end_index, Producer producer, Consumer consumer, std::int64_t capacity)
        : producer(std::move(producer))
        , consumer(std::move(consumer))
        , capacity(capacity < 1 ? 1 : capacity)
        , ring(static_cast<size_t>(this->capacity))
        , end_index(end_index)
        , next_to_produce(first_index)
        , next_to_consume(first_index)
        , consumer_turn(first_index)
    {
    }

    MultipleProducersOrderedConsumer(const MultipleProducersOrderedConsumer&) = delete;
    MultipleProducersOrderedConsumer& operator=(const MultipleProducersOrderedConsumer&) = delete;

    /*!
     * Produces and consumes every index; returns when all are consumed, or
     * rethrows the first failure once every worker has left this object.
     */
    void run(ThreadPool& pool)
    {
        if (next_to_produce >= end_index)
        {
            return;
        }
        ThreadPool::lock_t held = pool.lock();
        active_workers = static_cast<std::int64_t>(pool.thread_count()) + 1;
        for (std::int64_t task = 0; task + 1 < active_workers; ++task)
        {
            pool.push([this](ThreadPool::lock_t& task_lock) { produceAndConsume(task_lock); });
        }
        produceAndConsume(held);
        // Tasks that no pool thread has picked up yet (all busy elsewhere)
        // run here: waiting for them idly could wait forever.
        pool.work_while(held, [this] { return active_workers > 0; });
        workers_done.wait(held, [this] { return active_workers == 0; });
        std::exception_ptr pending = failure;
        failure = nullptr;
        held.unlock();

        // Every worker has left: what is still in the ring was never consumed.
        for (std::optional<Item>& slot : ring)
        {
            slot.reset();
        }
        if (pending)
        {
            std::rethrow_exception(pending);
        }
    }

private:
    std::int64_t active_workers = 0; //!< workers that have not finished yet
    std::condition_variable workers_done; //!< signalled when the last worker finishes
    Producer producer;
    Consumer consumer;
    std::int64_t capacity;
    std::vector<std::optional<Item>> ring; //!< slot of index i: i mod capacity, non-negative
    std::int64_t end_index;
    std::int64_t next_to_produce;
    std::int64_t next_to_consume;
    std::int64_t consumer_turn; //!< the worker that produces this index takes over consuming
    std::condition_variable space_free; //!< producers wait on it while the ring is full
    std::exception_ptr failure; //!< the first exception of any worker
    bool stopping = false; //!< set with the first failure: claim and consume nothing more

    std::optional<Item>& slotOf(std::int64_t index)
    {
        std::int64_t remainder = index % capacity;
        if (remainder < 0)
        {
            remainder += capacity;
        }
        return ring[static_cast<size_t>(remainder)];
    }

    //! With the lock held: keeps the first failure and stops every worker.
    void fail(std::exception_ptr exception)
    {
        if (! failure)
        {
            failure = std::move(exception);
        }
        stopping = true;
        space_free.notify_all();
    }

    //! The worker loop; the lock is held on entry and on return.
    void produceAndConsume(ThreadPool::lock_t& held)
    {
        while (! stopping)
        {
            // Claim an index.
            const std::int64_t index = next_to_produce;
            if (index >= end_index)
            {
                break;
            }
            if (index - next_to_consume >= capacity)
            {
                space_free.wait(held);
                continue;
            }
            next_to_produce = index + 1;

            held.unlock();
            std::optional<Item> item;
            std::exception_ptr raised;
            try
            {
                item.emplace(producer(index));
            }
            catch (...)
            {
                raised = std::current_exception();
            }
            if (raised)
            {
                item.reset(); // nothing was made, but never destroy an item under the lock
            }
            held.lock();
            if (raised)
            {
                fail(std::move(raised));
                break;
            }
            if (stopping)
            {
                // Another worker failed: this item is never consumed.
                held.unlock();
                item.reset();
                held.lock();
                break;
            }
            slotOf(index) = std::move(item);
            if (index != consumer_turn)
            {
                continue; // an earlier item is still missing; its producer consumes this one
            }
            consumeReady(held);
        }
        // Wake every waiting producer, so that each sees there is nothing left.
        space_free.notify_all();
        if (--active_workers == 0)
        {
            workers_done.notify_all();
        }
    }

    //! With the lock held: consumes items in order while the next one is there.
    void consumeReady(ThreadPool::lock_t& held)
    {
        std::int64_t index = next_to_consume;
        while (! stopping && slotOf(index).has_value())
        {
            std::optional<Item> taken = std::move(slotOf(index));
            slotOf(index).reset();
            held.unlock();
            std::exception_ptr raised;
            try
            {
                consumer(std::move(*taken));
            }
            catch (...)
            {
                raised = std::current_exception();
            }
            taken.reset(); // whatever the consumer left is freed outside the lock
            held.lock();
            if (raised)
            {
                fail(std::move(raised));
                return;
            }
            next_to_consume = index + 1;
            // Each consumed item frees one slot: wake one waiting producer for
            // it. Waking only while the ring looked full lost the wake-ups of
            // slots freed before a woken producer had claimed its own, and
            // the producers dwindled to two or three.
            space_free.notify_one();
            ++index;
        }
        consumer_turn = index; // the producer of this index continues consuming
    }
};

//! Deduces the template arguments from the callables.
template<typename Producer, typename Consumer>
MultipleProducersOrderedConsumer(std::int64_t, std::int64_t, Producer, Consumer, std::int64_t) -> MultipleProducersOrderedConsumer<Producer, Consumer>;

} // namespace plyra

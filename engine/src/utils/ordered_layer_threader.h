// GcodeLayerThreader: hands items produced per index to a consumer strictly
// in index order; the command-line build's layer hand-off.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plyra
{

/*!
 * Produces the item of each index from start to end - 1 and consumes every
 * item exactly once, in index order. The owner calls step() until finished();
 * with one caller the steps alternate: produce index i, consume it, produce
 * i + 1, and so on.
 *
 * Item is what produce returns (the writer uses LayerPlan pointers); an
 * "empty" item such as a null pointer is consumed in its turn like any other.
 *
 * Not thread-safe: the command-line build calls step from one thread only and
 * takes no lock. Breaking one of the ordering invariants is a programming
 * fault and throws std::logic_error.
 */
template<typename Item>
class GcodeLayerThreader
{
public:
    using Produce = std::function<Item(int)>;
    using Consume = std::function<void(Item)>;

    //! How long step waits when the maximum number of items is in flight and none is due.
    static constexpr std::chrono::milliseconds idle_wait{ 500 };

    /*!
     * \param start_item_index first index (negative for raft layers)
     * \param end_item_index one past the last index; an end below the start
     * counts as an empty range
     * \param max_active_tasks items that may be produced and not yet consumed;
     * at least 1 is used so the run can always move on
     */
    GcodeLayerThreader(int start_item_index, int end_item_index, int max_active_tasks, Produce produce, Consume consume)
        : start_item_index(start_item_index)
        , end_item_index(end_item_index < start_item_index ? start_item_index : end_item_index)
        , item_count(checkedCount(start_item_index, this->end_item_index))
        , max_active_tasks(max_active_tasks < 1 ? 1 : max_active_tasks)
        , produce(std::move(produce))
        , consume(std::move(consume))
        , produced_items(static_cast<std::size_t>(item_count))
        , last_produced_index(start_item_index - 1)
    {
    }

    /*!
     * One step of work: consume the item that is due, else produce the next
     * index while fewer than the maximum are in flight, else wait idle_wait.
     */
    void step()
    {
        if (index_to_consume)
        {
            const int slot = *index_to_consume;
            index_to_consume.reset();
            if (slot >= 0)
            {
                if (slot != last_consumed_slot + 1)
                {
                    throw std::logic_error("GcodeLayerThreader: slot " + std::to_string(slot) + " consumed out of order");
                }
                std::optional<Item>& held = produced_items[static_cast<std::size_t>(slot)];
                Item item = std::move(*held);
                held.reset();
                consume(std::move(item));
                last_consumed_slot = slot;
                const int next = slot + 1;
                if (next < item_count && produced_items[static_cast<std::size_t>(next)])
                {
                    markForConsumption(next);
                }
                if (active_task_count <= 0)
                {
                    throw std::logic_error("GcodeLayerThreader: active task count below zero");
                }
                --active_task_count;
                return;
            }
        }
        if (active_task_count < max_active_tasks)
        {
            // Once the last index is produced there is nothing left to start;
            // counting a task for an index past the end would only fill the
            // slots until a later step waited for nothing.
            if (last_produced_index >= end_item_index - 1)
            {
                return;
            }
            ++last_produced_index;
            ++active_task_count;
            const int slot = last_produced_index - start_item_index;
            produced_items[static_cast<std::size_t>(slot)].emplace(produce(last_produced_index));
            if (slot == last_consumed_slot + 1)
            {
                markForConsumption(slot);
            }
            return;
        }
        std::this_thread::sleep_for(idle_wait);
    }

    //! Whether every index is produced and no item is due: the owner's loop condition.
    bool finished() const
    {
        return last_produced_index >= end_item_index - 1 && ! index_to_consume;
    }

    //! Steps until finished.
    void run()
    {
        while (! finished())
        {
            step();
        }
    }

private:
    static int checkedCount(int start, int end)
    {
        const long long count = static_cast<long long>(end) - start;
        if (count > 100000000LL)
        {
            throw std::length_error("GcodeLayerThreader: " + std::to_string(count) + " items is more than one run can hold");
        }
        return static_cast<int>(count);
    }

    void markForConsumption(int slot)
    {
        if (index_to_consume)
        {
            throw std::logic_error("GcodeLayerThreader: two slots marked for consumption");
        }
        index_to_consume = slot;
    }

    const int start_item_index;
    const int end_item_index;
    const int item_count;
    const int max_active_tasks;
    Produce produce;
    Consume consume;
    std::vector<std::optional<Item>> produced_items; //!< slot = index - start; empty once consumed
    int last_produced_index; //!< absolute index
    std::optional<int> index_to_consume; //!< the slot that is due, if any
    int last_consumed_slot = -1;
    int active_task_count = 0;
};

} // namespace plyra

// ThreadPool and parallel_for: the engine's own worker threads and the loop
// that spreads chunks of an index range over them.
#include "utils/thread_pool.h"

#include "utils/engine_build.h"

namespace plyra
{

ThreadPool::ThreadPool(std::size_t worker_count)
{
    threads.reserve(worker_count);
    try
    {
        for (std::size_t i = 0; i < worker_count; ++i)
        {
            threads.emplace_back([this] { worker(); });
        }
    }
    catch (...)
    {
        // The destructor will not run: stop the workers already started.
        {
            lock_t held(mutex);
            running = false;
        }
        condition.notify_all();
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    lock_t held(mutex);
    running = false;
    condition.notify_all();
    work_while(held, [] { return true; });
    held.unlock();
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    threads.clear();
}

void ThreadPool::push(task_t task)
{
    tasks.push_back(std::move(task));
    condition.notify_one();
}

void ThreadPool::worker()
{
    lock_t held(mutex);
    while (true)
    {
        condition.wait(held, [this] { return ! tasks.empty() || ! running; });
        if (tasks.empty())
        {
            break;
        }
        task_t task = std::move(tasks.front());
        tasks.pop_front();
        task(held);
    }
}

std::unique_ptr<ThreadPool>& getThreadPool()
{
    static std::unique_ptr<ThreadPool> slot;
    return slot;
}

void startThreadPool(std::unique_ptr<ThreadPool>& slot)
{
    if (slot)
    {
        return;
    }
    slot = std::make_unique<ThreadPool>(enginePoolWorkerCount());
}

} // namespace plyra

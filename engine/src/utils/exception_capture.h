// ExceptionCapture: carries the first exception of parallel work back to the
// thread that started it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace plyra
{

/*!
 * An exception must never leave an OpenMP region or a pool task: it would end
 * the process. Every parallel loop of the engine therefore runs its body
 * through one ExceptionCapture and calls rethrowIfCaught on the calling
 * thread after the loop:
 *
 *     ExceptionCapture capture;
 *     #pragma omp parallel for
 *     for (int i = 0; i < n; ++i)
 *         capture.run([&] { work(i); });
 *     capture.rethrowIfCaught();
 *
 * Only the first exception is kept; later ones are dropped. Bodies after the
 * first failure still run unless they check caught() themselves.
 */
class ExceptionCapture
{
public:
    //! Runs the callable; an exception is kept (the first only), never thrown.
    template<typename Callable>
    void run(Callable&& callable) noexcept
    {
        try
        {
            callable();
        }
        catch (...)
        {
            keep(std::current_exception());
        }
    }

    //! Whether any run has thrown so far. Safe to ask from any thread.
    bool caught() const noexcept
    {
        return has_exception.load(std::memory_order_acquire);
    }

    //! Rethrows the first caught exception; call once the parallel work is over.
    void rethrowIfCaught()
    {
        std::exception_ptr pending;
        {
            std::lock_guard<std::mutex> guard(mutex);
            pending = first;
            first = nullptr;
            has_exception.store(false, std::memory_order_release);
        }
        if (pending)
        {
            std::rethrow_exception(pending);
        }
    }

private:
    void keep(std::exception_ptr exception) noexcept
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (! first)
        {
            first = exception;
            has_exception.store(true, std::memory_order_release);
        }
    }

    std::mutex mutex; // guards first
    std::exception_ptr first;
    std::atomic<bool> has_exception{ false };
};

} // namespace plyra

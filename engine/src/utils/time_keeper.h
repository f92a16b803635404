// TimeKeeper: the start time of the current stage, and the tick clock it reads.
#pragma once

#include <chrono>

namespace plyra
{

//! Seconds on a monotonic clock (milliseconds since an arbitrary start / 1000).
inline double tickSeconds()
{
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count()) / 1000.0;
}

/*!
 * The processor's stage timer: the moment, in tick seconds, at which the
 * current stage started. Stages report the time since it and restart it.
 */
struct TimeKeeper
{
    double start_time = tickSeconds();

    //! Seconds since the start.
    double elapsed() const
    {
        return tickSeconds() - start_time;
    }

    //! Makes now the start.
    void restart()
    {
        start_time = tickSeconds();
    }
};

} // namespace plyra

// Log output: the engine's four printf-style message functions.
#include "utils/logoutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace plyra
{

namespace
{

// 0 while the library is loaded; only increaseVerboseLevel changes it.
std::atomic<int> verbose_level{ 0 };

void writeLocked(const char* prefix, const char* fmt, va_list args)
{
    // The unnamed critical section is the log lock, shared with the progress
    // line and the critical sections of the slicing loops.
#pragma omp critical
    {
        if (prefix != nullptr)
        {
            std::fputs(prefix, stderr);
        }
        std::vfprintf(stderr, fmt, args);
        std::fflush(stderr);
    }
}

} // namespace

void increaseVerboseLevel()
{
    ++verbose_level;
}

void logError(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writeLocked("[ERROR] ", fmt, args);
    va_end(args);
}

void logWarning(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writeLocked("[WARNING] ", fmt, args);
    va_end(args);
}

void log(const char* fmt, ...)
{
    if (verbose_level.load() < 1)
    {
        return;
    }
    va_list args;
    va_start(args, fmt);
    writeLocked(nullptr, fmt, args);
    va_end(args);
}

void logDebug(const char* fmt, ...)
{
    if (verbose_level.load() < 2)
    {
        return;
    }
    va_list args;
    va_start(args, fmt);
    writeLocked("[DEBUG] ", fmt, args);
    va_end(args);
}

} // namespace plyra

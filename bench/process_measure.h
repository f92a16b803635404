// Process-level measuring for the benchmarks: peak and resident memory from
// /proc, wall seconds, and running one measurement in a child process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

namespace plyra::bench
{

//! Forgets the peak memory so far (Linux); false when the system does not allow it.
inline bool resetPeakMemory()
{
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    return static_cast<bool>(clear_refs.flush());
}

//! A line of /proc/self/status ("VmHWM" peak, "VmRSS" resident) in MB; -1 when unknown.
inline double statusMb(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
    {
        if (line.rfind(prefix, 0) == 0)
        {
            return std::atof(line.c_str() + prefix.size()) / 1024.0;
        }
    }
    return -1.0;
}

//! The peak resident memory since the last reset, in MB; -1 when unknown.
inline double peakMemoryMb() { return statusMb("VmHWM"); }

//! The resident memory now, in MB; -1 when unknown.
inline double residentMemoryMb() { return statusMb("VmRSS"); }

inline double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/*!
 * Runs \p work in a child process, so that its peak memory starts from the
 * parent's and no heap kept by an earlier run counts. The parent must not have
 * started threads (nor an OpenMP region) before: they do not survive a fork.
 * False when the child failed or could not be started.
 */
inline bool inOwnProcess(const std::function<void()>& work)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        int status = 0;
        try
        {
            work();
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "The benchmark stopped: %s\n", error.what());
            status = 1;
        }
        std::fflush(stdout);
        _exit(status);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace plyra::bench

// EngineBuild: which program the engine runs in, the library or the
// command-line engine, and the thread counts that follow from it.
#include "utils/engine_build.h"

#include <atomic>
#include <thread>

namespace plyra
{

namespace
{
std::atomic<EngineBuild> current_build{ EngineBuild::Library };
} // namespace

EngineBuild engineBuild()
{
    return current_build.load(std::memory_order_relaxed);
}

void setEngineBuild(EngineBuild build)
{
    current_build.store(build, std::memory_order_relaxed);
}

int engineLoopThreadCount()
{
    if (engineBuild() == EngineBuild::CommandLine)
    {
        return 1;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 2 ? static_cast<int>(hardware - 1) : 1;
}

unsigned enginePoolWorkerCount()
{
    if (engineBuild() == EngineBuild::CommandLine)
    {
        return 0;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 1 ? hardware - 1 : 0;
}

} // namespace plyra

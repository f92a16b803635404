// Tests of the build switch between the library and the command-line engine.
#include "utils/engine_build.h"

#include <gtest/gtest.h>

#include <thread>

namespace plyra
{
namespace
{

TEST(EngineBuild, TheLibraryIsTheDefaultAndTheCommandLineRunsOnOneThread)
{
    EXPECT_EQ(engineBuild(), EngineBuild::Library);
    const unsigned hardware = std::thread::hardware_concurrency();
    EXPECT_EQ(engineLoopThreadCount(), hardware > 2 ? static_cast<int>(hardware) - 1 : 1);
    EXPECT_EQ(enginePoolWorkerCount(), hardware > 1 ? hardware - 1 : 0u);

    setEngineBuild(EngineBuild::CommandLine);
    EXPECT_EQ(engineLoopThreadCount(), 1);
    EXPECT_EQ(enginePoolWorkerCount(), 0u);
    setEngineBuild(EngineBuild::Library);
}

} // namespace
} // namespace plyra

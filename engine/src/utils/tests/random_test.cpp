// Tests of the engine's per-thread random generator.
#include "utils/random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace plyra
{
namespace
{

// Returns twenty draws below 1000 taken right after seeding, enough that two seeds are not
// expected to give the same list.
std::vector<size_t> drawAfterReseed(std::uint32_t seed)
{
    reseedRandom(seed);
    std::vector<size_t> draws;
    for (int i = 0; i < 20; ++i)
    {
        draws.push_back(randomIndex(1000));
    }
    return draws;
}

TEST(Random, ReseedingRepeatsTheSequenceWhateverOtherThreadsDraw)
{
    const std::vector<size_t> first = drawAfterReseed(42);
    std::vector<size_t> on_other_thread;
    std::thread other([&on_other_thread] {
        on_other_thread = drawAfterReseed(42);
        // These extra draws advance only the other thread's generator.
        for (int i = 0; i < 1000; ++i)
        {
            randomIndex(7);
        }
    });
    // The join must come before the comparison, since the other thread fills the vector without a
    // lock.
    other.join();
    EXPECT_EQ(on_other_thread, first);
    EXPECT_EQ(drawAfterReseed(42), first);
    EXPECT_NE(drawAfterReseed(43), first);
}

TEST(Random, IndicesStayBelowTheCountAndZeroCountGivesZero)
{
    reseedRandom(1);
    // The fixed seed makes these draws repeat from run to run.
    for (int i = 0; i < 1000; ++i)
    {
        EXPECT_LT(randomIndex(3), 3u);
    }
    EXPECT_EQ(randomIndex(0), 0u);
}

} // namespace
} // namespace plyra

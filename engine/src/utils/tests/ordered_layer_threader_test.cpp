/*
 * Drives GcodeLayerThreader from a single thread with small lambdas that record or count their
 * calls. The tests run it to the end and then compare what was recorded with the strict produce,
 * consume, produce order. They also cover ranges without indices, null items and calls to step
 * after the last item.
 */
#include "utils/ordered_layer_threader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace plyra
{

TEST(GcodeLayerThreader, ProducesAndConsumesEveryIndexInOrderFromANegativeStart)
{
    std::vector<std::string> events;
    // The limit of 30 is never reached: with one caller each item is consumed before the next is
    // produced.
    GcodeLayerThreader<int> threader(
        -3, 5, 30,
        [&](int index) {
            events.push_back("produce " + std::to_string(index));
            return index * 10;
        },
        [&](int item) { events.push_back("consume " + std::to_string(item / 10)); });
    threader.run();

    std::vector<std::string> expected;
    for (int index = -3; index < 5; ++index)
    {
        expected.push_back("produce " + std::to_string(index));
        expected.push_back("consume " + std::to_string(index));
    }
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(threader.finished());
}

TEST(GcodeLayerThreader, EmptyRangeCallsNeitherProduceNorConsume)
{
    int calls = 0;
    // The end of the reversed range (4, 1) is raised to 4, so both cases hold zero items.
    for (const auto& range : { std::pair<int, int>{ 4, 4 }, std::pair<int, int>{ 4, 1 } })
    {
        GcodeLayerThreader<int> threader(
            range.first, range.second, 30, [&](int) { ++calls; return 0; }, [&](int) { ++calls; });
        EXPECT_TRUE(threader.finished());
        threader.run();
    }
    EXPECT_EQ(calls, 0);
}

TEST(GcodeLayerThreader, EmptyItemsAreStillConsumedInTheirTurn)
{
    std::vector<bool> consumed_null;
    GcodeLayerThreader<std::unique_ptr<int>> threader(
        0, 4, 30,
        [](int index) { return index % 2 == 0 ? nullptr : std::make_unique<int>(index); },
        [&](std::unique_ptr<int> item) { consumed_null.push_back(item == nullptr); });
    threader.run();
    EXPECT_EQ(consumed_null, (std::vector<bool>{ true, false, true, false }));
}

TEST(GcodeLayerThreader, StepsPastTheEndDoNothing)
{
    int produced = 0;
    // With a limit of 1, one task counted for an index past the end would fill the only place, and
    // the next step would sleep for idle_wait.
    GcodeLayerThreader<int> threader(0, 2, 1, [&](int index) { ++produced; return index; }, [](int) {});
    threader.run();
    for (int extra = 0; extra < 5; ++extra)
    {
        threader.step(); // must neither produce again nor wait
    }
    EXPECT_EQ(produced, 2);
    EXPECT_TRUE(threader.finished());
}

} // namespace plyra

/*
 * Checks that cacheSettings asks the host config for every row of PLYRA_EXTRUDER_TRAIN_CACHE and
 * stores the answer in the unit or type of its field. The config used here gives one text for
 * nearly every key and records each request, so the tests can compare the number, order and scope
 * of the requests with the rows of the macro, and then see that a second pass asks nothing more.
 */
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace plyra;

namespace
{

// Answers every key with the same text and records the scopes asked with.
class RecordingConfig : public ISliceConfig
{
public:
    std::string answer = "12.5";
    std::vector<std::pair<std::string, int>> asked; // key, extruder of the scope

    bool get(const std::string& key, const SettingScope& scope, std::string& value) override
    {
        asked.emplace_back(key, scope.extruder_nr);
        value = key == "material_name" ? "PLA" : answer;
        return true;
    }
};

} // namespace

TEST(ExtruderTrain, CachesEveryKeyOnceWithItsOwnScope)
{
    auto config = std::make_shared<RecordingConfig>();
    MeshGroup group;
    group.setHostConfig(config, SettingScope{ -1, -1, -1 });
    ExtruderTrain train(1, &group);
    train.setHostConfig(config, SettingScope{ 1, -1, -1 });
    // The train answers this key itself. Had it reached the config, the recorded list would start
    // with it and be one longer than the rows.
    EXPECT_EQ(train.getSettingString("extruder_nr"), "1");

    train.cacheSettings();
    size_t rows = 0;
#define PLYRA_COUNT_ROW(type, key, getter) ++rows;
    PLYRA_EXTRUDER_TRAIN_CACHE(PLYRA_COUNT_ROW)
#undef PLYRA_COUNT_ROW
    EXPECT_EQ(rows, 116u);
    ASSERT_EQ(config->asked.size(), rows);
    for (const auto& [key, extruder] : config->asked)
    {
        EXPECT_EQ(extruder, 1) << key;
    }
    EXPECT_EQ(config->asked.front().first, "material_print_temperature");
    EXPECT_EQ(config->asked.back().first, "override_fan_enable");

    // One text, 12.5, goes through the different getters: as millimetres it is 12500 microns, as a
    // count it loses its fraction and gives 12, and as a percentage it is 0.125.
    EXPECT_DOUBLE_EQ(train.material_print_temperature, 12.5); // number
    EXPECT_EQ(train.material_name, "PLA"); // text
    EXPECT_EQ(train.support_line_width, 12500); // microns
    EXPECT_EQ(train.support_wall_count, 12); // count
    EXPECT_DOUBLE_EQ(train.initial_layer_line_width_factor, 0.125); // ratio
    EXPECT_DOUBLE_EQ(train.speed_travel, 12.5); // speed
    EXPECT_TRUE(train.override_fan_enable); // bool: atoi of "12.5" is not 0
    EXPECT_EQ(train.support_pattern, EFillMethod::NONE); // pattern

    train.cacheSettings(); // answered from the train's own values now
    EXPECT_EQ(config->asked.size(), rows);
}

TEST(ExtruderTrain, NegativeSpeedsAndFansAreCachedAsZero)
{
    auto config = std::make_shared<RecordingConfig>();
    // Speeds and fan speeds stop at 0, while an offset keeps its sign: -5 mm becomes -5000
    // microns.
    config->answer = "-5";
    ExtruderTrain train(0, nullptr);
    train.setHostConfig(config, SettingScope{ 0, -1, -1 });
    train.cacheSettings();
    EXPECT_DOUBLE_EQ(train.speed_travel, 0.0);
    EXPECT_DOUBLE_EQ(train.cool_fan_speed_0, 0.0);
    EXPECT_EQ(train.support_offset, -5000);
}

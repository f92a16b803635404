// Tests of the settings model: lookup order, host caching and its threads.
#include "settings/settings_base.h"
#include "utils/slice_abandoned.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace plyra
{
namespace
{

// Answers from a map and counts every question per (key, extruder).
class CountingHost : public ISliceConfig
{
public:
    // A key that is missing here makes get() return false; the text "*" is answered with the
    // running question count. The tests fill the map before they start any thread, so get() reads
    // it without a lock.
    std::map<std::string, std::string> answers;
    std::atomic<int> questions{ 0 };
    // In order of arrival; get() appends under asked_mutex. The tests read it without the lock,
    // from a single thread and after the calls have returned.
    std::vector<std::pair<std::string, SettingScope>> asked;
    std::mutex asked_mutex;
    bool slow = false;

    bool get(const std::string& key, const SettingScope& scope, std::string& value) override
    {
        ++questions;
        {
            // The lock ends with this block, before the sleep; held longer, it would queue the
            // threads and close the window that slow is meant to widen.
            std::lock_guard<std::mutex> guard(asked_mutex);
            asked.emplace_back(key, scope);
        }
        if (slow)
        {
            // Widens the window in which several threads miss the same key.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // find() leaves the map unchanged; operator[] would insert a missing key, make it look
        // known and race with the other threads.
        const auto found = answers.find(key);
        if (found == answers.end())
        {
            return false;
        }
        // Each question gets its own text, so a second store would be visible.
        value = found->second == "*" ? std::to_string(questions.load()) : found->second;
        return true;
    }
};

TEST(SettingsBase, ReadsFromTheHostOnceAndKeepsTheAnswer)
{
    auto host = std::make_shared<CountingHost>();
    host->answers = { { "layer_height", "0.2" }, { "empty_one", "" } };
    SettingsBase train;
    train.setHostConfig(host, SettingScope{ 1, -1, -1 });

    EXPECT_EQ(train.getSettingString("layer_height"), "0.2");
    EXPECT_EQ(train.getSettingInMicrons("layer_height"), 200);
    EXPECT_EQ(host->questions, 1);
    EXPECT_EQ(host->asked[0].second.extruder_nr, 1);

    // An empty answer is an answer: kept, and not asked again.
    EXPECT_EQ(train.getSettingString("empty_one"), "");
    EXPECT_EQ(train.getSettingString("empty_one"), "");
    EXPECT_EQ(host->questions, 2);

    // Another object asks again, with its own scope.
    SettingsBase group;
    group.setHostConfig(host, SettingScope{ -1, -1, -1 });
    EXPECT_EQ(group.getSettingString("layer_height"), "0.2");
    // The answer is cached per object, not per host, so the same key costs a third question here.
    // Sharing it would hand the group a value fetched for extruder 1.
    EXPECT_EQ(host->questions, 3);
    EXPECT_EQ(host->asked[2].second.extruder_nr, -1);
}

TEST(SettingsBase, WithAHostNeitherParentNorRedirectionIsAsked)
{
    auto host = std::make_shared<CountingHost>();
    host->answers = { { "speed", "60" } };
    SettingsBase parent;
    parent.setSetting("speed", "10");
    SettingsBase child(&parent);
    // Parent and redirection both lead to 10, so the 60 below can only come from the host.
    child.setSettingInheritFrom("speed", &parent);
    child.setHostConfig(host, SettingScope{ 0, -1, -1 });
    EXPECT_EQ(child.getSettingString("speed"), "60");
}

TEST(SettingsBase, EightThreadsMissingOneKeyAllSeeOneAnswer)
{
    auto host = std::make_shared<CountingHost>();
    host->answers = { { "infill_sparse_density", "*" } }; // every question a different text
    host->slow = true;
    SettingsBase settings;
    settings.setHostConfig(host, SettingScope{});

    // Sized up front so that each thread writes its own element; growing the vector from the
    // threads would be a data race.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        // t is taken by value because the loop goes on changing it. seen and settings can be taken
        // by reference, as the threads are joined before either goes out of scope.
        threads.emplace_back([&, t] { seen[t] = settings.getSettingString("infill_sparse_density"); });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (const std::string& text : seen)
    {
        // Several threads may have asked the host and received different texts, but they must all
        // return the one that was kept. The number of questions is not checked, as it depends on
        // timing.
        EXPECT_EQ(text, seen[0]);
    }
    EXPECT_EQ(settings.getSettingString("infill_sparse_density"), seen[0]);
}

TEST(SettingsBase, AKeyTheHostDoesNotKnowAbandonsTheSliceWithAWarning)
{
    auto host = std::make_shared<CountingHost>();
    SettingsBase settings;
    settings.setHostConfig(host, SettingScope{});
    testing::internal::CaptureStderr();
    // The host's map is empty, so get() returns false. That ends the slice by exception; no empty
    // text is returned that a caller could mistake for an answer.
    EXPECT_THROW(settings.getSettingString("no_such_key"), SliceAbandoned);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] getSettingString failed! key =no_such_key\n");
}

TEST(SettingsBase, WithoutAHostOwnValueThenRedirectionThenParent)
{
    // Each text names its holder and key. a is set at all three levels, b at the redirections and
    // the parent, c only at the parent, so each read below shows which level wins.
    SettingsBase grand_parent;
    grand_parent.setSetting("a", "parent-a");
    grand_parent.setSetting("b", "parent-b");
    grand_parent.setSetting("c", "parent-c");
    SettingsBase first_source;
    first_source.setSetting("b", "first-b");
    first_source.setSetting("a", "first-a");
    SettingsBase second_source;
    second_source.setSetting("b", "second-b");

    SettingsBase settings(&grand_parent);
    settings.setSetting("a", "own-a");
    settings.setSettingInheritFrom("a", &first_source);
    settings.setSettingInheritFrom("b", &first_source);
    settings.setSettingInheritFrom("b", &second_source); // the first redirection stays

    EXPECT_EQ(settings.getSettingString("a"), "own-a");
    EXPECT_EQ(settings.getSettingString("b"), "first-b");
    EXPECT_EQ(settings.getSettingString("c"), "parent-c");

    SettingsBase orphan;
    testing::internal::CaptureStderr();
    EXPECT_THROW(orphan.getSettingString("d"), SliceAbandoned);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] Trying to retrieve unregistered setting with no value given: 'd'\n");
}

TEST(SettingsBase, ARedirectionCycleEndsTheSliceInsteadOfOverflowingTheStack)
{
    SettingsBase a;
    SettingsBase b(&a);
    // a sends the key to b; b has no value and asks its parent, which is a again. Without a stop
    // the lookup would recurse until the stack is full.
    a.setSettingInheritFrom("loop", &b);
    testing::internal::CaptureStderr();
    EXPECT_THROW(a.getSettingString("loop"), SliceAbandoned);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("'loop' is redirected or inherited in a cycle"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(SettingsMessenger, ForwardsEveryOperationToItsParent)
{
    SettingsBase parent;
    SettingsMessenger messenger(&parent);
    messenger.setSetting("wall_line_count", "3");
    EXPECT_EQ(parent.getSettingString("wall_line_count"), "3");
    EXPECT_EQ(messenger.getSettingAsCount("wall_line_count"), 3);

    SettingsBase other;
    other.setSetting("wall_line_count", "5");
    // Reads follow the new parent at once: 5 instead of 3 shows that the messenger kept no copy.
    messenger.setParent(&other);
    EXPECT_EQ(messenger.getSettingString("wall_line_count"), "5");
    EXPECT_THROW(SettingsMessenger(nullptr), std::invalid_argument);
    EXPECT_THROW(messenger.setParent(nullptr), std::invalid_argument);
}

TEST(SettingsBase, MovingTakesTheValuesAndSharesTheHost)
{
    auto host = std::make_shared<CountingHost>();
    host->answers = { { "x", "1" } };
    SettingsBase parent;
    SettingsBase source(&parent);
    source.setHostConfig(host, SettingScope{ 2, -1, 7 });
    source.setSetting("support_mesh", "True");

    SettingsBase moved(std::move(source));
    EXPECT_EQ(moved.getSettingString("support_mesh"), "True");
    EXPECT_EQ(moved.getParent(), &parent);
    EXPECT_EQ(moved.getScope().model_id, 7);
    EXPECT_EQ(moved.getHostConfig(), host);
    // Reading the moved-from object is intended here: its values have gone to the new object,
    // while its host pointer is still set, so both objects refer to the same host afterwards.
    EXPECT_FALSE(source.hasLocalSetting("support_mesh"));
    EXPECT_EQ(source.getHostConfig(), host);
}

TEST(SettingsBase, LocalSettingsStringListsNonEmptyValuesAsOptions)
{
    SettingsBase settings;
    settings.setSetting("speed", "50%");
    settings.setSetting("empty", "");
    // The setting without a text is skipped, the percent sign comes out as stored, and the leading
    // space is part of each option.
    EXPECT_EQ(settings.getAllLocalSettingsString(), " -s speed=\"50%\"");
}

} // namespace
} // namespace plyra

namespace plyra
{
namespace
{

TEST(SettingsBase, AHostsNumberThatIsNotOneEndsTheSliceNamingTheKey)
{
    // number tells whether the whole text, blanks at either end aside, is a finite decimal number.
    // Exponents, a leading plus and a missing digit on one side of the point are accepted;
    // trailing text, hexadecimal, nan, inf and overflow are not.
    const struct
    {
        const char* text;
        bool number;
    } cases[] = {
        { "0.4", true },   { " -3 ", true },  { "1e-05", true }, { ".5", true },    { "5.", true },   { "+2E3", true },
        { "", false },     { "abc", false },  { "0.4mm", false }, { "two", false }, { "nan", false }, { "inf", false },
        { "1e", false },   { "0x10", false }, { "-", false },     { ".", false },   { "3 walls", false }, { "1e999", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A fresh host and group per case, because a group keeps its first answer to a key.
        auto host = std::make_shared<CountingHost>();
        host->answers = { { "value", c.text } };
        SettingsBase group;
        group.setHostConfig(host, SettingScope{});
        SettingsMessenger below(&group); // a stage's settings forward to the group
        EXPECT_TRUE(below.readsHostValues());
        for (int getter = 0; getter < 6; ++getter)
        {
            testing::internal::CaptureStderr();
            bool abandoned = false;
            try
            {
                switch (getter)
                {
                case 0: (void)below.getSettingAsNumber("value"); break;
                case 1: (void)below.getSettingInMicrons("value"); break;
                case 2: (void)below.getSettingAsRatio("value"); break;
                case 3: (void)below.getSettingInMillimetersPerSecond("value"); break;
                case 4: (void)below.getSettingInAngleRadians("value"); break;
                default: (void)below.getSettingAsCount("value"); break;
                }
            }
            catch (const SliceAbandoned&)
            {
                abandoned = true;
            }
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(abandoned, ! c.number) << "getter " << getter;
            if (abandoned)
            {
                EXPECT_NE(log.find(std::string("[ERROR] The setting value has the value '") + c.text + "', which is not"), std::string::npos) << log;
            }
        }
    }

    // Without a host (the command line's road) a text reads as its leading number.
    SettingsBase own;
    // The same text ends the slice in the loop above, where it comes from a host.
    own.setSetting("value", "3 walls");
    EXPECT_FALSE(own.readsHostValues());
    EXPECT_EQ(own.getSettingAsCount("value"), 3);
}

TEST(SettingsBase, AHostsBooleanMustBeABooleanWordOrANumber)
{
    for (const auto& [text, value] : std::vector<std::pair<std::string, bool>>{
             { "True", true }, { "false", false }, { "False", false }, { "yes", true }, { "off", false }, { "1", true }, { "0", false } })
    {
        auto host = std::make_shared<CountingHost>();
        host->answers = { { "flag", text } };
        SettingsBase group;
        group.setHostConfig(host, SettingScope{});
        EXPECT_EQ(group.getSettingBoolean("flag"), value) << text;
    }
    // Without a host an unknown word reads as false. From a host it must end the slice, even TRUE,
    // which differs from True only in case, and an empty answer.
    for (const char* text : { "maybe", "", "TRUE" })
    {
        auto host = std::make_shared<CountingHost>();
        host->answers = { { "flag", text } };
        SettingsBase group;
        group.setHostConfig(host, SettingScope{});
        testing::internal::CaptureStderr();
        EXPECT_THROW((void)group.getSettingBoolean("flag"), SliceAbandoned) << text;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("which is not True or False"), std::string::npos) << text;
    }
}

} // namespace
} // namespace plyra

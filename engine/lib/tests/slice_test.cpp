// Tests of the library entry Slice, driven through the test host.
#include "plyra/slice.h"
#include "test_host.h"
#include "utils/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace plyra::test
{
namespace
{

// An infill-mesh model: collected into the group, but the processor has
// nothing to print, so these tests do not depend on the slicing stages.
std::shared_ptr<ISliceModel> infillModel()
{
    std::shared_ptr<TestModel> model = TestModel::tetrahedron(1);
    model->kind = 5;
    return model;
}

// One slice with its own configuration, receiver, stream and log. A test changes these members
// after construction and then calls run(), which reads them all; gcode and log are what the checks
// look at afterwards.
struct SliceRun
{
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
    std::vector<std::shared_ptr<ISliceModel>> models{ infillModel() };
    std::ostringstream gcode;
    std::string log;

    SliceRun()
    {
        config->values = MapConfig::minimalValues();
        config->fallback = "0";
    }

    void run()
    {
        // googletest allows one stderr capture at a time, so every capture has to be closed by
        // GetCapturedStderr before the next run starts. The text is also gone from the console,
        // which is why checks print the log on failure.
        testing::internal::CaptureStderr();
        Slice(config, models, &gcode, progress);
        log = testing::internal::GetCapturedStderr();
    }
};

// The error lines of a log (the processor's settings dump is a warning).
std::string errorLines(const std::string& log)
{
    std::string errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        // rfind with position 0 can only match at the start of the line, so this is a prefix test;
        // an "[ERROR]" further along a line does not count.
        if (line.rfind("[ERROR]", 0) == 0)
        {
            // getline drops the newline, so it is put back to keep the errors apart.
            errors += line + "\n";
        }
    }
    return errors;
}

// True only for a text that opens with the header and has the end marker as its very last bytes:
// an empty text fails the first test, and anything written after the marker fails the last.
bool endsTheGcode(const std::string& gcode)
{
    const std::string end = ";End of Gcode\n";
    return gcode.rfind(";START_OF_HEADER\n;FLAVOR:Marlin\n", 0) == 0 && gcode.size() >= end.size() && gcode.compare(gcode.size() - end.size(), end.size(), end) == 0;
}

TEST(Slice, FinishesTheGcodeInTheHostsStreamAndReportsProgress)
{
    SliceRun run;
    run.run();
    EXPECT_TRUE(endsTheGcode(run.gcode.str())) << run.gcode.str();
    EXPECT_EQ(errorLines(run.log), "");
    const std::vector<float> fractions = run.progress->fractions();
    // Stops the test here, because front() and back() on an empty vector are undefined.
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.front(), 0.0f);
    EXPECT_FLOAT_EQ(fractions.back(), 1.0f);
    // Catches a NaN or infinite fraction, which the comparisons of the first and last value would
    // miss in between.
    for (float fraction : fractions)
    {
        EXPECT_TRUE(std::isfinite(fraction));
    }
    // The stream belongs to the caller, and the fixed notation is still set on it after Slice
    // returns.
    EXPECT_TRUE(run.gcode.flags() & std::ios::fixed);
}

TEST(Slice, AnEmptyModelListStillFinishesTheGcode)
{
    SliceRun run;
    run.models.clear();
    run.run();
    EXPECT_TRUE(endsTheGcode(run.gcode.str()));
    EXPECT_EQ(errorLines(run.log), "");
}

TEST(Slice, AnExtruderCountOutsideOneToSixteenBuildsNothing)
{
    const struct
    {
        const char* text;
        // False makes the host refuse the key instead of returning a value; text is then just the
        // label of the trace and never reaches the configuration.
        bool answered;
    } cases[] = { { "0", true }, { "17", true }, { "-1", true }, { "abc", true }, { "99999999999", true }, { "", true }, { "1", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        SliceRun run;
        if (c.answered)
        {
            run.config->values["machine_extruder_count"] = c.text;
        }
        else
        {
            run.config->fault = MapConfig::Fault::AnswersFalse;
            run.config->fault_key = "machine_extruder_count";
        }
        run.run();
        EXPECT_EQ(run.gcode.str(), "");
        // One newline in total, together with the prefix check below, means that the error is the
        // whole log: not even the settings dump comes before it.
        EXPECT_EQ(std::count(run.log.begin(), run.log.end(), '\n'), 1) << run.log;
        EXPECT_EQ(run.log.rfind("[ERROR] ", 0), 0u) << run.log;
        EXPECT_NE(run.log.find("machine_extruder_count"), std::string::npos) << run.log;
        if (c.answered)
        {
            // The quotes make the check meaningful for the empty text too, where the log has to
            // contain ''.
            EXPECT_NE(run.log.find(std::string("'") + c.text + "'"), std::string::npos) << run.log;
        }
    }
    // The upper bound is inclusive: 16 slices to the end while 17 above is refused.
    SliceRun sixteen;
    sixteen.config->values["machine_extruder_count"] = "16";
    sixteen.run();
    EXPECT_TRUE(endsTheGcode(sixteen.gcode.str()));
}

TEST(Slice, AHostThatThrowsEndsTheSliceWithOneErrorLine)
{
    for (const char* key : { "", "machine_extruder_count", "support_roof_extruder_nr" })
    {
        SCOPED_TRACE(key);
        SliceRun run;
        run.config->fault = MapConfig::Fault::Throws;
        run.config->fault_key = key;
        run.run();
        // Comparing the whole log shows that nothing else was logged, whichever key throws, and
        // reaching this line shows that the exception did not leave Slice.
        EXPECT_EQ(run.log, "[ERROR] Unknown exception\n");
        EXPECT_EQ(run.gcode.str(), "");
    }
}

TEST(Slice, AHostThatAnswersFalseForASettingEndsTheSliceNamingTheKey)
{
    SliceRun run;
    run.config->fault = MapConfig::Fault::AnswersFalse;
    run.config->fault_key = "raft_skin_extruder_nr";
    run.run();
    EXPECT_EQ(run.log, "[WARNING] getSettingString failed! key =raft_skin_extruder_nr\n[ERROR] The slice was stopped (no value "
                       "for the setting 'raft_skin_extruder_nr'); the G-code is not finished.\n");
    EXPECT_EQ(run.gcode.str(), "");

    // No fault_key is set here, so the fault keeps its default key; the log must then name the
    // extruder count.
    SliceRun silent;
    silent.config->fault = MapConfig::Fault::AnswersFalse;
    silent.run();
    EXPECT_EQ(silent.gcode.str(), "");
    EXPECT_NE(silent.log.find("machine_extruder_count"), std::string::npos);
}

TEST(Slice, AHostThatAnswersGarbageEndsTheSliceWithoutCrashing)
{
    SliceRun everything;
    everything.config->fault = MapConfig::Fault::AnswersGarbage;
    everything.run();
    EXPECT_EQ(everything.gcode.str(), ""); // garbage is no extruder count
    EXPECT_NE(everything.log.find("machine_extruder_count"), std::string::npos);

    // A number setting that is not a number is not read as 0: the slice
    // stops, naming the key, and leaves no finished G-code.
    SliceRun roles;
    roles.config->fault = MapConfig::Fault::AnswersGarbage;
    roles.config->fault_key = "support_infill_extruder_nr";
    roles.run();
    EXPECT_FALSE(endsTheGcode(roles.gcode.str()));
    // Built from the configuration's own garbage text, so the message must quote the value exactly
    // as the host gave it.
    EXPECT_NE(roles.log.find("[ERROR] The setting support_infill_extruder_nr has the value '" + roles.config->garbage + "', which is not a number"),
              std::string::npos) << roles.log;
}

TEST(Slice, MissingArgumentsAndModelsAreReportedByName)
{
    std::ostringstream gcode;
    // One capture spans both calls: the first lacks the configuration, the second the stream, and
    // each must leave its own message in the shared log.
    testing::internal::CaptureStderr();
    Slice(nullptr, {}, &gcode, nullptr);
    Slice(std::make_shared<MapConfig>(), {}, nullptr, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no configuration"), std::string::npos) << log;
    EXPECT_NE(log.find("no output stream"), std::string::npos) << log;

    SliceRun run;
    // The list already holds the infill model at index 0, so the null entry is at index 1 and the
    // message counts from zero.
    run.models.push_back(nullptr);
    run.run();
    EXPECT_NE(run.log.find("Model 1 of the host's model list is missing"), std::string::npos) << run.log;
    EXPECT_EQ(run.gcode.str(), "");
}

TEST(Slice, ASecondCallReusesThePoolAndReplacesTheReceiver)
{
    SliceRun first;
    first.run();
    // Kept only to compare addresses after the second run; an equal pointer shows that the pool
    // was not rebuilt.
    ThreadPool* pool = getThreadPool().get();
    ASSERT_NE(pool, nullptr);
    // Taken before the second run, since first.progress stays alive and would record any report
    // still sent to it.
    const std::size_t first_count = first.progress->fractions().size();

    SliceRun second;
    second.progress = nullptr;
    second.run();
    EXPECT_TRUE(endsTheGcode(second.gcode.str()));
    EXPECT_EQ(getThreadPool().get(), pool);
    EXPECT_EQ(first.progress->fractions().size(), first_count); // the old receiver hears nothing more
}

TEST(Slice, AStreamThatCannotSeekKeepsItsTextAndTheHostLivesOn)
{
    // Output into a pipe-like buffer that refuses positioning.
    class NoSeekBuffer : public std::stringbuf
    {
    protected:
        pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override
        {
            // An offset of -1 is how a stream buffer reports that positioning failed.
            return pos_type(off_type(-1));
        }
        pos_type seekpos(pos_type, std::ios::openmode) override
        {
            return pos_type(off_type(-1));
        }
    };
    NoSeekBuffer buffer;
    std::ostream stream(&buffer);
    SliceRun run;
    testing::internal::CaptureStderr();
    // Called directly because run() would write to the SliceRun's own string stream, which can
    // seek.
    Slice(run.config, run.models, &stream, run.progress);
    EXPECT_EQ(errorLines(testing::internal::GetCapturedStderr()), "");
    // The header block written first stays as it was; nothing is overwritten.
    EXPECT_TRUE(endsTheGcode(buffer.str())) << buffer.str();
    // The line total is still zero in the header, since going back to fill it in needs a seek.
    EXPECT_NE(buffer.str().find(";PRINT.TOTAL.LINES:0.00000000\n"), std::string::npos);
    // A failed seekp sets failbit, after which the stream drops all further output; good()
    // requires that no such flag is left for the host.
    EXPECT_TRUE(stream.good());
}

} // namespace
} // namespace plyra::test

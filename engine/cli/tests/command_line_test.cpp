/*
 * Checks the program's command words, its usage text and its signal handlers from the outside,
 * through exit codes, captured output and files left on disk. The tests of command words call the
 * entry in this process, except the first, which starts the real program because only that one has
 * the start-up wait. The handler tests end their process on purpose, so each runs its block in a
 * death-test child. The parent then judges the child's exit status and the files it kept or
 * removed.
 */
#include "cli_test_support.h"

#include "command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace plyra::test
{

namespace
{
const std::string banner = "\nPlyra_Drevnik version 3.3.1\n";
// The usage is compared only by its beginning and its end; the text between usage_start and
// usage_end is not checked.
const std::string usage_start = "\nusage:\nPlyraEngine help\n\tShow this help message\n\nPlyraEngine connect <host>[:<port>] [-j <settings.def.json>]\n";
const std::string usage_end = "delimited by a (semi-)colon.\n\n";

// The length is compared first because sizes are unsigned: a 3-character text with a 5-character
// tail would otherwise wrap the subtraction to a huge position, and compare would throw.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
} // namespace

TEST(Program, HelpWaitsFiveSecondsThenPrintsBannerAndUsage)
{
    // The clock starts before the child process does, so the measured time includes launching it;
    // that is why only a lower bound is tested.
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = runProgram({ "help" });
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_GE(waited, std::chrono::milliseconds(5000));
    EXPECT_EQ(run.exit_code, 0);
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means nothing was printed ahead of the banner.
    EXPECT_EQ(run.standard_error.rfind(banner + usage_start, 0), 0u) << run.standard_error;
    EXPECT_TRUE(endsWith(run.standard_error, usage_end));
    EXPECT_EQ(run.standard_output, "");
}

TEST(Program, WithoutACommandWordPrintsTheUsageAndFails)
{
    const RunResult run = runInProcess({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.standard_error.rfind(banner + usage_start, 0), 0u);
    EXPECT_TRUE(endsWith(run.standard_error, usage_end));
}

TEST(Program, CommandWordsMatchInAnyCaseButNeverAsAPrefix)
{
    for (const std::string word : { "help", "HELP", "hElP" })
    {
        EXPECT_EQ(runInProcess({ word }).exit_code, 0) << word;
    }
    // The empty word counts as an unknown command and is echoed, whereas a run without any word
    // gets no echo check above.
    for (const std::string word : { "hel", "helper", "slic", "slices", "" })
    {
        const RunResult run = runInProcess({ word, "-v" });
        EXPECT_EQ(run.exit_code, 1) << word;
        const std::string echo = "[ERROR] Unknown command: " + word + "\n[ERROR] Command called:\n[ERROR] plyraengine [ERROR] " + word + " [ERROR] -v [ERROR] \n";
        EXPECT_NE(run.standard_error.find(echo), std::string::npos) << run.standard_error;
        EXPECT_TRUE(endsWith(run.standard_error, usage_end)) << word;
    }
}

TEST(Program, SliceInMixedCaseStartsTheSliceCommand)
{
    // No output file is named, so the G-code is expected on standard output, and its closing
    // marker shows that the slice reached its end.
    const RunResult run = runInProcess({ "SlIcE", "-j", bundledPrinter() });
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_NE(run.standard_output.find(";End of Gcode"), std::string::npos);
}

TEST(ConnectCommand, OpensNoConnectionAndReportsUnknownLettersWithoutFailing)
{
    const RunResult plain = runInProcess({ "connect", "localhost:49674", "-v" });
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.standard_output, "");

    // An unknown letter prints the usage like an unknown command word does, but the exit code
    // stays 0 instead of 1.
    const RunResult unknown = runInProcess({ "connect", "localhost", "-x" });
    EXPECT_EQ(unknown.exit_code, 0);
    EXPECT_NE(unknown.standard_error.find("[ERROR] Unknown option: x\n[ERROR] Command called:\n"), std::string::npos);
    EXPECT_TRUE(endsWith(unknown.standard_error, usage_end));
}

TEST(ConnectCommand, DefinitionFileThatFailsToLoadEndsWithExitCodeOne)
{
    const std::string missing = scratchDir() + "/missing.def.json";
    const RunResult run = runInProcess({ "connect", "localhost", "-j", missing });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.standard_error.find("[ERROR] Failed to load json file: " + missing + "\n"), std::string::npos);

    // Here -j is the last argument and has no value after it.
    const RunResult dangling = runInProcess({ "connect", "localhost", "-j" });
    EXPECT_EQ(dangling.exit_code, 1);
    EXPECT_NE(dangling.standard_error.find("-j"), std::string::npos);
}

TEST(ArithmeticFaultHandler, ReportsTheFaultAndExitsWithCodeOne)
{
    // The third argument is a regular expression matched against the child's standard error, hence
    // the escaped brackets and full stop.
    EXPECT_EXIT(
        {
            installArithmeticFaultHandler();
            std::raise(SIGFPE);
        },
        testing::ExitedWithCode(1), "\\[ERROR\\] Arithmetic exception\\.");
}

TEST(ArithmeticFaultHandler, RemovesTheOutputFileInProgress)
{
    const std::string partial = scratchDir() + "/out.gcode.part";
    writeFile(partial, "G1 X1\n");
    EXPECT_EXIT(
        {
            setOutputFileInProgress(partial.c_str());
            installArithmeticFaultHandler();
            std::raise(SIGFPE);
        },
        testing::ExitedWithCode(1), "Arithmetic exception");
    EXPECT_FALSE(fileExists(partial));
}

// An interruption while a file is rewritten in place waits for the end of
// that work, then ends the program as the signal would, taking the file in
// progress with it.
TEST(InterruptionHandler, WaitsWhileHeldThenEndsTheProgramAndRemovesTheFileInProgress)
{
    // Kept in one variable so that the child writes into the same folder the parent inspects
    // afterwards.
    const std::string dir = scratchDir();
    const std::string partial = dir + "/out.gcode.part";
    writeFile(partial, "G1 X1\n");
    EXPECT_EXIT(
        {
            installArithmeticFaultHandler();
            setOutputFileInProgress(partial.c_str());
            holdInterruptions();
            std::raise(SIGTERM);
            writeFile(dir + "/finished", "the held work went on");
            releaseInterruptions();
            writeFile(dir + "/after", "never");
        },
        testing::KilledBySignal(SIGTERM), "");
    // The two marker files show when the signal took effect: "finished" is written after SIGTERM
    // was raised but still held, while "after" would exist only if releaseInterruptions had
    // returned.
    EXPECT_EQ(readFile(dir + "/finished"), "the held work went on");
    EXPECT_FALSE(fileExists(dir + "/after"));
    EXPECT_FALSE(fileExists(partial));
}

} // namespace plyra::test

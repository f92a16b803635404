// Eval: results and error texts, nested evaluations, threads, and the
// interpreter's isolation from the environment.
#include "evaluator_host.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace
{

using namespace exprhost_test;

bool endsWith(const std::string& text, const std::string& end)
{
    // The size test has to come first: for a text shorter than the ending, say 2 characters
    // against 3, the unsigned subtraction would wrap to a huge position and compare would throw
    // std::out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Evaluator, LayerHeightTimesTwoGivesPointFour)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            // The type code matters as much as the text: as a string, "0.2" * 2 would give
            // "0.20.2" in Python instead of 0.4.
            config.values["layer_height"] = { Evaluator::ValueTypeFloat, "0.2" };
            const Outcome outcome = evaluate(config, "layer_height * 2");
            EXPECT_EQ(outcome.code, 0) << outcome.error;
            EXPECT_EQ(outcome.result, "0.4");
            EXPECT_FALSE(outcome.error_set);
            EXPECT_EQ(config.asked, std::vector<std::string>{ "layer_height" });
        });
}

TEST(Evaluator, FailingExpressionGivesTheTracebackEndingInTheExceptionLine)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            char sentinel[] = "untouched";
            // Points at a known text, so that a write to *result on the failing path would show;
            // Eval sets it on success alone.
            char* result = sentinel;
            char* error = nullptr;
            EXPECT_EQ(Eval(&config, "1 / 0", &result, &error), -2);
            EXPECT_EQ(result, sentinel) << "the result pointer is left as it was";
            ASSERT_NE(error, nullptr);
            // Copied before the next evaluation, because the error text lives in a per-thread
            // buffer that the next Eval on this thread replaces.
            const std::string text = error;
            // rfind with position 0 can match at the very start alone, which makes this a "starts
            // with" test.
            EXPECT_EQ(text.rfind("Traceback (most recent call last):\n", 0), 0u) << text;
            // The leading newline in the expected ending proves that the exception stands on a
            // line of its own after the traceback.
            EXPECT_TRUE(endsWith(text, "\nZeroDivisionError: division by zero\n")) << text;

            // The next evaluation starts clean.
            EXPECT_EQ(evaluate(config, "2 * 3").result, "6");
        });
}

TEST(Evaluator, FailingExpressionWithoutErrorPointerAnswersMinusTwo)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            char sentinel[] = "untouched";
            char* result = sentinel;
            // An incomplete expression fails as a syntax error. With a null error pointer Eval
            // must skip handing out the text and still report the failure by its code.
            EXPECT_EQ(Eval(&config, "1 +", &result, nullptr), -2);
            EXPECT_EQ(result, sentinel);
        });
}

TEST(Evaluator, MissingArgumentsAnswerMinusOneWithoutEvaluating)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            config.values["x"] = { Evaluator::ValueTypeInt, "1" };
            char* result = nullptr;
            char sentinel[] = "untouched";
            // Starts non-null so that the reset can be seen: Eval clears *error before it checks
            // the other arguments, so even a refused call leaves no stale pointer.
            char* error = sentinel;
            EXPECT_EQ(Eval(nullptr, "x", &result, &error), -1);
            EXPECT_EQ(error, nullptr);
            error = sentinel;
            EXPECT_EQ(Eval(&config, nullptr, &result, &error), -1);
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(Eval(&config, "x", nullptr, nullptr), -1);
            EXPECT_TRUE(config.asked.empty());
        });
}

TEST(Evaluator, KeyTheConfigurationCannotResolveIsAnErrorNamingIt)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            const Outcome outcome = evaluate(config, "speed_print / 2");
            EXPECT_EQ(outcome.code, -2);
            // A null answer from the configuration reaches Python as the pair (0, ""), and the
            // expression module turns that into this error.
            EXPECT_TRUE(endsWith(outcome.error, "ExpressionError: setting 'speed_print' has no value\n"))
                << outcome.error;
            EXPECT_EQ(config.asked, std::vector<std::string>{ "speed_print" });
        });
}

TEST(Evaluator, NestedEvalFromGetValueReturnsItsOwnTextAndTheOuterGoesOn)
{
    runWithEvaluator(
        []
        {
            FakeConfig inner;
            inner.values["c"] = { Evaluator::ValueTypeInt, "2" };
            FakeConfig outer;
            // Looking up "a" runs a second Eval on the same thread while the outer one still holds
            // the evaluator lock; that works because the mutex is recursive.
            outer.expressions["a"] = "c * 10";
            outer.expression_target = &inner;
            outer.values["b"] = { Evaluator::ValueTypeInt, "1" };

            const Outcome outcome = evaluate(outer, "a + b");
            EXPECT_EQ(outcome.code, 0) << outcome.error;
            // The nested text is "20" and b is the integer 1, so the ".0" shows that a entered the
            // outer sum as a float: 20.0 + 1.
            EXPECT_EQ(outcome.result, "21.0");
            EXPECT_EQ(outer.nested_results, std::vector<std::string>{ "20" });
            // The inner evaluation asked the inner configuration, and the
            // outer one's later look-up reached the outer configuration again.
            EXPECT_EQ(inner.asked, std::vector<std::string>{ "c" });
            EXPECT_EQ(outer.asked, (std::vector<std::string>{ "a", "b" }));
        });
}

TEST(Evaluator, SettingThatRefersToItselfStopsAtTheNestingBound)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            config.expressions["wall_thickness"] = "wall_thickness + 0.4";
            const Outcome outcome = evaluate(config, "wall_thickness");
            EXPECT_EQ(outcome.code, -2);
            // Must stop the test here if it fails, since front() on an empty vector is undefined.
            ASSERT_FALSE(config.nested_errors.empty());
            // The innermost evaluation is the one refused for its depth.
            EXPECT_NE(config.nested_errors.front().find("RecursionError: setting expressions nest deeper than 64"),
                      std::string::npos)
                << config.nested_errors.front();
            // 64 evaluations get to run and the 65th is refused. With one look-up each that makes
            // 64 entries, and 70 leaves a little room.
            EXPECT_LE(config.asked.size(), 70u);

            // The evaluator is as good as before.
            config.values["layer_height"] = { Evaluator::ValueTypeFloat, "0.1" };
            // Passes only if each nesting guard has counted the thread's depth back down while the
            // failures unwound.
            EXPECT_EQ(evaluate(config, "layer_height * 3 > 0.2").result, "True");
        });
}

TEST(Evaluator, ExceptionFromTheConfigurationBecomesAnEvaluationError)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            config.before_lookup = [](const std::string& key)
            {
                if (key == "broken")
                {
                    throw std::runtime_error("the database is gone");
                }
                if (key == "odd")
                {
                    // Not a std::exception, so it has no message to pass on. Boost.Python still
                    // turns it into a RuntimeError, which is why the check below looks for the
                    // type name alone.
                    throw 42;
                }
            };
            const Outcome broken = evaluate(config, "broken + 1");
            EXPECT_EQ(broken.code, -2);
            EXPECT_TRUE(endsWith(broken.error, "RuntimeError: the database is gone\n")) << broken.error;
            const Outcome odd = evaluate(config, "odd");
            EXPECT_EQ(odd.code, -2);
            EXPECT_NE(odd.error.find("RuntimeError"), std::string::npos) << odd.error;
        });
}

TEST(Evaluator, EvaluationsOfDifferentThreadsRunOneAfterTheOther)
{
    runWithEvaluator(
        []
        {
            std::atomic<int> inside{ 0 };
            std::atomic<int> most_inside{ 0 };
            constexpr int kThreads = 4;
            constexpr int kRounds = 100;
            std::vector<int> wrong(kThreads, 0);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
            {
                // t is captured by value because the loop changes it while the threads run; the
                // other captures are references and stay valid until the joins below.
                threads.emplace_back(
                    [&, t]
                    {
                        FakeConfig config;
                        // Gives each thread its own range of results: thread 2 in round 37 expects
                        // 2037. With 100 rounds the ranges cannot overlap, so a text or
                        // configuration from another thread would be noticed.
                        config.values["n"] = { Evaluator::ValueTypeInt, std::to_string(1000 * t) };
                        config.before_lookup = [&](const std::string&)
                        {
                            const int now = ++inside;
                            int seen = most_inside.load();
                            // Raises the recorded maximum without a lock. A failed exchange
                            // reloads seen, and the loop ends once the maximum is at least now.
                            while (now > seen && ! most_inside.compare_exchange_weak(seen, now))
                            {
                            }
                            // Gives the other threads a chance to run while this one is counted as
                            // inside, so a missing evaluator lock would be likely to show as a
                            // count above 1.
                            std::this_thread::yield();
                            --inside;
                        };
                        for (int i = 0; i < kRounds; ++i)
                        {
                            const Outcome outcome = evaluate(config, "n + " + std::to_string(i));
                            if (outcome.code != 0 || outcome.result != std::to_string(1000 * t + i))
                            {
                                // Needs no lock: each thread writes its own element, and the
                                // vector is read after the joins.
                                ++wrong[t];
                            }
                        }
                    });
            }
            for (std::thread& thread : threads)
            {
                thread.join();
            }
            EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
            // Exactly 1 says two things: look-ups did happen, and no two overlapped.
            EXPECT_EQ(most_inside.load(), 1);
        });
}

TEST(Evaluator, TextsTravelAsUtf8BothWays)
{
    runWithEvaluator(
        []
        {
            FakeConfig config;
            // The escapes \xc3\xa9 are the two UTF-8 bytes of é. A hex escape runs on over any hex
            // digits that follow, so the next letter must not be one; the t here ends it.
            config.values["material_name"] = { Evaluator::ValueTypeString, "Polyétherétherc\xc3\xa9tone" };
            EXPECT_EQ(evaluate(config, "material_name + ' 400 °C'").result, "Polyétherétherc\xc3\xa9tone 400 °C");
            // The degree sign takes two bytes in UTF-8 but is one character, so 1 proves that the
            // source was decoded rather than passed on as bytes.
            EXPECT_EQ(evaluate(config, "len('°')").result, "1");

            // The byte 0xff occurs nowhere in valid UTF-8, so decoding the source fails before the
            // expression is run.
            const Outcome invalid = evaluate(config, "'\xff'");
            EXPECT_EQ(invalid.code, -2);
            EXPECT_NE(invalid.error.find("UnicodeDecodeError"), std::string::npos) << invalid.error;

            // A lead byte without its second byte. This time the failure comes on the way back,
            // when the configuration's answer is made into a Python string.
            config.values["broken_text"] = { Evaluator::ValueTypeString, "\xc3" };
            const Outcome broken = evaluate(config, "broken_text");
            EXPECT_EQ(broken.code, -2);
            EXPECT_NE(broken.error.find("UnicodeDecodeError"), std::string::npos) << broken.error;
        });
}

TEST(Evaluator, AValueHoldingANulIsRefusedNotCut)
{
    runWithEvaluator(
        []
        {
            // The value is handed out zero-terminated: a NUL would cut it
            // short, and the caller would take the start for the whole.
            FakeConfig config;
            // The doubled backslash leaves the escape for Python to read. A real zero byte here
            // would end the expression itself, since Eval takes it as a C string.
            const Outcome cut = evaluate(config, "'M109 S215\\x00\\nG92 E0'");
            EXPECT_EQ(cut.code, -2);
            EXPECT_NE(cut.error.find("NUL"), std::string::npos) << cut.error;
            // Builds the NUL at run time, so looking through the expression's text could not find
            // it; the check has to be made on the finished value.
            EXPECT_EQ(evaluate(config, "'a' + chr(0) + 'b'").code, -2);
            EXPECT_EQ(evaluate(config, "len('a\\x00b')").result, "3") << "a NUL inside the working is no value";
        });
}

TEST(Evaluator, EnvironmentCannotSwapTheExpressionModule)
{
    // Runs in a process of its own because the working folder and the environment variables
    // changed here belong to the whole process.
    runInOwnProcess(
        []
        {
            // An impostor module in the working folder and on PYTHONPATH, and
            // Python variables that would break or redirect a normal start.
            char folder[] = "/tmp/exprhost_env_XXXXXX";
            // mkdtemp writes the chosen name over the X characters, so the template must be a
            // writable array.
            ASSERT_NE(mkdtemp(folder), nullptr);
            const std::string impostor = std::string(folder) + "/eval_config.py";
            // The temporary stream is destroyed at the end of this statement, so the file is
            // written and closed before the interpreter starts.
            std::ofstream(impostor) << "def set_callbacks(a, b):\n    pass\n"
                                       "def eval_config(e):\n    return 'impostor'\n";
            ASSERT_EQ(chdir(folder), 0);
            setenv("PYTHONPATH", folder, 1);
            setenv("PYTHONHOME", "/nonexistent", 1);
            setenv("PYTHONSTARTUP", impostor.c_str(), 1);
            setenv("PYTHONSAFEPATH", "", 1);

            // Comes after the changes above, since the interpreter would pick up such variables
            // when it starts.
            ASSERT_EQ(InitEvaluator(), 0);
            FakeConfig config;
            // The impostor answers 'impostor' to any expression, so "2" shows that the evaluator's
            // own module was loaded.
            EXPECT_EQ(evaluate(config, "1 + 1").result, "2");
            UninitEvaluator();
            // The file goes first because rmdir removes empty folders only.
            std::remove(impostor.c_str());
            rmdir(folder);
        });
}

} // namespace

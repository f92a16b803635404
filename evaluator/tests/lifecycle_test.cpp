// Starting and stopping the evaluator; each case in a process of its own.
#include "evaluator_host.h"

namespace
{

using namespace exprhost_test;

TEST(EvaluatorLifecycle, EvalBeforeInitAnswersMinusOneAndClearsTheErrorPointer)
{
    runInOwnProcess(
        []
        {
            FakeConfig config;
            char sentinel[] = "untouched";
            // Both outputs start at a non-null sentinel, so a null error afterwards proves Eval
            // wrote it, and an unchanged result proves Eval left that one alone.
            char* result = sentinel;
            char* error = sentinel;
            EXPECT_EQ(Eval(&config, "1 + 1", &result, &error), -1);
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(result, sentinel);
            // No setting was looked up: the call is turned down before the config is consulted.
            EXPECT_TRUE(config.asked.empty());
        });
}

TEST(EvaluatorLifecycle, EvalAfterUninitAnswersMinusOne)
{
    runInOwnProcess(
        []
        {
            FakeConfig config;
            // ASSERT leaves the lambda on failure, as the later checks mean nothing without a
            // running evaluator.
            ASSERT_EQ(InitEvaluator(), 0);
            // Shows the evaluator worked, so the -1 below comes from the stop and not from a
            // failed start.
            EXPECT_EQ(evaluate(config, "1 + 1").result, "2");
            UninitEvaluator();
            const Outcome after = evaluate(config, "1 + 1");
            EXPECT_EQ(after.code, -1);
            EXPECT_FALSE(after.error_set);
        });
}

TEST(EvaluatorLifecycle, SecondInitLeavesTheRunningEvaluatorAlone)
{
    runInOwnProcess(
        []
        {
            FakeConfig config;
            config.values["layer_height"] = { Evaluator::ValueTypeFloat, "0.2" };
            ASSERT_EQ(InitEvaluator(), 0);
            // A repeated start also returns 0, so the code does not tell a caller which call
            // started the evaluator.
            EXPECT_EQ(InitEvaluator(), 0);
            EXPECT_EQ(evaluate(config, "layer_height * 2").result, "0.4");
            // One stop is enough: the second start did not start anything.
            UninitEvaluator();
            EXPECT_EQ(evaluate(config, "1").code, -1);
        });
}

TEST(EvaluatorLifecycle, UninitWithoutInitDoesNothing)
{
    runInOwnProcess(
        []
        {
            UninitEvaluator();
            UninitEvaluator();
            FakeConfig config;
            EXPECT_EQ(evaluate(config, "1").code, -1);
            // The two early stops must leave nothing behind that keeps this first start from
            // working.
            ASSERT_EQ(InitEvaluator(), 0);
            EXPECT_EQ(evaluate(config, "1").result, "1");
            UninitEvaluator();
        });
}

TEST(EvaluatorLifecycle, InitAfterUninitStartsAWorkingEvaluatorAgain)
{
    runInOwnProcess(
        []
        {
            FakeConfig config;
            config.values["n"] = { Evaluator::ValueTypeInt, "20" };
            // Round 0 is a first start; rounds 1 and 2 are restarts.
            for (int round = 0; round < 3; ++round)
            {
                ASSERT_EQ(InitEvaluator(), 0);
                EXPECT_EQ(evaluate(config, "n + 1").result, "21") << "round " << round;
                // A failing expression gives -2, distinct from the -1 of a stopped evaluator, and
                // puts an evaluation error before each stop.
                EXPECT_EQ(evaluate(config, "1 / 0").code, -2) << "round " << round;
                UninitEvaluator();
                EXPECT_EQ(evaluate(config, "n").code, -1) << "round " << round;
            }
        });
}

} // namespace

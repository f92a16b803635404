// Test host of the evaluator: a configuration answering from tables, running
// a test body in a child process of its own, and Eval with its texts copied.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <exprhost/evaluator.h>
#include <exprhost/value_type.h>

namespace exprhost_test
{

struct Outcome
{
    int code = 0;
    std::string result;
    std::string error;
    bool error_set = false; //!< whether *error pointed to a text
};

//! Eval with the texts copied at once, as every caller must.
inline Outcome evaluate(IConfigData& data, const std::string& expression)
{
    char* result = nullptr;
    char* error = nullptr;
    Outcome outcome;
    outcome.code = Eval(&data, expression.c_str(), &result, &error);
    if (outcome.code == 0 && result != nullptr)
    {
        outcome.result = result;
    }
    if (error != nullptr)
    {
        outcome.error = error;
        outcome.error_set = true;
    }
    return outcome;
}

/*!
 * A configuration that answers keys from a table of (type code, text), or by
 * evaluating a setting expression through Eval (as the slice configuration
 * does with profile values), and custom functions through a test function.
 */
class FakeConfig : public IConfigData
{
public:
    struct Answer
    {
        int type;
        std::string text;
    };

    std::map<std::string, Answer> values;
    //! Keys whose value is an expression, evaluated against expression_target.
    std::map<std::string, std::string> expressions;
    IConfigData* expression_target = this;
    std::function<std::optional<Answer>(const std::string& name, const std::string& argument)> function;
    std::function<void(const std::string& key)> before_lookup;

    std::vector<std::string> asked;
    std::vector<std::pair<std::string, std::string>> calls;
    std::vector<std::string> nested_results;
    std::vector<std::string> nested_errors;

    const char* GetValue(const char* key, int* type) override
    {
        asked.emplace_back(key);
        if (before_lookup)
        {
            before_lookup(key);
        }
        if (auto it = values.find(key); it != values.end())
        {
            *type = it->second.type;
            buffer_ = it->second.text;
            return buffer_.c_str();
        }
        if (auto it = expressions.find(key); it != expressions.end())
        {
            const Outcome nested = evaluate(*expression_target, it->second);
            if (nested.code != 0)
            {
                nested_errors.push_back(nested.error);
                return nullptr;
            }
            nested_results.push_back(nested.result);
            *type = Evaluator::ValueTypeFloat;
            buffer_ = nested.result;
            return buffer_.c_str();
        }
        return nullptr;
    }

    const char* CustomFunction(const char* name, const char* argument, int* type) override
    {
        calls.emplace_back(name, argument);
        if (! function)
        {
            return nullptr;
        }
        const std::optional<Answer> answer = function(name, argument);
        if (! answer)
        {
            return nullptr;
        }
        *type = answer->type;
        buffer_ = answer->text;
        return buffer_.c_str();
    }

private:
    std::string buffer_;
};

/*!
 * Runs \p body in a child process and tells whether it passed there. The
 * interpreter is process-wide state that each test must find fresh, and a
 * crash in the child fails the test instead of the whole program. Failures in
 * the child are printed by the child.
 */
inline ::testing::AssertionResult inOwnProcess(const std::function<void()>& body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
    {
        return ::testing::AssertionFailure() << "fork failed";
    }
    if (child == 0)
    {
        int code = 0;
        try
        {
            body();
            code = ::testing::Test::HasFailure() ? 1 : 0;
        }
        catch (...)
        {
            std::fprintf(stderr, "the test body threw\n");
            code = 2;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
    {
        return ::testing::AssertionFailure() << "waiting for the child failed";
    }
    if (WIFSIGNALED(status))
    {
        return ::testing::AssertionFailure() << "the child died of signal " << WTERMSIG(status);
    }
    if (WEXITSTATUS(status) != 0)
    {
        return ::testing::AssertionFailure() << "the child failed (exit code " << WEXITSTATUS(status) << ")";
    }
    return ::testing::AssertionSuccess();
}

//! Runs \p body in its own process and fails the test when it fails there.
inline void runInOwnProcess(const std::function<void()>& body)
{
    EXPECT_TRUE(inOwnProcess(body));
}

//! Runs \p body in its own process between InitEvaluator and UninitEvaluator.
inline void runWithEvaluator(const std::function<void()>& body)
{
    runInOwnProcess(
        [&body]
        {
            ASSERT_EQ(InitEvaluator(), 0);
            body();
            UninitEvaluator();
        });
}

} // namespace exprhost_test

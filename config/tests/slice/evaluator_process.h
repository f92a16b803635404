// Runs a test body in a child process of its own with the evaluator started:
// the embedded interpreter is process-wide state that each test must find
// fresh, and a crash in the child fails the test instead of the program.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "profilery/profilery.h"

namespace slice_test
{

inline void withEvaluator(const std::function<void()>& body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0)
    {
        int code = 0;
        try
        {
            Profilery::Init();
            body();
            Profilery::UnInit();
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
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child failed; its failures are printed above";
}

} // namespace slice_test

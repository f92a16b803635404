// Tests of the log functions: prefixes, verbosity and line breaks.
#include "utils/logoutput.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace plyra
{
namespace
{

// Verbosity only rises, so the whole sequence is one test.
TEST(LogOutput, VerbosityGatesLogAndDebugButNeverErrorsAndWarnings)
{
    testing::internal::CaptureStderr();
    logError("e%d\n", 1);
    logWarning("w%s\n", "x");
    log("hidden\n");
    logDebug("hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] e1\n[WARNING] wx\n");

    increaseVerboseLevel();
    testing::internal::CaptureStderr();
    log("stage %lld", static_cast<long long>(INT64_MAX)); // no line break added
    log(" done\n");
    logDebug("hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "stage 9223372036854775807 done\n");

    increaseVerboseLevel();
    testing::internal::CaptureStderr();
    logDebug("layer %d\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[DEBUG] layer 3\n");
}

} // namespace
} // namespace plyra

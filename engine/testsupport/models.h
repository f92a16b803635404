// The outside test models (the stl-models package): a test that needs them
// fails when they are missing, unless PLYRA_ALLOW_MISSING_MODELS=1 says a
// local run without network may skip it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace plyra::test
{

inline bool missingModelsAllowed()
{
    const char* allow = std::getenv("PLYRA_ALLOW_MISSING_MODELS");
    return allow != nullptr && std::strcmp(allow, "1") == 0;
}

} // namespace plyra::test

//! Ends the test: a failure, or a skip when missing models are allowed. Stream more text after it like after FAIL().
#define PLYRA_MISSING_MODELS()                                                                                                                       \
    return ::testing::internal::AssertHelper(                                                                                                       \
               ::plyra::test::missingModelsAllowed() ? ::testing::TestPartResult::kSkip : ::testing::TestPartResult::kFatalFailure, __FILE__, __LINE__, \
               "the stl-models package is missing (scripts/setup installs it; PLYRA_ALLOW_MISSING_MODELS=1 lets a local run skip)")                \
        = ::testing::Message()

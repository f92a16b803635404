// Whether a benchmark runs in its short mode (PLYRA_BENCH_SHORT=1): the
// smallest input of each measurement, one repetition. CI uses it to see that
// every benchmark still builds and runs; its figures mean little.
#pragma once

#include <cstdlib>
#include <cstring>

namespace plyra::bench
{

inline bool benchShort()
{
    const char* value = std::getenv("PLYRA_BENCH_SHORT");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace plyra::bench

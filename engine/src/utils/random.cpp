// The engine's random source: one generator per thread.
#include "utils/random.h"

namespace plyra
{

std::mt19937& randomGenerator()
{
    thread_local std::mt19937 generator;
    return generator;
}

void reseedRandom(std::uint32_t seed)
{
    randomGenerator().seed(seed);
}

std::size_t randomIndex(std::size_t count)
{
    if (count == 0)
    {
        return 0;
    }
    std::uniform_int_distribution<std::size_t> distribution(0, count - 1);
    return distribution(randomGenerator());
}

} // namespace plyra

// The engine's random source: one generator per thread.
#ifndef PLYRA_UTILS_RANDOM_H
#define PLYRA_UTILS_RANDOM_H

#include <cstddef>
#include <cstdint>
#include <random>

namespace plyra
{

/*!
 * Every random choice of the engine (random seams, random infill starts) draws
 * from this generator. Each thread has its own, so what one thread draws never
 * changes what another gets: a layer planned on a thread that reseeds before
 * drawing comes out the same whatever the thread count. A thread that never
 * reseeds starts from the generator's fixed default seed.
 */
std::mt19937& randomGenerator();

//! Restart the calling thread's generator from the seed.
void reseedRandom(std::uint32_t seed);

//! A uniformly drawn index in [0, count) from the calling thread's generator; 0 when count is 0.
std::size_t randomIndex(std::size_t count);

} // namespace plyra

#endif // PLYRA_UTILS_RANDOM_H

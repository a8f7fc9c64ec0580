// random.h -- the program's one pseudo-random source.
//
// A fixed linear congruential generator, so that a seeded run changes the same
// blocks on every machine and with every C library.
#ifndef CHUNKEDIT_RANDOM_H_
#define CHUNKEDIT_RANDOM_H_

#include <cstdint>

// Largest value random_draw returns.
inline constexpr int kRandomMax = 32767;

// Restarts the sequence from seed.
void random_seed(uint32_t seed);

// Returns the next draw, uniform in 0..kRandomMax.
int random_draw();

#endif  // CHUNKEDIT_RANDOM_H_

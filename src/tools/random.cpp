/*
 * Keeps one process-wide generator state, so each draw shifts all later ones.
 */
#include "tools/random.h"

namespace {
uint32_t next = 1;
}  // namespace

void random_seed(uint32_t seed) {
  next = seed;
}

int random_draw() {
  next = next * 1103515245u + 12345u;
  return static_cast<int>((next >> 16) & 0x7FFF);
}

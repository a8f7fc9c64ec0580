#include "base/random.h"

namespace {

constexpr uint32_t kMultiplier = 1103515245u;
constexpr uint32_t kIncrement = 12345u;

uint32_t next = 1;
thread_local RandomReservation *reservation = nullptr;

uint32_t step(uint32_t state) {
  return state * kMultiplier + kIncrement;
}

// The state count steps after state, in as many squarings as count has bits:
// a reservation covers a chunk's draws, up to millions with replace -p.
uint32_t skip(uint32_t state, uint64_t count) {
  uint32_t multiplier = 1, increment = 0;    // the steps taken so far, as one
  uint32_t a = kMultiplier, c = kIncrement;  // 2^k steps as one
  for (; count != 0; count >>= 1) {
    if (count & 1) {
      multiplier *= a;
      increment = increment * a + c;
    }
    c *= a + 1;
    a *= a;
  }
  return state * multiplier + increment;
}

int output(uint32_t state) {
  return static_cast<int>((state >> 16) & 0x7FFF);
}

}  // namespace

void random_seed(uint32_t seed) {
  next = seed;
}

int random_draw() {
  if (reservation != nullptr) {
    reservation->state_ = step(reservation->state_);
    ++reservation->drawn_;
    return output(reservation->state_);
  }
  next = step(next);
  return output(next);
}

uint32_t random_reserve(uint64_t count) {
  const uint32_t start = next;
  next = skip(next, count);
  return start;
}

RandomReservation::RandomReservation(uint32_t start, uint64_t count)
    : previous_(reservation), state_(start), count_(count) {
  reservation = this;
}

RandomReservation::~RandomReservation() {
  reservation = previous_;
}

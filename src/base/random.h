// random.h -- the program's one pseudo-random source.
//
// A fixed linear congruential generator, so that a seeded run changes the same
// blocks on every machine and with every C library.  A run's draws form one
// sequence in walk order; a chunk's edit may still run on any thread, as its
// share of the sequence is reserved in walk order (random_reserve) and drawn
// from there (RandomReservation): each chunk gets the same draws whatever the
// number of threads.
#ifndef CHUNKEDIT_RANDOM_H_
#define CHUNKEDIT_RANDOM_H_

#include <cstdint>

// Largest value random_draw returns.
inline constexpr int kRandomMax = 32767;

// Restarts the sequence from seed.
void random_seed(uint32_t seed);

// Returns the next draw, uniform in 0..kRandomMax: the next of the
// reservation in force on this thread, else the next of the sequence.
int random_draw();

// Takes the next count draws of the sequence as if they were drawn now and
// returns where they start, for a RandomReservation.  Not for two threads at
// once.
uint32_t random_reserve(uint64_t count);

// While it lives, random_draw on this thread draws the count draws reserved
// at start, one after another.
class RandomReservation {
 public:
  RandomReservation(uint32_t start, uint64_t count);
  ~RandomReservation();
  RandomReservation(const RandomReservation &) = delete;
  RandomReservation &operator=(const RandomReservation &) = delete;

  // True when exactly the draws reserved were drawn: fewer or more would
  // give the chunks after it other draws than a run on one thread does.
  bool used_up() const { return drawn_ == count_; }

 private:
  friend int random_draw();
  RandomReservation *previous_;
  uint32_t state_;
  uint64_t count_;
  uint64_t drawn_ = 0;
};

#endif  // CHUNKEDIT_RANDOM_H_

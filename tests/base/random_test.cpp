// The random source: a reservation made in walk order draws, on any thread,
// exactly what drawing in walk order would have drawn.

#include "base/random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::vector<int> draws(int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(random_draw());
  return out;
}

// Counts around the powers of two the skip squares through, and one as large
// as replace -p takes in a chunk of 1.18.
TEST(RandomSource, ReservationsDrawWhatTheSequenceWouldHave) {
  for (uint64_t count : {0ull, 1ull, 2ull, 3ull, 255ull, 256ull, 4097ull, 98304ull, 1234567ull}) {
    SCOPED_TRACE(count);
    random_seed(77);
    const std::vector<int> in_order = draws(static_cast<int>(count) + 5);

    random_seed(77);
    const uint32_t start = random_reserve(count);
    EXPECT_EQ(draws(5), std::vector<int>(in_order.end() - 5, in_order.end()));

    std::vector<int> reserved;
    std::thread elsewhere([&] {
      RandomReservation reservation(start, count);
      reserved = draws(static_cast<int>(count));
      EXPECT_TRUE(reservation.used_up());
      random_draw();
      EXPECT_FALSE(reservation.used_up());
    });
    elsewhere.join();
    EXPECT_EQ(reserved, std::vector<int>(in_order.begin(), in_order.end() - 5));
  }
}

TEST(RandomSource, IsTheFixedLinearCongruentialGenerator) {
  random_seed(1);
  const int first[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
  for (int expected : first) EXPECT_EQ(random_draw(), expected);
  random_seed(12345);
  std::vector<int> a, b;
  for (int i = 0; i < 100; ++i) a.push_back(random_draw());
  random_seed(12345);
  for (int i = 0; i < 100; ++i) b.push_back(random_draw());
  EXPECT_EQ(a, b);
  for (int v : a) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, kRandomMax);
  }
}

}  // namespace

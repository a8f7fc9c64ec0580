#include "base/portable_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

// Over the deposits' angles the portable values stay within a few units of
// the last place of the C library's, which rounds within one of the exact.
TEST(PortableMath, SineAndCosineFollowTheCLibrarysWithinAFewUnitsOfTheLastPlace) {
  constexpr double kPi = std::numbers::pi;
  for (int i = -100000; i <= 100000; ++i) {
    const double x = kPi * i / 100000.0;
    EXPECT_NEAR(portable_sin(x), std::sin(x), 4e-16) << x;
    const double c = x + kPi / 2;  // -pi/2 to 3 pi/2
    EXPECT_NEAR(portable_cos(c), std::cos(c), 4e-16) << c;
  }
  EXPECT_EQ(portable_sin(0.0), 0.0);
  EXPECT_EQ(portable_sin(kPi / 2), 1.0);
}

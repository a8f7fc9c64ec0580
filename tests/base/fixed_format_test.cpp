#include "base/fixed_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// The texts glibc's printf gives today, pinned so that every system prints
// them: rounding ties to even on the exact binary value, signs of zero and
// of NaN, the figures of a deposit's -vv lines.
TEST(FixedText, WritesWhatGlibcsPrintfWrites) {
  struct Case {
    double value;
    int precision;
    const char *text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0.52725f, 6, "0.527250"},
      {54.394001f, 6, "54.394001"},
      {12.101f, 6, "12.101000"},
      {0.0, 6, "0.000000"},
      {-0.0, 6, "-0.000000"},
      {-0.001, 2, "-0.00"},
      {0.125, 2, "0.12"},  // a tie, to even
      {0.375, 2, "0.38"},  // a tie, to even
      {2.675, 2, "2.67"},  // below the tie in binary
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {1234567.891, 0, "1234568"},
      {1e22, 2, "10000000000000000000000.00"},
      {1.0 / 3, 6, "0.333333"},
      {std::numeric_limits<double>::infinity(), 2, "inf"},
      {-std::numeric_limits<double>::infinity(), 6, "-inf"},
      {nan, 6, "nan"},
      {-nan, 6, "-nan"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fixed_text(c.value, c.precision), c.text);
#ifdef __GLIBC__
    char printed[400];
    std::snprintf(printed, sizeof printed, "%.*f", c.precision, c.value);
    EXPECT_EQ(fixed_text(c.value, c.precision), printed);
#endif
  }
  EXPECT_EQ(fixed_text(std::numeric_limits<double>::max(), 6).size(), 309u + 7u);
}

}  // namespace

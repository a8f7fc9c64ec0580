// ENSURE, the check that stops the program when an invariant does not hold.
#include "base/ensure.h"

#include <gtest/gtest.h>

namespace {

TEST(EnsureDeathTest, NamesTheExpressionTheFileAndTheLine) {
  const int *blocks = nullptr;
  EXPECT_DEATH(ENSURE(blocks != 0),
               "Assertion failed: blocks != 0, file ensure_test.cpp, line [0-9]+");
}

}  // namespace

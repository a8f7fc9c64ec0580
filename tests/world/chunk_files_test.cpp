// The names of chunk files: the base-36 digits, the name rule and the coordinates a name gives.
#include "world/chunk_files.h"

#include <gtest/gtest.h>

namespace {

// The empty string passes because it holds no character to object to.
TEST(CheckBase32, AcceptsDigitsAndLowercaseLetters) {
  for (const char *name : {"0", "1p", "zz", "players", "0123456789abcdefghijklmnopqrstuvwxyz", ""})
    EXPECT_TRUE(check_base32(name)) << name;
}

// The last name ends in two bytes above 0x7f, which are negative where char is signed.
TEST(CheckBase32, RejectsEverythingElse) {
  for (const char *name : {"A", "1P", "1.", ".", "..", "a_b", "-1", "1 ", "region\xc3\xa9"})
    EXPECT_FALSE(check_base32(name)) << name;
}

// Coordinates may be empty, a minus may stand anywhere in them, and text after ".dat" is ignored.
TEST(CheckChunkname, AcceptsTheChunkNameRule) {
  for (const char *name : {"c.0.0.dat", "c...dat", "c.1k.-2s.dat", "c.0.0.dat.bak", "c.0.0.datx",
                           "c.zz.-zz.dat", "c.1-2.0.dat", "c.--.--.dat"})
    EXPECT_TRUE(check_chunkname(name)) << name;
}

TEST(CheckChunkname, RejectsOtherNames) {
  for (const char *name :
       {"c.0.0.DAT", "c.0.dat", "c.0_1.0.dat", "C.0.0.dat", "c.0.0.da", "", "c", "c.", "c.0.0.",
        "d.0.0.dat", ".nbt-abc123", "c.A.0.dat", "level.dat", "c.0.0.0.dat"})
    EXPECT_FALSE(check_chunkname(name)) << name;
}

// 1k is 1*36 + 20 = 56. In 1-2 the minus makes the result negative but still takes up a digit
// worth zero: 1*1296 + 0*36 + 2 = 1298, hence -1298.
TEST(ChunkToCoords, DecodesTheWorkedValues) {
  const std::pair<const char *, std::pair<int32_t, int32_t>> cases[] = {
      {"c.0.0.dat", {0, 0}},           {"c.-1.a.dat", {-1, 10}},    {"c.1k.-2s.dat", {56, -100}},
      {"c.zz.-zz.dat", {1295, -1295}}, {"c.1-2.0.dat", {-1298, 0}}, {"c...dat", {0, 0}},
      {"c.-3.-6.dat", {-3, -6}},       {"c.4.1.dat.bak", {4, 1}},
  };
  for (const auto &[name, expected] : cases) {
    // Starting from 7 shows that a zero result was really written.
    chunk_coords cc{7, 7};
    chunk_to_coords(name, &cc);
    EXPECT_EQ(cc.x, expected.first) << name;
    EXPECT_EQ(cc.y, expected.second) << name;
  }
}

TEST(ChunkToCoords, OverlongFieldsAreDefined) {
  // Values beyond 32 bits wrap instead of overflowing (the sanitizer build
  // checks that nothing undefined happens).
  chunk_coords cc;
  chunk_to_coords("c.zzzzzzzzzzzzzzzz.-zzzzzzzzzzzzzzzz.dat", &cc);
  chunk_to_coords("c.-zzzzzz.zzzzzz.dat", &cc);
  // zzzzzz is 36^6 - 1 = 2176782335, beyond the int32_t maximum, so it wraps to -2118184961 and
  // its negative to 2118184961.
  EXPECT_EQ(cc.x, 4294967296 - 2176782335);
  EXPECT_EQ(cc.y, 2176782335 - 4294967296);
}

}  // namespace

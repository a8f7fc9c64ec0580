#include "tools/replace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/random.h"
#include "chunk_fixture.h"
#include "layout/block_layout.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

options_replace replace_options(int old_id, int new_id, int min = 0, int max = 127) {
  options_replace r{};
  r.old_id = old_id;
  r.new_id = new_id;
  r.min_depth = min;
  r.max_depth = max;
  return r;
}

// Runs the tool on doc with the random source seeded; returns what it printed.
std::string replace(ChunkDoc &doc, options_replace rep, uint32_t seed = 1, uint32_t opt_set = 0) {
  options opt{};
  opt.set = opt_set;
  random_seed(seed);
  CaptureStderr();
  run_with_reserved_draws(pf_replace, replace_draws, doc.file(), &opt, &rep);
  return GetCapturedStderr();
}

// Ids 0..6 in a repeating pattern, so that some blocks match and some do not.
void fill_pattern(ChunkDoc &doc) {
  for (int i = 0; i < kBlocksLength; ++i) doc.blocks()[i] = static_cast<unsigned char>(i % 7);
}

TEST(Replace, VeryVerboseChangesTheSameBlocksAsQuiet) {
  // Quiet runs take the blocks in memory order, reported ones height first.
  for (bool with_data : {false, true}) {
    ChunkDoc quiet(0, 0x33), loud(0, 0x33);
    fill_pattern(quiet);
    fill_pattern(loud);
    options_replace rep = replace_options(3, 9, 5, 100);
    if (with_data) {
      rep.set |= OPT_DATA;
      rep.data = 6;
    }
    replace(quiet, rep);
    EXPECT_NE(replace(loud, rep, 1, OPT_VERBOSE | OPT_VERY_VERBOSE), "");
    EXPECT_EQ(0, memcmp(quiet.blocks(), loud.blocks(), kBlocksLength));
    EXPECT_EQ(0, memcmp(quiet.data(), loud.data(), kDataLength));
  }
}

TEST(Replace, ChangesEveryMatchingBlockInTheHeightRange) {
  struct Case {
    const char *name;
    int min, max;
    int first_y, last_y;  // the layers that change
  };
  const Case cases[] = {
      {"default heights", 0, 127, 0, 127},
      {"one layer", 10, 10, 10, 10},
      {"negative minimum", -5, 3, 0, 3},
      {"reversed", 20, 10, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChunkDoc doc(0, 0x33);
    fill_pattern(doc);
    replace(doc, replace_options(3, 9, c.min, c.max), 5);
    EXPECT_TRUE(took_draws(5, 0));
    for (int x = 0; x < 16; ++x) {
      for (int y = 0; y < 128; ++y) {
        for (int z = 0; z < 16; ++z) {
          const int i = block_index(x, y, z);
          const bool in_range = y >= c.first_y && y <= c.last_y;
          ASSERT_EQ(doc.blocks()[i], in_range && i % 7 == 3 ? 9 : i % 7)
              << x << "," << y << "," << z;
        }
      }
    }
    for (int i = 0; i < kDataLength; ++i) ASSERT_EQ(doc.data()[i], 0x33);
  }
}

// With -p every visited position takes one draw, in the order height, x, z,
// whether or not its block matches; it takes part unless (r % 1000) / 1000,
// as a float, is greater than p.
TEST(Replace, ProbabilityDecidesEachPositionByItsOwnDraw) {
  struct Case {
    float p;
    int passes_up_to;  // largest r % 1000 that takes part, -1 for none
  };
  const Case cases[] = {
      {0.0f, 0},     {0.5f, 500},
      {0.7f, 700},  // the float 0.7 equals the chance of 700 stored as float
      {0.999f, 999}, {1.5f, 999},
      {-0.1f, -1},
  };
  const uint32_t seed = 77;
  for (const Case &c : cases) {
    SCOPED_TRACE("p " + std::to_string(c.p));
    ChunkDoc doc;
    for (int i = 0; i < kBlocksLength; ++i) doc.blocks()[i] = i % 2 ? 1 : 2;
    options_replace rep = replace_options(1, 4, 0, 127);
    rep.set = OPT_PROBABILITY;
    rep.p = c.p;
    replace(doc, rep, seed);
    EXPECT_TRUE(took_draws(seed, kBlocksLength));

    random_seed(seed);
    int changed = 0;
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 16; ++x) {
        for (int z = 0; z < 16; ++z) {
          const int i = block_index(x, y, z);
          const bool takes_part = random_draw() % 1000 <= c.passes_up_to;
          ASSERT_EQ(doc.blocks()[i], i % 2 == 0   ? 2
                                     : takes_part ? 4
                                                  : 1)
              << x << "," << y << "," << z;
          changed += doc.blocks()[i] == 4;
        }
      }
    }
    if (c.passes_up_to == 0) {
      EXPECT_GT(changed, 0);  // about one in a thousand still changes
      EXPECT_LT(changed, 50);
    }
  }
}

TEST(Replace, ProbabilityDrawsOnlyForVisitedHeights) {
  struct Case {
    int min, max;
    long draws;
  };
  const Case cases[] = {{10, 10, 256}, {-5, 3, 256 * 4}, {20, 10, 0}, {0, 127, kBlocksLength}};
  for (const Case &c : cases) {
    ChunkDoc doc;
    options_replace rep = replace_options(1, 4, c.min, c.max);
    rep.set = OPT_PROBABILITY;
    rep.p = 0.5f;
    replace(doc, rep, 11);
    EXPECT_TRUE(took_draws(11, c.draws)) << c.min << ".." << c.max;
  }
}

// Matches are reported height first, then x, then z; even when the id stays
// the same each match is reported and takes the data value, in its own nibble.
TEST(Replace, ReportsAndSetsDataForEveryMatchInVisitOrder) {
  ChunkDoc doc(0, 0xAA);
  for (const int i : {block_index(1, 0, 0), block_index(0, 0, 1), block_index(0, 1, 0)}) {
    doc.blocks()[i] = 5;
  }
  options_replace rep = replace_options(5, 5);
  rep.set = OPT_DATA;
  rep.data = 7;
  const std::string err = replace(doc, rep, 1, OPT_VERBOSE | OPT_VERY_VERBOSE);
  EXPECT_EQ(err,
            "Replaced block at 0,0,1\n"
            "Replaced block at 1,0,0\n"
            "Replaced block at 0,1,0\n");
  for (int i = 0; i < kBlocksLength; ++i) {
    ASSERT_EQ(doc.blocks()[i], i == 1 || i == 128 || i == 2048 ? 5 : 0);
  }
  for (int i = 0; i < kDataLength; ++i) {
    // index 1 (odd): high nibble of byte 0; 128 and 2048 (even): low nibbles
    const unsigned char expected = i == 0 ? 0x7A : (i == 64 || i == 1024) ? 0xA7 : 0xAA;
    ASSERT_EQ(doc.data()[i], expected) << "byte " << i;
  }
}

// Ids and data values keep their low bits only; a negative old id matches
// nothing.
TEST(Replace, StoresTheLowBitsOfIdsAndDataValues) {
  struct Case {
    int old_id, new_id, data;
    unsigned char block, data_byte;
  };
  const Case cases[] = {
      {1, -3, -1, 253, 0xFF},
      {1, 200, 9, 200, 0x99},
      {-255, 7, 4, 1, 0x00},
  };
  for (const Case &c : cases) {
    ChunkDoc doc(1, 0x00);
    options_replace rep = replace_options(c.old_id, c.new_id);
    rep.set = OPT_DATA;
    rep.data = c.data;
    EXPECT_EQ(replace(doc, rep), "");
    EXPECT_EQ(doc.blocks()[100], c.block);
    EXPECT_EQ(doc.data()[100], c.data_byte);
  }
}

}  // namespace

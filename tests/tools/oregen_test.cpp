#include "tools/oregen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/random.h"
#include "chunk_fixture.h"
#include "layout/block_layout.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

options_gen_ore ore_options(int ore, int rounds, int min, int max, int size) {
  options_gen_ore o{};
  o.ore_id = ore;
  o.rounds = rounds;
  o.min_depth = min;
  o.max_depth = max;
  o.size = size;
  return o;
}

options very_verbose() {
  options o{};
  o.set = OPT_VERBOSE | OPT_VERY_VERBOSE;
  return o;
}

// Runs the tool on doc with the random source seeded; returns what it printed.
std::string generate(ChunkDoc &doc, options_gen_ore ore, uint32_t seed, options opt = {}) {
  random_seed(seed);
  CaptureStderr();
  run_with_reserved_draws(pf_gen_ore, gen_ore_draws, doc.file(), &opt, &ore);
  return GetCapturedStderr();
}

std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

using Block = std::tuple<int, int, int>;

std::vector<Block> added_blocks(const std::string &text) {
  std::vector<Block> blocks;
  for (const std::string &s : lines_starting(text, "Added block at ")) {
    int x, y, z;
    EXPECT_EQ(sscanf(s.c_str(), "%d,%d,%d", &x, &y, &z), 3) << s;
    blocks.emplace_back(x, y, z);
  }
  return blocks;
}

// Deposits worked out independently of this code from the draws of their
// seeds.  They pin the arithmetic down: with seed 134, forming products in
// float or keeping the scales in double moves the deposit (the float scale
// 0.959 lies just below 0.959, so the z start divisor is 16000 - 958); with
// seed 8533, keeping the start point in double or summing the sample points
// in float changes which blocks it takes; with seed 13, over a range that
// takes two draws for the start height, the first draw is the high part.
TEST(OreGen, SeededDepositsFollowTheArithmeticExactly) {
  struct Case {
    uint32_t seed;
    int max;
    long draws;
    const char *transcript;
  };
  const Case cases[] = {
      {134, 32, 6,
       "Generating 15 (rounds 1, min 0, max 32, size 8)\n"
       "Generating round 0...\n"
       "Selected scale: 0.527250, 0.640000, 0.959000\n"
       "Selected length: 0.527250, 1.600000, 0.959000\n"
       "Selected initial position: 12.634000, 12.101000, 10.580000\n"
       "Added block at 12,12,10\n"
       "Added block at 12,12,11\n"
       "Added block at 13,12,10\n"
       "Added block at 13,12,11\n"
       "Added block at 12,13,10\n"
       "Added block at 13,13,10\n"
       "Added block at 12,13,11\n"
       "Added block at 13,13,11\n"},
      {8533, 32, 6,
       "Generating 15 (rounds 1, min 0, max 32, size 8)\n"
       "Generating round 0...\n"
       "Selected scale: 0.839000, 0.268000, 0.639750\n"
       "Selected length: 0.839000, 0.670000, 0.639750\n"
       "Selected initial position: 13.550000, 2.415000, 5.255000\n"
       "Added block at 13,2,5\n"
       "Added block at 14,2,5\n"
       "Added block at 14,3,5\n"
       "Added block at 14,2,6\n"
       "Added block at 14,3,6\n"},
      {13, 63, 7,
       "Generating 15 (rounds 1, min 0, max 63, size 8)\n"
       "Generating round 0...\n"
       "Selected scale: 0.572500, 0.713250, 0.905500\n"
       "Selected length: 0.572500, 1.783125, 0.905500\n"
       "Selected initial position: 12.405000, 54.394001, 1.243000\n"
       "Added block at 12,54,1\n"
       "Added block at 12,55,1\n"
       "Added block at 12,55,2\n"
       "Added block at 13,55,1\n"
       "Added block at 13,55,2\n"
       "Added block at 12,56,1\n"
       "Added block at 13,56,1\n"
       "Added block at 12,56,2\n"
       "Added block at 13,56,2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    ChunkDoc doc;
    const std::string err = generate(doc, ore_options(15, 1, 0, c.max, 8), c.seed, very_verbose());
    EXPECT_EQ(err, c.transcript);
    const auto added = added_blocks(err);
    for (int x = 0; x < 16; ++x) {
      for (int y = 0; y < 128; ++y) {
        for (int z = 0; z < 16; ++z) {
          const bool ore = std::find(added.begin(), added.end(), Block{x, y, z}) != added.end();
          ASSERT_EQ(doc.blocks()[block_index(x, y, z)], ore ? 15 : 1) << x << "," << y << "," << z;
        }
      }
    }
    EXPECT_TRUE(took_draws(c.seed, c.draws));
  }
}

// Every call of the eight per sample point judges the block as it is then: a
// repeat of a block the ore took is refused under the default rule, and
// places nothing either when -oi lists the ore's own id, as the block stays
// what it is.  The deposit is seed 134's above.
TEST(OreGen, RepeatedCallsSeeWhatEarlierOnesWrote) {
  options_gen_ore ore = ore_options(15, 1, 0, 32, 8);
  ChunkDoc plain;
  EXPECT_EQ(added_blocks(generate(plain, ore, 134, very_verbose())).size(), 8u);

  data_list stone{1, nullptr};
  data_list own{15, &stone};
  ore.set = OPT_OVERRIDE;
  ore.override = &own;
  ChunkDoc listed;
  EXPECT_EQ(added_blocks(generate(listed, ore, 134, very_verbose())).size(), 8u);
}

struct PrecedenceCase {
  const char *name;
  int ore;
  uint32_t set;
  std::vector<int> override_ids;
  std::set<int> replaced;  // of the probe ids below
};

TEST(OreGen, PrecedenceRulesDecideWhichBlocksTheOreTakes) {
  const std::vector<int> probes = {0, 1, 2, 3, 13, 14, 15, 16, 21, 56, 73, 255};
  const std::set<int> ores = {1, 16, 15, 14, 73, 21, 3, 13};
  const std::set<int> solid = {1, 2, 3, 13, 14, 15, 16, 21, 73, 255};
  const std::set<int> all = {0, 1, 2, 3, 13, 14, 15, 16, 21, 73, 255};
  const std::vector<PrecedenceCase> cases = {
      {"default", 56, 0, {}, {1}},
      {"-oo", 56, OPT_OVER_ORES, {}, ores},
      {"-ob", 56, OPT_OVER_SOLID, {}, solid},
      {"-oa", 56, OPT_OVER_ALL, {}, all},
      {"-oo -ob", 56, OPT_OVER_ORES | OPT_OVER_SOLID, {}, solid},
      {"-oo -oa", 56, OPT_OVER_ORES | OPT_OVER_ALL, {}, all},
      {"-ob -oa", 56, OPT_OVER_SOLID | OPT_OVER_ALL, {}, all},
      {"-oi 0", 56, OPT_OVERRIDE, {0}, {0}},
      {"-oi own id", 56, OPT_OVERRIDE, {56, 3}, {56, 3}},
      {"-oi beats -oo -ob -oa",
       56,
       OPT_OVERRIDE | OPT_OVER_ORES | OPT_OVER_SOLID | OPT_OVER_ALL,
       {16},
       {16}},
      {"-oo with ore 16", 16, OPT_OVER_ORES, {}, {1, 15, 14, 73, 56, 21, 3, 13}},
      {"ore 1 still takes id 1", 1, 0, {}, {1}},
      {"ore 1 -oa", 1, OPT_OVER_ALL, {}, {0, 1, 2, 3, 13, 14, 15, 16, 21, 56, 73, 255}},
  };
  const options opt = very_verbose();
  for (const PrecedenceCase &c : cases) {
    std::vector<data_list> nodes(c.override_ids.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i] = {c.override_ids[i], i + 1 < nodes.size() ? &nodes[i + 1] : nullptr};
    }
    options_gen_ore ore = ore_options(c.ore, 1, 0, 127, 8);
    ore.set = c.set | OPT_DATA;
    ore.data = 5;
    ore.override = nodes.empty() ? nullptr : nodes.data();
    for (int probe : probes) {
      ChunkDoc doc(static_cast<unsigned char>(probe), 0xAA);
      CaptureStderr();
      ArrayBlocks blocks(doc.blocks_array(), doc.data_array());
      update_block(blocks, 0, 0, 0, static_cast<int16_t>(c.ore), &opt, &ore);
      const std::string err = GetCapturedStderr();
      const bool expect = c.replaced.count(probe) > 0;
      SCOPED_TRACE(std::string(c.name) + ", existing block " + std::to_string(probe));
      EXPECT_EQ(doc.blocks()[0], expect ? c.ore : probe);
      EXPECT_EQ(doc.data()[0], expect ? 0xA5 : 0xAA);
      EXPECT_EQ(err, expect ? "Added block at 0,0,0\n" : "");
    }
  }
}

// -d writes the low four bits into the block's own nibble only.
TEST(OreGen, DataValueGoesIntoTheBlocksOwnNibble) {
  struct Case {
    int x, y, z;
    int data;
    int byte;
    unsigned char expected;
  };
  const Case cases[] = {
      {0, 6, 0, 5, 3, 0xA5},           // even index: low nibble
      {0, 7, 0, 5, 3, 0x5B},           // odd index: high nibble
      {0, 6, 0, -11, 3, 0xA5},         // -11 keeps its low bits, 5
      {15, 127, 15, 12, 16383, 0xCB},  // the last index, 32767
  };
  options opt{};
  for (const Case &c : cases) {
    ChunkDoc doc(1, 0xAB);
    options_gen_ore ore = ore_options(56, 1, 0, 15, 7);
    ore.set = OPT_DATA;
    ore.data = c.data;
    ArrayBlocks blocks(doc.blocks_array(), doc.data_array());
    update_block(blocks, c.x, c.y, c.z, 56, &opt, &ore);
    for (int i = 0; i < kDataLength; ++i) {
      ASSERT_EQ(doc.data()[i], i == c.byte ? c.expected : 0xAB) << "byte " << i;
    }
  }
}

// Start heights over many deposits, as the -vv lines show them, with the draws
// of each deposit: they spread over the whole range however wide it is.
TEST(OreGen, StartHeightStaysInsideTheRangeRules) {
  struct Case {
    const char *name;
    int min, max;
    long draws;  // per deposit
    double lowest, highest;
  };
  const Case cases[] = {
      {"Coal's range", 0, 127, 7, 2, 128.999},
      {"Diamond's range", 0, 15, 6, 2, 16.999},
      {"the widest range of one draw", 0, 32, 6, 2, 33.999},
      {"the narrowest range of two draws", 0, 33, 7, 2, 34.999},
      {"Anvil's height", 0, 255, 7, 2, 256.999},
      {"-64 to 319", -64, 319, 7, -62, 321.999},
      {"reversed", 20, 15, 6, 22, 26.999},
      {"reversed and wide", 100, 0, 7, 102, 201.999},
      {"zero range", 10, 10, 6, 12, 12},
      {"one layer", 5, 6, 6, 7, 7.999},
      {"negative", -30, -20, 6, -28, -18.001},
  };
  const int rounds = 3000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChunkDoc doc;
    const std::string err =
        generate(doc, ore_options(16, rounds, c.min, c.max, 0), 42, very_verbose());
    EXPECT_TRUE(took_draws(42, c.draws * rounds));
    const auto starts = lines_starting(err, "Selected initial position: ");
    ASSERT_EQ(starts.size(), static_cast<size_t>(rounds));
    double low = 1e9, high = -1e9;
    int upper_half = 0;
    for (const std::string &s : starts) {
      float x, y, z;
      ASSERT_EQ(sscanf(s.c_str(), "%f, %f, %f", &x, &y, &z), 3);
      low = std::min(low, static_cast<double>(y));
      high = std::max(high, static_cast<double>(y));
      upper_half += y > (c.lowest + c.highest) / 2;
    }
    EXPECT_GE(low, c.lowest - 1e-6);
    EXPECT_LE(high, c.highest + 1e-6);
    EXPECT_LE(high - low, c.highest - c.lowest + 1e-6);
    EXPECT_GE(high - low, (c.highest - c.lowest) * 0.9);
    if (c.highest - c.lowest >= 1) {
      EXPECT_NEAR(upper_half, rounds / 2, rounds / 20);
    }
  }
}

// Deposits with Coal's defaults reach every band of 16 layers of a chunk file,
// the top layer included.
TEST(OreGen, DepositsReachTheWholeHeightOfAChunk) {
  ChunkDoc doc;
  generate(doc, ore_options(16, 400, 0, 127, 16), 5);
  std::set<int> bands;
  int top = 0;
  for (int x = 0; x < 16; ++x) {
    for (int y = 0; y < 128; ++y) {
      for (int z = 0; z < 16; ++z) {
        if (doc.blocks()[block_index(x, y, z)] != 16) continue;
        bands.insert(y / 16);
        top = std::max(top, y);
      }
    }
  }
  EXPECT_EQ(bands.size(), 8u);
  EXPECT_EQ(top, 127);
}

// Streaks that run past the top, below the bottom or past the far sides land
// on the outermost layer or column.  The arrays are exactly as long as the
// chunk, so a block outside would also trip the sanitizer build.
TEST(OreGen, StreaksAreClampedIntoTheChunk) {
  struct Case {
    const char *name;
    int min, max, size;
    int only_y;  // every placed block has this height, or -1
  };
  const Case cases[] = {
      {"above the top", 125, 127, 16, 127},
      {"below the bottom", -60, -50, 16, 0},
      {"longest streaks", 0, 127, 63, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    options_gen_ore ore = ore_options(16, 400, c.min, c.max, c.size);
    ore.set = OPT_OVER_ALL;
    ChunkDoc doc;
    const auto blocks = added_blocks(generate(doc, ore, 7, very_verbose()));
    ASSERT_FALSE(blocks.empty());
    bool far_side = false;
    for (const auto &[x, y, z] : blocks) {
      ASSERT_TRUE(x >= 0 && x <= 15 && y >= 0 && y <= 127 && z >= 0 && z <= 15);
      if (c.only_y >= 0) {
        ASSERT_EQ(y, c.only_y);
      }
      far_side = far_side || x == 15 || z == 15;
    }
    EXPECT_TRUE(far_side);
  }
}

// No rounds: no draw and no change.  Size 0: six draws a deposit, no change.
TEST(OreGen, NoRoundsOrNoSizeChangesNothing) {
  struct Case {
    int rounds, size;
    long draws;
    size_t lines;
  };
  const Case cases[] = {
      {0, 7, 0, 1},
      {-3, 7, 0, 1},
      {4, 0, 24, 1 + 4 * 4},  // per round: its own line and three "Selected" lines
      {2, -5, 12, 1 + 2 * 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("rounds " + std::to_string(c.rounds) + ", size " + std::to_string(c.size));
    ChunkDoc doc(1, 0x11);
    const std::string err =
        generate(doc, ore_options(56, c.rounds, 0, 15, c.size), 3, very_verbose());
    EXPECT_TRUE(took_draws(3, c.draws));
    EXPECT_EQ(static_cast<size_t>(std::count(err.begin(), err.end(), '\n')), c.lines) << err;
    for (int i = 0; i < kBlocksLength; ++i) ASSERT_EQ(doc.blocks()[i], 1);
    for (int i = 0; i < kDataLength; ++i) ASSERT_EQ(doc.data()[i], 0x11);
  }
}

TEST(OreGen, QuietWithoutVeryVerbose) {
  ChunkDoc doc;
  options verbose{};
  verbose.set = OPT_VERBOSE;
  EXPECT_EQ(generate(doc, ore_options(16, 20, 0, 127, 16), 9, verbose), "");
  int ore_blocks = 0;
  for (int i = 0; i < kBlocksLength; ++i) ore_blocks += doc.blocks()[i] == 16;
  EXPECT_GT(ore_blocks, 0);
}

}  // namespace

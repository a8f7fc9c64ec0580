// The game's ore engine below the command line: vein shapes, height
// providers, the biome filter on chunks the game saved, a chunk's plan and
// the placing of a plan's blocks, into the chunk and into a neighbour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "layout/chunk_terrain.h"
#include "layout/palette_blocks.h"
#include "layout/palette_chunk.h"
#include "nbt/nbt.h"
#include "region_reader.h"
#include "test_util.h"
#include "tools/ore_hosts.h"
#include "tools/ore_placement.h"
#include "tools/ore_vein.h"
#include "tools/vanilla_ores.h"

namespace {

// Only the size and the air discard chance are set here. The other fields keep the defaults of
// OreConfiguredFeature, so a test that needs another kind sets it afterwards.
OreConfiguredFeature vein_of(int size, float discard = 0) {
  OreConfiguredFeature f;
  f.size = size;
  f.discard_chance_on_air_exposure = discard;
  return f;
}

// A world with no floor and no ceiling, no skip test.
const OreVeinWorld kOpen{-10000, 10000};

// Runs ore_vein once at (0, 0, 0), so a candidate's coordinates are also its offsets from the
// origin. A new OreRandom for each call makes the vein depend on the feature and the seed alone.
std::vector<OreCandidate> vein(const OreConfiguredFeature &f, uint64_t seed) {
  OreRandom random(seed);
  std::vector<OreCandidate> out;
  ore_vein(f, 0, 0, 0, kOpen, random, &out);
  return out;
}

// The most blocks the game's vein of each size can hold (sizes 0 to 2 hold
// none), and the sizes whose most a few thousand veins reach exactly.
TEST(OreVein, NeverHoldsMoreThanTheGamesMostPerSizeAndStaysInReach) {
  const std::map<int, size_t> most = {{0, 0},   {1, 0},   {2, 0},   {3, 4},    {4, 5},
                                      {7, 10},  {8, 10},  {9, 13},  {10, 16},  {12, 23},
                                      {14, 24}, {17, 37}, {20, 52}, {33, 160}, {64, 864}};
  // For the other sizes only the upper bound is checked, since 3000 seeds need not meet their
  // fullest vein.
  const std::set<int> reached = {3, 4, 8, 9};
  for (const auto &[size, limit] : most) {
    size_t largest = 0;
    // Five thirty-seconds of the size, rounded up: size 17 gives (85 + 31) / 32 = 3, so x and z
    // may run from -3 to 2. The upper end is one less because a block is named by its lower
    // corner. For size 0 the reach is 0 and no position is allowed.
    const int reach = (5 * size + 31) / 32;
    for (uint64_t seed = 0; seed < 3000; ++seed) {
      const std::vector<OreCandidate> blocks = vein(vein_of(size), seed);
      largest = std::max(largest, blocks.size());
      std::set<std::tuple<int, int, int>> seen;
      for (const OreCandidate &b : blocks) {
        // insert reports false for a position already in the set, so a vein that lists a block
        // twice fails here.
        ASSERT_TRUE(seen.insert({b.x, b.y, b.z}).second) << "size " << size << " twice";
        ASSERT_GE(b.x, -reach) << size;
        ASSERT_LE(b.x, reach - 1) << size;
        ASSERT_GE(b.z, -reach) << size;
        ASSERT_LE(b.z, reach - 1) << size;
        // The division is in floating point and the bounds keep their fractions: size 17 allows y
        // above -4.0625 and below 1.0625, that is -4 to 1.
        ASSERT_GT(b.y, -3 - size / 16.0) << size;
        ASSERT_LT(b.y, size / 16.0) << size;
      }
    }
    EXPECT_LE(largest, limit) << "size " << size;
    if (reached.count(size)) {
      EXPECT_EQ(largest, limit) << "size " << size;
    }
    // Without this, an engine that returned no blocks would still pass for the sizes that have
    // only an upper bound.
    if (size >= 3) {
      EXPECT_GT(largest, 0u) << "size " << size;
    }
  }
}

TEST(OreVein, ScatteredOreStaysWithinItsSpreadAndTriesTheOriginFirst) {
  OreConfiguredFeature f = vein_of(3, 1.0f);
  f.kind = OreFeatureKind::kScatteredOre;
  size_t most = 0;
  for (uint64_t seed = 0; seed < 2000; ++seed) {
    const std::vector<OreCandidate> blocks = vein(f, seed);
    most = std::max(most, blocks.size());
    for (size_t j = 0; j < blocks.size(); ++j) {
      // Entry j may lie at most j blocks from the origin on each axis, up to 7. Entry 0 therefore
      // has to be the origin itself. Size 3 gives at most three entries, so the cap is not reached
      // here.
      const int e = std::min<int>(static_cast<int>(j), 7);
      EXPECT_LE(std::abs(blocks[j].x), e);
      EXPECT_LE(std::abs(blocks[j].y), e);
      EXPECT_LE(std::abs(blocks[j].z), e);
      EXPECT_FALSE(blocks[j].keeps_if_exposed);  // discard 1: never on air
    }
  }
  // No seed may give more blocks than the size, and at least one of the 2000 has to give exactly
  // that many.
  EXPECT_EQ(most, 3u);
}

// Each provider's histogram over many draws against its exact shape.
TEST(OreHeights, UniformIsFlatAndTrapezoidTriangular) {
  // The lowest height and the number of heights, so the top block is at -64 + 384 - 1 = 319.
  const OreDimensionHeights overworld{-64, 384};
  struct Case {
    OreHeightProvider provider;
    int min, max;
    int plateau;  // -1: uniform
  };
  // The second range starts below the world's floor, at -64 - 80 = -144. Its expected histogram
  // includes those heights, so sample_height has to return them unclamped.
  const std::vector<Case> cases = {
      {{OreHeightKind::kUniform, {OreAnchorKind::kAboveBottom, 0}, {OreAnchorKind::kAbsolute, 72}},
       -64,
       72,
       -1},
      {{OreHeightKind::kTrapezoid,
        {OreAnchorKind::kAboveBottom, -80},
        {OreAnchorKind::kAboveBottom, 80}},
       -144,
       16,
       0},
      {{OreHeightKind::kTrapezoid,
        {OreAnchorKind::kAbsolute, 0},
        {OreAnchorKind::kAbsolute, 40},
        20},
       0,
       40,
       20},
  };
  for (const Case &c : cases) {
    std::map<int, double> expected;
    const int k = c.max - c.min;
    if (c.plateau < 0) {
      // Both ends count: -64 to 72 makes 137 heights.
      for (int y = c.min; y <= c.max; ++y) expected[y] = 1.0 / (k + 1);
    } else {
      // A trapezoid is the sum of two independent flat draws, 0..k-h and 0..h. For 0 to 40 with
      // plateau 20, h is 10: there are 31 * 11 = 341 equally likely pairs, and each height from 10
      // to 30 gets 11 of them. With plateau 0 both draws have the same span, which leaves a
      // triangle: -144 to 16 peaks at -64 with 81 of 6561 pairs.
      const int h = (k - c.plateau) / 2;
      for (int a = 0; a <= k - h; ++a)
        for (int b = 0; b <= h; ++b) expected[c.min + a + b] += 1.0 / ((k - h + 1) * (h + 1));
    }
    // The fixed seed gives the same histogram on each run, so the tolerance below cannot fail by
    // chance now and then.
    OreRandom random(7);
    const int draws = 400000;
    std::map<int, int> seen;
    for (int i = 0; i < draws; ++i) ++seen[sample_height(c.provider, overworld, random)];
    // The loop after this one visits only the expected heights and would not notice a draw outside
    // them.
    for (const auto &[y, n] : seen) ASSERT_TRUE(expected.count(y)) << y;
    for (const auto &[y, p] : expected) {
      // Each count is binomial. The rarest height of the triangle, one pair in 6561, has a mean of
      // about 61 and a sigma of 7.8, so roughly 20 to 102 draws pass. A height never drawn reads
      // as 0 from seen[y] and fails.
      const double mean = p * draws, sigma = std::sqrt(mean * (1 - p));
      EXPECT_NEAR(seen[y], mean, 5 * sigma + 2)
          << "height " << y << " of " << c.min << ".." << c.max;
    }
  }
}

TEST(OreHeights, AnchorsResolveAgainstTheDimension) {
  // Anchors below the top count down from the highest block, not from the height above it: in the
  // nether, 0 + 128 - 1 - 10 = 117.
  const OreDimensionHeights overworld{-64, 384}, nether{0, 128};
  EXPECT_EQ(resolve_anchor({OreAnchorKind::kAboveBottom, -80}, overworld), -144);
  EXPECT_EQ(resolve_anchor({OreAnchorKind::kBelowTop, 0}, overworld), 319);
  EXPECT_EQ(resolve_anchor({OreAnchorKind::kBelowTop, 10}, nether), 117);
  EXPECT_EQ(resolve_anchor({OreAnchorKind::kAboveBottom, 8}, nether), 8);
  EXPECT_EQ(resolve_anchor({OreAnchorKind::kAbsolute, 5}, nether), 5);
}

// ------------------------------------------------ chunks the game saved

struct SavedChunk {
  nbt_file *nf = nullptr;
  // EXPECT is used because a failed ASSERT returns from the function, which does not compile in a
  // constructor.
  explicit SavedChunk(const Bytes &document) {
    EXPECT_EQ(nbt_init(&nf), NBT_OK);
    EXPECT_EQ(nbt_parse_data(nf, document.data(), document.size()), NBT_OK);
  }
  ~SavedChunk() { nbt_free(nf); }
  // The destructor frees nf, so a copy would free the same tree twice.
  SavedChunk(const SavedChunk &) = delete;
  SavedChunk &operator=(const SavedChunk &) = delete;
  int32_t data_version() const { return chunk_data_version(nf->root); }
};

std::string region(const std::string &world, const std::string &file) {
  return std::string(TEST_DATA_DIR) + "/palette-worlds/" + world + "/region/" + file;
}

// The biome callback is given absolute coordinates and turns them into the chunk's own: in chunk x
// -1, x0 is -16 and block -3 becomes column 13. It holds terrain by reference, so terrain must
// outlive the returned context. The bounds -64 and 319 are fixed, which suits only chunks with
// those heights.
OreChunkContext context_of(const ChunkTerrain &terrain, int32_t dv, uint64_t seed) {
  OreChunkContext c;
  c.chunk_x = terrain.chunk_x();
  c.chunk_z = terrain.chunk_z();
  c.heights = feature_heights(false, dv);
  c.min_y = -64;
  c.max_y = 319;
  const int x0 = c.chunk_x * 16, z0 = c.chunk_z * 16;
  c.biome = [&terrain, x0, z0](int x, int y, int z) {
    return terrain.biome_at(x - x0, y, z - z0).name;
  };
  c.seed = seed;
  return c;
}

// Every block of a feature with a list of biomes lies near a cell of one of
// them (its vein's origin is in one; these veins reach a few blocks), emerald
// lands where the mountains are, and no feature lands where none of its
// biomes is.
TEST(OreBiomeFilter, FeaturesOfSomeBiomesStartOnlyInThemInTheSamples) {
  for (const auto &[world, file] : {std::pair{"world-1.18.1", "r.0.0.mca"},
                                    {"world-1.21.11", "r.-1.1.mca"},
                                    {"world-1.21.11-other-region", "r.-1.0.mca"}}) {
    // Counts only blocks of features that list the biomes they want. Those whose list excludes
    // biomes are passed over before the count.
    std::map<std::string, uint64_t> blocks_by_feature;
    std::set<std::string> biomes_seen;
    for (const auto &[slot, document] : region_documents(region(world, file))) {
      SavedChunk chunk(document);
      const int32_t dv = chunk.data_version();
      const ChunkTerrain terrain(chunk.nf->root, dv);
      // One sample for each 4x4x4 cell, the grain at which the game stores biomes: 96 * 16 = 1536
      // in a chunk.
      for (int y = -64; y < 320; y += 4)
        for (int x = 0; x < 16; x += 4)
          for (int z = 0; z < 16; z += 4)
            biomes_seen.insert(std::string(terrain.biome_at(x, y, z).name));
      for (const char *ore : {"emerald_ore", "gold_ore", "copper_ore"}) {
        const std::vector<OrePlacedFeature> features = vanilla_ore_features(ore, dv);
        // The slot serves as the seed, which varies the plans between chunks and still repeats
        // them from run to run.
        const OreChunkPlan plan = plan_ore_chunk(features, context_of(terrain, dv, slot));
        for (const OreCandidate &b : plan.inside) {
          // b.feature is an index into the list the plan was made from. The biome filter has to be
          // the last modifier, which is asserted before its biomes are read.
          const OrePlacementModifier &filter = features[b.feature].placement.back();
          ASSERT_EQ(filter.kind, OrePlacementKind::kBiome);
          if (filter.biomes_excluded) continue;
          ++blocks_by_feature[features[b.feature].name];
          bool near = false;
          for (int dx = -2; dx <= 2 && !near; ++dx)
            for (int dy = -2; dy <= 2 && !near; ++dy)
              for (int dz = -2; dz <= 2 && !near; ++dz) {
                // The terrain holds this chunk alone, so a step over its edge is pulled back:
                // local x 15 with dx 2 reads column 15 again.
                const int x = std::clamp(b.x - terrain.chunk_x() * 16 + dx, 0, 15);
                const int z = std::clamp(b.z - terrain.chunk_z() * 16 + dz, 0, 15);
                const std::string_view biome = terrain.biome_at(x, b.y + dy, z).name;
                near = std::ranges::find(filter.biomes, biome) != filter.biomes.end();
              }
          ASSERT_TRUE(near) << features[b.feature].name << " at " << b.x << "," << b.y << "," << b.z
                            << " in " << world;
        }
      }
    }
    const auto has = [&](std::initializer_list<const char *> names) {
      return std::ranges::any_of(names, [&](const char *n) {
        return biomes_seen.count(std::string("minecraft:") + n) > 0;
      });
    };
    const bool mountains =
        has({"windswept_hills", "windswept_gravelly_hills", "windswept_forest", "meadow", "grove",
             "snowy_slopes", "frozen_peaks", "jagged_peaks", "stony_peaks", "cherry_grove"});
    // This holds in both directions, unlike the two checks after it: a file with a mountain biome
    // must also have emerald. A feature that placed nothing reads as 0.
    EXPECT_EQ(blocks_by_feature["minecraft:ore_emerald"] > 0, mountains) << world;
    // Rarer biomes may hold no origin; but no such biome, no such ore.
    if (!has({"badlands", "eroded_badlands", "wooded_badlands"})) {
      EXPECT_EQ(blocks_by_feature["minecraft:ore_gold_extra"], 0u) << world;
    }
    if (!has({"dripstone_caves"})) {
      EXPECT_EQ(blocks_by_feature["minecraft:ore_copper_large"], 0u) << world;
    }
  }
}

// ------------------------------------------------------ plans and placing

TEST(OrePlan, IsTheSameForTheSameSeedAndSplitsByChunk) {
  const std::vector<OrePlacedFeature> coal = vanilla_ore_features("coal_ore", 3953);
  OreChunkContext c;
  c.chunk_x = 3;
  c.chunk_z = -2;
  c.heights = {-64, 384};
  c.min_y = -64;
  c.max_y = 319;
  c.seed = 11;
  const OreChunkPlan a = plan_ore_chunk(coal, c), b = plan_ore_chunk(coal, c);
  // The sizes have to agree first, because std::equal with three iterators reads as many entries
  // from b as a has.
  ASSERT_EQ(a.inside.size(), b.inside.size());
  EXPECT_TRUE(std::equal(a.inside.begin(), a.inside.end(), b.inside.begin(),
                         [](auto &p, auto &q) { return p.x == q.x && p.y == q.y && p.z == q.z; }));
  c.seed = 12;
  EXPECT_NE(plan_ore_chunk(coal, c).inside.size(), a.inside.size());
  for (const OreCandidate &p : a.inside) {
    // The shift rounds down for negative coordinates, where division rounds towards zero: block
    // -17 is in chunk -2, but -17 / 16 is -1.
    EXPECT_EQ(p.x >> 4, 3);
    EXPECT_EQ(p.z >> 4, -2);
  }
  size_t crossing = 0;
  // The lists form a 3x3 grid around the chunk, with i % 3 - 1 the step in x and i / 3 - 1 the
  // step in z. Entry 4 would be the chunk itself, whose blocks are in inside, so it stays empty.
  for (int i = 0; i < 9; ++i) {
    if (i == 4) {
      EXPECT_TRUE(a.neighbours[4].empty());
      continue;
    }
    crossing += a.neighbours[static_cast<size_t>(i)].size();
    for (const OreCandidate &p : a.neighbours[static_cast<size_t>(i)]) {
      EXPECT_EQ(p.x >> 4, 3 + i % 3 - 1);
      EXPECT_EQ(p.z >> 4, -2 + i / 3 - 1);
    }
  }
  // 50 veins of 17 reaching 3 blocks: some cross an edge.
  EXPECT_GT(crossing, 0u);
}

// A chunk of the 1.18.1 sample and the one east of it.
struct Neighbours {
  // The stored documents by (chunk x, chunk z). Pairs sort by x first, so begin() is a westernmost
  // chunk, the one with the lowest z. Bytes are kept instead of trees so that each test can parse
  // and change its own copy.
  std::map<std::pair<int, int>, Bytes> by_position;
  Neighbours() {
    for (const auto &[slot, document] : region_documents(region("world-1.18.1", "r.0.0.mca"))) {
      SavedChunk chunk(document);
      const ChunkTerrain t(chunk.nf->root, chunk.data_version());
      by_position[{t.chunk_x(), t.chunk_z()}] = document;
    }
  }
};

TEST(OrePlan, ANeighboursListIsPlacedIntoThatNeighbourByItsOwnBlocks) {
  Neighbours world;
  const auto west = world.by_position.begin();
  const auto east = world.by_position.find({west->first.first + 1, west->first.second});
  ASSERT_NE(east, world.by_position.end());
  SavedChunk from(west->second), into(east->second);
  const int32_t dv = from.data_version();
  const ChunkTerrain terrain(from.nf->root, dv);
  const std::vector<OrePlacedFeature> coal = vanilla_ore_features("coal_ore", dv);
  OreChunkContext c = context_of(terrain, dv, 5);
  c.repeats = 8;  // enough veins that some cross into the east
  const OreChunkPlan plan = plan_ore_chunk(coal, c);
  // Index 5 is the chunk to the east: 5 % 3 - 1 = 1 in x and 5 / 3 - 1 = 0 in z.
  const std::vector<OreCandidate> &list = plan.neighbours[5];
  ASSERT_FALSE(list.empty());

  auto pattern = parse_block_pattern("minecraft:coal_ore", PatternUse::kNew);
  ASSERT_TRUE(pattern.ok());
  const OreHosts hosts(pattern.value(), 0, {});
  PaletteBlocks blocks(into.nf->root);
  const int x0 = east->first.first * 16, z0 = east->first.second * 16;
  // Each list gets one counter per feature.
  OrePlaced placed{std::vector<uint64_t>(coal.size()), std::vector<uint64_t>(coal.size())};
  const int n = place_ore_candidates(blocks, x0, z0, -64, 319, list, hosts, &placed);
  EXPECT_GT(n, 0);
  // A candidate places nothing where the block is not a host, so the count may fall short of the
  // list.
  EXPECT_LE(static_cast<size_t>(n), list.size());
  EXPECT_EQ(placed.blocks[0] + placed.blocks[1], static_cast<uint64_t>(n));
  // What took the ore takes no more: the same list again places nothing.
  EXPECT_EQ(place_ore_candidates(blocks, x0, z0, -64, 319, list, hosts, nullptr), 0);
  // The west chunk's own list does not belong in the east.
  EXPECT_EQ(place_ore_candidates(blocks, x0, z0, -64, 319, plan.inside, hosts, nullptr), 0);
}

// With discard 1 no block placed touches air; with 0 some do.
TEST(OrePlan, ADepositThatDiscardsOnAirNeverTouchesAir) {
  Neighbours world;
  for (const float discard : {1.0f, 0.0f}) {
    // Parsed again for each round, because placing writes into the tree and the second round must
    // start from unchanged rock.
    SavedChunk chunk(world.by_position.begin()->second);
    const int32_t dv = chunk.data_version();
    const ChunkTerrain terrain(chunk.nf->root, dv);
    OrePlacedFeature f;
    f.name = "test:ore_everywhere";
    f.feature = vein_of(20, discard);
    OrePlacementModifier count, square, range;
    count.kind = OrePlacementKind::kCount;
    count.count = {OreIntKind::kConstant, 300, 300};
    square.kind = OrePlacementKind::kInSquare;
    range.kind = OrePlacementKind::kHeightRange;
    range.height = {
        OreHeightKind::kUniform, {OreAnchorKind::kAbsolute, -60}, {OreAnchorKind::kAbsolute, 140}};
    f.placement = {count, square, range};
    const std::vector<OrePlacedFeature> features = {f};
    const OreChunkPlan plan = plan_ore_chunk(features, context_of(terrain, dv, 3));

    auto pattern = parse_block_pattern("minecraft:diamond_ore", PatternUse::kNew);
    ASSERT_TRUE(pattern.ok());
    const OreHosts hosts(pattern.value(), 0, {});
    PaletteBlocks blocks(chunk.nf->root);
    // Used only as a question: matches with this change tells whether a block is a host of the
    // ore.
    const BlockChange change{0, 0, 0, false, &hosts};
    const int x0 = terrain.chunk_x() * 16, z0 = terrain.chunk_z() * 16;
    // Recorded before placing, since the ore replaces the very block that is asked about. Heights
    // with no stored blocks count as no host.
    std::vector<bool> host_before;
    for (const OreCandidate &b : plan.inside)
      host_before.push_back(blocks.present(b.y) && blocks.matches(b.x - x0, b.y, b.z - z0, change));
    ASSERT_GT(place_ore_candidates(blocks, x0, z0, -64, 319, plan.inside, hosts, nullptr), 0);
    int exposed = 0;
    for (size_t i = 0; i < plan.inside.size(); ++i) {
      const OreCandidate &b = plan.inside[i];
      const int x = b.x - x0, z = b.z - z0;
      // A block was placed where there was a host before and there is none now. This works because
      // diamond ore is not a host for itself.
      if (!host_before[i] || blocks.matches(x, b.y, z, change)) continue;  // not placed
      // A block on the chunk's side counts as exposed, as its outer neighbour is not in this
      // chunk. These tests come first so that is_air is not asked for column -1 or 16.
      const bool air = x == 0 || x == 15 || z == 0 || z == 15 || blocks.is_air(x - 1, b.y, z) ||
                       blocks.is_air(x + 1, b.y, z) || blocks.is_air(x, b.y - 1, z) ||
                       blocks.is_air(x, b.y + 1, z) || blocks.is_air(x, b.y, z - 1) ||
                       blocks.is_air(x, b.y, z + 1);
      exposed += air;
    }
    // The round with discard 0 is the control: it shows that exposed blocks do occur in this chunk
    // and are found by the check above.
    if (discard == 1.0f) {
      EXPECT_EQ(exposed, 0);
    } else {
      EXPECT_GT(exposed, 0);
    }
  }
}

}  // namespace

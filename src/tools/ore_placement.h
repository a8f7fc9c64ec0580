// ore_placement.h -- where and how often a chunk's ore deposits start (the
// placement chain of each placed feature), and the chunk's plan: every
// position its deposits try, split into those inside the chunk and those
// falling into each of its 8 neighbours.
//
// A plan is made from the chunk's own data alone (its position, version,
// biomes, heightmap) and the run's seed, before any block is read, so it is
// the same at every thread count and whichever chunk is edited first.  Its
// blocks are then placed by place_ore_candidates: the chunk's own list into
// the chunk, and a neighbour's list into that neighbour, by the
// neighbour's blocks.
#ifndef CHUNKEDIT_ORE_PLACEMENT_H_
#define CHUNKEDIT_ORE_PLACEMENT_H_

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "layout/palette_blocks.h"
#include "tools/ore_feature.h"
#include "tools/ore_vein.h"

// An anchor's height in a dimension.
int resolve_anchor(const OreVerticalAnchor &anchor, const OreDimensionHeights &heights);

// A height drawn from the provider: uniform min..max; trapezoid
// min + U(0, k - h) + U(0, h) with k = max - min, h = (k - plateau) / 2
// (uniform when plateau >= k); depth average min + U(0, plateau - 1) twice;
// constant min.  min where min > max.
int sample_height(const OreHeightProvider &provider, const OreDimensionHeights &heights,
                  OreRandom &random);

// What the placement of one chunk knows.
struct OreChunkContext {
  int32_t chunk_x = 0, chunk_z = 0;
  OreDimensionHeights heights;  // anchors resolve against these
  int32_t min_y = 0;            // the world's heights, inclusive: deposits place
  int32_t max_y = 255;          // nothing beyond them
  // The biome at an origin (absolute x, y, z), as a name; empty for one no
  // list names.  Chunks before 1.18 give the chunk's one biome everywhere.
  std::function<std::string_view(int x, int y, int z)> biome;
  // Absolute OCEAN_FLOOR heights of the chunk's columns (x + 16 z), or null
  // when the chunk stores none: then no deposit is skipped as lying above
  // the terrain, and the targets alone keep ore out of the air.
  const int16_t *ocean_floor = nullptr;
  uint64_t seed = 0;
  int32_t repeats = 1;  // -r: the whole chain runs this many times
  // -mn/-mx: origins outside clip_min..clip_max are dropped.
  int32_t clip_min = INT32_MIN, clip_max = INT32_MAX;
};

struct OreChunkPlan {
  // The positions deposits of the chunk try, in order: inside it, and in
  // each neighbour, by (dx + 1) + 3 (dz + 1) (index 4, the chunk, unused).
  std::vector<OreCandidate> inside;
  std::array<std::vector<OreCandidate>, 9> neighbours;
  uint32_t deposits = 0;  // origins a deposit ran from
};

// The plan of one chunk for features (feature i's candidates carry i).
// Each feature draws from its own stream, seeded from the run's seed, the
// chunk's position and the feature's place in the list, as the game seeds
// each feature's decoration of a chunk.
OreChunkPlan plan_ore_chunk(std::span<const OrePlacedFeature> features, const OreChunkContext &c);

// Blocks placed, per feature of the plan, and the deposits that placed some.
struct OrePlaced {
  std::vector<uint64_t> blocks;
  std::vector<uint64_t> deposits;
};

// Places candidates into the chunk whose blocks are blocks and whose first
// column is (chunk_x0, chunk_z0); candidates outside it are passed over.
// Each position where some target takes it (targets: the state change that
// matches the features' targets and gives their states; a position whose
// block it does not change places nothing), whose random rule test passed
// and, when its air rule discards it on air, none of whose six faces
// touches air (air, cave_air, void_air, a missing section, a height outside
// min_y..max_y, and a face in another chunk, which this chunk cannot see)
// takes the ore.  Adds to *placed (sized to the features) what was placed.
// Returns the number of blocks placed.
int place_ore_candidates(PaletteBlocks &blocks, int32_t chunk_x0, int32_t chunk_z0, int32_t min_y,
                         int32_t max_y, std::span<const OreCandidate> candidates,
                         const StateChange &targets, OrePlaced *placed);

#endif  // CHUNKEDIT_ORE_PLACEMENT_H_

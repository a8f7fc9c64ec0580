// ore_vein.h -- the shapes of the game's ore deposits: which positions one
// deposit tries, worked out from its origin and its own random stream alone,
// before any block is read.
//
// What a position's block is decides only whether it takes the ore (the
// targets, ore_targets.h); the draws the game takes per block (the air rule's
// and a random rule test's) are made here for every position, so that the
// positions and their draws are the same whichever chunk ends up writing
// them and whatever the blocks are.  Each draw is independent of the others,
// so drawing for blocks that then do not match changes no proportion.
#ifndef CHUNKEDIT_ORE_VEIN_H_
#define CHUNKEDIT_ORE_VEIN_H_

#include <array>
#include <cstdint>
#include <vector>

#include "tools/ore_feature.h"

// A deposit's random stream: xoshiro256** seeded through splitmix64.  Cheap,
// and the same on every platform, so seeded runs repeat anywhere.
class OreRandom {
 public:
  explicit OreRandom(uint64_t seed);
  uint64_t next();
  // 0..bound-1; 0 when bound <= 0.
  int next_int(int bound) {
    return bound <= 0 ? 0 : static_cast<int>((next() >> 32) * static_cast<uint64_t>(bound) >> 32);
  }
  // [0, 1) with 24 and 53 random bits.
  float next_float() { return static_cast<float>(next() >> 40) * 0x1.0p-24f; }
  double next_double() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  std::array<uint64_t, 4> s_;
};

// One position a deposit tries, in the order it tries them.
struct OreCandidate {
  int32_t x, y, z;  // absolute
  // False when the air rule discards the block if it touches air.
  bool keeps_if_exposed;
  // False when the feature's random rule test refuses the block (its draw
  // was not below the first random target's probability).
  bool passes_chance;
  uint16_t feature = 0;  // which of the chunk's features, and which deposit
  uint32_t deposit = 0;  // of the chunk's (set by the placement)
};

// What a deposit may know of the world around its origin.
struct OreVeinWorld {
  int32_t min_y;  // lowest and highest height of the world, inclusive
  int32_t max_y;
  // The skip test's surface, or null to skip no deposit: for columns of the
  // chunk (chunk_x0..+15, chunk_z0..+15) the OCEAN_FLOOR heightmap's
  // absolute heights (index x + 16 z).  Columns outside the chunk are not
  // looked at.
  const int16_t *ocean_floor = nullptr;
  int32_t chunk_x0 = 0;
  int32_t chunk_z0 = 0;
};

// Appends to out the positions one deposit of feature tries from origin
// (ox, oy, oz), drawing from random, by the shape of feature.kind and
// feature.era:
//   kOre, kModern/kAquatic  the segment of balls, box, skip test, pruning,
//                           each position once; heights outside the world
//                           left out
//   kOre, kClassic          the balls of the old generator (ends shifted by
//                           8 on x and z, no skip test, no pruning, a
//                           position may come twice)
//   kScatteredOre           0..size single blocks around the origin
//   kSingleBlock            the origin
// Size 0 gives nothing.  keeps_if_exposed follows the discard chance (the
// classic and aquatic eras have no air rule: always true there).
void ore_vein(const OreConfiguredFeature &feature, int32_t ox, int32_t oy, int32_t oz,
              const OreVeinWorld &world, OreRandom &random, std::vector<OreCandidate> *out);

#endif  // CHUNKEDIT_ORE_VEIN_H_

// mkworld_terrain.h -- the terrain of mkworld's sample chunks, the same for every layout:
// rolling hills of stone with veins of ore, gravel and dirt, a few lava pools, dirt and grass or
// sand, water up to sea level, with sky light, block light and a height map to match.  What is
// drawn for a chunk depends only on the seed and its position.
#ifndef CHUNKEDIT_MKWORLD_TERRAIN_H_
#define CHUNKEDIT_MKWORLD_TERRAIN_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/random.h"
#include "layout/block_layout.h"

inline constexpr int kSeaLevel = 62;

// The blocks of the terrain, by their numeric ids.
enum Block : unsigned char {
  kAir = 0,
  kStone = 1,
  kGrass = 2,
  kDirt = 3,
  kBedrock = 7,
  kWater = 9,
  kLava = 11,
  kSand = 12,
  kGravel = 13,
  kGoldOre = 14,
  kIronOre = 15,
  kCoalOre = 16,
  kLapisOre = 21,
  kDiamondOre = 56,
  kRedstoneOre = 73,
};

// A chunk of whole-chunk arrays, as the terrain is made.
struct Chunk {
  std::vector<unsigned char> blocks = std::vector<unsigned char>(kBlocksLength);
  std::vector<unsigned char> data = std::vector<unsigned char>(kDataLength);
  std::vector<unsigned char> sky_light = std::vector<unsigned char>(kDataLength);
  std::vector<unsigned char> block_light = std::vector<unsigned char>(kDataLength);
  std::vector<unsigned char> height_map = std::vector<unsigned char>(256);
  int64_t last_update = 0;
};

// A well-spread 32-bit value for a seed and a position, used to restart the
// random source, so that what is drawn for one place never depends on what
// was drawn for another.
uint32_t place_seed(uint32_t seed, uint32_t salt, int a, int b);

// The salts of place_seed: one random stream per purpose.
inline constexpr uint32_t kTerrainSalt = 3;
inline constexpr uint32_t kModdedOreSalt = 4;
inline constexpr uint32_t kPopulatedSalt = 5;

// The height of the surface at the block column (wx, wz) of the world.
int surface_height(uint32_t seed, int wx, int wz);

// Walks a vein of the given number of steps from a random start below height
// below, one block to a side at a time, calling visit(x, y, z) at each step.
template <typename Visit>
void walk_vein(int steps, int below, Visit visit) {
  int x = random_draw() % kChunkWidth;
  int z = random_draw() % kChunkWidth;
  int y = 1 + random_draw() % (below - 1);
  for (int i = 0; i < steps; ++i) {
    visit(x, y, z);
    switch (random_draw() % 6) {
      case 0:
        x = std::clamp(x + 1, 0, kChunkWidth - 1);
        break;
      case 1:
        x = std::clamp(x - 1, 0, kChunkWidth - 1);
        break;
      case 2:
        z = std::clamp(z + 1, 0, kChunkWidth - 1);
        break;
      case 3:
        z = std::clamp(z - 1, 0, kChunkWidth - 1);
        break;
      case 4:
        y = std::clamp(y + 1, 0, kChunkHeight - 1);
        break;
      default:
        y = std::clamp(y - 1, 0, kChunkHeight - 1);
        break;
    }
  }
}

// The terrain of the chunk (cx, cz).
Chunk make_chunk(uint32_t seed, int cx, int cz);

#endif  // CHUNKEDIT_MKWORLD_TERRAIN_H_

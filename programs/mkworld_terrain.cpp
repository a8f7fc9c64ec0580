/*
 * Builds a sample chunk from noise and a restartable random source. make_chunk works out the
 * surface heights first, then seeds the source once and draws bedrock, veins, lava and update time
 * from that stream. The noise reseeds the same source at every grid corner, so the two phases must
 * not be mixed. Adding or reordering a draw changes what later draws give.
 */
#include "mkworld_terrain.h"

namespace {

// Pockets of one block in the stone: how many per chunk, how many steps each
// takes, and the height below which they start.
struct Vein {
  Block block;
  int count;
  int steps;
  int below;
};
constexpr Vein kVeins[] = {
    {kGravel, 4, 12, 128}, {kDirt, 4, 12, 128},      {kCoalOre, 10, 8, 128},  {kIronOre, 6, 6, 64},
    {kGoldOre, 1, 6, 32},  {kRedstoneOre, 4, 5, 16}, {kDiamondOre, 1, 4, 16}, {kLapisOre, 1, 4, 32},
};

// Rounds down, where plain division rounds towards zero and would merge the noise cells on both
// sides of 0: for b = 32, a = -1 and -32 give -1, and -33 gives -2.
int floor_div(int a, int b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Smooth noise in 0..range-1: random values on a grid of the given cell size,
// interpolated in between.
double value_noise(uint32_t seed, uint32_t octave, int cell, int range, int wx, int wz) {
  const int gx = floor_div(wx, cell);
  const int gz = floor_div(wz, cell);
  const double fx = static_cast<double>(wx - gx * cell) / cell;
  const double fz = static_cast<double>(wz - gz * cell) / cell;
  // A corner's value depends only on seed, octave and grid position, so neighbouring cells and
  // chunks agree on shared corners and no seams appear.
  auto corner = [&](int dx, int dz) {
    random_seed(place_seed(seed, octave, gx + dx, gz + dz));
    return static_cast<double>(random_draw() % range);
  };
  const double top = corner(0, 0) * (1 - fx) + corner(1, 0) * fx;
  const double bottom = corner(0, 1) * (1 - fx) + corner(1, 1) * fx;
  return top * (1 - fz) + bottom * fz;
}

void set_nibble(std::vector<unsigned char> &array, int index, int value) {
  set_data_value(array.data(), index, value);
}

void fill_column(Chunk &c, int x, int z, int height) {
  for (int y = 0; y < kChunkHeight; ++y) {
    Block b = kAir;
    // A draw of 0 to 4 makes bedrock in 4 of 5 cases at y = 1 and in 1 of 5 at y = 4.
    if (y == 0 || (y <= 4 && random_draw() % 5 >= y)) {
      b = kBedrock;
    } else if (y <= height - 4) {
      // A height of 60 gives stone up to 56, sand from 57 to 60 and water at 61 and 62.
      b = kStone;
    } else if (y < height) {
      b = height <= kSeaLevel + 1 ? kSand : kDirt;
    } else if (y == height) {
      b = height <= kSeaLevel ? kSand : kGrass;
    } else if (y <= kSeaLevel) {
      b = kWater;
    }
    c.blocks[block_index(x, y, z)] = b;
  }

  // Full sky light down to the first block that is not air; water dims it.
  int light = 15;
  for (int y = kChunkHeight - 1; y >= 0 && light > 0; --y) {
    const unsigned char b = c.blocks[block_index(x, y, z)];
    if (b == kWater) {
      light = light > 3 ? light - 3 : 0;
    } else if (b != kAir) {
      break;
    }
    set_nibble(c.sky_light, block_index(x, y, z), light);
  }
  int highest = kChunkHeight - 1;
  while (highest > 0 && c.blocks[block_index(x, highest, z)] == kAir) --highest;
  c.height_map[z * 16 + x] = static_cast<unsigned char>(highest + 1);
}

void place_vein(Chunk &c, const Vein &vein) {
  walk_vein(vein.steps, vein.below, [&](int x, int y, int z) {
    unsigned char &b = c.blocks[block_index(x, y, z)];
    // Only stone is replaced, at least four blocks below the surface, so the sky light and height
    // map computed earlier still hold.
    if (b == kStone) b = vein.block;
  });
}

// A 2 x 2 pool of lava low in the stone, lighting its own blocks.
void place_lava(Chunk &c) {
  const int x = 1 + random_draw() % (kChunkWidth - 2);
  const int z = 1 + random_draw() % (kChunkWidth - 2);
  const int y = 6 + random_draw() % 6;
  for (int dx = 0; dx < 2; ++dx) {
    for (int dz = 0; dz < 2; ++dz) {
      const int index = block_index(x + dx, y, z + dz);
      if (c.blocks[index] != kStone) continue;
      c.blocks[index] = kLava;
      set_nibble(c.block_light, index, 15);
    }
  }
}

}  // namespace

uint32_t place_seed(uint32_t seed, uint32_t salt, int a, int b) {
  uint32_t h = seed * 0x9E3779B1u ^ salt;
  h ^= static_cast<uint32_t>(a) * 0x85EBCA77u;
  h = (h << 13) | (h >> 19);
  h ^= static_cast<uint32_t>(b) * 0xC2B2AE3Du;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  return h;
}

// Hills add 0 to 16 and bumps 0 to 6, so heights run from 55 to 77.
int surface_height(uint32_t seed, int wx, int wz) {
  const double hills = value_noise(seed, 1, 32, 17, wx, wz);
  const double bumps = value_noise(seed, 2, 8, 7, wx, wz);
  return 55 + static_cast<int>(hills + bumps);
}

Chunk make_chunk(uint32_t seed, int cx, int cz) {
  Chunk c;
  std::vector<int> heights(256);
  for (int x = 0; x < kChunkWidth; ++x) {
    for (int z = 0; z < kChunkWidth; ++z) {
      heights[x * 16 + z] = surface_height(seed, cx * 16 + x, cz * 16 + z);
    }
  }
  random_seed(place_seed(seed, kTerrainSalt, cx, cz));
  for (int x = 0; x < kChunkWidth; ++x) {
    for (int z = 0; z < kChunkWidth; ++z) fill_column(c, x, z, heights[x * 16 + z]);
  }
  for (const Vein &vein : kVeins) {
    for (int i = 0; i < vein.count; ++i) place_vein(c, vein);
  }
  // Coming after the veins, the pool skips ore already placed and may fill fewer than four blocks.
  if (random_draw() % 4 == 0) place_lava(c);
  c.last_update = 24000 + random_draw();
  return c;
}

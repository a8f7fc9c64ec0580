// mkworld -- makes a sample world in the chunk-per-file layout, for trying
// chunkedit out, for the tests and for benchmarks.
//
//   mkworld [-n CHUNKS] [-seed NUM] WORLD_DIR
//
// The chunks form a square around chunk (0, 0), so that negative coordinates
// occur.  Each has rolling terrain: bedrock, stone with veins of ore, gravel
// and dirt, a few lava pools, then dirt and grass or sand, water up to sea
// level and air, with sky light, block light and a height map to match.  A
// chunk depends only on the seed and its position, so the same seed always
// gives the same bytes, and worlds of different sizes agree where they
// overlap.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "block_layout.h"
#include "nbt/nbt.h"
#include "random.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultChunks = 16;
constexpr uint32_t kDefaultSeed = 1;
constexpr int kSeaLevel = 62;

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
  auto corner = [&](int dx, int dz) {
    random_seed(place_seed(seed, octave, gx + dx, gz + dz));
    return static_cast<double>(random_draw() % range);
  };
  const double top = corner(0, 0) * (1 - fx) + corner(1, 0) * fx;
  const double bottom = corner(0, 1) * (1 - fx) + corner(1, 1) * fx;
  return top * (1 - fz) + bottom * fz;
}

int surface_height(uint32_t seed, int wx, int wz) {
  const double hills = value_noise(seed, 1, 32, 17, wx, wz);
  const double bumps = value_noise(seed, 2, 8, 7, wx, wz);
  return 55 + static_cast<int>(hills + bumps);
}

void set_nibble(std::vector<unsigned char> &array, int index, int value) {
  set_data_value(array.data(), index, value);
}

void fill_column(Chunk &c, int x, int z, int height) {
  for (int y = 0; y < kChunkHeight; ++y) {
    Block b = kAir;
    if (y == 0 || (y <= 4 && random_draw() % 5 >= y)) {
      b = kBedrock;
    } else if (y <= height - 4) {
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
  int x = random_draw() % kChunkWidth;
  int z = random_draw() % kChunkWidth;
  int y = 1 + random_draw() % (vein.below - 1);
  for (int i = 0; i < vein.steps; ++i) {
    unsigned char &b = c.blocks[block_index(x, y, z)];
    if (b == kStone) b = vein.block;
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

Chunk make_chunk(uint32_t seed, int cx, int cz) {
  Chunk c;
  std::vector<int> heights(256);
  for (int x = 0; x < kChunkWidth; ++x) {
    for (int z = 0; z < kChunkWidth; ++z) {
      heights[x * 16 + z] = surface_height(seed, cx * 16 + x, cz * 16 + z);
    }
  }
  random_seed(place_seed(seed, 3, cx, cz));
  for (int x = 0; x < kChunkWidth; ++x) {
    for (int z = 0; z < kChunkWidth; ++z) fill_column(c, x, z, heights[x * 16 + z]);
  }
  for (const Vein &vein : kVeins) {
    for (int i = 0; i < vein.count; ++i) place_vein(c, vein);
  }
  if (random_draw() % 4 == 0) place_lava(c);
  c.last_update = 24000 + random_draw();
  return c;
}

struct TagDeleter {
  void operator()(nbt_tag *t) const { nbt_free_tag(t); }
};
using TagPtr = std::unique_ptr<nbt_tag, TagDeleter>;

// Appends child to the compound parent.  Returns false when child could not be
// made or added; parent then stays as it was and child is released.
bool add(nbt_tag *parent, TagPtr child) {
  if (!child || nbt_add_tag(child.get(), parent) == nullptr) return false;
  child.release();
  return true;
}

TagPtr new_bytes(const char *name, std::vector<unsigned char> &content) {
  nbt_tag *t = nullptr;
  if (nbt_new_byte_array(&t, name) != 0 ||
      nbt_set_byte_array(t, content.data(), static_cast<int>(content.size())) != 0) {
    nbt_free_tag(t);
    return nullptr;
  }
  return TagPtr(t);
}

TagPtr new_int(const char *name, int32_t v) {
  nbt_tag *t = nullptr;
  if (nbt_new_int(&t, name) != 0 || nbt_set_int(t, v) != 0) {
    nbt_free_tag(t);
    return nullptr;
  }
  return TagPtr(t);
}

TagPtr new_long(const char *name, int64_t v) {
  nbt_tag *t = nullptr;
  if (nbt_new_long(&t, name) != 0 || nbt_set_long(t, v) != 0) {
    nbt_free_tag(t);
    return nullptr;
  }
  return TagPtr(t);
}

TagPtr new_byte(const char *name, int v) {
  nbt_tag *t = nullptr;
  if (nbt_new_byte(&t, name) != 0 || nbt_set_byte(t, v) != 0) {
    nbt_free_tag(t);
    return nullptr;
  }
  return TagPtr(t);
}

TagPtr new_compound(const char *name) {
  nbt_tag *t = nullptr;
  if (nbt_new_compound(&t, name) != 0) {
    nbt_free_tag(t);
    return nullptr;
  }
  return TagPtr(t);
}

// An empty list, typed as the game types its empty lists.
TagPtr new_empty_list(const char *name) {
  nbt_tag *t = nullptr;
  if (nbt_new_list(&t, name, TAG_BYTE) != 0) {
    nbt_free_tag(t);
    return nullptr;
  }
  return TagPtr(t);
}

// The document of one chunk, its tags in the order the game writes them; null
// when memory runs out.
TagPtr chunk_document(Chunk &c, int cx, int cz) {
  TagPtr level = new_compound("Level");
  if (!level) return nullptr;
  nbt_tag *l = level.get();
  const bool built =
      add(l, new_bytes("Data", c.data)) && add(l, new_empty_list("Entities")) &&
      add(l, new_long("LastUpdate", c.last_update)) && add(l, new_int("xPos", cx)) &&
      add(l, new_int("zPos", cz)) && add(l, new_empty_list("TileEntities")) &&
      add(l, new_byte("TerrainPopulated", 1)) && add(l, new_bytes("SkyLight", c.sky_light)) &&
      add(l, new_bytes("HeightMap", c.height_map)) &&
      add(l, new_bytes("BlockLight", c.block_light)) && add(l, new_bytes("Blocks", c.blocks));
  TagPtr root = new_compound("");
  if (!built || !root || !add(root.get(), std::move(level))) return nullptr;
  return root;
}

// Base 36 with lowercase digits and a leading '-' for negative values.
std::string base36(int64_t v) {
  const bool negative = v < 0;
  uint64_t u = negative ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[u % 36]);
    u /= 36;
  } while (u != 0);
  return negative ? "-" + digits : digits;
}

// The chunk's file: directories named for x and z modulo 64, then
// c.<x>.<z>.dat.
fs::path chunk_path(const fs::path &world, int cx, int cz) {
  const auto dir = [](int v) { return base36(((v % 64) + 64) % 64); };
  return world / dir(cx) / dir(cz) / ("c." + base36(cx) + "." + base36(cz) + ".dat");
}

bool write_chunk(const fs::path &world, uint32_t seed, int cx, int cz) {
  const fs::path path = chunk_path(world, cx, cz);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    fprintf(stderr, "mkworld: cannot create %s: %s\n", path.parent_path().c_str(),
            ec.message().c_str());
    return false;
  }
  Chunk c = make_chunk(seed, cx, cz);
  nbt_file *nf = nullptr;
  if (nbt_init(&nf) != NBT_OK) {
    fprintf(stderr, "mkworld: out of memory\n");
    return false;
  }
  std::unique_ptr<nbt_file, int (*)(nbt_file *)> guard(nf, nbt_free);
  nf->root = chunk_document(c, cx, cz).release();
  if (nf->root == nullptr) {
    fprintf(stderr, "mkworld: out of memory\n");
    return false;
  }
  // A new world has no old content to protect, so each file is renamed into
  // place at once and the disk is flushed once at the end.
  char *temporary = nullptr;
  if (nbt_write_temporary(nf, path.c_str(), &temporary) < 0 ||
      nbt_commit_temporary(temporary, path.c_str()) != NBT_OK) {
    fprintf(stderr, "mkworld: cannot write %s: %s\n", path.c_str(), strerror(errno));
    free(temporary);
    return false;
  }
  free(temporary);
  return true;
}

template <typename T>
bool parse_number(const char *text, T *out) {
  const char *end = text + strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && ptr == end && ptr != text;
}

void usage() {
  fprintf(stderr,
          "Usage: mkworld [-n CHUNKS] [-seed NUM] WORLD_DIR\n"
          "Makes a sample world of CHUNKS chunks (default %d) in the chunk-per-file layout.\n"
          "WORLD_DIR must not exist or must be empty. The same NUM (default %u) always gives\n"
          "the same world.\n",
          kDefaultChunks, kDefaultSeed);
}

}  // namespace

int main(int argc, char **argv) {
  int chunks = kDefaultChunks;
  uint32_t seed = kDefaultSeed;
  const char *world = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-n" && i + 1 < argc) {
      if (!parse_number(argv[++i], &chunks) || chunks < 1) {
        fprintf(stderr, "mkworld: -n needs a whole number of chunks, 1 or more\n");
        return 1;
      }
    } else if (arg == "-seed" && i + 1 < argc) {
      if (!parse_number(argv[++i], &seed)) {
        fprintf(stderr, "mkworld: -seed needs a whole number from 0 to 4294967295\n");
        return 1;
      }
    } else if (arg.empty() || arg[0] == '-' || world != nullptr) {
      usage();
      return 1;
    } else {
      world = argv[i];
    }
  }
  if (world == nullptr) {
    usage();
    return 1;
  }

  // Never write over an existing world.
  std::error_code ec;
  if (fs::exists(world, ec) && !(fs::is_directory(world, ec) && fs::is_empty(world, ec))) {
    fprintf(stderr, "mkworld: %s exists and is not an empty directory\n", world);
    return 1;
  }

  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(chunks))));
  for (int i = 0; i < chunks; ++i) {
    if (!write_chunk(world, seed, i % side - side / 2, i / side - side / 2)) return 1;
  }
  if (nbt_sync_file_system(world) != NBT_OK) {
    fprintf(stderr, "mkworld: cannot flush %s to the disk: %s\n", world, strerror(errno));
    return 1;
  }
  fprintf(stderr, "Made %d chunks in %s\n", chunks, world);
  return 0;
}

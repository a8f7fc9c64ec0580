// mkworld -- makes a sample world, for trying chunkedit out, for the tests and
// for benchmarks, in one of the three layouts the game has saved worlds in.
//
//   mkworld [-f alpha|mcregion|anvil] [-n CHUNKS] [-seed NUM] WORLD_DIR
//
// The chunks form a square around chunk (0, 0), so that negative coordinates
// occur.  Each has rolling terrain: bedrock, stone with veins of ore, gravel
// and dirt, a few lava pools, then dirt and grass or sand, water up to sea
// level and air, with sky light, block light and a height map to match.  A
// chunk depends only on the seed and its position, so the same seed always
// gives the same bytes, and worlds of different sizes agree where they
// overlap.
//
// The program has three parts: the terrain (make_chunk, the same for every
// layout), the chunk documents that lay it out as whole-chunk arrays or as
// sections, and the storage as one file per chunk or as region files.
//
//   alpha     one gzip file per chunk, c.<x>.<z>.dat in base 36 directories
//   mcregion  the same documents, zlib-compressed in region/r.<RX>.<RZ>.mcr,
//             with a level.dat of version 19132
//   anvil     the same terrain as sections of 16 x 16 x 16 blocks in
//             region/r.<RX>.<RZ>.mca, with a level.dat of version 19133; a
//             quarter of the chunks hold a vein of an ore with an id above 255
//             and one chunk in sixteen is not yet populated
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/random.h"
#include "layout/block_layout.h"
#include "nbt/nbt.h"
#include "world/region_file.h"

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

// ------------------------------------------------------------------ terrain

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

// The salts of place_seed: one random stream per purpose.
constexpr uint32_t kTerrainSalt = 3;
constexpr uint32_t kModdedOreSalt = 4;
constexpr uint32_t kPopulatedSalt = 5;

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

void place_vein(Chunk &c, const Vein &vein) {
  walk_vein(vein.steps, vein.below, [&](int x, int y, int z) {
    unsigned char &b = c.blocks[block_index(x, y, z)];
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
  if (random_draw() % 4 == 0) place_lava(c);
  c.last_update = 24000 + random_draw();
  return c;
}

// ------------------------------------------------------------------ documents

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

// Appends the value of the compound item to the list parent (a list holds
// bare values, without names).  Returns false when item could not be made or
// added; parent then stays as it was and item is released.
bool add_item(nbt_tag *parent, TagPtr item) {
  if (!item) return false;
  const int before = nbt_get_length(parent);
  nbt_add_list_item(item->value, parent);
  if (nbt_get_length(parent) == before) return false;
  item->value = nullptr;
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

TagPtr new_ints(const char *name, const std::vector<int32_t> &content) {
  nbt_tag *t = nullptr;
  if (nbt_new_int_array(&t, name) != 0 ||
      nbt_set_int_array(t, content.data(), static_cast<int>(content.size())) != 0) {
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

TagPtr new_string(const char *name, const char *v) {
  nbt_tag *t = nullptr;
  if (nbt_new_string(&t, name) != 0 || nbt_set_string(t, v) != 0) {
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

TagPtr new_list(const char *name, nbt_type type) {
  nbt_tag *t = nullptr;
  if (nbt_new_list(&t, name, type) != 0) {
    nbt_free_tag(t);
    return nullptr;
  }
  return TagPtr(t);
}

// An empty list, typed as the game types its empty lists.
TagPtr new_empty_list(const char *name) {
  return new_list(name, TAG_BYTE);
}

// root: a compound named "" holding level; null when memory runs out.
TagPtr wrap_level(TagPtr level) {
  TagPtr root = new_compound("");
  if (!root || !add(root.get(), std::move(level))) return nullptr;
  return root;
}

// The document of a chunk with whole-chunk arrays, as chunk files and
// McRegion files hold it, its tags in the order the game writes them; null
// when memory runs out.
TagPtr column_document(Chunk &c, int cx, int cz) {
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
  return built ? wrap_level(std::move(level)) : nullptr;
}

// One 16 x 16 x 16 section of a chunk, with 12-bit ids: the low eight bits in
// blocks, the high four in add.
struct Section {
  std::vector<unsigned char> blocks = std::vector<unsigned char>(kSectionBlocks);
  std::vector<unsigned char> add = std::vector<unsigned char>(kSectionNibbles);
  std::vector<unsigned char> data = std::vector<unsigned char>(kSectionNibbles);
  std::vector<unsigned char> block_light = std::vector<unsigned char>(kSectionNibbles);
  std::vector<unsigned char> sky_light = std::vector<unsigned char>(kSectionNibbles);

  int id(int index) const { return blocks[index] | nibble_at(add.data(), index) << 8; }
  void set_id(int index, int id) {
    blocks[index] = static_cast<unsigned char>(id);
    set_data_value(add.data(), index, id >> 8);
  }
  bool all_air() const {
    return std::all_of(blocks.begin(), blocks.end(), [](unsigned char b) { return b == 0; }) &&
           std::all_of(add.begin(), add.end(), [](unsigned char b) { return b == 0; });
  }
  bool needs_add() const {
    return std::any_of(add.begin(), add.end(), [](unsigned char b) { return b != 0; });
  }
};

// The terrain's 128 blocks of height as the eight lowest sections; the eight
// above them, up to height 255, are air.
std::vector<Section> to_sections(const Chunk &c) {
  std::vector<Section> sections(kChunkHeight / kSectionHeight);
  for (int x = 0; x < kChunkWidth; ++x) {
    for (int z = 0; z < kChunkWidth; ++z) {
      for (int y = 0; y < kChunkHeight; ++y) {
        Section &s = sections[y / kSectionHeight];
        const int from = block_index(x, y, z);
        const int to = section_index(x, y % kSectionHeight, z);
        s.blocks[to] = c.blocks[from];
        set_data_value(s.data.data(), to, nibble_at(c.data.data(), from));
        set_data_value(s.block_light.data(), to, nibble_at(c.block_light.data(), from));
        set_data_value(s.sky_light.data(), to, nibble_at(c.sky_light.data(), from));
      }
    }
  }
  return sections;
}

// Ores of mods, with ids above 255 that only sections can hold, so that worlds
// in sections have Add arrays: a quarter of the chunks get one vein of such an
// ore, in one of its sixteen variants (data values), low in the stone.
constexpr int kModdedOreLowest = 300;
constexpr int kModdedOreHighest = 700;
constexpr int kModdedOreSteps = 8;
constexpr int kModdedOreBelow = 32;

void place_modded_ore(std::vector<Section> &sections, uint32_t seed, int cx, int cz) {
  random_seed(place_seed(seed, kModdedOreSalt, cx, cz));
  if (random_draw() % 4 != 0) return;
  const int id = kModdedOreLowest + random_draw() % (kModdedOreHighest - kModdedOreLowest + 1);
  const int variant = random_draw() % 16;
  walk_vein(kModdedOreSteps, kModdedOreBelow, [&](int x, int y, int z) {
    Section &s = sections[y / kSectionHeight];
    const int index = section_index(x, y % kSectionHeight, z);
    if (s.id(index) != kStone) return;
    s.set_id(index, id);
    set_data_value(s.data.data(), index, variant);
  });
}

// The game populates a chunk (adds ores, trees, lakes) only once its
// neighbours exist, so the edge of a real world holds chunks that are not
// populated yet: one in sixteen here.
bool terrain_populated(uint32_t seed, int cx, int cz) {
  return place_seed(seed, kPopulatedSalt, cx, cz) % 16 != 0;
}

// Ocean at or below sea level, beach just above it, plains elsewhere.
std::vector<unsigned char> biomes(const Chunk &c) {
  constexpr unsigned char kOcean = 0, kPlains = 1, kBeach = 16;
  std::vector<unsigned char> result(256);
  for (int i = 0; i < 256; ++i) {
    const int surface = c.height_map[i] - 1;
    result[i] = surface <= kSeaLevel ? kOcean : surface == kSeaLevel + 1 ? kBeach : kPlains;
  }
  return result;
}

TagPtr section_compound(Section &s, int y) {
  TagPtr section = new_compound("");
  if (!section) return nullptr;
  nbt_tag *t = section.get();
  const bool built =
      add(t, new_byte("Y", y)) && add(t, new_bytes("Blocks", s.blocks)) &&
      (!s.needs_add() || add(t, new_bytes("Add", s.add))) && add(t, new_bytes("Data", s.data)) &&
      add(t, new_bytes("BlockLight", s.block_light)) && add(t, new_bytes("SkyLight", s.sky_light));
  return built ? std::move(section) : nullptr;
}

// The document of a chunk in sections, as Anvil files hold it, without the
// sections that are all air (as the game leaves them out); null when memory
// runs out.
TagPtr section_document(const Chunk &c, uint32_t seed, int cx, int cz) {
  std::vector<Section> sections = to_sections(c);
  place_modded_ore(sections, seed, cx, cz);
  TagPtr list = new_list("Sections", TAG_COMPOUND);
  if (!list) return nullptr;
  for (size_t y = 0; y < sections.size(); ++y) {
    if (sections[y].all_air()) continue;
    if (!add_item(list.get(), section_compound(sections[y], static_cast<int>(y)))) return nullptr;
  }
  std::vector<int32_t> height_map(c.height_map.begin(), c.height_map.end());
  std::vector<unsigned char> biome_ids = biomes(c);

  TagPtr level = new_compound("Level");
  if (!level) return nullptr;
  nbt_tag *l = level.get();
  const bool built = add(l, new_byte("V", 1)) && add(l, new_int("xPos", cx)) &&
                     add(l, new_int("zPos", cz)) && add(l, new_long("LastUpdate", c.last_update)) &&
                     add(l, new_byte("TerrainPopulated", terrain_populated(seed, cx, cz))) &&
                     add(l, new_byte("LightPopulated", 1)) &&
                     add(l, new_long("InhabitedTime", 0)) &&
                     add(l, new_ints("HeightMap", height_map)) && add(l, std::move(list)) &&
                     add(l, new_bytes("Biomes", biome_ids)) && add(l, new_empty_list("Entities")) &&
                     add(l, new_empty_list("TileEntities"));
  return built ? wrap_level(std::move(level)) : nullptr;
}

enum class Format { kAlpha, kMcRegion, kAnvil };

TagPtr chunk_document(Format format, uint32_t seed, int cx, int cz) {
  Chunk c = make_chunk(seed, cx, cz);
  return format == Format::kAnvil ? section_document(c, seed, cx, cz) : column_document(c, cx, cz);
}

// A fixed time for the region timestamps and level.dat, so that the same seed
// gives the same bytes: a moment in 2011, a different one for each seed.
uint32_t world_time(uint32_t seed) {
  return 1'300'000'000u + seed % 31'536'000u;
}

// level.dat: the world's version (which tells the game the layout of its
// chunks), name, seed, spawn point and time of play.
TagPtr level_dat_document(Format format, uint32_t seed) {
  TagPtr data = new_compound("Data");
  if (!data) return nullptr;
  nbt_tag *d = data.get();
  const bool built =
      add(d, new_int("version", format == Format::kAnvil ? 19133 : 19132)) &&
      add(d, new_string("LevelName", "mkworld sample")) && add(d, new_long("RandomSeed", seed)) &&
      add(d, new_long("LastPlayed", int64_t{world_time(seed)} * 1000)) &&
      add(d, new_long("Time", 0)) && add(d, new_int("SpawnX", 0)) &&
      add(d, new_int("SpawnY", surface_height(seed, 0, 0) + 1)) && add(d, new_int("SpawnZ", 0));
  if (!built) return nullptr;
  TagPtr root = new_compound("");
  if (!root || !add(root.get(), std::move(data))) return nullptr;
  return root;
}

// ------------------------------------------------------------------ storage

using FilePtr = std::unique_ptr<nbt_file, int (*)(nbt_file *)>;

// A document holding root; null (root released) when memory runs out.
FilePtr new_document(TagPtr root) {
  nbt_file *nf = nullptr;
  if (!root || nbt_init(&nf) != NBT_OK) return FilePtr(nullptr, nbt_free);
  nf->root = root.release();
  return FilePtr(nf, nbt_free);
}

bool make_directories(const fs::path &dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    fprintf(stderr, "mkworld: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// Renames the temporary the file was written to over path, unless writing it
// failed.  A new world has no old content to protect, so each file is renamed
// into place at once and the disk is flushed once at the end.
bool commit(const fs::path &path, bool written, char *temporary) {
  const bool ok = written && nbt_commit_temporary(temporary, path.c_str()) == NBT_OK;
  if (!ok) fprintf(stderr, "mkworld: cannot write %s: %s\n", path.c_str(), strerror(errno));
  free(temporary);
  return ok;
}

// Writes the document gzip-compressed to path.
bool write_nbt_file(nbt_file *nf, const fs::path &path) {
  char *temporary = nullptr;
  const bool written = nbt_write_temporary(nf, path.c_str(), &temporary) >= 0;
  return commit(path, written, temporary);
}

bool write_bytes(const fs::path &path, const std::vector<unsigned char> &bytes) {
  char *temporary = nullptr;
  const bool written =
      nbt_store_temporary(bytes.data(), bytes.size(), path.c_str(), &temporary) == NBT_OK;
  return commit(path, written, temporary);
}

void report_out_of_memory() {
  fprintf(stderr, "mkworld: out of memory\n");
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

struct Position {
  int cx;
  int cz;
};

bool write_chunk_files(const fs::path &world, uint32_t seed, const std::vector<Position> &chunks) {
  for (const Position &p : chunks) {
    const fs::path path = chunk_path(world, p.cx, p.cz);
    if (!make_directories(path.parent_path())) return false;
    FilePtr nf = new_document(chunk_document(Format::kAlpha, seed, p.cx, p.cz));
    if (!nf) {
      report_out_of_memory();
      return false;
    }
    if (!write_nbt_file(nf.get(), path)) return false;
  }
  return true;
}

// The chunk's document, zlib-compressed as region files hold it; empty when
// memory runs out.
std::vector<unsigned char> compressed_chunk(Format format, uint32_t seed, Position p) {
  FilePtr nf = new_document(chunk_document(format, seed, p.cx, p.cz));
  unsigned char *data = nullptr;
  size_t size = 0;
  if (!nf || nbt_write_data(nf.get(), NBT_FRAMING_ZLIB, &data, &size) < 0) return {};
  std::vector<unsigned char> result(data, data + size);
  free(data);
  return result;
}

// One region file's image, holding the given chunks of the region.
bool write_region_file(const fs::path &path, Format format, uint32_t seed,
                       const std::vector<Position> &chunks) {
  std::vector<std::vector<unsigned char>> payloads;
  std::vector<ChunkUpdate> updates;
  for (const Position &p : chunks) {
    payloads.push_back(compressed_chunk(format, seed, p));
    if (payloads.back().empty()) {
      report_out_of_memory();
      return false;
    }
  }
  for (size_t i = 0; i < chunks.size(); ++i) {
    const int index = (chunks[i].cx & 31) + 32 * (chunks[i].cz & 31);
    updates.push_back({index, payloads[i].data(), payloads[i].size(), 2, world_time(seed)});
  }
  RegionFile empty;
  empty.load_bytes({});
  std::vector<int> refused;
  const std::vector<unsigned char> image = build_region_image(empty, updates, &refused);
  if (!refused.empty()) {
    fprintf(stderr, "mkworld: a chunk does not fit in %s\n", path.c_str());
    return false;
  }
  return write_bytes(path, image);
}

bool write_region_files(const fs::path &world, Format format, uint32_t seed,
                        const std::vector<Position> &chunks) {
  // Chunks by region, so that one region's chunks are in memory at a time.
  std::map<std::pair<int, int>, std::vector<Position>> regions;
  for (const Position &p : chunks) regions[{p.cx >> 5, p.cz >> 5}].push_back(p);

  const fs::path dir = world / "region";
  if (!make_directories(dir)) return false;
  const char *extension = format == Format::kAnvil ? ".mca" : ".mcr";
  for (const auto &[region, members] : regions) {
    const std::string name =
        "r." + std::to_string(region.first) + "." + std::to_string(region.second) + extension;
    if (!write_region_file(dir / name, format, seed, members)) return false;
  }
  FilePtr level = new_document(level_dat_document(format, seed));
  if (!level) {
    report_out_of_memory();
    return false;
  }
  return write_nbt_file(level.get(), world / "level.dat");
}

template <typename T>
bool parse_number(const char *text, T *out) {
  const char *end = text + strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && ptr == end && ptr != text;
}

bool parse_format(const std::string &text, Format *out) {
  if (text == "alpha") {
    *out = Format::kAlpha;
  } else if (text == "mcregion") {
    *out = Format::kMcRegion;
  } else if (text == "anvil") {
    *out = Format::kAnvil;
  } else {
    return false;
  }
  return true;
}

void usage() {
  fprintf(stderr,
          "Usage: mkworld [-f alpha|mcregion|anvil] [-n CHUNKS] [-seed NUM] WORLD_DIR\n"
          "Makes a sample world of CHUNKS chunks (default %d): with -f alpha (the default)\n"
          "one file per chunk, with mcregion or anvil region files and a level.dat.\n"
          "WORLD_DIR must not exist or must be empty. The same NUM (default %u) always gives\n"
          "the same world.\n",
          kDefaultChunks, kDefaultSeed);
}

}  // namespace

int main(int argc, char **argv) {
  Format format = Format::kAlpha;
  int chunks = kDefaultChunks;
  uint32_t seed = kDefaultSeed;
  const char *world = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-f" && i + 1 < argc) {
      if (!parse_format(argv[++i], &format)) {
        fprintf(stderr, "mkworld: -f needs alpha, mcregion or anvil\n");
        return 1;
      }
    } else if (arg == "-n" && i + 1 < argc) {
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
  std::vector<Position> positions;
  for (int i = 0; i < chunks; ++i) positions.push_back({i % side - side / 2, i / side - side / 2});
  const bool written = format == Format::kAlpha
                           ? write_chunk_files(world, seed, positions)
                           : write_region_files(world, format, seed, positions);
  if (!written) return 1;
  if (nbt_sync_file_system(world) != NBT_OK) {
    fprintf(stderr, "mkworld: cannot flush %s to the disk: %s\n", world, strerror(errno));
    return 1;
  }
  fprintf(stderr, "Made %d chunks in %s\n", chunks, world);
  return 0;
}

#include "mkworld_documents.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/random.h"
#include "layout/block_layout.h"
#include "mkworld_terrain.h"

namespace {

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

}  // namespace

TagPtr chunk_document(Format format, uint32_t seed, int cx, int cz) {
  Chunk c = make_chunk(seed, cx, cz);
  return format == Format::kAnvil ? section_document(c, seed, cx, cz) : column_document(c, cx, cz);
}

uint32_t world_time(uint32_t seed) {
  return 1'300'000'000u + seed % 31'536'000u;
}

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

// Block entities under the blocks replace and oregen change, through the
// chunkedit executable, in worlds of numeric ids: McRegion and Anvil chunks
// lose the entities of the blocks whose id changed, chunk files keep them all.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nbt_reader.h"
#include "test_util.h"
#include "world_builder.h"

namespace {

// The chunk of every world here, at chunk coordinates (-1, 2): its blocks'
// absolute x run from -16 to -1, z from 32 to 47.
constexpr int kChunkX = -1, kChunkZ = 2;
constexpr int kSpawner = 52, kChest = 54, kStone = 1;
// The spawners fill the layers 8 to 11, each with its entity; one chest
// stands at (3, 30, 4).
constexpr int kSpawnersFrom = 8, kSpawnersTo = 11;
constexpr int kChestX = 3, kChestY = 30, kChestZ = 4;

int block_at(int x, int y, int z) {
  if (x == kChestX && y == kChestY && z == kChestZ) return kChest;
  return y >= kSpawnersFrom && y <= kSpawnersTo ? kSpawner : kStone;
}

enum class Layout { kChunkFiles, kMcRegion, kAnvil };

// The document of the chunk in layout, with TileEntities and TerrainPopulated
// as the game writes them.
Bytes spawner_chunk(Layout layout) {
  using namespace nbtbytes;
  std::vector<Bytes> entities;
  auto entity = [&](const char *id, int x, int y, int z) {
    entities.push_back(compound_payload(
        {tag(8, "id", string_payload(id)), tag(3, "x", int_payload(kChunkX * 16 + x)),
         tag(3, "y", int_payload(y)), tag(3, "z", int_payload(kChunkZ * 16 + z))}));
  };
  for (int y = kSpawnersFrom; y <= kSpawnersTo; ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) entity("MobSpawner", x, y, z);
  entity("Chest", kChestX, kChestY, kChestZ);
  std::vector<Bytes> level = {
      tag(3, "xPos", int_payload(kChunkX)), tag(3, "zPos", int_payload(kChunkZ)),
      tag(1, "TerrainPopulated", Bytes{1}), tag(9, "Entities", empty_list_payload(1)),
      tag(9, "TileEntities", list_payload(10, entities))};
  if (layout == Layout::kAnvil) {
    std::vector<Bytes> sections;
    for (int sy = 0; sy < 2; ++sy) {
      Bytes blocks(4096);
      for (int i = 0; i < 4096; ++i)
        blocks[i] = static_cast<unsigned char>(block_at(i & 15, sy * 16 + (i >> 8), (i >> 4) & 15));
      sections.push_back(compound_payload(
          {tag(1, "Y", Bytes{static_cast<unsigned char>(sy)}), byte_array("Blocks", blocks),
           byte_array("Data", Bytes(2048)), byte_array("BlockLight", Bytes(2048)),
           byte_array("SkyLight", Bytes(2048, 0xFF))}));
    }
    Bytes height_map = int_payload(256);
    height_map.resize(4 + 1024, 0);
    level.push_back(tag(9, "Sections", list_payload(10, sections)));
    level.push_back(tag(11, "HeightMap", height_map));
  } else {
    Bytes blocks(32768);
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 128; ++y)
          blocks[y + z * 128 + x * 2048] = static_cast<unsigned char>(block_at(x, y, z));
    level.insert(level.end(),
                 {byte_array("Blocks", blocks), byte_array("Data", Bytes(16384)),
                  byte_array("SkyLight", Bytes(16384, 0xFF)),
                  byte_array("BlockLight", Bytes(16384)), byte_array("HeightMap", Bytes(256))});
  }
  return compound("", {compound("Level", level)});
}

// Where the chunk lies in a world of layout, below the world.
std::string chunk_path(Layout layout) {
  switch (layout) {
    case Layout::kChunkFiles:
      return "1r/2/c.-1.2.dat";
    case Layout::kMcRegion:
      return "region/r.-1.0.mcr";
    case Layout::kAnvil:
      return "region/r.-1.0.mca";
  }
  return "";
}

// The chunk's slot in its region file.
constexpr int kSlot = (kChunkX & 31) + (kChunkZ & 31) * 32;

// A region file holding document, zlib-compressed, in kSlot alone.
Bytes region_with(const Bytes &document) {
  const Bytes packed = zlib(document);
  Bytes file(8192, 0);
  const auto length = static_cast<uint32_t>(packed.size() + 1);
  const uint32_t sectors = (length + 4 + 4095) / 4096;
  const uint32_t location = 2 << 8 | sectors;
  for (int i = 0; i < 4; ++i) {
    file[4 * kSlot + i] = static_cast<unsigned char>(location >> (24 - 8 * i));
    file.push_back(static_cast<unsigned char>(length >> (24 - 8 * i)));
  }
  file.push_back(2);
  file.insert(file.end(), packed.begin(), packed.end());
  file.resize((2 + sectors) * 4096, 0);
  return file;
}

std::string world_of(const ScratchDir &dir, Layout layout) {
  using namespace nbtbytes;
  const std::string world = dir.file("world");
  const Bytes document = spawner_chunk(layout);
  if (layout == Layout::kChunkFiles) {
    put_chunk(world, chunk_path(layout), document);
    return world;
  }
  const int32_t version = layout == Layout::kAnvil ? 19133 : 19132;
  put_file(world, "level.dat",
           gzip(compound("", {compound("Data", {tag(3, "version", int_payload(version))})})));
  put_file(world, chunk_path(layout), region_with(document));
  return world;
}

Bytes read_document(const std::string &world, Layout layout) {
  const std::string path = world + "/" + chunk_path(layout);
  if (layout == Layout::kChunkFiles) return gunzip_file(path);
  const Bytes file = read_file(path);
  const size_t start = static_cast<size_t>(get_u32(file, 4 * kSlot) >> 8) * 4096;
  std::optional<Bytes> document =
      inflate_with_zlib(file.data() + start + 5, get_u32(file, start) - 1, 15);
  if (!document) throw std::runtime_error("chunk not readable");
  return *document;
}

// The id of the block at (x, y, z) of the chunk's Level.
int id_at(const Tag &level, Layout layout, int x, int y, int z) {
  if (layout != Layout::kAnvil) return level.at("Blocks").bytes.at(y + z * 128 + x * 2048);
  for (const Tag &section : level.at("Sections").items) {
    if (section.at("Y").number != y >> 4) continue;
    const int i = (y & 15) * 256 + z * 16 + x;
    const Tag *add = section.find("Add");
    return section.at("Blocks").bytes.at(i) |
           (add ? (add->bytes.at(i / 2) >> (i % 2 * 4) & 15) << 8 : 0);
  }
  return -1;
}

struct Entity {
  std::string id;
  int x, y, z;  // within the chunk
};

std::vector<Entity> entities_of(const Tag &level) {
  std::vector<Entity> out;
  for (const Tag &e : level.at("TileEntities").items)
    out.push_back({e.at("id").text(), static_cast<int>(e.at("x").number - kChunkX * 16),
                   static_cast<int>(e.at("y").number),
                   static_cast<int>(e.at("z").number - kChunkZ * 16)});
  return out;
}

TEST(NumericBlockEntities, TheEntitiesOfBlocksWhoseIdChangedGoInRegionWorlds) {
  struct Case {
    Layout layout;
    std::vector<std::string> args;  // after the world
    int removed;                    // spawners' entities removed; -1: some, not all
  };
  const int spawners = 256 * (kSpawnersTo - kSpawnersFrom + 1);
  const Case cases[] = {
      {Layout::kMcRegion, {"replace", "52", "54"}, spawners},
      {Layout::kAnvil, {"replace", "52", "54"}, spawners},
      // Only the blocks of the layers 9 and 10 change: the others keep theirs.
      {Layout::kMcRegion, {"replace", "52", "54", "-mn", "9", "-mx", "10"}, spawners / 2},
      {Layout::kAnvil, {"replace", "52", "54", "-mn", "9", "-mx", "10"}, spawners / 2},
      // A new data value keeps the block, and its entity with it.
      {Layout::kAnvil, {"replace", "52", "52", "-d", "1"}, 0},
      {Layout::kMcRegion, {"replace", "52", "52", "-d", "1"}, 0},
      {Layout::kMcRegion,
       {"oregen", "16", "-oi", "52", "-r", "30", "-s", "8", "-mn", "8", "-mx", "11", "-seed", "1"},
       -1},
      {Layout::kAnvil,
       {"oregen", "16", "-oi", "52", "-r", "30", "-s", "8", "-mn", "8", "-mx", "11", "-seed", "1"},
       -1},
      // Chunk files keep every entity.
      {Layout::kChunkFiles, {"replace", "52", "54"}, 0},
  };
  for (const Case &c : cases) {
    std::string trace = chunk_path(c.layout);
    for (const std::string &a : c.args) trace += " " + a;
    SCOPED_TRACE(trace);
    ScratchDir dir;
    const std::string world = world_of(dir, c.layout);
    std::vector<std::string> args = {CHUNKEDIT_PATH, c.args[0], world};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const RunResult r = run_program(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes after = read_document(world, c.layout);
    ASSERT_NE(after, spawner_chunk(c.layout)) << "the run changed nothing";
    const Tag root = NbtReader(after).root();
    const Tag &level = root.at("Level");
    // Every entity kept stands on its own block: the chest, and a spawner
    // where the block is still one (in chunk files, every spawner's).
    int kept_spawners = 0;
    bool chest = false;
    for (const Entity &e : entities_of(level)) {
      SCOPED_TRACE(e.id + " at " + std::to_string(e.x) + "," + std::to_string(e.y) + "," +
                   std::to_string(e.z));
      const int id = id_at(level, c.layout, e.x, e.y, e.z);
      chest |= e.id == "Chest";
      kept_spawners += e.id == "MobSpawner";
      const bool own_block = e.id == "Chest" ? id == kChest : id == kSpawner;
      EXPECT_TRUE(own_block || c.layout == Layout::kChunkFiles) << id;
    }
    EXPECT_TRUE(chest);
    if (c.removed >= 0) {
      EXPECT_EQ(spawners - kept_spawners, c.removed);
    } else {
      EXPECT_GT(kept_spawners, 0);
      EXPECT_LT(kept_spawners, spawners);
    }
    // And every spawner left keeps its entity.
    int spawner_blocks = 0;
    for (int y = kSpawnersFrom; y <= kSpawnersTo; ++y)
      for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 16; ++x) spawner_blocks += id_at(level, c.layout, x, y, z) == kSpawner;
    EXPECT_EQ(kept_spawners, c.layout == Layout::kChunkFiles ? spawners : spawner_blocks);
  }
}

}  // namespace

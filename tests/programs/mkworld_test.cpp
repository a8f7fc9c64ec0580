// mkworld's region worlds through its executable: the files of each layout,
// the chunks inside the region files checked against the chunk-per-file world
// of the same seed, and the same bytes for the same seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "layout/block_layout.h"
#include "nbt/nbt.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

using Position = std::pair<int, int>;  // chunk (x, z)

struct NbtFileDeleter {
  void operator()(nbt_file *nf) const { nbt_free(nf); }
};
using NbtFilePtr = std::unique_ptr<nbt_file, NbtFileDeleter>;

// Every file of a world, by path below the world, as stored.
std::map<std::string, Bytes> read_files(const std::string &world) {
  std::map<std::string, Bytes> files;
  for (const auto &entry : fs::recursive_directory_iterator(world))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), world).string()] = read_file(entry.path().string());
  return files;
}

NbtFilePtr parse(const Bytes &doc, nbt_framing framing) {
  nbt_file *nf = nullptr;
  if (nbt_init(&nf) != NBT_OK) throw std::runtime_error("out of memory");
  NbtFilePtr owned(nf);
  if (nbt_parse_framed(nf, doc.data(), doc.size(), framing) != NBT_OK)
    throw std::runtime_error("chunk does not parse");
  return owned;
}

nbt_byte_array *byte_array(const char *name, nbt_tag *parent, int length) {
  nbt_tag *t = nbt_find_tag_by_name(name, parent);
  nbt_byte_array *a = t ? nbt_cast_byte_array(t) : nullptr;
  if (a == nullptr || a->length != length)
    throw std::runtime_error(std::string("no byte array ") + name + " of the right length");
  return a;
}

// The zlib-compressed chunks of every region file of a world, by position,
// after checking the container: whole sectors, every chunk in sectors of its
// own that it fills to less than a sector from their end, compression 2, a
// timestamp, and each chunk in the slot and file of its coordinates (read from
// its document).
std::map<Position, Bytes> read_region_chunks(const std::string &world, const std::string &ext) {
  std::map<Position, Bytes> chunks;
  for (const std::string &name : list_dir(world + "/region")) {
    SCOPED_TRACE(name);
    int rx = 0, rz = 0;
    char dot_ext[8] = {};
    EXPECT_EQ(sscanf(name.c_str(), "r.%d.%d%7s", &rx, &rz, dot_ext), 3);
    EXPECT_EQ(dot_ext, "." + ext);
    const Bytes file = read_file(world + "/region/" + name);
    if (file.size() < 8192 || file.size() % 4096 != 0)
      throw std::runtime_error(name + " is not whole sectors with a header");
    std::vector<bool> used(file.size() / 4096);
    for (int index = 0; index < 1024; ++index) {
      const uint32_t location = get_u32(file, index * 4);
      if (location == 0) continue;
      const size_t sector = location >> 8, count = location & 0xFF;
      if (sector < 2 || sector + count > used.size())
        throw std::runtime_error(name + ": location out of the file");
      for (size_t s = sector; s < sector + count; ++s) {
        EXPECT_FALSE(used[s]);
        used[s] = true;
      }
      const size_t length = get_u32(file, sector * 4096);
      if (length + 4 > count * 4096) throw std::runtime_error(name + ": chunk past its sectors");
      EXPECT_EQ((length + 4 + 4095) / 4096, count);
      EXPECT_EQ(file[sector * 4096 + 4], 2);
      EXPECT_NE(get_u32(file, 4096 + index * 4), 0u);
      const Bytes payload(file.begin() + sector * 4096 + 5,
                          file.begin() + sector * 4096 + 4 + length);

      NbtFilePtr chunk = parse(payload, NBT_FRAMING_ZLIB);
      nbt_tag *level = nbt_find_tag_by_name("Level", chunk->root);
      const int cx = *nbt_cast_int(nbt_find_tag_by_name("xPos", level));
      const int cz = *nbt_cast_int(nbt_find_tag_by_name("zPos", level));
      EXPECT_EQ(cx >> 5, rx);
      EXPECT_EQ(cz >> 5, rz);
      EXPECT_EQ((cx & 31) + 32 * (cz & 31), index);
      EXPECT_TRUE(chunks.emplace(Position{cx, cz}, payload).second);
    }
  }
  return chunks;
}

// The uncompressed chunk documents of a chunk-per-file world, by position.
std::map<Position, Bytes> read_chunk_files(const std::string &world) {
  std::map<Position, Bytes> chunks;
  for (const auto &entry : fs::recursive_directory_iterator(world)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename();  // c.<x>.<z>.dat in base 36
    const size_t dot = name.find('.', 2);
    const int cx = std::stoi(name.substr(2, dot - 2), nullptr, 36);
    const int cz = std::stoi(name.substr(dot + 1, name.size() - dot - 5), nullptr, 36);
    chunks[{cx, cz}] = gunzip_file(entry.path().string());
  }
  return chunks;
}

// Each layout's files, and for the same seed the same bytes; another seed
// gives other chunks.  An unknown layout is refused before anything is made.
TEST(MkWorld, EachFormatMakesItsFilesAndTheSameSeedTheSameBytes) {
  struct Case {
    const char *format;
    std::vector<std::string> files;  // all of them for region worlds, some for alpha
    int version;                     // of level.dat; 0: no level.dat
  };
  // 40 chunks: x and z from -3 to 3, so four regions, two of them negative.
  const Case cases[] = {
      {"alpha", {"0/0/c.0.0.dat", "1r/1r/c.-1.-1.dat", "3/1p/c.3.-3.dat"}, 0},
      {"mcregion",
       {"region/r.0.0.mcr", "level.dat", "region/r.-1.-1.mcr", "region/r.-1.0.mcr",
        "region/r.0.-1.mcr"},
       19132},
      {"anvil",
       {"region/r.0.0.mca", "level.dat", "region/r.-1.-1.mca", "region/r.-1.0.mca",
        "region/r.0.-1.mca"},
       19133},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    const std::string format = c.format;
    const auto a = read_files(
        make_world(MKWORLD_PATH, dir, format + "-a", 40, {.format = format, .seed = "3"}));
    const auto b = read_files(
        make_world(MKWORLD_PATH, dir, format + "-b", 40, {.format = format, .seed = "3"}));
    const auto other = read_files(
        make_world(MKWORLD_PATH, dir, format + "-c", 40, {.format = format, .seed = "4"}));
    EXPECT_TRUE(a == b);
    for (const std::string &name : c.files) ASSERT_TRUE(a.count(name)) << name;
    EXPECT_EQ(a.size(), c.version == 0 ? 40 : c.files.size());
    EXPECT_NE(a.at(c.files[0]), other.at(c.files[0]));
    if (c.version == 0) continue;

    NbtFilePtr level = parse(a.at("level.dat"), NBT_FRAMING_GZIP);
    nbt_tag *data = nbt_find_tag_by_name("Data", level->root);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*nbt_cast_int(nbt_find_tag_by_name("version", data)), c.version);
    EXPECT_EQ(*nbt_cast_long(nbt_find_tag_by_name("RandomSeed", data)), 3);
    EXPECT_NE(nbt_cast_string(nbt_find_tag_by_name("LevelName", data)), nullptr);
    EXPECT_NE(nbt_cast_long(nbt_find_tag_by_name("LastPlayed", data)), nullptr);
  }

  const RunResult r = run_program({MKWORLD_PATH, "-f", "beta", dir.file("x")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-f needs alpha, mcregion or anvil"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("x")));
}

// A McRegion world holds exactly the chunk documents of the chunk-per-file
// world of the same seed, each in its region's slot.
TEST(MkWorld, McRegionChunksAreTheAlphaChunks) {
  ScratchDir dir;
  const auto alpha = read_chunk_files(
      make_world(MKWORLD_PATH, dir, "alpha", 40, {.format = "alpha", .seed = "5"}));
  const auto region = read_region_chunks(
      make_world(MKWORLD_PATH, dir, "mcr", 40, {.format = "mcregion", .seed = "5"}), "mcr");
  ASSERT_EQ(region.size(), alpha.size());
  for (const auto &[position, payload] : region) {
    SCOPED_TRACE(::testing::Message() << position.first << ", " << position.second);
    ASSERT_TRUE(alpha.count(position));
    const std::optional<Bytes> doc =
        inflate_with_zlib(payload.data(), payload.size(), 15, AfterStream::kRefused);
    ASSERT_TRUE(doc) << "chunk is no whole zlib stream";
    EXPECT_TRUE(*doc == alpha.at(position));
  }
}

// Anvil chunks hold the terrain of the chunk-per-file world of the same seed,
// block for block, in sections with the arrays the game reads, and above it
// no sections at all; ids above 255 (with Add) stand only where that world has
// stone, and some chunks are not yet populated.
TEST(MkWorld, AnvilChunksHoldTheSameTerrainInSections) {
  ScratchDir dir;
  const auto alpha = read_chunk_files(
      make_world(MKWORLD_PATH, dir, "alpha", 256, {.format = "alpha", .seed = "1"}));
  const auto anvil = read_region_chunks(
      make_world(MKWORLD_PATH, dir, "mca", 256, {.format = "anvil", .seed = "1"}), "mca");
  ASSERT_EQ(anvil.size(), alpha.size());
  int with_add = 0, unpopulated = 0;
  for (const auto &[position, payload] : anvil) {
    SCOPED_TRACE(::testing::Message() << position.first << ", " << position.second);
    ASSERT_TRUE(alpha.count(position));
    NbtFilePtr old_chunk = parse(alpha.at(position), NBT_FRAMING_PLAIN);
    nbt_tag *old_level = nbt_find_tag_by_name("Level", old_chunk->root);
    const unsigned char *old_blocks = byte_array("Blocks", old_level, kBlocksLength)->content;
    const unsigned char *old_data = byte_array("Data", old_level, kDataLength)->content;
    const unsigned char *old_sky = byte_array("SkyLight", old_level, kDataLength)->content;
    const unsigned char *old_light = byte_array("BlockLight", old_level, kDataLength)->content;
    const unsigned char *old_heights = byte_array("HeightMap", old_level, 256)->content;

    NbtFilePtr chunk = parse(payload, NBT_FRAMING_ZLIB);
    nbt_tag *level = nbt_find_tag_by_name("Level", chunk->root);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(*nbt_cast_byte(nbt_find_tag_by_name("V", level)), 1);
    EXPECT_NE(nbt_cast_long(nbt_find_tag_by_name("LastUpdate", level)), nullptr);
    EXPECT_NE(nbt_cast_long(nbt_find_tag_by_name("InhabitedTime", level)), nullptr);
    EXPECT_NE(nbt_cast_byte(nbt_find_tag_by_name("LightPopulated", level)), nullptr);
    EXPECT_EQ(nbt_get_list_type(nbt_find_tag_by_name("Entities", level)), TAG_BYTE);
    EXPECT_EQ(nbt_get_list_type(nbt_find_tag_by_name("TileEntities", level)), TAG_BYTE);
    byte_array("Biomes", level, 256);
    unpopulated += *nbt_cast_byte(nbt_find_tag_by_name("TerrainPopulated", level)) == 0;
    nbt_int_array *heights = nbt_cast_int_array(nbt_find_tag_by_name("HeightMap", level));
    ASSERT_NE(heights, nullptr);
    ASSERT_EQ(heights->length, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(heights->content[i], old_heights[i]);

    // Ids, data and light of every block by height; absent sections are air
    // under the open sky.
    std::vector<int> ids(kSectionCount * kSectionBlocks), data(ids.size()), sky(ids.size(), 15),
        light(ids.size());
    std::set<int> present;
    nbt_list *sections = nbt_cast_list(nbt_find_tag_by_name("Sections", level));
    ASSERT_NE(sections, nullptr);
    ASSERT_EQ(sections->type, TAG_COMPOUND);
    for (int k = 0; k < sections->length; ++k) {
      nbt_tag section{TAG_COMPOUND, nullptr, sections->content[k]};
      const int y = *nbt_cast_byte(nbt_find_tag_by_name("Y", &section));
      ASSERT_TRUE(y >= 0 && y < kSectionCount && present.insert(y).second) << y;
      const unsigned char *blocks = byte_array("Blocks", &section, kSectionBlocks)->content;
      const unsigned char *add = nullptr;
      if (nbt_find_tag_by_name("Add", &section) != nullptr) {
        add = byte_array("Add", &section, kSectionNibbles)->content;
        ++with_add;
      }
      const unsigned char *section_data = byte_array("Data", &section, kSectionNibbles)->content;
      const unsigned char *section_sky = byte_array("SkyLight", &section, kSectionNibbles)->content;
      const unsigned char *section_light =
          byte_array("BlockLight", &section, kSectionNibbles)->content;
      bool all_air = true;
      for (int i = 0; i < kSectionBlocks; ++i) {
        const size_t at = static_cast<size_t>(y) * kSectionBlocks + i;
        ids[at] = blocks[i] | (add ? nibble_at(add, i) << 8 : 0);
        data[at] = nibble_at(section_data, i);
        sky[at] = nibble_at(section_sky, i);
        light[at] = nibble_at(section_light, i);
        all_air &= ids[at] == 0;
      }
      EXPECT_FALSE(all_air) << "all-air section " << y;
    }
    EXPECT_TRUE(present.count(0));
    for (int y = 0; y < 256; ++y) {
      for (int z = 0; z < 16; ++z) {
        for (int x = 0; x < 16; ++x) {
          const size_t at =
              static_cast<size_t>(y >> 4) * kSectionBlocks + section_index(x, y & 15, z);
          if (y >= kChunkHeight) {
            ASSERT_FALSE(present.count(y >> 4)) << "section above the terrain";
            continue;
          }
          const int old = block_index(x, y, z);
          ASSERT_EQ(sky[at], nibble_at(old_sky, old)) << x << " " << y << " " << z;
          ASSERT_EQ(light[at], nibble_at(old_light, old)) << x << " " << y << " " << z;
          if (ids[at] > 255) {
            ASSERT_EQ(old_blocks[old], 1) << x << " " << y << " " << z;
            ASSERT_TRUE(ids[at] >= 300 && ids[at] <= 700) << ids[at];
          } else {
            ASSERT_EQ(ids[at], old_blocks[old]) << x << " " << y << " " << z;
            ASSERT_EQ(data[at], nibble_at(old_data, old)) << x << " " << y << " " << z;
          }
        }
      }
    }
  }
  EXPECT_GT(with_add, 0);
  EXPECT_GT(unpopulated, 0);
  EXPECT_LT(unpopulated, 64);
}

// Every chunk file of a world, by path below the world, as uncompressed bytes.
using WorldContent = std::map<std::string, Bytes>;

WorldContent read_world(const std::string &world) {
  WorldContent content;
  for (const auto &entry : fs::recursive_directory_iterator(world))
    if (entry.is_regular_file())
      content[fs::relative(entry.path(), world).string()] = gunzip_file(entry.path().string());
  return content;
}

TEST(MkWorld, SameSeedSameFilesAndNeverOverwrites) {
  ScratchDir dir;
  const std::string a = make_world(MKWORLD_PATH, dir, "a", 6, {.seed = "5"});
  const std::string b = make_world(MKWORLD_PATH, dir, "b", 6, {.seed = "5"});
  const std::string c = make_world(MKWORLD_PATH, dir, "c", 6, {.seed = "6"});
  const std::string big = make_world(MKWORLD_PATH, dir, "big", 9, {.seed = "5"});
  const WorldContent wa = read_world(a);
  EXPECT_EQ(wa.size(), 6u);
  EXPECT_TRUE(wa.count("1r/1r/c.-1.-1.dat"));  // chunk (-1, -1) in directories 63, 63
  for (const auto &[name, bytes] : wa) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(a + "/" + name), read_file(b + "/" + name));
    EXPECT_NE(bytes, gunzip_file(c + "/" + name));
  }
  // A chunk depends only on the seed and its place.
  EXPECT_EQ(wa.at("0/0/c.0.0.dat"), gunzip_file(big + "/0/0/c.0.0.dat"));

  const Bytes chunk = read_file(a + "/0/0/c.0.0.dat");
  const RunResult r = run_program({MKWORLD_PATH, "-seed", "6", a});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not an empty directory"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(a + "/0/0/c.0.0.dat"), chunk);

  for (const auto &bad :
       std::vector<std::vector<std::string>>{{MKWORLD_PATH},
                                             {MKWORLD_PATH, "-n", "0", dir.file("x")},
                                             {MKWORLD_PATH, "-n", "4x", dir.file("x")},
                                             {MKWORLD_PATH, "-seed", "-1", dir.file("x")}}) {
    EXPECT_EQ(run_program(bad).status, 1);
  }
  EXPECT_FALSE(fs::exists(dir.file("x")));
}

}  // namespace

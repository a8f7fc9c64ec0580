// Block names and the count census through the chunkedit executable, on
// worlds made by mkworld and on the real Forge 1.7.10 world.  The census is
// checked against counts made here by the test's own reader of chunk files,
// region files and NBT, written without the project's NBT library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chunkedit_program.h"
#include "nbt_reader.h"
#include "region_reader.h"
#include "test_util.h"
#include "world_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string kForgeWorld = std::string(TEST_DATA_DIR) + "/forge-1.7.10";

int height_of(const std::string &format) {
  return format == "anvil" ? 256 : 128;
}

// ------------------------------------------------------ worlds, read here

// Every chunk document of a world by the name the tool's messages give it:
// "0/0/c.0.0.dat" or "region/r.0.0.mca:0,0".
std::map<std::string, Bytes> chunk_documents(const std::string &world, const std::string &format) {
  std::map<std::string, Bytes> docs;
  if (format == "alpha") {
    for (const std::string &rel : files_under(world)) {
      const std::string base = fs::path(rel).filename();
      if (base.starts_with("c.") && base.ends_with(".dat"))
        docs[rel] = gunzip_file(world + "/" + rel);
    }
    return docs;
  }
  const std::string extension = format == "anvil" ? ".mca" : ".mcr";
  for (const std::string &file : files_under(world + "/region")) {
    int rx, rz;
    if (!file.ends_with(extension) || std::sscanf(file.c_str(), "r.%d.%d.", &rx, &rz) != 2)
      continue;
    for (auto &[slot, document] : region_documents(world + "/region/" + file)) {
      const std::string name = "region/" + file + ":" + std::to_string(rx * 32 + slot % 32) + "," +
                               std::to_string(rz * 32 + slot / 32);
      docs[name] = std::move(document);
    }
  }
  return docs;
}

// One chunk's block ids, by (y * 16 + z) * 16 + x, up to the highest section
// an Anvil chunk stores; -1 where it stores none.
struct Chunk {
  int x = 0, z = 0;
  std::vector<int16_t> ids;
};

Chunk decode_chunk(const Bytes &doc, const std::string &format) {
  const Tag root = NbtReader(doc).root();
  const Tag &level = root.at("Level");
  Chunk c;
  c.x = static_cast<int>(level.at("xPos").number);
  c.z = static_cast<int>(level.at("zPos").number);
  if (format != "anvil") {
    c.ids.resize(128 * 256);
    const Bytes &blocks = level.at("Blocks").bytes;
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 128; ++y)
          c.ids[(y * 16 + z) * 16 + x] = blocks.at(x * 2048 + z * 128 + y);
    return c;
  }
  const std::vector<Tag> &sections = level.at("Sections").items;
  int64_t top = -1;
  for (const Tag &section : sections) top = std::max(top, section.at("Y").number);
  c.ids.assign(static_cast<size_t>(top + 1) * 4096, -1);
  for (const Tag &section : sections) {
    const Bytes &blocks = section.at("Blocks").bytes;
    const Tag *add = section.find("Add");
    // A section holds its blocks layer by layer, rows along x: the order of ids.
    const size_t first = static_cast<size_t>(section.at("Y").number) * 4096;
    for (size_t i = 0; i < 4096; ++i) {
      const int high = add == nullptr ? 0 : (add->bytes.at(i / 2) >> (i % 2 ? 4 : 0)) & 0x0F;
      c.ids.at(first + i) = static_cast<int16_t>(blocks.at(i) | high << 8);
    }
  }
  return c;
}

std::map<std::string, Chunk> read_chunks(const std::string &world, const std::string &format) {
  std::map<std::string, Chunk> chunks;
  for (const auto &[name, doc] : chunk_documents(world, format))
    chunks[name] = decode_chunk(doc, format);
  return chunks;
}

// The block table of a 1.7.10 Forge level.dat: id to name.
std::map<int, std::string> forge_block_names(const std::string &level_dat) {
  const Tag root = NbtReader(gunzip_file(level_dat)).root();
  std::map<int, std::string> names;
  for (const Tag &entry : root.at("FML").at("ItemData").items) {
    const Bytes &key = entry.at("K").bytes;
    if (!key.empty() && key[0] == 1)
      names.emplace(static_cast<int>(entry.at("V").number),
                    std::string(key.begin() + 1, key.end()));
  }
  return names;
}

// The game's names of the blocks mkworld places.
std::string vanilla_name(int id) {
  static const std::map<int, std::string> kNames = {
      {0, "air"},          {1, "stone"},         {2, "grass"},      {3, "dirt"},
      {7, "bedrock"},      {8, "flowing_water"}, {9, "water"},      {10, "flowing_lava"},
      {11, "lava"},        {12, "sand"},         {13, "gravel"},    {14, "gold_ore"},
      {15, "iron_ore"},    {16, "coal_ore"},     {21, "lapis_ore"}, {56, "diamond_ore"},
      {73, "redstone_ore"}};
  if (id > 255) return "-";
  const auto it = kNames.find(id);
  if (it == kNames.end())
    throw std::runtime_error("no name known here for id " + std::to_string(id));
  return "minecraft:" + it->second;
}

// ------------------------------------------------------ the census, here

struct Census {
  std::vector<int> ids = {};  // ids given; empty: every id found
  bool heights = false;
  int low = 0, high = -1;                      // -mn, -mx; high -1: the top of the world
  std::vector<int> rect = {};                  // -bb x1 z1 x2 z2, or empty
  std::vector<int> present = {}, absent = {};  // -e, -ne
};

// The options come first, so that the values of -e and -ne stand before the
// ids and must not be taken for them.
std::vector<std::string> census_args(const std::string &world, const Census &c) {
  std::vector<std::string> args = {"count", world};
  if (c.low != 0) args.insert(args.end(), {"-mn", std::to_string(c.low)});
  if (c.high >= 0) args.insert(args.end(), {"-mx", std::to_string(c.high)});
  if (!c.rect.empty()) args.push_back("-bb");
  for (int v : c.rect) args.push_back(std::to_string(v));
  for (int id : c.present) args.insert(args.end(), {"-e", std::to_string(id)});
  for (int id : c.absent) args.insert(args.end(), {"-ne", std::to_string(id)});
  for (int id : c.ids) args.push_back(std::to_string(id));
  if (c.heights) args.push_back("-heights");
  return args;
}

std::string format_line(const char *format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// What count prints for the census c of chunks, counted independently.
std::string expected_census(const std::map<std::string, Chunk> &chunks, int height, const Census &c,
                            const std::function<std::string(int)> &name_of, int malformed = 0) {
  const int ids = height == 256 ? 4096 : 256;
  const int high = c.high < 0 ? height - 1 : c.high;
  std::vector<unsigned long long> blocks(ids), holding(ids);
  std::map<int, std::vector<unsigned long long>> bands;
  for (int id : c.ids) bands[id].assign(static_cast<size_t>(height / 8), 0);
  unsigned long long counted = 0, skipped = 0;
  for (const auto &[name, chunk] : chunks) {
    if (!c.rect.empty() &&
        (chunk.x < c.rect[0] || chunk.x > c.rect[2] || chunk.z < c.rect[1] || chunk.z > c.rect[3]))
      continue;
    std::vector<int> whole(ids);
    for (int id : chunk.ids)
      if (id >= 0) ++whole[id];
    bool chosen = true;
    for (int id : c.present) chosen = chosen && whole[id] > 0;
    for (int id : c.absent) chosen = chosen && whole[id] == 0;
    if (!chosen) {
      ++skipped;
      continue;
    }
    ++counted;
    std::vector<unsigned long long> here(ids);
    for (int y = c.low; y <= high && y * 256 < static_cast<int>(chunk.ids.size()); ++y) {
      for (int i = 0; i < 256; ++i) {
        const int id = chunk.ids[y * 256 + i];
        if (id < 0) continue;
        ++here[id];
        if (bands.count(id)) ++bands[id][y / 8];
      }
    }
    for (int id = 0; id < ids; ++id) {
      blocks[id] += here[id];
      holding[id] += here[id] > 0;
    }
  }
  std::string out =
      format_line("%6s  %-40s %14s %8s %12s\n", "id", "name", "blocks", "chunks", "per chunk");
  for (int id = 0; id < ids; ++id) {
    const bool listed = c.ids.empty() ? blocks[id] > 0 : bands.count(id) > 0;
    if (!listed) continue;
    const double per_chunk = counted > 0 ? double(blocks[id]) / double(counted) : 0.0;
    out += format_line("%6d  %-40s %14llu %8llu %12.2f\n", id, name_of(id).c_str(), blocks[id],
                       holding[id], per_chunk);
  }
  if (c.heights) {
    for (const auto &[id, by_band] : bands) {
      out += format_line("\nHeights of %d (%s):\n", id, name_of(id).c_str());
      for (int b = c.low / 8; b <= high / 8; ++b)
        out += format_line("%5d-%-5d %14llu\n", std::max(b * 8, c.low), std::min(b * 8 + 7, high),
                           by_band[b]);
    }
  }
  return out + format_line("\n%llu chunks counted, %llu skipped, %d malformed\n", counted, skipped,
                           malformed);
}

// Every file and directory under dir, with the identity and content of the
// files, to tell a world left alone from one touched in any way.
struct TreeState {
  std::vector<std::string> entries;
  std::map<std::string, FileState> files;
  bool operator==(const TreeState &) const = default;
};

TreeState tree_state(const std::string &dir) {
  TreeState s;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    s.entries.push_back(rel);
    if (entry.is_regular_file()) s.files[rel] = file_state(entry.path().string());
  }
  std::sort(s.entries.begin(), s.entries.end());
  return s;
}

// Gives a world the game's session.lock and a temporary as an interrupted
// edit leaves it beside the chunk files or region files, which the editing
// tools remove; a run that reads only, or stops before the walk, must leave
// both alone.  Returns the temporary's path.
std::string add_lock_and_temporary(const std::string &world, const std::string &format) {
  put_file(world, "session.lock", {0, 0, 1, 0x7F, 0x12, 0x34, 0x56, 0x78});
  const std::string rel = format == "alpha" ? "0/0/.nbt-abc123" : "region/.nbt-abc123";
  put_file(world, rel, {'p', 'a', 'r', 't'});
  return world + "/" + rel;
}

// ---------------------------------------------------------------- names

// A name at any of the places that take an id gives the very run its number
// gives: the same world, the same messages (which show numbers) and the same
// census.  Texts that read as numbers stay numbers.
TEST(Names, EveryIdPositionTakesANameAndRunsAsItsNumber) {
  struct Case {
    std::vector<std::string> named, numbered;
  };
  const Case cases[] = {
      {{"replace", "stone", "cobblestone", "-mn", "10", "-mx", "11"},
       {"replace", "1", "4", "-mn", "10", "-mx", "11"}},
      {{"replace", "minecraft:coal_ore", "gravel", "-e", "minecraft:iron_ore", "-ne", "obsidian"},
       {"replace", "16", "13", "-e", "15", "-ne", "49"}},
      {{"oregen", "minecraft:diamond_ore", "-oi", "stone", "-oi", "minecraft:dirt", "-r", "3"},
       {"oregen", "56", "-oi", "1", "-oi", "3", "-r", "3"}},
      {{"count", "-e", "coal_ore", "minecraft:stone", "lapis_ore", "-ne", "minecraft:obsidian",
        "-heights"},
       {"count", "-e", "16", "1", "21", "-ne", "49", "-heights"}},
      // 4112 is 16 in every layout.
      {{"count", "4112", "+1", " 3", "7"}, {"count", "16", "1", "3", "7"}},
  };
  ScratchDir dir;
  for (const std::string format : {"alpha", "anvil"}) {
    const std::string original =
        make_world(MKWORLD_PATH, dir, format, 4, {.format = format, .throw_on_failure = true});
    const std::map<std::string, Bytes> before = chunk_documents(original, format);
    for (const Case &c : cases) {
      SCOPED_TRACE(format + ": " + c.named[0] + " " + c.named[1] + " " + c.named[2]);
      std::vector<RunResult> runs;
      std::vector<std::map<std::string, Bytes>> after;
      for (const auto *args : {&c.named, &c.numbered}) {
        const std::string world = dir.file("copy");  // the same path in the messages of both
        copy_tree(original, world);
        std::vector<std::string> command = *args;
        command.insert(command.begin() + 1, world);
        command.insert(command.end(), {"-vv", "-seed", "3"});
        runs.push_back(chunkedit(command));
        after.push_back(chunk_documents(world, format));
        fs::remove_all(world);
      }
      EXPECT_EQ(runs[0].status, 0) << runs[0].err;
      EXPECT_EQ(runs[0].status, runs[1].status);
      EXPECT_EQ(runs[0].out, runs[1].out);
      EXPECT_EQ(runs[0].err, runs[1].err);
      EXPECT_EQ(runs[0].err.find("minecraft:"), std::string::npos);
      EXPECT_TRUE(after[0] == after[1]);
      EXPECT_EQ(after[0] != before, c.named[0] != "count");
    }
  }
}

// The -vv lines of the filters show the number a name stood for.
TEST(Names, MessagesShowNumbers) {
  ScratchDir dir;
  const std::string world =
      make_world(MKWORLD_PATH, dir, "w", 1, {.format = "alpha", .throw_on_failure = true});
  const RunResult r = chunkedit(
      {"replace", world, "200", "201", "-vv", "-e", "minecraft:bedrock", "-ne", "obsidian"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" instances of required block 7\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Found 0 instances of forbiddon block 49\n"), std::string::npos) << r.err;
}

// A name known nowhere stops the run before the world is walked: nothing is
// written, created or removed, neither the session.lock nor a temporary.
TEST(Names, UnknownNamesStopTheRunBeforeAnythingIsTouched) {
  struct Case {
    std::vector<std::string> args;  // after the tool and the world
    std::string tool, name, suggestion;
  };
  const Case cases[] = {
      {{"Stone", "4"}, "replace", "Stone", "minecraft:stone"},
      {{"1", "minecraft:Cobblestone"}, "replace", "minecraft:Cobblestone", "minecraft:cobblestone"},
      {{"1", "4", "-e", "coal_ore", "-ne", "xyzzy"}, "replace", "xyzzy", ""},
      {{"Gold_Ore"}, "oregen", "Gold_Ore", "minecraft:gold_ore"},
      {{"diamond_ore", "-oi", "stone", "-oi", "obsidain"},
       "oregen",
       "obsidain",
       "minecraft:obsidian"},
      {{"-mn", "5", "stone", "dimond_ore"}, "count", "dimond_ore", "minecraft:diamond_ore"},
      {{"-e", "lava", "-ne", "Lava"}, "count", "Lava", "minecraft:lava"},
      {{"lotr:tile.dwarvenDoor"}, "count", "lotr:tile.dwarvenDoor", ""},
  };
  ScratchDir dir;
  for (const std::string format : {"alpha", "anvil"}) {
    const std::string world =
        make_world(MKWORLD_PATH, dir, format, 4, {.format = format, .throw_on_failure = true});
    add_lock_and_temporary(world, format);
    const TreeState before = tree_state(world);
    for (const Case &c : cases) {
      SCOPED_TRACE(format + ": " + c.tool + " " + c.name);
      std::vector<std::string> args = {c.tool, world};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult r = chunkedit(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string offer = c.suggestion.empty() ? "" : " (did you mean " + c.suggestion + "?)";
      EXPECT_TRUE(r.err.starts_with("Unknown block name " + c.name + offer + ";")) << r.err;
      EXPECT_NE(r.err.find("'chunkedit count " + world + "'"), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(tree_state(world) == before);
    }
  }
}

// The real Forge 1.7.10 world: its level.dat names the mods' blocks, up to
// id 969, for the world and for its dimension folders.
TEST(Names, ForgeWorldNamesItsModBlocks) {
  ScratchDir dir;
  const std::string world = dir.file("forge");
  copy_tree(kForgeWorld, world);
  put_file(world, "DIM-1/region/r.0.0.mca", read_file(world + "/region/r.0.0.mca"));
  const std::map<std::string, Chunk> before = read_chunks(world, "anvil");
  const std::map<int, std::string> names = forge_block_names(world + "/level.dat");
  const auto name_of = [&](int id) {
    const auto it = names.find(id);
    return it == names.end() ? std::string("-") : it->second;
  };

  // The whole census, names of the mods' blocks included.
  RunResult r = chunkedit({"count", world});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected_census(before, 256, {}, name_of));

  // The data's own account: four doors, id 414.
  ASSERT_EQ(name_of(414), "lotr:tile.dwarvenDoor");
  long doors = 0;
  for (const auto &[name, chunk] : before)
    doors += std::count(chunk.ids.begin(), chunk.ids.end(), 414);
  ASSERT_EQ(doors, 4);
  const Census door{.ids = {414}};
  const std::string door_census = expected_census(before, 256, door, name_of);
  for (const std::string &folder : {world, world + "/DIM-1"}) {
    SCOPED_TRACE(folder);
    r = chunkedit({"count", folder, "lotr:tile.dwarvenDoor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, door_census);
  }

  // A near miss is refused, and the world's own table offers the name.
  const FileState region = file_state(world + "/region/r.0.0.mca");
  r = chunkedit({"replace", world, "lotr:tile.dwarvenDoors", "stone"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(
      "Unknown block name lotr:tile.dwarvenDoors (did you mean lotr:tile.dwarvenDoor?);"))
      << r.err;
  EXPECT_TRUE(file_state(world + "/region/r.0.0.mca") == region);

  // The four doors, and nothing else, become stone.
  r = chunkedit({"replace", world, "lotr:tile.dwarvenDoor", "stone"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::map<std::string, Chunk> after = read_chunks(world, "anvil");
  ASSERT_EQ(after.size(), before.size());
  for (const auto &[name, chunk] : before) {
    std::vector<int16_t> expected = chunk.ids;
    std::replace(expected.begin(), expected.end(), int16_t{414}, int16_t{1});
    EXPECT_TRUE(after.at(name).ids == expected) << name;
  }
  r = chunkedit({"count", world, "lotr:tile.dwarvenDoor"});
  EXPECT_EQ(r.out, expected_census(after, 256, door, name_of));

  // Without the world's level.dat the mods' names mean nothing.
  fs::remove(world + "/level.dat");
  r = chunkedit({"count", world, "lotr:tile.dwarvenDoor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Unknown block name lotr:tile.dwarvenDoor")) << r.err;
}

// ---------------------------------------------------------------- count

// Runs a census at 1 and at 8 threads, which must print the same.
RunResult census_at_1_and_8_threads(const std::vector<std::string> &args) {
  std::vector<RunResult> runs;
  for (const char *jobs : {"1", "8"}) {
    std::vector<std::string> command = args;
    command.insert(command.end(), {"-v", "-j", jobs});
    runs.push_back(chunkedit(command));
  }
  EXPECT_EQ(runs[1].status, runs[0].status);
  EXPECT_EQ(runs[1].out, runs[0].out);
  EXPECT_EQ(runs[1].err, runs[0].err);
  return runs[0];
}

std::string joined(const std::vector<std::string> &words) {
  std::string out;
  for (const std::string &w : words) out += w + " ";
  return out;
}

// Runs the census c of world, whose chunks are chunks, and compares what it
// prints with the count made here.
void expect_census(const std::string &world, const std::string &format,
                   const std::map<std::string, Chunk> &chunks, const Census &c) {
  const std::vector<std::string> args = census_args(world, c);
  SCOPED_TRACE(joined(args));
  const RunResult r = census_at_1_and_8_threads(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected_census(chunks, height_of(format), c, vanilla_name));
}

// The census of each layout equals the counts made here, over the whole
// world and within heights and rectangles, and leaves every file as it was,
// the session.lock and a leftover temporary included.
TEST(Count, MatchesIndependentCountsInEveryLayout) {
  ScratchDir dir;
  for (const std::string format : {"alpha", "mcregion", "anvil"}) {
    SCOPED_TRACE(format);
    const std::string world =
        make_world(MKWORLD_PATH, dir, format, 9, {.format = format, .throw_on_failure = true});
    const std::string temporary = add_lock_and_temporary(world, format);
    const std::map<std::string, Chunk> chunks = read_chunks(world, format);
    ASSERT_EQ(chunks.size(), 9u);
    // In Anvil worlds mkworld puts ores of ids above 255 (stored with Add)
    // into some chunks; find one to ask for.
    int modded = 16;
    for (const auto &[name, chunk] : chunks)
      modded =
          std::max(modded, static_cast<int>(*std::max_element(chunk.ids.begin(), chunk.ids.end())));
    EXPECT_EQ(modded > 255, format == "anvil");

    const Census cases[] = {
        {},
        {.low = 10, .high = 40},
        {.rect = {-1, -1, 0, 0}},
        {.ids = {16, 1, 16, modded}, .heights = true, .low = 5, .high = 60},
        {.ids = {0}, .heights = true},  // Anvil: air only where a section is stored
    };
    const TreeState before = tree_state(world);
    for (const Census &c : cases) {
      expect_census(world, format, chunks, c);
    }
    EXPECT_TRUE(tree_state(world) == before);

    // The temporary is one the editing tools clear away.
    EXPECT_EQ(chunkedit({"replace", world, "200", "201"}).status, 0);
    EXPECT_FALSE(fs::exists(temporary));
  }
}

// -e and -ne choose the chunks counted and tell the skipped ones; their ids
// are filters, not ids to report.
TEST(Count, PresenceFiltersChooseTheChunksCounted) {
  ScratchDir dir;
  for (const std::string format : {"alpha", "anvil"}) {
    SCOPED_TRACE(format);
    const std::string world =
        make_world(MKWORLD_PATH, dir, format, 9, {.format = format, .throw_on_failure = true});
    const std::map<std::string, Chunk> chunks = read_chunks(world, format);
    // The highest id that some chunks hold and others do not (in Anvil
    // worlds one above 255).
    std::map<int, int> holders;
    for (const auto &[name, chunk] : chunks) {
      for (int id : std::set<int>(chunk.ids.begin(), chunk.ids.end()))
        if (id >= 0) ++holders[id];
    }
    int rare = -1;
    for (const auto &[id, n] : holders)
      if (n < 9) rare = id;
    ASSERT_GE(rare, 0);

    const Census cases[] = {
        {.present = {rare}},
        {.ids = {1}, .absent = {rare}},
        {.ids = {rare}, .present = {1}, .absent = {rare}},
    };
    for (const Census &c : cases) {
      expect_census(world, format, chunks, c);
    }
  }
}

// A chunk that cannot be read is reported, counted as malformed and makes the
// status 1; the census of the others is complete.
TEST(Count, MalformedChunksAreReportedAndCounted) {
  struct Case {
    const char *what;
    std::string format;
    std::string chunk;  // the damaged chunk, as the messages name it
    std::function<void(Bytes &)> damage;
    const char *message = "Malformed chunk detected: %s\n";  // %s: the chunk
  };
  // In mkworld's worlds of four chunks, chunk (0, 0) is the first of r.0.0.
  auto entry = [](Bytes &region) {
    return ((size_t{region[0]} << 16) | (size_t{region[1]} << 8) | region[2]) * 4096;
  };
  const Case cases[] = {
      {"not gzip", "alpha", "0/0/c.0.0.dat",
       [](Bytes &f) { f = {'n', 'o', 't', ' ', 'n', 'b', 't'}; }},
      {"cut short", "alpha", "0/0/c.0.0.dat", [](Bytes &f) { f.resize(f.size() / 2); }},
      {"unknown compression", "anvil", "region/r.0.0.mca:0,0",
       [&](Bytes &f) { f[entry(f) + 4] = 9; },
       "Unsupported compression type 9 in chunk %s, leaving it alone\n"},
      {"entry beyond the file", "anvil", "region/r.0.0.mca:0,0", [](Bytes &f) { f[0] = 0x7F; }},
      {"data that does not inflate", "mcregion", "region/r.0.0.mcr:0,0",
       [&](Bytes &f) { std::fill_n(f.begin() + static_cast<ptrdiff_t>(entry(f) + 7), 64, 0xA5); }},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string world =
        make_world(MKWORLD_PATH, dir, c.what, 4, {.format = c.format, .throw_on_failure = true});
    std::map<std::string, Chunk> readable = read_chunks(world, c.format);
    ASSERT_EQ(readable.erase(c.chunk), 1u);
    const std::string file = world + "/" + c.chunk.substr(0, c.chunk.find(':'));
    Bytes bytes = read_file(file);
    c.damage(bytes);
    write_file(file, bytes);

    const Census census{.ids = {1, 16}, .heights = true};
    const RunResult r = census_at_1_and_8_threads(census_args(world, census));
    EXPECT_EQ(r.status, 1);
    char message[200];
    std::snprintf(message, sizeof message, c.message, c.chunk.c_str());
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, expected_census(readable, height_of(c.format), census, vanilla_name, 1));
  }
}

}  // namespace

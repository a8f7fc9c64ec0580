// oregen on worlds of 1.13 and later through the chunkedit executable: on
// chunks built here and on region files the game saved, read back block by
// block with the test's own reader (the region container and the packed
// indices unpacked here; the documents parsed with the NBT library, which has
// tests of its own).
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chunkedit_program.h"
#include "nbt/nbt.h"
#include "region_reader.h"
#include "test_util.h"
#include "world_builder.h"

namespace {

// ------------------------------------------------------------ the reader

// One section with block states: its palette as texts, and the index of each
// of its 4096 blocks (empty for a single entry).
struct Section {
  std::vector<std::string> palette;
  std::vector<int> indices;
  const std::string &at(int i) const { return palette[indices.empty() ? 0 : indices[i]]; }
};

struct Chunk {
  Bytes document;
  int32_t data_version = -1;
  std::string status;
  bool light_on = false;
  int heightmaps = 0;               // entries of Heightmaps
  int light_arrays = 0;             // BlockLight and SkyLight arrays of all sections
  std::map<int, Section> sections;  // by Y, those with block states
  std::set<int> bare;               // Ys of sections without block states
};

nbt_tag *child(nbt_tag *parent, const char *name) {
  return parent != nullptr ? nbt_find_tag_by_name(name, parent) : nullptr;
}

std::string entry_text(nbt_compound *entry) {
  nbt_tag holder{TAG_COMPOUND, nullptr, entry};
  std::string text = nbt_cast_string(child(&holder, "Name"));
  nbt_tag *props = child(&holder, "Properties");
  const nbt_compound *p = props != nullptr ? nbt_cast_compound(props) : nullptr;
  for (int32_t i = 0; p != nullptr && i < p->length; ++i)
    text += std::string(i == 0 ? "[" : ",") + p->tags[i]->name + "=" + nbt_cast_string(p->tags[i]);
  return p != nullptr && p->length > 0 ? text + "]" : text;
}

// Chunks of 1.18 and later only: indices never span two longs.
std::vector<int> unpack(const nbt_long_array &data, size_t entries) {
  int bits = 4;
  while ((size_t{1} << bits) < entries) ++bits;
  const int per_long = 64 / bits;
  EXPECT_EQ(data.length, (4096 + per_long - 1) / per_long);
  std::vector<int> out(4096);
  for (int i = 0; i < 4096; ++i) {
    const auto word = static_cast<uint64_t>(data.content[i / per_long]);
    out[i] = static_cast<int>(word >> (i % per_long * bits) & ((uint64_t{1} << bits) - 1));
    EXPECT_LT(static_cast<size_t>(out[i]), entries);
  }
  return out;
}

Chunk read_chunk(const Bytes &document) {
  Chunk c;
  c.document = document;
  nbt_file *nf = nullptr;
  EXPECT_EQ(nbt_init(&nf), NBT_OK);
  EXPECT_EQ(nbt_parse_data(nf, document.data(), document.size()), NBT_OK);
  nbt_tag *root = nf->root;
  c.data_version = *nbt_cast_int(child(root, "DataVersion"));
  EXPECT_GE(c.data_version, 2844);
  if (nbt_tag *s = child(root, "Status")) c.status = nbt_cast_string(s);
  if (nbt_tag *l = child(root, "isLightOn")) c.light_on = *nbt_cast_byte(l) != 0;
  if (nbt_tag *h = child(root, "Heightmaps")) c.heightmaps = nbt_cast_compound(h)->length;
  const nbt_list *list = nbt_cast_list(child(root, "sections"));
  for (int32_t i = 0; i < list->length; ++i) {
    nbt_tag section{TAG_COMPOUND, nullptr, list->content[i]};
    const int y = *nbt_cast_byte(child(&section, "Y"));
    c.light_arrays +=
        (child(&section, "BlockLight") != nullptr) + (child(&section, "SkyLight") != nullptr);
    nbt_tag *states = child(&section, "block_states");
    if (states == nullptr) {
      c.bare.insert(y);
      continue;
    }
    Section &s = c.sections[y];
    const nbt_list *palette = nbt_cast_list(child(states, "palette"));
    for (int32_t e = 0; e < palette->length; ++e)
      s.palette.push_back(entry_text(static_cast<nbt_compound *>(palette->content[e])));
    if (nbt_tag *data = child(states, "data"))
      s.indices = unpack(*nbt_cast_long_array(data), s.palette.size());
  }
  nbt_free(nf);
  return c;
}

// The chunks of a region file, by slot.
std::map<int, Chunk> read_region(const std::string &path) {
  std::map<int, Chunk> chunks;
  for (const auto &[slot, document] : region_documents(path)) chunks[slot] = read_chunk(document);
  return chunks;
}

// A block that differs between two readings of a chunk.
struct Change {
  int x, y, z;
  std::string before, after;
};

std::vector<Change> changes(const Chunk &before, const Chunk &after) {
  std::vector<Change> out;
  EXPECT_EQ(before.bare, after.bare);
  for (const auto &[y, s] : before.sections) {
    const auto it = after.sections.find(y);
    EXPECT_NE(it, after.sections.end()) << "section " << y;
    if (it == after.sections.end()) continue;
    for (int i = 0; i < 4096; ++i) {
      if (s.at(i) == it->second.at(i)) continue;
      out.push_back({i & 15, y * 16 + (i >> 8), (i >> 4) & 15, s.at(i), it->second.at(i)});
    }
  }
  return out;
}

// ------------------------------------------------------------ worlds and runs

Bytes long_array_payload(size_t n) {
  Bytes out = nbtbytes::int_payload(static_cast<int32_t>(n));
  out.resize(out.size() + 8 * n, 0);
  return out;
}

// A chunk of 1.18.1 at (x, 0) with the given Status: sections -2 of
// deepslate, -1 of tuff, 0 of stone and 2 of air, each one state without
// data, and between them section 1 with sky light but no block states.  Lit and with a
// heightmap, as the game saves a finished chunk.
Bytes chunk_at(int32_t x, const std::string &status, bool below_zero_retrogen = false) {
  using namespace nbtbytes;
  auto section = [](int8_t y, const std::string &name, bool axis = false) {
    std::vector<Bytes> entry = {tag(8, "Name", string_payload(name))};
    if (axis) entry.push_back(compound("Properties", {tag(8, "axis", string_payload("y"))}));
    return compound_payload(
        {tag(1, "Y", Bytes{static_cast<unsigned char>(y)}),
         compound("block_states",
                  {tag(9, "palette", list_payload(10, {compound_payload(entry)}))})});
  };
  const std::vector<Bytes> sections = {
      section(-2, "minecraft:deepslate", true), section(-1, "minecraft:tuff"),
      section(0, "minecraft:stone"),
      compound_payload({tag(1, "Y", Bytes{1}), byte_array("SkyLight", Bytes(2048, 0xFF))}),
      section(2, "minecraft:air")};
  std::vector<Bytes> root = {
      tag(3, "DataVersion", int_payload(2865)),
      tag(3, "xPos", int_payload(x)),
      tag(3, "zPos", int_payload(0)),
      tag(3, "yPos", int_payload(-2)),
      tag(8, "Status", string_payload(status)),
      tag(1, "isLightOn", Bytes{1}),
      compound("Heightmaps", {tag(12, "WORLD_SURFACE", long_array_payload(37))}),
      tag(9, "sections", list_payload(10, sections)),
      tag(9, "block_entities", empty_list_payload(10))};
  if (below_zero_retrogen)
    root.push_back(compound("below_zero_retrogen",
                            {tag(8, "target_status", string_payload("minecraft:spawn"))}));
  return compound("", root);
}

Bytes level_dat(int32_t data_version) {
  using namespace nbtbytes;
  return gzip(compound("", {compound("Data", {tag(3, "DataVersion", int_payload(data_version))})}));
}

// A world of four 1.18.1 chunks: (0, 0) finished, (1, 0) still to get its
// features, (2, 0) finished above 0 but still to be generated below, (3, 0)
// finished with a Status written without namespace, as before 1.20.
std::string built_world(const ScratchDir &dir, const std::string &name) {
  const std::string world = dir.file(name);
  put_file(world, "level.dat", level_dat(2865));
  put_file(world, "region/r.0.0.mca",
           region_of({chunk_at(0, "minecraft:full"), chunk_at(1, "minecraft:carvers"),
                      chunk_at(2, "minecraft:full", true), chunk_at(3, "full")}));
  return world;
}

// ------------------------------------------------------------ built chunks

TEST(PaletteOregen, DepositsTakeTheRockOfTheirHeightAcrossZeroInFinishedChunksOnly) {
  ScratchDir dir;
  const std::string world = built_world(dir, "w");
  const std::map<int, Chunk> before = read_region(world + "/region/r.0.0.mca");
  const std::vector<std::string> args = {"oregen", world, "minecraft:coal_ore",
                                         "-r",     "40",  "-s",
                                         "16",     "-mn", "-30",
                                         "-mx",    "14",  "-seed",
                                         "7",      "-v"};
  std::vector<std::string> dry_run = args;
  dry_run.push_back("-n");
  const RunResult summary = chunkedit(dry_run);
  EXPECT_NE(summary.err.find("2 not yet populated"), std::string::npos) << summary.err;
  const RunResult r = chunkedit(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Updating chunk region/r.0.0.mca:1,0...\n"
                       "Chunk not populated yet, the game will add its ores, skipping chunk\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Updating chunk region/r.0.0.mca:2,0...\n"
                       "Chunk upgraded from before 1.18, the game will generate it below 0 "
                       "(below_zero_retrogen), skipping chunk\n"),
            std::string::npos)
      << r.err;

  const std::map<int, Chunk> after = read_region(world + "/region/r.0.0.mca");
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after.at(1).document, before.at(1).document);
  EXPECT_EQ(after.at(2).document, before.at(2).document);
  for (int slot : {0, 3}) {
    SCOPED_TRACE("chunk " + std::to_string(slot));
    const std::vector<Change> changed = changes(before.at(slot), after.at(slot));
    std::map<std::string, int> by_rock;
    for (const Change &c : changed) {
      by_rock[c.before + " -> " + c.after]++;
      EXPECT_GE(c.y, -32);
      EXPECT_LE(c.y, 15);  // over stone only: the air above stays
    }
    EXPECT_EQ(by_rock.size(), 3u);
    EXPECT_GT((by_rock["minecraft:deepslate[axis=y] -> minecraft:deepslate_coal_ore"]), 0);
    EXPECT_GT(by_rock["minecraft:tuff -> minecraft:deepslate_coal_ore"], 0);
    EXPECT_GT(by_rock["minecraft:stone -> minecraft:coal_ore"], 0);
    // Ore for rock changes no light: the game's light and heightmaps stand.
    EXPECT_TRUE(after.at(slot).light_on);
    EXPECT_EQ(after.at(slot).heightmaps, 1);
    EXPECT_EQ(after.at(slot).light_arrays, 1);
  }
  // Both finished chunks drew their own deposits from the one seeded source.
  EXPECT_NE(changes(before.at(0), after.at(0)).size(), 0u);
}

// A chunk of data_version at (x, 0) with the given Status: one section of
// stone at Y 0, laid out as its version lays it out (in Level before 2844,
// four-bit indices of a single entry in 256 longs before 1.18).
Bytes stone_chunk(int32_t data_version, int32_t x, const std::string &status,
                  bool below_zero_retrogen) {
  using namespace nbtbytes;
  const Bytes stone = compound_payload({tag(8, "Name", string_payload("minecraft:stone"))});
  const bool at_root = data_version >= 2844;
  const Bytes section =
      at_root
          ? compound_payload(
                {tag(1, "Y", Bytes{0}),
                 compound("block_states", {tag(9, "palette", list_payload(10, {stone}))})})
          : compound_payload({tag(1, "Y", Bytes{0}), tag(9, "Palette", list_payload(10, {stone})),
                              tag(12, "BlockStates", long_array_payload(256))});
  std::vector<Bytes> holder = {
      tag(3, "xPos", int_payload(x)), tag(3, "zPos", int_payload(0)),
      tag(8, "Status", string_payload(status)),
      tag(9, at_root ? "sections" : "Sections", list_payload(10, {section}))};
  if (below_zero_retrogen)
    holder.push_back(
        compound("below_zero_retrogen", {tag(8, "target_status", string_payload("minecraft:spawn")),
                                         tag(12, "missing_bedrock", long_array_payload(4))}));
  std::vector<Bytes> root = {tag(3, "DataVersion", int_payload(data_version))};
  if (at_root) {
    root.insert(root.end(), holder.begin(), holder.end());
  } else {
    root.push_back(compound("Level", holder));
  }
  return compound("", root);
}

// The step that places ores is "decorated" in 1.13 and "features" from 1.14
// on: from it on a chunk holds the game's ores and gets chunkedit's, before it
// the game adds its own.  Chunks still to be generated below 0, or of a status
// their version does not have, are left alone too, each with its own -v line.
TEST(PaletteOregen, ChunksGetOreFromTheStepThatPlacesTheGamesOresOn) {
  const std::string undecorated =
      "Chunk not populated yet, the game will add its ores, skipping chunk\n";
  const std::string below_zero =
      "Chunk upgraded from before 1.18, the game will generate it below 0 (below_zero_retrogen), "
      "skipping chunk\n";
  struct Case {
    int32_t data_version;
    std::string status;
    bool below_zero_retrogen;
    std::string skipped;  // the -v line; empty for a chunk that gets ore
  };
  const Case cases[] = {
      {1631, "liquid_carved", false, undecorated},  // 1.13.2
      {1631, "decorated", false, ""},
      {1631, "lighted", false, ""},
      {1631, "mobs_spawned", false, ""},
      {1631, "finalized", false, ""},
      {1631, "fullchunk", false, ""},
      {1631, "postprocessed", false, ""},
      {1631, "features", false,
       "Chunk has status \"features\", which its version does not have, skipping chunk\n"},
      {1976, "liquid_carvers", false, undecorated},  // 1.14.4
      {1976, "features", false, ""},
      {1976, "light", false, ""},
      {1976, "spawn", false, ""},
      {1976, "heightmaps", false, ""},
      {1976, "full", false, ""},
      {2975, "carvers", false, undecorated},  // 1.18.2
      {2975, "features", false, ""},
      {2975, "full", false, ""},
      {2975, "full", true, below_zero},
      {2975, "empty", true, below_zero},
      {4671, "minecraft:structure_starts", false, undecorated},  // 1.21.11
      {4671, "minecraft:carvers", false, undecorated},
      {4671, "minecraft:features", false, ""},
      {4671, "minecraft:initialize_light", false, ""},
      {4671, "minecraft:light", false, ""},
      {4671, "spawn", false, ""},
      {4671, "minecraft:full", false, ""},
      {4671, "somemod:full", false,
       "Chunk has status \"somemod:full\", which its version does not have, skipping chunk\n"},
  };
  std::vector<Bytes> documents;
  for (const Case &c : cases)
    documents.push_back(stone_chunk(c.data_version, static_cast<int32_t>(documents.size()),
                                    c.status, c.below_zero_retrogen));
  ScratchDir dir;
  const std::string world = dir.file("w");
  put_file(world, "level.dat", level_dat(4671));
  put_file(world, "region/r.0.0.mca", region_of(documents));
  const RunResult r = chunkedit({"oregen", world, "coal_ore", "-r", "20", "-s", "16", "-mn", "0",
                                 "-mx", "15", "-seed", "3", "-v"});
  EXPECT_EQ(r.status, 0);
  std::string expected_err = "Processing...\n";
  const std::map<int, Bytes> after = region_documents(world + "/region/r.0.0.mca");
  ASSERT_EQ(after.size(), std::size(cases));
  for (size_t slot = 0; slot < std::size(cases); ++slot) {
    const Case &c = cases[slot];
    SCOPED_TRACE(std::to_string(c.data_version) + " " + c.status +
                 (c.below_zero_retrogen ? " with below_zero_retrogen" : ""));
    expected_err +=
        "Updating chunk region/r.0.0.mca:" + std::to_string(slot) + ",0...\n" + c.skipped;
    EXPECT_EQ(after.at(static_cast<int>(slot)) != documents[slot], c.skipped.empty());
  }
  EXPECT_EQ(r.err, expected_err + "World updated\n");
}

TEST(PaletteOregen, OreInTheAirStaysInTheChunksStoredSectionsAndMakesTheGameRelightIt) {
  ScratchDir dir;
  const std::string world = built_world(dir, "w");
  const std::map<int, Chunk> before = read_region(world + "/region/r.0.0.mca");
  // Deposits start from 22 to 2 above the top of the blocks (47) and run up:
  // the top layer takes what lies beyond, while section 1 (heights 16 to
  // 31), which stores no blocks, is never written.
  const RunResult r = chunkedit({"oregen", world, "somemod:tin_ore", "-oa", "-r", "60", "-s", "12",
                                 "-mn", "20", "-mx", "60", "-seed", "11"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<int, Chunk> after = read_region(world + "/region/r.0.0.mca");
  const Chunk &a = after.at(0);
  const std::vector<Change> changed = changes(before.at(0), a);
  ASSERT_FALSE(changed.empty());
  bool top_layer = false, edge = false;
  for (const Change &c : changed) {
    EXPECT_EQ(c.after, "somemod:tin_ore");
    EXPECT_GE(c.y, 32);
    EXPECT_LE(c.y, 47);
    top_layer |= c.y == 47;
    edge |= c.x == 15 || c.z == 15;
  }
  EXPECT_TRUE(top_layer);
  EXPECT_TRUE(edge);
  EXPECT_EQ(a.bare, std::set<int>{1});
  // Ore where air was changes light: the game is left to light the chunk anew.
  EXPECT_FALSE(a.light_on);
  EXPECT_EQ(a.heightmaps, 0);
  EXPECT_EQ(a.light_arrays, 0);
  EXPECT_EQ(after.at(1).document, before.at(1).document);
}

TEST(PaletteOregen, OneSeedGivesOneWorldAtEveryJobCount) {
  ScratchDir dir;
  std::optional<std::map<int, Bytes>> first;
  for (const char *jobs : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const std::string world = dir.file(std::string("w") + jobs);
    copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1", world);
    const RunResult r =
        chunkedit({"oregen", world, "minecraft:iron_ore", "-oo", "-seed", "5", "-j", jobs});
    ASSERT_EQ(r.status, 0) << r.err;
    // The documents, not the file: its header stamps each chunk with the time of writing.
    std::map<int, Bytes> documents;
    for (const auto &[slot, chunk] : read_region(world + "/region/r.0.0.mca"))
      documents[slot] = chunk.document;
    if (!first) first = documents;
    EXPECT_TRUE(documents == *first);
  }
}

TEST(PaletteOregen, WhatCannotBePlacedStopsTheRunBeforeAnythingIsTouched) {
  struct Case {
    std::vector<std::string> args;  // after the world
    const char *message;
  };
  const Case cases[] = {
      {{"somemod:tin_ore", "-r", "4"}, "give -s, -mn and -mx for it"},
      {{"minecraft:stone"}, "give -r, -s, -mn and -mx for it"},
      {{"copper_oree"}, "minecraft:copper_ore"},
      {{"coal_ore[lit=true]"}, "lit"},
      {{"somemod:*"}, "somemod:*"},
      {{"coal_ore", "-oi", "stonee"}, "minecraft:stone"},
      {{"coal_ore", "-oi", "1"}, "Block 1 is a number"},
  };
  ScratchDir dir;
  const std::string world = dir.file("w");
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1", world);
  const Files files = read_files(world);
  for (const Case &c : cases) {
    std::vector<std::string> args = {"oregen", world};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    const RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_files(world), files);
  // Not even the lock that tells a running game its world was edited.
  EXPECT_NE(access((world + "/session.lock").c_str(), F_OK), 0);
}

// ------------------------------------------------------------ the game's worlds

// The census's count of the blocks whose name is one of names.
uint64_t census(const std::string &world, const std::vector<std::string> &names) {
  std::vector<std::string> args = {"count", world};
  args.insert(args.end(), names.begin(), names.end());
  const RunResult r = chunkedit(args);
  EXPECT_EQ(r.status, 0) << r.err;
  uint64_t n = 0;
  for (const std::string &name : names) {
    const size_t at = r.out.find("minecraft:" + name + " ");
    if (at != std::string::npos)
      n += std::stoull(r.out.substr(r.out.find_first_not_of(' ', at + name.size() + 11)));
  }
  return n;
}

TEST(PaletteOregen, CopperInA1181WorldGoesIntoItsRockAndTheCensusSeesEveryBlock) {
  ScratchDir dir;
  const std::string world = dir.file("w");
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1", world);
  const std::vector<std::string> ores = {"copper_ore", "deepslate_copper_ore"};
  const uint64_t counted_before = census(world, ores);
  const std::map<int, Chunk> before = read_region(world + "/region/r.0.0.mca");
  const RunResult summary =
      chunkedit({"oregen", world, "copper_ore", "-shape", "streak", "-seed", "1", "-n"});
  const RunResult r = chunkedit({"oregen", world, "copper_ore", "-shape", "streak", "-seed", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<int, Chunk> after = read_region(world + "/region/r.0.0.mca");
  const std::set<std::string> rock = {"minecraft:stone", "minecraft:granite", "minecraft:diorite",
                                      "minecraft:andesite"};
  uint64_t placed = 0;
  int chunks_changed = 0;
  for (const auto &[slot, chunk] : before) {
    const std::vector<Change> changed = changes(chunk, after.at(slot));
    chunks_changed += !changed.empty();
    for (const Change &c : changed) {
      ++placed;
      // The streak's defaults from 1.18: 16 deposits a chunk from -16 to 112, and a
      // deposit of size 10 reaches at most 3 blocks above its start.
      EXPECT_GE(c.y, -14);
      EXPECT_LE(c.y, 117);
      if (rock.count(c.before)) {
        EXPECT_EQ(c.after, "minecraft:copper_ore");
      } else {
        EXPECT_TRUE(c.before == "minecraft:deepslate[axis=y]" || c.before == "minecraft:tuff")
            << c.before;
        EXPECT_EQ(c.after, "minecraft:deepslate_copper_ore");
      }
    }
    EXPECT_TRUE(after.at(slot).light_on || !chunk.light_on);
  }
  EXPECT_EQ(chunks_changed, static_cast<int>(before.size()));
  EXPECT_GT(placed, 0u);
  EXPECT_EQ(census(world, ores), counted_before + placed);
  EXPECT_NE(summary.err.find(std::to_string(placed) + " blocks changed"), std::string::npos)
      << summary.err;
}

// The region holds chunks the game saved at structure_starts, biomes and
// carvers, before the step that places ores, at initialize_light, after it,
// and full.
TEST(PaletteOregen, TheDecoratedChunksOfA12111WorldGetOre) {
  ScratchDir dir;
  const std::string world = dir.file("w");
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.21.11-other-region", world);
  std::map<std::string, std::map<int, Chunk>> before;
  for (const std::string &file : list_dir(world + "/region"))
    before[file] = read_region(world + "/region/" + file);
  const RunResult summary = chunkedit({"oregen", world, "iron_ore", "-seed", "2", "-n"});
  const RunResult r = chunkedit({"oregen", world, "iron_ore", "-seed", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, int> decorated;
  int undecorated = 0;
  for (const auto &[file, chunks] : before) {
    const std::map<int, Chunk> after = read_region(world + "/region/" + file);
    for (const auto &[slot, chunk] : chunks) {
      if (chunk.status != "minecraft:full" && chunk.status != "minecraft:initialize_light") {
        ++undecorated;
        EXPECT_TRUE(after.at(slot).document == chunk.document) << file << " slot " << slot;
        continue;
      }
      EXPECT_FALSE(changes(chunk, after.at(slot)).empty()) << file << " slot " << slot;
      ++decorated[chunk.status];
    }
  }
  EXPECT_EQ(decorated.size(), 2u);
  EXPECT_GT(undecorated, 0);
  EXPECT_NE(summary.err.find(std::to_string(undecorated) + " not yet populated"), std::string::npos)
      << summary.err;
}

// ------------------------------------------------------------ the game's shape

// The game's diamonds on a 1.21.11 world: every block placed lies where one
// of its four features can reach (the highest, ore_diamond_large's size 12
// from 16, stays below 17), stone-type rock takes diamond_ore and deep rock
// the deepslate one, and the dry run's lines per feature add up to what the
// census finds afterwards.
TEST(PaletteOregen, TheGamesDiamondsFollowTheirFeaturesAndTheLinesAddUp) {
  ScratchDir dir;
  const std::string world = dir.file("w");
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.21.11-other-region", world);
  const std::vector<std::string> ores = {"diamond_ore", "deepslate_diamond_ore"};
  const uint64_t counted_before = census(world, ores);
  const RunResult dry = chunkedit({"oregen", world, "diamond_ore", "-seed", "4", "-n"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  std::map<std::string, std::map<int, Chunk>> before;
  for (const std::string &file : list_dir(world + "/region"))
    before[file] = read_region(world + "/region/" + file);
  const RunResult r = chunkedit({"oregen", world, "diamond_ore", "-seed", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.substr(r.err.find("Deposits placed")),
            dry.err.substr(dry.err.find("Deposits placed")));
  uint64_t placed = 0;
  const std::set<std::string> deep = {"minecraft:deepslate[axis=y]", "minecraft:tuff"};
  for (const auto &[file, chunks] : before) {
    const std::map<int, Chunk> after = read_region(world + "/region/" + file);
    for (const auto &[slot, chunk] : chunks)
      for (const Change &c : changes(chunk, after.at(slot))) {
        ++placed;
        EXPECT_LE(c.y, 16);
        EXPECT_EQ(c.after, deep.count(c.before) ? "minecraft:deepslate_diamond_ore"
                                                : "minecraft:diamond_ore")
            << c.before;
      }
  }
  EXPECT_EQ(census(world, ores), counted_before + placed);
  uint64_t listed = 0;
  for (const char *feature :
       {"ore_diamond:", "ore_diamond_medium:", "ore_diamond_large:", "ore_diamond_buried:"}) {
    const size_t at = dry.err.find(std::string("minecraft:") + feature);
    ASSERT_NE(at, std::string::npos) << feature << "\n" << dry.err;
    const size_t deposits = dry.err.find(" deposits, ", at);
    listed += std::stoull(dry.err.substr(deposits + 11));
  }
  EXPECT_EQ(listed, placed);
  EXPECT_GT(placed, 0u);
}

// Each chunk's deposits come from its own position and the seed: one result
// at every thread count.
TEST(PaletteOregen, TheGamesShapeGivesOneResultAtEveryThreadCount) {
  ScratchDir dir;
  std::vector<Files> results;
  for (const char *jobs : {"1", "4"}) {
    const std::string world = dir.file(std::string("w") + jobs);
    copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1", world);
    const RunResult r = chunkedit({"oregen", world, "coal_ore", "-seed", "8", "-j", jobs});
    ASSERT_EQ(r.status, 0) << r.err;
    results.push_back(read_files(world));
  }
  EXPECT_TRUE(results[0] == results[1]);
}

TEST(PaletteOregen, TheGamesShapeRefusesWhatItCannotFollowAndTouchesNothing) {
  struct Case {
    const char *world;
    std::vector<std::string> args;
    const char *says;
  };
  const std::vector<Case> cases = {
      {"palette-worlds/world-1.18.1",
       {"diamond_ore", "-shape", "round"},
       "Unknown shape round for -shape: give game or streak\n"},
      {"palette-worlds/world-1.18.1",
       {"somemod:tin_ore", "-shape", "game"},
       "The game places no somemod:tin_ore in worlds of DataVersion 2865"},
      {"palette-worlds/world-1.18.1",
       {"diamond_ore", "-shape", "game", "-s", "8"},
       "-s sets the streak's deposit size"},
      {"anvil-world", {"3", "-shape", "game"}, "Ore ID 3 has no deposits of the game's"},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    const std::string world = dir.file("w");
    copy_tree(std::string(TEST_DATA_DIR) + "/" + c.world, world);
    const Files before = read_files(world);
    std::vector<std::string> args = {"oregen", world};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(read_files(world) == before) << c.says;
  }
}

// Before 1.13 the streak stays the default; the game's shape is asked for.
TEST(PaletteOregen, NumericWorldsKeepTheStreakUnlessTheGamesShapeIsAsked) {
  ScratchDir dir;
  std::vector<Files> results;
  for (const std::vector<std::string> &extra :
       {std::vector<std::string>{}, {"-shape", "streak"}, {"-shape", "game"}}) {
    const std::string world = dir.file("w" + std::to_string(results.size()));
    copy_tree(std::string(TEST_DATA_DIR) + "/anvil-world", world);
    std::vector<std::string> args = {"oregen", world, "56", "-seed", "6"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = chunkedit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ore_diamond") != std::string::npos,
              extra.size() == 2 && extra[1] == "game")
        << r.err;
    results.push_back(read_files(world));
  }
  EXPECT_TRUE(results[0] == results[1]);
  EXPECT_FALSE(results[0] == results[2]);
}

}  // namespace

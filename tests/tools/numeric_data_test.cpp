// Data values on numeric worlds through the chunkedit executable: ID:DATA,
// NAME:DATA and 1.13 names in OLD, NEW and count's list, and swaps that keep
// what a data value means (stairs, logs, slabs, wool, doors, torches).  A
// world made by mkworld gets its blocks planted by oregen, one data value at
// a time; every block is then checked against a map of the swap written out
// here, read by the test's own reader of region files and NBT.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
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

using Block = std::pair<int, int>;  // id, data value

// Every block of a region world (Anvil: its sections; McRegion: its arrays),
// by chunk and index.
std::map<std::string, std::vector<Block>> read_blocks(const std::string &world) {
  std::map<std::string, std::vector<Block>> out;
  for (const std::string &file : files_under(world + "/region")) {
    const bool anvil = file.ends_with(".mca");
    if (!anvil && !file.ends_with(".mcr")) continue;
    for (auto &[slot, document] : region_documents(world + "/region/" + file)) {
      const Tag root = NbtReader(document).root();
      const Tag &level = root.at("Level");
      const std::string chunk = file + ":" + std::to_string(slot);
      auto add_blocks = [](const Tag &arrays, const Tag *add, std::vector<Block> &blocks) {
        const Bytes &ids = arrays.at("Blocks").bytes;
        const Bytes &data = arrays.at("Data").bytes;
        for (size_t i = 0; i < ids.size(); ++i) {
          const int shift = i % 2 ? 4 : 0;
          const int high = add == nullptr ? 0 : (add->bytes.at(i / 2) >> shift) & 0x0F;
          blocks.emplace_back(ids.at(i) | high << 8, (data.at(i / 2) >> shift) & 0x0F);
        }
      };
      if (!anvil) {
        add_blocks(level, nullptr, out[chunk]);
        continue;
      }
      for (const Tag &section : level.at("Sections").items)
        add_blocks(section, section.find("Add"),
                   out[chunk + ":" + std::to_string(section.at("Y").number)]);
    }
  }
  return out;
}

std::map<Block, uint64_t> census(const std::map<std::string, std::vector<Block>> &world) {
  std::map<Block, uint64_t> n;
  for (const auto &[where, blocks] : world)
    for (const Block &b : blocks) ++n[b];
  return n;
}

// Runs chunkedit, failing the test with its standard error when it fails.
void run_ok(const std::vector<std::string> &args) {
  const RunResult r = chunkedit(args);
  ASSERT_EQ(r.status, 0) << args[0] << " " << args[2] << ": " << r.err;
}

// An Anvil world of 16 chunks whose stone holds veins of the blocks of
// each family below, a few data values each.
class PlantedWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    world_ = make_world(MKWORLD_PATH, *dir_, "planted", 16,
                        {.format = "anvil", .throw_on_failure = true});
    const std::pair<int, std::vector<int>> families[] = {
        {53, {0, 1, 2, 3, 4, 5, 6, 7}},
        {17, {0, 1, 4, 8, 9, 12}},
        {44, {0, 1, 8, 9}},
        {35, {0, 5, 14}},
        {64, {0, 3, 8, 9}},
        {50, {1, 3, 5}},
        {1, {1}},
    };
    int seed = 1;
    for (const auto &[id, values] : families)
      for (int data : values)
        run_ok({"oregen", world_, std::to_string(id), "-d", std::to_string(data), "-r", "2", "-s",
                "8", "-mn", "5", "-mx", "60", "-seed", std::to_string(seed++)});
  }
  static void TearDownTestSuite() { delete dir_; }

  static ScratchDir *dir_;
  static std::string world_;
};
ScratchDir *PlantedWorld::dir_ = nullptr;
std::string PlantedWorld::world_;

// Runs replace with args on a copy of world and checks every block: those
// the map names became what it says, every other block stayed.
void check_swap(const std::string &world, const std::vector<std::string> &args,
                const std::map<Block, Block> &map) {
  ScratchDir scratch;
  const std::string copy = scratch.file("w");
  copy_tree(world, copy);
  const auto before = read_blocks(copy);
  std::vector<std::string> line = {"replace", copy};
  line.insert(line.end(), args.begin(), args.end());
  run_ok(line);
  const auto after = read_blocks(copy);
  ASSERT_EQ(before.size(), after.size());
  std::map<Block, uint64_t> swapped;
  for (const auto &[where, blocks] : before) {
    const std::vector<Block> &now = after.at(where);
    for (size_t i = 0; i < blocks.size(); ++i) {
      const auto to = map.find(blocks[i]);
      const Block expected = to != map.end() ? to->second : blocks[i];
      if (to != map.end()) ++swapped[blocks[i]];
      ASSERT_EQ(now[i], expected) << args[0] << " " << args[1] << " at " << where << " " << i
                                  << ": was " << blocks[i].first << ":" << blocks[i].second;
    }
  }
  // Each pair the map names was in the world to be swapped.
  for (const auto &[from, to] : map)
    EXPECT_GT(swapped[from], 0u) << from.first << ":" << from.second << " was not planted";
}

TEST_F(PlantedWorld, SwapsKeepWhatTheDataValueMeans) {
  struct Case {
    std::vector<std::string> args;
    std::map<Block, Block> map;
  };
  const Case cases[] = {
      {{"oak_stairs", "spruce_stairs"},
       {{{53, 0}, {134, 0}},
        {{53, 1}, {134, 1}},
        {{53, 2}, {134, 2}},
        {{53, 3}, {134, 3}},
        {{53, 4}, {134, 4}},
        {{53, 5}, {134, 5}},
        {{53, 6}, {134, 6}},
        {{53, 7}, {134, 7}}}},
      // oak_log is 17:0, 4 and 8 (17:12 is oak_wood); spruce logs stay.
      {{"oak_log", "birch_log"}, {{{17, 0}, {17, 2}}, {{17, 4}, {17, 6}}, {{17, 8}, {17, 10}}}},
      // Logs to planks of the same wood, by the pre-1.13 names.
      {{"log", "planks"},
       {{{17, 0}, {5, 0}},
        {{17, 1}, {5, 1}},
        {{17, 4}, {5, 0}},
        {{17, 8}, {5, 0}},
        {{17, 9}, {5, 1}},
        {{17, 12}, {5, 0}}}},
      // Slabs keep top and bottom; sandstone has no wooden slab, so oak's.
      {{"stone_slab", "oak_slab"},
       {{{44, 0}, {126, 0}}, {{44, 1}, {126, 0}}, {{44, 8}, {126, 8}}, {{44, 9}, {126, 8}}}},
      {{"wool", "carpet"}, {{{35, 0}, {171, 0}}, {{35, 5}, {171, 5}}, {{35, 14}, {171, 14}}}},
      {{"64", "71"},
       {{{64, 0}, {71, 0}}, {{64, 3}, {71, 3}}, {{64, 8}, {71, 8}}, {{64, 9}, {71, 9}}}},
      {{"torch", "redstone_torch"}, {{{50, 1}, {76, 1}}, {{50, 3}, {76, 3}}, {{50, 5}, {76, 5}}}},
      // ID:DATA and NAME:DATA in OLD name one data value; in NEW they set it.
      {{"44:8", "oak_slab"}, {{{44, 8}, {126, 8}}}},
      {{"minecraft:wool:14", "wool:4"}, {{{35, 14}, {35, 4}}}},
      {{"oak_stairs[half=top,facing=west]", "stone_stairs"}, {{{53, 5}, {67, 5}}}},
      {{"oak_stairs[half=top]", "spruce_stairs[half=bottom]"},
       {{{53, 4}, {134, 0}}, {{53, 5}, {134, 1}}, {{53, 6}, {134, 2}}, {{53, 7}, {134, 3}}}},
      // The path of -p, position by position, maps alike.
      {{"oak_stairs", "spruce_stairs", "-p", "1"},
       {{{53, 0}, {134, 0}},
        {{53, 1}, {134, 1}},
        {{53, 2}, {134, 2}},
        {{53, 3}, {134, 3}},
        {{53, 4}, {134, 4}},
        {{53, 5}, {134, 5}},
        {{53, 6}, {134, 6}},
        {{53, 7}, {134, 7}}}},
      // OLD some data values of an id, NEW the id: its first block, keeping properties.
      {{"granite", "stone"}, {{{1, 1}, {1, 0}}}},
      {{"17:9", "17"}, {{{17, 9}, {17, 8}}}},
      {{"oak_log[axis=x]", "oak_log[axis=y]"}, {{{17, 4}, {17, 0}}}},
      // -d gives every replaced block its value, and picks a state of a 1.13 NEW.
      {{"oak_stairs", "spruce_stairs", "-d", "6"},
       {{{53, 0}, {134, 6}},
        {{53, 1}, {134, 6}},
        {{53, 2}, {134, 6}},
        {{53, 3}, {134, 6}},
        {{53, 4}, {134, 6}},
        {{53, 5}, {134, 6}},
        {{53, 6}, {134, 6}},
        {{53, 7}, {134, 6}}}},
      {{"17:0", "birch_log", "-d", "6"}, {{{17, 0}, {17, 6}}}},
      // -d still sets one data value for every block.
      {{"torch", "76", "-d", "5"}, {{{50, 1}, {76, 5}}, {{50, 3}, {76, 5}}, {{50, 5}, {76, 5}}}},
  };
  for (const Case &c : cases) check_swap(world_, c.args, c.map);
}

TEST_F(PlantedWorld, CountNamesEachDataValueByItsState) {
  const std::map<Block, uint64_t> n = census(read_blocks(world_));
  const RunResult r = chunkedit({"count", world_, "oak_stairs[half=top]", "35:5", "-states"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::pair<Block, std::string> rows[] = {
      {{53, 4}, "minecraft:oak_stairs[facing=east,half=top,shape=outer_right]"},
      {{53, 5}, "minecraft:oak_stairs[facing=west,half=top,shape=outer_right]"},
      {{53, 6}, "minecraft:oak_stairs[facing=south,half=top,shape=outer_right]"},
      {{53, 7}, "minecraft:oak_stairs[facing=north,half=top,shape=outer_right]"},
      {{35, 5}, "minecraft:lime_wool"},
  };
  for (const auto &[block, name] : rows) {
    char row[160];
    std::snprintf(row, sizeof row, "%-9s  %-60s %14llu",
                  (std::to_string(block.first) + ":" + std::to_string(block.second)).c_str(),
                  name.c_str(), static_cast<unsigned long long>(n.at(block)));
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
  }
  // Only the pairs asked for.
  EXPECT_EQ(r.out.find("53:0 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("35:0 "), std::string::npos) << r.out;
}

TEST(NumericDataValues, RealAnvilWorldSwapsLogsTorchesAndGranite) {
  const std::string world = std::string(TEST_DATA_DIR) + "/anvil-world";
  const std::map<Block, uint64_t> n = census(read_blocks(world));
  ASSERT_GT(n.at({1, 1}), 0u);
  ASSERT_GT(n.at({50, 1}), 0u);
  std::map<Block, Block> logs, torches;
  for (int d : {0, 4, 8})
    if (n.contains({17, d})) logs[{17, d}] = {162, d};  // the axis carries over
  for (int d = 1; d <= 5; ++d)
    if (n.contains({50, d})) torches[{50, d}] = {76, d};
  ASSERT_FALSE(logs.empty());
  check_swap(world, {"oak_log", "acacia_log"}, logs);
  check_swap(world, {"torch", "redstone_torch"}, torches);
  check_swap(world, {"granite", "polished_diorite"}, {{{1, 1}, {1, 4}}});
  const RunResult r = chunkedit({"count", world, "1:1", "stone:3"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto &[block, name] :
       {std::pair{Block{1, 1}, "minecraft:granite"}, std::pair{Block{1, 3}, "minecraft:diorite"}}) {
    char row[160];
    std::snprintf(row, sizeof row, "%d:%-7d  %-60s %14llu", block.first, block.second, name,
                  static_cast<unsigned long long>(n.at(block)));
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
  }
}

TEST(NumericDataValues, BadFormsAreRefusedBeforeAnythingIsTouched) {
  ScratchDir dir;
  const std::string world =
      make_world(MKWORLD_PATH, dir, "w", 1, {.format = "anvil", .throw_on_failure = true});
  const Bytes region = read_file(world + "/region/r.0.0.mca");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"replace", world, "granit", "1"},
       "Unknown block name granit (did you mean minecraft:granite?); 'chunkedit count " + world +
           "' lists the ids the world holds\n"},
      {{"replace", world, "oak_stairs[half=tp]", "1"},
       "Property half of minecraft:oak_stairs has no value tp (did you mean top?)\n"},
      {{"count", world, "oak_slab", "-e", "oak_slab"},
       "Block oak_slab stands for blocks of more than one id (125:0, 126:0, 126:8): give one of "
       "them\n"},
      {{"count", world, "quark:*"},
       "Block quark:* matches no block the world's registry or the game names; 'chunkedit count " +
           world + "' lists the ids the world holds\n"},
      {{"replace", world, "1", "*_ore"},
       "Block *_ore stands for many blocks; the new block is one: give its name or id\n"},
      {{"replace", world, "*_ore", "1"},
       "Block *_ore stands for blocks of more than one id (14, 15, 16, 21, 56, 73, 74, 129, ... 9 "
       "in all): give one of them\n"},
      {{"replace", world, "1", "granite", "-d", "3"},
       "Block granite has no state of data value 3, which -d gives: give one of them\n"},
      {{"oregen", world, "stone:1", "-d", "2"},
       "Block stone:1 gives data value 1 and -d gives 2: give one of them\n"},
  };
  for (const auto &[args, err] : cases) {
    const RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 1) << args[2];
    EXPECT_EQ(r.err, err) << args[2];
  }
  EXPECT_EQ(read_file(world + "/region/r.0.0.mca"), region);
  // A data value found nowhere is named with its id.
  const RunResult filtered = chunkedit({"replace", world, "stone", "4", "-e", "oak_log"});
  EXPECT_NE(filtered.err.find("-e 17:0,4,8 matched no block"), std::string::npos) << filtered.err;
  const RunResult none = chunkedit({"replace", world, "stone:9", "4"});
  EXPECT_NE(none.err.find("1:9 matched no block"), std::string::npos) << none.err;
}

TEST(NumericDataValues, McRegionWorldsTakeTheFormsAndKeepDataValues) {
  ScratchDir dir;
  const std::string world =
      make_world(MKWORLD_PATH, dir, "w", 16, {.format = "mcregion", .throw_on_failure = true});
  for (int data : {2, 5})
    run_ok({"oregen", world, "oak_stairs", "-d", std::to_string(data), "-r", "2", "-s", "8", "-mn",
            "5", "-mx", "60", "-seed", std::to_string(data)});
  // A 1.13 name as the ore: granite, 1:1, over stone.
  // Seeded, as every run here: without it the granite fell where the coal
  // below found none of it about once in fifty runs.
  run_ok({"oregen", world, "granite", "-r", "2", "-s", "8", "-mn", "5", "-mx", "60", "-seed", "1"});
  const std::map<Block, uint64_t> n = census(read_blocks(world));
  ASSERT_GT(n.at({53, 2}), 0u);
  ASSERT_GT(n.at({53, 5}), 0u);
  ASSERT_GT(n.at({1, 1}), 0u);
  // The ids change, the data values stay, as replace always did here.
  check_swap(world, {"53", "134"}, {{{53, 2}, {134, 2}}, {{53, 5}, {134, 5}}});
  check_swap(world, {"53:5", "67"}, {{{53, 5}, {67, 5}}});
  check_swap(world, {"granite", "diorite"}, {{{1, 1}, {1, 3}}});
  // -oi with a data value lets the ore over that data value of the id only.
  ScratchDir scratch;
  const std::string copy = scratch.file("w");
  copy_tree(world, copy);
  run_ok({"oregen", copy, "16", "-oi", "1:1", "-r", "60", "-s", "16", "-mn", "5", "-mx", "60",
          "-seed", "7"});
  // The ore keeps the data value of the block it took, as ids change here.
  std::map<Block, uint64_t> after = census(read_blocks(copy));
  const uint64_t coal_on_granite = after[Block(16, 1)], granite_left = after[Block(1, 1)];
  EXPECT_GT(coal_on_granite, 0u);
  EXPECT_EQ(coal_on_granite, n.at({1, 1}) - granite_left);
  EXPECT_EQ(after[Block(16, 0)], n.at(Block(16, 0)));
  EXPECT_EQ(after[Block(1, 0)], n.at(Block(1, 0)));
}

TEST(NumericDataValues, GlobsOfAForgeWorldCountEveryIdTheyMatch) {
  const std::string world = std::string(TEST_DATA_DIR) + "/forge-1.7.10";
  const RunResult r = chunkedit({"count", world, "lotr:tile.ore*", "*_ore"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *row : {"   166  lotr:tile.oreCopper", "   882  lotr:tile.oreGem",
                          "    16  minecraft:coal_ore", "   153  minecraft:quartz_ore"})
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
  EXPECT_EQ(r.out.find("lotr:tile.rock"), std::string::npos) << r.out;
  const RunResult typo = chunkedit({"count", world, "lort:*"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_NE(typo.err.find("Block lort:* matches no block the world's registry or the game names "
                          "(did you mean lotr:*?)"),
            std::string::npos)
      << typo.err;
}

TEST(NumericDataValues, PaletteWorldsRefuseThemOfferingTheState) {
  ScratchDir dir;
  const std::string world = dir.file("w");
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1", world);
  const std::pair<std::string, std::string> cases[] = {
      {"1:1", "minecraft:granite"},
      {"stone:3", "minecraft:diorite"},
      {"minecraft:log:4", "minecraft:oak_log[axis=x]"},
  };
  for (const auto &[old, state] : cases) {
    const RunResult r = chunkedit({"replace", world, old, "stone"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Block " + old +
                         " gives a data value, which worlds of 1.13 and later do not have: give "
                         "the block state, " +
                         state + "\n");
  }
}

}  // namespace

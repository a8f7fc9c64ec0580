// The built-in block tables: which release's table a chunk gets, defaults and
// value lists (including int properties whose values the older source folders
// give only as a count), renames between releases, and the light fields.
#include "names/block_states.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Turns a null result into an exception naming the version, so a test fails with a message instead
// of dereferencing null. The version need not be a release's own: the newest table not above it is
// returned.
const BlockStateTable &table(int32_t data_version) {
  const BlockStateTable *found = BlockStateTable::for_data_version(data_version);
  if (!found) throw std::runtime_error("no table for " + std::to_string(data_version));
  return *found;
}

// Joins the two lookups, version to table and name to block, and throws if either finds nothing.
// The name may come with or without "minecraft:".
BlockType block(int32_t data_version, std::string_view name) {
  const std::optional<BlockType> found = table(data_version).find(name);
  if (!found) throw std::runtime_error("no block " + std::string(name));
  return *found;
}

std::vector<std::string> values(const BlockType &type, std::string_view key) {
  std::vector<std::string> out;
  // value() throws if the block lacks the property, so a mistyped key ends the test before it is
  // used as an index.
  const size_t property = type.find_property(key).value();
  // Values are copied in index order, which lets the tests compare the order as well as the
  // contents.
  for (size_t i = 0; i < type.value_count(property); ++i) out.emplace_back(type.value(property, i));
  return out;
}

std::string default_of(const BlockType &type, std::string_view key) {
  const size_t property = type.find_property(key).value();
  // The default is stored as an index into the value list, not as text: for oak_log's axis, with
  // x, y and z, index 1 gives "y".
  return std::string(type.value(property, type.default_value(property)));
}

TEST(BlockStates, ChunkGetsNewestReleaseNotAboveIt) {
  struct Case {
    int32_t data_version;
    const char *release;  // null: older than every table
  };
  // Several versions stand on both sides of a boundary: 1518 has no table and 1519 has one, 1627
  // still gets 1.13 and 1628 gets 1.13.1. Versions between releases fall back to the earlier one,
  // and 1'000'000 gets the last.
  const Case cases[] = {
      {1343, nullptr},  {1451, nullptr},  {1518, nullptr},   {1519, "1.13"},   {1627, "1.13"},
      {1628, "1.13.1"}, {1631, "1.13.2"}, {2230, "1.15.2"},  {2700, "1.16.5"}, {2724, "1.17"},
      {3697, "1.20.2"}, {3698, "1.20.3"}, {4671, "1.21.11"}, {4786, "26.1"},   {1'000'000, "26.1"},
  };
  for (const Case &c : cases) {
    const BlockStateTable *found = BlockStateTable::for_data_version(c.data_version);
    if (!c.release) {
      EXPECT_EQ(found, nullptr) << c.data_version;
      continue;
    }
    // ASSERT and not EXPECT, because the next lines dereference the pointer.
    ASSERT_NE(found, nullptr) << c.data_version;
    EXPECT_EQ(found->game_version(), c.release) << c.data_version;
    EXPECT_LE(found->data_version(), c.data_version);
  }
  EXPECT_EQ(BlockStateTable::newest_data_version(), 4786);
  EXPECT_FALSE(BlockStateTable::newer_than_every_table(4786));
  // The limit itself is still covered; only a version above 4786 counts as newer.
  EXPECT_TRUE(BlockStateTable::newer_than_every_table(4787));
  // These literals are tied to the table data and have to change together with it.
  EXPECT_EQ(BlockStateTable::source(), "minecraft-data 3.119.0");
}

TEST(BlockStates, PropertiesValuesAndDefaultsInTheGamesOrder) {
  for (int32_t data_version : {1519, 2586, 4671}) {
    SCOPED_TRACE(data_version);
    const BlockType log = block(data_version, "oak_log");
    EXPECT_EQ(values(log, "axis"), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(default_of(log, "axis"), "y");

    const BlockType stairs = block(data_version, "minecraft:oak_stairs");
    // Has to stop the test on failure, since the loop below uses property indexes 0 to 3.
    ASSERT_EQ(stairs.property_count(), 4u);
    const char *keys[] = {"facing", "half", "shape", "waterlogged"};
    const char *defaults[] = {"north", "bottom", "straight", "false"};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(stairs.property_name(i), keys[i]);
      EXPECT_EQ(default_of(stairs, keys[i]), defaults[i]);
    }
    // Values keep an order of their own that is not alphabetical: south comes before west and
    // east.
    EXPECT_EQ(values(stairs, "facing"),
              (std::vector<std::string>{"north", "south", "west", "east"}));
    // "true" comes first, so the default "false" checked above is index 1, not 0.
    EXPECT_EQ(values(stairs, "waterlogged"), (std::vector<std::string>{"true", "false"}));
    EXPECT_EQ(block(data_version, "stone").property_count(), 0u);
  }
}

// Int ranges that do not start at 0, in releases whose source gives only the
// number of values.
TEST(BlockStates, IntValuesOfOldReleases) {
  struct Case {
    const char *block;
    const char *key;
    std::vector<std::string> values;
    const char *default_value;
  };
  // Seven distances counted from 0 would come out as 0 to 6 instead of 1 to 7, so a count alone is
  // not enough. The cauldron and the sapling do start at 0, which shows that the shift is not
  // applied to all int properties.
  const Case cases[] = {
      {"oak_leaves", "distance", {"1", "2", "3", "4", "5", "6", "7"}, "7"},
      {"snow", "layers", {"1", "2", "3", "4", "5", "6", "7", "8"}, "1"},
      {"repeater", "delay", {"1", "2", "3", "4"}, "1"},
      {"cauldron", "level", {"0", "1", "2", "3"}, "0"},
      {"oak_sapling", "stage", {"0", "1"}, "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.block);
    const BlockType type = block(1519, c.block);
    EXPECT_EQ(values(type, c.key), c.values);
    EXPECT_EQ(default_of(type, c.key), c.default_value);
  }
  EXPECT_EQ(values(block(1519, "sign"), "rotation").size(), 16u);
  EXPECT_EQ(values(block(1519, "sign"), "rotation").front(), "0");
}

TEST(BlockStates, NamesKnownOnlyFromOrUntilTheirRelease) {
  struct Case {
    const char *name;
    int32_t data_version;
    bool known;
  };
  // Old and new names are tried on both sides of a rename: at 2586 only grass_path is known, at
  // 2724 only dirt_path. A lookup does not translate one into the other.
  const Case cases[] = {
      {"grass_path", 2586, true},   {"grass_path", 2724, false}, {"dirt_path", 2586, false},
      {"dirt_path", 2724, true},    {"grass", 3578, true},       {"grass", 3698, false},
      {"short_grass", 3578, false}, {"short_grass", 3698, true}, {"chain", 4440, true},
      {"chain", 4554, false},       {"iron_chain", 4440, false}, {"iron_chain", 4554, true},
      {"sign", 1631, true},         {"sign", 1952, false},       {"oak_sign", 1952, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(table(c.data_version).find(c.name).has_value(), c.known)
        << c.name << " at " << c.data_version;
}

TEST(BlockStates, NamesOfOtherNamespacesAreNotTheGames) {
  const BlockStateTable &newest = table(4671);
  EXPECT_TRUE(newest.find("minecraft:stone"));
  EXPECT_TRUE(newest.find("stone"));
  // Only a bare block name is accepted, so even an empty pair of state brackets makes it unknown.
  for (const char *name :
       {"create:stone", ":stone", "minecraft:", "", "Stone", "minecraft:stone[]"})
    EXPECT_FALSE(newest.find(name)) << name;
}

TEST(BlockStates, EveryBlockOfEveryTableIsWholeAndFoundByName) {
  // Stays 0 if no release carries that version name, which makes the last check fail.
  size_t count_1_21_11 = 0;
  for (const BlockStateTable &release : BlockStateTable::releases()) {
    // Compares addresses: the lookup must return the very object in the list, so two releases with
    // the same data version would fail here.
    EXPECT_EQ(BlockStateTable::for_data_version(release.data_version()), &release);
    for (const BlockType &type : release.blocks()) {
      ASSERT_EQ(release.find(type.name()), type) << type.name();
      for (size_t i = 0; i < type.property_count(); ++i) {
        // Shows that the default is a valid index before the next line uses it. A property without
        // values fails too, as 0 is not greater than any index.
        ASSERT_GT(type.value_count(i), type.default_value(i)) << type.name();
        // From index to text and back: a value listed twice could come back with another index.
        ASSERT_EQ(type.find_value(i, type.value(i, type.default_value(i))), type.default_value(i));
      }
    }
    if (release.game_version() == "1.21.11") count_1_21_11 = release.blocks().size();
  }
  // The list of releases must end with the newest one.
  EXPECT_EQ(BlockStateTable::releases().back().data_version(),
            BlockStateTable::newest_data_version());
  EXPECT_EQ(count_1_21_11, 1166u);
}

TEST(BlockStates, LightFields) {
  struct Case {
    const char *name;
    bool transparent;
    int filter_light;
    int emit_light;
    bool solid;
  };
  // The fields are independent of each other: glass is transparent yet solid, water is transparent
  // but still takes 1 from the light, and glowstone blocks light fully while emitting 15.
  const Case cases[] = {
      {"stone", false, 15, 0, true},        {"glass", true, 0, 0, true},
      {"air", true, 0, 0, false},           {"torch", true, 0, 14, false},
      {"redstone_ore", false, 15, 0, true},  // lit=true emits all the same: see patterns.h
      {"water", true, 1, 0, false},         {"glowstone", false, 15, 15, true},
  };
  for (const Case &c : cases) {
    const BlockType type = block(4671, c.name);
    EXPECT_EQ(type.transparent(), c.transparent) << c.name;
    EXPECT_EQ(type.filter_light(), c.filter_light) << c.name;
    EXPECT_EQ(type.emit_light(), c.emit_light) << c.name;
    EXPECT_EQ(type.solid(), c.solid) << c.name;
  }
}

}  // namespace

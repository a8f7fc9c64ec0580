// The flattening table: entries written out by hand from the package's
// legacy.json, the reverse lookups patterns make, and the data value a swap
// carries over.
#include "names/legacy_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

BlockPattern pattern(std::string_view text) {
  Result<BlockPattern> parsed = parse_block_pattern(text, PatternUse::kMatch);
  if (!parsed.ok()) throw std::runtime_error(parsed.status().what());
  return parsed.value();
}

std::vector<std::string> pairs(const std::vector<NumericBlock> &blocks) {
  std::vector<std::string> out;
  for (const NumericBlock &b : blocks)
    out.push_back(std::to_string(b.id) + ":" + std::to_string(b.data));
  return out;
}

TEST(LegacyBlocks, TableHoldsTheEntriesOfThePackage) {
  // legacy.json writes "53:4": "minecraft:oak_stairs[half=top,shape=outer_right,facing=east]";
  // the table sorts the properties by key.
  const std::pair<NumericBlock, const char *> cases[] = {
      {{0, 0}, "air"},
      {{1, 0}, "stone"},
      {{1, 1}, "granite"},
      {{2, 0}, "grass_block[snowy=false]"},
      {{17, 4}, "oak_log[axis=x]"},
      {{17, 12}, "oak_wood"},
      {{35, 14}, "red_wool"},
      {{44, 8}, "stone_slab[type=top]"},
      {{53, 4}, "oak_stairs[facing=east,half=top,shape=outer_right]"},
      {{64, 3}, "oak_door[facing=north,half=lower,hinge=right,open=false,powered=false]"},
      {{50, 1}, "wall_torch[facing=east]"},
  };
  for (const auto &[block, text] : cases) {
    const LegacyState *state = legacy_state(block.id, block.data);
    ASSERT_NE(state, nullptr) << block.id << ":" << block.data;
    EXPECT_EQ(state->text, text);
  }
  EXPECT_EQ(legacy_state(1, 7), nullptr);    // stone has data values 0-6
  EXPECT_EQ(legacy_state(300, 0), nullptr);  // a mod's id
  EXPECT_EQ(legacy_source(), "minecraft-data 3.119.0");
  const LegacyState *stairs = legacy_state(53, 4);
  ASSERT_EQ(stairs->properties.size(), 3u);
  EXPECT_EQ(stairs->name, "oak_stairs");
  EXPECT_EQ(stairs->properties[1].key, "half");
  EXPECT_EQ(stairs->properties[1].value, "top");
}

TEST(LegacyBlocks, PatternsGiveThePairsWhoseStateTheyMatch) {
  const std::pair<const char *, std::vector<std::string>> cases[] = {
      {"granite", {"1:1"}},
      {"minecraft:oak_log", {"17:0", "17:4", "17:8"}},
      {"oak_log[axis=x]", {"17:4"}},
      {"oak_stairs[half=top]", {"53:4", "53:5", "53:6", "53:7"}},
      {"oak_stairs[half=top,facing=north]", {"53:7"}},
      {"oak_slab", {"125:0", "126:0", "126:8"}},
      {"somemod:granite", {}},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(pairs(legacy_blocks_matching(pattern(text))), expected) << text;
}

TEST(LegacyBlocks, SwapsCarryWhatTheDataValueMeans) {
  struct Case {
    NumericBlock old;
    int32_t new_id;
    const char *new_block;  // nullptr: NEW given as an id
    std::optional<int32_t> data;
  };
  const Case cases[] = {
      {{53, 6}, 134, nullptr, 6},          // oak to spruce stairs: south, top
      {{53, 3}, 134, "spruce_stairs", 3},  //
      {{53, 3}, 134, "spruce_stairs[half=top]", 7},
      {{17, 8}, 17, "birch_log", 10},        // the axis stays z
      {{17, 9}, 162, nullptr, 8},            // spruce to acacia log, axis z
      {{17, 1}, 5, nullptr, 1},              // spruce log to spruce planks
      {{44, 8}, 126, "oak_slab", 8},         // top slab stays top
      {{44, 1}, 126, nullptr, 0},            // sandstone has no wooden slab: the first
      {{35, 14}, 171, nullptr, 14},          // red wool to red carpet
      {{64, 9}, 71, nullptr, 9},             // upper half of a door stays upper
      {{50, 3}, 76, nullptr, 3},             // a wall torch stays on its wall
      {{50, 5}, 76, nullptr, 5},             // a standing torch stays standing
      {{1, 9}, 4, nullptr, std::nullopt},    // stone:9 is no state
      {{300, 0}, 4, nullptr, std::nullopt},  // a mod's id
  };
  for (const Case &c : cases) {
    std::optional<BlockPattern> new_block;
    if (c.new_block != nullptr) new_block = pattern(c.new_block);
    EXPECT_EQ(carried_data(c.old, c.new_id, new_block ? &*new_block : nullptr), c.data)
        << c.old.id << ":" << c.old.data << " to " << c.new_id;
  }
}

TEST(LegacyBlocks, DefaultDataIsThatOfTheDefaultState) {
  const BlockPattern birch = pattern("birch_log"), top = pattern("oak_stairs[half=top]");
  EXPECT_EQ(default_data(17, &birch), 2);
  EXPECT_EQ(default_data(53, &top), 4);
  EXPECT_EQ(default_data(5, &birch), std::nullopt);
  EXPECT_EQ(default_data(5, nullptr), 0);
  EXPECT_EQ(legacy_default(pattern("oak_slab")), (NumericBlock{126, 0}));
  EXPECT_EQ(legacy_default(pattern("oak_stairs[half=top]")), (NumericBlock{53, 4}));
  EXPECT_EQ(legacy_default(pattern("deepslate")), std::nullopt);
}

}  // namespace

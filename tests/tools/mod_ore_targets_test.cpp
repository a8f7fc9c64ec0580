// How a mod's feature writes its ore: its targets in list order, each state
// as its file gives it.
#include "tools/mod_ore_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int32_t k1181 = 2865;

OreTarget target(OreRuleKind kind, std::vector<std::string> blocks, OreBlockState rule_state,
                 OreBlockState state) {
  OreTarget t;
  t.rule.kind = kind;
  t.rule.blocks = std::move(blocks);
  t.rule.state = std::move(rule_state);
  t.state = std::move(state);
  return t;
}

// What host becomes in a chunk of 1.18.1: the state's text, or "".
std::string placed(const ModOreTargets &targets, const std::string &host) {
  Result<BlockPattern> h = parse_block_pattern(host, PatternUse::kNew);
  EXPECT_TRUE(h.ok()) << host;
  const BlockStateTable *table = BlockStateTable::for_data_version(k1181);
  const BlockState state = replacement_state(StateView{}, h.value(), table);
  const std::vector<PropertyView> properties = state.property_views();
  const std::optional<BlockState> p = targets.placed_over(StateView{state.name, properties}, table);
  if (!p) return "";
  std::string out = p->name;
  for (size_t i = 0; i < p->properties.size(); ++i)
    out += (i == 0 ? "[" : ",") + p->properties[i].first + "=" + p->properties[i].second;
  return p->properties.empty() ? out : out + "]";
}

TEST(ModOreTargets, TheFirstTargetThatTakesTheBlockWritesItsOwnState) {
  OreConfiguredFeature f;
  f.targets = {
      target(OreRuleKind::kTagMatch, {"minecraft:stone", "minecraft:granite"}, {},
             {"m:zinc_ore", {}}),
      // Also matches stone, but comes second.
      target(OreRuleKind::kBlockMatch, {"minecraft:stone"}, {}, {"m:other_ore", {}}),
      target(OreRuleKind::kBlockStateMatch, {}, {"minecraft:deepslate", {{"axis", "x"}}},
             {"minecraft:redstone_ore", {}}),
      target(OreRuleKind::kRandomBlockMatch, {"minecraft:netherrack"}, {},
             {"minecraft:redstone_ore", {{"lit", "true"}}}),
      target(OreRuleKind::kBlockMatch, {"minecraft:redstone_ore"}, {},
             {"minecraft:redstone_ore", {}}),
  };
  Result<ModOreTargets> targets = ModOreTargets::of(f, k1181, nullptr);
  ASSERT_TRUE(targets.ok()) << targets.status().what();
  const struct {
    const char *host, *expected;
  } cases[] = {
      {"minecraft:stone", "m:zinc_ore"},
      {"minecraft:granite", "m:zinc_ore"},
      {"minecraft:deepslate[axis=x]", "minecraft:redstone_ore[lit=false]"},
      {"minecraft:deepslate[axis=y]", ""},
      {"minecraft:netherrack", "minecraft:redstone_ore[lit=true]"},
      // Lit redstone ore becomes the default unlit state; unlit stays, as no change.
      {"minecraft:redstone_ore[lit=true]", "minecraft:redstone_ore[lit=false]"},
      {"minecraft:redstone_ore[lit=false]", ""},
      {"minecraft:dirt", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(placed(targets.value(), c.host), c.expected) << c.host;

  OreConfiguredFeature any;
  any.targets = {target(OreRuleKind::kAlwaysTrue, {}, {}, {"m:zinc_ore", {}})};
  Result<ModOreTargets> everywhere = ModOreTargets::of(any, k1181, nullptr);
  ASSERT_TRUE(everywhere.ok());
  EXPECT_EQ(placed(everywhere.value(), "minecraft:air"), "m:zinc_ore");
  EXPECT_EQ(placed(everywhere.value(), "m:zinc_ore"), "");

  // A property the game's block does not have is refused before the run.
  OreConfiguredFeature bad;
  bad.targets = {target(OreRuleKind::kAlwaysTrue, {}, {}, {"minecraft:stone", {{"lit", "x"}}})};
  EXPECT_FALSE(ModOreTargets::of(bad, k1181, nullptr).ok());
}

}  // namespace

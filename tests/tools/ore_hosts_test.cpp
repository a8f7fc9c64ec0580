// Where oregen puts an ore in worlds of 1.13 and later, by block name, and the
// deposits it makes of the game's ores when the command line leaves them out.
#include "tools/ore_hosts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/options.h"
#include "tools/ore_defaults.h"
#include "tools/state_rules.h"

namespace {

constexpr int32_t k1165 = 2586;   // before deepslate
constexpr int32_t k1171 = 2730;   // deepslate ores, old heights
constexpr int32_t k1181 = 2865;   // today's heights
constexpr int32_t k12111 = 4671;  // namespaced Status, the newest table

// A text that does not parse fails the test but still gives back an empty pattern, so the
// remaining cases run. ASSERT cannot be used in a function that returns a value.
BlockPattern pattern(const std::string &text, PatternUse use) {
  Result<BlockPattern> p = parse_block_pattern(text, use);
  EXPECT_TRUE(p.ok()) << p.status().what();
  return p.ok() ? p.value() : BlockPattern{};
}

// "minecraft:stone", or with properties "minecraft:redstone_ore[lit=false]".
std::string text_of(const BlockState &s) {
  // Properties are written in the order the state holds them, so an expected text with several has
  // to use that order.
  std::string out = s.name;
  for (size_t i = 0; i < s.properties.size(); ++i)
    out += (i == 0 ? "[" : ",") + s.properties[i].first + "=" + s.properties[i].second;
  return s.properties.empty() ? out : out + "]";
}

// What the ore becomes over host in a chunk of data_version: the state's
// text, or "" where it may not go.
std::string placed(const OreHosts &hosts, const std::string &host, int32_t data_version) {
  // The host is built as a full state from its text. The empty StateView means there is no earlier
  // block to take properties from, so those not named in the text can come only from the table of
  // the chunk's version.
  const BlockPattern h = pattern(host, PatternUse::kNew);
  const BlockStateTable *table = BlockStateTable::for_data_version(data_version);
  const BlockState state = replacement_state(StateView{}, h, table);
  // These are views of state, which therefore has to stay unchanged until placed_over returns.
  const std::vector<PropertyView> properties = state.property_views();
  const std::optional<BlockState> p = hosts.placed_over(StateView{state.name, properties}, table);
  return p ? text_of(*p) : "";
}

TEST(OreHosts, HostRocksTakeTheOreOrItsDeepslateVariantWhereTheChunksVersionHasIt) {
  struct Case {
    const char *ore;
    const char *host;
    int32_t data_version;
    const char *expected;  // "" where the ore may not go
  };
  // The same host can give different results by version: deepslate takes
  // minecraft:deepslate_coal_ore at 2865 but plain minecraft:coal_ore at 2586. The axis in
  // deepslate[axis=x] must not show up in the result.
  const Case cases[] = {
      {"coal_ore", "stone", k1181, "minecraft:coal_ore"},
      {"coal_ore", "granite", k1181, "minecraft:coal_ore"},
      {"coal_ore", "diorite", k1165, "minecraft:coal_ore"},
      {"coal_ore", "andesite", k12111, "minecraft:coal_ore"},
      {"coal_ore", "deepslate[axis=x]", k1181, "minecraft:deepslate_coal_ore"},
      {"coal_ore", "tuff", k12111, "minecraft:deepslate_coal_ore"},
      {"copper_ore", "deepslate", k1171, "minecraft:deepslate_copper_ore"},
      // A chunk of before 1.17 has no deepslate ores (nor, in the game, deepslate).
      {"coal_ore", "deepslate", k1165, "minecraft:coal_ore"},
      // A mod's ore has no deepslate variant that chunkedit could know.
      {"somemod:tin_ore", "deepslate", k1181, "somemod:tin_ore"},
      {"somemod:tin_ore", "stone", k1181, "somemod:tin_ore"},
      // Properties come from the ore as given, else its defaults, never from the host.
      {"redstone_ore", "deepslate[axis=z]", k1181, "minecraft:deepslate_redstone_ore[lit=false]"},
      {"redstone_ore[lit=true]", "stone", k1181, "minecraft:redstone_ore[lit=true]"},
      // Everything else is left alone by default.
      {"coal_ore", "dirt", k1181, ""},
      {"coal_ore", "air", k1181, ""},
      {"coal_ore", "iron_ore", k1181, ""},
      {"coal_ore", "coal_ore", k1181, ""},
      {"coal_ore", "somemod:marble", k1181, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.ore) + " over " + c.host);
    // With no option bits and no -oi patterns, only the default host rocks are in force.
    const OreHosts hosts(pattern(c.ore, PatternUse::kNew), 0, {});
    EXPECT_EQ(placed(hosts, c.host, c.data_version), c.expected);
  }
}

TEST(OreHosts, PrecedenceOptionsWidenWhereTheOreGoesButNeverOverItself) {
  struct Case {
    uint32_t set;
    std::vector<const char *> over;  // -oi
    const char *host;
    const char *expected;
  };
  // Each option takes in more than the one before: OPT_OVER_ORES adds other ores to the host
  // rocks, a mod's included, OPT_OVER_SOLID adds blocks such as dirt and chests but none of the
  // three airs, and OPT_OVER_ALL adds air and water. Under each of them coal ore, or its deepslate
  // variant, is left as it is. An -oi list replaces the options: with OPT_OVER_ALL and dirt, air
  // is refused.
  const Case cases[] = {
      {OPT_OVER_ORES, {}, "iron_ore", "minecraft:coal_ore"},
      {OPT_OVER_ORES, {}, "somemod:tin_ore", "minecraft:coal_ore"},
      {OPT_OVER_ORES, {}, "deepslate_iron_ore", "minecraft:deepslate_coal_ore"},
      {OPT_OVER_ORES, {}, "stone", "minecraft:coal_ore"},
      {OPT_OVER_ORES, {}, "dirt", ""},
      {OPT_OVER_ORES, {}, "coal_ore", ""},
      {OPT_OVER_ORES, {}, "deepslate_coal_ore", ""},
      {OPT_OVER_SOLID, {}, "dirt", "minecraft:coal_ore"},
      {OPT_OVER_SOLID, {}, "chest", "minecraft:coal_ore"},
      {OPT_OVER_SOLID, {}, "air", ""},
      {OPT_OVER_SOLID, {}, "cave_air", ""},
      {OPT_OVER_SOLID, {}, "void_air", ""},
      {OPT_OVER_SOLID, {}, "deepslate_coal_ore", ""},
      {OPT_OVER_ALL, {}, "air", "minecraft:coal_ore"},
      {OPT_OVER_ALL, {}, "water", "minecraft:coal_ore"},
      {OPT_OVER_ALL, {}, "coal_ore", ""},
      // -oi alone decides: not even the host rocks unless named.
      {0, {"dirt"}, "dirt", "minecraft:coal_ore"},
      {0, {"dirt"}, "stone", ""},
      {OPT_OVER_ALL, {"dirt"}, "air", ""},
      {0, {"deepslate"}, "deepslate", "minecraft:deepslate_coal_ore"},
      {0, {"somemod:*"}, "somemod:marble", "minecraft:coal_ore"},
      {0, {"oak_log[axis=y]"}, "oak_log[axis=y]", "minecraft:coal_ore"},
      {0, {"oak_log[axis=y]"}, "oak_log[axis=x]", ""},
      {0, {"dirt", "gravel"}, "gravel", "minecraft:coal_ore"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.host) + " with set " + std::to_string(c.set) + " and " +
                 std::to_string(c.over.size()) + " -oi");
    std::vector<BlockPattern> over;
    // The -oi patterns are parsed for matching, as they may hold a wildcard such as somemod:* or
    // name only some properties. The ore itself is parsed as a new block.
    for (const char *p : c.over) over.push_back(pattern(p, PatternUse::kMatch));
    const OreHosts hosts(pattern("coal_ore", PatternUse::kNew), c.set, over);
    EXPECT_EQ(placed(hosts, c.host, k1181), c.expected);
  }
}

TEST(OreHosts, AnOreTheChunksVersionLacksLeavesTheChunkAlone) {
  std::string why;
  const OreHosts copper(pattern("copper_ore", PatternUse::kNew), 0, {});
  // A refusal has to explain itself in why, with the ore's full name and the chunk's version. The
  // 2586 in the text checked below is k1165, so the two must change together.
  EXPECT_FALSE(copper.fits(k1165, &why));
  EXPECT_NE(why.find("minecraft:copper_ore"), std::string::npos) << why;
  EXPECT_NE(why.find("DataVersion 2586"), std::string::npos) << why;
  EXPECT_TRUE(copper.fits(k1171, &why));
  const OreHosts tin(pattern("somemod:tin_ore", PatternUse::kNew), 0, {});
  // A mod's ore is not in the game's tables, so its absence from them is no reason to refuse the
  // chunk.
  EXPECT_TRUE(tin.fits(k1165, &why));
}

// Both nothing, or both the same figures.
void expect_deposits(const std::optional<OreDeposits> &d,
                     const std::optional<OreDeposits> &expected) {
  // A failed ASSERT leaves only this helper, and the caller goes on with its next case. Once both
  // are known to agree, an empty d means there is nothing more to compare.
  ASSERT_EQ(d.has_value(), expected.has_value());
  if (!d) return;
  EXPECT_EQ(d->rounds, expected->rounds);
  EXPECT_EQ(d->size, expected->size);
  EXPECT_EQ(d->min_height, expected->min_height);
  EXPECT_EQ(d->max_height, expected->max_height);
}

TEST(VanillaDeposits, TheGameOresFollowTheChunksVersionAndHeights) {
  struct Case {
    const char *ore;
    int32_t data_version;
    std::optional<OreDeposits> expected;
  };
  // The figures are rounds, size, lowest and highest height. Versions 2859 and 2860 stand on
  // either side of a change: coal's top goes from 127 to 192. The namespace may be left out, and a
  // deepslate name is looked up like its plain ore. The 320 for emerald is not yet clamped to a
  // chunk, which chunk_deposits does. Names without deposits here give nullopt, nether_quartz_ore
  // among them.
  const Case cases[] = {
      {"coal_ore", 2859, OreDeposits{20, 17, 0, 127}},
      {"minecraft:coal_ore", 2860, OreDeposits{20, 17, 0, 192}},
      {"deepslate_iron_ore", k1181, OreDeposits{10, 9, -24, 56}},
      {"iron_ore", k1165, OreDeposits{20, 9, 0, 63}},
      {"copper_ore", k1171, OreDeposits{6, 10, 0, 96}},
      {"emerald_ore", k1171, OreDeposits{3, 1, 4, 31}},
      {"emerald_ore", k12111, OreDeposits{3, 3, -16, 320}},
      {"diamond_ore", k12111, OreDeposits{7, 4, -64, 16}},
      {"somemod:tin_ore", k1181, std::nullopt},
      {"stone", k1181, std::nullopt},
      {"nether_quartz_ore", k1181, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ore);
    const std::optional<OreDeposits> d = vanilla_deposits(c.ore, c.data_version);
    expect_deposits(d, c.expected);
  }
}

TEST(VanillaDeposits, EachChunkTakesWhatWasGivenAndClampsTheHeightsToItsOwn) {
  // With all four bits set nothing is left for the defaults to supply, so those cases pass nullopt
  // for them.
  const uint32_t all = OPT_ROUNDS | OPT_SIZE | OPT_MIN_DEPTH | OPT_MAX_DEPTH;
  struct Case {
    OreDeposits given;
    uint32_t set;
    std::optional<OreDeposits> defaults;
    int bottom, top;
    std::optional<OreDeposits> expected;
  };
  const OreDeposits emerald{3, 3, -16, 320};
  // A given figure counts only if its bit is set. In {9, 0, 0, 0} with OPT_ROUNDS the zeros are
  // ignored: size 3 and the heights -16 and 320 come from emerald, and 320 is then clamped to the
  // top, 319. In a chunk of 0 to 255 the same heights become 0 and 255.
  const Case cases[] = {
      {{}, 0, emerald, -64, 319, OreDeposits{3, 3, -16, 319}},
      {{}, 0, emerald, 0, 255, OreDeposits{3, 3, 0, 255}},
      {{9, 0, 0, 0}, OPT_ROUNDS, emerald, -64, 319, OreDeposits{9, 3, -16, 319}},
      {{5, 6, -64, -10}, all, std::nullopt, -64, 319, OreDeposits{5, 6, -64, -10}},
      // Heights the chunk does not have: no deposit there.
      {{5, 6, -64, -10}, all, std::nullopt, 0, 255, std::nullopt},
      {{5, 6, 400, 500}, all, std::nullopt, -64, 319, std::nullopt},
      {{}, 0, emerald, 0, -1, std::nullopt},  // no stored blocks
      // Max below min is taken as given, then clamped.
      {{5, 6, 40, -100}, all, std::nullopt, -64, 319, OreDeposits{5, 6, 40, -64}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.given.min_height) + ".." + std::to_string(c.given.max_height) +
                 " in " + std::to_string(c.bottom) + ".." + std::to_string(c.top));
    const std::optional<OreDeposits> d =
        chunk_deposits(c.given, c.set, c.defaults, c.bottom, c.top);
    expect_deposits(d, c.expected);
  }
  // The options not yet given are named in a fixed order, with "and" before the last. A full set
  // gives an empty text.
  EXPECT_EQ(missing_deposit_options(0), "-r, -s, -mn and -mx");
  EXPECT_EQ(missing_deposit_options(OPT_ROUNDS | OPT_MAX_DEPTH), "-s and -mn");
  EXPECT_EQ(missing_deposit_options(all), "");
}

}  // namespace

// A palette entry is read with every property it holds, however many: a
// mod's block may have more than any of the game's.
TEST(EntryView, ReadsEveryPropertyOfAnEntry) {
  // A count of 0 leaves out the Properties compound altogether, so the view also has to cope with
  // an entry that has none.
  for (const int count : {0, 3, 16, 17, 40}) {
    nbt_tag *entry = nullptr;
    ASSERT_EQ(nbt_new_compound(&entry, ""), 0);
    nbt_tag *name = nullptr;
    ASSERT_EQ(nbt_new_string(&name, "Name"), 0);
    ASSERT_EQ(nbt_set_string(name, "somemod:machine"), 0);
    // From here the name belongs to entry. The values and the properties compound are handed over
    // in the same way, which is why only entry is freed at the end.
    nbt_add_tag(name, entry);
    if (count > 0) {
      nbt_tag *properties = nullptr;
      ASSERT_EQ(nbt_new_compound(&properties, "Properties"), 0);
      for (int i = 0; i < count; ++i) {
        nbt_tag *value = nullptr;
        ASSERT_EQ(nbt_new_string(&value, ("p" + std::to_string(i)).c_str()), 0);
        // Values are seven times the index, so that a value paired with the wrong key shows up: p3
        // must hold 21.
        ASSERT_EQ(nbt_set_string(value, std::to_string(i * 7).c_str()), 0);
        nbt_add_tag(value, properties);
      }
      nbt_add_tag(properties, entry);
    }
    {
      // The inner block ends the view before entry is freed, so that it cannot outlive the tree it
      // was made from.
      const EntryView view(nbt_cast_compound(entry));
      EXPECT_EQ(view.view.name, "somemod:machine");
      // The size is asserted because the loop below indexes up to count and would otherwise read
      // past the end of a shorter list.
      ASSERT_EQ(view.view.properties.size(), static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        EXPECT_EQ(view.view.properties[i].key, "p" + std::to_string(i));
        EXPECT_EQ(view.view.properties[i].value, std::to_string(i * 7));
      }
    }
    nbt_free_tag(entry);
  }
}

/*
 * Builds the tables that describe how an ore is laid down: vein size, tries per chunk, heights,
 * biomes and the blocks it replaces. vanilla_ore_features reduces a block name to its bare ore and
 * lets the DataVersion choose between two tables, while classic_ore_features starts from a numeric
 * block id. In each table a Builder gathers one feature through chained calls, and its last step,
 * at(), appends the shared placement steps and moves the feature out. An ore that a table has no
 * branch for gives an empty vector, which is no error. The biome and height functions at the end
 * answer in the same names and y ranges that the tables use.
 */
#include "tools/vanilla_ores.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {

// DataVersions where a figure changed: 1.16, 1.19 to 1.19.2, 1.20.
constexpr int32_t kFirstNetherUpdate = 2566;
constexpr int32_t kFirstDeepDark = 3105;
// Inclusive, as modern() tests it with <=: a chunk of 3120 still has deep_dark among the biomes of
// the large copper veins, one of 3121 does not.
constexpr int32_t kLastDeepDarkCopper = 3120;
constexpr int32_t kFirstCherryGrove = 3463;

// The order matters: add_nether_pair takes all but the last entry as the biomes with the normal
// number of tries, so basalt_deltas must stay at the end.
const std::vector<std::string> kNetherBiomes = {
    "minecraft:nether_wastes", "minecraft:crimson_forest", "minecraft:warped_forest",
    "minecraft:soul_sand_valley", "minecraft:basalt_deltas"};

// The biomes "every overworld biome" leaves out.
std::vector<std::string> not_overworld() {
  // Starts from a copy of the nether list, so a biome added there is left out of the overworld as
  // well. The plain "nether" added below is a further name for nether_wastes, which
  // is_nether_biome accepts too.
  std::vector<std::string> b = kNetherBiomes;
  for (const char *n : {"the_end", "small_end_islands", "end_midlands", "end_highlands",
                        "end_barrens", "the_void", "nether"})
    b.push_back(std::string("minecraft:") + n);
  return b;
}

// Takes bare paths and adds the namespace itself; a path that already had one would get it twice
// and match nothing.
std::vector<std::string> names(std::initializer_list<const char *> paths) {
  std::vector<std::string> out;
  for (const char *p : paths) out.push_back(std::string("minecraft:") + p);
  return out;
}

// The three anchors differ in what v is measured from: here it is the y itself, whatever the
// height of the dimension.
OreVerticalAnchor absolute(int v) {
  return {OreAnchorKind::kAbsolute, v};
}
// Moves with the floor of the dimension: above_bottom(0) is y -64 in an overworld that starts at
// -64. A negative v is allowed and lies below the floor.
OreVerticalAnchor above_bottom(int v) {
  return {OreAnchorKind::kAboveBottom, v};
}
// Counts down from the topmost level: in a nether of 128 levels, y 0 to 127, below_top(10) is y
// 117.
OreVerticalAnchor below_top(int v) {
  return {OreAnchorKind::kBelowTop, v};
}

// Each height between a and b is equally likely. The last field stays 0 here and in triangle;
// depth_average puts its spread there.
OreHeightProvider uniform(OreVerticalAnchor a, OreVerticalAnchor b) {
  return {OreHeightKind::kUniform, a, b, 0};
}
// A trapezoid without a flat middle, so the likeliest height lies halfway between the ends:
// triangle(absolute(-24), absolute(56)) peaks at y 16.
OreHeightProvider triangle(OreVerticalAnchor a, OreVerticalAnchor b) {
  return {OreHeightKind::kTrapezoid, a, b, 0};
}
// min + two draws of 0..spread-1.
OreHeightProvider depth_average(int min, int spread) {
  // The second anchor is the highest sum that the two draws can reach, min + 2 * (spread - 1). For
  // depth_average(0, 16) the range is 0 to 30 with its peak at 15, for depth_average(8, 8) it is 8
  // to 22.
  return {OreHeightKind::kDepthAverage, absolute(min), absolute(min + 2 * spread - 2), spread};
}

// Carries the tag's name and also the blocks behind it as the caller spells them out, so the two
// have to be kept in step by hand. The state is a full name with its namespace.
OreTarget tag_target(const char *tag, std::vector<std::string> blocks, std::string state) {
  OreTarget t;
  t.rule.kind = OreRuleKind::kTagMatch;
  t.rule.tag = tag;
  t.rule.blocks = std::move(blocks);
  t.state.name = std::move(state);
  return t;
}

// The two arguments differ in form: block is a bare path that gets its namespace here, state must
// already have one.
OreTarget block_target(const char *block, std::string state) {
  OreTarget t;
  t.rule.kind = OreRuleKind::kBlockMatch;
  t.rule.blocks = {std::string("minecraft:") + block};
  t.state.name = std::move(state);
  return t;
}

// The stone and deepslate pair of 1.17 on.
std::vector<OreTarget> stone_and_deepslate(const std::string &ore) {
  // The block being replaced decides the variant: for "iron_ore", granite becomes
  // minecraft:iron_ore and tuff becomes minecraft:deepslate_iron_ore.
  return {tag_target("minecraft:stone_ore_replaceables",
                     names({"stone", "granite", "diorite", "andesite"}), "minecraft:" + ore),
          tag_target("minecraft:deepslate_ore_replaceables", names({"deepslate", "tuff"}),
                     "minecraft:deepslate_" + ore)};
}

// The natural stone of 1.13-1.16.
std::vector<OreTarget> natural_stone(const std::string &ore) {
  // The same four blocks as the stone half of stone_and_deepslate, under another tag and with no
  // second target.
  return {tag_target("minecraft:base_stone_overworld",
                     names({"stone", "granite", "diorite", "andesite"}), "minecraft:" + ore)};
}

// Holds one feature while it is put together. Placement steps are kept in the order of the calls,
// so count or rarity has to come before at(), overworld() or nether(), which end the chain. A
// Builder gives one feature and is not to be used after that.
struct Builder {
  OrePlacedFeature f;

  // The name comes without its namespace. discard is a chance from 0 to 1 that a block of the vein
  // touching air is dropped: 0 keeps them, 1.0f leaves just the buried ones.
  Builder(std::string name, OreVeinEra era, int size, float discard,
          std::vector<OreTarget> targets) {
    f.name = "minecraft:" + std::move(name);
    f.feature.era = era;
    f.feature.size = size;
    f.feature.discard_chance_on_air_exposure = discard;
    f.feature.targets = std::move(targets);
  }
  Builder &kind(OreFeatureKind k) {
    f.feature.kind = k;
    return *this;
  }
  // Both ends are included: count(0, 1) gives none or one try, while count(4, 4) is stored as the
  // constant 4.
  Builder &count(int min, int max) {
    OrePlacementModifier m;
    m.kind = OrePlacementKind::kCount;
    m.count = {min == max ? OreIntKind::kConstant : OreIntKind::kUniform, min, max};
    f.placement.push_back(m);
    return *this;
  }
  Builder &count(int n) { return count(n, n); }
  // Stands in place of a count for rare veins: a chance of 9 lets one chunk in nine, on average,
  // have its single try.
  Builder &rarity(int chance) {
    OrePlacementModifier m;
    m.kind = OrePlacementKind::kRarityFilter;
    m.chance = chance;
    f.placement.push_back(m);
    return *this;
  }
  // in_square, height_range and biome, as every vanilla ore ends.
  OrePlacedFeature at(OreHeightProvider height, std::vector<std::string> biomes, bool excluded) {
    // The order is that of the placement: first the column within the chunk, then the height, and
    // last the biome, which is judged at the spot the first two have chosen.
    OrePlacementModifier square;
    square.kind = OrePlacementKind::kInSquare;
    f.placement.push_back(square);
    OrePlacementModifier range;
    range.kind = OrePlacementKind::kHeightRange;
    range.height = height;
    f.placement.push_back(range);
    OrePlacementModifier biome;
    biome.kind = OrePlacementKind::kBiome;
    biome.biomes = std::move(biomes);
    biome.biomes_excluded = excluded;
    f.placement.push_back(biome);
    // f is a member, so a plain return would copy it; the move hands over its vectors and leaves
    // the Builder spent.
    return std::move(f);
  }
  // Overworld features name the biomes they avoid and nether features those they accept. A biome
  // that no list here knows, such as a mod's, therefore counts as overworld.
  OrePlacedFeature overworld(OreHeightProvider height) { return at(height, not_overworld(), true); }
  OrePlacedFeature nether(OreHeightProvider height) { return at(height, kNetherBiomes, false); }
};

// The namespace has to go first, since the second test looks at the start of what remains:
// "minecraft:deepslate_iron_ore" becomes "iron_ore". Both prefixes are 10 characters long. A name
// from another namespace stays whole and so matches no branch of the tables.
std::string bare(std::string_view ore) {
  if (ore.starts_with("minecraft:")) ore.remove_prefix(10);
  if (ore.starts_with("deepslate_")) ore.remove_prefix(10);
  return std::string(ore);
}

// Nether gold or quartz from 1.16 on: in the nether biomes but the basalt
// deltas, and twice as many tries in the deltas.
void add_nether_pair(std::vector<OrePlacedFeature> *out, const std::string &ore, OreVeinEra era,
                     OreHeightProvider height) {
  // Whatever is not nether gold is treated as quartz, so callers must pass one of these two names.
  const bool gold = ore == "nether_gold_ore";
  const auto t = std::vector<OreTarget>{block_target("netherrack", "minecraft:" + ore)};
  const int size = gold ? 10 : 14;
  const int count = gold ? 10 : 16;
  // Drops the last biome, basalt_deltas, which gets a feature of its own below; left in, the
  // deltas would have both features.
  std::vector<std::string> four(kNetherBiomes.begin(), kNetherBiomes.end() - 1);
  out->push_back(Builder(gold ? "ore_gold_nether" : "ore_quartz_nether", era, size, 0, t)
                     .count(count)
                     .at(height, four, false));
  // Comes to 20 tries for gold and 32 for quartz, with the same vein size and heights as in the
  // other four biomes.
  out->push_back(Builder(gold ? "ore_gold_deltas" : "ore_quartz_deltas", era, size, 0, t)
                     .count(2 * count)
                     .at(height, names({"basalt_deltas"}), false));
}

// Debris also replaces basalt and blackstone, whereas nether gold and quartz take netherrack
// alone.
std::vector<OreTarget> ancient_debris_targets() {
  return {tag_target("minecraft:base_stone_nether", names({"netherrack", "basalt", "blackstone"}),
                     "minecraft:ancient_debris")};
}

// The table for DataVersions from kFirstNoiseOresDataVersion on. Within it dv changes the figures
// of diamond, copper and emerald; the other ores have one set.
std::vector<OrePlacedFeature> modern(const std::string &ore, int32_t dv) {
  constexpr auto E = OreVeinEra::kModern;
  // Made before the ore is known to belong to the overworld. The nether branches bring their own
  // targets, so a name like deepslate_ancient_debris never gets into a result.
  const auto sd = stone_and_deepslate(ore);
  std::vector<OrePlacedFeature> out;
  if (ore == "coal_ore") {
    out.push_back(Builder("ore_coal_upper", E, 17, 0, sd)
                      .count(30)
                      .overworld(uniform(absolute(136), below_top(0))));
    out.push_back(Builder("ore_coal_lower", E, 17, 0.5f, sd)
                      .count(20)
                      .overworld(triangle(absolute(0), absolute(192))));
  } else if (ore == "iron_ore") {
    // The peak is at y 232, and the range runs on past the top level, 319, of an overworld with
    // 384 levels from -64. The upper end shapes the slope and must not be cut down to the world's
    // height.
    out.push_back(Builder("ore_iron_upper", E, 9, 0, sd)
                      .count(90)
                      .overworld(triangle(absolute(80), absolute(384))));
    out.push_back(Builder("ore_iron_middle", E, 9, 0, sd)
                      .count(10)
                      .overworld(triangle(absolute(-24), absolute(56))));
    out.push_back(Builder("ore_iron_small", E, 4, 0, sd)
                      .count(10)
                      .overworld(uniform(above_bottom(0), absolute(72))));
  } else if (ore == "gold_ore") {
    out.push_back(Builder("ore_gold", E, 9, 0.5f, sd)
                      .count(4)
                      .overworld(triangle(absolute(-64), absolute(32))));
    out.push_back(Builder("ore_gold_lower", E, 9, 0.5f, sd)
                      .count(0, 1)
                      .overworld(uniform(absolute(-64), absolute(-48))));
    // Comes on top of the two features above, since badlands are not among the biomes that
    // overworld() leaves out.
    out.push_back(Builder("ore_gold_extra", E, 9, 0, sd)
                      .count(50)
                      .at(uniform(absolute(32), absolute(256)),
                          names({"badlands", "eroded_badlands", "wooded_badlands"}), false));
  } else if (ore == "redstone_ore") {
    out.push_back(Builder("ore_redstone", E, 8, 0, sd)
                      .count(4)
                      .overworld(uniform(above_bottom(0), absolute(15))));
    // Centred on the floor: with the floor at -64 the draws run from -96 to -32, and about half
    // fall below the world. The ore thus grows denser right down to the bottom.
    out.push_back(Builder("ore_redstone_lower", E, 8, 0, sd)
                      .count(8)
                      .overworld(triangle(above_bottom(-32), above_bottom(32))));
  } else if (ore == "diamond_ore") {
    // The same device with a wider reach: from a floor at -64 this is -144 to 16 with its peak at
    // -64, so diamonds thin out upwards and end at y 16.
    const OreHeightProvider deep = triangle(above_bottom(-80), above_bottom(80));
    out.push_back(Builder("ore_diamond", E, 4, 0.5f, sd).count(7).overworld(deep));
    // Lower DataVersions in this table get three diamond features, later ones four.
    if (dv >= kFirstMediumDiamondDataVersion)
      out.push_back(Builder("ore_diamond_medium", E, 8, 0.5f, sd)
                        .count(2)
                        .overworld(uniform(absolute(-64), absolute(-4))));
    out.push_back(Builder("ore_diamond_large", E, 12, 0.7f, sd).rarity(9).overworld(deep));
    // A discard of 1 keeps just the blocks that touch no air, so these veins add nothing to the
    // walls of caves.
    out.push_back(Builder("ore_diamond_buried", E, 8, 1.0f, sd).count(4).overworld(deep));
  } else if (ore == "lapis_ore") {
    out.push_back(Builder("ore_lapis", E, 7, 0, sd)
                      .count(2)
                      .overworld(triangle(absolute(-32), absolute(32))));
    out.push_back(Builder("ore_lapis_buried", E, 7, 1.0f, sd)
                      .count(4)
                      .overworld(uniform(above_bottom(0), absolute(64))));
  } else if (ore == "copper_ore") {
    // The biomes with large copper veins. The list is used twice below, to admit the large feature
    // and to bar the small one.
    std::vector<std::string> large = names({"dripstone_caves"});
    if (dv >= kFirstDeepDark && dv <= kLastDeepDarkCopper) large.push_back("minecraft:deep_dark");
    std::vector<std::string> small = not_overworld();
    // With the large list added to the exclusions, an overworld biome gets one of the two copper
    // features and never both. A biome put into large, as deep_dark is above, leaves the small one
    // by itself.
    small.insert(small.end(), large.begin(), large.end());
    const OreHeightProvider h = triangle(absolute(-16), absolute(112));
    out.push_back(Builder("ore_copper", E, 10, 0, sd).count(16).at(h, small, true));
    out.push_back(Builder("ore_copper_large", E, 20, 0, sd).count(16).at(h, large, false));
  } else if (ore == "emerald_ore") {
    std::vector<std::string> b =
        names({"windswept_hills", "windswept_gravelly_hills", "windswept_forest", "meadow", "grove",
               "snowy_slopes", "frozen_peaks", "jagged_peaks", "stony_peaks"});
    if (dv >= kFirstCherryGrove) b.push_back("minecraft:cherry_grove");
    out.push_back(Builder("ore_emerald", E, 3, 0, sd)
                      .count(100)
                      .at(triangle(absolute(-16), absolute(480)), b, false));
  } else if (ore == "nether_gold_ore" || ore == "nether_quartz_ore") {
    // In a nether of 128 levels these anchors come to y 10 to 117, the range that aquatic() writes
    // out as plain numbers.
    add_nether_pair(&out, ore, E, uniform(above_bottom(10), below_top(10)));
  } else if (ore == "ancient_debris") {
    const auto t = ancient_debris_targets();
    // With neither count nor rarity in the chain, the feature has one try per chunk.
    out.push_back(Builder("ore_ancient_debris_large", E, 3, 1.0f, t)
                      .kind(OreFeatureKind::kScatteredOre)
                      .nether(triangle(absolute(8), absolute(24))));
    out.push_back(Builder("ore_debris_small", E, 2, 1.0f, t)
                      .kind(OreFeatureKind::kScatteredOre)
                      .nether(uniform(above_bottom(8), below_top(8))));
  }
  return out;
}

// 1.13-1.17: one biome per chunk, the old names; 1.17 has the target pairs
// and the air rule already.
std::vector<OrePlacedFeature> aquatic(const std::string &ore, int32_t dv) {
  const bool v117 = dv >= kFirstDeepslateDataVersion;
  const OreVeinEra era = v117 ? OreVeinEra::kModern : OreVeinEra::kAquatic;
  const auto targets = v117 ? stone_and_deepslate(ore) : natural_stone(ore);
  // Both ends count, so up_to(0, 127) covers 128 levels.
  const auto up_to = [](int min, int max) { return uniform(absolute(min), absolute(max)); };
  std::vector<OrePlacedFeature> out;
  // Serves the ores with evenly spread heights, no loss next to air and the whole overworld;
  // anything else is written out with a Builder.
  const auto simple = [&](const char *name, int size, int count, int min, int max) {
    out.push_back(Builder(name, era, size, 0, targets).count(count).overworld(up_to(min, max)));
  };
  if (ore == "coal_ore") {
    simple("ore_coal", 17, 20, 0, 127);
  } else if (ore == "iron_ore") {
    simple("ore_iron", 9, 20, 0, 63);
  } else if (ore == "gold_ore") {
    simple("ore_gold", 9, 2, 0, 31);
    out.push_back(Builder("ore_gold_extra", era, 9, 0, targets)
                      .count(20)
                      .at(up_to(32, 79),
                          names({"badlands", "badlands_plateau", "eroded_badlands",
                                 "modified_badlands_plateau", "modified_wooded_badlands_plateau",
                                 "wooded_badlands_plateau"}),
                          false));
  } else if (ore == "redstone_ore") {
    simple("ore_redstone", 8, 8, 0, 15);
  } else if (ore == "diamond_ore") {
    simple("ore_diamond", 8, 1, 0, 15);
  } else if (ore == "lapis_ore") {
    // Both forms span y 0 to 30 and peak at 15. They differ in how the height is drawn, which
    // matters to code that has to follow the game's random numbers.
    out.push_back(
        Builder("ore_lapis", era, 7, 0, targets)
            .count(1)
            .overworld(v117 ? triangle(absolute(0), absolute(30)) : depth_average(0, 16)));
  } else if (ore == "emerald_ore") {
    // Before the deepslate versions emerald replaces plain stone alone, not granite, diorite or
    // andesite as the other ores do; from then on it uses the common pair of targets.
    std::vector<OreTarget> stone = {block_target("stone", "minecraft:emerald_ore")};
    out.push_back(Builder("ore_emerald", era, 1, 0, v117 ? targets : stone)
                      .kind(OreFeatureKind::kSingleBlock)
                      .count(3, 8)
                      .at(up_to(4, 31),
                          names({"mountains", "gravelly_mountains", "modified_gravelly_mountains",
                                 "mountain_edge", "wooded_mountains"}),
                          false));
  } else if (ore == "copper_ore" && v117) {
    // Asked for copper at a lower DataVersion, the function matches no branch and returns an empty
    // vector.
    out.push_back(Builder("ore_copper", era, 10, 0, targets)
                      .count(6)
                      .overworld(triangle(absolute(0), absolute(96))));
  } else if (ore == "nether_quartz_ore" || (ore == "nether_gold_ore" && dv >= kFirstNetherUpdate)) {
    // Nether gold passes the test above only from kFirstNetherUpdate on, so below it the ore can
    // only be quartz. It then has a single feature with 16 tries for the nether biomes, without
    // the separate figures for the deltas.
    if (dv < kFirstNetherUpdate) {
      const auto t = std::vector<OreTarget>{block_target("netherrack", "minecraft:" + ore)};
      out.push_back(Builder("ore_quartz", era, 14, 0, t).count(16).nether(up_to(10, 117)));
    } else {
      add_nether_pair(&out, ore, era, up_to(10, 117));
    }
  } else if (ore == "ancient_debris" && dv >= kFirstNetherUpdate) {
    const auto t = ancient_debris_targets();
    // 1.16's debris has the scattered shape too, never next to air: the air
    // rule of discard 1, whatever the era.
    out.push_back(Builder("ore_ancient_debris_large", OreVeinEra::kModern, 3, 1.0f, t)
                      .kind(OreFeatureKind::kScatteredOre)
                      .count(1)
                      .nether(v117 ? triangle(absolute(8), absolute(24)) : depth_average(8, 8)));
    out.push_back(Builder("ore_debris_small", OreVeinEra::kModern, 2, 1.0f, t)
                      .kind(OreFeatureKind::kScatteredOre)
                      .count(1)
                      .nether(up_to(8, 119)));
  }
  return out;
}

}  // namespace

// Takes the ore with or without its namespace, and the deepslate form gives the same features as
// the plain one. The first DataVersion with the new ore heights already belongs to modern().
std::vector<OrePlacedFeature> vanilla_ore_features(std::string_view ore, int32_t data_version) {
  const std::string name = bare(ore);
  return data_version >= kFirstNoiseOresDataVersion ? modern(name, data_version)
                                                    : aquatic(name, data_version);
}

// The table for worlds with numeric block ids, where ore_id is the block's number and the block
// names serve as labels in the same structures. modern_figures chooses between two ways to state a
// vein's size.
std::vector<OrePlacedFeature> classic_ore_features(int ore_id, bool modern_figures) {
  constexpr auto E = OreVeinEra::kClassic;
  // Size and flag go together: coal is either size 16 with classic_extra_ball set or size 17 with
  // it clear. Changing one without the other would change the size of the veins.
  const int extra = modern_figures ? 1 : 0;
  const auto stone = [](const char *ore) {
    return std::vector<OreTarget>{block_target("stone", std::string("minecraft:") + ore)};
  };
  const auto up_to = [](int min, int max) { return uniform(absolute(min), absolute(max)); };
  std::vector<OrePlacedFeature> out;
  const auto simple = [&](const char *name, const char *ore, int size, int count, int min,
                          int max) {
    // A named Builder, because the flag has to be set on the feature before overworld() moves it
    // out.
    Builder b(name, E, size + extra, 0, stone(ore));
    b.f.feature.classic_extra_ball = !modern_figures;
    out.push_back(b.count(count).overworld(up_to(min, max)));
  };
  switch (ore_id) {
    case 16:
      simple("ore_coal", "coal_ore", 16, 20, 0, 127);
      break;
    case 15:
      simple("ore_iron", "iron_ore", 8, 20, 0, 63);
      break;
    case 14:
      simple("ore_gold", "gold_ore", 8, 2, 0, 31);
      // Part of the newer figures alone, hence the literal 9, which is gold's 8 with the extra 1
      // already in it.
      if (modern_figures)
        out.push_back(Builder("ore_gold_extra", E, 9, 0, stone("gold_ore"))
                          .count(20)
                          .at(up_to(32, 79),
                              names({"badlands", "badlands_plateau", "wooded_badlands_plateau",
                                     "eroded_badlands", "modified_wooded_badlands_plateau",
                                     "modified_badlands_plateau"}),
                              false));
      break;
    case 73:
      simple("ore_redstone", "redstone_ore", 7, 8, 0, 15);
      break;
    case 56:
      simple("ore_diamond", "diamond_ore", 7, 1, 0, 15);
      break;
    case 21: {
      // Written out, since simple() draws evenly and lapis needs the sum of two draws, 0 to 30.
      Builder b("ore_lapis", E, 6 + extra, 0, stone("lapis_ore"));
      b.f.feature.classic_extra_ball = !modern_figures;
      out.push_back(b.count(1).overworld(depth_average(0, 16)));
      break;
    }
    case 129:
      // Single blocks, 3 to 8 tries per chunk: the size stays 1 under both sets of figures, and
      // the extra ball does not come into it.
      out.push_back(Builder("ore_emerald", E, 1, 0, stone("emerald_ore"))
                        .kind(OreFeatureKind::kSingleBlock)
                        .count(3, 8)
                        .at(up_to(4, 31),
                            names({"mountains", "wooded_mountains", "gravelly_mountains",
                                   "modified_gravelly_mountains", "mountain_edge"}),
                            false));
      break;
    case 153: {
      Builder b("ore_quartz", E, 13 + extra, 0,
                {block_target("netherrack", "minecraft:nether_quartz_ore")});
      b.f.feature.classic_extra_ball = !modern_figures;
      out.push_back(b.count(16).nether(up_to(10, 117)));
      break;
    }
    // An id that is no ore in this table yields an empty vector.
    default:
      break;
  }
  return out;
}

// Covers the numeric ids whose biomes are named in the lists of the two older tables. Another id,
// such as 1, gives an empty view, which is in no list and so passes as overworld. A biome added to
// those lists needs its id here too. The views point at string literals and stay valid.
std::string_view numeric_biome_name(int id) {
  switch (id) {
    case 3:
      return "minecraft:mountains";
    case 8:
      return "minecraft:nether_wastes";
    case 9:
      return "minecraft:the_end";
    case 20:
      return "minecraft:mountain_edge";
    case 34:
      return "minecraft:wooded_mountains";
    case 37:
      return "minecraft:badlands";
    case 38:
      return "minecraft:wooded_badlands_plateau";
    case 39:
      return "minecraft:badlands_plateau";
    case 40:
      return "minecraft:small_end_islands";
    case 41:
      return "minecraft:end_midlands";
    case 42:
      return "minecraft:end_highlands";
    case 43:
      return "minecraft:end_barrens";
    case 127:
      return "minecraft:the_void";
    case 131:
      return "minecraft:gravelly_mountains";
    case 162:
      return "minecraft:modified_gravelly_mountains";
    case 165:
      return "minecraft:eroded_badlands";
    case 166:
      return "minecraft:modified_wooded_badlands_plateau";
    case 167:
      return "minecraft:modified_badlands_plateau";
    case 170:
      return "minecraft:soul_sand_valley";
    case 171:
      return "minecraft:crimson_forest";
    case 172:
      return "minecraft:warped_forest";
    case 173:
      return "minecraft:basalt_deltas";
    default:
      return {};
  }
}

// Wants the full name with its namespace. An empty name is not a nether biome.
bool is_nether_biome(std::string_view name) {
  return name == "minecraft:nether" ||
         std::ranges::find(kNetherBiomes, name) != kNetherBiomes.end();
}

// The pair is the lowest y and the number of levels, not the top y: {-64, 384} ends at y 319. The
// nether has the same figures for any DataVersion.
OreDimensionHeights feature_heights(bool nether, int32_t data_version) {
  if (nether) return {0, 128};
  return data_version >= kFirstNoiseOresDataVersion ? OreDimensionHeights{-64, 384}
                                                    : OreDimensionHeights{0, 256};
}

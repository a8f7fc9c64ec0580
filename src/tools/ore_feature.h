// ore_feature.h -- a placed ore feature as the game describes one: what a
// vein is made of (the configured feature) and where and how often it starts
// (the placement chain).  The game's own ores (vanilla_ores.h) and a mod's
// worldgen files are both turned into this model; the engine (ore_vein.h,
// ore_placement.h) reads nothing else.
//
// Plain data, no behaviour: names are namespaced ids ("minecraft:stone"),
// tags are resolved to their block lists by whoever builds the model.
#ifndef CHUNKEDIT_ORE_FEATURE_H_
#define CHUNKEDIT_ORE_FEATURE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A block state to write or to compare with: the block's id and the
// properties given, in the order given.  Properties left out take the block's
// defaults when written; when compared (blockstate_match) a state matches
// when its block is `name` and every listed property has the listed value.
struct OreBlockState {
  std::string name;
  std::vector<std::pair<std::string, std::string>> properties;
};

// Which blocks a target may replace.
enum class OreRuleKind {
  kTagMatch,               // the block is one of `blocks` (the tag, resolved)
  kBlockMatch,             // the block is `blocks[0]`, any state
  kBlockStateMatch,        // exactly `state`
  kRandomBlockMatch,       // as kBlockMatch, and a draw below `probability`
  kRandomBlockStateMatch,  // as kBlockStateMatch, and a draw below `probability`
  kAlwaysTrue,             // any block
};

struct OreRuleTest {
  OreRuleKind kind = OreRuleKind::kAlwaysTrue;
  std::string tag;                  // kTagMatch: the tag's id, for messages
  std::vector<std::string> blocks;  // kTagMatch: the tag's blocks; kBlockMatch,
                                    // kRandomBlockMatch: the one block
  OreBlockState state;              // the two blockstate kinds
  float probability = 1.0f;         // the two random kinds
};

// One target: where the rule test matches (and the air rule allows), the
// block becomes `state`.  A vein tries its targets in list order and writes
// the first that takes.
struct OreTarget {
  OreRuleTest rule;
  OreBlockState state;
};

enum class OreFeatureKind {
  kOre,           // minecraft:ore, the vein of balls along a segment
  kScatteredOre,  // minecraft:scattered_ore, single blocks around the origin
  kSingleBlock,   // the origin block alone (emerald before 1.17)
};

// The shape rules of the era that made the chunk; the figures may be the same.
enum class OreVeinEra {
  kModern,   // 1.17 and later: target list, air rule, build height checked
  kAquatic,  // 1.13-1.16: one target, no air rule
  kClassic,  // before 1.13: balls without skip test, pruning or visited set,
             // ends shifted by +8 on x and z
};

struct OreConfiguredFeature {
  OreFeatureKind kind = OreFeatureKind::kOre;
  OreVeinEra era = OreVeinEra::kModern;
  int32_t size = 0;                          // 0..64
  float discard_chance_on_air_exposure = 0;  // 0..1
  std::vector<OreTarget> targets;
  // kClassic only: 1.2-1.7 take size + 1 balls, 1.8-1.12 take size.
  bool classic_extra_ball = false;
};

// An int provider of the count modifier.
enum class OreIntKind {
  kConstant,  // `min`
  kUniform,   // min..max inclusive
};

struct OreIntProvider {
  OreIntKind kind = OreIntKind::kConstant;
  int32_t min = 0;
  int32_t max = 0;
};

// A height given relative to the dimension.
enum class OreAnchorKind {
  kAbsolute,     // value
  kAboveBottom,  // bottom + value
  kBelowTop,     // bottom + depth - 1 - value
};

struct OreVerticalAnchor {
  OreAnchorKind kind = OreAnchorKind::kAbsolute;
  int32_t value = 0;
};

enum class OreHeightKind {
  kConstant,   // min_inclusive
  kUniform,    // min..max, every height alike
  kTrapezoid,  // min..max, a plateau in the middle (0: a triangle)
  // Before 1.13 and in 1.13-1.16 lapis: min_inclusive plus two draws of
  // 0..plateau-1 each (a triangle around min_inclusive + plateau).
  kDepthAverage,
};

struct OreHeightProvider {
  OreHeightKind kind = OreHeightKind::kUniform;
  OreVerticalAnchor min_inclusive;
  OreVerticalAnchor max_inclusive;
  int32_t plateau = 0;  // kTrapezoid; kDepthAverage: the spread
};

enum class OrePlacementKind {
  kCount,         // count copies of the position
  kRarityFilter,  // keep with chance 1 / chance
  kInSquare,      // x and z each move by 0..15
  kHeightRange,   // y from the height provider
  kBiome,         // keep when the biome at the position is one of biomes
};

struct OrePlacementModifier {
  OrePlacementKind kind = OrePlacementKind::kInSquare;
  OreIntProvider count;             // kCount
  int32_t chance = 1;               // kRarityFilter
  OreHeightProvider height;         // kHeightRange
  std::vector<std::string> biomes;  // kBiome: the biomes that list the feature
  // kBiome: biomes lists the biomes that do not list the feature instead
  // (the game's "every overworld biome" is every biome but a few).
  bool biomes_excluded = false;
};

// The dimension a feature's anchors are resolved against.
struct OreDimensionHeights {
  int32_t bottom = -64;  // lowest y
  int32_t depth = 384;   // heights from bottom
};

struct OrePlacedFeature {
  std::string name;  // "minecraft:ore_diamond_large", for messages and the census
  OreConfiguredFeature feature;
  std::vector<OrePlacementModifier> placement;  // run in list order
};

#endif  // CHUNKEDIT_ORE_FEATURE_H_

// vanilla_ores.h -- the game's own placed ore features of each release, as
// the game of a chunk's version would decorate it with them.
//
// Three eras: from 1.18 (DataVersion 2860) the features of today (several
// per ore: diamond_ore is ore_diamond, _large, _buried and, from 1.20.2
// (DataVersion 3578), _medium); 1.13-1.17 one or two per ore with the
// figures and vein of that time; before 1.13 the classic generator's, by the
// ore's numeric id.  The dimension decides too: the nether's ores are
// features of the nether only (by their biome filter), and their heights
// are resolved against the dimension's.
#ifndef CHUNKEDIT_VANILLA_ORES_H_
#define CHUNKEDIT_VANILLA_ORES_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/ore_feature.h"

// The first DataVersion of 1.17, of 1.18 and of 1.20.2.
inline constexpr int32_t kFirstDeepslateDataVersion = 2724;
inline constexpr int32_t kFirstNoiseOresDataVersion = 2860;
inline constexpr int32_t kFirstMediumDiamondDataVersion = 3578;

// The placed features of the game's ore called ore ("diamond_ore" or
// "minecraft:diamond_ore"; a deepslate form counts as its ore) in chunks of
// data_version (1.13 and later), in the game's order.  Empty for a block the
// game places no feature of in that version.
std::vector<OrePlacedFeature> vanilla_ore_features(std::string_view ore, int32_t data_version);

// The same before 1.13, by the ore's numeric id (16 coal, 15 iron, 14 gold,
// 73 redstone, 56 diamond, 21 lapis, 129 emerald, 153 nether quartz).
// modern_figures: the 1.8-1.12 figures (sizes one larger, one ball fewer,
// the badlands' extra gold) instead of those of 1.2-1.7.  Empty for other
// ids.
std::vector<OrePlacedFeature> classic_ore_features(int ore_id, bool modern_figures);

// The biome name the figures use for a numeric biome id of chunks before
// 1.18 (1.13's names: "minecraft:mountains"); empty for the ids no figure
// names.
std::string_view numeric_biome_name(int id);

// Whether a biome (a name, or a numeric id read as numeric_biome_name does)
// lies in the nether.
bool is_nether_biome(std::string_view name);

// The heights anchors resolve against: the overworld's (-64..319 from 1.18,
// 0..255 before), the nether's (0..127 for features).
OreDimensionHeights feature_heights(bool nether, int32_t data_version);

#endif  // CHUNKEDIT_VANILLA_ORES_H_

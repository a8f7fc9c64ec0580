// tools/worldgen_files.h -- a mod's ore read from the worldgen files it ships
// (JSON in a data pack's layout: data/<ns>/worldgen/placed_feature/*.json and
// the configured features they name, block tags, Forge biome modifiers), as
// the placed ore features of ore_feature.h.
//
// The files come from outside, so everything is checked before anything is
// used: a feature of an ore type whose configuration, placement or tags hold
// anything this reader does not know stops the whole read with a message
// naming the file, the place in it and the field.  From a folder or a .jar,
// placed features that are no ore (trees, a mod's own feature types) are left
// out and listed, as such files are not asked for one by one.
#ifndef CHUNKEDIT_TOOLS_WORLDGEN_FILES_H_
#define CHUNKEDIT_TOOLS_WORLDGEN_FILES_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ore_feature.h"

// The blocks of one of the game's own block tags ("minecraft:stone_ore_
// replaceables", no '#'), or null when the game has no such tag.
using GameBlockTags = std::function<const std::vector<std::string> *(std::string_view tag)>;

// The game's block tags a mod's ore targets name (1.18 and later):
// stone_ore_replaceables, deepslate_ore_replaceables, base_stone_overworld,
// base_stone_nether; null for any other.
const std::vector<std::string> *game_ore_block_tag(std::string_view tag);

struct WorldgenRequest {
  // A placed feature's .json, a folder holding data/ (a data pack, a mod's
  // resources) or a mod's .jar (a zip of the same layout).
  std::string feature_path;
  // With a .json feature_path: its configured feature, "" for the one beside
  // it (data/<ns>/worldgen/configured_feature/<path>.json of the data pack it
  // lies in, else ../configured_feature/<path>.json next to it).
  std::string configured_path;
  // Placement modifier types ("create:config_filter") the user chose to let
  // every position through, as the reader cannot evaluate them offline.
  std::vector<std::string> passed_modifiers;
  // The game's block tags, which a mod's files extend and refer to.
  GameBlockTags game_block_tags;
};

struct WorldgenFeatures {
  std::vector<OrePlacedFeature> features;  // sorted by name
  // One line per placed feature left out, and why: "create:striated_ores_
  // overworld: feature type create:layered_ore is not an ore this tool places".
  std::vector<std::string> skipped;
  // When the read stopped at a placement modifier it cannot evaluate: its
  // type, which the request's passed_modifiers may name to let it through.
  std::string unevaluated_modifier;
};

// Reads the ore features request names.  Tags a rule names are the game's
// list joined with every file of the tag in the folder or .jar
// (data/<ns>/tags/block/ and the older tags/blocks/, "#tag" entries followed,
// cycles refused; "replace": true drops the game's list).  A feature's biomes
// are those its Forge biome modifiers (data/<ns>/forge/biome_modifier/*.json,
// forge:add_features) give; its `minecraft:biome` modifier keeps positions in
// them.  A feature listed by biome modifiers whose placement has no biome
// modifier gets one at its end, so that it stays in those biomes (the game
// runs it in each chunk near one).  With no biome modifier listing it, a
// feature's `minecraft:biome` lets every position through: the mod adds it
// by other means (code) that no file says.
// Returns true with *out filled, or false with *message saying what stopped
// the read ("FILE:LINE:COLUMN: FIELD: what is wrong") and *out empty but for
// unevaluated_modifier.
bool read_worldgen_features(const WorldgenRequest &request, WorldgenFeatures *out,
                            std::string *message);

#endif  // CHUNKEDIT_TOOLS_WORLDGEN_FILES_H_

/*
 * Runs read_worldgen_features over mod folders, jars, single feature files and small packs written
 * to scratch folders, and compares each outcome as text. read() builds the request with game_tags
 * as the lookup for the game's own tags, and returns either the describe() rendering of the
 * features or the error message, so one string comparison covers a whole result. describe() leaves
 * out some default values and shortens long lists, so a change to its wording or to what it hides
 * has to be matched in the expected strings. The larger inputs lie below kMods, the rest are JSON
 * literals in the tests.
 */
#include "tools/worldgen_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;

const std::string kMods = std::string(TEST_DATA_DIR) + "/worldgen-mods";

// The two tags the game's ores name, as the game lists them.
const std::vector<std::string> *game_tags(std::string_view tag) {
  // Static because the function hands out pointers into this map, which must outlive the call.
  // std::less<> makes find accept the string_view directly, without building a std::string for
  // each lookup.
  static const std::map<std::string, std::vector<std::string>, std::less<>> tags = {
      {"minecraft:stone_ore_replaceables",
       {"minecraft:stone", "minecraft:granite", "minecraft:diorite", "minecraft:andesite"}},
      {"minecraft:deepslate_ore_replaceables", {"minecraft:deepslate", "minecraft:tuff"}},
  };
  const auto it = tags.find(tag);
  // A null result means the game has no such tag, which differs from a tag with an empty list. The
  // case below where #m:hosts is in neither place depends on it.
  return it == tags.end() ? nullptr : &it->second;
}

// The kind is used as an index, so kNames must keep the order of the anchor kind's enumerators. A
// kind of 2 with value 8 gives "below_top 8".
std::string anchor_text(const OreVerticalAnchor &a) {
  static const char *kNames[] = {"absolute", "above_bottom", "below_top"};
  return std::string(kNames[static_cast<int>(a.kind)]) + " " + std::to_string(a.value);
}

// Each property is appended in brackets in the container's order, so m:ore with lit set to false
// becomes "m:ore[lit=false]", and a state without properties is just its name.
std::string state_text(const OreBlockState &s) {
  std::string text = s.name;
  for (const auto &[k, v] : s.properties) text += "[" + k + "=" + v + "]";
  return text;
}

// A feature in a line per part, for comparing with what its files say.
std::string describe(const OrePlacedFeature &f) {
  // std::to_string writes six decimals and substr keeps the first four characters, which cuts
  // rather than rounds: 0.5 becomes "0.500000" and then "0.50". That is enough for chances between
  // 0 and 1.
  std::string text = f.name + (f.feature.kind == OreFeatureKind::kOre ? " ore" : " scattered") +
                     " size " + std::to_string(f.feature.size) + " discard " +
                     std::to_string(f.feature.discard_chance_on_air_exposure).substr(0, 4) + "\n";
  for (const OreTarget &t : f.feature.targets) {
    // Indexed by the rule's kind, so the words must stay in the order of its enumerators.
    static const char *kRules[] = {
        "tag", "block", "blockstate", "random_block", "random_blockstate", "always"};
    text += "  " + std::string(kRules[static_cast<int>(t.rule.kind)]);
    if (!t.rule.tag.empty()) text += " #" + t.rule.tag;
    // A tag rule prints its name and then the blocks it resolved to, so the tests check the
    // expansion too. The expected strings have these blocks in name order: game_tags lists
    // minecraft:stone first, yet kZinc starts with minecraft:andesite.
    for (const std::string &b : t.rule.blocks) text += " " + b;
    if (!t.rule.state.name.empty()) text += " " + state_text(t.rule.state);
    // A probability of exactly 1 is left out, so a rule printed without a "p" part is one that
    // matches without a random draw.
    if (t.rule.probability != 1.0f) text += " p" + std::to_string(t.rule.probability).substr(0, 4);
    text += " -> " + state_text(t.state) + "\n";
  }
  // Modifiers are printed in placement order, one to a line, because the order in which they apply
  // is part of what the tests compare.
  for (const OrePlacementModifier &m : f.placement) {
    switch (m.kind) {
      case OrePlacementKind::kCount:
        // A fixed count is read from min alone and prints as "count 3"; a uniform one adds max, as
        // in "count 1..3".
        text += "  count " + std::to_string(m.count.min) +
                (m.count.kind == OreIntKind::kUniform ? ".." + std::to_string(m.count.max) : "");
        break;
      case OrePlacementKind::kRarityFilter:
        text += "  rarity " + std::to_string(m.chance);
        break;
      case OrePlacementKind::kInSquare:
        text += "  in_square";
        break;
      case OrePlacementKind::kHeightRange: {
        static const char *kHeights[] = {"constant", "uniform", "trapezoid", "depth_average"};
        // Both anchors are printed for every kind. For a constant height the tests expect the same
        // anchor twice, "below_top 5 .. below_top 5", so the reader has to fill in both ends.
        text += "  height " + std::string(kHeights[static_cast<int>(m.height.kind)]) + " " +
                anchor_text(m.height.min_inclusive) + " .. " + anchor_text(m.height.max_inclusive);
        // Zero is the hidden default, so a plateau appears in the text just when it is set.
        if (m.height.plateau) text += " plateau " + std::to_string(m.height.plateau);
        break;
      }
      case OrePlacementKind::kBiome:
        // The number of biomes and the two ends stand for the list, which keeps 54 biomes on one
        // line. front() and back() are undefined on an empty vector, hence the check before them.
        text += "  biome " + std::to_string(m.biomes.size()) +
                (m.biomes.empty() ? "" : " " + m.biomes.front() + ".." + m.biomes.back());
        break;
    }
    text += "\n";
  }
  return text;
}

// Features come first and skipped ones after, each group in the order the reader returned it, so
// that order is part of every comparison.
std::string describe(const WorldgenFeatures &features) {
  std::string text;
  for (const OrePlacedFeature &f : features.features) text += describe(f);
  for (const std::string &s : features.skipped) text += "skipped " + s + "\n";
  return text;
}

struct Read {
  bool ok;
  std::string text;  // describe() when ok, else the message
};

// passed holds the modifier types to let through although the tool cannot evaluate them, and
// configured is the path of a configured feature to use for a lone placed one.
Read read(const std::string &path, std::vector<std::string> passed = {},
          const std::string &configured = "") {
  // Filled by position, so these values must follow the field order of WorldgenRequest.
  WorldgenRequest request{path, configured, std::move(passed), game_tags};
  WorldgenFeatures features;
  std::string message;
  const bool ok = read_worldgen_features(request, &features, &message);
  // The features are described on success only; after a failure the message is the result, and
  // whatever was read up to then is dropped.
  return {ok, ok ? describe(features) : message};
}

const char kCobalt[] =
    "tconstruct:cobalt_ore_large ore size 6 discard 0.00\n"
    "  block minecraft:netherrack -> tconstruct:cobalt_ore\n"
    "  count 3\n"
    "  in_square\n"
    "  height trapezoid absolute 8 .. absolute 32\n"
    "  biome 5 minecraft:basalt_deltas..minecraft:warped_forest\n"
    "tconstruct:cobalt_ore_small ore size 4 discard 0.00\n"
    "  block minecraft:netherrack -> tconstruct:cobalt_ore\n"
    "  count 5\n"
    "  in_square\n"
    "  height uniform above_bottom 8 .. below_top 8\n"
    "  biome 5 minecraft:basalt_deltas..minecraft:warped_forest\n";

// Create's zinc: the stone and deepslate tags from the game, no biome
// modifier in its placement but one added for the overworld's biomes its
// Forge biome modifier lists, once its own filter is let through.
const char kZinc[] =
    "create:zinc_ore ore size 12 discard 0.00\n"
    "  tag #minecraft:stone_ore_replaceables minecraft:andesite minecraft:diorite "
    "minecraft:granite minecraft:stone -> create:zinc_ore\n"
    "  tag #minecraft:deepslate_ore_replaceables minecraft:deepslate minecraft:tuff -> "
    "create:deepslate_zinc_ore\n"
    "  count 8\n"
    "  in_square\n"
    "  height uniform absolute -63 .. absolute 70\n"
    "  biome 54 minecraft:badlands..minecraft:wooded_badlands\n"
    "skipped create:striated_ores_overworld: feature type create:layered_ore is not an ore this "
    "tool places\n";

// Packs a folder into a jar in memory. The flag flips before each use, so files alternate between
// the two settings, starting with true, and the reader meets both kinds of entry in one jar.
Bytes jar_of(const std::string &folder) {
  std::vector<ZipFileSpec> files;
  bool deflate = false;
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    // Directories get no entry of their own, so the reader has to find its folders from the file
    // names alone.
    if (!entry.is_regular_file()) continue;
    const Bytes content = read_file(entry.path().string());
    // Names in a zip are relative and use forward slashes on every platform, which
    // generic_string() provides.
    files.push_back({fs::relative(entry.path(), folder).generic_string(),
                     std::string(content.begin(), content.end()), deflate = !deflate});
  }
  // An entry the folder lacks; since both forms must give the same text, the reader has to pass
  // over it.
  files.push_back({"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n", true});
  return build_zip(files);
}

// A folder and a jar of the same content must give identical text. Create's zinc has a modifier of
// the mod's own in its placement, so it reads only when that type is passed.
TEST(WorldgenFiles, ReadsAModsOresFromItsFolderAndItsJar) {
  EXPECT_EQ(read(kMods + "/tconstruct").text, kCobalt);
  EXPECT_EQ(read(kMods + "/create", {"create:config_filter"}).text, kZinc);

  ScratchDir dir;
  write_file(dir.file("tconstruct.jar"), jar_of(kMods + "/tconstruct"));
  write_file(dir.file("create.jar"), jar_of(kMods + "/create"));
  EXPECT_EQ(read(dir.file("tconstruct.jar")).text, kCobalt);
  EXPECT_EQ(read(dir.file("create.jar"), {"create:config_filter"}).text, kZinc);
  // Without the passed type the whole read fails instead of dropping the modifier. The message
  // joins the jar and the entry with "!/" and then gives line and column.
  const Read refused = read(dir.file("create.jar"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, dir.file("create.jar") +
                              "!/data/create/worldgen/placed_feature/zinc_ore.json:24:15: "
                              "placement[3].type: create:config_filter is a placement modifier "
                              "this tool cannot evaluate offline");
}

TEST(WorldgenFiles, ReadsOnePlacedFeatureWithItsConfiguredFeature) {
  const std::string create = kMods + "/create/data/create/worldgen/";
  // In a data pack's layout: named from its place, biome modifiers read.
  const Read in_pack = read(create + "placed_feature/zinc_ore.json", {"create:config_filter"});
  // Reading one file reports that feature alone, so the expected text is kZinc cut off before its
  // "skipped" line.
  EXPECT_EQ(in_pack.text, std::string(kZinc).substr(0, std::string(kZinc).find("skipped")));

  // Alone: the configured feature beside it, or the one given; no biomes known.
  ScratchDir dir;
  // The two folders sit side by side with no data/<namespace>/worldgen above them, so the reader
  // has no namespace to take from the path.
  fs::create_directories(dir.file("placed_feature"));
  fs::create_directories(dir.file("configured_feature"));
  // Renamed on the copy to show that a lone feature is named after its file, "zinc", while the
  // configured feature is still found as zinc_ore.json.
  fs::copy_file(create + "placed_feature/zinc_ore.json", dir.file("placed_feature/zinc.json"));
  fs::copy_file(create + "configured_feature/zinc_ore.json",
                dir.file("configured_feature/zinc_ore.json"));
  // Takes the middle of kZinc, from the first "  tag" up to "  biome", under a new first line. The
  // biome line falls away because it came from a biome modifier, and none can be found here.
  const std::string alone = "zinc ore size 12 discard 0.00\n" +
                            std::string(kZinc).substr(std::string(kZinc).find("  tag"),
                                                      std::string(kZinc).find("  biome") -
                                                          std::string(kZinc).find("  tag"));
  EXPECT_EQ(read(dir.file("placed_feature/zinc.json"), {"create:config_filter"}).text, alone);
  // With the file moved away the lookup beside the placed feature can no longer succeed, so the
  // second read must use the path it is given.
  fs::rename(dir.file("configured_feature/zinc_ore.json"), dir.file("other.json"));
  EXPECT_EQ(
      read(dir.file("placed_feature/zinc.json"), {"create:config_filter"}, dir.file("other.json"))
          .text,
      alone);

  // A lone feature of a mod's own type is refused, in the file that says so.
  const Read layered = read(create + "placed_feature/striated_ores_overworld.json");
  // The same feature is merely listed as skipped when the whole mod is read, as at the end of
  // kZinc. Asked for by itself, it has to fail, since there is nothing else to return.
  EXPECT_FALSE(layered.ok);
  EXPECT_EQ(layered.text, create +
                              "configured_feature/striated_ores_overworld.json:2:11: type: "
                              "feature type create:layered_ore is not an ore this tool places");
}

// Small data packs, each with one fault; the message names the file, the
// place and the field.
TEST(WorldgenFiles, RefusesWhatItCannotEvaluateNamingFileAndField) {
  // The sound halves of a pack, so that a case spoils just one thing. configured_ok still needs a
  // tag m:hosts, which a case has to supply unless its absence is the fault.
  const std::string placed_ok =
      R"({"feature": "m:o", "placement": [{"type": "minecraft:count", "count": 2}]})";
  const std::string configured_ok =
      R"({"type": "minecraft:ore", "config": {"size": 3, "targets": [{"target":
           {"predicate_type": "minecraft:tag_match", "tag": "m:hosts"},
           "state": {"Name": "m:ore"}}]}})";
  // Positions in the messages count from 1 and include the indentation inside the raw strings: the
  // tag value in configured_ok is at 2:61 because 11 spaces precede its line's brace. Reindenting
  // a literal therefore shifts the expected columns. For a missing field the position is that of
  // the object that lacks it, as with config.size at 1:37.
  const struct {
    std::string placed, configured;
    std::map<std::string, std::string> tags;  // file below data/m/tags/ -> text
    // file is relative to data/m/worldgen/, or to data/m/ when it begins with tags/. message
    // starts at the colon before the line number, so the two join into the full text.
    std::string file, message;
  } cases[] = {
      {R"({"feature": "m:o", "placement": [{"type": "minecraft:count",
          "count": {"type": "minecraft:biased_to_bottom", "min_inclusive": 0, "max_inclusive": 4}}]})",
       configured_ok,
       {{"block/hosts.json", R"({"values": ["stone"]})"}},
       "placed_feature/o.json",
       ":2:29: placement[0].count.type: minecraft:biased_to_bottom is an int provider this tool "
       "does not know"},
      {R"({"feature": "m:o", "placement": [{"type": "minecraft:height_range",
          "height": {"type": "minecraft:very_biased_to_bottom"}}]})",
       configured_ok,
       {{"block/hosts.json", R"({"values": ["stone"]})"}},
       "placed_feature/o.json",
       ":2:30: placement[0].height.type: minecraft:very_biased_to_bottom is a height provider this "
       "tool does not know"},
      {R"({"feature": "m:o", "placement": [{"type": "minecraft:height_range",
          "height": {"type": "minecraft:uniform", "min_inclusive": {"absolute": 0},
                     "max_inclusive": {"top": 0}}}]})",
       configured_ok,
       {{"block/hosts.json", R"({"values": ["stone"]})"}},
       "placed_feature/o.json",
       ":3:39: placement[0].height.max_inclusive.top: is no vertical anchor (absolute, "
       "above_bottom, below_top)"},
      {R"({"feature": "m:o", "placement": [{"type": "minecraft:count", "count": 257}]})",
       configured_ok,
       {{"block/hosts.json", R"({"values": ["stone"]})"}},
       "placed_feature/o.json",
       ":1:71: placement[0].count: 257 is outside 0..256"},
      {placed_ok,
       R"({"type": "minecraft:ore", "config": {"size": 65, "targets": []}})",
       {},
       "configured_feature/o.json",
       ":1:46: config.size: 65 is outside 0..64"},
      {placed_ok,
       R"({"type": "minecraft:ore", "config": {"size": 3, "targets": [{"target":
           {"predicate_type": "minecraft:block_state_match"}, "state": {"Name": "m:ore"}}]}})",
       {},
       "configured_feature/o.json",
       ":2:31: config.targets[0].target.predicate_type: minecraft:block_state_match is a rule "
       "test this tool does not know"},
      {placed_ok,
       R"({"type": "minecraft:ore", "config": {"targets": []}})",
       {},
       "configured_feature/o.json",
       ":1:37: config.size: missing"},
      {placed_ok,
       configured_ok,
       {{"block/hosts.json", R"({"values": ["#m:more"]})"},
        {"blocks/more.json", R"({"values": ["stone", "#m:hosts"]})"}},
       "tags/blocks/more.json",
       ":1:22: values[1]: the tags form a cycle: #m:hosts -> #m:more -> #m:hosts"},
      {placed_ok,
       configured_ok,
       {},
       "configured_feature/o.json",
       ":2:61: config.targets[0].target.tag: #m:hosts is a block tag neither the game nor these "
       "files have"},
      {placed_ok,
       configured_ok,
       {{"block/hosts.json", R"({"values": ["Stone"]})"}},
       "tags/block/hosts.json",
       ":1:13: values[0]: \"Stone\" is not an id"},
      {R"({"feature": "m:../o", "placement": []})",
       configured_ok,
       {},
       "placed_feature/o.json",
       ":1:13: feature: \"m:../o\" is not an id"},
      {R"({"feature": "m:o", "placement": [{"type": "minecraft:count", "count": 2},]})",
       configured_ok,
       {},
       "placed_feature/o.json",
       ":1:74: not JSON this tool reads: unexpected character"},
  };
  for (const auto &c : cases) {
    // A fresh folder for each case, so tags from an earlier one cannot satisfy a case that relies
    // on a tag being absent.
    ScratchDir dir;
    const std::string m = dir.file("data/m/");
    fs::create_directories(m + "worldgen/placed_feature");
    fs::create_directories(m + "worldgen/configured_feature");
    // Both files are called o.json because "m:o" in the placed feature must lead to the configured
    // one.
    write_file(m + "worldgen/placed_feature/o.json", Bytes(c.placed.begin(), c.placed.end()));
    write_file(m + "worldgen/configured_feature/o.json",
               Bytes(c.configured.begin(), c.configured.end()));
    for (const auto &[file, text] : c.tags) {
      // Tag files lie in either block/ or blocks/, so the folder is made from each file's own
      // path.
      fs::create_directories(fs::path(m + "tags/" + file).parent_path());
      write_file(m + "tags/" + file, Bytes(text.begin(), text.end()));
    }
    const Read r = read(dir.path());
    EXPECT_FALSE(r.ok) << c.message;
    const std::string file = (c.file.starts_with("tags/") ? m : m + "worldgen/") + c.file;
    EXPECT_EQ(r.text, file + c.message);
  }
}

// Tags a mod ships: nested, in both folder names, joined with the game's
// unless one replaces it; optional entries that are missing are passed over.
TEST(WorldgenFiles, JoinsAModsTagsWithTheGames) {
  ScratchDir dir;
  const std::string m = dir.file("data/m/"), mc = dir.file("data/minecraft/");
  // Here hosts.json in block/ refers to more.json in blocks/, so a nested tag is looked up under
  // both names. "end_stone" has no namespace and becomes minecraft:end_stone. The replacing stone
  // tag leaves calcite alone, without the game's four blocks. The uniform count appears once with
  // its bounds inside "value" and once with them beside "type", and both forms must read alike.
  // spawns.json names an unknown biome tag, which must not matter because it adds no features.
  const std::map<std::string, std::string> files = {
      {m + "worldgen/placed_feature/o.json",
       R"({"placement": [{"type": "minecraft:rarity_filter", "chance": 4},
           {"type": "minecraft:count", "count": {"type": "minecraft:uniform",
            "value": {"min_inclusive": 1, "max_inclusive": 3}}},
           {"type": "minecraft:count", "count": {"type": "uniform", "min_inclusive": 0,
            "max_inclusive": 2}},
           {"type": "minecraft:height_range", "height": {"below_top": 5}},
           {"type": "minecraft:height_range", "height": {"type": "minecraft:trapezoid",
            "min_inclusive": {"above_bottom": 0}, "max_inclusive": {"absolute": 8}, "plateau": 2}},
           {"type": "minecraft:biome"}], "feature": "m:o"})"},
      {m + "worldgen/configured_feature/o.json",
       R"({"type": "minecraft:scattered_ore", "config": {"size": 3,
           "discard_chance_on_air_exposure": 1, "targets": [
           {"target": {"predicate_type": "minecraft:tag_match", "tag": "m:hosts"},
            "state": {"Name": "m:ore", "Properties": {"lit": "false"}}},
           {"target": {"predicate_type": "minecraft:tag_match",
                       "tag": "minecraft:stone_ore_replaceables"}, "state": {"Name": "m:ore"}},
           {"target": {"predicate_type": "minecraft:random_blockstate_match", "probability": 0.5,
                       "block_state": {"Name": "m:rock", "Properties": {"a": "1"}}},
            "state": {"Name": "m:ore"}},
           {"target": {"predicate_type": "minecraft:always_true"}, "state": {"Name": "m:ore"}}]}})"},
      {m + "tags/block/hosts.json",
       R"({"values": ["m:rock", "#m:more", {"id": "#m:absent", "required": false}]})"},
      {m + "tags/blocks/more.json", R"({"values": ["end_stone"]})"},
      {mc + "tags/blocks/stone_ore_replaceables.json",
       R"({"replace": true, "values": ["minecraft:calcite"]})"},
      // m:p, the same ore, goes to the biomes of a tag of the mod's own.
      {m + "worldgen/placed_feature/p.json",
       R"({"feature": "m:o", "placement": [{"type": "minecraft:biome"}]})"},
      {m + "forge/biome_modifier/p.json",
       R"({"type": "forge:add_features", "biomes": "#m:warm", "features": ["m:p"],
           "step": "underground_ores"})"},
      {m + "forge/biome_modifier/spawns.json",
       R"({"type": "forge:add_spawns", "biomes": "#m:unknown", "spawners": []})"},
      {m + "tags/worldgen/biome/warm.json",
       R"({"values": ["minecraft:desert", "#minecraft:is_nether"]})"},
  };
  // Several files share a folder; create_directories accepts one that already exists, so the order
  // of writing is free.
  for (const auto &[path, text] : files) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, Bytes(text.begin(), text.end()));
  }
  // No biome modifier lists m:o: its biome filter lets every position through.
  const std::string targets =
      " scattered size 3 discard 1.00\n"
      "  tag #m:hosts m:rock minecraft:end_stone -> m:ore[lit=false]\n"
      "  tag #minecraft:stone_ore_replaceables minecraft:calcite -> m:ore\n"
      "  random_blockstate m:rock[a=1] p0.50 -> m:ore\n"
      "  always -> m:ore\n";
  // The 6 biomes of m:p are minecraft:desert and the five that #minecraft:is_nether stands for.
  // Desert sorts between the two ends shown, so only the count reveals that it was added.
  EXPECT_EQ(read(dir.path()).text,
            "m:o" + targets +
                "  rarity 4\n"
                "  count 1..3\n"
                "  count 0..2\n"
                "  height constant below_top 5 .. below_top 5\n"
                "  height trapezoid above_bottom 0 .. absolute 8 plateau 2\n"
                "m:p" +
                targets + "  biome 6 minecraft:basalt_deltas..minecraft:warped_forest\n");
}

}  // namespace

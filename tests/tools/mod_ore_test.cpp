// oregen -feature through the chunkedit executable: a mod's ore from its own
// worldgen files, on the 1.18.1 world the game saved, judged by the census.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chunkedit_program.h"
#include "test_util.h"
#include "world_builder.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;

const std::string kMods = std::string(TEST_DATA_DIR) + "/worldgen-mods";

// The census of the blocks named, by name, from count's table.
std::map<std::string, long> census(const std::string &world, std::vector<std::string> blocks,
                                   const std::vector<std::string> &options = {}) {
  std::vector<std::string> args = {"count", world};
  args.insert(args.end(), blocks.begin(), blocks.end());
  args.insert(args.end(), options.begin(), options.end());
  const RunResult r = chunkedit(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, long> counts;
  // A block that count does not list stays at zero, so callers can look up each name they asked
  // for.
  for (const std::string &b : blocks) counts[b] = 0;
  std::istringstream lines(r.out);
  std::string name;
  long n;
  // Lines that are not a name followed by a number, and names that were not asked for, are
  // skipped.
  for (std::string line; std::getline(lines, line);)
    if (std::istringstream(line) >> name >> n && counts.count(name)) counts[name] = n;
  return counts;
}

// Packs a mod's folder as a jar in memory. Entry names are relative to the folder with forward
// slashes, as zip wants them, so a file under data/ keeps that path inside the jar. Directories
// get no entries of their own, and the contents are deflated, the default of ZipFileSpec.
Bytes jar_of(const std::string &folder) {
  std::vector<ZipFileSpec> files;
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const Bytes content = read_file(entry.path().string());
    files.push_back({fs::relative(entry.path(), folder).generic_string(),
                     std::string(content.begin(), content.end())});
  }
  return build_zip(files);
}

// The rocks expected to turn into plain zinc ore; kDeep holds those expected to turn into the
// deepslate kind. They are summed apart so that a swap between the two kinds shows.
const std::vector<std::string> kStone = {"minecraft:stone", "minecraft:granite",
                                         "minecraft:diorite", "minecraft:andesite"};
const std::vector<std::string> kDeep = {"minecraft:deepslate", "minecraft:tuff"};

// Throws for a name the census was not asked for, so a misspelt block fails the test instead of
// adding zero.
long sum(const std::map<std::string, long> &counts, const std::vector<std::string> &names) {
  long total = 0;
  for (const std::string &n : names) total += counts.at(n);
  return total;
}

// Create's zinc from its jar: stone-type rock becomes zinc ore, deep rock
// deepslate zinc ore, block for block, and only at the heights its file gives
// (deposits start at -63..70 and reach under 4 blocks below their start and
// less than one above).
TEST(ModOre, ZincFromItsJarLandsWhereItsFilesSay) {
  ScratchDir dir;
  const std::string world = dir.file("world");
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1", world);
  write_file(dir.file("create.jar"), jar_of(kMods + "/create"));
  std::vector<std::string> rock = kStone;
  rock.insert(rock.end(), kDeep.begin(), kDeep.end());
  // Must come before the run: the checks below rest on how much rock disappears.
  const std::map<std::string, long> before = census(world, rock);

  // Without -pass-modifier this mod is refused, as RefusalsLeaveTheWorldUntouched checks. The
  // fixed seed keeps the counts the same from run to run.
  const RunResult r = chunkedit({"oregen", world, "-feature", dir.file("create.jar"),
                                 "-pass-modifier", "create:config_filter", "-seed", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Read as part of the whole jar, a feature of an unsupported type is only reported and the
  // others still run. Naming its file alone is an error instead.
  EXPECT_NE(r.err.find("Left out create:striated_ores_overworld: feature type "
                       "create:layered_ore is not an ore this tool places"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  create:zinc_ore: "), std::string::npos) << r.err;

  std::vector<std::string> all = rock;
  all.insert(all.end(), {"create:zinc_ore", "create:deepslate_zinc_ore"});
  const std::map<std::string, long> after = census(world, all);
  // A floor well above zero, so that the equalities below cannot hold merely because nothing was
  // placed.
  EXPECT_GT(after.at("create:zinc_ore"), 1000);
  EXPECT_GT(after.at("create:deepslate_zinc_ore"), 1000);
  // If 1500 zinc ore are found, the four stones together must have lost exactly 1500 blocks. Ore
  // written over dirt, say, would make the ore count larger than the loss. The count after the run
  // is used as it is, which relies on the world holding no zinc beforehand.
  EXPECT_EQ(sum(before, kStone) - sum(after, kStone), after.at("create:zinc_ore"));
  EXPECT_EQ(sum(before, kDeep) - sum(after, kDeep), after.at("create:deepslate_zinc_ore"));

  const std::vector<std::string> zinc = {"create:zinc_ore", "create:deepslate_zinc_ore"};
  // The highest start is 70 and a deposit reaches less than one block above it, so 71 is the first
  // height that must hold no zinc.
  EXPECT_EQ(sum(census(world, zinc, {"-mn", "71"}), zinc), 0);
  // Both halves of the range get their share.
  EXPECT_GT(sum(census(world, zinc, {"-mn", "-64", "-mx", "0"}), zinc), 1000);
  EXPECT_GT(sum(census(world, zinc, {"-mn", "1", "-mx", "70"}), zinc), 1000);
}

// Tinkers' cobalt goes to the nether's biomes only: none in the overworld.
TEST(ModOre, CobaltKeepsToTheNethersBiomes) {
  ScratchDir dir;
  const std::string world = dir.file("world");
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1", world);
  const Files before = read_files(world);
  // The first run is refused for its options alone: -oa names a target, which the feature already
  // brings with it.
  const RunResult r =
      chunkedit({"oregen", world, "-feature", kMods + "/tconstruct", "-seed", "5", "-oa"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "-s, -oo, -ob, -oa and -oi do not go with -feature: the feature's own size and "
            "targets decide\n");
  // Having no biome to place in is not an error: the run succeeds and still reports the feature,
  // with zero deposits.
  const RunResult placed = chunkedit({"oregen", world, "-feature", kMods + "/tconstruct", "-n"});
  ASSERT_EQ(placed.status, 0) << placed.err;
  EXPECT_NE(placed.err.find("tconstruct:cobalt_ore_small: 0 deposits, 0 blocks"), std::string::npos)
      << placed.err;
  // One comparison covers both runs, the refused one and the one that found nowhere to place.
  EXPECT_EQ(read_files(world), before);
}

// What the reader refuses stops the run before the world is touched, the
// message naming the file, the place and the field.
TEST(ModOre, RefusalsLeaveTheWorldUntouched) {
  ScratchDir dir;
  const std::string world = dir.file("world");
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1", world);
  const Files before = read_files(world);
  // Ends in a slash so that file names can be appended. It also goes into the expected messages,
  // which repeat the path as it was given.
  const std::string placed = kMods + "/create/data/create/worldgen/placed_feature/";
  // Each case holds the arguments after "oregen WORLD" and the complete error output. The first
  // two are refused over the content of the mod's files, the next two over options that do not fit
  // together, and the last because the jar does not exist.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-feature", kMods + "/create"},
       "Cannot place the ore: " + placed +
           "zinc_ore.json:24:15: placement[3].type: create:config_filter is a placement "
           "modifier this tool cannot evaluate offline\nNothing was changed. -pass-modifier "
           "create:config_filter lets it keep every position, as if the mod's setting allowed "
           "the ore everywhere\n"},
      {{"-feature", placed + "striated_ores_overworld.json"},
       "Cannot place the ore: " + kMods +
           "/create/data/create/worldgen/configured_feature/striated_ores_overworld.json:2:11: "
           "type: feature type create:layered_ore is not an ore this tool places\n"},
      {{"minecraft:diamond_ore", "-feature", placed + "zinc_ore.json"},
       "-feature takes the place of the ore: give oregen WORLD -feature PATH\n"},
      {{"minecraft:diamond_ore", "-pass-modifier", "create:config_filter"},
       "-configured and -pass-modifier go with -feature: give oregen WORLD -feature PATH\n"},
      {{"-feature", dir.file("absent.jar")},
       "Cannot place the ore: " + dir.file("absent.jar") +
           ": cannot be read - No such file or directory\n"},
  };
  // The cases share one copy of the world, so the comparison after the loop catches a change made
  // by any of them.
  for (const auto &c : cases) {
    std::vector<std::string> args = {"oregen", world};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = chunkedit(args);
    // The expected message is printed on failure to tell which case it was.
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read_files(world), before);
}

// Two features of one mod with targets of their own, dense enough to share
// every section they reach: each writes its own ore, and each block the
// report gives a feature is a block of that feature's ore in the world.
TEST(ModOre, EachFeatureWritesItsOwnTargetsInSectionsItShares) {
  ScratchDir dir;
  const std::string world = dir.file("world");
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1", world);
  // The folder under data gives the namespace, so the features below are two:gold_ore and
  // two:emerald_ore.
  const std::string mod = dir.file("mod") + "/data/two/worldgen/";
  const auto write_text = [](const std::string &path, const std::string &text) {
    write_file(path, Bytes(text.begin(), text.end()));
  };
  // Both folders are made before the loop writes into them.
  fs::create_directories(mod + "configured_feature");
  fs::create_directories(mod + "placed_feature");
  for (const std::string ore : {"gold_ore", "emerald_ore"}) {
    // Both features replace minecraft:stone and nothing else, so they compete for the same blocks,
    // and neither can overwrite ore the other has placed. That keeps the reported numbers
    // comparable with the census afterwards.
    const std::string configured =
        R"({"type": "minecraft:ore", "config": {"size": 12, "discard_chance_on_air_exposure": 0,
            "targets": [{"state": {"Name": "minecraft:ORE"}, "target": {
              "predicate_type": "minecraft:block_match", "block": "minecraft:stone"}}]}})";
    // Sixty deposits of size 12 per chunk, starting between 0 and 40, crowd both ores into the few
    // 16-high sections that range spans.
    const std::string placed =
        R"({"feature": "two:ORE", "placement": [{"type": "minecraft:count", "count": 60},
            {"type": "minecraft:in_square"}, {"type": "minecraft:height_range", "height": {
              "type": "minecraft:uniform", "min_inclusive": {"absolute": 0},
              "max_inclusive": {"absolute": 40}}}]})";
    // Takes its text by value, so the template stays intact, and replaces the first ORE, the only
    // one in each template: two:ORE becomes two:gold_ore. The search is case-sensitive, so the
    // type minecraft:ore is left alone.
    const auto named = [&](std::string text) { return text.replace(text.find("ORE"), 3, ore); };
    write_text(mod + "configured_feature/" + ore + ".json", named(configured));
    write_text(mod + "placed_feature/" + ore + ".json", named(placed));
  }
  const std::vector<std::string> ores = {"minecraft:gold_ore", "minecraft:emerald_ore"};
  // The world may already hold these two ores, so the checks below compare the increase, not the
  // total.
  const std::map<std::string, long> before = census(world, ores);
  // Both features run in one call, from a plain folder instead of a jar; separate runs would not
  // test sections shared within a run.
  const RunResult r = chunkedit({"oregen", world, "-feature", dir.file("mod"), "-seed", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::string, long> after = census(world, ores);
  for (const std::string ore : {"gold_ore", "emerald_ore"}) {
    const std::string line = "  two:" + ore + ": ";
    const size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The 11 is the length of " deposits, ", which puts the position on the block count; stol then
    // stops at the first character after the digits.
    const size_t blocks = r.err.find(" deposits, ", at) + 11;
    const long reported = std::stol(r.err.substr(blocks));
    EXPECT_GT(reported, 1000) << r.err;
    // If one feature wrote the other's ore, one count would rise by more than its report and the
    // other by less.
    EXPECT_EQ(after.at("minecraft:" + ore) - before.at("minecraft:" + ore), reported) << ore;
  }
}

}  // namespace

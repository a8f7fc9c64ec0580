// replace -map and count -map-skeleton on worlds that number their blocks
// (chunk files, McRegion, Anvil, a Forge world), through the chunkedit
// executable on chunks the game saved, every block read back by the test's
// own reader: a map must do what its rules do one run at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "chunkedit_program.h"
#include "nbt_reader.h"
#include "region_reader.h"
#include "test_util.h"
#include "world_builder.h"

namespace {

using Block = std::pair<int, int>;  // id, data value

// What the test looks at in a chunk: every block, and the positions of its
// block entities (which follow the blocks whose id changes).
struct ChunkBlocks {
  std::vector<Block> blocks;
  std::vector<std::vector<int64_t>> entities;
  bool operator==(const ChunkBlocks &) const = default;
};

void add_arrays(const Tag &arrays, const Tag *add, std::vector<Block> *blocks) {
  const Bytes &ids = arrays.at("Blocks").bytes;
  const Bytes &data = arrays.at("Data").bytes;
  for (size_t i = 0; i < ids.size(); ++i) {
    const int shift = i % 2 ? 4 : 0;
    const int high = add == nullptr ? 0 : (add->bytes.at(i / 2) >> shift) & 0x0F;
    blocks->emplace_back(ids.at(i) | high << 8, (data.at(i / 2) >> shift) & 0x0F);
  }
}

ChunkBlocks chunk_blocks(const Bytes &document) {
  const Tag root = NbtReader(document).root();
  const Tag &level = root.at("Level");
  ChunkBlocks chunk;
  if (const Tag *sections = level.find("Sections")) {
    for (const Tag &section : sections->items) {
      chunk.blocks.push_back({-1, static_cast<int>(section.at("Y").number)});
      add_arrays(section, section.find("Add"), &chunk.blocks);
    }
  } else {
    add_arrays(level, nullptr, &chunk.blocks);
  }
  if (const Tag *entities = level.find("TileEntities"))
    for (const Tag &e : entities->items)
      chunk.entities.push_back({e.at("x").number, e.at("y").number, e.at("z").number});
  return chunk;
}

// Every chunk of a world of chunk files or region files, by file and slot.
std::map<std::string, ChunkBlocks> read_world(const std::string &world) {
  std::map<std::string, ChunkBlocks> out;
  for (const std::string &file : files_under(world)) {
    if (file.ends_with(".dat") && file.find("/c.") != std::string::npos) {
      out[file] = chunk_blocks(gunzip_file(world + "/" + file));
    } else if (file.ends_with(".mca") || file.ends_with(".mcr")) {
      for (const auto &[slot, document] : region_documents(world + "/" + file))
        out[file + ":" + std::to_string(slot)] = chunk_blocks(document);
    }
  }
  return out;
}

void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path) << text;
}

// A world of each numeric layout, copied into dir: chunk files (the two
// loose chunks of the game, placed where a world keeps them), McRegion,
// Anvil, and Anvil with a mod's registry.
struct NumericWorld {
  const char *name;
  std::string (*copy)(const ScratchDir &dir, const std::string &as);
};

std::string chunk_file_world(const ScratchDir &dir, const std::string &as) {
  const std::string world = dir.file(as);
  put_file(world, "0/0/c.0.0.dat", read_file(TEST_DATA_DIR "/c.0.0.dat"));
  put_file(world, "4/4/c.4.4.dat", read_file(TEST_DATA_DIR "/c.4.4.dat"));
  return world;
}

template <const char *kName>
std::string data_world(const ScratchDir &dir, const std::string &as) {
  return copy_world(std::string(TEST_DATA_DIR "/") + kName, dir, as);
}
constexpr char kMcRegion[] = "mcregion-world";
constexpr char kAnvil[] = "anvil-world";
constexpr char kForge[] = "forge-1.7.10";

// The ids of the blocks the world holds that OLD names, as count lists them.
std::vector<std::string> ids_held(const std::string &world, const std::string &old_blocks) {
  const RunResult r = chunkedit({"count", world, old_blocks});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> ids;
  std::istringstream rows(r.out);
  std::string line;
  while (std::getline(rows, line)) {
    std::istringstream words(line);
    std::string id, name;
    long long blocks = 0;
    if (words >> id >> name >> blocks && id.find_first_not_of("0123456789") == std::string::npos &&
        blocks > 0)
      ids.push_back(id);
  }
  return ids;
}

struct Rule {
  std::string old_blocks, new_block;
  bool glob;  // one run cannot take it: one run per id it names
};

// Several kinds of rule on each layout (ID, ID:DATA, NAME:DATA, a 1.13 name
// with states, a glob, a mod's name and namespace; NEW as an id, a name,
// ID:DATA and a 1.13 name whose properties carry over), none of whose NEW a
// later rule's OLD matches: the map in one run must leave every block, and
// every block entity, as the rules one run at a time in their order do.
TEST(NumericMap, DoesWhatItsRulesDoOneRunAtATime) {
  const std::vector<Rule> vanilla = {
      {"stone:1", "sandstone", false},
      {"1", "4", false},
      {"*_ore", "minecraft:stone:3", true},
      {"dirt", "granite", false},
      {"oak_log[axis=y]", "birch_log", false},
      {"13", "air", false},
      {"52", "54", false},
  };
  const std::vector<Rule> forge = {
      {"lotr:tile.*Forge", "61", true},
      {"lotr:tile.mug", "air", false},
      {"1", "minecraft:cobblestone", false},
      {"dirt:0", "3:1", false},
      {"lotr:tile.wood*", "minecraft:stone:2", true},
  };
  const struct {
    NumericWorld world;
    const std::vector<Rule> &rules;
  } cases[] = {
      {{"chunk files", chunk_file_world}, vanilla},
      {{"McRegion", data_world<kMcRegion>}, vanilla},
      {{"Anvil", data_world<kAnvil>}, vanilla},
      {{"Forge Anvil", data_world<kForge>}, forge},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.world.name);
    ScratchDir dir;
    const std::string by_map = c.world.copy(dir, "map");
    const std::string one_by_one = c.world.copy(dir, "single");
    const auto before = read_world(by_map);
    std::string map_text = "# every kind of rule\n";
    for (const Rule &rule : c.rules) {
      map_text += rule.old_blocks + " -> " + rule.new_block + "\n";
      const std::vector<std::string> olds =
          rule.glob ? ids_held(one_by_one, rule.old_blocks) : std::vector{rule.old_blocks};
      if (rule.glob) {
        EXPECT_FALSE(olds.empty()) << rule.old_blocks;
      }
      for (const std::string &old_blocks : olds) {
        const RunResult r = chunkedit({"replace", one_by_one, old_blocks, rule.new_block});
        ASSERT_EQ(r.status, 0) << old_blocks << ": " << r.err;
      }
    }
    write_text(dir.file("map.txt"), map_text);
    const RunResult r = chunkedit({"replace", by_map, "-map", dir.file("map.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto mapped = read_world(by_map);
    EXPECT_NE(mapped, before);
    ASSERT_EQ(mapped.size(), before.size());
    for (const auto &[chunk, blocks] : read_world(one_by_one)) {
      SCOPED_TRACE(chunk);
      EXPECT_TRUE(mapped.at(chunk) == blocks);
    }
  }
}

// Where rules overlap the first that matches decides, and a block changes
// once: stone and dirt swap, granite goes by the rule before stone's;
// the -p and height range of the map are those of one pair, one draw per
// position visited whatever the rule.  The dry run counts blocks per rule.
TEST(NumericMap, TheFirstRuleThatMatchesDecidesOnce) {
  for (const NumericWorld &world :
       {NumericWorld{"McRegion", data_world<kMcRegion>}, NumericWorld{"Anvil", data_world<kAnvil>},
        NumericWorld{"Forge Anvil", data_world<kForge>}}) {
    SCOPED_TRACE(world.name);
    ScratchDir dir;
    const std::string map = dir.file("map.txt");
    // With granite's rule, stone's id goes by two rules (block by block);
    // without, each id by one (a pass per id, which must not take back what
    // the pass before it wrote).
    for (const bool granite_rule : {true, false}) {
      SCOPED_TRACE(granite_rule ? "granite first" : "swap alone");
      const std::string w = world.copy(dir, granite_rule ? "w1" : "w2");
      const auto before = read_world(w);
      const int first = granite_rule ? 2 : 1;  // the line of stone's rule
      write_text(map, std::string(granite_rule ? "stone:1 -> 24\n" : "") + "1 -> 3\n3 1\n");
      const RunResult dry = chunkedit({"replace", w, "-map", map, "-n"});
      ASSERT_EQ(dry.status, 0) << dry.err;
      ASSERT_EQ(read_world(w), before);
      auto becomes = [&](const Block &b) {
        return granite_rule && b == Block{1, 1} ? 24
               : b.first == 1                   ? 3
               : b.first == 3                   ? 1
                                                : b.first;
      };
      uint64_t granite = 0, stone = 0, dirt = 0;
      for (const auto &[chunk, blocks] : before)
        for (const Block &b : blocks.blocks) {
          granite += granite_rule && b == Block{1, 1};
          stone += b.first == 1 && becomes(b) == 3;
          dirt += b.first == 3;
        }
      std::string expected = "Blocks changed per rule:\n";
      if (granite > 0)
        expected += "  " + map + ":1: rule stone:1 -> 24: " + std::to_string(granite) + "\n";
      expected += "  " + map + ":" + std::to_string(first) +
                  ": rule 1 -> 3: " + std::to_string(stone) + "\n";
      expected += "  " + map + ":" + std::to_string(first + 1) +
                  ": rule 3 1: " + std::to_string(dirt) + "\n";
      if (const int idle = granite_rule && granite == 0; idle > 0)
        expected += "  rules that changed no block: " + std::to_string(idle) + "\n";
      EXPECT_NE(dry.err.find(expected), std::string::npos) << dry.err << "\nexpected:\n"
                                                           << expected;

      const RunResult r = chunkedit({"replace", w, "-map", map});
      ASSERT_EQ(r.status, 0) << r.err;
      for (const auto &[chunk, now] : read_world(w)) {
        const std::vector<Block> &was = before.at(chunk).blocks;
        ASSERT_EQ(now.blocks.size(), was.size());
        for (size_t i = 0; i < was.size(); ++i) {
          ASSERT_EQ(now.blocks[i].first, becomes(was[i])) << chunk << " block " << i;
          if (becomes(was[i]) == was[i].first) {
            ASSERT_EQ(now.blocks[i], was[i]) << chunk << " " << i;
          }
        }
      }
    }

    // Chance and heights: a map whose only rule that matches is one pair
    // does what that pair does, draw for draw.
    write_text(map, "grass:15 -> 0\n1 -> 4\n");
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-p", "0.5", "-seed", "7", "-mn", "3", "-mx", "40"},
          {"-mn", "20", "-mx", "40"}}) {
      SCOPED_TRACE(options[0]);
      const std::string single = world.copy(dir, "single" + options[0]);
      const std::string by_map = world.copy(dir, "map" + options[0]);
      std::vector<std::string> pair = {"replace", single, "1", "4"},
                               mapped = {"replace", by_map, "-map", map};
      pair.insert(pair.end(), options.begin(), options.end());
      mapped.insert(mapped.end(), options.begin(), options.end());
      ASSERT_EQ(chunkedit(pair).status, 0);
      ASSERT_EQ(chunkedit(mapped).status, 0);
      EXPECT_TRUE(read_world(by_map) == read_world(single));
    }
  }
}

// Every rule is read before anything is touched; a bad one is named by
// file, line and rule.
TEST(NumericMap, ABadRuleIsNamedByFileAndLine) {
  const struct {
    const char *map;
    const char *message;  // after "FILE:"
  } cases[] = {
      {"1 4\nstonr -> 4\n",
       ":2: rule stonr -> 4: Unknown block name stonr (did you mean minecraft:stone?); "
       "'chunkedit count {world}' lists the ids the world holds\n"},
      {"# a comment\n\n1 -> *_ore\n",
       ":3: rule 1 -> *_ore: Block *_ore stands for many blocks; the new block is one: give "
       "its name or id\n"},
      {"1:16 -> 4\n",
       ":1: rule 1:16 -> 4: Block 1:16 gives a data value above 15; data values "
       "run from 0 to 15\n"},
      {"1 -> 4\nstone ->\n",
       ":2: rule stone -> has no new block: write the block that takes the place of stone "
       "after the arrow\n"},
      {"nomod:* -> 0\n",
       ":1: rule nomod:* -> 0: Block nomod:* matches no block the world's registry or the game "
       "names; 'chunkedit count {world}' lists the ids the world holds\n"},
  };
  ScratchDir dir;
  const std::string w = copy_world(TEST_DATA_DIR "/anvil-world", dir, "W");
  const Files before = read_files(w);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.map);
    write_text(dir.file("map.txt"), c.map);
    const RunResult r = chunkedit({"replace", w, "-map", dir.file("map.txt")});
    EXPECT_EQ(r.status, 1);
    std::string message = c.message;
    if (const size_t at = message.find("{world}"); at != std::string::npos)
      message.replace(at, 7, w);
    EXPECT_EQ(r.err, dir.file("map.txt") + message);
  }
  write_text(dir.file("map.txt"), "1 -> 4\n");
  const RunResult d = chunkedit({"replace", w, "-map", dir.file("map.txt"), "-d", "2"});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err,
            "-d sets one data value for every rule of a map; give a rule's own as its NEW's "
            "ID:DATA instead, such as 35:14\n");
  EXPECT_EQ(read_files(w), before);
}

// count's skeleton lists what the world holds (by name, or by id and data
// value with -states) with NEW empty: refused as it is, and filled in it
// does what the patterns it was made from do.
TEST(NumericMap, TheSkeletonOfCountRoundTrips) {
  const struct {
    const char *trace;
    std::vector<std::string> patterns;
    const char *first_rule;  // the skeleton's first rule as written
  } cases[] = {
      {"names", {"dirt", "lotr:tile.*Forge"}, "minecraft:dirt ->"},
      {"-states", {"stone", "cobblestone", "-states"}, "1:0 ->"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.trace);
    ScratchDir dir;
    const std::string w = copy_world(TEST_DATA_DIR "/forge-1.7.10", dir, "w");
    std::vector<std::string> args = {"count", w};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    args.push_back("-map-skeleton");
    const RunResult skeleton = chunkedit(args);
    ASSERT_EQ(skeleton.status, 0) << skeleton.err;
    EXPECT_NE(skeleton.out.find("\n" + std::string(c.first_rule)), std::string::npos)
        << skeleton.out;
    write_text(dir.file("map.txt"), skeleton.out);
    const RunResult refused = chunkedit({"replace", w, "-map", dir.file("map.txt")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(":4: rule "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("has no new block"), std::string::npos) << refused.err;

    // Filled in: every rule's block becomes 0, air.
    std::string filled;
    std::istringstream lines(skeleton.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t arrow = line.find("->");
      filled += arrow == std::string::npos ? line : line.insert(arrow + 2, " 0");
      filled += "\n";
    }
    write_text(dir.file("map.txt"), filled);
    const RunResult run = chunkedit({"replace", w, "-map", dir.file("map.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> recount = {"count", w};
    recount.insert(recount.end(), c.patterns.begin(), c.patterns.end());
    recount.push_back("-map-skeleton");
    const RunResult after = chunkedit(recount);
    EXPECT_EQ(after.out.find("->"), std::string::npos) << after.out;
  }
}

}  // namespace

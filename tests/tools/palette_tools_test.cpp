// count and replace on worlds of 1.13 and later through the chunkedit
// executable, on region files the game saved, checked block by block with the
// test's own reader: zlib, a minimal NBT walk and the packed indices unpacked
// bit by bit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunkedit_program.h"
#include "nbt_reader.h"
#include "region_reader.h"
#include "test_util.h"
#include "world_builder.h"

namespace {

// The chunk documents of a region file, by slot.
std::map<int, Tag> read_region(const std::string &path) {
  std::map<int, Tag> chunks;
  for (const auto &[slot, document] : region_documents(path))
    chunks[slot] = NbtReader(document).root();
  return chunks;
}

// Every block state named once: states are held as numbers.
class StateIds {
 public:
  int id(const std::string &state) {
    auto [it, added] = ids_.emplace(state, static_cast<int>(names_.size()));
    if (added) names_.push_back(state);
    return it->second;
  }
  const std::string &name(int id) const { return names_[static_cast<size_t>(id)]; }

 private:
  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> names_;
};

// "minecraft:oak_log[axis=y]": the name, then the properties by key.
std::string state_text(const Tag &entry) {
  std::string text = entry.find("Name")->text();
  const Tag *props = entry.find("Properties");
  if (props == nullptr || props->children.empty()) return text;
  std::vector<std::string> pairs;
  for (const auto &[k, v] : props->children) pairs.push_back(k + "=" + v.text());
  std::sort(pairs.begin(), pairs.end());
  text += "[";
  for (size_t i = 0; i < pairs.size(); ++i) text += (i ? "," : "") + pairs[i];
  return text + "]";
}

// Unpacks 4096 indices the slow way, one bit at a time, after checking the
// array's length against the game's rule.  Entries span longs below 2527.
std::vector<int> unpack(const std::vector<int64_t> &data, int entries, int32_t data_version) {
  int bits = 4;
  while ((1 << bits) < entries) ++bits;
  if (entries == 1 && data_version >= 2844) return std::vector<int>(4096, 0);
  const bool spanning = data_version < 2527;
  const int per_long = 64 / bits;
  const size_t expected =
      spanning ? 64 * static_cast<size_t>(bits) : (4096 + per_long - 1) / per_long;
  EXPECT_EQ(data.size(), expected) << "entries " << entries << ", DataVersion " << data_version;
  std::vector<int> indices(4096);
  if (data.size() != expected) return indices;
  int beyond_palette = 0;
  for (int i = 0; i < 4096; ++i) {
    int v = 0;
    for (int k = 0; k < bits; ++k) {
      const int bit = spanning ? i * bits + k : (i / per_long) * 64 + (i % per_long) * bits + k;
      v |= static_cast<int>((static_cast<uint64_t>(data[bit / 64]) >> (bit % 64)) & 1) << k;
    }
    beyond_palette += v >= entries;
    indices[i] = v < entries ? v : 0;
  }
  EXPECT_EQ(beyond_palette, 0) << "indices beyond a palette of " << entries;
  return indices;
}

// The sections of a chunk with block states, by Y, as state ids by block.
struct Chunk {
  Tag doc;
  int32_t data_version = -1;
  std::map<int, std::vector<int>> sections;
  std::map<int, std::vector<int>> indices;  // as stored, for the packing rules
  const Tag &holder() const { return data_version >= 2844 ? doc : *doc.find("Level"); }
};

Chunk read_chunk(Tag doc, StateIds *ids) {
  Chunk c;
  c.doc = std::move(doc);
  c.data_version = static_cast<int32_t>(c.doc.find("DataVersion")->number);
  const bool root = c.data_version >= 2844;
  const Tag *sections = c.holder().find(root ? "sections" : "Sections");
  for (const Tag &section : sections->items) {
    const Tag *states = root ? section.find("block_states") : &section;
    if (states == nullptr) continue;
    const Tag *palette = states->find(root ? "palette" : "Palette");
    const Tag *data = states->find(root ? "data" : "BlockStates");
    if (palette == nullptr || (!root && data == nullptr)) continue;
    static const std::vector<int64_t> none;
    const int y = static_cast<int>(section.find("Y")->number);
    c.indices[y] = unpack(data != nullptr ? data->numbers() : none,
                          static_cast<int>(palette->items.size()), c.data_version);
    std::vector<int> entry_ids;
    for (const Tag &entry : palette->items) entry_ids.push_back(ids->id(state_text(entry)));
    std::vector<int> &blocks = c.sections[y];
    for (int v : c.indices[y]) blocks.push_back(entry_ids[v]);
  }
  return c;
}

// Every chunk of the world's region/ folder, by "FILE:slot".
using WorldView = std::map<std::string, Chunk>;

WorldView read_world(const std::string &world, StateIds *ids) {
  WorldView view;
  for (const std::string &file : list_dir(world + "/region"))
    for (auto &[slot, doc] : read_region(world + "/region/" + file))
      view[file + ":" + std::to_string(slot)] = read_chunk(std::move(doc), ids);
  return view;
}

// The packing rule of a rebuilt section: entries in order of first use, none
// unused.
bool first_use_order(const std::vector<int> &indices) {
  int next = 0;
  std::vector<bool> seen;
  for (int v : indices) {
    if (v >= static_cast<int>(seen.size())) seen.resize(static_cast<size_t>(v) + 1);
    if (seen[v]) continue;
    if (v != next) return false;
    seen[v] = true;
    ++next;
  }
  return true;
}

// ------------------------------------------------------------ worlds and runs

// A level.dat of the given DataVersion.
Bytes level_dat(int32_t data_version) {
  using namespace nbtbytes;
  return gzip(compound("", {compound("Data", {tag(3, "DataVersion", int_payload(data_version)),
                                              tag(3, "version", int_payload(19133))})}));
}

// A copy of the fixture palette-worlds/name at dir/name; the debug worlds
// come without level.dat and get one of their DataVersion.
std::string copy_world(const ScratchDir &dir, const std::string &name) {
  const std::string world = dir.file(name);
  copy_tree(std::string(TEST_DATA_DIR) + "/palette-worlds/" + name, world);
  if (name == "debug-1.13") put_file(world, "level.dat", level_dat(1631));
  if (name == "debug-1.16") put_file(world, "level.dat", level_dat(2578));
  return world;
}

std::string name_of(const std::string &state) {
  return state.substr(0, state.find('['));
}

// The properties of a state text, by key.
std::map<std::string, std::string> properties_of(const std::string &state) {
  std::map<std::string, std::string> props;
  const size_t open = state.find('[');
  if (open == std::string::npos) return props;
  std::stringstream list(state.substr(open + 1, state.size() - open - 2));
  std::string pair;
  while (std::getline(list, pair, ',')) {
    const size_t eq = pair.find('=');
    props[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return props;
}

std::string with_properties(const std::string &name, const std::map<std::string, std::string> &p) {
  if (p.empty()) return name;
  std::string text = name + "[";
  bool first = true;
  for (const auto &[k, v] : p) {
    text += (first ? "" : ",") + k + "=" + v;
    first = false;
  }
  return text + "]";
}

// What a replace should have made of each state: the new state, or the same.
using Expectation = std::function<std::string(const std::string &state, int y)>;

// Compares before and after block by block, and every section the run
// changed against the packing rules.  Returns the number of blocks changed.
long check_world(const WorldView &before, const WorldView &after, const StateIds &ids,
                 const Expectation &expect) {
  long changed = 0;
  // The expectation is asked once per state and height, not once per block.
  std::unordered_map<uint64_t, std::string> wanted_at;
  EXPECT_EQ(before.size(), after.size());
  for (const auto &[key, chunk] : before) {
    SCOPED_TRACE(key);
    const Chunk &now = after.at(key);
    EXPECT_EQ(now.data_version, chunk.data_version);
    EXPECT_EQ(now.sections.size(), chunk.sections.size());
    for (const auto &[y, blocks] : chunk.sections) {
      const std::vector<int> &new_blocks = now.sections.at(y);
      bool section_changed = false;
      for (int i = 0; i < 4096; ++i) {
        const std::string &old_state = ids.name(blocks[i]);
        const int height = y * 16 + (i >> 8);
        const uint64_t state_at =
            uint64_t{static_cast<uint32_t>(blocks[i])} << 32 | static_cast<uint32_t>(height);
        auto known = wanted_at.find(state_at);
        if (known == wanted_at.end())
          known = wanted_at.emplace(state_at, expect(old_state, height)).first;
        const std::string &wanted = known->second;
        if (ids.name(new_blocks[i]) != wanted) {
          ADD_FAILURE() << "section " << y << " block " << i << ": " << old_state << " became "
                        << ids.name(new_blocks[i]) << ", not " << wanted;
          return changed;
        }
        section_changed |= new_blocks[i] != blocks[i];
        changed += new_blocks[i] != blocks[i];
      }
      if (section_changed) {
        EXPECT_TRUE(first_use_order(now.indices.at(y))) << "section " << y;
      }
    }
  }
  return changed;
}

Expectation unchanged() {
  return [](const std::string &s, int) { return s; };
}

// ------------------------------------------------------------ replace

TEST(PaletteReplace, DebugWorldsKeepEveryStateThroughARunThatMatchesNothing) {
  for (const char *name : {"debug-1.13", "debug-1.16"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    const std::string world = copy_world(dir, name);
    StateIds ids;
    const WorldView before = read_world(world, &ids);
    RunResult r = chunkedit({"replace", world, "somemod:gone", "stone"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(check_world(before, read_world(world, &ids), ids, unchanged()), 0);
  }
}

TEST(PaletteReplace, NewStatesKeepTheOldPropertiesTheNewBlockHas) {
  struct Case {
    const char *world;
    const char *old_blocks, *new_block;
    Expectation expect;
  };
  auto renamed = [](const std::string &from, const std::string &to) -> Expectation {
    return [=](const std::string &s, int) {
      return name_of(s) == from ? with_properties(to, properties_of(s)) : s;
    };
  };
  const Case cases[] = {
      {"debug-1.16", "oak_stairs", "spruce_stairs",
       renamed("minecraft:oak_stairs", "minecraft:spruce_stairs")},
      {"debug-1.13", "oak_stairs", "spruce_stairs",
       renamed("minecraft:oak_stairs", "minecraft:spruce_stairs")},
      {"debug-1.16", "oak_stairs", "spruce_stairs[facing=east]",
       [](const std::string &s, int) {
         if (name_of(s) != "minecraft:oak_stairs") return s;
         auto p = properties_of(s);
         p["facing"] = "east";
         return with_properties("minecraft:spruce_stairs", p);
       }},
      {"debug-1.16", "minecraft:oak_log[axis=y]", "stone",
       [](const std::string &s, int) {
         return s == "minecraft:oak_log[axis=y]" ? std::string("minecraft:stone") : s;
       }},
      {"debug-1.16", "oak_slab", "somemod:slab",
       [](const std::string &s, int) {
         return name_of(s) == "minecraft:oak_slab" ? std::string("somemod:slab") : s;
       }},
      // A slab's type and waterlogged carry over to a stair where it has them.
      {"debug-1.16", "oak_slab[type=bottom]", "oak_stairs",
       [](const std::string &s, int) {
         if (name_of(s) != "minecraft:oak_slab" || properties_of(s)["type"] != "bottom") return s;
         return "minecraft:oak_stairs[facing=north,half=bottom,shape=straight,waterlogged=" +
                properties_of(s)["waterlogged"] + "]";
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.world) + ": " + c.old_blocks + " -> " + c.new_block);
    ScratchDir dir;
    const std::string world = copy_world(dir, c.world);
    StateIds ids;
    const WorldView before = read_world(world, &ids);
    RunResult r = chunkedit({"replace", world, c.old_blocks, c.new_block});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(check_world(before, read_world(world, &ids), ids, c.expect), 0);
  }
}

TEST(PaletteReplace, AReplaceInA118WorldChangesExactlyTheBlocksInTheHeightRange) {
  ScratchDir dir;
  const std::string world = copy_world(dir, "world-1.18.1");
  StateIds ids;
  const WorldView before = read_world(world, &ids);
  RunResult r = chunkedit({"replace", world, "stone", "andesite", "-mn", "-10", "-mx", "40"});
  ASSERT_EQ(r.status, 0) << r.err;
  const WorldView after = read_world(world, &ids);
  const long changed = check_world(before, after, ids, [](const std::string &s, int y) {
    return s == "minecraft:stone" && y >= -10 && y <= 40 ? std::string("minecraft:andesite") : s;
  });
  EXPECT_GT(changed, 100000);
  // Stone and andesite light alike: light and heightmaps stay as they were.
  for (const auto &[key, chunk] : after) {
    const Tag &old_doc = before.at(key).doc;
    EXPECT_NE(chunk.doc.find("isLightOn"), nullptr) << key;
    EXPECT_EQ(chunk.doc.find("Heightmaps")->children.size(),
              old_doc.find("Heightmaps")->children.size());
  }
}

// A glob in OLD, -e and -ne is matched against each palette entry's name.
TEST(PaletteReplace, GlobsInNamesSelectTheBlocksTheirNamesMatch) {
  auto path_of = [](const std::string &s) { return name_of(s).substr(name_of(s).find(':') + 1); };
  struct Case {
    std::vector<std::string> args;  // after the world
    Expectation expect;
  };
  const Case cases[] = {
      {{"*:deepslate_*", "stone"},
       [&](const std::string &s, int) {
         return path_of(s).starts_with("deepslate_") ? std::string("minecraft:stone") : s;
       }},
      {{"minecraft:*_ore", "stone", "-ne", "gold_*"},
       [&](const std::string &s, int) {
         return path_of(s).ends_with("_ore") ? std::string("minecraft:stone") : s;
       }},
      {{"*_ore", "glass", "-mn", "0"},
       [&](const std::string &s, int y) {
         return path_of(s).ends_with("_ore") && y >= 0 ? std::string("minecraft:glass") : s;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    ScratchDir dir;
    const std::string world = copy_world(dir, "world-1.18.1");
    StateIds ids;
    const WorldView before = read_world(world, &ids);
    std::vector<std::string> args = {"replace", world};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = chunkedit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (args.size() > 4 && args[4] == "-ne") {
      // Chunks holding a block named gold_... are left alone entirely.
      const WorldView after = read_world(world, &ids);
      long changed = 0;
      for (const auto &[key, chunk] : before) {
        bool gold = false;
        for (const auto &[y, blocks] : chunk.sections)
          for (int b : blocks) gold |= ids.name(b).starts_with("minecraft:gold_");
        const Expectation keep = unchanged();
        WorldView one_before{{key, chunk}}, one_after{{key, after.at(key)}};
        changed += check_world(one_before, one_after, ids, gold ? keep : c.expect);
      }
      EXPECT_GT(changed, 0);
    } else {
      EXPECT_GT(check_world(before, read_world(world, &ids), ids, c.expect), 0);
    }
  }
}

// ------------------------------------------------------------ replace -map

void write_text(const std::string &path, const std::string &text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

// A map whose rules take no block a later rule's NEW made does what the same
// rules do one run at a time: each block changes by the first rule it meets.
TEST(PaletteMap, AMapDoesWhatItsRulesDoOneRunAtATime) {
  const std::vector<std::pair<std::string, std::string>> rules = {
      {"minecraft:*_log[axis=x]", "stone"},
      {"*:deepslate_*_ore", "deepslate"},
      {"*_ore", "andesite[]"},
      {"grass_block[snowy=false]", "dirt"},
      {"somemod:*", "air"},
      {"*:gravel", "glass"},
  };
  ScratchDir dir;
  const std::string original = copy_world(dir, "world-1.18.1");
  const std::string one_by_one = dir.file("one-by-one"), mapped = dir.file("mapped");
  copy_tree(original, one_by_one);
  copy_tree(original, mapped);
  // Saved by an editor that marks UTF-8 and ends lines with CR LF.
  std::string map = "\xEF\xBB\xBF# what the mod left\r\n\r\n";
  for (size_t i = 0; i < rules.size(); ++i) {
    const auto &[old_blocks, new_block] = rules[i];
    RunResult r = chunkedit({"replace", one_by_one, old_blocks, new_block, "-mn", "-20"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both spellings, with and without the arrow, and trailing comments.
    map += old_blocks + (i % 2 ? "  " : " -> ") + new_block + "   # rule " + std::to_string(i) +
           "\r\n";
  }
  write_text(dir.file("map.txt"), map);
  RunResult r = chunkedit({"replace", mapped, "-map", dir.file("map.txt"), "-mn", "-20"});
  ASSERT_EQ(r.status, 0) << r.err;
  StateIds ids;
  const WorldView before = read_world(original, &ids);
  const WorldView expected = read_world(one_by_one, &ids);
  long differ = 0;
  for (const auto &[key, chunk] : before)
    for (const auto &[y, blocks] : chunk.sections)
      for (int i = 0; i < 4096; ++i) differ += blocks[i] != expected.at(key).sections.at(y)[i];
  EXPECT_GT(differ, 100000);
  EXPECT_EQ(check_world(expected, read_world(mapped, &ids), ids, unchanged()), 0);
}

// -p draws once per visited position whatever the rule, as for one pair: a
// map of two rules left to chance does what the two pairs do in one run of
// a glob that takes both.
TEST(PaletteMap, ByChanceAMapDrawsAsOnePairDoes) {
  ScratchDir dir;
  const std::string original = copy_world(dir, "world-1.18.1");
  const std::string paired = dir.file("paired"), mapped = dir.file("mapped");
  copy_tree(original, paired);
  copy_tree(original, mapped);
  const std::vector<std::string> chance = {"-p", "0.3", "-seed", "77", "-bb", "1", "1", "2", "2"};
  std::vector<std::string> pair = {"replace", paired, "*:*ite", "gravel"};
  pair.insert(pair.end(), chance.begin(), chance.end());
  RunResult r = chunkedit(pair);
  ASSERT_EQ(r.status, 0) << r.err;
  write_text(dir.file("map.txt"), "andesite gravel\n*:*ite -> gravel\n");
  std::vector<std::string> map = {"replace", mapped, "-map", dir.file("map.txt")};
  map.insert(map.end(), chance.begin(), chance.end());
  r = chunkedit(map);
  ASSERT_EQ(r.status, 0) << r.err;
  StateIds ids;
  const WorldView before = read_world(original, &ids);
  const WorldView expected = read_world(paired, &ids);
  long differ = 0;
  for (const auto &[key, chunk] : before)
    for (const auto &[y, blocks] : chunk.sections)
      for (int i = 0; i < 4096; ++i) differ += blocks[i] != expected.at(key).sections.at(y)[i];
  EXPECT_GT(differ, 1000);
  EXPECT_EQ(check_world(expected, read_world(mapped, &ids), ids, unchanged()), 0);
}

// Where a later rule's OLD takes what an earlier rule made, the map still
// changes each block at most once, by the first rule that matches it; the
// map may come on standard input.
TEST(PaletteMap, TheFirstRuleThatMatchesDecidesABlock) {
  ScratchDir dir;
  const std::string world = copy_world(dir, "world-1.18.1");
  StateIds ids;
  const WorldView before = read_world(world, &ids);
  write_text(dir.file("map.txt"),
             "stone -> andesite\nandesite -> granite\n*_ore -> stone\ncopper_ore -> air\n");
  RunResult r = chunkedit({"replace", world, "-map", "-"}, [&] {
    const int fd = ::open(dir.file("map.txt").c_str(), O_RDONLY);
    ::dup2(fd, 0);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(check_world(before, read_world(world, &ids), ids,
                        [](const std::string &s, int) -> std::string {
                          if (s == "minecraft:stone") return "minecraft:andesite";
                          if (s == "minecraft:andesite") return "minecraft:granite";
                          if (name_of(s).ends_with("_ore")) return "minecraft:stone";
                          return s;
                        }),
            0);
}

// The dry run's summary says what each rule changed, and the rules add up to
// the blocks changed.
TEST(PaletteMap, TheDryRunCountsBlocksPerRule) {
  ScratchDir dir;
  const std::string world = copy_world(dir, "world-1.18.1");
  StateIds ids;
  const WorldView before = read_world(world, &ids);
  std::map<std::string, uint64_t> expected;  // by rule
  for (const auto &[key, chunk] : before) {
    for (const auto &[y, blocks] : chunk.sections) {
      for (int b : blocks) {
        const std::string name = name_of(ids.name(b));
        if (name.starts_with("minecraft:deepslate_") && name.ends_with("_ore")) {
          ++expected["2: rule *:deepslate_*_ore -> deepslate"];
        } else if (name.ends_with("_ore")) {
          ++expected["3: rule *_ore stone"];
        }
      }
    }
  }
  const std::string path = dir.file("map.txt");
  write_text(path, "somemod:* -> air\n*:deepslate_*_ore -> deepslate\n*_ore stone\n");
  RunResult r = chunkedit({"replace", world, "-map", path, "-n"});
  ASSERT_EQ(r.status, 0) << r.err;
  const uint64_t total = expected.begin()->second + std::next(expected.begin())->second;
  std::string said = "Blocks changed per rule:\n";
  for (const auto &[rule, n] : expected)
    said += "  " + path + ":" + rule + ": " + std::to_string(n) + "\n";
  said += "  rules that changed no block: 1\n";
  EXPECT_NE(r.err.find(std::to_string(total) + " blocks changed\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" chunks/s\n" + said), std::string::npos) << r.err;
}

TEST(PaletteMap, ABadRuleStopsTheRunNamingTheFileAndTheLine) {
  struct Case {
    const char *map;
    const char *message;  // all of standard error, after the map's path
  };
  const Case cases[] = {
      {"stone andesite\n\n# fine so far\nstonee -> andesite\n",
       ":4: rule stonee -> andesite: Unknown block minecraft:stonee in 1.18.1 (did you mean "
       "minecraft:stone?)\n"},
      {"stone ->   # 12 blocks\n",
       ":1: rule stone -> has no new block: write the block that takes the place of stone after "
       "the arrow\n"},
      {"stone\n", ":1: rule stone has no new block: write OLD NEW or OLD -> NEW\n"},
      {"stone andesite granite\n",
       ":1: rule stone andesite granite is no rule: write one OLD and one NEW, OLD NEW or OLD -> "
       "NEW\n"},
      {"*_oer air\n", ":1: rule *_oer air: Block minecraft:*_oer matches no block of 1.18.1\n"},
      {"stone *_ore\n",
       ":1: rule stone *_ore: Malformed block pattern *_ore: the new block is one block state, "
       "not a glob of many\n"},
      {"oak_log[axis=y] oak_log[axis = w]\n",
       ":1: rule oak_log[axis=y] oak_log[axis = w]: Property axis of minecraft:oak_log has no "
       "value w (did you mean x?)\n"},
  };
  ScratchDir dir;
  const std::string world = copy_world(dir, "world-1.18.1");
  const Files before = read_files(world);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.map);
    write_text(dir.file("map.txt"), c.map);
    RunResult r = chunkedit({"replace", world, "-map", dir.file("map.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir.file("map.txt") + c.message);
  }
  write_text(dir.file("empty.txt"), "# nothing\n\n");
  RunResult empty = chunkedit({"replace", world, "-map", dir.file("empty.txt")});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "The map " + dir.file("empty.txt") + " holds no rule\n");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"replace", world, "stone", "-map", dir.file("map.txt")},
        {"replace", world, "stone", "air", "-map", dir.file("map.txt")}}) {
    RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-map takes the place of the two blocks: give replace WORLD -map FILE\n");
  }
  EXPECT_EQ(read_files(world), before);
}

// count's skeleton lists what the world holds as rules with NEW empty: the
// map is refused until it is filled in, and filled in does what the one
// pattern the skeleton was made from does.
TEST(PaletteMap, TheSkeletonOfCountRoundTrips) {
  for (bool states : {false, true}) {
    SCOPED_TRACE(states ? "-states" : "names");
    ScratchDir dir;
    const std::string world = copy_world(dir, "world-1.18.1");
    const std::string single = dir.file("single");
    copy_tree(world, single);
    std::vector<std::string> args = {"count", world, "*_ore", "*:*_log", "-map-skeleton"};
    if (states) args.push_back("-states");
    RunResult skeleton = chunkedit(args);
    ASSERT_EQ(skeleton.status, 0) << skeleton.err;
    EXPECT_NE(skeleton.out.find("\nminecraft:coal_ore ->"), std::string::npos) << skeleton.out;
    EXPECT_NE(
        skeleton.out.find(states ? "\nminecraft:oak_log[axis=x] ->" : "\nminecraft:oak_log -> "),
        std::string::npos)
        << skeleton.out;
    const std::string path = dir.file("map.txt");
    write_text(path, skeleton.out);
    RunResult empty = chunkedit({"replace", world, "-map", path});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err.find(path + ":4: rule minecraft:"), 0u) << empty.err;
    EXPECT_NE(empty.err.find(" has no new block"), std::string::npos) << empty.err;

    std::string filled;
    std::istringstream lines(skeleton.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t arrow = line.find(" ->");
      filled += (arrow == std::string::npos ? line : line.insert(arrow + 3, " gravel")) + "\n";
    }
    write_text(path, filled);
    RunResult mapped = chunkedit({"replace", world, "-map", path});
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    for (const char *pattern : {"*_ore", "*:*_log"}) {
      RunResult r = chunkedit({"replace", single, pattern, "gravel"});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    StateIds ids;
    const WorldView expected = read_world(single, &ids);
    EXPECT_EQ(check_world(expected, read_world(world, &ids), ids, unchanged()), 0);
  }
}

// The flags and arrays the game lights a chunk by, as found in it.
struct LightState {
  bool light_on;
  size_t heightmaps;
  size_t light_arrays;
  bool operator==(const LightState &) const = default;
};

LightState light_state(const Chunk &c) {
  LightState s{c.holder().find("isLightOn") != nullptr, 0, 0};
  if (const Tag *h = c.holder().find("Heightmaps")) s.heightmaps = h->children.size();
  const Tag *sections = c.holder().find(c.data_version >= 2844 ? "sections" : "Sections");
  for (const Tag &section : sections->items)
    s.light_arrays +=
        (section.find("BlockLight") != nullptr) + (section.find("SkyLight") != nullptr);
  return s;
}

TEST(PaletteReplace, ABlockThatLightsDifferentlyMakesTheGameRelightItsChunk) {
  struct Case {
    const char *world;
    const char *old_blocks, *new_block;
    const char *chunk;  // -bb, one chunk
    bool relit;
  };
  const Case cases[] = {
      {"world-1.18.1", "stone", "andesite", "3", false},
      {"world-1.18.1", "stone", "glass", "3", true},
      {"world-1.18.1", "stone", "air", "3", true},
      // 1.13 knows no isLightOn: its light stays until a later game lights it.
      {"debug-1.13", "stone", "glass", "1", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.world) + ": " + c.old_blocks + " -> " + c.new_block);
    ScratchDir dir;
    const std::string world = copy_world(dir, c.world);
    StateIds ids;
    const WorldView before = read_world(world, &ids);
    RunResult r = chunkedit(
        {"replace", world, c.old_blocks, c.new_block, "-bb", c.chunk, c.chunk, c.chunk, c.chunk});
    ASSERT_EQ(r.status, 0) << r.err;
    const WorldView after = read_world(world, &ids);
    const int x = std::stoi(c.chunk);
    for (const auto &[key, chunk] : after) {
      const Tag &level = chunk.holder();
      const bool edited = level.find("xPos")->number == x && level.find("zPos")->number == x;
      const LightState was = light_state(before.at(key)), now = light_state(chunk);
      if (edited && c.relit) {
        EXPECT_EQ(now, (LightState{false, 0, 0})) << key;
        EXPECT_NE(was, now) << key;
      } else {
        EXPECT_EQ(now, was) << key;
      }
    }
  }
}

TEST(PaletteReplace, BlockEntitiesGoWhereTheBlockNameChanges) {
  struct Case {
    const char *new_block;
    bool chests_kept;
  };
  const Case cases[] = {{"barrel", false}, {"chest[facing=east]", true}};
  auto entities = [](const WorldView &view, const std::string &id) {
    std::multiset<std::vector<int64_t>> found;
    for (const auto &[key, chunk] : view)
      for (const Tag &e : chunk.doc.find("block_entities")->items)
        if (e.find("id")->text() == id)
          found.insert({e.find("x")->number, e.find("y")->number, e.find("z")->number});
    return found;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.new_block);
    ScratchDir dir;
    const std::string world = copy_world(dir, "world-1.18.1");
    StateIds ids;
    const WorldView before = read_world(world, &ids);
    ASSERT_FALSE(entities(before, "minecraft:chest").empty());
    RunResult r = chunkedit({"replace", world, "chest", c.new_block});
    ASSERT_EQ(r.status, 0) << r.err;
    const WorldView after = read_world(world, &ids);
    EXPECT_EQ(entities(after, "minecraft:chest"), c.chests_kept
                                                      ? entities(before, "minecraft:chest")
                                                      : std::multiset<std::vector<int64_t>>{});
    EXPECT_EQ(entities(after, "minecraft:mob_spawner"), entities(before, "minecraft:mob_spawner"));
  }
}

// The program's random source, restated: a seeded run must give the same
// blocks on every machine.
struct Lcg {
  uint32_t next;
  int draw() {
    next = next * 1103515245u + 12345u;
    return static_cast<int>((next >> 16) & 0x7FFF);
  }
};

TEST(PaletteReplace, ByChanceDrawsOncePerStoredPositionHeightFirstAtEveryJobCount) {
  ScratchDir dir;
  const std::string original = copy_world(dir, "world-1.18.1");
  StateIds ids;
  const WorldView before = read_world(original, &ids);
  std::vector<WorldView> results;
  for (const char *jobs : {"1", "2", "8"}) {
    const std::string world = dir.file(std::string("j") + jobs);
    copy_tree(original, world);
    RunResult r = chunkedit({"replace", world, "stone", "andesite", "-p", "0.3", "-seed", "77",
                             "-j", jobs, "-bb", "2", "2", "2", "2", "-vv"});
    ASSERT_EQ(r.status, 0) << r.err;
    results.push_back(read_world(world, &ids));

    // The draws of chunk (2, 2), restated: heights ascending over the
    // sections that hold blocks, then x, then z.
    std::string reported;
    for (const auto &[key, chunk] : before) {
      if (chunk.doc.find("xPos")->number != 2 || chunk.doc.find("zPos")->number != 2) continue;
      const std::vector<int> *section = nullptr;
      Lcg random{77};
      std::map<int, std::vector<int>> expected = chunk.sections;
      for (const auto &[sy, blocks] : chunk.sections) {
        for (int y = sy * 16; y < sy * 16 + 16; ++y) {
          for (int x = 0; x < 16; ++x) {
            for (int z = 0; z < 16; ++z) {
              const auto c = static_cast<float>(random.draw() % 1000 / 1000.0);
              const int i = (y & 15) << 8 | z << 4 | x;
              if (c > 0.3f || ids.name(blocks[i]) != "minecraft:stone") continue;
              expected[sy][i] = ids.id("minecraft:andesite");
              reported += "Replaced block at " + std::to_string(x) + "," + std::to_string(y) + "," +
                          std::to_string(z) + "\n";
            }
          }
        }
        section = &blocks;
      }
      ASSERT_NE(section, nullptr);
      EXPECT_EQ(results.back().at(key).sections, expected);
    }
    std::string printed;
    std::stringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Replaced", 0) == 0) printed += line + "\n";
    EXPECT_EQ(printed, reported);
  }
  for (const WorldView &v : results) {
    for (const auto &[key, chunk] : v) EXPECT_EQ(chunk.sections, results[0].at(key).sections);
  }
}

TEST(PaletteReplace, FiltersTakePatternsAndNameThemInMessages) {
  ScratchDir dir;
  const std::string world = copy_world(dir, "world-1.18.1");
  StateIds ids;
  const WorldView before = read_world(world, &ids);
  std::set<std::string> with_chest;
  for (const auto &[key, chunk] : before)
    for (const auto &[y, blocks] : chunk.sections)
      for (int b : blocks)
        if (name_of(ids.name(b)) == "minecraft:chest") with_chest.insert(key);
  ASSERT_FALSE(with_chest.empty());
  struct Case {
    const char *filter;
    bool edits_chests;  // the chunks edited: those with a chest, or those without
    const char *message;
  };
  const Case cases[] = {
      {"-e", true, "Required block minecraft:chest not found, skipping chunk"},
      {"-ne", false, "instances of forbiddon block minecraft:chest, skipping chunk"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filter);
    const std::string copy = dir.file(std::string("w") + c.filter);
    copy_tree(world, copy);
    RunResult r =
        chunkedit({"replace", copy, "stone", "andesite", c.filter, "minecraft:chest", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Every chunk holds stone: the chunks the filter let pass are those that changed.
    for (const auto &[key, chunk] : read_world(copy, &ids))
      EXPECT_EQ(chunk.sections != before.at(key).sections,
                (with_chest.count(key) > 0) == c.edits_chests)
          << key;
  }
}

// ------------------------------------------------------------ count

// The census's table as printed: blocks and chunks by row.
std::map<std::string, std::pair<uint64_t, uint64_t>> census_rows(const std::string &out) {
  std::map<std::string, std::pair<uint64_t, uint64_t>> rows;
  std::stringstream lines(out);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line) && !line.empty()) {
    std::stringstream fields(line);
    std::string name;
    uint64_t blocks, chunks;
    fields >> name >> blocks >> chunks;
    rows[name] = {blocks, chunks};
  }
  return rows;
}

TEST(PaletteCount, A12111WorldIsCountedByNameAndByStateOverEveryStoredSection) {
  ScratchDir dir;
  const std::string world = copy_world(dir, "world-1.21.11");
  StateIds ids;
  const WorldView view = read_world(world, &ids);
  for (bool states : {false, true}) {
    SCOPED_TRACE(states ? "-states" : "names");
    std::map<std::string, std::pair<uint64_t, uint64_t>> expected;
    for (const auto &[key, chunk] : view) {
      std::set<std::string> held;
      for (const auto &[y, blocks] : chunk.sections) {
        for (int b : blocks) {
          const std::string row = states ? ids.name(b) : name_of(ids.name(b));
          ++expected[row].first;
          held.insert(row);
        }
      }
      for (const std::string &row : held) ++expected[row].second;
    }
    std::vector<std::string> args = {"count", world};
    if (states) args.push_back("-states");
    RunResult r = chunkedit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(census_rows(r.out), expected);
    EXPECT_NE(r.out.find("\n118 chunks counted, 0 skipped, 0 malformed\n"), std::string::npos);
  }
}

TEST(PaletteCount, PatternsSelectTheRowsAndHeightsFollowTheWorld) {
  ScratchDir dir;
  const std::string world = copy_world(dir, "world-1.18.1");
  StateIds ids;
  const WorldView view = read_world(world, &ids);
  std::map<int, uint64_t> diamonds;  // by band
  uint64_t ores = 0;
  for (const auto &[key, chunk] : view) {
    for (const auto &[sy, blocks] : chunk.sections) {
      for (int i = 0; i < 4096; ++i) {
        const std::string name = name_of(ids.name(blocks[i]));
        const int y = sy * 16 + (i >> 8);
        if (name == "minecraft:deepslate_diamond_ore" && y >= -60) ++diamonds[y >> 3];
        if (name == "minecraft:deepslate_diamond_ore" && y >= -60) ++ores;
      }
    }
  }
  RunResult r =
      chunkedit({"count", world, "deepslate_diamond_ore", "somemod:*", "-heights", "-mn", "-60"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = census_rows(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows.at("minecraft:deepslate_diamond_ore").first, ores);
  EXPECT_EQ(rows.at("somemod:*"), (std::pair<uint64_t, uint64_t>{0, 0}));
  // Bands from -60 up to the top of the world's sections, 319.
  std::string profile = "\nHeights of minecraft:deepslate_diamond_ore:\n";
  for (int b = -60 >> 3; b <= 319 >> 3; ++b) {
    char line[64];
    std::snprintf(line, sizeof line, "%5d-%-5d %14llu\n", std::max(b * 8, -60), b * 8 + 7,
                  static_cast<unsigned long long>(diamonds[b]));
    profile += line;
  }
  EXPECT_NE(r.out.find(profile), std::string::npos) << r.out;
}

TEST(PaletteCount, AGlobListsEveryNameItMatches) {
  ScratchDir dir;
  const std::string world = copy_world(dir, "world-1.18.1");
  StateIds ids;
  const WorldView view = read_world(world, &ids);
  std::map<std::string, uint64_t> expected;
  for (const auto &[key, chunk] : view)
    for (const auto &[y, blocks] : chunk.sections)
      for (int b : blocks)
        if (name_of(ids.name(b)).ends_with("gold_ore")) ++expected[name_of(ids.name(b))];
  ASSERT_EQ(expected.size(), 2u);
  RunResult r = chunkedit({"count", world, "*:*gold_ore"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, uint64_t> counted;
  for (const auto &[name, row] : census_rows(r.out)) counted[name] = row.first;
  EXPECT_EQ(counted, expected);
}

// ------------------------------------------------------------ the command line

TEST(PaletteCommandLine, WhatMeansNothingInTheseWorldsStopsTheRunBeforeAnythingIsTouched) {
  struct Case {
    std::vector<std::string> args;  // the world goes second
    const char *message;            // part of standard error
  };
  const Case cases[] = {
      {{"replace", "1", "stone"}, "Block 1 is a number"},
      {{"replace", "stone", "4"}, "Block 4 is a number"},
      {{"count", "stone", "1"}, "Block 1 is a number"},
      {{"replace", "stone", "andesite", "-e", "16"}, "Block 16 is a number"},
      {{"replace", "stone", "andesite", "-d", "3"}, "-d sets numeric data values"},
      {{"oregen", "16"}, "Block 16 is a number"},
      {{"replace", "stone", "somemod:*"}, "somemod:*"},
      {{"replace", "stonee", "andesite"}, "minecraft:stone"},
      {{"replace", "oak_log[axiz=y]", "stone"}, "axiz"},
      {{"count", "minecraft:stone["}, "minecraft:stone["},
      {{"replace", "stone", "andesite", "-ne", "oak_log[axis=w]"}, "no value w"},
      {{"replace", "*_oer", "stone"}, "Block minecraft:*_oer matches no block of"},
      {{"replace", "stone", "*_ore"}, "not a glob of many"},
      {{"count", "*_log[axiz=y]"}, "axiz"},
  };
  ScratchDir dir;
  const std::string world = copy_world(dir, "world-1.18.1");
  const Files before = read_files(world);
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, world);
    SCOPED_TRACE(args[0] + " " + args[2]);
    RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_files(world), before);
}

// A block replace's OLD, -e or -ne names that no chunk looked into holds is
// said once at the end, the exit status as it was; in a world of numeric ids
// a replace left to chance finds OLD also where no draw let it take part.
TEST(PaletteCommandLine, WhatMatchedNoBlockIsSaidAtTheEnd) {
  struct Case {
    std::string world;  // a palette world's name, or a path
    std::vector<std::string> args;
    std::vector<std::string> unmatched;  // in the order said
  };
  const std::string anvil = TEST_DATA_DIR "/anvil-world";
  const Case cases[] = {
      {"world-1.18.1", {"replace", "creat:*", "stone"}, {"creat:*"}},
      {"world-1.18.1", {"replace", "stone", "andesite"}, {}},
      {"world-1.18.1", {"replace", "emerald_block", "andesite"}, {"minecraft:emerald_block"}},
      // Every chunk is skipped: OLD was looked for in none.
      {"world-1.18.1", {"replace", "stone", "andesite", "-e", "somemod:*"}, {"-e somemod:*"}},
      {"world-1.18.1", {"replace", "stone", "andesite", "-ne", "creat:*"}, {"-ne creat:*"}},
      {"world-1.18.1", {"count", "stone", "-e", "creat:*"}, {"-e creat:*"}},
      {anvil, {"replace", "1", "4", "-p", "0"}, {}},
      {anvil, {"replace", "200", "4", "-p", "1"}, {"200"}},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    const bool named = c.world != anvil;
    const std::string world = named ? copy_world(dir, c.world) : c.world;
    args.insert(args.begin() + 1, world);
    if (args[0] != "count") args.push_back("-n");
    SCOPED_TRACE(args[2] + " " + args[3]);
    const RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string said;
    for (const std::string &u : c.unmatched)
      said += u + " matched no block; check the " + (named ? "name" : "id") +
              " with 'chunkedit count " + world + "'\n";
    // After the summary of the dry run; the census has nothing else to say.
    const size_t summary_end = r.err.find(" chunks/s\n");
    const std::string tail = args[0] == "count" ? r.err
                             : summary_end == std::string::npos
                                 ? r.err
                                 : r.err.substr(summary_end + std::string(" chunks/s\n").size());
    EXPECT_EQ(tail, said) << r.err;
    if (named) std::filesystem::remove_all(world);
  }
}

TEST(PaletteCommandLine, NamesOfTheWorldsVersionOrOfTheNewestAreTaken) {
  ScratchDir dir;
  const std::string world = copy_world(dir, "world-1.18.1");
  StateIds ids;
  const WorldView before = read_world(world, &ids);
  // grass is the 1.18.1 name, short_grass the newest one.
  for (const char *name : {"grass", "short_grass"}) {
    RunResult r = chunkedit({"count", world, name});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
  // A NEW that the world's own version (level.dat's) lacks cannot go into
  // any of its chunks: the run stops before it touches anything.
  const Files files = read_files(world);
  RunResult r = chunkedit({"replace", world, "grass", "short_grass", "-bb", "3", "3", "3", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Unknown block minecraft:short_grass in 1.18.1: it is a block of 1.20.3 to 26.1; "
            "level.dat says the world is of 1.18.1 (DataVersion 2865), whose game would read it "
            "as air: give a block of that version\n");
  EXPECT_EQ(read_files(world), files);

  // A world opened in 1.21 since, whose chunks are still of 1.18.1: each
  // chunk whose version does not know NEW is left alone and named, and the
  // end of the run gives their number once.
  put_file(world, "level.dat", level_dat(3953));
  r = chunkedit({"replace", world, "dirt", "short_grass", "-bb", "3", "3", "3", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *chunk : {"region/r.0.0.mca:3,3", "region/r.0.0.mca:3,4"}) {
    EXPECT_NE(r.err.find("minecraft:short_grass is no block state of the game version that saved "
                         "this chunk (1.18.1, DataVersion 2865), leaving chunk " +
                         std::string(chunk) + " alone\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(r.err.ends_with(
      "World updated\n2 chunks were left alone: the game version that saved them has no "
      "minecraft:short_grass\n"))
      << r.err;
  EXPECT_EQ(check_world(before, read_world(world, &ids), ids, unchanged()), 0);
}

// A copy of a world's region folders without level.dat, as servers back them
// up, is a palette world by its chunks: each is read by its own DataVersion,
// names are those of the newest version, and one line says the world's
// version is unknown.
TEST(PaletteCommandLine, AWorldWithoutLevelDatIsReadByEachChunksOwnVersion) {
  ScratchDir dir;
  const std::string original = copy_world(dir, "world-1.18.1");
  const std::string world = dir.file("backup");
  copy_tree(original, world);
  ASSERT_EQ(std::remove((world + "/level.dat").c_str()), 0);
  const std::string unknown = world +
                              " has no level.dat that can be read, so the world's game version is "
                              "unknown: each chunk is read by its own DataVersion, and block names "
                              "are checked against those of ";
  auto says_unknown_once = [&](const std::string &err) {
    return err.rfind(unknown, 0) == 0 && err.find(unknown, 1) == std::string::npos;
  };
  const std::vector<std::string> census = {"stone", "short_grass", "deepslate_iron_ore"};
  std::vector<std::string> args = {"count", original};
  args.insert(args.end(), census.begin(), census.end());
  const RunResult expected = chunkedit(args);
  ASSERT_EQ(expected.status, 0) << expected.err;
  args[1] = world;
  RunResult r = chunkedit(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected.out);
  EXPECT_NE(r.out.find(" 0 malformed"), std::string::npos) << r.out;
  EXPECT_TRUE(says_unknown_once(r.err)) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  StateIds ids;
  const WorldView before = read_world(world, &ids);
  r = chunkedit({"replace", world, "stone", "andesite", "-mn", "-10", "-mx", "40"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(says_unknown_once(r.err)) << r.err;
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Processing...\nWorld updated\n");
  const long changed =
      check_world(before, read_world(world, &ids), ids, [](const std::string &s, int y) {
        return s == "minecraft:stone" && y >= -10 && y <= 40 ? std::string("minecraft:andesite")
                                                             : s;
      });
  EXPECT_GT(changed, 100000);
}

// ------------------------------------------------------------ chunks left alone

Bytes long_array_payload(const std::vector<uint64_t> &longs) {
  Bytes out = nbtbytes::int_payload(static_cast<int32_t>(longs.size()));
  for (uint64_t v : longs)
    for (int shift = 56; shift >= 0; shift -= 8)
      out.push_back(static_cast<unsigned char>(v >> shift));
  return out;
}

// A chunk of 1.18 and later at (x, 0): sections of stone and dirt, or of the
// two blocks of palette, (4 bits, 16 to a long) whose packed indices are data,
// at each Y of block_ys, and a section of light alone (no block states) at
// each Y of light_ys; data_version < 0 leaves the DataVersion out.
Bytes palette_chunk(int32_t data_version, int32_t x, const std::vector<uint64_t> &data,
                    const std::vector<int> &block_ys = {0}, const std::vector<int> &light_ys = {},
                    const std::vector<std::string> &palette = {"minecraft:stone",
                                                               "minecraft:dirt"}) {
  using namespace nbtbytes;
  auto state = [](const std::string &name) {
    return compound_payload({tag(8, "Name", string_payload(name))});
  };
  std::vector<Bytes> sections;
  for (int y : block_ys) {
    sections.push_back(compound_payload(
        {tag(1, "Y", Bytes{static_cast<unsigned char>(y)}),
         compound(
             "block_states",
             {tag(9, "palette", list_payload(10, {state(palette.at(0)), state(palette.at(1))})),
              tag(12, "data", long_array_payload(data))})}));
  }
  for (int y : light_ys) {
    sections.push_back(compound_payload({tag(1, "Y", Bytes{static_cast<unsigned char>(y)}),
                                         byte_array("SkyLight", Bytes(2048, 0xFF))}));
  }
  std::vector<Bytes> root = {tag(3, "xPos", int_payload(x)),
                             tag(3, "zPos", int_payload(0)),
                             tag(3, "yPos", int_payload(0)),
                             tag(8, "Status", string_payload("minecraft:full")),
                             tag(9, "sections", list_payload(10, sections)),
                             tag(9, "block_entities", empty_list_payload(10))};
  if (data_version >= 0) root.push_back(tag(3, "DataVersion", int_payload(data_version)));
  return compound("", root);
}

TEST(PaletteChunks, ChunksOfOtherLayoutsOrMalformedAreReportedAndLeftAlone) {
  const std::vector<uint64_t> halves(256, 0x1111111100000000u);  // dirt above stone, by row
  std::vector<uint64_t> beyond = halves;
  beyond[17] = 0x5;  // an index past the palette of two
  struct Case {
    Bytes document;
    const char *message;  // null: an ordinary chunk, edited
  };
  const Case cases[] = {
      {palette_chunk(2865, 0, halves), nullptr},
      {palette_chunk(-1, 1, halves),
       "Chunk region/r.0.0.mca:1,0 has no DataVersion, leaving it alone"},
      {palette_chunk(1343, 2, halves),
       "Chunk region/r.0.0.mca:2,0 was saved before 1.13 (DataVersion 1343), leaving it alone"},
      {palette_chunk(2700, 3, halves), "Chunk region/r.0.0.mca:3,0 was saved by a snapshot"},
      {palette_chunk(2865, 4, std::vector<uint64_t>(255, 0)),
       "Malformed chunk detected: region/r.0.0.mca:4,0"},
      {palette_chunk(2865, 5, beyond), "lies beyond its palette, leaving the chunk alone"},
  };
  ScratchDir dir;
  const std::string world = dir.file("w");
  std::vector<Bytes> documents;
  for (const Case &c : cases) documents.push_back(c.document);
  put_file(world, "level.dat", level_dat(2865));
  put_file(world, "region/r.0.0.mca", region_of(documents));

  RunResult r = chunkedit({"count", world, "stone"});
  for (const Case &c : cases)
    if (c.message != nullptr) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }

  r = chunkedit({"replace", world, "stone", "dirt"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const Case &c : cases)
    if (c.message != nullptr) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  const Bytes region = read_file(world + "/region/r.0.0.mca");
  for (size_t slot = 0; slot < std::size(cases); ++slot) {
    SCOPED_TRACE(slot);
    const size_t offset = (get_u32(region, 4 * slot) >> 8) * size_t{4096};
    std::optional<Bytes> doc =
        inflate_with_zlib(&region[offset + 5], get_u32(region, offset) - 1, 15);
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc == cases[slot].document, cases[slot].message != nullptr);
  }
}

}  // namespace

namespace {

TEST(PaletteChunks, ByChanceDrawsNothingForSectionsWithoutBlocks) {
  // Block sections at Y -1 and 1, light alone at 0 and 2: the draws run over
  // heights -16..-1, then 16..31.
  const std::vector<uint64_t> halves(256, 0x1111111100000000u);
  ScratchDir dir;
  const std::string world = dir.file("w");
  put_file(world, "level.dat", level_dat(2865));
  put_file(world, "region/r.0.0.mca", region_of({palette_chunk(2865, 0, halves, {-1, 1}, {0, 2})}));
  StateIds ids;
  const Chunk before = read_chunk(read_region(world + "/region/r.0.0.mca").at(0), &ids);
  RunResult r = chunkedit({"replace", world, "stone", "dirt", "-p", "0.5", "-seed", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Chunk after = read_chunk(read_region(world + "/region/r.0.0.mca").at(0), &ids);

  std::map<int, std::vector<int>> expected = before.sections;
  Lcg random{3};
  for (int y : {-16, -15, -14, -13, -12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1,
                16,  17,  18,  19,  20,  21,  22,  23, 24, 25, 26, 27, 28, 29, 30, 31}) {
    for (int x = 0; x < 16; ++x) {
      for (int z = 0; z < 16; ++z) {
        const auto c = static_cast<float>(random.draw() % 1000 / 1000.0);
        const int i = (y & 15) << 8 | z << 4 | x;
        if (c <= 0.5f && x < 8) expected[y >> 4][i] = ids.id("minecraft:dirt");
      }
    }
  }
  EXPECT_EQ(after.sections, expected);
  EXPECT_NE(after.sections, before.sections);
}

// A level.dat of DataVersion 2865 as Forge of 1.13 and later writes it: the
// block registry, ids in order, under fml.Registries."minecraft:block".
Bytes forge_level_dat(const std::vector<std::string> &blocks) {
  using namespace nbtbytes;
  std::vector<Bytes> entries;
  for (const std::string &name : blocks)
    entries.push_back(
        compound_payload({tag(8, "K", string_payload(name)),
                          tag(3, "V", int_payload(static_cast<int32_t>(entries.size())))}));
  return gzip(compound(
      "", {compound("Data", {tag(3, "DataVersion", int_payload(2865)),
                             tag(3, "version", int_payload(19133))}),
           compound("fml", {compound("Registries",
                                     {compound("minecraft:block",
                                               {tag(9, "ids", list_payload(10, entries))})})})}));
}

TEST(PaletteCommandLine, ModNamesAreCheckedAgainstTheWorldsForgeRegistry) {
  const std::vector<uint64_t> halves(256, 0x1111111100000000u);  // dirt above tin ore, by row
  ScratchDir dir;
  const std::string world = dir.file("w");
  put_file(world, "level.dat",
           forge_level_dat({"minecraft:air", "minecraft:stone", "minecraft:dirt", "somemod:tin_ore",
                            "somemod:tin_block", "othermod:gear"}));
  put_file(
      world, "region/r.0.0.mca",
      region_of({palette_chunk(2865, 0, halves, {0}, {}, {"somemod:tin_ore", "minecraft:dirt"})}));
  const Files before = read_files(world);

  struct Refusal {
    std::vector<std::string> args;  // the world goes second
    const char *message;            // the whole of standard error
  };
  const Refusal refusals[] = {
      {{"replace", "somemod:tin_ores", "stone"},
       "Unknown block somemod:tin_ores: the world's Forge registry has no such block (did you "
       "mean somemod:tin_ore?)\n"},
      {{"replace", "stone", "somemod:copper_ore"},
       "Unknown block somemod:copper_ore: the world's Forge registry has no such block\n"},
      {{"replace", "somemod:*", "air", "-e", "othermod:gaer"},
       "Unknown block othermod:gaer: the world's Forge registry has no such block (did you mean "
       "othermod:gear?)\n"},
      {{"replace", "dirt", "stone", "-ne", "thirdmod:*"},
       "No block of namespace thirdmod in the world's Forge registry\n"},
      {{"count", "stone", "smoemod:*"},
       "No block of namespace smoemod in the world's Forge registry (did you mean somemod:*?)\n"},
      {{"oregen", "somemod:silver_ore", "-r", "1", "-s", "4", "-mn", "0", "-mx", "15"},
       "Unknown block somemod:silver_ore: the world's Forge registry has no such block\n"},
      {{"oregen", "somemod:tin_ore", "-oi", "othermod:cog", "-r", "1", "-s", "4", "-mn", "0", "-mx",
        "15"},
       "Unknown block othermod:cog: the world's Forge registry has no such block\n"},
      // The game's names are still checked against its own tables alone.
      {{"replace", "stonee", "andesite"},
       "Unknown block minecraft:stonee in 1.18.1 (did you mean minecraft:stone?)\n"},
  };
  for (const Refusal &c : refusals) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, world);
    SCOPED_TRACE(args[0] + " " + args[2]);
    RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_files(world), before);

  // Names the registry has, whole namespaces it has, and the game's blocks
  // whether the registry lists them or not.  A row per block name, and one of
  // 0 for a pattern that matches nothing.
  RunResult r =
      chunkedit({"count", world, "somemod:tin_ore", "somemod:*", "othermod:*", "dirt", "andesite"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(census_rows(r.out),
            (std::map<std::string, std::pair<uint64_t, uint64_t>>{{"somemod:tin_ore", {2048, 1}},
                                                                  {"othermod:*", {0, 0}},
                                                                  {"minecraft:dirt", {2048, 1}},
                                                                  {"minecraft:andesite", {0, 0}}}));
  r = chunkedit({"replace", world, "somemod:tin_ore", "somemod:tin_block"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = chunkedit({"replace", world, "dirt", "andesite", "-ne", "othermod:gear"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = chunkedit({"count", world});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(census_rows(r.out),
            (std::map<std::string, std::pair<uint64_t, uint64_t>>{
                {"somemod:tin_block", {2048, 1}}, {"minecraft:andesite", {2048, 1}}}));

  // Without a registry (a vanilla or Fabric world) a mod's name is taken as given.
  put_file(world, "level.dat", level_dat(2865));
  r = chunkedit({"replace", world, "somemod:tin_ores", "stone"});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

namespace {

// The stored bytes of a region file's slot: its length, compression and data.
Bytes slot_bytes(const Bytes &region, int slot) {
  const size_t offset = (get_u32(region, 4 * static_cast<size_t>(slot)) >> 8) * size_t{4096};
  const auto begin = region.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(begin, begin + 4 + get_u32(region, offset));
}

// A chunk of the game's with one block of one section pointing past that
// section's palette is damaged: every tool reports it as malformed by its name
// and leaves its bytes, also when the section is one the tool has no reason to
// look into (no stone, none of copper's hosts, or outside count's heights),
// and count counts none of its blocks.
TEST(PaletteChunks, ASectionPastItsPaletteLeavesItsChunkAloneInEveryTool) {
  const std::string sample = TEST_DATA_DIR "/palette-worlds/world-1.18.1";
  const std::map<int, Bytes> documents = region_documents(read_file(sample + "/region/r.0.0.mca"));
  // The first chunk with stone and a section of neither stone nor deepslate
  // whose palette is not a power of two (so that a field can lie past it).
  Bytes damaged;
  int damaged_y = 0;
  std::vector<Bytes> intact;
  for (const auto &[slot, doc] : documents) {
    if (!damaged.empty()) {
      if (intact.size() < 2) intact.push_back(doc);
      continue;
    }
    const Tag root = NbtReader(doc).root();
    bool stone = false;
    const Tag *target = nullptr;
    for (const Tag &section : root.at("sections").items) {
      const Tag *states = section.find("block_states");
      if (states == nullptr || states->find("data") == nullptr) continue;
      const size_t entries = states->at("palette").items.size();
      bool rock = false;
      for (const Tag &entry : states->at("palette").items) {
        const std::string name = entry.at("Name").text();
        rock |= name == "minecraft:stone" || name == "minecraft:deepslate";
        stone |= name == "minecraft:stone";
      }
      if (!rock && (entries & (entries - 1)) != 0 && target == nullptr) {
        target = &section;
        damaged_y = static_cast<int>(section.at("Y").number);
      }
    }
    if (!stone || target == nullptr) continue;
    const Bytes &longs = target->at("block_states").at("data").bytes;
    const size_t entries = target->at("block_states").at("palette").items.size();
    int bits = 4;
    while ((size_t{1} << bits) < entries) ++bits;
    ASSERT_LE(bits, 8);
    damaged = doc;
    const auto at = std::search(damaged.begin(), damaged.end(), longs.begin(), longs.end());
    ASSERT_NE(at, damaged.end());
    // Block 0 takes the highest index its bits hold, past the palette.
    at[7] = static_cast<unsigned char>(at[7] | ((1 << bits) - 1));
  }
  ASSERT_FALSE(damaged.empty());
  ASSERT_EQ(intact.size(), 2u);
  const std::string name = "region/r.0.0.mca:0,0";
  const std::string malformed = "Malformed chunk detected: " + name + "\n";
  const std::string count_heights =
      damaged_y > -4 ? std::to_string(damaged_y * 16 - 1) : std::to_string(damaged_y * 16 + 16);
  const std::vector<std::vector<std::string>> commands = {
      {"replace", "stone", "andesite"},
      {"oregen", "copper_ore", "-seed", "3"},
      {"count"},
      {"count", damaged_y > -4 ? "-mx" : "-mn", count_heights},
  };
  ScratchDir dir;
  int n = 0;
  for (const auto &command : commands) {
    SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
    const std::string world = dir.file("w" + std::to_string(n++));
    put_file(world, "level.dat", read_file(sample + "/level.dat"));
    const Bytes region = region_of({damaged, intact[0], intact[1]});
    put_file(world, "region/r.0.0.mca", region);
    std::vector<std::string> args = command;
    args.insert(args.begin() + 1, world);
    const RunResult r = chunkedit(args);
    EXPECT_NE(r.err.find(malformed), std::string::npos) << r.err;
    const Bytes after = read_file(world + "/region/r.0.0.mca");
    EXPECT_EQ(slot_bytes(after, 0), slot_bytes(region, 0));
    if (command[0] == "count") {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find("2 chunks counted, 0 skipped, 1 malformed"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(slot_bytes(after, 1), slot_bytes(region, 1));  // the others are edited
    }
  }
}

}  // namespace

// The game's deposits reach into the neighbouring chunks: through the chunkedit executable, on
// 36 chunks of the real 1.18.1 sample moved around the corner where four region files meet,
// checked against the engine's own plans of the same chunks, placed by a model of the test's own
// (the vein's blocks take the ore where the rock is a target and, for the buried rule, no face
// touches air).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "chunkedit_program.h"
#include "layout/palette_chunk.h"
#include "nbt/nbt.h"
#include "region_reader.h"
#include "test_util.h"
#include "tools/ore_game.h"
#include "tools/oregen.h"
#include "world_builder.h"

namespace {

using Pos = std::pair<int32_t, int32_t>;  // a chunk's position
using Block = std::tuple<int, int, int>;  // absolute x, y, z

constexpr uint32_t kSeed = 5;
constexpr uint32_t kOld = 100, kNew = 2000;  // the chunks' times in their region files

nbt_file *parse(const Bytes &document) {
  nbt_file *nf = nullptr;
  EXPECT_EQ(nbt_init(&nf), NBT_OK);
  EXPECT_EQ(nbt_parse_data(nf, document.data(), document.size()), NBT_OK);
  return nf;
}

// The block names of a chunk of 1.18 by height (-64 to 319) and column, "" where no section
// holds block states.
struct Names {
  std::vector<std::string> at = std::vector<std::string>(384 * 256);
  std::string &operator()(int x, int y, int z) { return at[(y + 64) * 256 + z * 16 + x]; }
};

Names names_of(const Bytes &document) {
  Names out;
  nbt_file *nf = parse(document);
  const nbt_list *list = nbt_cast_list(nbt_find_tag_by_name("sections", nf->root));
  for (int32_t i = 0; i < list->length; ++i) {
    nbt_tag section{TAG_COMPOUND, nullptr, list->content[i]};
    const int y0 = *nbt_cast_byte(nbt_find_tag_by_name("Y", &section)) * 16;
    nbt_tag *states = nbt_find_tag_by_name("block_states", &section);
    if (states == nullptr || y0 < -64 || y0 > 304) continue;
    const nbt_list *palette = nbt_cast_list(nbt_find_tag_by_name("palette", states));
    std::vector<std::string> entries;
    for (int32_t e = 0; e < palette->length; ++e) {
      nbt_tag entry{TAG_COMPOUND, nullptr, palette->content[e]};
      entries.push_back(nbt_cast_string(nbt_find_tag_by_name("Name", &entry)));
    }
    nbt_tag *data = nbt_find_tag_by_name("data", states);
    int bits = 4;
    while ((size_t{1} << bits) < entries.size()) ++bits;
    const int per_long = 64 / bits;
    for (int b = 0; b < 4096; ++b) {
      size_t index = 0;
      if (data != nullptr) {
        const auto word = static_cast<uint64_t>(nbt_cast_long_array(data)->content[b / per_long]);
        index = word >> (b % per_long * bits) & ((uint64_t{1} << bits) - 1);
      }
      out(b & 15, y0 + (b >> 8), (b >> 4) & 15) = entries.at(index);
    }
  }
  nbt_free(nf);
  return out;
}

// The documents of a world of region files, by chunk position.
std::map<Pos, Bytes> documents_of(const std::string &world) {
  std::map<Pos, Bytes> out;
  for (const std::string &file : list_dir(world + "/region")) {
    int rx = 0, rz = 0;
    EXPECT_EQ(std::sscanf(file.c_str(), "r.%d.%d.mca", &rx, &rz), 2) << file;
    for (const auto &[slot, document] : region_documents(world + "/region/" + file))
      out[{rx * 32 + slot % 32, rz * 32 + slot / 32}] = document;
  }
  return out;
}

// A region file of the documents at their positions in region (rx, rz), each stamped with the
// time times gives it.
Bytes region_file(const std::map<Pos, Bytes> &documents, const std::map<Pos, uint32_t> &times,
                  int32_t rx, int32_t rz) {
  std::map<int, StoredSlot> slots;
  for (const auto &[pos, document] : documents) {
    if ((pos.first >> 5) != rx || (pos.second >> 5) != rz) continue;
    slots[(pos.first & 31) + 32 * (pos.second & 31)] = {document, times.at(pos)};
  }
  return region_with(slots);
}

// The sample's chunks (0..5, 0..5) moved to (-3..2, -3..2), so that the chunks around (0, 0)
// lie in r.-1.-1, r.0.-1, r.-1.0 and r.0.0; each stamped kNew but old, stamped kOld.
std::string corner_world(const ScratchDir &dir, const std::string &name, Pos old = {99, 99}) {
  const std::string sample = std::string(TEST_DATA_DIR) + "/palette-worlds/world-1.18.1";
  const std::map<int, Bytes> stored = region_documents(sample + "/region/r.0.0.mca");
  std::map<Pos, Bytes> documents;
  std::map<Pos, uint32_t> times;
  for (int x = 0; x < 6; ++x)
    for (int z = 0; z < 6; ++z) {
      nbt_file *nf = parse(stored.at(x + 32 * z));
      const Pos to{x - 3, z - 3};
      *nbt_cast_int(nbt_find_tag_by_name("xPos", nf->root)) = to.first;
      *nbt_cast_int(nbt_find_tag_by_name("zPos", nf->root)) = to.second;
      unsigned char *data = nullptr;
      size_t size = 0;
      EXPECT_GE(nbt_write_data(nf, NBT_FRAMING_PLAIN, &data, &size), 0);
      documents[to] = Bytes(data, data + size);
      free(data);
      nbt_free(nf);
      times[to] = to == old ? kOld : kNew;
    }
  const std::string world = dir.file(name);
  put_file(world, "level.dat", read_file(sample + "/level.dat"));
  for (int rx = -1; rx <= 0; ++rx)
    for (int rz = -1; rz <= 0; ++rz)
      put_file(world, "region/r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca",
               region_file(documents, times, rx, rz));
  return world;
}

// The engine's plan of each chunk of documents for run's ore with kSeed and -r rounds.
std::map<Pos, OreGamePlan> plans_of(const std::map<Pos, Bytes> &documents, OreGameRun *run,
                                    int rounds = 1) {
  options opt{};
  opt.seed = kSeed;
  options_gen_ore ore{};
  ore.game = run;
  ore.set = OPT_ROUNDS;
  ore.rounds = rounds;
  std::map<Pos, OreGamePlan> out;
  for (const auto &[pos, document] : documents) {
    nbt_file *nf = parse(document);
    std::optional<OreGamePlan> plan =
        plan_game_ore_chunk(nf->root, chunk_data_version(nf->root), &opt, &ore);
    nbt_free(nf);
    EXPECT_TRUE(plan.has_value());
    if (plan) out.emplace(pos, std::move(*plan));
  }
  return out;
}

bool is_air(const std::string &name) {
  return name.empty() || name == "minecraft:air" || name == "minecraft:cave_air" ||
         name == "minecraft:void_air";
}

struct Expected {
  std::map<Pos, std::map<Block, std::string>> blocks;  // by chunk: position -> ore
  int from_other_files = 0;  // of them, placed by a deposit started in another region file
};

// What the decorated chunks' plans of ore ("diamond") place: into each decorated chunk, its own
// blocks and those its decorated neighbours' deposits put in it, where the rock takes the ore and,
// for a block the buried rule drops on air, it lies off the chunk's edge and no face touches air.
Expected model(const std::map<Pos, Bytes> &before, const std::map<Pos, OreGamePlan> &plans,
               const std::set<Pos> &decorated, const std::string &ore) {
  const std::set<std::string> stone = {"minecraft:stone", "minecraft:granite", "minecraft:diorite",
                                       "minecraft:andesite"};
  const std::set<std::string> deep = {"minecraft:deepslate", "minecraft:tuff"};
  Expected out;
  for (const Pos &to : decorated) {
    Names names = names_of(before.at(to));
    std::map<Block, std::string> &placed = out.blocks[to];
    for (const Pos &from : decorated) {
      if (std::abs(from.first - to.first) > 1 || std::abs(from.second - to.second) > 1) continue;
      const OreChunkPlan &plan = plans.at(from).plan;
      const std::vector<OreCandidate> &list =
          from == to ? plan.inside
                     : plan.neighbours[static_cast<size_t>((to.first - from.first + 1) +
                                                           3 * (to.second - from.second + 1))];
      for (const OreCandidate &b : list) {
        const int x = b.x - to.first * 16, z = b.z - to.second * 16;
        EXPECT_TRUE(x >= 0 && x < 16 && z >= 0 && z < 16);
        const std::string &rock = names(x, b.y, z);
        if (!b.passes_chance || !(stone.count(rock) || deep.count(rock))) continue;
        if (!b.keeps_if_exposed &&
            (x == 0 || x == 15 || z == 0 || z == 15 || b.y <= -64 || b.y >= 319 ||
             is_air(names(x - 1, b.y, z)) || is_air(names(x + 1, b.y, z)) ||
             is_air(names(x, b.y - 1, z)) || is_air(names(x, b.y + 1, z)) ||
             is_air(names(x, b.y, z - 1)) || is_air(names(x, b.y, z + 1))))
          continue;
        const bool fresh = placed
                               .emplace(Block{b.x, b.y, b.z},
                                        deep.count(rock) ? "minecraft:deepslate_" + ore + "_ore"
                                                         : "minecraft:" + ore + "_ore")
                               .second;
        if (fresh && (from.first >> 5 != to.first >> 5 || from.second >> 5 != to.second >> 5))
          ++out.from_other_files;
      }
    }
  }
  return out;
}

// The blocks that differ between two readings of a world, by chunk: position -> name after.
std::map<Pos, std::map<Block, std::string>> changes(const std::map<Pos, Bytes> &before,
                                                    const std::map<Pos, Bytes> &after) {
  std::map<Pos, std::map<Block, std::string>> out;
  for (const auto &[pos, document] : before) {
    if (after.at(pos) == document) continue;
    Names was = names_of(document), is = names_of(after.at(pos));
    for (size_t i = 0; i < was.at.size(); ++i)
      if (was.at[i] != is.at[i])
        out[pos][{pos.first * 16 + static_cast<int>(i % 16), static_cast<int>(i / 256) - 64,
                  pos.second * 16 + static_cast<int>(i / 16 % 16)}] = is.at[i];
  }
  return out;
}

// The sum of the blocks of the run's lines per feature.
uint64_t reported_blocks(const std::string &err) {
  uint64_t sum = 0;
  for (size_t at = err.find(" deposits, "); at != std::string::npos;
       at = err.find(" deposits, ", at + 1))
    sum += std::stoull(err.substr(at + 11));
  return sum;
}

// Every block of every deposit that lands in a chunk of the world and takes the ore there is
// placed, across the edges of chunks and of region files alike, and nothing else; the run gives
// the same documents at every -j, and its dry run the same lines.
TEST(OreReach, DepositsWriteIntoTheirNeighboursAcrossRegionFilesAtEveryJobCount) {
  ScratchDir dir;
  const std::map<Pos, Bytes> before = documents_of(corner_world(dir, "model"));
  ASSERT_EQ(before.size(), 36u);
  OreGameRun run("minecraft:diamond_ore", 0);
  const std::map<Pos, OreGamePlan> plans = plans_of(before, &run);
  std::set<Pos> all;
  for (const auto &[pos, document] : before) all.insert(pos);
  const Expected expected = model(before, plans, all, "diamond");
  EXPECT_GT(expected.from_other_files, 0);
  uint64_t expected_total = 0;
  for (const auto &[pos, blocks] : expected.blocks) expected_total += blocks.size();

  std::vector<std::map<Pos, Bytes>> results;
  std::string lines;
  for (const char *jobs : {"1", "2", "8"}) {
    const std::string world = corner_world(dir, std::string("j") + jobs);
    const RunResult r =
        chunkedit({"oregen", world, "diamond_ore", "-seed", std::to_string(kSeed), "-j", jobs});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reported_blocks(r.err), expected_total) << r.err;
    lines = r.err.substr(r.err.find("Deposits placed"));
    results.push_back(documents_of(world));
  }
  EXPECT_TRUE(results[0] == results[1]);
  EXPECT_TRUE(results[0] == results[2]);
  std::map<Pos, std::map<Block, std::string>> want = expected.blocks;
  std::erase_if(want, [](const auto &chunk) { return chunk.second.empty(); });
  EXPECT_TRUE(changes(before, results[0]) == want);

  const RunResult dry = chunkedit(
      {"oregen", corner_world(dir, "dry"), "diamond_ore", "-seed", std::to_string(kSeed), "-n"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err.substr(dry.err.find("Deposits placed")), lines);
}

// A chunk a filter passes over takes nothing from its neighbours' deposits, and its own deposits
// write nothing into them: iron in the chunk at the corner of the four files, older than -ma.
TEST(OreReach, AChunkTheFiltersPassOverNeitherTakesNorGivesOre) {
  ScratchDir dir;
  const Pos corner{-1, -1};
  const std::string world = corner_world(dir, "w", corner);
  const std::map<Pos, Bytes> before = documents_of(world);
  OreGameRun run("minecraft:iron_ore", 0);
  const std::map<Pos, OreGamePlan> plans = plans_of(before, &run);
  std::set<Pos> all, decorated;
  for (const auto &[pos, document] : before) all.insert(pos);
  decorated = all;
  decorated.erase(corner);
  Expected expected = model(before, plans, decorated, "iron");
  std::erase_if(expected.blocks, [](const auto &chunk) { return chunk.second.empty(); });

  const RunResult r = chunkedit({"oregen", world, "iron_ore", "-seed", std::to_string(kSeed), "-ma",
                                 std::to_string((kOld + kNew) / 2)});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<Pos, Bytes> after = documents_of(world);
  EXPECT_EQ(after.at(corner), before.at(corner));
  EXPECT_TRUE(changes(before, after) == expected.blocks);

  // Unfiltered, the corner would take blocks from its neighbours and give them some.
  Expected whole = model(before, plans, all, "iron");
  EXPECT_NE(whole.blocks[corner], model(before, plans, {corner}, "iron").blocks[corner]);
  whole.blocks.erase(corner);
  std::erase_if(whole.blocks, [](const auto &chunk) { return chunk.second.empty(); });
  EXPECT_NE(whole.blocks, expected.blocks);
}

}  // namespace

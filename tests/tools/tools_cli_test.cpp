// oregen and replace through the chunkedit executable, on worlds made by
// mkworld.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "chunkedit_program.h"
#include "layout/block_layout.h"
#include "test_util.h"
#include "world_builder.h"

namespace fs = std::filesystem;

namespace {

// Every chunk file of a world, by path below the world, as uncompressed bytes.
// The world's session.lock, which every editing run stamps, is no chunk.
using WorldContent = std::map<std::string, Bytes>;

bool is_chunk_entry(const fs::directory_entry &entry, const std::string &world) {
  return entry.is_regular_file() && fs::relative(entry.path(), world) != "session.lock";
}

WorldContent read_world(const std::string &world) {
  WorldContent content;
  for (const auto &entry : fs::recursive_directory_iterator(world)) {
    if (is_chunk_entry(entry, world)) {
      content[fs::relative(entry.path(), world).string()] = gunzip_file(entry.path().string());
    }
  }
  return content;
}

// Offset of the payload of the byte array `name` in an uncompressed document.
size_t payload_offset(const Bytes &doc, const std::string &name) {
  Bytes needle = {7, 0, static_cast<unsigned char>(name.size())};
  needle.insert(needle.end(), name.begin(), name.end());
  const auto at = std::search(doc.begin(), doc.end(), needle.begin(), needle.end());
  if (at == doc.end()) throw std::runtime_error("no " + name + " array");
  return static_cast<size_t>(at - doc.begin()) + needle.size() + 4;
}

TEST(ToolsCli, SameSeedGivesTheSameWorldAndAnotherSeedAnother) {
  ScratchDir dir;
  const std::string original = make_world(MKWORLD_PATH, dir, "original", 9, {.seed = "1"});
  const WorldContent before = read_world(original);
  const std::vector<std::vector<std::string>> commands = {
      {"oregen", "16"},                    // Coal with its defaults
      {"oregen", "56", "-oa", "-r", "4"},  // Diamond, over every block
      {"replace", "1", "4", "-p", "0.5"},
  };
  for (const auto &command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const std::vector<std::string> worlds = {copy_world(original, dir, "a"),
                                             copy_world(original, dir, "b"),
                                             copy_world(original, dir, "c")};
    const char *seeds[] = {"42", "42", "43"};
    for (int i = 0; i < 3; ++i) {
      std::vector<std::string> args = command;
      args.insert(args.begin() + 1, worlds[i]);
      args.insert(args.end(), {"-seed", seeds[i]});
      const RunResult r = chunkedit(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "Processing...\nWorld updated\n");
    }
    const WorldContent a = read_world(worlds[0]);
    const WorldContent b = read_world(worlds[1]);
    const WorldContent c = read_world(worlds[2]);
    ASSERT_EQ(a.size(), before.size());
    EXPECT_TRUE(a == b);
    int differ_from_c = 0, changed = 0;
    for (const auto &[name, bytes] : a) {
      differ_from_c += bytes != c.at(name);
      changed += bytes != before.at(name);
    }
    EXPECT_EQ(changed, 9);
    EXPECT_GT(differ_from_c, 0);
    for (const auto &w : worlds) fs::remove_all(w);
  }
}

// Seeded deposits over ranges of up to 32 blocks are the same as before
// deposits could start anywhere in wider ranges: each digest is of the world
// the run made with the build before that change, and so depends on mkworld's
// terrain too.
TEST(ToolsCli, NarrowRangesGiveTheWorldsOfEarlierVersions) {
  struct Case {
    std::vector<std::string> args;
    uint64_t digest;
  };
  // Diamond with its defaults (0-15), Gold, Lapis with the highest height below
  // the lowest, and Iron over the widest range one draw reaches.
  const Case cases[] = {
      {{"56"}, 0xbc1cf2cedde844bb},
      {{"14", "-mn", "10", "-mx", "20"}, 0x3c4013c6974d30de},
      {{"21", "-mn", "20", "-mx", "10"}, 0x669f3a03532fb99f},
      {{"15", "-mx", "32"}, 0x9059797d57dadccd},
  };
  ScratchDir dir;
  const std::string original = make_world(MKWORLD_PATH, dir, "original", 4, {.seed = "1"});
  const WorldContent before = read_world(original);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string world = copy_world(original, dir, "world");
    std::vector<std::string> args = {"oregen", world};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-seed", "42"});
    const RunResult r = chunkedit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const WorldContent after = read_world(world);
    EXPECT_TRUE(after != before);
    uint64_t digest = fnv1a({});
    for (const auto &[name, bytes] : after) {
      digest = fnv1a(Bytes(name.begin(), name.end()), digest);
      digest = fnv1a(bytes, digest);
    }
    EXPECT_EQ(digest, c.digest) << std::hex << digest;
    fs::remove_all(world);
  }
}

// The "Generating" line shows the settings a run ends up with: the ore's
// defaults where no option replaced them.
TEST(ToolsCli, OreDefaultsCompleteTheSettings) {
  struct Case {
    std::vector<std::string> args;
    const char *settings;
    bool changes;
  };
  const Case cases[] = {
      {{"16"}, "Generating 16 (rounds 20, min 0, max 127, size 16)", true},
      {{"15"}, "Generating 15 (rounds 20, min 0, max 63, size 8)", true},
      {{"14"}, "Generating 14 (rounds 2, min 0, max 31, size 8)", true},
      {{"73"}, "Generating 73 (rounds 8, min 0, max 15, size 7)", true},
      {{"56"}, "Generating 56 (rounds 1, min 0, max 15, size 7)", true},
      {{"21"}, "Generating 21 (rounds 1, min 0, max 31, size 7)", true},
      {{"272"}, "Generating 16 (rounds 20, min 0, max 127, size 16)", true},
      {{"14", "-r", "5", "-s", "3"}, "Generating 14 (rounds 5, min 0, max 31, size 3)", true},
      {{"56", "-mn", "15"}, "Generating 56 (rounds 1, min 15, max 15, size 7)", true},
      {{"1"}, "Generating 1 (rounds 0, min 0, max 0, size 0)", false},
      {{"16", "-r", "0"}, "Generating 16 (rounds 0, min 0, max 127, size 16)", false},
  };
  ScratchDir dir;
  const std::string original = make_world(MKWORLD_PATH, dir, "original", 1, {.seed = "1"});
  const WorldContent before = read_world(original);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings);
    const std::string world = copy_world(original, dir, "world");
    std::vector<std::string> args = {"oregen", world};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-vv", "-seed", "3", "-oa"});
    const RunResult r = chunkedit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(c.settings) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_world(world) != before, c.changes);
    fs::remove_all(world);
  }
}

// replace changes the matching blocks of its layers and their data nibbles,
// and every other byte of the chunk documents stays as it was.
TEST(ToolsCli, ReplaceChangesOnlyMatchingBlocksAndTheirData) {
  ScratchDir dir;
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 4, {.seed = "1"});
  const WorldContent before = read_world(world);
  const RunResult r = chunkedit({"replace", world, "1", "4", "-mn", "10", "-mx", "11", "-d", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const WorldContent after = read_world(world);
  ASSERT_EQ(after.size(), before.size());
  for (const auto &[name, old_doc] : before) {
    SCOPED_TRACE(name);
    Bytes expected = old_doc;
    const size_t blocks = payload_offset(expected, "Blocks");
    const size_t data = payload_offset(expected, "Data");
    int stone = 0;
    for (int x = 0; x < 16; ++x) {
      for (int z = 0; z < 16; ++z) {
        for (int y = 10; y <= 11; ++y) {
          const int i = block_index(x, y, z);
          if (expected[blocks + i] != 1) continue;
          ++stone;
          expected[blocks + i] = 4;
          unsigned char &nibbles = expected[data + i / 2];
          nibbles = i % 2 ? (nibbles & 0x0F) | 0x30 : (nibbles & 0xF0) | 0x03;
        }
      }
    }
    EXPECT_GT(stone, 0);
    EXPECT_TRUE(after.at(name) == expected);
  }
}

// Processed chunk files of mkworld's small worlds compress to about 1.6 to
// 1.9 KB, so with this file-size limit a few write-backs fail.  The limit
// also holds for the captured messages, so runs under it must print little.
void limit_file_size_to_1850() {
  limit_file_size(1850);
}

// Every chunk file of a world, by path below the world, as stored.
std::map<std::string, Bytes> read_files(const std::string &world) {
  std::map<std::string, Bytes> files;
  for (const auto &entry : fs::recursive_directory_iterator(world))
    if (is_chunk_entry(entry, world))
      files[fs::relative(entry.path(), world).string()] = read_file(entry.path().string());
  return files;
}

// The writer threads change nothing but speed: with 1, 2 and 8 of them, one
// world and seed give the same files and the same messages in the same
// order, with malformed and unwritable chunks among the good ones.
TEST(Threads, EveryThreadCountGivesTheSameWorldAndMessages) {
  ScratchDir dir;
  const std::string base = make_world(MKWORLD_PATH, dir, "base", 40, {.seed = "1"});
  std::vector<std::string> chunks;
  for (const auto &entry : fs::recursive_directory_iterator(base))
    if (entry.is_regular_file()) chunks.push_back(entry.path().string());
  std::sort(chunks.begin(), chunks.end());
  write_file(chunks[3], {'n', 'o', 't', ' ', 'n', 'b', 't'});
  write_file(chunks[17], {});
  Bytes cut = read_file(chunks[30]);
  cut.resize(cut.size() / 2);
  write_file(chunks[30], cut);

  struct Outcome {
    std::map<std::string, Bytes> files;
    RunResult run;
  };
  // Quiet runs where some writes fail, and very verbose runs where all succeed.
  for (bool limited : {true, false}) {
    SCOPED_TRACE(limited ? "file size limit" : "very verbose");
    std::vector<Outcome> outcomes;
    for (const char *jobs : {"1", "2", "8"}) {
      const std::string world = copy_world(base, dir, std::string(limited ? "l" : "v") + jobs);
      std::vector<std::string> args = {CHUNKEDIT_PATH, "oregen", world, "16",
                                       "-seed",        "7",      "-j",  jobs};
      if (!limited) args.push_back("-vv");
      RunResult r = run_program(args, limited ? limit_file_size_to_1850 : nullptr);
      outcomes.push_back({read_files(world), r});
    }
    const Outcome &one = outcomes[0];
    EXPECT_EQ(one.run.status, limited ? 1 : 0);
    EXPECT_NE(one.run.err.find("Malformed chunk detected"), std::string::npos);
    EXPECT_EQ(one.run.err.find("Could not write chunk") != std::string::npos, limited);
    for (size_t i = 1; i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i].run.status, one.run.status);
      EXPECT_EQ(outcomes[i].run.err, one.run.err);
      EXPECT_TRUE(outcomes[i].files == one.files);
    }
  }
}

// Reading ahead on many threads changes nothing but speed either: on every
// layout, with 1, 2 and 8 threads, replace (drawing at random, reporting every
// block), oregen and count print the same and leave the same files, with a
// damaged chunk, chunks skipped by -e and, for oregen, chunks the game has not
// populated among the others.  Region files are compared without the
// header's timestamps, which record when each run wrote.
TEST(Threads, EveryLayoutGivesTheSameOutputAtEveryThreadCount) {
  struct Command {
    std::vector<std::string> args;  // after the world
  };
  const Command commands[] = {
      {{"replace", "1", "4", "-p", "0.3", "-seed", "5", "-vv", "-e", "9"}},
      {{"oregen", "16", "-seed", "9", "-vv"}},
      {{"count", "1", "16", "-heights", "-v", "-e", "9"}},
  };
  ScratchDir dir;
  for (const char *format : {"alpha", "mcregion", "anvil"}) {
    SCOPED_TRACE(format);
    const bool regions = std::string(format) != "alpha";
    const std::string base =
        make_world(MKWORLD_PATH, dir, std::string("base-") + format, 70, {.format = format});
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(base))
      if (is_chunk_entry(entry, base) && entry.path().filename() != "level.dat")
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    Bytes damaged = read_file(files[0]);
    if (regions) {
      // The first chunk's compression byte: no known compression.
      const size_t sector = (size_t{damaged[0]} << 16 | size_t{damaged[1]} << 8 | damaged[2]);
      damaged[sector * 4096 + 4] = 9;
    } else {
      damaged.resize(damaged.size() / 2);
    }
    write_file(files[0], damaged);

    for (const Command &c : commands) {
      SCOPED_TRACE(c.args[0]);
      std::vector<std::pair<RunResult, std::map<std::string, Bytes>>> outcomes;
      for (const char *jobs : {"1", "2", "8"}) {
        const std::string world = copy_world(base, dir, std::string("j") + jobs);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, world);
        args.insert(args.end(), {"-j", jobs});
        const RunResult r = chunkedit(args);
        std::map<std::string, Bytes> content = read_files(world);
        if (regions)
          for (auto &[name, bytes] : content)
            if (name.starts_with("region/") && bytes.size() >= 8192)
              std::fill(bytes.begin() + 4096, bytes.begin() + 8192, 0);
        outcomes.push_back({r, content});
        fs::remove_all(world);
      }
      const auto &[one, one_files] = outcomes[0];
      EXPECT_NE(one.err.find("Malformed chunk detected"), std::string::npos);
      EXPECT_NE(one.err.find(c.args[0] == "oregen" ? "Updating chunk" : "Required block 9"),
                std::string::npos);
      for (size_t i = 1; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].first.status, one.status);
        EXPECT_EQ(outcomes[i].first.out, one.out);
        EXPECT_EQ(outcomes[i].first.err, one.err);
        EXPECT_TRUE(outcomes[i].second == one_files);
      }
    }
  }
}

}  // namespace

namespace {

// A run whose every match would store what the block already holds changes
// no chunk, on every layout: every file keeps its bytes and its time (but
// session.lock, which a run stamps), a dry run counts no chunk and no block
// changed, and -vv reports no block.
TEST(ToolsCli, AnEditThatChangesNoBlockWritesNothing) {
  const std::string data = TEST_DATA_DIR;
  struct Case {
    const char *world;              // a fixture under tests/data, or "alpha" for a world of mkworld
    std::vector<std::string> args;  // after the world
  };
  const Case cases[] = {
      {"alpha", {"replace", "3", "3"}},
      {"alpha", {"replace", "7", "7", "-d", "0", "-vv"}},
      {"alpha", {"oregen", "16", "-oi", "16", "-vv"}},
      {"mcregion-world", {"replace", "3", "3"}},
      {"mcregion-world", {"replace", "1", "1", "-p", "0.5", "-vv"}},
      {"mcregion-world", {"oregen", "15", "-oi", "15", "-d", "0"}},
      {"anvil-world", {"replace", "3", "3"}},
      {"anvil-world", {"replace", "7", "7", "-d", "0"}},
      {"anvil-world", {"replace", "7", "7", "-d", "0", "-vv"}},
      {"anvil-world", {"oregen", "16", "-oi", "16"}},
      {"palette-worlds/world-1.18.1", {"replace", "stone", "stone"}},
      {"palette-worlds/world-1.18.1", {"replace", "oak_log[axis=y]", "oak_log", "-vv"}},
      {"palette-worlds/world-1.18.1", {"replace", "stone", "stone", "-p", "0.5", "-vv"}},
  };
  ScratchDir dir;
  const std::string alpha = make_world(MKWORLD_PATH, dir, "alpha", 20);
  auto snapshot = [](const std::string &world) {
    std::map<std::string, FileState> states;
    for (const std::string &rel : files_under(world))
      if (rel != "session.lock") states[rel] = file_state(world + "/" + rel);
    return states;
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.world) + " " + c.args[0] + " " + c.args[1]);
    const std::string world = dir.file("w" + std::to_string(n++));
    copy_tree(std::string(c.world) == "alpha" ? alpha : data + "/" + c.world, world);
    const std::map<std::string, FileState> before = snapshot(world);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, world);
    args.push_back("-n");
    RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" changed, 0 blocks changed\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" chunks visited, 0 changed"), std::string::npos) << r.err;
    args.pop_back();
    r = chunkedit(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Replaced block"), std::string::npos);
    EXPECT_EQ(r.err.find("Added block"), std::string::npos);
    EXPECT_TRUE(snapshot(world) == before);
  }
}

}  // namespace

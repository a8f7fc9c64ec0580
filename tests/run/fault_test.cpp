// chunkedit through its executable on worlds made by mkworld, with things
// going wrong on purpose: writes that run out of room part-way, files and
// directories that may not be written, the process killed at many moments, and
// hostile chunk files.  Whatever happens, every chunk file must afterwards hold
// either its old content, byte for byte, or its whole new content, and a run
// that ends leaves no temporary behind.
//
// Every run here turns stone into cobblestone.  Run again on a chunk it has
// changed, it changes nothing, so repeated runs end in the same world as one.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nbt/nbt.h"
#include "test_util.h"
#include "world_builder.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> replace_stone(const std::string &world) {
  return {CHUNKEDIT_PATH, "replace", world, "1", "4"};
}

bool loads(const std::string &path) {
  nbt_file *nbt = nullptr;
  if (nbt_init(&nbt) != NBT_OK) return false;
  const bool ok = nbt_parse(nbt, path.c_str()) == NBT_OK;
  nbt_free(nbt);
  return ok;
}

// The world as a complete run leaves it, made on a copy of world; took, when
// given, receives the time the run took.  The writer is deterministic, so a
// chunk written by any run equals its file here byte for byte.
Files processed(const std::string &world, const ScratchDir &dir,
                std::chrono::steady_clock::duration *took = nullptr) {
  const std::string copy = copy_world(world, dir, "processed");
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = run_program(replace_stone(copy));
  if (took != nullptr) *took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.status, 0) << r.err;
  const Files files = read_files(copy);
  for (const auto &[rel, bytes] : files) EXPECT_TRUE(loads(copy + "/" + rel)) << rel;
  return files;
}

// A temporary of the writer: ".nbt-" and six letters or digits.
bool is_temporary(const std::string &rel) {
  const std::string name = fs::path(rel).filename().string();
  return name.size() == 11 && name.compare(0, 5, ".nbt-") == 0;
}

// Where each file of a world stands against its content before a run and
// after a complete one.
struct Outcome {
  std::vector<std::string> old_files;  // byte for byte as before; the others are new
  std::vector<std::string> temporaries;
};

// Sorts the files of world into an Outcome, failing the test for a file that
// is neither old nor new, lost, or not there before.
Outcome examine(const std::string &world, const Files &before, const Files &after) {
  Outcome outcome;
  const Files now = read_files(world);
  for (const auto &[rel, bytes] : now) {
    if (is_temporary(rel)) {
      outcome.temporaries.push_back(rel);
    } else if (before.count(rel) == 0) {
      ADD_FAILURE() << rel << " was not there before";
    } else if (bytes == before.at(rel)) {
      outcome.old_files.push_back(rel);
    } else if (bytes != after.at(rel)) {
      ADD_FAILURE() << rel << " is neither its old nor its new content";
    }
  }
  for (const auto &[rel, bytes] : before) EXPECT_EQ(now.count(rel), 1u) << rel << " is lost";
  return outcome;
}

// Expects every file of world to hold its new content, and no temporary.
void expect_all_new(const std::string &world, const Files &before, const Files &after) {
  const Outcome outcome = examine(world, before, after);
  EXPECT_EQ(outcome.old_files, std::vector<std::string>{});
  EXPECT_EQ(outcome.temporaries, std::vector<std::string>{});
}

// ------------------------------------------------------------ a full disk

// Runs args with the files it writes limited to limit bytes.  Its messages
// come through a pipe: a file to hold them would fall under the limit too.
RunResult run_with_file_size_limit(const std::vector<std::string> &args, rlim_t limit) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, "", "pipe failed"};
  const pid_t pid = start_program(args, pipe_fds[1], limit);
  close(pipe_fds[1]);
  RunResult r{-1, "", ""};
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  return r;
}

TEST(FullDisk, ChunksThatDoNotFitStayAsTheyWereAndAreReported) {
  ScratchDir dir;
  const std::string original = make_world(MKWORLD_PATH, dir, "original", 36, {.seed = "7"});
  const Files before = read_files(original);
  const Files after = processed(original, dir);
  std::vector<rlim_t> sizes;
  for (const auto &[rel, bytes] : after) sizes.push_back(bytes.size());
  std::sort(sizes.begin(), sizes.end());
  ASSERT_LT(sizes.front(), sizes.back());

  // No chunk write gets anywhere (only the 8 bytes the run stamps into the
  // world's session.lock fit), some chunks fit and others run out part-way,
  // all fit.
  for (rlim_t limit :
       {rlim_t{8}, sizes[sizes.size() / 3], sizes[sizes.size() * 2 / 3], sizes.back()}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const std::string world = copy_world(original, dir, "world-" + std::to_string(limit));
    const RunResult r = run_with_file_size_limit(replace_stone(world), limit);

    std::string expected = "Processing...\n";
    std::vector<std::string> too_large;
    for (const auto &[rel, bytes] : after) {
      if (bytes.size() <= limit) continue;
      too_large.push_back(rel);
      expected += "Could not write chunk " + rel + " - File too large\n";
    }
    EXPECT_EQ(r.err, expected + world_updated_line(too_large.size()));
    EXPECT_EQ(r.status, too_large.empty() ? 0 : 1);
    const Outcome outcome = examine(world, before, after);
    EXPECT_EQ(outcome.old_files, too_large);
    EXPECT_EQ(outcome.temporaries, std::vector<std::string>{});
  }
}

// --------------------------------------------- files that may not be written

TEST(Unwritable, ChunksThatMayNotBeWrittenAreReportedAndKept) {
  ScratchDir dir;
  const std::string original = make_world(MKWORLD_PATH, dir, "original", 25, {.seed = "7"});
  const Files before = read_files(original);
  const Files after = processed(original, dir);
  const std::string world = copy_world(original, dir, "world");

  const std::string locked_dir = world + "/0/1r";  // holds c.0.-1.dat
  const std::string read_only = "1/0/c.1.0.dat";   // in a writable directory
  const std::string unreadable = "2/2/c.2.2.dat";
  chmod(locked_dir.c_str(), 0555);
  chmod((world + "/" + read_only).c_str(), 0444);
  chmod((world + "/" + unreadable).c_str(), 0);
  const FileState read_only_state = file_state(world + "/" + read_only);

  const RunResult r = run_program(replace_stone(world), as_ordinary_user);
  chmod(locked_dir.c_str(), 0755);
  chmod((world + "/" + unreadable).c_str(), 0644);
  if (r.status == kCannotDropRoot) GTEST_SKIP() << "root cannot give up its override here";

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Could not write chunk 0/1r/c.0.-1.dat - Permission denied\n"
            "Could not write chunk 1/0/c.1.0.dat - Permission denied\n"
            "Malformed chunk detected: 2/2/c.2.2.dat\n"
            "World not fully updated: 2 chunks could not be written\n");
  const Outcome outcome = examine(world, before, after);
  EXPECT_EQ(outcome.old_files,
            (std::vector<std::string>{"0/1r/c.0.-1.dat", read_only, unreadable}));
  EXPECT_EQ(outcome.temporaries, std::vector<std::string>{});
  EXPECT_EQ(file_state(world + "/" + read_only), read_only_state);

  // Once allowed, a run finishes the work.
  chmod((world + "/" + read_only).c_str(), 0644);
  const RunResult again = run_program(replace_stone(world));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "Processing...\nWorld updated\n");
  expect_all_new(world, before, after);
}

// A user who owns the world's files but is not in their group (what
// "chown -R user world" leaves) may not give new files that group.  The run
// writes every chunk all the same, with the files' permission bits and the
// user's own group, and says so once.
TEST(Unwritable, FilesWhoseGroupTheUserIsNotInAreWrittenWithTheUsersGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make files of a group their owner is not in";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kUserGroup = 65534, kOtherGroup = 4242;
  ScratchDir dir;
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 9, {.format = "anvil"});
  chmod(dir.path().c_str(), 0755);
  for (const auto &entry : fs::recursive_directory_iterator(world)) {
    lchown(entry.path().c_str(), kUser, kOtherGroup);
    if (entry.is_regular_file()) chmod(entry.path().c_str(), 0640);
  }
  lchown(world.c_str(), kUser, kOtherGroup);
  const Files before = read_files(world);

  const RunResult r = run_program(replace_stone(world), [] {
    if (setgroups(0, nullptr) != 0 || setgid(kUserGroup) != 0 || setuid(kUser) != 0)
      _exit(kCannotDropRoot);
  });
  if (r.status == kCannotDropRoot) GTEST_SKIP() << "root cannot become an ordinary user here";

  EXPECT_EQ(r.status, 0);
  const std::string notice = "Could not keep the owner and group of " + world + "/region/r.";
  const std::string kept =
      " (nobody:4242); the files written get nobody:nogroup instead, with "
      "their permissions kept\n";
  EXPECT_EQ(r.err.rfind("Processing...\n" + notice, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(notice, notice.size()), std::string::npos) << r.err;  // said once
  EXPECT_NE(r.err.find(".mca" + kept + "World updated\n"), std::string::npos) << r.err;
  const Files after = read_files(world);
  EXPECT_EQ(after.size(), before.size());
  for (const auto &[rel, bytes] : before) {
    if (rel.rfind("region/", 0) != 0) continue;
    SCOPED_TRACE(rel);
    EXPECT_NE(after.at(rel), bytes);
    struct stat st;
    ASSERT_EQ(stat((world + "/" + rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kUserGroup);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// ------------------------------------------------------------ killed runs

TEST(Killed, EveryChunkIsOldOrNewAtEveryMomentAndARepeatedRunFinishes) {
  ScratchDir dir;
  const std::string original = make_world(MKWORLD_PATH, dir, "original", 300, {.seed = "7"});
  const Files before = read_files(original);
  std::chrono::steady_clock::duration full_run;
  const Files after = processed(original, dir, &full_run);

  // The kills come later and later, from the start of the program to past the
  // time a whole run takes, on one world: each run starts where the killed
  // one left it, temporaries included.
  const std::string world = copy_world(original, dir, "world");
  constexpr int kKills = 24;
  int left_temporaries = 0;
  for (int i = 0; i < kKills; ++i) {
    const auto delay = kill_delay(full_run, i, kKills);
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    ASSERT_TRUE(run_killed_after(replace_stone(world), delay));
    const Outcome outcome = examine(world, before, after);
    if (!outcome.temporaries.empty()) ++left_temporaries;
  }
  // Else no kill came while chunks were being written, and the test proved little.
  EXPECT_GT(left_temporaries, 0);

  const RunResult r = run_program(replace_stone(world));
  EXPECT_EQ(r.status, 0);
  // The last killed run may have replaced every stone already.
  const std::string done = "Processing...\nWorld updated\n";
  EXPECT_TRUE(r.err == done ||
              r.err ==
                  done + "1 matched no block; check the id with 'chunkedit count " + world + "'\n")
      << r.err;
  expect_all_new(world, before, after);
}

// ------------------------------------------------------- hostile chunk files

// Files that must each be reported as malformed, made from a chunk file raw
// and its document plain.
std::vector<Bytes> hostile_chunks(const Bytes &raw, const Bytes &plain) {
  std::vector<Bytes> files;
  const auto prefix = [](const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + n); };

  files.push_back({});
  // Compressed data cut short anywhere, trailer included.
  for (size_t n = 1; n < raw.size(); n += raw.size() / 40) files.push_back(prefix(raw, n));
  for (size_t cut : {1, 4, 8}) files.push_back(prefix(raw, raw.size() - cut));
  // A document cut short: in the root's name, in a tag's name, half-way, and
  // one byte before the end of its last array (Blocks, then two end markers).
  for (size_t n : {size_t{1}, size_t{4}, size_t{20}, plain.size() / 2, plain.size() - 3})
    files.push_back(gzip(prefix(plain, n)));
  // Flipped bytes: the signature and method, the flags, the compressed data and
  // the trailer (the time stamp and system bytes of the header carry nothing
  // that could be checked).
  std::vector<size_t> flips = {0, 1, 2, 3};
  for (size_t at = 10; at < raw.size(); at += raw.size() / 40) flips.push_back(at);
  flips.push_back(raw.size() - 1);
  for (size_t at : flips) {
    Bytes flipped = raw;
    flipped[at] ^= 0xFF;
    files.push_back(flipped);
  }
  // Absurd declared lengths and counts, and a type that does not exist.
  const auto patched = [&plain](const std::string &tag_name, size_t offset,
                                const Bytes &replacement) {
    const std::string needle = std::string(1, '\0') + static_cast<char>(tag_name.size()) + tag_name;
    const auto at = std::search(plain.begin(), plain.end(), needle.begin(), needle.end());
    EXPECT_NE(at, plain.end()) << tag_name;
    Bytes doc = plain;
    std::copy(replacement.begin(), replacement.end(),
              doc.begin() + (at - plain.begin()) + needle.size() + offset);
    return gzip(doc);
  };
  for (const Bytes &length : {Bytes{0x7F, 0xFF, 0xFF, 0xFF}, Bytes{0x80, 0, 0, 0},
                              Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0, 0, 0x80, 0x01}})
    files.push_back(patched("Blocks", 0, length));
  files.push_back(patched("Entities", 1, {0x7F, 0xFF, 0xFF, 0xFF}));  // element count
  files.push_back(patched("Entities", 0, {200}));                     // element type
  files.push_back(gzip([&plain] {
    Bytes doc = plain;
    doc[1] = doc[2] = 0xFF;  // the root's name runs far past the document
    return doc;
  }()));
  // Nesting far too deep, in a document of its own and in an otherwise good chunk.
  const auto nested_lists = [](int depth) {
    Bytes payload;
    for (int i = 0; i < depth; ++i) payload.insert(payload.end(), {9, 0, 0, 0, 1});
    payload.insert(payload.end(), {1, 0, 0, 0, 0});
    return payload;
  };
  files.push_back(gzip(nbtbytes::tag(9, "", nested_lists(100000))));
  Bytes compounds(3 * 100000, 0);
  for (size_t i = 0; i < compounds.size(); i += 3) compounds[i] = 10;
  files.push_back(gzip(compounds));
  files.push_back(
      gzip(chunk_document({}, 0, 0, {nbtbytes::tag(9, "deep", nested_lists(NBT_MAX_DEPTH + 1))})));
  // Not compressed NBT at all.
  const std::string text = "This is not a chunk.\n";
  files.push_back(Bytes(text.begin(), text.end()));
  files.push_back(noisy_blocks(11, 255));
  files.push_back({'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0});
  return files;
}

TEST(HostileChunks, EachIsReportedAndKeptWhileTheGoodOnesAreProcessed) {
  ScratchDir dir;
  const std::string original = make_world(MKWORLD_PATH, dir, "original", 9, {.seed = "7"});
  const Files good_before = read_files(original);
  const Files good_after = processed(original, dir);
  const std::string world = copy_world(original, dir, "world");

  const std::string sample = world + "/0/0/c.0.0.dat";
  const std::vector<Bytes> hostile = hostile_chunks(read_file(sample), gunzip_file(sample));
  std::set<std::string> chunk_dirs;
  for (const auto &[rel, bytes] : good_before) chunk_dirs.insert(fs::path(rel).parent_path());
  std::vector<std::string> hostile_files;
  for (size_t i = 0; i < hostile.size(); ++i) {
    auto dir_of = chunk_dirs.begin();
    std::advance(dir_of, i % chunk_dirs.size());
    const std::string rel = *dir_of + "/c.bad" + std::to_string(i) + ".0.dat";
    put_file(world, rel, hostile[i]);
    hostile_files.push_back(rel);
  }
  std::sort(hostile_files.begin(), hostile_files.end());
  std::map<std::string, FileState> hostile_before;
  for (const std::string &rel : hostile_files) hostile_before[rel] = file_state(world + "/" + rel);

  const RunResult r = run_program(replace_stone(world));
  EXPECT_EQ(r.status, 0);
  std::string expected = "Processing...\n";
  for (const std::string &rel : hostile_files)
    expected += "Malformed chunk detected: " + rel + "\n";
  EXPECT_EQ(r.err, expected + "World updated\n");
  for (const auto &[rel, state] : hostile_before)
    EXPECT_EQ(file_state(world + "/" + rel), state) << rel;
  Files before = good_before;
  Files after = good_after;
  for (const auto &[rel, state] : hostile_before) before[rel] = after[rel] = state.bytes;
  const Outcome outcome = examine(world, before, after);
  EXPECT_EQ(outcome.old_files, hostile_files);
  EXPECT_EQ(outcome.temporaries, std::vector<std::string>{});
}

// ------------------------------------------------ what a killed run leaves

TEST(Leftovers, TemporariesInChunkDirectoriesGoAndEverythingElseStays) {
  ScratchDir dir;
  const std::string world =
      make_world(MKWORLD_PATH, dir, "world", 4, {.seed = "7"});  // 0/0, 0/1r, 1r/0, 1r/1r
  const std::string user_file = dir.file("notes.txt");
  write_file(user_file, {'k', 'e', 'e', 'p'});

  const std::vector<std::string> leftovers = {"0/0/.nbt-a1B2c3", "0/0/.nbt-ZZZZZZ",
                                              "1r/1r/.nbt-000000"};
  const std::vector<std::string> kept = {
      // Not the writer's names.
      "0/0/.nbt-abcde",
      "0/0/.nbt-abcdefg",
      "0/0/.nbt-abc_ef",
      "0/0/.nbt-abcd\xc3\xa9",  // six bytes, but five characters
      "0/0/.nbt-abcdef.bak",
      "0/0/nbt-abcdef",
      "0/0/.hidden",
      // Not in a chunk directory.
      ".nbt-abcdef",
      "0/.nbt-abcdef",
      "players/.nbt-abcdef",
      "Backup/0/0/.nbt-abcdef",
  };
  for (const std::string &rel : leftovers) put_file(world, rel, {'x'});
  for (const std::string &rel : kept) put_file(world, rel, {'x'});
  fs::create_directory(world + "/0/1r/.nbt-abcdef");  // a directory, not a file
  fs::create_symlink(user_file, world + "/1r/0/.nbt-link00");

  const RunResult r = run_program(replace_stone(world));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Processing...\nWorld updated\n");
  for (const std::string &rel : leftovers) EXPECT_FALSE(fs::exists(world + "/" + rel)) << rel;
  for (const std::string &rel : kept) EXPECT_TRUE(fs::exists(world + "/" + rel)) << rel;
  EXPECT_TRUE(fs::is_directory(world + "/0/1r/.nbt-abcdef"));
  EXPECT_TRUE(fs::is_symlink(world + "/1r/0/.nbt-link00"));
  EXPECT_EQ(read_file(user_file), Bytes({'k', 'e', 'e', 'p'}));
}

}  // namespace

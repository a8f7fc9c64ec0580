// -backup and restore through the executable, on worlds made by mkworld.  A
// run keeps exactly the files it replaces, with their old bytes: as hard links
// to the old files on the same file system, as copies elsewhere, and a file it
// cannot keep it does not replace.  restore puts them back byte for byte, also
// after a run killed at any moment.  Directories that cannot take a backup,
// and directories that are no backup of the world, are refused with nothing
// touched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"
#include "world_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr char kManifest[] = "chunkedit-backup.txt";

RunResult chunkedit(std::vector<std::string> args,
                    const std::function<void()> &in_child = nullptr) {
  args.insert(args.begin(), CHUNKEDIT_PATH);
  return run_program(args, in_child);
}

// The files a backup keeps, without its manifest.
Files kept_files(const std::string &backup) {
  Files files = read_files(backup);
  files.erase(kManifest);
  return files;
}

// What sets the files of a world, now, apart from what they should be: each
// file missing, extra or with other bytes.
std::vector<std::string> differences(const Files &expected, const Files &now) {
  std::vector<std::string> found;
  for (const auto &[rel, bytes] : expected) {
    if (now.count(rel) == 0) {
      found.push_back(rel + " is missing");
    } else if (now.at(rel) != bytes) {
      found.push_back(rel + " differs");
    }
  }
  for (const auto &[rel, bytes] : now)
    if (expected.count(rel) == 0) found.push_back(rel + " is extra");
  return found;
}

std::set<std::string> names_of(const Files &files) {
  std::set<std::string> names;
  for (const auto &[rel, bytes] : files) names.insert(rel);
  return names;
}

// The files whose bytes differ between two states of one world.
std::set<std::string> changed(const Files &before, const Files &after) {
  std::set<std::string> names;
  for (const auto &[rel, bytes] : before)
    if (after.count(rel) == 0 || after.at(rel) != bytes) names.insert(rel);
  return names;
}

struct stat stat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

std::string text_of(const std::string &path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// A directory on another file system than the scratch directories (the
// memory file system at /dev/shm), removed with its content at the end;
// path() is empty where there is none.
class OtherFileSystemDir {
 public:
  explicit OtherFileSystemDir(const ScratchDir &near) {
    std::string tmpl = "/dev/shm/chunkedit-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return;
    struct stat here, there;
    if (stat(near.path().c_str(), &here) == 0 && stat(tmpl.c_str(), &there) == 0 &&
        here.st_dev != there.st_dev) {
      path_ = tmpl;
    } else {
      rmdir(tmpl.c_str());
    }
  }
  ~OtherFileSystemDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  OtherFileSystemDir(const OtherFileSystemDir &) = delete;
  OtherFileSystemDir &operator=(const OtherFileSystemDir &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// ------------------------------------------------------------ keeping files

TEST(Backup, KeepsExactlyTheReplacedFilesAsTheOldFilesThemselvesAndRestorePutsThemBack) {
  // Only chunks (0, 0) to (3, 3) change: 16 of the chunk files, one of the
  // four region files.
  for (const char *format : {"alpha", "anvil"}) {
    SCOPED_TRACE(format);
    ScratchDir dir;
    const std::string world = make_world(MKWORLD_PATH, dir, "world", 64, {.format = format});
    const std::string backup = dir.file("backup");
    const Files before = read_files(world);
    std::map<std::string, ino_t> inodes;
    for (const auto &[rel, bytes] : before) inodes[rel] = stat_of(world + "/" + rel).st_ino;

    RunResult r =
        chunkedit({"replace", world, "1", "4", "-bb", "0", "0", "3", "3", "-backup", backup});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Processing...\nWorld updated\n");
    const std::set<std::string> replaced = changed(before, read_files(world));
    EXPECT_EQ(replaced.size(), std::string(format) == "alpha" ? 16u : 1u);

    const Files kept = kept_files(backup);
    EXPECT_EQ(names_of(kept), replaced);
    for (const auto &[rel, bytes] : kept) {
      EXPECT_EQ(bytes, before.at(rel)) << rel;
      EXPECT_EQ(stat_of(backup + "/" + rel).st_ino, inodes.at(rel)) << rel << " is a copy";
    }
    const std::string manifest = text_of(backup + "/" + kManifest);
    EXPECT_EQ(manifest.rfind("chunkedit backup\nworld: " + fs::canonical(world).string() +
                                 "\ncommand: chunkedit replace " + world +
                                 " 1 4 -bb 0 0 3 3 -backup " + backup + "\ntime: 20",
                             0),
              0u)
        << manifest;

    r = chunkedit({"restore", backup, world});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Restored " + std::to_string(replaced.size()) + " files from " + backup + "\n");
    EXPECT_EQ(differences(before, read_files(world)), std::vector<std::string>{});
    EXPECT_EQ(differences(kept, kept_files(backup)), std::vector<std::string>{});  // still whole
  }
}

TEST(Backup, OnAnotherFileSystemKeepsCopiesWithTheOldPermissions) {
  ScratchDir dir;
  OtherFileSystemDir other(dir);
  if (other.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 9, {.format = "alpha"});
  const std::string private_chunk = "0/0/c.0.0.dat";
  ASSERT_EQ(chmod((world + "/" + private_chunk).c_str(), 0640), 0);
  const Files before = read_files(world);
  const std::string backup = other.path() + "/backup";

  RunResult r = chunkedit({"replace", world, "1", "4", "-backup", backup});
  ASSERT_EQ(r.status, 0) << r.err;
  const Files kept = kept_files(backup);
  EXPECT_EQ(names_of(kept), changed(before, read_files(world)));
  EXPECT_EQ(kept.size(), 9u);
  for (const auto &[rel, bytes] : kept) EXPECT_EQ(bytes, before.at(rel)) << rel;
  EXPECT_EQ(stat_of(backup + "/" + private_chunk).st_mode & 07777, 0640u);

  r = chunkedit({"restore", backup, world});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Restored 9 files from " + backup + "\n");
  EXPECT_EQ(differences(before, read_files(world)), std::vector<std::string>{});
  EXPECT_EQ(stat_of(world + "/" + private_chunk).st_mode & 07777, 0640u);
}

TEST(Backup, AFileThatCannotBeKeptIsNotReplaced) {
  // Turning stone into air makes the chunk compress better: under a file size
  // limit between its new and its old size its new content can be written,
  // but its old content cannot be copied into the backup.
  ScratchDir dir;
  OtherFileSystemDir other(dir);
  if (other.path().empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 1, {.format = "alpha"});
  const std::string chunk = "0/0/c.0.0.dat";
  const Files before = read_files(world);
  const std::string probe = dir.file("probe");
  copy_tree(world, probe);
  ASSERT_EQ(chunkedit({"replace", probe, "1", "0"}).status, 0);
  const size_t old_size = before.at(chunk).size();
  const size_t new_size = read_file(probe + "/" + chunk).size();
  ASSERT_LT(new_size + 2, old_size);
  const rlim_t file_size_limit = (old_size + new_size) / 2;

  const std::string backup = other.path() + "/backup";
  const RunResult r = chunkedit({"replace", world, "1", "0", "-backup", backup},
                                [=] { limit_file_size(file_size_limit); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Processing...\nCould not write chunk " + chunk +
                       " - could not back it up: File too large\nWorld not fully updated: 1 chunk "
                       "could not be written\n");
  EXPECT_EQ(differences(before, read_files(world)), std::vector<std::string>{});  // no temporary
  EXPECT_EQ(names_of(kept_files(backup)), std::set<std::string>{});
  EXPECT_TRUE(fs::exists(backup + "/" + kManifest));
}

TEST(Backup, ADirectoryThatCannotTakeABackupStopsTheRunBeforeAnythingIsTouched) {
  ScratchDir dir;
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 4, {.format = "alpha"});
  std::map<std::string, FileState> before;
  for (const std::string &rel : files_under(world)) before[rel] = file_state(world + "/" + rel);
  const std::string full = dir.file("full");
  fs::create_directory(full);
  write_file(full + "/notes.txt", {'h', 'i'});
  write_file(dir.file("file"), {});
  struct Case {
    std::string backup;
    std::string reason;
  };
  const Case cases[] = {
      {full, "Directory not empty"},
      {dir.file("file"), "Not a directory"},
      {dir.file("missing/backup"), "No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.backup);
    const RunResult r = chunkedit({"oregen", world, "16", "-backup", c.backup});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not create backup " + c.backup + " - " + c.reason + "\n");
    for (const auto &[rel, state] : before) EXPECT_EQ(file_state(world + "/" + rel), state) << rel;
  }
  EXPECT_EQ(list_dir(full), std::vector<std::string>{"notes.txt"});

  // A dry run replaces nothing, so it keeps nothing either.
  const std::string unused = dir.file("unused");
  const RunResult r = chunkedit({"oregen", world, "16", "-n", "-backup", unused});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(unused));
}

// ------------------------------------------------------------------ restore

TEST(Restore, RefusesWhatIsNoBackupOfTheWorldTouchingNothing) {
  ScratchDir dir;
  const std::string world = make_world(MKWORLD_PATH, dir, "world", 4, {.format = "alpha"});
  const std::string other = dir.file("other");
  copy_tree(world, other);
  const std::string backup = dir.file("backup");
  ASSERT_EQ(chunkedit({"replace", world, "1", "4", "-backup", backup}).status, 0);
  const std::string odd = dir.file("odd");
  fs::create_directory(odd);
  write_file(odd + "/" + kManifest, {'h', 'i', '\n'});
  const Files world_files = read_files(world), other_files = read_files(other);
  struct Case {
    std::string backup;
    std::string world;
    std::string err;
  };
  const Case cases[] = {
      {other, world, other + " is not a chunkedit backup: it holds no chunkedit-backup.txt\n"},
      {odd, world, odd + " is not a chunkedit backup: its chunkedit-backup.txt names no world\n"},
      {backup, other,
       backup + " is a backup of " + fs::canonical(world).string() + ", not of " +
           fs::canonical(other).string() + "\n"},
      {dir.file("none"), world,
       "Could not open directory " + dir.file("none") + " - No such file or directory\n"},
  };
  const auto expect_refused = [&](const Case &c) {
    SCOPED_TRACE(c.backup + " into " + c.world);
    const RunResult r = chunkedit({"restore", c.backup, c.world});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(differences(world_files, read_files(world)), std::vector<std::string>{});
    EXPECT_EQ(differences(other_files, read_files(other)), std::vector<std::string>{});
  };
  for (const Case &c : cases) expect_refused(c);
  // The right backup, but another run holds the world.
  HeldLock lock_of_world(world + "/session.lock");
  expect_refused({backup, world,
                  "Another chunkedit run is editing " + world + "; wait until it has finished\n"});
}

// ------------------------------------------------------------ killed runs

TEST(KilledWithBackup, ARunKilledAtAnyMomentThenRestoredLeavesTheWorldAsItWas) {
  // The Anvil world has four region files of about 275 chunks each.
  struct Layout {
    const char *format;
    int chunks;
  };
  for (const Layout &layout : {Layout{"alpha", 300}, Layout{"anvil", 1100}}) {
    SCOPED_TRACE(layout.format);
    ScratchDir dir;
    const std::string original =
        make_world(MKWORLD_PATH, dir, "original", layout.chunks, {.format = layout.format});
    const Files before = read_files(original);
    const std::string whole = dir.file("whole");
    copy_tree(original, whole);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(chunkedit({"replace", whole, "1", "4", "-backup", dir.file("whole-backup")}).status,
              0);
    const auto full_run = std::chrono::steady_clock::now() - started;
    const Files after = read_files(whole);

    // Kills from the start of the program to past the time a whole run takes,
    // each on a fresh copy of the world.
    constexpr int kKills = 10;
    int caught_half_done = 0;
    for (int i = 0; i < kKills; ++i) {
      const auto delay = kill_delay(full_run, i, kKills);
      SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
      const std::string world = dir.file("world" + std::to_string(i));
      const std::string backup = dir.file("backup" + std::to_string(i));
      copy_tree(original, world);
      ASSERT_TRUE(
          run_killed_after({CHUNKEDIT_PATH, "replace", world, "1", "4", "-backup", backup}, delay));
      const Files killed = read_files(world);
      if (killed != before && killed != after) ++caught_half_done;
      if (!fs::exists(backup + "/" + kManifest)) {
        // Killed before the backup was made, so before any write.
        EXPECT_EQ(differences(before, killed), std::vector<std::string>{});
        continue;
      }
      const RunResult r = chunkedit({"restore", backup, world});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(differences(before, read_files(world)), std::vector<std::string>{});
    }
    // Else no kill came while files were being replaced, and the test proved little.
    EXPECT_GT(caught_half_done, 0);
  }
}

}  // namespace

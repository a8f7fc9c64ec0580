// -backup and restore through the executable, on worlds made by mkworld and
// here.  A run keeps exactly the files it replaces, with their old bytes: as
// hard links to the old files on the same file system, as copies elsewhere,
// and a file it cannot keep it does not replace; its manifest lists each with
// its size and checksum, and the files the run creates.  restore checks the
// backup against its manifest first and refuses one that does not match,
// then puts the files back byte for byte and removes those the run created,
// also after a run or a restore killed at any moment or at any call that
// changes a file.  Directories that cannot take a backup, and directories
// that are no backup of the world, are refused with nothing touched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chunkedit_program.h"
#include "test_util.h"
#include "world_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr char kManifest[] = "chunkedit-backup.txt";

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

// ------------------------------------------------ a world whose chunk outgrows its region

// A level.dat of the given DataVersion.
Bytes level_dat(int32_t data_version) {
  using namespace nbtbytes;
  return gzip(compound("", {compound("Data", {tag(3, "DataVersion", int_payload(data_version)),
                                              tag(3, "version", int_payload(19133))})}));
}

// Bytes that do not compress.
Bytes noise(size_t n) {
  Bytes out(n);
  uint32_t seed = 1;
  for (unsigned char &b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  return out;
}

// A chunk of 1.18 at (x, z) whose 24 sections are stone (palette stone and
// dirt, every index 0), with noise_size bytes of noise beside them.
Bytes stone_chunk(int32_t x, int32_t z, size_t noise_size) {
  using namespace nbtbytes;
  Bytes data = int_payload(256);
  data.resize(data.size() + 256 * 8, 0);
  const auto state = [](const std::string &name) {
    return compound_payload({tag(8, "Name", string_payload(name))});
  };
  std::vector<Bytes> sections;
  for (int y = -4; y < 20; ++y)
    sections.push_back(compound_payload(
        {tag(1, "Y", Bytes{static_cast<unsigned char>(y)}),
         compound("block_states",
                  {tag(9, "palette",
                       list_payload(10, {state("minecraft:stone"), state("minecraft:dirt")})),
                   tag(12, "data", data)})}));
  std::vector<Bytes> root = {tag(3, "DataVersion", int_payload(2865)),
                             tag(3, "xPos", int_payload(x)),
                             tag(3, "zPos", int_payload(z)),
                             tag(3, "yPos", int_payload(-4)),
                             tag(8, "Status", string_payload("minecraft:full")),
                             tag(9, "sections", list_payload(10, sections)),
                             tag(9, "block_entities", empty_list_payload(10))};
  if (noise_size > 0) root.push_back(byte_array("Noise", noise(noise_size)));
  return compound("", root);
}

// A world of 1.18 in two region files, where replacing half the stone at
// random (grow_chunk) makes chunk (0, 0) too large for its region file: it
// then goes to the new file region/c.0.0.mcc.
std::string make_growing_world(const ScratchDir &dir, const std::string &name) {
  // Nearly as large as a region file's chunk may be; the sections add some
  // ten kilobytes once their blocks are mixed.
  constexpr size_t kLimit = 255 * 4096 - 5;
  size_t noise_size = kLimit;
  for (int i = 0; i < 3; ++i)
    noise_size -= zlib(stone_chunk(0, 0, noise_size)).size() - (kLimit - 3000);
  const std::string world = dir.file(name);
  put_file(world, "level.dat", level_dat(2865));
  put_file(world, "region/r.0.0.mca",
           region_of({stone_chunk(0, 0, noise_size), stone_chunk(1, 0, 0), stone_chunk(2, 0, 0)}));
  put_file(world, "region/r.1.0.mca", region_of({stone_chunk(32, 0, 0), stone_chunk(33, 0, 0)}));
  return world;
}

// With one thread, so that every run makes the same system calls in the same
// order: with more, where the writers' batches end depends on timing, and so
// does the number of the backup's flushes, which killing at the k-th call
// cannot allow.
std::vector<std::string> grow_chunk(const std::string &world, const std::string &backup) {
  return {CHUNKEDIT_PATH, "replace", world,     "stone", "dirt", "-p", "0.5",
          "-seed",        "1",       "-backup", backup,  "-j",   "1"};
}

constexpr char kCreated[] = "region/c.0.0.mcc";

// The backup's own directories: on the world's file system (hard links) and,
// where there is one, on another (copies).
std::vector<std::string> backup_places(const ScratchDir &dir, const OtherFileSystemDir &other) {
  std::vector<std::string> places = {dir.path()};
  if (!other.path().empty()) places.push_back(other.path());
  return places;
}

TEST(Backup, RestoreRemovesTheExternalFileTheRunCreatedForAChunkThatOutgrewItsRegion) {
  ScratchDir dir;
  OtherFileSystemDir other(dir);
  for (const std::string &place : backup_places(dir, other)) {
    SCOPED_TRACE(place);
    const std::string world = make_growing_world(dir, "world");
    const Files before = read_files(world);
    const std::string backup = place + "/backup";
    RunResult r = run_program(grow_chunk(world, backup));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(world + "/" + kCreated)) << "the chunk did not outgrow its region";
    EXPECT_NE(text_of(backup + "/" + kManifest).find(std::string("\ncreated ") + kCreated + "\n"),
              std::string::npos);

    r = chunkedit({"restore", backup, world});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string("Removed ") + kCreated +
                         ", which the run created\nRestored 2 files from " + backup + "\n");
    EXPECT_EQ(differences(before, read_files(world)), std::vector<std::string>{});
    // Again, to the same end.
    r = chunkedit({"restore", backup, world});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Restored 2 files from " + backup + "\n");
    EXPECT_EQ(differences(before, read_files(world)), std::vector<std::string>{});
    fs::remove_all(world);
    fs::remove_all(backup);
  }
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

// A copy of the backup of a run with `replace stone dirt`, and of its world
// after it, to spoil one way or another.
struct Spoilt {
  std::string world;
  std::string backup;
};

TEST(Restore, RefusesABackupThatDoesNotMatchItsManifestNamingTheFileAndTouchingNothing) {
  ScratchDir dir;
  OtherFileSystemDir other(dir);
  const std::string place = other.path().empty() ? dir.path() : other.path();
  const std::string original = make_growing_world(dir, "original");
  const Files before = read_files(original);
  const std::string edited = dir.file("edited");
  copy_tree(original, edited);
  const std::string made = place + "/made";
  ASSERT_EQ(run_program(grow_chunk(edited, made)).status, 0);
  const std::string region = "region/r.0.0.mca";
  struct Case {
    std::string what;
    std::function<void(const std::string &backup)> spoil;
    std::string err;  // after "BACKUP/", or the whole message when it starts with '!'
  };
  const auto rewrite_manifest = [](const std::string &backup, auto change) {
    std::string text = text_of(backup + "/" + kManifest);
    change(&text);
    write_file(backup + "/" + kManifest, Bytes(text.begin(), text.end()));
  };
  const Case cases[] = {
      {"a copy cut short", [&](const std::string &b) { fs::resize_file(b + "/" + region, 327680); },
       region + " holds 327680 bytes where its manifest lists " +
           std::to_string(before.at(region).size()) + ": it is not the file kept\n"},
      {"a copy changed",
       [&](const std::string &b) {
         Bytes bytes = read_file(b + "/" + region);
         bytes[5000] ^= 1;
         write_file(b + "/" + region, bytes);
       },
       region + " does not match the checksum its manifest lists: it is not the file kept\n"},
      {"a copy missing", [&](const std::string &b) { fs::remove(b + "/" + region); },
       region + " is missing, though its manifest lists it\n"},
      {"a file not listed",
       [&](const std::string &b) { write_file(b + "/region/r.5.5.mca", Bytes(4096, 1)); },
       "region/r.5.5.mca is not listed in its manifest\n"},
      {"a damaged line",
       [&](const std::string &b) {
         rewrite_manifest(b, [&](std::string *t) { t->insert(t->rfind("kept ") + 5, "x"); });
       },
       std::string("!") + kManifest + " is damaged at line 8: nothing was restored\n"},
      {"a path out of the world",
       [&](const std::string &b) {
         rewrite_manifest(b, [&](std::string *t) { *t += "created ../../victim\n"; });
       },
       std::string("!") + kManifest + " is damaged at line 9: nothing was restored\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string world = dir.file("world"), backup = place + "/backup";
    fs::remove_all(world);
    fs::remove_all(backup);
    copy_tree(edited, world);
    copy_tree(made, backup);
    // The world's path is in the manifest.
    rewrite_manifest(backup, [&](std::string *t) {
      t->replace(t->find(edited), edited.size(), fs::canonical(world).string());
    });
    c.spoil(backup);
    const Files world_files = read_files(world), backup_files = read_files(backup);
    const RunResult r = chunkedit({"restore", backup, world});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err[0] == '!' ? backup + "/" + c.err.substr(1)
                                     : backup + "/" + c.err + "Nothing was restored from " +
                                           backup + ": it does not match its manifest\n");
    EXPECT_EQ(differences(world_files, read_files(world)), std::vector<std::string>{});
    EXPECT_EQ(differences(backup_files, read_files(backup)), std::vector<std::string>{});
  }
}

TEST(Restore, TakesWhatAKilledRunLeftAndBackupsOfTheEarlierVersionWithAWarning) {
  ScratchDir dir;
  OtherFileSystemDir other(dir);
  const std::string place = other.path().empty() ? dir.path() : other.path();
  const std::string world = make_growing_world(dir, "world");
  const Files before = read_files(world);
  const std::string backup = place + "/backup";
  ASSERT_EQ(run_program(grow_chunk(world, backup)).status, 0);
  const std::string edited = dir.file("edited");
  copy_tree(world, edited);
  // The manifest lists region/r.0.0.mca, region/c.0.0.mcc as created, then
  // region/r.1.0.mca.  A run killed while it kept region/r.1.0.mca leaves
  // its copy's temporary, the copy not yet listed, or its line cut short,
  // and never replaced that file.
  const std::string manifest = text_of(backup + "/" + kManifest);
  const std::string other_region = "region/r.1.0.mca";
  const size_t last_line = manifest.rfind("kept ");
  ASSERT_TRUE(manifest.ends_with(" " + other_region + "\n")) << manifest;
  const Bytes kept_other = read_file(backup + "/" + other_region);
  const auto expect_restored = [&](const std::string &manifest_text, const std::string &err,
                                   const Files &expected) {
    write_file(backup + "/" + kManifest, Bytes(manifest_text.begin(), manifest_text.end()));
    fs::remove_all(world);
    copy_tree(edited, world);
    write_file(world + "/" + other_region, kept_other);
    const RunResult r = chunkedit({"restore", backup, world});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(differences(expected, read_files(world)), std::vector<std::string>{});
  };
  const std::string removed = std::string("Removed ") + kCreated + ", which the run created\n";
  const std::string restored_one = "Restored 1 files from " + backup + "\n";
  {
    SCOPED_TRACE("its line cut short, and a temporary beside");
    write_file(backup + "/region/.nbt-a1b2c3", Bytes(100, 1));
    expect_restored(manifest.substr(0, last_line + 20), removed + restored_one, before);
  }
  {
    SCOPED_TRACE("its copy there, not listed");
    expect_restored(manifest.substr(0, last_line), removed + restored_one, before);
  }
  {
    // A manifest that lists no file and says no format; the copy cut short
    // is left out.
    SCOPED_TRACE("the earlier version's backup");
    fs::remove(backup + "/region/.nbt-a1b2c3");
    write_file(backup + "/" + other_region,
               Bytes(kept_other.begin(), kept_other.begin() + kept_other.size() / 2));
    Files expected = before;
    expected[kCreated] = read_file(edited + "/" + kCreated);  // listed nowhere
    expect_restored(manifest.substr(0, manifest.find("format: 2\n")),
                    backup +
                        " was made by an earlier chunkedit, whose manifest lists no checksums: "
                        "its copies cannot be checked\nLeft " +
                        other_region + " as it is: its copy in the backup is cut short\n" +
                        restored_one,
                    expected);
  }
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

// Kills a run, or a restore, as it enters each of its system calls that
// change a file (every write, flush, rename, link and removal, the backup's
// own included), and requires the world as it was before the run once the
// backup is restored, with hard links and with copies.  The run makes one of
// its chunks outgrow its region file, so it creates a file as well.
TEST(KilledWithBackup, AtEveryCallThatChangesAFileThenRestoredTheWorldIsAsItWas) {
  ScratchDir dir;
  OtherFileSystemDir other(dir);
  const std::string original = make_growing_world(dir, "original");
  const Files before = read_files(original);
  for (const std::string &place : backup_places(dir, other)) {
    SCOPED_TRACE(place);
    const std::string world = dir.file("world"), backup = place + "/backup";
    fs::remove_all(world);
    copy_tree(original, world);
    const int calls = run_killed_at_call(grow_chunk(world, backup), INT_MAX);
    if (calls < 0) GTEST_SKIP() << "no tracing here";
    ASSERT_TRUE(fs::exists(world + "/" + kCreated));
    int restored = 0;
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE("killed at call " + std::to_string(k) + " of " + std::to_string(calls));
      fs::remove_all(world);
      fs::remove_all(backup);
      copy_tree(original, world);
      ASSERT_EQ(run_killed_at_call(grow_chunk(world, backup), k), k);
      if (fs::exists(backup + "/" + kManifest)) {
        const RunResult r = chunkedit({"restore", backup, world});
        EXPECT_EQ(r.status, 0) << r.err;
        ++restored;
      }
      EXPECT_EQ(differences(before, read_files(world)), std::vector<std::string>{});
    }
    EXPECT_GT(restored, calls / 2);
  }
}

TEST(KilledWithBackup, ARestoreKilledAtEveryCallThatChangesAFileEndsTheSameRunAgain) {
  ScratchDir dir;
  OtherFileSystemDir other(dir);
  const std::string place = other.path().empty() ? dir.path() : other.path();
  const std::string original = make_growing_world(dir, "original");
  const Files before = read_files(original);
  const std::string world = dir.file("world"), backup = place + "/backup";
  copy_tree(original, world);
  ASSERT_EQ(run_program(grow_chunk(world, backup)).status, 0);
  const Files kept = read_files(backup);
  const std::string edited = dir.file("edited");
  copy_tree(world, edited);
  const int calls = run_killed_at_call({CHUNKEDIT_PATH, "restore", backup, world}, INT_MAX);
  if (calls < 0) GTEST_SKIP() << "no tracing here";
  EXPECT_EQ(differences(before, read_files(world)), std::vector<std::string>{});
  for (int k = 1; k <= calls; ++k) {
    SCOPED_TRACE("killed at call " + std::to_string(k) + " of " + std::to_string(calls));
    fs::remove_all(world);
    copy_tree(edited, world);
    ASSERT_EQ(run_killed_at_call({CHUNKEDIT_PATH, "restore", backup, world}, k), k);
    const RunResult r = chunkedit({"restore", backup, world});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(differences(before, read_files(world)), std::vector<std::string>{});
  }
  EXPECT_EQ(differences(kept, read_files(backup)), std::vector<std::string>{});
}

}  // namespace

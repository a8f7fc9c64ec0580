// The fault-injecting file system itself: what a power cut keeps and what it
// drops, by the model its header states.
#include "fault_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty scratch directory and a fault file system on top of the real one.
// Changes made through fault_ are subject to the power cut; files made with write_file or
// std::filesystem go around it and so stand for what the disk already held.
class FaultFileSystemTest : public ::testing::Test {
 protected:
  std::string path(const std::string &name) const { return dir_.file(name); }
  // Writes text to a new file at name through the fault file system,
  // flushing its content when sync says so.
  void write(const std::string &name, const std::string &text, bool sync) {
    // The helper returns void because ASSERT_ macros need that. A failed one leaves only this
    // function, not the test that called it.
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(fault_.create_new(path(name), 0644, &file).ok());
    ASSERT_TRUE(file->append(text.data(), text.size()).ok());
    if (sync) {
      ASSERT_TRUE(file->sync().ok());
    }
    ASSERT_TRUE(file->close().ok());
  }
  // An empty string is the result each cut has to give. After it, names() and content() look at
  // the real directory without going through fault_, so they show what the cut left there.
  void power_cut() { EXPECT_EQ(fault_.simulate_power_cut(), ""); }
  std::vector<std::string> names() const { return list_dir(dir_.path()); }
  std::string content(const std::string &name) const {
    const Bytes bytes = read_file(path(name));
    return std::string(bytes.begin(), bytes.end());
  }

  ScratchDir dir_;
  FaultFileSystem fault_{&system_file_system()};
};

// "new" had its content flushed but not its directory, so the cut takes the whole file.
TEST_F(FaultFileSystemTest, WhatWasOnTheDiskBeforeStays) {
  write_file(path("old"), Bytes{'o', 'l', 'd'});
  write("new", "new", true);
  power_cut();
  EXPECT_EQ(names(), std::vector<std::string>{"old"});
  EXPECT_EQ(content("old"), "old");
}

// Content and name become durable separately: file->sync() covers the bytes, sync_directory the
// entry.
TEST_F(FaultFileSystemTest, AFlushedFileKeepsItsNameOnlyWithItsDirectory) {
  write("synced", "data", true);
  ASSERT_TRUE(fault_.sync_directory(dir_.path()).ok());
  write("unsynced", "lost", false);
  ASSERT_TRUE(fault_.sync_directory(dir_.path()).ok());
  power_cut();
  // The second file's name was made durable, its content was not.
  EXPECT_EQ(names(), (std::vector<std::string>{"synced", "unsynced"}));
  EXPECT_EQ(content("synced"), "data");
  EXPECT_EQ(content("unsynced"), "");
}

// Closing does not flush, so "c" goes although close succeeded. The name needs no directory flush,
// as "log" was there before.
TEST_F(FaultFileSystemTest, AppendsAfterTheLastSyncAreLost) {
  write_file(path("log"), Bytes{'a'});
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fault_.open_append(path("log"), &file).ok());
  ASSERT_TRUE(file->append("b", 1).ok());
  ASSERT_TRUE(file->sync().ok());
  ASSERT_TRUE(file->append("c", 1).ok());
  ASSERT_TRUE(file->close().ok());
  power_cut();
  EXPECT_EQ(content("log"), "ab");
}

// One call stands in for flushing both files, the new directory and the directory above it.
TEST_F(FaultFileSystemTest, SyncingTheFileSystemMakesEverythingDurable) {
  write("a", "one", false);
  ASSERT_TRUE(fault_.make_directory(path("sub"), 0755).ok());
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fault_.create_new(path("sub/b"), 0644, &file).ok());
  ASSERT_TRUE(file->append("two", 3).ok());
  ASSERT_TRUE(file->close().ok());
  ASSERT_TRUE(fault_.sync_file_system(dir_.path()).ok());
  power_cut();
  EXPECT_EQ(content("a"), "one");
  EXPECT_EQ(content("sub/b"), "two");
}

// Flushing sub covers the entries inside it. Its own entry belongs to the scratch directory, which
// is not flushed, so sub goes.
TEST_F(FaultFileSystemTest, ADirectoryNotDurableGoesWithWhatItHolds) {
  ASSERT_TRUE(fault_.make_directory(path("sub"), 0755).ok());
  ASSERT_TRUE(fault_.sync_directory(path("sub")).ok());
  power_cut();
  EXPECT_TRUE(names().empty());
}

// The new content is flushed, so the cut reverts only name changes: the rename, the removal and
// the added link.
TEST_F(FaultFileSystemTest, RenamesAndRemovalsNotDurableAreUndone) {
  write_file(path("file"), Bytes{'o', 'l', 'd'});
  write_file(path("gone"), Bytes{'g'});
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fault_.create_temporary(path("file"), &file).ok());
  ASSERT_TRUE(file->append("new", 3).ok());
  ASSERT_TRUE(file->sync().ok());
  ASSERT_TRUE(file->close().ok());
  ASSERT_TRUE(fault_.rename(file->path(), path("file")).ok());
  ASSERT_TRUE(fault_.remove(path("gone")).ok());
  ASSERT_TRUE(fault_.link(path("file"), path("second")).ok());
  // Before the cut the rename is visible as usual; only durability is held back.
  EXPECT_EQ(content("file"), "new");
  power_cut();
  EXPECT_EQ(names(), (std::vector<std::string>{"file", "gone"}));
  EXPECT_EQ(content("file"), "old");
  EXPECT_EQ(content("gone"), "g");
}

TEST_F(FaultFileSystemTest, ARenameMadeDurableKeepsTheNewFile) {
  write_file(path("file"), Bytes{'o', 'l', 'd'});
  std::unique_ptr<WritableFile> file;
  // Both passes flush the directory and differ only in whether the data was flushed before the
  // rename.
  for (bool sync_data : {false, true}) {
    SCOPED_TRACE(sync_data);
    ASSERT_TRUE(fault_.create_temporary(path("file"), &file).ok());
    ASSERT_TRUE(file->append("new", 3).ok());
    if (sync_data) {
      ASSERT_TRUE(file->sync().ok());
    }
    ASSERT_TRUE(file->close().ok());
    ASSERT_TRUE(fault_.rename(file->path(), path("file")).ok());
    ASSERT_TRUE(fault_.sync_directory(dir_.path()).ok());
    power_cut();
    // Without the data's flush the name is the new file's, its content gone:
    // the fault a writer's flush before the rename prevents.
    EXPECT_EQ(names(), std::vector<std::string>{"file"});
    EXPECT_EQ(content("file"), sync_data ? "new" : "");
    // The first pass leaves the file empty, so the old content is put back around fault_ for the
    // second.
    write_file(path("file"), Bytes{'o', 'l', 'd'});
  }
}

// Here the cut is given a predicate that picks which pending name changes reach the disk anyway.
// That models a system that wrote a directory entry on its own before the data it points to.
TEST_F(FaultFileSystemTest, NameChangesNotDurableMaySurviveWithoutTheirData) {
  write_file(path("a"), Bytes{'o', 'l', 'd'});
  write_file(path("b"), Bytes{'o', 'l', 'd'});
  for (const char *name : {"a", "b"}) {
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(fault_.create_temporary(path(name), &file).ok());
    ASSERT_TRUE(file->append("new", 3).ok());
    ASSERT_TRUE(file->close().ok());
    ASSERT_TRUE(fault_.rename(file->path(), path(name)).ok());
  }
  // Gives "b" a second pending change on top of its rename. The list below still names it once,
  // and does not name the temporary files.
  ASSERT_TRUE(fault_.remove(path("b")).ok());
  EXPECT_EQ(fault_.names_not_durable(), (std::vector<std::string>{path("a"), path("b")}));
  // Only the change to "a" survives, and its data was never flushed, so "a" is empty. Both changes
  // to "b" are undone, back to its old content.
  EXPECT_EQ(fault_.simulate_power_cut([&](const std::string &p) { return p == path("a"); }), "");
  EXPECT_EQ(content("a"), "");
  EXPECT_EQ(content("b"), "old");
  EXPECT_TRUE(fault_.names_not_durable().empty());
}

// create_new is operation 1 and succeeds; the append is operation 2 and fails with EIO.
TEST_F(FaultFileSystemTest, TheCutFailsTheNthOperationAndAllLater) {
  write_file(path("file"), Bytes{'x'});
  fault_.cut_power_after(2);
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fault_.create_new(path("a"), 0644, &file).ok());
  EXPECT_FALSE(fault_.power_was_cut());
  const Status append = file->append("a", 1);
  EXPECT_EQ(append.error_number(), EIO);
  EXPECT_TRUE(fault_.power_was_cut());
  EXPECT_FALSE(file->close().ok());
  std::vector<unsigned char> bytes;
  // "file" was on the disk all along, so this read fails because the power is off, not because the
  // file is missing.
  EXPECT_FALSE(fault_.read_file(path("file"), 10, &bytes).ok());
  EXPECT_FALSE(fault_.sync_file_system(dir_.path()).ok());
  // The calls refused after the cut do not raise the count.
  EXPECT_EQ(fault_.operations(), 2u);
  power_cut();
  EXPECT_EQ(names(), std::vector<std::string>{"file"});
  // The power is back, and the count starts again.
  EXPECT_TRUE(fault_.read_file(path("file"), 10, &bytes).ok());
  // Still zero after the successful read above, so reads are not counted as operations.
  EXPECT_EQ(fault_.operations(), 0u);
}

// The "other" directory lies on the same real disk; fault_ only reports another device for it and
// refuses links across the border, as a real second file system would.
TEST_F(FaultFileSystemTest, AnotherFileSystemHasItsOwnDeviceAndFlushes) {
  ASSERT_TRUE(fs::create_directory(path("other")));
  fault_.treat_as_other_file_system(path("other"));
  FileInfo here, there;
  ASSERT_TRUE(fault_.stat(dir_.path(), &here).ok());
  ASSERT_TRUE(fault_.stat(path("other"), &there).ok());
  EXPECT_NE(here.device, there.device);
  // Serves as the source of the refused link and, never flushed, as the file that has to vanish.
  write("a", "a", false);
  EXPECT_EQ(fault_.link(path("a"), path("other/a")).error_number(), EXDEV);
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fault_.create_new(path("other/b"), 0644, &file).ok());
  ASSERT_TRUE(file->append("b", 1).ok());
  ASSERT_TRUE(file->close().ok());
  // Flushes only the other file system: "other/b" stays, while "a" outside it is lost.
  ASSERT_TRUE(fault_.sync_file_system(path("other")).ok());
  power_cut();
  EXPECT_EQ(names(), std::vector<std::string>{"other"});
  EXPECT_EQ(content("other/b"), "b");
}

}  // namespace

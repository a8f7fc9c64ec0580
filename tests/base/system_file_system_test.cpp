// The system's own file system, on the system the tests run on: Linux, and
// Windows under Wine.  Nothing here uses a POSIX call, so the same tests
// check both sides of the seam.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_system.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace stdfs = std::filesystem;

// Going through u8string makes the library read the bytes as UTF-8. A path built from a plain
// string would be read in the system's code page on Windows.
stdfs::path path_of(const std::string &utf8) {
  return stdfs::path(std::u8string(utf8.begin(), utf8.end()));
}

// A new folder for one test, removed with everything in it at its end.
class Folder {
 public:
  // The clock's tick count keeps the names of successive tests apart. The constructor uses
  // EXPECT_TRUE because gtest's ASSERT macros return from the function, which a constructor does
  // not allow.
  Folder() {
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    const stdfs::path base = stdfs::temp_directory_path() / ("seam-" + std::to_string(tick));
    // The generic form has forward slashes on Windows too, so the tests can append "/name" and
    // compare prefixes as text.
    const std::u8string text = base.generic_u8string();
    path_.assign(text.begin(), text.end());
    EXPECT_TRUE(fs().make_directory(path_, 0777).ok());
  }
  // The error_code overload reports a failure instead of throwing, and a destructor must not
  // throw.
  ~Folder() {
    std::error_code ignored;
    stdfs::remove_all(path_of(path_), ignored);
  }
  const std::string &path() const { return path_; }
  static FileSystem &fs() { return system_file_system(); }

 private:
  std::string path_;
};

// A failed ASSERT here leaves only this helper. The calling test is marked as failed but goes on.
void put(const std::string &path, const std::string &text) {
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(Folder::fs().create_new(path, 0666, &file).ok()) << path;
  ASSERT_TRUE(file->append(text.data(), text.size()).ok());
  ASSERT_TRUE(file->close().ok());
}

// A failed read comes back as its reason in parentheses, so a comparison with the expected text
// fails and shows why. The limit of 1 << 20 bytes is far above what these tests write.
std::string content(const std::string &path) {
  std::vector<unsigned char> bytes;
  const Status read = Folder::fs().read_file(path, 1 << 20, &bytes);
  return read.ok() ? std::string(bytes.begin(), bytes.end()) : "(" + read.reason() + ")";
}

// Follows the order a safe replacement needs: write the temporary, sync it, rename it over the
// target, then sync the directory that holds the changed name. The target must still read "old"
// until the rename.
TEST(SystemFileSystem, ReplacesAFileByRenamingATemporaryBesideIt) {
  Folder folder;
  const std::string file = folder.path() + "/r.0.0.mca";
  put(file, "old\n");
  std::string temporary;
  ASSERT_TRUE(write_temporary(file, "new\r\n\n", 6, &temporary).ok());
  // rfind with position 0 can match only at the start, so this asks whether the temporary lies in
  // the target's own folder, where a rename needs no copy across file systems.
  EXPECT_EQ(temporary.rfind(folder.path() + "/.nbt-", 0), 0u) << temporary;
  EXPECT_EQ(content(file), "old\n");
  ASSERT_TRUE(Folder::fs().sync_file_system(temporary).ok());
  ASSERT_TRUE(Folder::fs().rename(temporary, file).ok());
  ASSERT_TRUE(Folder::fs().sync_directory(folder.path()).ok());
  // Byte for byte: no newline is translated on any system.
  EXPECT_EQ(content(file), "new\r\n\n");
  // The exact listing shows that the rename used up the temporary and left no second entry.
  std::vector<std::string> names;
  ASSERT_TRUE(Folder::fs().list(folder.path(), &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"r.0.0.mca"});
}

TEST(SystemFileSystem, NamesInUtf8AndPathsLongerThanWindowsMaxPath) {
  Folder folder;
  std::string dir = folder.path() + "/Welt \xC3\xBC";
  ASSERT_TRUE(Folder::fs().make_directory(dir, 0777).ok());
  // Beyond 260 characters in all.
  for (int i = 0; i < 7; ++i) {
    dir += "/" + std::string(40, static_cast<char>('a' + i));
    ASSERT_TRUE(Folder::fs().make_directory(dir, 0777).ok()) << dir.size();
  }
  // The seven levels add 7 * 41 = 287 bytes and "/Welt \xC3\xBC" adds 8, which makes 295. The
  // folder's own path takes the sum past 300.
  ASSERT_GT(dir.size(), 300u);
  const std::string file = dir + "/level \xE2\x9C\x93.dat";
  put(file, "data");
  EXPECT_EQ(content(file), "data");
  FileInfo info;
  ASSERT_TRUE(Folder::fs().stat(file, &info).ok());
  EXPECT_EQ(info.kind, FileInfo::Kind::kRegular);
  EXPECT_EQ(info.size, 4u);
  unsigned char head[2];
  size_t got = 0;
  // The buffer is shorter than the file, so just the first two of its four bytes arrive, and got
  // says how many are valid.
  ASSERT_TRUE(Folder::fs().read_head(file, head, sizeof head, &got, &info).ok());
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(head, head + got), "da");

  std::vector<std::string> names;
  ASSERT_TRUE(Folder::fs().list(folder.path(), &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"Welt \xC3\xBC"});
  // The same vector is passed again and must hold the new listing alone: list replaces what was
  // there and does not append.
  ASSERT_TRUE(Folder::fs().list(dir, &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"level \xE2\x9C\x93.dat"});

  // The same file by a relative path, short, but long with the current
  // folder before it.
  const stdfs::path was = stdfs::current_path();
  // Finds the fourth of the seven long levels. The current folder becomes the third level, and the
  // relative path has 4 * 40 + 3 bytes of folders, a slash and a 13-byte name: 177 in all, under
  // the 200 asserted below.
  const size_t deep = dir.find("/ddd");
  stdfs::current_path(path_of(dir.substr(0, deep)));
  const std::string relative = file.substr(deep + 1);
  ASSERT_LT(relative.size(), 200u);
  EXPECT_EQ(content(relative), "data");
  // The current folder belongs to the whole process. It is put back before later tests run and
  // before Folder's destructor removes the tree, which Windows refuses for a folder in use.
  stdfs::current_path(was);

  // Writing a temporary, renaming, linking and removing each take the long path as well, so each
  // of these calls is tried beyond the Windows limit, not just reading.
  std::string temporary;
  ASSERT_TRUE(write_temporary(file, "new", 3, &temporary).ok());
  ASSERT_TRUE(Folder::fs().rename(temporary, file).ok());
  EXPECT_EQ(content(file), "new");
  ASSERT_TRUE(Folder::fs().link(file, file + ".kept").ok());
  ASSERT_TRUE(Folder::fs().remove(file + ".kept").ok());
}

// What the callers tell apart, and the words the messages give for it, are
// the same on every system.
TEST(SystemFileSystem, FailuresCarryTheCodeAndTheReasonCallersRelyOn) {
  Folder folder;
  const std::string file = folder.path() + "/a";
  put(file, "x");
  std::vector<unsigned char> bytes;
  std::vector<std::string> names;
  FileInfo info;
  std::unique_ptr<WritableFile> out;
  struct Case {
    const char *what;
    Status status;
    StatusCode code;
    int err;
    const char *reason;
  };
  // The calls run while the table is being filled, from top to bottom, and the loop below only
  // compares the stored results. The file "a" holds one byte, so a limit of 0 is enough to make it
  // too large. That refusal comes from no system call, so its error number is 0 and the reason is
  // the code's own text.
  const Case cases[] = {
      {"read missing", Folder::fs().read_file(folder.path() + "/none", 100, &bytes),
       StatusCode::kNotFound, ENOENT, "No such file or directory"},
      {"read a folder", Folder::fs().read_file(folder.path(), 100, &bytes), StatusCode::kIo, EISDIR,
       "Is a directory"},
      {"read too large", Folder::fs().read_file(file, 0, &bytes), StatusCode::kTooLarge, 0,
       "File too large"},
      {"stat missing", Folder::fs().stat(folder.path() + "/none/a", &info), StatusCode::kNotFound,
       ENOENT, "No such file or directory"},
      {"create existing", Folder::fs().create_new(file, 0666, &out), StatusCode::kExists, EEXIST,
       "File exists"},
      {"link over existing", Folder::fs().link(file, file), StatusCode::kExists, EEXIST,
       "File exists"},
      {"folder exists", Folder::fs().make_directory(folder.path(), 0777), StatusCode::kExists,
       EEXIST, "File exists"},
      {"list missing", Folder::fs().list(folder.path() + "/none", &names), StatusCode::kNotFound,
       ENOENT, "No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.error_number(), c.err);
    EXPECT_EQ(c.status.reason(), c.reason);
  }
}

// Both locks are asked for in one process, so the refusal must come from the lock being tied to
// its holder object and not to the process. Destroying first is what frees the file for second.
TEST(SystemFileSystem, ALockHeldElsewhereIsRefusedAndFreedWithItsHolder) {
  Folder folder;
  const std::string path = folder.path() + "/session.lock";
  std::unique_ptr<FileLock> first, second;
  LockConflict conflict;
  ASSERT_TRUE(Folder::fs().lock(path, &first, &conflict).ok());
  const Status refused = Folder::fs().lock(path, &second, &conflict);
  EXPECT_EQ(refused.code(), StatusCode::kBusy);
  EXPECT_EQ(conflict.holder, LockHolder::kFlock);  // another run
  ASSERT_TRUE(first->replace_content("stamp", 5).ok());
  char text[16];
  size_t got = 0;
  ASSERT_TRUE(first->read_start(text, sizeof text, &got).ok());
  EXPECT_EQ(std::string(text, got), "stamp");
  first.reset();
  EXPECT_TRUE(Folder::fs().lock(path, &second, &conflict).ok());
}

#ifdef _WIN32
// The game's lock as the JVM takes it on Windows: LockFileEx over bytes 0 to
// 2^63 - 1, on a handle of its own.
TEST(SystemFileSystem, TheGamesLockIsRefusedAsTheGames) {
  Folder folder;
  const std::string path = folder.path() + "/session.lock";
  put(path, "");
  const stdfs::path wide = path_of(path);
  // The handle shares reading, writing and deleting, so another open of the file succeeds and the
  // conflict comes from the byte range lock alone.
  const HANDLE game = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(game, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  // The two length words together give 0x7FFFFFFF * 2^32 + 0xFFFFFFFF = 2^63 - 1 bytes, counted
  // from the zero offset in at.
  ASSERT_TRUE(LockFileEx(game, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF,
                         0x7FFFFFFF, &at));
  std::unique_ptr<FileLock> lock;
  LockConflict conflict;
  EXPECT_EQ(Folder::fs().lock(path, &lock, &conflict).code(), StatusCode::kBusy);
  EXPECT_EQ(conflict.holder, LockHolder::kRecordLock);
  EXPECT_EQ(conflict.pid, 0);
  // Closing the handle drops its lock, so the same call that was just refused must now succeed.
  CloseHandle(game);
  EXPECT_TRUE(Folder::fs().lock(path, &lock, &conflict).ok());
}
#endif

}  // namespace

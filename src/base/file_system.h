// base/file_system.h -- every file operation of the tool, behind one
// interface, so that a test can put a file system in its place that loses,
// at a simulated power cut, whatever was never made durable.
//
// What is durable: a file's content once sync() returned on it; a name (a
// created, renamed, linked or removed entry) once its directory was synced or
// its whole file system was (sync_file_system).  The tool's promise that
// after a crash every file is either its old or its new version rests on the
// order in which it calls these; the power-cut test checks that order.
//
// Paths are UTF-8 text; an implementation converts at the system's edge.
// Every failure is a Status naming the path; none throws.
//
// The system's file systems: POSIX (posix_file_system.cpp: Linux, and macOS
// on paper) and Windows (windows_file_system.cpp).  On Windows:
// - paths are UTF-16 at the system; an absolute path too long for the
//   system's MAX_PATH gets the \\?\ prefix, so long paths work without the
//   manifest's longPathAware or the registry setting it depends on;
// - a file is durable once closed: every WritableFile is flushed
//   (FlushFileBuffers) when it closes, since flushing a whole volume needs
//   administrator rights.  sync_file_system flushes the file named (which
//   commits NTFS's journal, and with it the names made before), and
//   sync_directory does nothing: Windows has no flush for a directory, and
//   a rename is made durable by MOVEFILE_WRITE_THROUGH;
// - permission bits, owner and group mean nothing: FileInfo::mode is 0666,
//   or 0444 for a read-only file, uid and gid are 0, set_permissions and
//   the mode of create_new are ignored (a new file gets its folder's access
//   rights), and the owner notice is never told;
// - the lock is LockFileEx, the lock the game takes (see lock()).
// Errors the callers tell apart (no such file, exists, access, cross-device)
// carry the errno value and the text the POSIX side gives; any other carries
// the system's own message.
#ifndef CHUNKEDIT_BASE_FILE_SYSTEM_H_
#define CHUNKEDIT_BASE_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"

struct FileInfo {
  enum class Kind { kRegular, kDirectory, kOther };
  Kind kind = Kind::kOther;
  uint64_t size = 0;
  int64_t mtime = 0;    // seconds since 1970
  uint64_t device = 0;  // which file system: what is flushed once for all its files
  uint64_t inode = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t uid = 0, gid = 0;
  uint64_t links = 0;
};

// A file being written: a temporary, a backup's copy, an appended manifest.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual const std::string &path() const = 0;
  virtual Status append(const void *data, size_t size) = 0;
  // Makes what was appended durable (not the file's name).
  virtual Status sync() = 0;
  // Gives the file exactly the permission bits mode (no umask applies).
  virtual Status set_permissions(uint32_t mode) = 0;
  // Closes the file; a file destroyed unclosed is closed, its error lost.
  virtual Status close() = 0;
};

// A lock on a file, held while the object lives, and the locked file's
// content through the descriptor that holds the lock (a second descriptor
// of the file, closed, would drop a process's record lock).
class FileLock {
 public:
  virtual ~FileLock() = default;
  // Reads the first size bytes of the file into data; *got says how many
  // there were.
  virtual Status read_start(void *data, size_t size, size_t *got) = 0;
  // Makes data the whole content of the file, durable.
  virtual Status replace_content(const void *data, size_t size) = 0;
};

// Who holds a lock that kept FileSystem::lock from taking it.
enum class LockHolder {
  kNone,
  kFlock,       // another run, or a server that takes flock
  kRecordLock,  // a process's record lock: the game, or another Java program
  kFileLock,    // an open-file-description lock of another program
};
struct LockConflict {
  LockHolder holder = LockHolder::kNone;
  int pid = 0;  // for a record lock, the process holding it where known; else 0
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole content of the regular file path, opened without blocking (a
  // directory fails with EISDIR, a FIFO or a device with kNotRegular and no
  // errno); a file larger than max_size is refused (kTooLarge, no errno)
  // before it is read.  *bytes is empty on failure.
  virtual Status read_file(const std::string &path, size_t max_size,
                           std::vector<unsigned char> *bytes) = 0;
  // The first size bytes of the regular file path (fewer when it is
  // shorter; *got says how many), opened without blocking, and what the file
  // is (*info, as stat gives it, of the file opened).  Fails as read_file
  // does, kNotRegular for a FIFO or a device.  This default reads the whole
  // file through read_file; the system's own reads only what is asked.
  virtual Status read_head(const std::string &path, void *data, size_t size, size_t *got,
                           FileInfo *info);
  // The names in dir, without "." and "..", sorted.
  virtual Status list(const std::string &dir, std::vector<std::string> *names) = 0;
  // What path is, a symbolic link followed.
  virtual Status stat(const std::string &path, FileInfo *info) = 0;
  // What the entry path itself is: a symbolic link is not followed (kOther).
  virtual Status stat_entry(const std::string &path, FileInfo *info) = 0;
  // A new file ".nbt-" and six letters or digits in the folder of beside,
  // with the mode of beside when it exists (and its owner and group where
  // the system allows, else see set_owner_notice), for writing a new version
  // of beside.  Refused (EACCES) when beside exists but may not be written:
  // a rename needs no permission on the file it replaces.
  virtual Status create_temporary(const std::string &beside,
                                  std::unique_ptr<WritableFile> *file) = 0;
  // A new file at path, which must not exist, with the permission bits mode
  // less the process's umask.
  virtual Status create_new(const std::string &path, uint32_t mode,
                            std::unique_ptr<WritableFile> *file) = 0;
  // The existing file path, written at its end.
  virtual Status open_append(const std::string &path, std::unique_ptr<WritableFile> *file) = 0;
  // Makes durable every name and content of the file system holding path.
  virtual Status sync_file_system(const std::string &path) = 0;
  // Makes durable the names in dir.
  virtual Status sync_directory(const std::string &dir) = 0;
  // Puts from in the place of to, atomically (to may exist).
  virtual Status rename(const std::string &from, const std::string &to) = 0;
  // A second name to for the file from (kExists when to exists).
  virtual Status link(const std::string &from, const std::string &to) = 0;
  // Removes the file path (not a directory).
  virtual Status remove(const std::string &path) = 0;
  // Removes the empty directory dir.
  virtual Status remove_directory(const std::string &dir) = 0;
  // Creates dir (kExists when it exists).
  virtual Status make_directory(const std::string &dir, uint32_t mode) = 0;
  // An exclusive lock on path (created when missing) that the game and other
  // runs respect: an flock and an open-file-description lock over the whole
  // file (a process's record lock where the system has none, as on macOS,
  // where the JVM's lock is that record lock).  kBusy when another holds
  // either, with *conflict saying which.  On Windows two LockFileEx locks: one
  // byte past the range the JVM locks (bytes 0 to 2^63 - 1), which only runs
  // take (held by another: kFlock), then that range (kRecordLock, pid 0: the
  // game, or another Java program; Windows does not say which process).  A
  // file another program opened without sharing it is kFileLock.
  virtual Status lock(const std::string &path, std::unique_ptr<FileLock> *lock,
                      LockConflict *conflict) = 0;
};

// Told, by the system's file system, when a temporary cannot get the owner
// or group of the file it replaces (only root may give a file away, and only a
// member of a group may give a file that group): the file it replaces, the
// owner and group it has and those the temporary gets instead.  The temporary
// is written all the same, with the permission bits.  May be called from any
// thread.
using OwnerNotice = void (*)(const char *file, unsigned long old_uid, unsigned long old_gid,
                             unsigned long new_uid, unsigned long new_gid);
void set_owner_notice(OwnerNotice notice);

// "user:group" for an owner and a group as the notice gets them: by name
// where the system knows them, else by number.
std::string owner_names(unsigned long uid, unsigned long gid);

// The absolute path of the existing path, symbolic links resolved, into
// *resolved ("/" between names on every system).  Fails as stat does.
Status real_path(const std::string &path, std::string *resolved);

// Writes size bytes of data to a new temporary beside file (see
// create_temporary), closed but not flushed; its path goes to *temporary.
// On failure no temporary is left.
Status write_temporary(const std::string &file, const void *data, size_t size,
                       std::string *temporary);

// A file system that passes every call to another: a base for one that
// changes a few calls (a test's, that refuses a rename) and keeps the rest.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem &to) : to_(to) {}
  Status read_file(const std::string &path, size_t max_size,
                   std::vector<unsigned char> *bytes) override;
  Status read_head(const std::string &path, void *data, size_t size, size_t *got,
                   FileInfo *info) override;
  Status list(const std::string &dir, std::vector<std::string> *names) override;
  Status stat(const std::string &path, FileInfo *info) override;
  Status stat_entry(const std::string &path, FileInfo *info) override;
  Status create_temporary(const std::string &beside, std::unique_ptr<WritableFile> *file) override;
  Status create_new(const std::string &path, uint32_t mode,
                    std::unique_ptr<WritableFile> *file) override;
  Status open_append(const std::string &path, std::unique_ptr<WritableFile> *file) override;
  Status sync_file_system(const std::string &path) override;
  Status sync_directory(const std::string &dir) override;
  Status rename(const std::string &from, const std::string &to) override;
  Status link(const std::string &from, const std::string &to) override;
  Status remove(const std::string &path) override;
  Status remove_directory(const std::string &dir) override;
  Status make_directory(const std::string &dir, uint32_t mode) override;
  Status lock(const std::string &path, std::unique_ptr<FileLock> *lock,
              LockConflict *conflict) override;

 private:
  FileSystem &to_;
};

// For the system's file systems: reads an open file to its end into *bytes.
// size_hint is the size the system gave for it, only a hint: reading goes on
// to the end, however long the file turns out to be, up to one byte past
// max_size.  read_some(buffer, capacity, &n) reads at most capacity bytes
// (n == 0 at the end) or returns the failure, naming path.  kTooLarge (no
// errno) when the hint or what was read is larger than max_size; ENOMEM when
// the buffer cannot grow.
Status read_to_end(const std::string &path, uint64_t size_hint, size_t max_size,
                   std::vector<unsigned char> *bytes,
                   const std::function<Status(unsigned char *, size_t, size_t *)> &read_some);

// For the system's file systems: a name to try for a temporary beside the file
// beside, in its folder (all of beside up to the last of the separators):
// ".nbt-" and six letters or digits drawn from *state, a xorshift generator's
// state (never 0), which it advances.
std::string temporary_name(const std::string &beside, const char *separators, uint64_t *state);

// The system's own file system.
FileSystem &system_file_system();

// The file system the tool works on: the system's own unless a test set
// another.
FileSystem &file_system();
// For tests: every later file operation goes to fs; null puts the system's
// own back.
void set_file_system(FileSystem *fs);

#endif  // CHUNKEDIT_BASE_FILE_SYSTEM_H_

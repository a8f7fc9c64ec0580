// world_lock.h -- one editing run at a time on a world, never while the game
// has it open, and a game of an older version still running on it told to
// stop saving.
//
// The lock is two locks on the world's session.lock, held until the object is
// destroyed (or the process ends): an exclusive flock, which other runs and
// some servers take, and an exclusive open-file-description lock over the
// whole file, which excludes the record lock that the game (since 1.16) and
// every Java program take through the file channel's lock.  On Linux neither
// kind sees the other, so both are needed.
//
// stamp() then writes the time into session.lock the way the game of
// versions before 1.16 does when it opens a world: that game compares the
// file with its own time before every save, and refuses to save instead of
// writing its stale chunks over the edits.  Later versions lock the file
// instead and write a mark of their own into it, which the stamp keeps.
#ifndef CHUNKEDIT_WORLD_LOCK_H_
#define CHUNKEDIT_WORLD_LOCK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/file_system.h"

// The first DataVersion (1.16) whose game locks session.lock rather than
// checking its content.
inline constexpr int32_t kFirstLockingDataVersion = 2566;

class WorldLock {
 public:
  WorldLock() = default;
  WorldLock(const WorldLock &) = delete;
  WorldLock &operator=(const WorldLock &) = delete;

  // The session.lock of the world that world_dir belongs to: its own, or for
  // a dimension folder, the world's (see world_folder_of).
  static std::string lock_file(const std::string &world_dir);

  // Creates the lock file if missing and takes both locks without waiting.
  // Fails with kBusy when another process holds either lock (holder() and
  // holder_pid() then tell who), else with the errno value of the call that
  // failed (kNotFound: no such directory).  Nothing is kept locked unless it
  // succeeds.
  Status acquire(const std::string &world_dir);

  // After acquire failed with kBusy: the kind of lock in the way (see
  // LockHolder in base/file_system.h), and for a record lock the process
  // holding it (else 0).
  LockHolder holder() const { return conflict_.holder; }
  int holder_pid() const { return conflict_.pid; }

  // For a world of data_version before kFirstLockingDataVersion (0 when not
  // known) whose lock file does not start with the mark of a later game: writes the
  // current time, in milliseconds since 1970 as a big-endian 64-bit number,
  // as the whole content of the lock file and flushes it to the disk.  Else
  // leaves the file as it is.  Fails with the errno value of the write.
  Status stamp(int32_t data_version);

 private:
  std::unique_ptr<FileLock> lock_;
  LockConflict conflict_;
};

#endif  // CHUNKEDIT_WORLD_LOCK_H_

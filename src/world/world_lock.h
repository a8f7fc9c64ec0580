// world_lock.h -- one editing run at a time on a world, and a game still
// running on it told to stop saving.
//
// The lock is an exclusive flock on the world's session.lock, held until the
// object is destroyed (or the process ends).  stamp() then writes the time
// into session.lock the way the game does when it opens a world: the game
// compares that file with its own time before every save, and a game still
// running on the world refuses to save instead of writing its stale chunks
// over the edits.
#ifndef CHUNKEDIT_WORLD_LOCK_H_
#define CHUNKEDIT_WORLD_LOCK_H_

#include <string>

class WorldLock {
 public:
  WorldLock() = default;
  ~WorldLock();
  WorldLock(const WorldLock &) = delete;
  WorldLock &operator=(const WorldLock &) = delete;

  // The session.lock of the world that world_dir belongs to: its own, or for
  // a dimension folder, the world's (see world_folder_of).
  static std::string lock_file(const std::string &world_dir);

  // Creates the lock file if missing and takes the lock without waiting.
  // Returns 0, EWOULDBLOCK when another process holds it, or the errno
  // value of the call that failed.
  int acquire(const std::string &world_dir);

  // Writes the current time, in milliseconds since 1970 as a big-endian
  // 64-bit number, as the whole content of the lock file and flushes it to
  // the disk.  Returns 0 or an errno value.
  int stamp();

 private:
  int fd_ = -1;
};

#endif  // CHUNKEDIT_WORLD_LOCK_H_

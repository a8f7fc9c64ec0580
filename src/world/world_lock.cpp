#include "world/world_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "world/world_folder.h"

namespace {

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
// Without open-file-description locks, a process's record lock: the same
// while this process opens session.lock only once.
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

// What the game of 1.16 and later writes into session.lock: a snowman in
// UTF-8.
constexpr unsigned char kGameMark[] = {0xE2, 0x98, 0x83};

// An exclusive lock over the whole file, however long it grows.
struct flock whole_file_write_lock() {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Takes the open-file-description lock on fd.  Returns 0, or EWOULDBLOCK with
// *holder and *pid describing a lock in the way, or an errno value.
int take_file_lock(int fd, LockHolder *holder, pid_t *pid) {
  // A lock released between the refusal and the question is asked for again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock lock = whole_file_write_lock();
    if (fcntl(fd, kSetLock, &lock) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return errno;
    lock = whole_file_write_lock();
    if (fcntl(fd, kGetLock, &lock) != 0) return errno;
    if (lock.l_type == F_UNLCK) continue;
    // A record lock is a process's and names it; an open-file-description
    // lock belongs to no single process and reports -1.
    *holder = lock.l_pid > 0 ? LockHolder::kRecordLock : LockHolder::kFileLock;
    *pid = lock.l_pid > 0 ? lock.l_pid : 0;
    return EWOULDBLOCK;
  }
  *holder = LockHolder::kFileLock;
  return EWOULDBLOCK;
}

// True when fd's file starts with the mark of a game of 1.16 or later, which
// writes it over what the file held without cutting the rest off.  No stamp
// starts so: that would be a time hundreds of millions of years from now.
bool holds_game_mark(int fd) {
  unsigned char bytes[sizeof kGameMark];
  return pread(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes) &&
         std::memcmp(bytes, kGameMark, sizeof kGameMark) == 0;
}

}  // namespace

WorldLock::~WorldLock() {
  if (fd_ >= 0) close(fd_);
}

std::string WorldLock::lock_file(const std::string &world_dir) {
  return world_folder_of(world_dir) + "/session.lock";
}

int WorldLock::acquire(const std::string &world_dir) {
  holder_ = LockHolder::kNone;
  holder_pid_ = 0;
  const int fd = open(lock_file(world_dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    if (err == EWOULDBLOCK) holder_ = LockHolder::kFlock;
  } else {
    err = take_file_lock(fd, &holder_, &holder_pid_);
  }
  if (err != 0) {
    close(fd);  // releases the flock with the descriptor
    return err;
  }
  fd_ = fd;
  return 0;
}

int WorldLock::stamp(int32_t data_version) {
  if (data_version >= kFirstLockingDataVersion || holds_game_mark(fd_)) return 0;
  using namespace std::chrono;
  const auto ms = static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(ms >> (56 - 8 * i));
  if (pwrite(fd_, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return errno ? errno : EIO;
  if (ftruncate(fd_, sizeof bytes) != 0 || fsync(fd_) != 0) return errno;
  return 0;
}

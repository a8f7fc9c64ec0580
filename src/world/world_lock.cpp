/*
 * Holds a world's session.lock through one descriptor: acquire() opens and locks it, stamp()
 * writes through it and so needs a successful acquire() first, and closing it in the destructor
 * releases the lock.
 */
#include "world/world_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "world/world_folder.h"

WorldLock::~WorldLock() {
  if (fd_ >= 0) close(fd_);
}

std::string WorldLock::lock_file(const std::string &world_dir) {
  return world_folder_of(world_dir) + "/session.lock";
}

int WorldLock::acquire(const std::string &world_dir) {
  const int fd = open(lock_file(world_dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    // The error is saved before this because close may change errno.
    close(fd);
    return err;
  }
  fd_ = fd;
  return 0;
}

int WorldLock::stamp() {
  using namespace std::chrono;
  const auto ms = static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  unsigned char bytes[8];
  // Shifts run from 56 down to 0, putting the highest byte first.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(ms >> (56 - 8 * i));
  if (pwrite(fd_, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return errno ? errno : EIO;
  // Cuts off what a longer old file held past byte 8.
  if (ftruncate(fd_, sizeof bytes) != 0 || fsync(fd_) != 0) return errno;
  return 0;
}

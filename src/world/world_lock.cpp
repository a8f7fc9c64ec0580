#include "world/world_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace {

bool is_regular_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

WorldLock::~WorldLock() {
  if (fd_ >= 0) close(fd_);
}

std::string WorldLock::lock_file(const std::string &world_dir) {
  std::string dir = world_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.rfind('/');
  const std::string base = slash == std::string::npos ? dir : dir.substr(slash + 1);
  if (base.compare(0, 3, "DIM") == 0 && !is_regular_file(dir + "/level.dat"))
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash + 1)) +
           "/session.lock";
  return dir + "/session.lock";
}

int WorldLock::acquire(const std::string &world_dir) {
  const int fd = open(lock_file(world_dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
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
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(ms >> (56 - 8 * i));
  if (pwrite(fd_, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return errno ? errno : EIO;
  if (ftruncate(fd_, sizeof bytes) != 0 || fsync(fd_) != 0) return errno;
  return 0;
}

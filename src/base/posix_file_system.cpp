// posix_file_system.cpp -- the file system of the system the tool runs on:
// Linux, and macOS on paper.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/file_system.h"

namespace {

std::atomic<OwnerNotice> owner_notice{nullptr};

Status failure(const std::string &what) {
  return Status::from_errno(errno != 0 ? errno : EIO, what);
}

FileInfo info_of(const struct stat &st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::kRegular
              : S_ISDIR(st.st_mode) ? FileInfo::Kind::kDirectory
                                    : FileInfo::Kind::kOther;
  info.size = static_cast<uint64_t>(st.st_size);
  info.mtime = static_cast<int64_t>(st.st_mtime);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  info.uid = static_cast<uint32_t>(st.st_uid);
  info.gid = static_cast<uint32_t>(st.st_gid);
  info.links = static_cast<uint64_t>(st.st_nlink);
  return info;
}

int open_retrying(const char *path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Makes fd's content durable: on Apple systems fsync leaves it in the
// drive's cache, F_FULLFSYNC does not.
int flush_descriptor(int fd) {
#ifdef F_FULLFSYNC
  if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return fsync(fd);
}

// Gives the new file fd the owner, group and permission bits of the file old
// it will replace, so that whoever could use the old file can use the new one:
// a world edited by root must stay writable for the server that runs it.
// Where the system refuses the owner or the group, the file keeps the
// writer's own, or the old group where it may have that, tells the notice,
// and still gets the permission bits.  Returns false, with errno set, when a
// call fails otherwise.
bool keep_identity(int fd, const struct stat &old, const char *filename) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  // Owner first: changing it clears the set-user-ID and set-group-ID bits.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (errno != EPERM) return false;
    if (now.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
      now.st_gid = old.st_gid;
    if (const OwnerNotice notice = owner_notice.load())
      notice(filename, old.st_uid, old.st_gid, now.st_uid, now.st_gid);
  }
  return fchmod(fd, old.st_mode & 07777) == 0;
}

// Creates a new file ".nbt-XXXXXX" beside target; its name goes to *path.
int create_temporary_file(const std::string &target, std::string *path) {
  thread_local uint64_t state = 0;
  if (state == 0) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
            reinterpret_cast<uintptr_t>(&state) ^ 0x9E3779B97F4A7C15ull;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = temporary_name(target, "/", &state);
    const int fd = open_retrying(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

class PosixWritableFile : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string &path() const override { return path_; }

  Status append(const void *data, size_t size) override {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
      const ssize_t n = write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Status::from_errno(n == 0 ? EIO : errno, path_);
      bytes += n;
      size -= static_cast<size_t>(n);
    }
    return Status();
  }

  Status sync() override {
    if (flush_descriptor(fd_) != 0) return failure(path_);
    return Status();
  }

  Status set_permissions(uint32_t mode) override {
    if (fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) return failure(path_);
    return Status();
  }

  Status close() override {
    const int fd = fd_;
    fd_ = -1;
#ifndef __linux__
    // Without syncfs a file system cannot be flushed later for certain
    // (sync() need not wait for the writes it starts): each file is flushed
    // as it closes, as on Windows.
    if (flush_descriptor(fd) != 0) {
      const Status failed = failure(path_);
      ::close(fd);
      return failed;
    }
#endif
    if (::close(fd) != 0) return failure(path_);
    return Status();
  }

 private:
  int fd_;
  std::string path_;
};

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
// Without open-file-description locks, a process's record lock: the same
// while this process opens the file only once.
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

// An exclusive lock over the whole file, however long it grows.
struct flock whole_file_write_lock() {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Takes the open-file-description lock on fd.  Returns 0, or EWOULDBLOCK with
// *conflict describing a lock in the way, or an errno value.
int take_file_lock(int fd, LockConflict *conflict) {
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
    conflict->holder = lock.l_pid > 0 ? LockHolder::kRecordLock : LockHolder::kFileLock;
    conflict->pid = lock.l_pid > 0 ? lock.l_pid : 0;
    return EWOULDBLOCK;
  }
  conflict->holder = LockHolder::kFileLock;
  return EWOULDBLOCK;
}

class PosixFileLock : public FileLock {
 public:
  PosixFileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFileLock() override { close(fd_); }

  Status read_start(void *data, size_t size, size_t *got) override {
    const ssize_t n = pread(fd_, data, size, 0);
    if (n < 0) return failure(path_);
    *got = static_cast<size_t>(n);
    return Status();
  }

  Status replace_content(const void *data, size_t size) override {
    if (pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) return failure(path_);
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0 || flush_descriptor(fd_) != 0)
      return failure(path_);
    return Status();
  }

 private:
  int fd_;
  std::string path_;
};

class PosixFileSystem : public FileSystem {
 public:
  Status read_file(const std::string &path, size_t max_size,
                   std::vector<unsigned char> *bytes) override {
    bytes->clear();
    // Asking first keeps a device from being opened at all; the descriptor's
    // own answer below is the one that counts, should the file be replaced.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return failure(path);
    if (S_ISDIR(st.st_mode)) return Status::from_errno(EISDIR, path);
    if (!S_ISREG(st.st_mode)) return Status::error(StatusCode::kNotRegular, 0, path);
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failure(path);
    Status status = read_open_file(fd, path, max_size, bytes);
    close(fd);
    if (!status.ok()) {
      bytes->clear();
      bytes->shrink_to_fit();
    }
    return status;
  }

  Status read_head(const std::string &path, void *data, size_t size, size_t *got,
                   FileInfo *info) override {
    *got = 0;
    // Without blocking, so that a FIFO in a file's place holds up nothing.
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failure(path);
    struct stat st;
    Status status;
    if (fstat(fd, &st) != 0) {
      status = failure(path);
    } else if (S_ISDIR(st.st_mode)) {
      status = Status::from_errno(EISDIR, path);
    } else if (!S_ISREG(st.st_mode)) {
      status = Status::error(StatusCode::kNotRegular, 0, path);
    } else {
      *info = info_of(st);
      auto *bytes = static_cast<unsigned char *>(data);
      while (*got < size) {
        const ssize_t n = pread(fd, bytes + *got, size - *got, static_cast<off_t>(*got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) status = failure(path);
        if (n <= 0) break;
        *got += static_cast<size_t>(n);
      }
    }
    close(fd);
    return status;
  }

  Status list(const std::string &dir, std::vector<std::string> *names) override {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return failure(dir);
    names->clear();
    for (;;) {
      errno = 0;
      const dirent *e = readdir(d);
      if (e == nullptr) break;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names->emplace_back(e->d_name);
    }
    const int read_errno = errno;
    closedir(d);
    if (read_errno != 0) return Status::from_errno(read_errno, dir);
    std::sort(names->begin(), names->end());
    return Status();
  }

  Status stat(const std::string &path, FileInfo *info) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return failure(path);
    *info = info_of(st);
    return Status();
  }

  Status stat_entry(const std::string &path, FileInfo *info) override {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return failure(path);
    *info = info_of(st);
    return Status();
  }

  Status create_temporary(const std::string &beside, std::unique_ptr<WritableFile> *file) override {
    struct stat old;
    const bool replacing = ::stat(beside.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A rename needs no permission on the file it replaces, so a file that its
    // owner has protected from writing would be replaced all the same.
    if (replacing && access(beside.c_str(), W_OK) != 0) return failure(beside);
    std::string path;
    const int fd = create_temporary_file(beside, &path);
    if (fd < 0) return failure(beside);
    if (replacing && !keep_identity(fd, old, beside.c_str())) {
      const int err = errno;
      close(fd);
      unlink(path.c_str());
      return Status::from_errno(err, beside);
    }
    return wrap(fd, std::move(path), file);
  }

  Status create_new(const std::string &path, uint32_t mode,
                    std::unique_ptr<WritableFile> *file) override {
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                 static_cast<mode_t>(mode));
    if (fd < 0) return failure(path);
    return wrap(fd, path, file);
  }

  Status open_append(const std::string &path, std::unique_ptr<WritableFile> *file) override {
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return failure(path);
    return wrap(fd, path, file);
  }

  Status sync_file_system(const std::string &path) override {
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(path);
#ifdef __linux__
    const int rc = syncfs(fd);
#else
    // Without syncfs: the file's own content, and every other file's with sync.
    ::sync();
    const int rc = flush_descriptor(fd);
#endif
    const int err = errno;
    close(fd);
    return rc == 0 ? Status() : Status::from_errno(err != 0 ? err : EIO, path);
  }

  Status sync_directory(const std::string &dir) override {
    const int fd = open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure(dir);
    const int rc = fsync(fd);
    const int err = errno;
    close(fd);
    return rc == 0 ? Status() : Status::from_errno(err, dir);
  }

  Status rename(const std::string &from, const std::string &to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return failure(to);
    return Status();
  }

  Status link(const std::string &from, const std::string &to) override {
    if (::link(from.c_str(), to.c_str()) != 0) return failure(to);
    return Status();
  }

  Status remove(const std::string &path) override {
    if (unlink(path.c_str()) != 0) return failure(path);
    return Status();
  }

  Status remove_directory(const std::string &dir) override {
    if (rmdir(dir.c_str()) != 0) return failure(dir);
    return Status();
  }

  Status make_directory(const std::string &dir, uint32_t mode) override {
    if (mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) return failure(dir);
    return Status();
  }

  Status lock(const std::string &path, std::unique_ptr<FileLock> *lock,
              LockConflict *conflict) override {
    *conflict = LockConflict{};
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return failure(path);
    int err = 0;
#ifdef __APPLE__
    // There flock and record locks share one lock table and exclude each
    // other, even within one process: the record lock alone, which is the
    // JVM's, keeps out both kinds.
    err = take_file_lock(fd, conflict);
#else
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      err = errno;
      if (err == EWOULDBLOCK) conflict->holder = LockHolder::kFlock;
    } else {
      err = take_file_lock(fd, conflict);
    }
#endif
    if (err == 0) {
      try {
        *lock = std::make_unique<PosixFileLock>(fd, path);
        return Status();
      } catch (const std::bad_alloc &) {
        err = ENOMEM;
      }
    }
    close(fd);  // releases the flock with the descriptor
    return Status::from_errno(err, path);
  }

 private:
  static Status wrap(int fd, std::string path, std::unique_ptr<WritableFile> *file) {
    try {
      *file = std::make_unique<PosixWritableFile>(fd, std::move(path));
    } catch (const std::bad_alloc &) {
      close(fd);
      unlink(path.c_str());
      return Status::from_errno(ENOMEM, path);
    }
    return Status();
  }

  static Status read_open_file(int fd, const std::string &path, size_t max_size,
                               std::vector<unsigned char> *bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return failure(path);
    if (S_ISDIR(st.st_mode)) return Status::from_errno(EISDIR, path);
    if (!S_ISREG(st.st_mode)) return Status::error(StatusCode::kNotRegular, 0, path);
    return read_to_end(path, static_cast<uint64_t>(st.st_size), max_size, bytes,
                       [fd, &path](unsigned char *buffer, size_t capacity, size_t *n) {
                         for (;;) {
                           const ssize_t got = read(fd, buffer, capacity);
                           if (got < 0 && errno == EINTR) continue;
                           if (got < 0) return failure(path);
                           *n = static_cast<size_t>(got);
                           return Status();
                         }
                       });
  }
};

}  // namespace

FileSystem &system_file_system() {
  static PosixFileSystem fs;
  return fs;
}

void set_owner_notice(OwnerNotice notice) {
  owner_notice.store(notice);
}

Status real_path(const std::string &path, std::string *resolved) {
  char *real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return failure(path);
  *resolved = real;
  free(real);
  return Status();
}

std::string owner_names(unsigned long uid, unsigned long gid) {
  std::vector<char> buffer(16384);
  std::string text = std::to_string(uid);
  struct passwd pw, *user = nullptr;
  if (getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &user) == 0 &&
      user != nullptr)
    text = user->pw_name;
  struct group gr, *group = nullptr;
  if (getgrgid_r(static_cast<gid_t>(gid), &gr, buffer.data(), buffer.size(), &group) == 0 &&
      group != nullptr)
    return text + ":" + group->gr_name;
  return text + ":" + std::to_string(gid);
}

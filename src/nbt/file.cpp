// file.cpp -- everything that touches the file system: reading whole files, and
// replacing files through temporaries that keep the old file's identity.
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/thread_cache.h"
#include "nbt/internal.h"
#include "nbt/nbt_file_ops.h"

namespace {

// The calls of the system that the reader and the writer make, by path and
// by descriptor.  On Windows paths are UTF-8 text, given to the system as
// UTF-16, and every file is binary.
#ifdef _WIN32
using FileStatus = struct _stat64;
constexpr bool kBackslashSeparates = true;

unsigned long process_id() {
  return GetCurrentProcessId();
}

std::wstring wide_of(const char *path) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  std::wstring wide(size > 0 ? static_cast<size_t>(size) : 1, L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), size);
  return wide;
}

int open_path(const char *path, int flags, int mode = 0) {
  return _wopen(wide_of(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}
int status_of_path(const char *path, FileStatus *st) {
  return _wstat64(wide_of(path).c_str(), st);
}
int status_of(int fd, FileStatus *st) {
  return _fstat64(fd, st);
}
bool may_write(const char *path) {
  return _waccess(wide_of(path).c_str(), 2) == 0;
}
void remove_path(const char *path) {
  _wunlink(wide_of(path).c_str());
}
int flush_file(int fd) {
  return _commit(fd);
}
// Flushing a volume needs administrator rights, so every temporary is
// flushed as it is stored (kFlushEachFile): nothing is left to flush here.
int flush_file_system(int) {
  return 0;
}
// Windows' rename refuses to replace a file.
int replace_file(const char *from, const char *to) {
  if (MoveFileExW(wide_of(from).c_str(), wide_of(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
}
constexpr int kReadFlags = O_RDONLY;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL;
constexpr bool kFlushEachFile = true;
#else
using FileStatus = struct stat;
constexpr bool kBackslashSeparates = false;

unsigned long process_id() {
  return static_cast<unsigned long>(getpid());
}

int open_path(const char *path, int flags, int mode = 0) {
  return open(path, flags, mode);
}
int status_of_path(const char *path, FileStatus *st) {
  return stat(path, st);
}
int status_of(int fd, FileStatus *st) {
  return fstat(fd, st);
}
bool may_write(const char *path) {
  return access(path, W_OK) == 0;
}
void remove_path(const char *path) {
  unlink(path);
}
int flush_file(int fd) {
  return fsync(fd);
}
int flush_file_system(int fd) {
#ifdef __linux__
  return syncfs(fd);
#else
  sync();
  return fsync(fd);
#endif
}
int replace_file(const char *from, const char *to) {
  return rename(from, to);
}
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr bool kFlushEachFile = false;
#endif

}  // namespace

using nbt_internal::Buffer;
using nbt_internal::encode_framed;

namespace {

// Reads the whole file at path into out, whose earlier content is dropped.
int read_whole_file(const char *path, Buffer *out) {
  out->set_size(0);
  int fd = open_path(path, kReadFlags);
  if (fd < 0) return NBT_EGZ;
  FileStatus st;
  const bool regular = status_of(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t hint = regular && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (out->capacity() > nbt_internal::kMaxKeptBuffer && hint <= nbt_internal::kMaxKeptBuffer)
    out->adopt(nullptr, 0, 0);
  int rc = NBT_OK;
  for (;;) {
    if ((out->size() == out->capacity() || out->capacity() <= hint) &&
        !out->reserve(std::max<size_t>(hint + 1, out->capacity() * 2))) {
      rc = NBT_EMEM;
      break;
    }
    const size_t wanted = std::min<size_t>(out->capacity() - out->size(), INT_MAX);
    const auto got = read(fd, out->data() + out->size(), static_cast<unsigned>(wanted));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) rc = NBT_EGZ;
      break;
    }
    out->set_size(out->size() + static_cast<size_t>(got));
    // A regular file reads short only at its end.
    if (regular && static_cast<size_t>(got) < wanted) break;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return rc;
}

// The file a thread read last, kept to read the next one in.
struct FileRead : Buffer {};

int system_create(const char *path) {
  return open_path(path, kCreateFlags, 0666);
}

constexpr nbt_file_ops kSystemFileOps = {system_create, flush_file, flush_file_system,
                                         replace_file};
const nbt_file_ops *file_ops = &kSystemFileOps;

// Creates a new file ".nbt-XXXXXX" beside target; its name goes to *path.
int create_temporary(const char *target, std::string *path) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const char *slash = nullptr;
  for (const char *p = target; *p != '\0'; ++p)
    if (*p == '/' || (kBackslashSeparates && *p == '\\')) slash = p;
  std::string dir = slash == nullptr ? std::string() : std::string(target, slash + 1);
  thread_local uint64_t state = 0;
  if (state == 0) {
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    state = (static_cast<uint64_t>(process_id()) << 32) ^ static_cast<uint64_t>(now) ^
            reinterpret_cast<uintptr_t>(&state) ^ 0x9E3779B97F4A7C15ull;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = dir + ".nbt-";
    for (int i = 0; i < 6; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      *path += kLetters[state % (sizeof kLetters - 1)];
    }
    int fd = file_ops->create(path->c_str());
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Removes a temporary that will not be used, keeping errno for the caller.
void discard(const std::string &path, int fd) {
  int saved = errno;
  if (fd >= 0) close(fd);
  remove_path(path.c_str());
  errno = saved;
}

std::atomic<nbt_identity_notice> identity_notice{nullptr};

// Gives the new file fd the owner, group and permission bits of the file old
// it will replace, so that whoever could use the old file can use the new one:
// a world edited by root must stay writable for the server that runs it.
// Where the system refuses the owner or the group (only root may give a file
// away, and only a member of a group may give a file that group), the file
// keeps the writer's own, or the old group where it may have that, tells the
// notice, and still gets the permission bits.  Returns false, with errno set,
// when a call fails otherwise.
bool keep_identity(int fd, const FileStatus &old, const char *filename) {
#ifdef _WIN32
  // Windows files have no owner, group or permission bits to keep: a new
  // file gets its folder's access rights.
  (void)fd;
  (void)old;
  (void)filename;
  return true;
#else
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  // Owner first: changing it clears the set-user-ID and set-group-ID bits.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (errno != EPERM) return false;
    if (now.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
      now.st_gid = old.st_gid;
    if (const nbt_identity_notice notice = identity_notice.load())
      notice(filename, old.st_uid, old.st_gid, now.st_uid, now.st_gid);
  }
  return fchmod(fd, old.st_mode & 07777) == 0;
#endif
}

// Writes all size bytes of data to fd.  False, with errno set, when a write
// fails.
bool write_all(int fd, const unsigned char *data, size_t size) {
  while (size > 0) {
    const auto n = write(fd, data, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes data into a new temporary file beside filename, with the identity of
// the file it will replace, and flushes it to the disk when durable.  Returns
// NBT_OK, or NBT_EGZ with nothing left behind.
int store(const void *data, size_t size, const char *filename, bool durable,
          std::string *temporary) {
  FileStatus old;
  const bool replacing = status_of_path(filename, &old) == 0 && S_ISREG(old.st_mode);
  // A rename needs no permission on the file it replaces, so a file that its
  // owner has protected from writing would be replaced all the same.
  if (replacing && !may_write(filename)) return NBT_EGZ;
  int fd = create_temporary(filename, temporary);
  if (fd < 0) return NBT_EGZ;
  if ((replacing && !keep_identity(fd, old, filename)) ||
      !write_all(fd, static_cast<const unsigned char *>(data), size) ||
      ((durable || kFlushEachFile) && file_ops->sync(fd) != 0)) {
    discard(*temporary, fd);
    return NBT_EGZ;
  }
  if (close(fd) != 0) {
    discard(*temporary, -1);
    return NBT_EGZ;
  }
  return NBT_OK;
}

}  // namespace

int nbt_parse(nbt_file *nbt, const char *filename) {
  if (nbt->root != nullptr) return NBT_ERR;
  Buffer &file_read = thread_cache<FileRead>();
  int rc = read_whole_file(filename, &file_read);
  return rc != NBT_OK ? rc : nbt_parse_data(nbt, file_read.data(), file_read.size());
}

nbt_identity_notice nbt_set_identity_notice(nbt_identity_notice notice) {
  return identity_notice.exchange(notice);
}

const nbt_file_ops *nbt_set_file_ops(const nbt_file_ops *ops) {
  const nbt_file_ops *previous = file_ops;
  file_ops = ops != nullptr ? ops : &kSystemFileOps;
  return previous;
}

int nbt_store_temporary(const void *data, size_t size, const char *filename, char **temporary) {
  *temporary = nullptr;
  std::string path;
  int rc = store(data, size, filename, false, &path);
  if (rc != NBT_OK) return rc;
  *temporary = strdup(path.c_str());
  if (*temporary == nullptr) {
    discard(path, -1);
    return NBT_EMEM;
  }
  return NBT_OK;
}

int nbt_write(nbt_file *nbt, const char *filename) {
  const unsigned char *data;
  size_t size;
  int written = encode_framed(nbt, NBT_FRAMING_GZIP, &data, &size);
  // Callers of nbt_write know running out of memory as a failed write (errno
  // ENOMEM).
  if (written == NBT_EMEM) return NBT_EGZ;
  if (written < 0) return written;
  std::string temporary;
  int rc = store(data, size, filename, true, &temporary);
  if (rc != NBT_OK) return rc;
  return nbt_commit_temporary(temporary.c_str(), filename) == NBT_OK ? written : NBT_EGZ;
}

int nbt_write_temporary(nbt_file *nbt, const char *filename, char **temporary) {
  *temporary = nullptr;
  const unsigned char *data;
  size_t size;
  int written = encode_framed(nbt, NBT_FRAMING_GZIP, &data, &size);
  if (written < 0) return written;
  int rc = nbt_store_temporary(data, size, filename, temporary);
  return rc == NBT_OK ? written : rc;
}

int nbt_commit_temporary(const char *temporary, const char *filename) {
  if (file_ops->rename(temporary, filename) == 0) return NBT_OK;
  discard(temporary, -1);
  return NBT_EGZ;
}

int nbt_sync_file_system(const char *path) {
#ifdef _WIN32
  // A folder cannot be opened as a file there; and nothing is left to flush.
  FileStatus st;
  if (status_of_path(path, &st) != 0) return NBT_EGZ;
  return file_ops->sync_file_system(-1) == 0 ? NBT_OK : NBT_EGZ;
#else
  int fd = open_path(path, kReadFlags);
  if (fd < 0) return NBT_EGZ;
  int rc = file_ops->sync_file_system(fd);
  int saved = errno;
  close(fd);
  errno = saved;
  return rc == 0 ? NBT_OK : NBT_EGZ;
#endif
}

/*
 * Holds the parts of file access that do not depend on the system. write_temporary works through
 * file_system(), which yields the replacement given to set_file_system or else the system's own.
 * ForwardingFileSystem hands its calls to another file system. read_to_end and temporary_name open
 * no file themselves: the first reads through a callback, the second only composes a name.
 */
#include "base/file_system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

std::atomic<FileSystem *> replacement{nullptr};

}  // namespace

// The relaxed load orders nothing else, so a replacement must be in place before the threads that
// use it start. It is not owned and has to outlive its use.
FileSystem &file_system() {
  FileSystem *fs = replacement.load(std::memory_order_relaxed);
  return fs != nullptr ? *fs : system_file_system();
}

void set_file_system(FileSystem *fs) {
  replacement.store(fs);
}

Status write_temporary(const std::string &file, const void *data, size_t size,
                       std::string *temporary) {
  temporary->clear();
  FileSystem &fs = file_system();
  std::unique_ptr<WritableFile> out;
  Status status = fs.create_temporary(file, &out);
  if (!status.ok()) return status;
  status = out->append(data, size);
  // Closed even after a failed append, so that the file is no longer open when it is removed. The
  // append's error wins, and a close error alone also discards the temporary.
  Status closed = out->close();
  if (status.ok()) status = closed;
  if (!status.ok()) {
    (void)fs.remove(out->path());
    return status;
  }
  *temporary = out->path();
  return status;
}

Status FileSystem::read_head(const std::string &path, void *data, size_t size, size_t *got,
                             FileInfo *info) {
  *got = 0;
  std::vector<unsigned char> bytes;
  // Larger files than any caller reads the start of are refused whole.
  constexpr size_t kMaxWholeFile = size_t{1} << 30;
  if (Status status = read_file(path, kMaxWholeFile, &bytes); !status.ok()) return status;
  if (Status status = stat(path, info); !status.ok()) return status;
  *got = std::min(size, bytes.size());
  std::memcpy(data, bytes.data(), *got);
  return Status();
}

// Without this override the inherited default would read the whole file through read_file. A
// derived class that changes read_file alone does not affect this call, which goes straight to
// to_.
Status ForwardingFileSystem::read_head(const std::string &path, void *data, size_t size,
                                       size_t *got, FileInfo *info) {
  return to_.read_head(path, data, size, got, info);
}

Status ForwardingFileSystem::read_file(const std::string &path, size_t max_size,
                                       std::vector<unsigned char> *bytes) {
  return to_.read_file(path, max_size, bytes);
}
Status ForwardingFileSystem::list(const std::string &dir, std::vector<std::string> *names) {
  return to_.list(dir, names);
}
Status ForwardingFileSystem::stat(const std::string &path, FileInfo *info) {
  return to_.stat(path, info);
}
Status ForwardingFileSystem::stat_entry(const std::string &path, FileInfo *info) {
  return to_.stat_entry(path, info);
}
// The file to_ makes is handed on unwrapped, so a derived class that wants to change append or
// close must wrap it itself.
Status ForwardingFileSystem::create_temporary(const std::string &beside,
                                              std::unique_ptr<WritableFile> *file) {
  return to_.create_temporary(beside, file);
}
Status ForwardingFileSystem::create_new(const std::string &path, uint32_t mode,
                                        std::unique_ptr<WritableFile> *file) {
  return to_.create_new(path, mode, file);
}
Status ForwardingFileSystem::open_append(const std::string &path,
                                         std::unique_ptr<WritableFile> *file) {
  return to_.open_append(path, file);
}
Status ForwardingFileSystem::sync_file_system(const std::string &path) {
  return to_.sync_file_system(path);
}
Status ForwardingFileSystem::sync_directory(const std::string &dir) {
  return to_.sync_directory(dir);
}
Status ForwardingFileSystem::rename(const std::string &from, const std::string &to) {
  return to_.rename(from, to);
}
Status ForwardingFileSystem::link(const std::string &from, const std::string &to) {
  return to_.link(from, to);
}
Status ForwardingFileSystem::remove(const std::string &path) {
  return to_.remove(path);
}
Status ForwardingFileSystem::remove_directory(const std::string &dir) {
  return to_.remove_directory(dir);
}
Status ForwardingFileSystem::make_directory(const std::string &dir, uint32_t mode) {
  return to_.make_directory(dir, mode);
}
Status ForwardingFileSystem::lock(const std::string &path, std::unique_ptr<FileLock> *lock,
                                  LockConflict *conflict) {
  return to_.lock(path, lock, conflict);
}

Status read_to_end(const std::string &path, uint64_t size_hint, size_t max_size,
                   std::vector<unsigned char> *bytes,
                   const std::function<Status(unsigned char *, size_t, size_t *)> &read_some) {
  if (size_hint > max_size) return Status::error(StatusCode::kTooLarge, 0, path);
  try {
    // One byte more than the hint lets the read that meets the end of a file
    // that kept its size find room without growing the buffer.
    bytes->resize(static_cast<size_t>(size_hint) + 1);
    size_t used = 0;
    for (;;) {
      // This check comes before the buffer grows: growth stops at max_size + 1 bytes, and a buffer
      // filled that far returns here, so read_some is never given a capacity of 0, whose n == 0
      // would pass for the end of the file.
      if (used > max_size) return Status::error(StatusCode::kTooLarge, 0, path);
      if (used == bytes->size())
        bytes->resize(std::min<uint64_t>(uint64_t{max_size} + 1,
                                         std::max<uint64_t>(4096, bytes->size() * 2)));
      size_t n = 0;
      if (Status status = read_some(bytes->data() + used, bytes->size() - used, &n); !status.ok())
        return status;
      if (n == 0) break;
      used += n;
    }
    bytes->resize(used);
  } catch (const std::bad_alloc &) {
    return Status::from_errno(ENOMEM, path);
  } catch (const std::length_error &) {
    return Status::from_errno(ENOMEM, path);
  }
  return Status();
}

// A state of 0 would stay 0 and spell the same letters each time. Nothing here checks whether the
// name is taken; calling again with the advanced state gives another to try.
std::string temporary_name(const std::string &beside, const char *separators, uint64_t *state) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // With "/" as separator, "world/level.dat" keeps "world/"; a bare file name keeps nothing, so
  // the result is relative to the current directory.
  const size_t slash = beside.find_last_of(separators);
  std::string name = slash == std::string::npos ? std::string() : beside.substr(0, slash + 1);
  name += ".nbt-";
  for (int i = 0; i < 6; ++i) {
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    name += kLetters[*state % (sizeof kLetters - 1)];
  }
  return name;
}

// windows_file_system.cpp -- the file system of Windows (see file_system.h
// for what differs from the POSIX side).
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/file_system.h"

namespace {

// The wide text of UTF-8 text; false when it is no UTF-8.
bool wide_of(const std::string &text, std::wstring *out) {
  out->clear();
  if (text.empty()) return true;
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return false;
  out->resize(static_cast<size_t>(size));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out->data(), size);
  return true;
}

std::string utf8_of(const wchar_t *text, size_t length) {
  if (length == 0) return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// Whether a wide path names its drive or share ("C:\...", "\\server\...").
bool is_absolute(const std::wstring &path) {
  if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
      (path[1] == L'\\' || path[1] == L'/'))
    return true;
  return path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

// The path the system is given for the UTF-8 path: as it is while it, and
// with the current folder before it the whole path, is short enough for
// every call (a directory's path must leave room for a file name of 8.3
// characters), else made absolute and given the \\?\ prefix, which lifts
// the limit but takes the path as it is: no "/" as a separator, no "." or
// "..", hence the full path first.  False when path is no UTF-8 text.
bool system_path(const std::string &path, std::wstring *out) {
  constexpr size_t kShortEnough = MAX_PATH - 12;
  if (!wide_of(path, out)) return false;
  if (out->starts_with(L"\\\\?\\") || (out->size() < kShortEnough && is_absolute(*out)))
    return true;
  const DWORD size = GetFullPathNameW(out->c_str(), 0, nullptr, nullptr);
  if (size == 0) return true;  // the call that uses it says what is wrong
  std::wstring full(size, L'\0');
  const DWORD used = GetFullPathNameW(out->c_str(), size, full.data(), nullptr);
  if (used == 0 || used >= size || used < kShortEnough) return true;
  full.resize(used);
  if (full.starts_with(L"\\\\"))  // a share: \\server\share\...
    *out = L"\\\\?\\UNC\\" + full.substr(2);
  else
    *out = L"\\\\?\\" + full;
  return true;
}

// The errno value a Windows error stands nearest to, for the callers that
// tell failures apart by it, with the text the POSIX side gives for it;
// EIO and no text for an error they need not tell apart.
struct ErrorOf {
  DWORD error;
  int err;
  const char *text;
};
constexpr ErrorOf kErrors[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, ENOENT, "No such file or directory"},
    {ERROR_INVALID_DRIVE, ENOENT, "No such file or directory"},
    {ERROR_BAD_NETPATH, ENOENT, "No such file or directory"},
    {ERROR_BAD_NET_NAME, ENOENT, "No such file or directory"},
    {ERROR_DIRECTORY, ENOTDIR, "Not a directory"},
    {ERROR_ACCESS_DENIED, EACCES, "Permission denied"},
    {ERROR_SHARING_VIOLATION, EACCES, "Permission denied"},
    {ERROR_FILE_EXISTS, EEXIST, "File exists"},
    {ERROR_ALREADY_EXISTS, EEXIST, "File exists"},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY, "Directory not empty"},
    {ERROR_LOCK_VIOLATION, EWOULDBLOCK, "Resource temporarily unavailable"},
    {ERROR_NOT_SAME_DEVICE, EXDEV, "Invalid cross-device link"},
    {ERROR_TOO_MANY_LINKS, EMLINK, "Too many links"},
    // What CreateHardLinkW says on a file system without hard links (FAT).
    {ERROR_INVALID_FUNCTION, EOPNOTSUPP, "Operation not supported"},
    {ERROR_NOT_SUPPORTED, EOPNOTSUPP, "Operation not supported"},
    {ERROR_DISK_FULL, ENOSPC, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, ENOSPC, "No space left on device"},
    {ERROR_WRITE_PROTECT, EROFS, "Read-only file system"},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, "Cannot allocate memory"},
    {ERROR_OUTOFMEMORY, ENOMEM, "Cannot allocate memory"},
    {ERROR_FILE_TOO_LARGE, EFBIG, "File too large"},
    {ERROR_INVALID_NAME, EINVAL, "Invalid argument"},
    {ERROR_NO_UNICODE_TRANSLATION, EINVAL, "Invalid argument"},
};

// The system's own words for error, in UTF-8, without the line end.
std::string system_message(DWORD error) {
  wchar_t *text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string message = length > 0 ? utf8_of(text, length) : std::string();
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "Windows error " + std::to_string(error);
  return message;
}

Status failure_of(DWORD error, const std::string &what) {
  for (const ErrorOf &e : kErrors)
    if (e.error == error) return Status::from_system(e.err, what, e.text);
  return Status::from_system(EIO, what, system_message(error));
}

// The failure of the call that just failed.
Status failure(const std::string &what) {
  return failure_of(GetLastError(), what);
}

Status not_utf8(const std::string &what) {
  return failure_of(ERROR_NO_UNICODE_TRANSLATION, what);
}

int64_t seconds_since_1970(const FILETIME &t) {
  const uint64_t ticks = static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
  constexpr uint64_t k1601To1970 = 116444736000000000ull;  // in 100 ns
  return (static_cast<int64_t>(ticks) - static_cast<int64_t>(k1601To1970)) / 10000000;
}

FileInfo info_of(const BY_HANDLE_FILE_INFORMATION &h, DWORD type) {
  FileInfo info;
  info.kind = (h.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileInfo::Kind::kDirectory
              : type == FILE_TYPE_DISK                        ? FileInfo::Kind::kRegular
                                                              : FileInfo::Kind::kOther;
  info.size = static_cast<uint64_t>(h.nFileSizeHigh) << 32 | h.nFileSizeLow;
  info.mtime = seconds_since_1970(h.ftLastWriteTime);
  info.device = h.dwVolumeSerialNumber;
  info.inode = static_cast<uint64_t>(h.nFileIndexHigh) << 32 | h.nFileIndexLow;
  info.mode = info.kind == FileInfo::Kind::kDirectory               ? 0777
              : (h.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444
                                                                    : 0666;
  info.links = h.nNumberOfLinks;
  return info;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens path with access, shared with every other opener (so that a file the
// tool reads may be renamed over meanwhile, as on POSIX).
HANDLE open_path(const std::string &path, DWORD access, DWORD disposition, DWORD flags,
                 DWORD *error) {
  std::wstring wide;
  if (!system_path(path, &wide)) {
    *error = ERROR_NO_UNICODE_TRANSLATION;
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition,
                               flags | FILE_ATTRIBUTE_NORMAL, nullptr);
  *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return h;
}

// What the open file h is.
bool info_of_handle(HANDLE h, FileInfo *info) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(h, &data)) return false;
  *info = info_of(data, GetFileType(h));
  return true;
}

// What path is; with entry_only, a symbolic link or junction is itself
// described (kOther), not followed.
Status stat_path(const std::string &path, bool entry_only, FileInfo *info) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // opens directories too
  if (entry_only) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  DWORD error;
  const HANDLE h = open_path(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags, &error);
  if (h == INVALID_HANDLE_VALUE) return failure_of(error, path);
  BY_HANDLE_FILE_INFORMATION data;
  const bool got = GetFileInformationByHandle(h, &data);
  error = GetLastError();
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!got) return failure_of(error, path);
  *info = info_of(data, type);
  if (entry_only && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    info->kind = FileInfo::Kind::kOther;
  return Status();
}

bool write_all(HANDLE h, const void *data, size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  while (size > 0) {
    const DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes, part, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

// Reads up to size bytes from offset of h; *got says how many there were.
bool read_at(HANDLE h, uint64_t offset, void *data, size_t size, size_t *got) {
  *got = 0;
  auto *bytes = static_cast<unsigned char *>(data);
  while (*got < size) {
    OVERLAPPED at{};
    const uint64_t position = offset + *got;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD part = static_cast<DWORD>(std::min<size_t>(size - *got, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(h, bytes + *got, part, &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (read == 0) break;
    *got += read;
  }
  return true;
}

// Creates a new file ".nbt-XXXXXX" beside target; its name goes to *path.
HANDLE create_temporary_file(const std::string &target, std::string *path, DWORD *error) {
  thread_local uint64_t state = 0;
  if (state == 0) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    state = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
            static_cast<uint64_t>(now.QuadPart) ^ reinterpret_cast<uintptr_t>(&state) ^
            0x9E3779B97F4A7C15ull;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = temporary_name(target, "/\\", &state);
    const HANDLE h = open_path(*path, GENERIC_WRITE, CREATE_NEW, 0, error);
    if (h != INVALID_HANDLE_VALUE || *error != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

class WindowsWritableFile : public WritableFile {
 public:
  WindowsWritableFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WindowsWritableFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  const std::string &path() const override { return path_; }

  Status append(const void *data, size_t size) override {
    if (!write_all(h_, data, size)) return failure(path_);
    return Status();
  }

  Status sync() override {
    if (!FlushFileBuffers(h_)) return failure(path_);
    return Status();
  }

  // Permission bits mean nothing here (see file_system.h).
  Status set_permissions(uint32_t) override { return Status(); }

  Status close() override {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    // Flushed on closing: Windows cannot flush the volume later for a user.
    const bool flushed = FlushFileBuffers(h);
    const DWORD error = GetLastError();
    const bool closed = CloseHandle(h);
    if (!flushed) return failure_of(error, path_);
    if (!closed) return failure(path_);
    return Status();
  }

 private:
  HANDLE h_;
  std::string path_;
};

// The JVM's FileChannel.lock() locks bytes 0 to 2^63 - 1; the byte after
// them is the runs' own, which no Java program takes.
constexpr uint64_t kJavaRangeLength = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kRunByte = 0x8000000000000000ull;

bool lock_range(HANDLE h, uint64_t offset, uint64_t length) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
}

void unlock_range(HANDLE h, uint64_t offset, uint64_t length) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
}

class WindowsFileLock : public FileLock {
 public:
  WindowsFileLock(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WindowsFileLock() override {
    // Unlocked before closing: a lock closed with its handle is released
    // only when the system gets round to it.
    unlock_range(h_, 0, kJavaRangeLength);
    unlock_range(h_, kRunByte, 1);
    CloseHandle(h_);
  }

  Status read_start(void *data, size_t size, size_t *got) override {
    if (!read_at(h_, 0, data, size, got)) return failure(path_);
    return Status();
  }

  Status replace_content(const void *data, size_t size) override {
    LARGE_INTEGER start{};
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(h_, start, nullptr, FILE_BEGIN) || !write_all(h_, data, size) ||
        !SetFileInformationByHandle(h_, FileEndOfFileInfo, &end, sizeof end) ||
        !FlushFileBuffers(h_))
      return failure(path_);
    return Status();
  }

 private:
  HANDLE h_;
  std::string path_;
};

class WindowsFileSystem : public FileSystem {
 public:
  Status read_file(const std::string &path, size_t max_size,
                   std::vector<unsigned char> *bytes) override {
    bytes->clear();
    DWORD error;
    const HANDLE h = open_regular(path, &error);
    if (h == INVALID_HANDLE_VALUE) return opening_failure(path, error);
    Status status = read_open_file(h, path, max_size, bytes);
    CloseHandle(h);
    if (!status.ok()) {
      bytes->clear();
      bytes->shrink_to_fit();
    }
    return status;
  }

  Status read_head(const std::string &path, void *data, size_t size, size_t *got,
                   FileInfo *info) override {
    *got = 0;
    DWORD error;
    const HANDLE h = open_regular(path, &error);
    if (h == INVALID_HANDLE_VALUE) return opening_failure(path, error);
    Status status;
    if (!info_of_handle(h, info)) {
      status = failure(path);
    } else if (info->kind != FileInfo::Kind::kRegular) {
      status = Status::error(StatusCode::kNotRegular, 0, path);
    } else if (!read_at(h, 0, data, size, got)) {
      status = failure(path);
    }
    CloseHandle(h);
    return status;
  }

  Status list(const std::string &dir, std::vector<std::string> *names) override {
    std::wstring pattern;
    if (!system_path(dir, &pattern)) return not_utf8(dir);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    names->clear();
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A drive's root has no "." or "..": empty, it has no entry at all.
      if (error == ERROR_FILE_NOT_FOUND) return Status();
      // A file in a folder's place.
      if (error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME)
        return Status::from_system(ENOTDIR, dir, "Not a directory");
      return failure_of(error, dir);
    }
    do {
      if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0)
        continue;
      names->push_back(utf8_of(found.cFileName, std::wcslen(found.cFileName)));
    } while (FindNextFileW(h, &found));
    const DWORD error = GetLastError();
    FindClose(h);
    if (error != ERROR_NO_MORE_FILES) return failure_of(error, dir);
    std::sort(names->begin(), names->end());
    return Status();
  }

  Status stat(const std::string &path, FileInfo *info) override {
    return stat_path(path, false, info);
  }

  Status stat_entry(const std::string &path, FileInfo *info) override {
    return stat_path(path, true, info);
  }

  Status create_temporary(const std::string &beside, std::unique_ptr<WritableFile> *file) override {
    FileInfo old;
    // A rename replaces a read-only file all the same; the tool does not.
    if (stat_path(beside, false, &old).ok() && old.kind == FileInfo::Kind::kRegular &&
        (old.mode & 0200) == 0)
      return failure_of(ERROR_ACCESS_DENIED, beside);
    std::string path;
    DWORD error;
    const HANDLE h = create_temporary_file(beside, &path, &error);
    if (h == INVALID_HANDLE_VALUE) return failure_of(error, beside);
    return wrap(h, std::move(path), file);
  }

  Status create_new(const std::string &path, uint32_t,
                    std::unique_ptr<WritableFile> *file) override {
    DWORD error;
    const HANDLE h = open_path(path, GENERIC_WRITE, CREATE_NEW, 0, &error);
    if (h == INVALID_HANDLE_VALUE) return failure_of(error, path);
    return wrap(h, path, file);
  }

  Status open_append(const std::string &path, std::unique_ptr<WritableFile> *file) override {
    DWORD error;
    // With only the right to append, every write goes to the file's end.
    const HANDLE h = open_path(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_EXISTING, 0, &error);
    if (h == INVALID_HANDLE_VALUE) return failure_of(error, path);
    return wrap(h, path, file);
  }

  Status sync_file_system(const std::string &path) override {
    // Every file written was flushed when it closed; flushing this one
    // commits the journal with the names made before it.
    FileInfo info;
    if (Status status = stat_path(path, false, &info); !status.ok()) return status;
    if (info.kind == FileInfo::Kind::kDirectory) return Status();
    DWORD error;
    const HANDLE h = open_path(path, GENERIC_WRITE, OPEN_EXISTING, 0, &error);
    if (h == INVALID_HANDLE_VALUE) return failure_of(error, path);
    const bool flushed = FlushFileBuffers(h);
    error = GetLastError();
    CloseHandle(h);
    return flushed ? Status() : failure_of(error, path);
  }

  // Windows has no flush for a directory's names (see file_system.h).
  Status sync_directory(const std::string &) override { return Status(); }

  Status rename(const std::string &from, const std::string &to) override {
    std::wstring wide_from, wide_to;
    if (!system_path(from, &wide_from) || !system_path(to, &wide_to)) return not_utf8(to);
    if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return failure(to);
    return Status();
  }

  Status link(const std::string &from, const std::string &to) override {
    std::wstring wide_from, wide_to;
    if (!system_path(from, &wide_from) || !system_path(to, &wide_to)) return not_utf8(to);
    if (!CreateHardLinkW(wide_to.c_str(), wide_from.c_str(), nullptr)) return failure(to);
    return Status();
  }

  Status remove(const std::string &path) override {
    std::wstring wide;
    if (!system_path(path, &wide)) return not_utf8(path);
    if (!DeleteFileW(wide.c_str())) return failure(path);
    return Status();
  }

  Status remove_directory(const std::string &dir) override {
    std::wstring wide;
    if (!system_path(dir, &wide)) return not_utf8(dir);
    if (!RemoveDirectoryW(wide.c_str())) return failure(dir);
    return Status();
  }

  Status make_directory(const std::string &dir, uint32_t) override {
    std::wstring wide;
    if (!system_path(dir, &wide)) return not_utf8(dir);
    if (!CreateDirectoryW(wide.c_str(), nullptr)) return failure(dir);
    return Status();
  }

  Status lock(const std::string &path, std::unique_ptr<FileLock> *lock,
              LockConflict *conflict) override {
    *conflict = LockConflict{};
    DWORD error;
    const HANDLE h = open_path(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0, &error);
    if (h == INVALID_HANDLE_VALUE) {
      // A program that opened the file without sharing it holds it too.
      if (error != ERROR_SHARING_VIOLATION) return failure_of(error, path);
      conflict->holder = LockHolder::kFileLock;
      return failure_of(ERROR_LOCK_VIOLATION, path);
    }
    if (!lock_range(h, kRunByte, 1)) {
      error = GetLastError();
      if (error == ERROR_LOCK_VIOLATION) conflict->holder = LockHolder::kFlock;
    } else if (!lock_range(h, 0, kJavaRangeLength)) {
      error = GetLastError();
      unlock_range(h, kRunByte, 1);
      // The JVM's lock; Windows does not say whose.
      if (error == ERROR_LOCK_VIOLATION) conflict->holder = LockHolder::kRecordLock;
    } else {
      try {
        *lock = std::make_unique<WindowsFileLock>(h, path);
        return Status();
      } catch (const std::bad_alloc &) {
        unlock_range(h, 0, kJavaRangeLength);
        unlock_range(h, kRunByte, 1);
        error = ERROR_NOT_ENOUGH_MEMORY;
      }
    }
    CloseHandle(h);
    return failure_of(error, path);
  }

 private:
  // Opens the file path for reading, a directory being refused.
  static HANDLE open_regular(const std::string &path, DWORD *error) {
    return open_path(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, error);
  }

  // Opening a directory for reading fails with ERROR_ACCESS_DENIED; the
  // POSIX side says EISDIR for it.
  static Status opening_failure(const std::string &path, DWORD error) {
    FileInfo info;
    if (error == ERROR_ACCESS_DENIED && stat_path(path, false, &info).ok() &&
        info.kind == FileInfo::Kind::kDirectory)
      return Status::from_system(EISDIR, path, "Is a directory");
    return failure_of(error, path);
  }

  static Status wrap(HANDLE h, std::string path, std::unique_ptr<WritableFile> *file) {
    try {
      *file = std::make_unique<WindowsWritableFile>(h, path);
    } catch (const std::bad_alloc &) {
      CloseHandle(h);
      std::wstring wide;
      if (system_path(path, &wide)) DeleteFileW(wide.c_str());
      return Status::from_errno(ENOMEM, path);
    }
    return Status();
  }

  static Status read_open_file(HANDLE h, const std::string &path, size_t max_size,
                               std::vector<unsigned char> *bytes) {
    FileInfo info;
    if (!info_of_handle(h, &info)) return failure(path);
    if (info.kind == FileInfo::Kind::kDirectory)
      return Status::from_system(EISDIR, path, "Is a directory");
    if (info.kind != FileInfo::Kind::kRegular)
      return Status::error(StatusCode::kNotRegular, 0, path);
    // As on POSIX: the size is a hint, reading goes on to the file's end.
    return read_to_end(path, info.size, max_size, bytes,
                       [h, &path](unsigned char *buffer, size_t capacity, size_t *n) {
                         const DWORD part =
                             static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
                         DWORD got = 0;
                         if (!ReadFile(h, buffer, part, &got, nullptr)) return failure(path);
                         *n = got;
                         return Status();
                       });
  }
};

}  // namespace

FileSystem &system_file_system() {
  static WindowsFileSystem fs;
  return fs;
}

// Windows gives no file away on writing it, so the notice is never told.
void set_owner_notice(OwnerNotice) {}

Status real_path(const std::string &path, std::string *resolved) {
  DWORD error;
  const HANDLE h = open_path(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, &error);
  if (h == INVALID_HANDLE_VALUE) return failure_of(error, path);
  std::wstring wide(MAX_PATH, L'\0');
  DWORD size = GetFinalPathNameByHandleW(h, wide.data(), static_cast<DWORD>(wide.size()), 0);
  if (size >= wide.size()) {
    wide.resize(size);
    size = GetFinalPathNameByHandleW(h, wide.data(), static_cast<DWORD>(wide.size()), 0);
  }
  error = GetLastError();
  CloseHandle(h);
  if (size == 0 || size >= wide.size()) return failure_of(error, path);
  wide.resize(size);
  // The system gives \\?\C:\... or \\?\UNC\server\...: the path as users write it.
  if (wide.starts_with(L"\\\\?\\UNC\\"))
    wide = L"\\\\" + wide.substr(8);
  else if (wide.starts_with(L"\\\\?\\"))
    wide = wide.substr(4);
  *resolved = utf8_of(wide.data(), wide.size());
  std::replace(resolved->begin(), resolved->end(), '\\', '/');
  return Status();
}

std::string owner_names(unsigned long uid, unsigned long gid) {
  return std::to_string(uid) + ":" + std::to_string(gid);
}

#include "run/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "nbt/nbt.h"
#include "world/chunk_files.h"
#include "world/directory.h"

namespace {

// Files restored between two flushes of the file system: enough to wait for
// the disk rarely, few enough to keep the room the temporaries take small.
constexpr size_t kRestoreBatch = 256;

constexpr char kWorldLine[] = "world: ";

std::string parent_of(const std::string &path) {
  const size_t last = path.find_last_not_of('/');
  if (last == std::string::npos) return "/";
  const size_t slash = path.find_last_of('/', last);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the entries of the directory dir to the disk.  Returns 0 or errno.
int sync_directory(const std::string &dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return err;
}

int write_all(int fd, const unsigned char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? EIO : errno;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Reads the whole file path into *out.  Returns 0 or errno.
int read_all(const std::string &path, std::vector<unsigned char> *out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  out->clear();
  unsigned char buffer[1 << 16];
  int err = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  close(fd);
  return err;
}

// Creates the directories of rel_dir (a relative path) below root that do not
// exist yet, appending each one made to *made when given.  Returns 0 or errno.
int make_directories(const std::string &root, const std::string &rel_dir,
                     std::vector<std::string> *made) {
  for (size_t end = 0; end != std::string::npos;) {
    end = rel_dir.find('/', end + 1);
    const std::string dir = root + "/" + rel_dir.substr(0, end);
    if (mkdir(dir.c_str(), 0777) == 0) {
      if (made != nullptr) made->push_back(dir);
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  return 0;
}

// Copies the file from to the new file to with its permission bits, flushed
// to the disk.  Returns 0, or errno with nothing left at to.
int copy_file(const std::string &from, const std::string &to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st;
  if (fstat(in, &st) != 0) {
    const int err = errno;
    close(in);
    return err;
  }
  // Only the owner may read the copy until it has the old file's bits: a
  // world's files may be private.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    close(in);
    return err;
  }
  unsigned char buffer[1 << 16];
  int err = 0;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if ((err = write_all(out, buffer, static_cast<size_t>(n))) != 0) break;
  }
  if (err == 0 && fchmod(out, st.st_mode & 07777) != 0) err = errno;
  if (err == 0 && fsync(out) != 0) err = errno;
  if (close(out) != 0 && err == 0) err = errno;
  close(in);
  if (err != 0) unlink(to.c_str());
  return err;
}

// A link may fail where a copy works: across file systems, on a file system
// without hard links, or on a file with too many links already.
bool link_impossible(int err) {
  return err == EXDEV || err == EPERM || err == EMLINK || err == EOPNOTSUPP;
}

std::string absolute_path(const std::string &path, int *err) {
  char *real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    *err = errno;
    return std::string();
  }
  std::string result = real;
  free(real);
  *err = 0;
  return result;
}

std::string local_time() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &tm);
  return text;
}

// Writes the manifest into the backup directory dir and flushes it and the
// directory.  Returns 0, or errno with no manifest left.  The text goes to a
// temporary that is renamed into place once flushed, so that a run killed
// meanwhile leaves no manifest rather than one cut short, which would make
// restore refuse the directory.
int write_manifest(const std::string &dir, const std::string &world,
                   const std::string &command_line) {
  const std::string text = std::string("chunkedit backup\n") + kWorldLine + world +
                           "\ncommand: " + command_line + "\ntime: " + local_time() + "\n";
  const std::string path = dir + "/" + Backup::kManifest;
  const std::string temporary = path + ".part";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = write_all(fd, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temporary.c_str(), path.c_str()) != 0) err = errno;
  if (err == 0) err = sync_directory(dir);
  if (err != 0) {
    unlink(temporary.c_str());
    unlink(path.c_str());
  }
  return err;
}

// The world a manifest names, or "" when it names none.
std::string manifest_world(const std::vector<unsigned char> &manifest) {
  const std::string text(manifest.begin(), manifest.end());
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, sizeof kWorldLine - 1, kWorldLine) == 0)
      return text.substr(start + sizeof kWorldLine - 1, end - start - (sizeof kWorldLine - 1));
    start = end + 1;
  }
  return std::string();
}

// Appends the regular files under root/rel (rel "" for root itself) to
// *files as paths relative to root, and the other entries that are not
// directories to *others.  Returns 0 or the errno of a listing that failed,
// with the directory's path in *where.
int list_files(const std::string &root, const std::string &rel, std::vector<std::string> *files,
               std::vector<std::string> *others, std::string *where) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  std::vector<std::string> entries;
  if (!read_listing(dir, &entries)) {
    *where = dir;
    return errno;
  }
  for (const std::string &e : entries) {
    const std::string entry_rel = rel.empty() ? e : rel + "/" + e;
    struct stat st;
    if (lstat((root + "/" + entry_rel).c_str(), &st) != 0) {
      *where = root + "/" + entry_rel;
      return errno;
    }
    if (S_ISDIR(st.st_mode)) {
      if (int err = list_files(root, entry_rel, files, others, where); err != 0) return err;
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(entry_rel);
    } else {
      others->push_back(entry_rel);
    }
  }
  return 0;
}

void remove_temporaries_in(const std::string &dir) {
  std::vector<std::string> entries;
  if (read_listing(dir, &entries)) remove_leftover_temporaries(dir, &entries);
}

// Removes the temporaries a killed run left where runs write: region/ and the
// two levels of base-36 chunk directories.  A run replaces no other file.
void remove_run_temporaries(const std::string &world) {
  remove_temporaries_in(world + "/region");
  const auto base36_dirs = [](const std::string &dir) {
    std::vector<std::string> entries, dirs;
    read_listing(dir, &entries);
    for (const std::string &e : entries) {
      struct stat st;
      const std::string path = dir + "/" + e;
      if (check_base32(e.c_str()) && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        dirs.push_back(path);
    }
    return dirs;
  };
  for (const std::string &dir1 : base36_dirs(world))
    for (const std::string &dir2 : base36_dirs(dir1)) remove_temporaries_in(dir2);
}

// One file of a restore between its temporary's writing and its rename.
struct Restoring {
  std::string rel;
  std::string target;
  char *temporary = nullptr;
  dev_t device = 0;
};

// Writes the kept content of backup/rel to a temporary beside its target
// under world.  Returns 0 or errno.
int store_restored(const std::string &backup, const std::string &world, Restoring *file) {
  std::vector<unsigned char> data;
  if (int err = read_all(backup + "/" + file->rel, &data); err != 0) return err;
  const size_t slash = file->rel.find_last_of('/');
  if (slash != std::string::npos) {
    if (int err = make_directories(world, file->rel.substr(0, slash), nullptr); err != 0)
      return err;
  }
  errno = 0;
  if (nbt_store_temporary(data.data(), data.size(), file->target.c_str(), &file->temporary) !=
      NBT_OK)
    return errno != 0 ? errno : ENOMEM;
  struct stat st;
  if (stat(file->temporary, &st) == 0) file->device = st.st_dev;
  return 0;
}

// Flushes, once each, the file systems that hold path(file) for the files.  Returns 0
// or the error of the flush that failed.
template <typename Path>
int sync_file_systems(const std::vector<Restoring> &files, Path path) {
  std::vector<dev_t> flushed;
  for (const Restoring &file : files) {
    if (std::find(flushed.begin(), flushed.end(), file.device) != flushed.end()) continue;
    errno = 0;
    if (nbt_sync_file_system(path(file)) != NBT_OK) return errno != 0 ? errno : EIO;
    flushed.push_back(file.device);
  }
  return 0;
}

void report_not_restored(const std::string &rel, int err) {
  std::fprintf(stderr, "Could not restore %s - %s\n", rel.c_str(), std::strerror(err));
}

// Restores one batch of files as the writer replaces files: every temporary
// written, one flush of each file system, the renames, then one more flush
// for the renames.  Returns the number of files restored; *failed becomes
// true when some file was not.
size_t restore_batch(const std::string &backup, const std::string &world,
                     const std::vector<std::string> &rels, bool *failed) {
  std::vector<Restoring> stored;
  for (const std::string &rel : rels) {
    Restoring file{rel, world + "/" + rel};
    if (int err = store_restored(backup, world, &file); err != 0) {
      report_not_restored(rel, err);
      *failed = true;
      continue;
    }
    stored.push_back(std::move(file));
  }
  const int sync_err = sync_file_systems(stored, [](const Restoring &f) { return f.temporary; });
  std::vector<Restoring> renamed;
  for (Restoring &file : stored) {
    int err = sync_err;
    if (err != 0) {
      unlink(file.temporary);
    } else {
      errno = 0;
      if (nbt_commit_temporary(file.temporary, file.target.c_str()) != NBT_OK)
        err = errno != 0 ? errno : EIO;
    }
    free(file.temporary);
    file.temporary = nullptr;
    if (err != 0) {
      report_not_restored(file.rel, err);
      *failed = true;
    } else {
      renamed.push_back(std::move(file));
    }
  }
  if (int err = sync_file_systems(renamed, [](const Restoring &f) { return f.target.c_str(); });
      err != 0) {
    // Each file holds its kept content now, but a crash could still undo it.
    for (const Restoring &file : renamed) report_not_restored(file.rel, err);
    *failed = true;
    return 0;
  }
  return renamed.size();
}

}  // namespace

int Backup::create(const std::string &dir, const std::string &world,
                   const std::string &command_line) {
  int err;
  const std::string absolute_world = absolute_path(world, &err);
  if (err != 0) return err;
  const bool made = mkdir(dir.c_str(), 0777) == 0;
  if (!made) {
    if (errno != EEXIST) return errno;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    std::vector<std::string> entries;
    if (!read_listing(dir, &entries)) return errno;
    if (!entries.empty()) return ENOTEMPTY;
  } else if ((err = sync_directory(parent_of(dir))) != 0) {
    rmdir(dir.c_str());
    return err;
  }
  if ((err = write_manifest(dir, absolute_world, command_line)) != 0) {
    if (made) rmdir(dir.c_str());
    return err;
  }
  dir_ = dir;
  world_ = world;
  return 0;
}

int Backup::keep(const std::string &file) {
  if (file.compare(0, world_.size(), world_) != 0 || file.size() <= world_.size() ||
      file[world_.size()] != '/')
    return EINVAL;
  const size_t start = file.find_first_not_of('/', world_.size());
  if (start == std::string::npos) return EINVAL;
  const std::string rel = file.substr(start);
  if (kept_.count(rel) != 0) return 0;

  std::vector<std::string> made;
  const size_t slash = rel.find_last_of('/');
  if (slash != std::string::npos) {
    if (int err = make_directories(dir_, rel.substr(0, slash), &made); err != 0) return err;
  }
  const std::string kept = dir_ + "/" + rel;
  if (link(file.c_str(), kept.c_str()) != 0) {
    if (!link_impossible(errno)) return errno;
    if (int err = copy_file(file, kept); err != 0) return err;
    // The copy's entry, and those of the directories made for it.
    if (int err = sync_directory(parent_of(kept)); err != 0) return err;
    for (const std::string &dir : made)
      if (int err = sync_directory(parent_of(dir)); err != 0) return err;
  }
  kept_.insert(rel);
  return 0;
}

int restore_backup(const std::string &backup_dir, const std::string &world_dir) {
  struct stat st;
  int err = stat(backup_dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (err != 0) {
    std::fprintf(stderr, "Could not open directory %s - %s\n", backup_dir.c_str(),
                 std::strerror(err));
    return 1;
  }
  std::vector<unsigned char> manifest;
  if ((err = read_all(backup_dir + "/" + Backup::kManifest, &manifest)) != 0) {
    if (err == ENOENT) {
      std::fprintf(stderr, "%s is not a chunkedit backup: it holds no %s\n", backup_dir.c_str(),
                   Backup::kManifest);
    } else {
      std::fprintf(stderr, "Could not read %s/%s - %s\n", backup_dir.c_str(), Backup::kManifest,
                   std::strerror(err));
    }
    return 1;
  }
  const std::string named = manifest_world(manifest);
  if (named.empty()) {
    std::fprintf(stderr, "%s is not a chunkedit backup: its %s names no world\n",
                 backup_dir.c_str(), Backup::kManifest);
    return 1;
  }
  const std::string world = absolute_path(world_dir, &err);
  if (err != 0) {
    std::fprintf(stderr, "Could not open directory %s - %s\n", world_dir.c_str(),
                 std::strerror(err));
    return 1;
  }
  if (named != world) {
    std::fprintf(stderr, "%s is a backup of %s, not of %s\n", backup_dir.c_str(), named.c_str(),
                 world.c_str());
    return 1;
  }

  std::vector<std::string> files, others;
  std::string where;
  if ((err = list_files(backup_dir, "", &files, &others, &where)) != 0) {
    std::fprintf(stderr, "Could not open directory %s - %s\n", where.c_str(), std::strerror(err));
    return 1;
  }
  std::erase(files, std::string(Backup::kManifest));
  bool failed = false;
  for (const std::string &rel : others) {
    std::fprintf(stderr, "Could not restore %s - not a regular file\n", rel.c_str());
    failed = true;
  }

  remove_run_temporaries(world_dir);
  std::set<std::string> target_dirs;
  for (const std::string &rel : files) target_dirs.insert(parent_of(world_dir + "/" + rel));
  for (const std::string &dir : target_dirs) remove_temporaries_in(dir);
  size_t restored = 0;
  for (size_t start = 0; start < files.size(); start += kRestoreBatch) {
    const size_t end = std::min(files.size(), start + kRestoreBatch);
    const std::vector<std::string> batch(files.begin() + start, files.begin() + end);
    restored += restore_batch(backup_dir, world_dir, batch, &failed);
  }
  std::fprintf(stderr, "Restored %zu files from %s\n", restored, backup_dir.c_str());
  return failed ? 1 : 0;
}

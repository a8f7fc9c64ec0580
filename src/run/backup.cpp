#include "run/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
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
// The last line of a manifest's head from the version that lists the files
// kept and created on, the one this code writes.
constexpr char kFormatLine[] = "format: 2";
constexpr char kKeptLine[] = "kept ";
constexpr char kCreatedLine[] = "created ";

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
// exist yet.  Returns 0 or errno.
int make_directories(const std::string &root, const std::string &rel_dir) {
  for (size_t end = 0; end != std::string::npos;) {
    end = rel_dir.find('/', end + 1);
    const std::string dir = root + "/" + rel_dir.substr(0, end);
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// The size and XXH3 checksum of content, fed piece by piece.
class Digest {
 public:
  Digest() : state_(XXH3_createState(), XXH3_freeState) {
    if (state_ != nullptr) XXH3_64bits_reset(state_.get());
  }
  bool ok() const { return state_ != nullptr; }
  void add(const unsigned char *data, size_t size) {
    XXH3_64bits_update(state_.get(), data, size);
    size_ += size;
  }
  uint64_t size() const { return size_; }
  uint64_t checksum() const { return XXH3_64bits_digest(state_.get()); }

 private:
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t *)> state_;
  uint64_t size_ = 0;
};

// Reads the open file in to its end, feeding digest and, when out is not -1,
// writing each piece to out.  Returns 0 or errno.
int read_through(int in, Digest *digest, int out) {
  unsigned char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    digest->add(buffer, static_cast<size_t>(n));
    if (out >= 0)
      if (int err = write_all(out, buffer, static_cast<size_t>(n)); err != 0) return err;
  }
}

// Feeds the whole file path to digest.  Returns 0 or errno.
int digest_file(const std::string &path, Digest *digest) {
  if (!digest->ok()) return ENOMEM;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = read_through(fd, digest, -1);
  close(fd);
  return err;
}

// Copies the file from to a new temporary beside to with its permission
// bits, feeding what it copies to digest, and stores the temporary's path in
// *temporary.  The copy is not flushed.  Returns 0, or errno with no
// temporary left.
int copy_file(const std::string &from, const std::string &to, Digest *digest,
              std::string *temporary) {
  if (!digest->ok()) return ENOMEM;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  if (fstat(in, &st) != 0) {
    const int err = errno;
    close(in);
    return err;
  }
  // Only the owner may read the copy until it has the old file's bits: a
  // world's files may be private.
  *temporary = parent_of(to) + "/.nbt-XXXXXX";
  const int out = mkostemp(temporary->data(), O_CLOEXEC);
  if (out < 0) {
    const int err = errno;
    close(in);
    return err;
  }
  int err = read_through(in, digest, out);
  if (err == 0 && fchmod(out, st.st_mode & 07777) != 0) err = errno;
  if (close(out) != 0 && err == 0) err = errno;
  close(in);
  if (err != 0) unlink(temporary->c_str());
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
                           "\ncommand: " + command_line + "\ntime: " + local_time() + "\n" +
                           kFormatLine + "\n";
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

// A path in the manifest, with its backslashes and line ends written \\ and
// \n, so that each line is one entry whatever the names.
std::string escaped(const std::string &rel) {
  std::string out;
  for (char c : rel) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The manifest's line for the file rel kept with the content digest took.
std::string kept_line(const Digest &digest, const std::string &rel) {
  char fields[64];
  std::snprintf(fields, sizeof fields, "%" PRIu64 " %016" PRIx64 " ", digest.size(),
                digest.checksum());
  return kKeptLine + std::string(fields) + escaped(rel) + "\n";
}

// The path escaped wrote as text, when it is one restore may touch: relative,
// with no empty, "." or ".." part, and not the manifest.
bool parse_path(const std::string &text, std::string *rel) {
  rel->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *rel += text[i];
    } else if (++i < text.size() && (text[i] == '\\' || text[i] == 'n')) {
      *rel += text[i] == 'n' ? '\n' : '\\';
    } else {
      return false;
    }
  }
  if (*rel == Backup::kManifest) return false;
  for (size_t start = 0; start <= rel->size();) {
    size_t end = rel->find('/', start);
    if (end == std::string::npos) end = rel->size();
    const std::string part = rel->substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// What a copy's line in the manifest says it holds.
struct Listed {
  uint64_t size;
  uint64_t checksum;
};

// What a manifest says.
struct Manifest {
  std::string world;                   // "" when it names none
  bool lists_files = false;            // written by a version that lists them
  std::string unknown_format;          // the format line of a later version
  size_t damaged_line = 0;             // the first line that cannot be read, or 0
  std::map<std::string, Listed> kept;  // by path below the world
  std::vector<std::string> created;    // paths below the world
};

// Reads a "kept SIZE CHECKSUM PATH" line's fields after "kept ".  False
// when they are not such.
bool parse_kept(const std::string &fields, std::string *rel, Listed *listed) {
  const size_t space1 = fields.find(' ');
  const size_t space2 = space1 == std::string::npos ? space1 : fields.find(' ', space1 + 1);
  if (space2 == std::string::npos || space1 == 0 || space2 == space1 + 1) return false;
  const auto number = [&](size_t from, size_t to, int base, uint64_t *out) {
    const std::string digits = fields.substr(from, to - from);
    if (digits.find_first_not_of(base == 10 ? "0123456789" : "0123456789abcdef") !=
        std::string::npos)
      return false;
    errno = 0;
    *out = std::strtoull(digits.c_str(), nullptr, base);
    return errno == 0;
  };
  return number(0, space1, 10, &listed->size) &&
         number(space1 + 1, space2, 16, &listed->checksum) &&
         parse_path(fields.substr(space2 + 1), rel);
}

// Reads a manifest.  Its head runs to the format line; every line after it
// lists a file.  A last line without its line end was cut short by a killed
// run before it was flushed, so before the file it lists was replaced or
// created: it is left out.
Manifest parse_manifest(const std::vector<unsigned char> &bytes) {
  const std::string text(bytes.begin(), bytes.end());
  Manifest manifest;
  size_t number = 0;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!manifest.lists_files) {
      if (line.compare(0, sizeof kWorldLine - 1, kWorldLine) == 0 && manifest.world.empty()) {
        manifest.world = line.substr(sizeof kWorldLine - 1);
      } else if (line == kFormatLine) {
        manifest.lists_files = true;
      } else if (line.compare(0, 8, "format: ") == 0) {
        manifest.unknown_format = line;
        return manifest;
      }
      continue;
    }
    std::string rel;
    Listed listed;
    if (line.compare(0, sizeof kKeptLine - 1, kKeptLine) == 0 &&
        parse_kept(line.substr(sizeof kKeptLine - 1), &rel, &listed) &&
        manifest.kept.emplace(rel, listed).second)
      continue;
    if (line.compare(0, sizeof kCreatedLine - 1, kCreatedLine) == 0 &&
        parse_path(line.substr(sizeof kCreatedLine - 1), &rel)) {
      manifest.created.push_back(rel);
      continue;
    }
    manifest.damaged_line = number;
    return manifest;
  }
  return manifest;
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
    if (int err = make_directories(world, file->rel.substr(0, slash)); err != 0) return err;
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

// Whether the files a and b hold the same bytes; with shorter_prefix,
// whether a is shorter than b and holds its first bytes instead.
bool same_start(const std::string &a, const std::string &b, bool shorter_prefix) {
  std::vector<unsigned char> first, second;
  if (read_all(a, &first) != 0 || read_all(b, &second) != 0) return false;
  if (shorter_prefix)
    return first.size() < second.size() && std::equal(first.begin(), first.end(), second.begin());
  return first == second;
}

// Checks every file of the backup against its manifest, printing each
// problem: a kept copy missing, not a regular file or not the content listed,
// and a file the manifest does not list.  Temporaries of a killed run, and an
// unlisted file the world's file still matches (a run killed between keeping
// it and listing it, which never replaced the world's file) are no problem.
// files and others are the backup's regular files and its other entries.
// Returns true when there is no problem.
bool matches_manifest(const std::string &backup, const std::string &world, const Manifest &manifest,
                      const std::vector<std::string> &files,
                      const std::vector<std::string> &others) {
  bool ok = true;
  const auto problem = [&](const std::string &rel, const std::string &what) {
    std::fprintf(stderr, "%s/%s %s\n", backup.c_str(), rel.c_str(), what.c_str());
    ok = false;
  };
  for (const auto &[rel, listed] : manifest.kept) {
    const std::string path = backup + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      problem(rel, errno == ENOENT ? "is missing, though its manifest lists it"
                                   : std::string("cannot be read - ") + std::strerror(errno));
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;  // reported with the other entries
    Digest digest;
    if (int err = digest_file(path, &digest); err != 0) {
      problem(rel, std::string("cannot be read - ") + std::strerror(err));
    } else if (digest.size() != listed.size) {
      problem(rel, "holds " + std::to_string(digest.size()) + " bytes where its manifest lists " +
                       std::to_string(listed.size) + ": it is not the file kept");
    } else if (digest.checksum() != listed.checksum) {
      problem(rel, "does not match the checksum its manifest lists: it is not the file kept");
    }
  }
  for (const std::string &rel : files) {
    const size_t slash = rel.find_last_of('/');
    if (manifest.kept.count(rel) != 0 ||
        is_leftover_temporary(slash == std::string::npos ? rel : rel.substr(slash + 1)) ||
        same_start(backup + "/" + rel, world + "/" + rel, false))
      continue;
    problem(rel, "is not listed in its manifest");
  }
  for (const std::string &rel : others) problem(rel, "is not a regular file");
  return ok;
}

// Removes the files the run created, each as gone already or now, and
// flushes their directories.  Returns the number removed; *failed becomes true
// when some file could not be.
size_t remove_created(const std::string &world, const std::vector<std::string> &created,
                      bool *failed) {
  size_t removed = 0;
  std::set<std::string> dirs;
  for (const std::string &rel : created) {
    const std::string path = world + "/" + rel;
    dirs.insert(parent_of(path));
    if (unlink(path.c_str()) == 0) {
      std::fprintf(stderr, "Removed %s, which the run created\n", rel.c_str());
      ++removed;
    } else if (errno != ENOENT) {
      std::fprintf(stderr, "Could not remove %s - %s\n", rel.c_str(), std::strerror(errno));
      *failed = true;
    }
  }
  // Also where nothing was left to remove: a restore killed before this
  // flush left the removals of its run unflushed.
  for (const std::string &dir : dirs) {
    const int err = sync_directory(dir);
    if (err != 0 && err != ENOENT) {
      std::fprintf(stderr, "Could not flush %s - %s\n", dir.c_str(), std::strerror(err));
      *failed = true;
    }
  }
  return removed;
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
  manifest_ = dir + "/" + kManifest;
  manifest_fd_ = open(manifest_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (manifest_fd_ < 0) {
    err = errno;
    unlink(manifest_.c_str());
    if (made) rmdir(dir.c_str());
    return err;
  }
  dir_ = dir;
  world_ = world;
  return 0;
}

Backup::~Backup() {
  if (manifest_fd_ >= 0) close(manifest_fd_);
}

std::string Backup::relative(const std::string &file) const {
  if (file.compare(0, world_.size(), world_) != 0 || file.size() <= world_.size() ||
      file[world_.size()] != '/')
    return std::string();
  const size_t start = file.find_first_not_of('/', world_.size());
  return start == std::string::npos ? std::string() : file.substr(start);
}

int Backup::append(const std::string &line) {
  if (append_errno_ != 0) return append_errno_;
  append_errno_ =
      write_all(manifest_fd_, reinterpret_cast<const unsigned char *>(line.data()), line.size());
  unsynced_ = true;
  return append_errno_;
}

int Backup::keep(const std::string &file) {
  const std::string rel = relative(file);
  if (rel.empty()) return EINVAL;
  if (append_errno_ != 0) return append_errno_;
  if (kept_.count(rel) != 0) return 0;

  // The directories made are flushed with the copy's name, or with the
  // world's file system for a link.
  const size_t slash = rel.find_last_of('/');
  if (slash != std::string::npos) {
    if (int err = make_directories(dir_, rel.substr(0, slash)); err != 0) return err;
  }
  const std::string kept = dir_ + "/" + rel;
  Digest digest;
  if (link(file.c_str(), kept.c_str()) != 0) {
    if (!link_impossible(errno)) return errno;
    std::string temporary;
    if (int err = copy_file(file, kept, &digest, &temporary); err != 0) return err;
    copies_.push_back({temporary, kept, kept_line(digest, rel)});
    kept_.insert(rel);
    return 0;
  }
  if (int err = digest_file(kept, &digest); err != 0) {
    unlink(kept.c_str());
    return err;
  }
  if (int err = append(kept_line(digest, rel)); err != 0) return err;
  linked_ = true;
  kept_.insert(rel);
  return 0;
}

int Backup::note_created(const std::string &file) {
  const std::string rel = relative(file);
  if (rel.empty()) return EINVAL;
  return append(kCreatedLine + escaped(rel) + "\n");
}

int Backup::sync() {
  if (append_errno_ == 0 && !copies_.empty()) append_errno_ = put_copies_in_place();
  for (const Copy &copy : copies_)
    if (!copy.temporary.empty()) unlink(copy.temporary.c_str());
  copies_.clear();
  if (append_errno_ != 0) return append_errno_;
  if (!unsynced_) return 0;
  // A link is durable once its file system is flushed; the manifest, which
  // lies there too, must not list it before.  A failed flush may have lost
  // lines: none after it can be trusted.
  errno = 0;
  if (linked_ ? nbt_sync_file_system(manifest_.c_str()) != NBT_OK : fsync(manifest_fd_) != 0)
    return append_errno_ = errno != 0 ? errno : EIO;
  unsynced_ = false;
  linked_ = false;
  return 0;
}

int Backup::put_copies_in_place() {
  // One flush for all the copies' content, one for their names and the
  // directories made for them, then their lines.
  errno = 0;
  if (nbt_sync_file_system(dir_.c_str()) != NBT_OK) return errno != 0 ? errno : EIO;
  for (Copy &copy : copies_) {
    if (rename(copy.temporary.c_str(), copy.kept.c_str()) != 0) return errno;
    copy.temporary.clear();
  }
  errno = 0;
  if (nbt_sync_file_system(dir_.c_str()) != NBT_OK) return errno != 0 ? errno : EIO;
  for (const Copy &copy : copies_)
    if (int err = append(copy.line); err != 0) return err;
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
  const Manifest listed = parse_manifest(manifest);
  const std::string &named = listed.world;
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
  if (!listed.unknown_format.empty()) {
    std::fprintf(stderr,
                 "%s was made by a later chunkedit (its %s says \"%s\"): restore it with that "
                 "version\n",
                 backup_dir.c_str(), Backup::kManifest, listed.unknown_format.c_str());
    return 1;
  }
  if (listed.damaged_line != 0) {
    std::fprintf(stderr, "%s/%s is damaged at line %zu: nothing was restored\n", backup_dir.c_str(),
                 Backup::kManifest, listed.damaged_line);
    return 1;
  }
  bool failed = false;
  std::vector<std::string> to_restore;
  if (listed.lists_files) {
    if (!matches_manifest(backup_dir, world_dir, listed, files, others)) {
      std::fprintf(stderr, "Nothing was restored from %s: it does not match its manifest\n",
                   backup_dir.c_str());
      return 1;
    }
    for (const auto &[rel, kept] : listed.kept) to_restore.push_back(rel);
  } else {
    // Its copies were written under their names and listed nowhere: a run
    // killed while it copied a file left it cut short, but never replaced
    // the world's file, which still begins with what the copy holds.
    std::fprintf(stderr,
                 "%s was made by an earlier chunkedit, whose manifest lists no checksums: its "
                 "copies cannot be checked\n",
                 backup_dir.c_str());
    for (const std::string &rel : others) {
      std::fprintf(stderr, "Could not restore %s - not a regular file\n", rel.c_str());
      failed = true;
    }
    for (const std::string &rel : files) {
      if (same_start(backup_dir + "/" + rel, world_dir + "/" + rel, true)) {
        std::fprintf(stderr, "Left %s as it is: its copy in the backup is cut short\n",
                     rel.c_str());
        continue;
      }
      to_restore.push_back(rel);
    }
  }

  remove_run_temporaries(world_dir);
  std::set<std::string> target_dirs;
  for (const std::string &rel : to_restore) target_dirs.insert(parent_of(world_dir + "/" + rel));
  for (const std::string &dir : target_dirs) remove_temporaries_in(dir);
  size_t restored = 0;
  for (size_t start = 0; start < to_restore.size(); start += kRestoreBatch) {
    const size_t end = std::min(to_restore.size(), start + kRestoreBatch);
    const std::vector<std::string> batch(to_restore.begin() + start, to_restore.begin() + end);
    restored += restore_batch(backup_dir, world_dir, batch, &failed);
  }
  // Only once the files that point at them are back: a restore killed
  // between leaves no region file whose stub points at nothing.
  if (!failed) remove_created(world_dir, listed.created, &failed);
  std::fprintf(stderr, "Restored %zu files from %s\n", restored, backup_dir.c_str());
  return failed ? 1 : 0;
}

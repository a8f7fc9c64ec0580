#include "run/restore.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/flush.h"
#include "run/backup.h"
#include "run/backup_format.h"
#include "world/chunk_files.h"
#include "world/directory.h"

namespace {

// Files restored between two flushes of the file system: enough to wait for
// the disk rarely, few enough to keep the room the temporaries take small.
constexpr size_t kRestoreBatch = 256;

// The same failure, naming path as what failed.
Status failed_at(const Status &failure, const std::string &path) {
  return Status::error(failure.code(), failure.error_number(), path);
}

// Appends the regular files under root/rel (rel "" for root itself) to
// *files as paths relative to root, and the other entries that are not
// directories to *others.  Fails with the status of a listing or an entry
// that could not be read, with its path as what failed.
Status list_files(const std::string &root, const std::string &rel, std::vector<std::string> *files,
                  std::vector<std::string> *others) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  std::vector<std::string> entries;
  if (const Status listed = read_listing(dir, &entries); !listed.ok())
    return failed_at(listed, dir);
  for (const std::string &e : entries) {
    const std::string entry_rel = rel.empty() ? e : rel + "/" + e;
    FileInfo info;
    if (const Status status = file_system().stat_entry(root + "/" + entry_rel, &info); !status.ok())
      return failed_at(status, root + "/" + entry_rel);
    if (info.kind == FileInfo::Kind::kDirectory) {
      if (Status listed = list_files(root, entry_rel, files, others); !listed.ok()) return listed;
    } else if (info.kind == FileInfo::Kind::kRegular) {
      files->push_back(entry_rel);
    } else {
      others->push_back(entry_rel);
    }
  }
  return Status();
}

void remove_temporaries_in(const std::string &dir) {
  std::vector<std::string> entries;
  if (read_listing(dir, &entries).ok()) remove_leftover_temporaries(dir, &entries);
}

// Removes the temporaries a killed run left where runs write: region/ and the
// two levels of base-36 chunk directories.  A run replaces no other file.
void remove_run_temporaries(const std::string &world) {
  remove_temporaries_in(world + "/region");
  const auto base36_dirs = [](const std::string &dir) {
    std::vector<std::string> entries, dirs;
    if (!read_listing(dir, &entries).ok()) return dirs;  // nothing of a run to remove there
    for (const std::string &e : entries) {
      FileInfo info;
      const std::string path = dir + "/" + e;
      if (check_base32(e.c_str()) && file_system().stat(path, &info).ok() &&
          info.kind == FileInfo::Kind::kDirectory)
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
  std::string temporary;
  uint64_t device = 0;
};

// Writes the kept content of backup/rel to a temporary beside its target
// under world.  Returns what failed, if anything.
Status store_restored(const std::string &backup, const std::string &world, Restoring *file) {
  std::vector<unsigned char> data;
  if (Status read = file_system().read_file(backup + "/" + file->rel, SIZE_MAX, &data); !read.ok())
    return read;
  const size_t slash = file->rel.find_last_of('/');
  if (slash != std::string::npos) {
    if (Status made = make_directories(world, file->rel.substr(0, slash)); !made.ok()) return made;
  }
  if (Status stored = write_temporary(file->target, data.data(), data.size(), &file->temporary);
      !stored.ok())
    return stored;
  FileInfo info;
  if (file_system().stat(file->temporary, &info).ok()) file->device = info.device;
  return Status();
}

// Flushes, once each, the file systems that hold path(file) for the files.
// Fails with the status of the flush that failed.
template <typename Path>
Status sync_file_systems(const std::vector<Restoring> &files, Path path) {
  FileSystemFlushes flushes;
  for (const Restoring &file : files)
    if (Status flushed = flushes.flush(path(file), file.device); !flushed.ok()) return flushed;
  return Status();
}

void report_not_restored(const std::string &rel, const Status &failure) {
  std::fprintf(stderr, "Could not restore %s - %s\n", rel.c_str(), failure.reason().c_str());
}

// Restores one batch of files as the writer replaces files: every temporary
// written, one flush of each file system, the renames, then one more flush
// for the renames.  Returns the number of files restored; *failed becomes
// true when some file was not.
size_t restore_batch(const std::string &backup, const std::string &world,
                     const std::vector<std::string> &rels, bool *failed) {
  std::vector<Restoring> stored;
  for (const std::string &rel : rels) {
    Restoring file{rel, world + "/" + rel, {}, 0};
    if (const Status stored_file = store_restored(backup, world, &file); !stored_file.ok()) {
      report_not_restored(rel, stored_file);
      *failed = true;
      continue;
    }
    stored.push_back(std::move(file));
  }
  const Status synced = sync_file_systems(stored, [](const Restoring &f) { return f.temporary; });
  std::vector<Restoring> renamed;
  for (Restoring &file : stored) {
    Status failure = synced;
    if (!failure.ok()) {
      (void)file_system().remove(file.temporary);
    } else if (Status moved = file_system().rename(file.temporary, file.target); !moved.ok()) {
      (void)file_system().remove(file.temporary);
      failure = std::move(moved);
    }
    file.temporary.clear();
    if (!failure.ok()) {
      report_not_restored(file.rel, failure);
      *failed = true;
    } else {
      renamed.push_back(std::move(file));
    }
  }
  if (const Status flushed =
          sync_file_systems(renamed, [](const Restoring &f) { return f.target.c_str(); });
      !flushed.ok()) {
    // Each file holds its kept content now, but a crash could still undo it.
    for (const Restoring &file : renamed) report_not_restored(file.rel, flushed);
    *failed = true;
    return 0;
  }
  return renamed.size();
}

// Whether the files a and b hold the same bytes; with shorter_prefix,
// whether a is shorter than b and holds its first bytes instead.
bool same_start(const std::string &a, const std::string &b, bool shorter_prefix) {
  std::vector<unsigned char> first, second;
  FileSystem &fs = file_system();
  if (!fs.read_file(a, SIZE_MAX, &first).ok() || !fs.read_file(b, SIZE_MAX, &second).ok())
    return false;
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
    FileInfo info;
    if (const Status status = file_system().stat_entry(path, &info); !status.ok()) {
      problem(rel, status.error_number() == ENOENT ? "is missing, though its manifest lists it"
                                                   : "cannot be read - " + status.reason());
      continue;
    }
    if (info.kind != FileInfo::Kind::kRegular) continue;  // reported with the other entries
    Digest digest;
    if (const Status digested = digest_file(path, &digest); !digested.ok()) {
      problem(rel, "cannot be read - " + digested.reason());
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
    const Status status = file_system().remove(path);
    if (status.ok()) {
      std::fprintf(stderr, "Removed %s, which the run created\n", rel.c_str());
      ++removed;
    } else if (status.error_number() != ENOENT) {
      std::fprintf(stderr, "Could not remove %s - %s\n", rel.c_str(), status.reason().c_str());
      *failed = true;
    }
  }
  // Also where nothing was left to remove: a restore killed before this
  // flush left the removals of its run unflushed.
  for (const std::string &dir : dirs) {
    const Status status = file_system().sync_directory(dir);
    if (!status.ok() && status.error_number() != ENOENT) {
      std::fprintf(stderr, "Could not flush %s - %s\n", dir.c_str(), status.reason().c_str());
      *failed = true;
    }
  }
  return removed;
}

}  // namespace

Status restore_backup(const std::string &backup_dir, const std::string &world_dir) {
  FileInfo info;
  Status found = file_system().stat(backup_dir, &info);
  if (found.ok() && info.kind != FileInfo::Kind::kDirectory)
    found = Status::from_errno(ENOTDIR, backup_dir);
  if (!found.ok()) {
    std::fprintf(stderr, "Could not open directory %s - %s\n", backup_dir.c_str(),
                 found.reason().c_str());
    return failed_at(found, backup_dir);
  }
  std::vector<unsigned char> manifest;
  if (const Status read =
          file_system().read_file(backup_dir + "/" + Backup::kManifest, SIZE_MAX, &manifest);
      !read.ok()) {
    if (read.error_number() == ENOENT) {
      std::fprintf(stderr, "%s is not a chunkedit backup: it holds no %s\n", backup_dir.c_str(),
                   Backup::kManifest);
    } else {
      std::fprintf(stderr, "Could not read %s/%s - %s\n", backup_dir.c_str(), Backup::kManifest,
                   read.reason().c_str());
    }
    return Status::error(StatusCode::kMalformed, 0, backup_dir);
  }
  const Manifest listed = parse_manifest(manifest);
  const std::string &named = listed.world;
  if (named.empty()) {
    std::fprintf(stderr, "%s is not a chunkedit backup: its %s names no world\n",
                 backup_dir.c_str(), Backup::kManifest);
    return Status::error(StatusCode::kMalformed, 0, backup_dir);
  }
  const Result<std::string> resolved = absolute_path(world_dir);
  if (!resolved.ok()) {
    std::fprintf(stderr, "Could not open directory %s - %s\n", world_dir.c_str(),
                 resolved.status().reason().c_str());
    return resolved.status();
  }
  const std::string &world = resolved.value();
  if (named != world) {
    std::fprintf(stderr, "%s is a backup of %s, not of %s\n", backup_dir.c_str(), named.c_str(),
                 world.c_str());
    return Status::error(StatusCode::kInvalid, 0, backup_dir);
  }

  std::vector<std::string> files, others;
  if (const Status listed = list_files(backup_dir, "", &files, &others); !listed.ok()) {
    std::fprintf(stderr, "Could not open directory %s - %s\n", listed.what().c_str(),
                 listed.reason().c_str());
    return listed;
  }
  std::erase(files, std::string(Backup::kManifest));
  if (!listed.unknown_format.empty()) {
    std::fprintf(stderr,
                 "%s was made by a later chunkedit (its %s says \"%s\"): restore it with that "
                 "version\n",
                 backup_dir.c_str(), Backup::kManifest, listed.unknown_format.c_str());
    return Status::error(StatusCode::kUnsupported, 0, backup_dir);
  }
  if (listed.damaged_line != 0) {
    std::fprintf(stderr, "%s/%s is damaged at line %zu: nothing was restored\n", backup_dir.c_str(),
                 Backup::kManifest, listed.damaged_line);
    return Status::error(StatusCode::kMalformed, 0, backup_dir);
  }
  bool failed = false;
  std::vector<std::string> to_restore;
  if (listed.lists_files) {
    if (!matches_manifest(backup_dir, world_dir, listed, files, others)) {
      std::fprintf(stderr, "Nothing was restored from %s: it does not match its manifest\n",
                   backup_dir.c_str());
      return Status::error(StatusCode::kMalformed, 0, backup_dir);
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
  return failed ? Status::error(StatusCode::kIo, 0, backup_dir) : Status();
}

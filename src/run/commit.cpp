#include "run/commit.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/flush.h"
#include "base/status_line.h"
#include "run/backup.h"

namespace {

// Renames temporary over file; a temporary that cannot be renamed is removed.
Status rename_over(const std::string &temporary, const std::string &file) {
  Status status = file_system().rename(temporary, file);
  if (!status.ok()) (void)file_system().remove(temporary);
  return status;
}

// Removes the target's temporary, if any.
void remove_temporary(Target *target) {
  if (target->temporary.empty()) return;
  (void)file_system().remove(target->temporary);
  target->temporary.clear();
}

// Leaves the target's file as it is: keeping it failed with error.
void give_up(Target *target, const Status &error) {
  target->backup_error = error;
  remove_temporary(target);
  target->discard_externals();
}

// Gives up the target's new region file, with error for its chunks.
void abandon(Target *target, const Status &error) {
  target->write_error = error;
  remove_temporary(target);
}

// Renames the external files of the batch over their places, and flushes
// the renames to the disk before any region file points at them.  A target
// one of whose external files fails keeps its old region file.
void commit_externals(const Batch &batch, const Status &sync_error) {
  std::vector<Target *> committed;
  for (const std::unique_ptr<Target> &target : batch.targets) {
    if (target->externals.empty()) continue;
    if (target->temporary.empty() || !sync_error.ok()) {
      target->discard_externals();
      continue;
    }
    for (ExternalFile &e : target->externals) {
      const Status renamed = rename_over(e.temporary, e.file);
      e.temporary.clear();
      if (!renamed.ok()) {
        abandon(target.get(), renamed);
        break;
      }
    }
    target->discard_externals();
    if (!target->temporary.empty()) committed.push_back(target.get());
  }
  FileSystemFlushes flushes;
  for (Target *target : committed) {
    if (target->temporary.empty()) continue;
    if (const Status flushed = flushes.flush(target->temporary, target->device); !flushed.ok()) {
      for (Target *t : committed)
        if (t->device == target->device) abandon(t, flushed);
    }
  }
}

// Flushes each file system that holds a temporary of the batch, once.
// Returns the failure of a flush that failed.
Status flush_temporaries(const Batch &batch) {
  FileSystemFlushes flushes;
  for (const std::unique_ptr<Target> &target : batch.targets) {
    if (target->temporary.empty()) continue;
    if (Status flushed = flushes.flush(target->temporary, target->device); !flushed.ok())
      return flushed;
  }
  return Status();
}

// Renames the target's temporary over its file, or removes it when the
// batch could not be flushed.
void rename_temporary(Target *target, const Status &sync_error) {
  if (target->temporary.empty()) return;
  if (!sync_error.ok()) {
    (void)file_system().remove(target->temporary);
    target->write_error = sync_error;
  } else if (const Status renamed = rename_over(target->temporary, target->file); !renamed.ok()) {
    target->write_error = renamed;
  }
  target->temporary.clear();
}

}  // namespace

// External files go first, so that no region file's stub points at one that
// is not in place; the external files of chunks back in their region go last.
void BatchCommitter::commit(Batch *batch) {
  keep_old_files(*batch);
  const Status sync_error = flush_temporaries(*batch);
  commit_externals(*batch, sync_error);
  std::vector<Target *> dropping;
  for (const std::unique_ptr<Target> &target : batch->targets) {
    const bool committed = !target->temporary.empty() && sync_error.ok();
    rename_temporary(target.get(), sync_error);
    if (committed && target->write_error.ok() && !target->obsolete_externals.empty())
      dropping.push_back(target.get());
  }
  remove_obsolete_externals(dropping);
  for (const std::unique_ptr<Target> &target : batch->targets)
    for (const std::unique_ptr<Chunk> &chunk : target->chunks) report(*target, *chunk);
}

// The region files' renames are flushed before the external files their old
// content pointed at are removed: else a crash could keep the removal and
// lose the rename, leaving an old region file whose chunk is gone.  Where
// that flush fails, the external files stay: unused, but harmless.
void BatchCommitter::remove_obsolete_externals(const std::vector<Target *> &dropping) {
  FileSystemFlushes flushes;
  for (Target *target : dropping) {
    if (!flushes.flush(target->file, target->device).ok()) continue;
    for (const std::string &file : target->obsolete_externals) (void)file_system().remove(file);
  }
}

// Keeps in the backup every file the batch will replace or remove: a region
// file with the external files its new content replaces or drops; and lists
// the external files it creates.  Keeping comes before the flush, which
// makes a kept link durable along with the temporaries; the backup's sync
// puts the copies in place and flushes the manifest once for the batch.  A
// file of a target that could not be kept makes the whole target stay as
// it was, and a failed sync every target of the batch.
void BatchCommitter::keep_old_files(const Batch &batch) {
  if (backup_ == nullptr) return;
  for (const std::unique_ptr<Target> &target : batch.targets) {
    if (target->temporary.empty()) continue;
    Status kept = backup_->keep(target->file);
    for (const ExternalFile &e : target->externals) {
      if (!kept.ok()) break;
      kept = backup_->keep(e.file);
      // A chunk new to an external file replaces none, but restore must
      // remove the file.
      if (kept.error_number() == ENOENT) kept = backup_->note_created(e.file);
    }
    for (const std::string &file : target->obsolete_externals) {
      if (!kept.ok()) break;
      if ((kept = backup_->keep(file)).error_number() == ENOENT) kept = Status();
    }
    if (!kept.ok()) give_up(target.get(), kept);
  }
  if (const Status synced = backup_->sync(); !synced.ok())
    for (const std::unique_ptr<Target> &target : batch.targets)
      if (!target->temporary.empty()) give_up(target.get(), synced);
}

void BatchCommitter::report(const Target &target, const Chunk &chunk) {
  if (!chunk.messages.empty()) status_clear();
  std::fputs(chunk.messages.c_str(), stderr);
  // The chunk's own failure comes first; its file's concerns only a chunk
  // that was to be written.
  std::string write_error;
  if (!chunk.write_error.ok()) {
    write_error = chunk.write_error.reason();
  } else if (chunk.to_write && !target.write_error.ok()) {
    write_error = target.write_error.reason();
  }
  const bool not_kept = write_error.empty() && chunk.to_write && !target.backup_error.ok();
  if (not_kept) {
    status_clear();
    std::fprintf(stderr, "Could not write chunk %s - could not back it up: %s\n",
                 chunk.name.c_str(), target.backup_error.reason().c_str());
    ++not_written_;
  } else if (!write_error.empty()) {
    status_clear();
    std::fprintf(stderr, "Could not write chunk %s - %s\n", chunk.name.c_str(),
                 write_error.c_str());
    ++not_written_;
  }
  if (verbose_ && (chunk.failed || !write_error.empty() || not_kept))
    std::fputs("Failed to update chunk.  Skipping...\n", stderr);
  status_chunk_done();
}

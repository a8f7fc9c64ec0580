#include "run/commit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/status_line.h"
#include "nbt/nbt.h"
#include "run/backup.h"

namespace {

// Removes the target's temporary, if any.
void remove_temporary(Target *target) {
  if (target->temporary.empty()) return;
  unlink(target->temporary.c_str());
  target->temporary.clear();
}

// Leaves the target's file as it is: keeping it failed with error.
void give_up(Target *target, int error) {
  target->backup_errno = error;
  remove_temporary(target);
  target->discard_externals();
}

// Gives up the target's new region file, with error for its chunks.
void abandon(Target *target, int error) {
  target->write_errno = error;
  remove_temporary(target);
}

// Renames the external files of the batch over their places, and flushes
// the renames to the disk before any region file points at them.  A target
// one of whose external files fails keeps its old region file.
void commit_externals(const Batch &batch, int sync_errno) {
  std::vector<Target *> committed;
  for (const std::unique_ptr<Target> &target : batch.targets) {
    if (target->externals.empty()) continue;
    if (target->temporary.empty() || sync_errno != 0) {
      target->discard_externals();
      continue;
    }
    for (ExternalFile &e : target->externals) {
      errno = 0;
      const int rc = nbt_commit_temporary(e.temporary.c_str(), e.file.c_str());
      e.temporary.clear();
      if (rc != NBT_OK) {
        abandon(target.get(), errno != 0 ? errno : EIO);
        break;
      }
    }
    target->discard_externals();
    if (!target->temporary.empty()) committed.push_back(target.get());
  }
  std::vector<uint64_t> flushed;
  for (Target *target : committed) {
    if (target->temporary.empty() ||
        std::find(flushed.begin(), flushed.end(), target->device) != flushed.end())
      continue;
    errno = 0;
    if (nbt_sync_file_system(target->temporary.c_str()) != NBT_OK) {
      const int err = errno != 0 ? errno : EIO;
      for (Target *t : committed)
        if (t->device == target->device) abandon(t, err);
      continue;
    }
    flushed.push_back(target->device);
  }
}

// Flushes each file system that holds a temporary of the batch, once.
// Returns 0, or the error of a flush that failed.
int flush_temporaries(const Batch &batch) {
  std::vector<uint64_t> flushed;
  for (const std::unique_ptr<Target> &target : batch.targets) {
    if (target->temporary.empty() ||
        std::find(flushed.begin(), flushed.end(), target->device) != flushed.end())
      continue;
    errno = 0;
    if (nbt_sync_file_system(target->temporary.c_str()) != NBT_OK) return errno != 0 ? errno : EIO;
    flushed.push_back(target->device);
  }
  return 0;
}

// Renames the target's temporary over its file, or removes it when the
// batch could not be flushed.
void rename_temporary(Target *target, int sync_errno) {
  if (target->temporary.empty()) return;
  if (sync_errno != 0) {
    unlink(target->temporary.c_str());
    target->write_errno = sync_errno;
  } else {
    errno = 0;
    if (nbt_commit_temporary(target->temporary.c_str(), target->file.c_str()) != NBT_OK)
      target->write_errno = errno != 0 ? errno : EIO;
  }
  target->temporary.clear();
}

}  // namespace

// External files go first, so that no region file's stub points at one that
// is not in place; the external files of chunks back in their region go last.
void BatchCommitter::commit(Batch *batch) {
  keep_old_files(*batch);
  int sync_errno = flush_temporaries(*batch);
  commit_externals(*batch, sync_errno);
  for (const std::unique_ptr<Target> &target : batch->targets) {
    const bool committed = !target->temporary.empty() && sync_errno == 0;
    rename_temporary(target.get(), sync_errno);
    if (committed && target->write_errno == 0)
      for (const std::string &file : target->obsolete_externals) unlink(file.c_str());
    for (const std::unique_ptr<Chunk> &chunk : target->chunks) report(*target, *chunk);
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
    int err = backup_->keep(target->file);
    for (const ExternalFile &e : target->externals) {
      if (err != 0) break;
      err = backup_->keep(e.file);
      // A chunk new to an external file replaces none, but restore must
      // remove the file.
      if (err == ENOENT) err = backup_->note_created(e.file);
    }
    for (const std::string &file : target->obsolete_externals) {
      if (err != 0) break;
      if ((err = backup_->keep(file)) == ENOENT) err = 0;
    }
    if (err != 0) give_up(target.get(), err);
  }
  if (int err = backup_->sync(); err != 0)
    for (const std::unique_ptr<Target> &target : batch.targets)
      if (!target->temporary.empty()) give_up(target.get(), err);
}

void BatchCommitter::report(const Target &target, const Chunk &chunk) {
  if (!chunk.messages.empty()) status_clear();
  std::fputs(chunk.messages.c_str(), stderr);
  int write_errno = chunk.write_errno;
  if (write_errno == 0 && chunk.to_write) write_errno = target.write_errno;
  const bool not_kept = write_errno == 0 && chunk.to_write && target.backup_errno != 0;
  if (not_kept) {
    status_clear();
    std::fprintf(stderr, "Could not write chunk %s - could not back it up: %s\n",
                 chunk.name.c_str(), std::strerror(target.backup_errno));
    ++not_written_;
  } else if (write_errno != 0) {
    status_clear();
    std::fprintf(stderr, "Could not write chunk %s - %s\n", chunk.name.c_str(),
                 std::strerror(write_errno));
    ++not_written_;
  }
  if (verbose_ && (chunk.failed || write_errno != 0 || not_kept))
    std::fputs("Failed to update chunk.  Skipping...\n", stderr);
  status_chunk_done();
}

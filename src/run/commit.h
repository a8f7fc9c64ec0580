// commit.h -- putting a written batch in place, and reporting its chunks.
//
// Every file a batch replaces afterwards holds its old content or its whole
// new content, whenever the system stops: the old files are kept in the
// backup (with -backup), the batch's temporaries are flushed to the disk with
// one flush of each file system they are on, external chunk files are renamed
// into place and flushed before any region file points at them, then each
// temporary is renamed over its file, and last, once those renames are
// flushed, the external files of chunks stored back in their region are
// removed.
#ifndef CHUNKEDIT_COMMIT_H_
#define CHUNKEDIT_COMMIT_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "run/write_batch.h"

class Backup;

class BatchCommitter {
 public:
  // verbose adds the line "Failed to update chunk.  Skipping..." after each
  // chunk that failed; backup, when given, keeps each file before it is
  // replaced (see ChunkWriter).
  BatchCommitter(bool verbose, Backup *backup) : verbose_(verbose), backup_(backup) {}

  // Commits the batch, every temporary of which is written, and reports each
  // of its chunks in walk order: the lines its processing produced, then its
  // write failure, if any ("Could not write chunk NAME - REASON"); each counts
  // as done for the status line.  Leaves no temporary of the batch behind.
  void commit(Batch *batch);

  // The number of chunks that could not be written back.
  uint64_t not_written() const { return not_written_; }

 private:
  void keep_old_files(const Batch &batch);
  void remove_obsolete_externals(const std::vector<Target *> &dropping);
  void report(const Target &target, const Chunk &chunk);

  const bool verbose_;
  Backup *const backup_;  // null without -backup
  std::atomic<uint64_t> not_written_ = 0;
};

#endif  // CHUNKEDIT_COMMIT_H_

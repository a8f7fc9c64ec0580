// summary.h -- what a run of an editing tool did, counted as it goes and
// printed at its end.
#ifndef CHUNKEDIT_SUMMARY_H_
#define CHUNKEDIT_SUMMARY_H_

#include <cstdint>

struct RunSummary {
  uint64_t visited = 0;              // every chunk the walk found
  uint64_t changed = 0;              // chunks in which the tool changed a block
  uint64_t skipped_time = 0;         // by -mb or -ma
  uint64_t skipped_rectangle = 0;    // by -bb
  uint64_t skipped_includes = 0;     // by -e
  uint64_t skipped_excludes = 0;     // by -ne
  uint64_t skipped_unpopulated = 0;  // left to the game to decorate
  uint64_t malformed = 0;            // could not be read, or not edited safely
  uint64_t not_written = 0;          // processed, but the write-back failed
  uint64_t blocks_changed = 0;       // as the tool counted them

  // Prints the summary to standard error: the counts, then the time the run
  // took, seconds, and chunks visited per second.  dry_run adds that nothing
  // was written.
  void print(double seconds, bool dry_run) const;
};

#endif  // CHUNKEDIT_SUMMARY_H_

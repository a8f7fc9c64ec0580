// dry_run_writer.h -- the writer of a dry run (-n): writes nothing, removes
// nothing, and reports each chunk as the chunk writer would, in walk order.
#ifndef CHUNKEDIT_DRY_RUN_WRITER_H_
#define CHUNKEDIT_DRY_RUN_WRITER_H_

#include <cstdint>

#include "run/write_stage.h"

class DryRunWriter final : public WriteStage {
 public:
  // verbose adds the line "Failed to update chunk.  Skipping..." after each
  // chunk that failed.
  explicit DryRunWriter(bool verbose) : verbose_(verbose) {}

  // Prints the chunk's messages on standard error and counts it as done for
  // the status line.
  void take(ReadChunk *chunk) override;
  bool writes() const override { return false; }
  uint64_t not_written() const override { return 0; }

 private:
  const bool verbose_;
};

#endif  // CHUNKEDIT_DRY_RUN_WRITER_H_

/*
 * Reports each chunk to standard error directly within take, so output keeps the call order.
 */
#include "run/dry_run_writer.h"

#include <cstdio>

#include "base/status_line.h"

void DryRunWriter::take(ReadChunk *chunk) {
  // A chunk without messages does not clear the status line.
  if (!chunk->messages.empty()) status_clear();
  std::fputs(chunk->messages.c_str(), stderr);
  if (verbose_ && chunk->result != ChunkResult::kOk)
    std::fputs("Failed to update chunk.  Skipping...\n", stderr);
  status_chunk_done();
}

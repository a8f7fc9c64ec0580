// read_edit_pool.h -- the read-and-edit pool of a run: reads the chunks a
// walk hands out, and edits them, ahead of the stage that takes them.
//
// Reading a chunk (its file, or its bytes cut out of a region file),
// inflating, parsing and checking it and applying the block filters (see
// read_chunk) depend on nothing but the chunk and the options, so they run on
// a pool of threads, ahead of the walk's thread.  So does the next stage's
// edit: it depends on the walk order only through the draws it takes from
// the random source, and those are known once the chunk is read, so they
// are reserved in walk order and each edit draws its own share on whichever
// thread runs it (at once for a chunk without draws).  The walk's thread is
// left with handing the chunks on in walk order, and a chunk's messages stay
// with it, so the output is the same whatever the number of threads.  The
// chunks read but not yet handed on, the region files they come from and the
// trees waiting for their draws are bounded by fixed numbers per thread,
// which bounds the memory of a run.
#ifndef CHUNKEDIT_READ_EDIT_POOL_H_
#define CHUNKEDIT_READ_EDIT_POOL_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "nbt/nbt.h"
#include "run/pipeline.h"
#include "tools/options.h"
#include "tools/tool.h"
#include "world/region_file.h"
#include "world/walk.h"

// The walk's visitor that reads each chunk with read_chunk on threads threads,
// the calling thread among them (1: on the calling thread alone, when
// taken), and hands the walk's calls on to next in walk order.  writes
// says whether the run writes (see ChunkVisitor::writes).
class ReadEditPool : public ChunkVisitor {
 public:
  ReadEditPool(int threads, const options *opt, ChunkStage *next, bool writes);
  // Hands on every chunk visited and stops the threads.
  ~ReadEditPool() override;
  ReadEditPool(const ReadEditPool &) = delete;
  ReadEditPool &operator=(const ReadEditPool &) = delete;

  void filtered(WalkFilter filter) override;
  void begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) override;
  void end_region() override;
  void take(const ChunkSource &source) override;
  // Hands on every chunk visited, then finishes next.
  void finish() override;
  bool writes() const override { return writes_; }
  bool reads_ahead() const override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  const bool writes_;
};

#endif  // CHUNKEDIT_READ_EDIT_POOL_H_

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
//
// A stage that reaches the neighbouring chunks (ChunkStage::reaches_neighbours)
// edits a chunk only once the plans of its 8 neighbours are made, each from
// the neighbour as the run found it and once only:
// - Inside a region file the walk goes in slot order (x + 32 z), so the
//   neighbours' slots are at most 33 after the chunk's: its edit waits until
//   every chunk queued up to that slot is read and planned, or the walk has
//   gone past it.  The pool keeps that window of chunks and their trees on
//   top of its own (kNeighbourSlotsAhead), and, with -j 1, queues the chunks
//   as it does for its threads, working through them on the walk's thread.
//   Each chunk is edited by the thread that read it (or the walk's), which
//   frees its tree for a fraction of what another thread would pay.
// - Across a region file's edge the neighbours are in other files, walked
//   far before or after (names in byte order).  When the walk begins a
//   file, the pool reads ahead, of each neighbouring file the walk has not
//   begun, the chunks facing it (a column or row of 32, or a corner): loads
//   that file, reads, filters as the walk would, plans, and frees each
//   chunk's tree, with no inspection, edit, message or write.  Those plans
//   serve the edits along the edge now and the file's own walk later, which
//   plans its other chunks itself.  The plans of a file's border ring are
//   kept until the file and its 8 neighbours are handed on (or are absent);
//   those inside it until the file is.  Memory: one small record per region
//   file met, the plans of the files in flight, and the rings of the files
//   whose neighbours are not all done, which in the walk's order are those of
//   a few columns of regions.  Time: each edge between two files costs one
//   more load of the file walked later and one more reading of its 32
//   chunks along the edge.
// - A world of chunk files is small and walked in no spatial order: its
//   plans are all made by a walk before the run's (run/run.cpp), handed over
//   with plan_ahead.
// A stage that does not reach the neighbours pays for none of this.
#ifndef CHUNKEDIT_READ_EDIT_POOL_H_
#define CHUNKEDIT_READ_EDIT_POOL_H_

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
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
// The plans of the chunks of a world of chunk files, by position (x, z).
using ChunkPlans = std::map<std::pair<int64_t, int64_t>, ChunkPlan>;

class ReadEditPool : public ChunkVisitor {
 public:
  ReadEditPool(int threads, const options *opt, ChunkStage *next, bool writes);
  // Hands on every chunk visited and stops the threads.
  ~ReadEditPool() override;
  ReadEditPool(const ReadEditPool &) = delete;
  ReadEditPool &operator=(const ReadEditPool &) = delete;

  // Gives the plans of every chunk of a world of chunk files, made before
  // the walk, for a stage that reaches the neighbours; called before the walk.
  void plan_ahead(ChunkPlans plans);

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

// chunk_reader.h -- the reader stage of a run: reads the chunks a walk hands
// out ahead of the stage that uses them.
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
#ifndef CHUNKEDIT_CHUNK_READER_H_
#define CHUNKEDIT_CHUNK_READER_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "nbt/nbt.h"
#include "run/pipeline.h"
#include "tools/options.h"
#include "world/region_file.h"
#include "world/walk.h"

// One chunk as the reader stage hands it on.
struct ReadChunk {
  ChunkSource source;
  std::shared_ptr<const RegionFile> region;  // keeps a region chunk's bytes alive
  int result = CHUNK_FAILED;                 // read_chunk's result
  ChunkOutcome outcome;                      // which filter skipped it, if any
  nbt_file *tree = nullptr;   // checked and passed every filter; released with the chunk
  std::string messages;       // the lines reading and editing it produced (see chunk_message)
  uint64_t draws = 0;         // of the random source, by the next stage's edit (set by inspect)
  uint32_t random_start = 0;  // where they start (random_reserve), for the edit
  EncodedChunk encoded;       // by the edit, to be written; released with the chunk

  ReadChunk() = default;
  ReadChunk(const ReadChunk &) = delete;
  ReadChunk &operator=(const ReadChunk &) = delete;
  ~ReadChunk() {
    if (tree != nullptr) nbt_free(tree);
    free(encoded.data);
  }
};

// The stage after the reader.  It sees the walk's calls in walk order, each
// chunk once read.
class ChunkStage {
 public:
  virtual ~ChunkStage() = default;

  // Called on a thread of the pool right after the chunk is read, when it
  // passed every filter (chunk->tree is not null).  Must only read what all
  // threads share: a pure step (the census's counting) that the stage wants
  // done in parallel.  Its messages go to chunk->messages.  Sets
  // chunk->draws when the stage's edit takes draws of the random source.
  virtual void inspect(ReadChunk *) {}

  // True when the stage edits the chunks it takes: edit is then called for
  // each chunk with a tree, after inspect, on a thread of the pool, once the
  // chunks before it in walk order were inspected and chunk->draws draws
  // reserved for it from chunk->random_start (at once when chunk->draws is
  // 0); it may change chunk->tree (or encode it into chunk->encoded and
  // release it) and must only read what all threads share.  Its messages go
  // to chunk->messages.
  virtual bool edits() const { return false; }
  virtual void edit(ReadChunk *) {}

  // The walk's calls, in walk order, on the walk's thread.  A stage frees a
  // chunk's tree on the pool's thread, in inspect or edit, once done with it:
  // the thread that made a tree frees it for a fraction of what another
  // thread pays, and the walk's thread is the one all others wait for.  A
  // tree left in the chunk is freed with it.
  virtual void filtered(WalkFilter) {}
  virtual void begin_region(std::shared_ptr<const RegionFile>, const std::string &) {}
  virtual void end_region() {}
  virtual void take(ReadChunk *chunk) = 0;
  // Everything taken so far is to be completed and reported.
  virtual void flush() {}
};

// A walk's visitor that reads each chunk with read_chunk on threads threads,
// the calling thread among them (1: on the calling thread alone, when
// visited), and hands the walk's calls on to next in walk order.  writes
// says whether the run writes (see ChunkVisitor::writes).
class ChunkReader : public ChunkVisitor {
 public:
  ChunkReader(int threads, const options *opt, ChunkStage *next, bool writes);
  // Hands on every chunk visited and stops the threads.
  ~ChunkReader() override;
  ChunkReader(const ChunkReader &) = delete;
  ChunkReader &operator=(const ChunkReader &) = delete;

  void filtered(WalkFilter filter) override;
  void begin_region(std::shared_ptr<const RegionFile> region, const std::string &file) override;
  void end_region() override;
  void visit(const ChunkSource &source) override;
  // Hands on every chunk visited, then flushes next.
  void flush() override;
  bool writes() const override { return writes_; }
  bool reads_ahead() const override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  const bool writes_;
};

// The processor time, in nanoseconds, that the walk's thread spent on the
// pool's work while waiting for the chunks at the head, summed over every
// reader so far.  The rest of its time is the run's serial part, which no
// number of threads shortens; bench/thread_time.c reports that.  Kept only
// while chunkedit_walk_thread_timed is not 0, as bench/thread_time.c sets it
// before main: reading a thread's clock is a system call, two for each job,
// which slowed a run on two processors by 6-13%.
extern "C" int chunkedit_walk_thread_timed;
extern "C" uint64_t chunkedit_walk_thread_helped_ns;

#endif  // CHUNKEDIT_CHUNK_READER_H_

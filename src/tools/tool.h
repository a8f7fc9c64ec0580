// tool.h -- the contract between a run and what it does to the chunks: the
// tool's functions an editing run calls on each chunk, the chunk as a run's
// stages see it, and the protocol by which a run hands the chunks from one
// stage to the next.  run/ assembles the stages (see run/run.cpp); tools/
// provides them and includes nothing of run/.
#ifndef CHUNKEDIT_TOOL_H_
#define CHUNKEDIT_TOOL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "nbt/nbt.h"
#include "tools/options.h"
#include "world/region_file.h"
#include "world/walk.h"

// A tool's processing function: changes the loaded chunk nf in place, reading
// the verbosity and the world's format from opt and everything else from its
// own record pf_opt.  Returns the number of blocks it changed (a block
// counts only when what is stored for it differs afterwards), or
// kDamagedChunk when it found the chunk damaged and left it as it was.
typedef int (*pf_type)(nbt_file *nf, options *opt, void *pf_opt);
inline constexpr int kDamagedChunk = -1;

// How many draws of the random source (random.h) pf takes in the loaded
// chunk nf with the same opt and pf_opt, known before pf runs: a run reserves
// them in walk order, so that pf may run on any thread and still draw what
// it would draw on one.  Must not change nf.
typedef uint64_t (*draws_type)(nbt_file *nf, const options *opt, const void *pf_opt);

// The parts of a chunk's document a tool reads or changes, which a run
// builds as a tree (nbt_parse_parts, the paths of nbt_parts_new); every other
// list and compound stays the bytes it was read as and is written back so.
// Each tool declares its own (replace_parts, ...): a tool that looks into
// more of a chunk adds its paths there.
using ChunkParts = std::unique_ptr<nbt_parts, void (*)(nbt_parts *)>;

// The set of the paths of every list in lists; null, which builds the whole
// document, when memory ran out.
inline ChunkParts make_chunk_parts(std::initializer_list<std::span<const char *const>> lists) {
  std::vector<const char *> paths;
  for (std::span<const char *const> list : lists)
    paths.insert(paths.end(), list.begin(), list.end());
  return ChunkParts(nbt_parts_new(paths.data(), paths.size()), nbt_parts_free);
}

// What a stage that reaches into the neighbouring chunks worked out from one
// chunk's own contents (ChunkStage::plan); its type is the stage's own.
using ChunkPlan = std::shared_ptr<const void>;

// The 8 chunks around a chunk, in this order of offsets (dx, dz) in chunks:
// kNeighbourOffsets[k] is the neighbour whose plan is neighbour_plans[k].
inline constexpr int kNeighbours = 8;
inline constexpr std::array<std::array<int, 2>, kNeighbours> kNeighbourOffsets = {
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

// For a tool whose edit of a chunk reaches into the 8 neighbouring chunks
// (an ore vein that crosses the chunk's edge): plan_type makes the plan of
// the loaded chunk nf at (x, z), in chunks (ChunkStage::plan says what it may
// do); reach_pf_type changes nf as pf_type does, given that plan (own) and
// its 8 neighbours' (in kNeighbourOffsets order, null where none).
typedef ChunkPlan (*plan_type)(nbt_file *nf, int32_t x, int32_t z, const options *opt,
                               const void *pf_opt);
typedef int (*reach_pf_type)(nbt_file *nf, const ChunkPlan &own,
                             const std::array<ChunkPlan, kNeighbours> &neighbours, options *opt,
                             void *pf_opt);

// What is to be done to every chunk of a walk.
struct ChunkTask {
  pf_type pf;
  draws_type draws;
  options *opt;
  void *pf_opt;
  // A tool that reaches the neighbours sets both: reach_pf then edits each
  // chunk in place of pf.
  plan_type plan = nullptr;
  reach_pf_type reach_pf = nullptr;
};

// A chunk's document encoded and compressed as its file holds it, to be
// written: data (malloc'd, released with free; null when there is nothing to
// write) holds size bytes.  When encoding it failed, data is null and error
// says why.
struct EncodedChunk {
  unsigned char *data = nullptr;
  size_t size = 0;
  Status error;
};

// What became of a chunk's reading and editing.
enum class ChunkResult {
  kOk,      // processed (and written back when changed), or skipped by a block filter
  kFailed,  // could not be loaded, or is malformed; stored bytes untouched
};

// Which filter of the reading let a chunk pass by, and what the tool did.
enum class ChunkSkip { kNone, kIncludes, kExcludes, kUnpopulated };
struct ChunkOutcome {
  ChunkSkip skipped = ChunkSkip::kNone;
  int blocks_changed = 0;  // pf's result
};

// One chunk as a run's stages see it, from the moment it is read.
struct ReadChunk {
  ChunkSource source;
  std::shared_ptr<const RegionFile> region;   // keeps a region chunk's bytes alive
  ChunkResult result = ChunkResult::kFailed;  // the reading's result (read_chunk)
  ChunkOutcome outcome;                       // which filter skipped it, if any
  nbt_file *tree = nullptr;   // checked and passed every filter; released with the chunk
  std::string messages;       // the lines reading and editing it produced (see chunk_message)
  uint64_t draws = 0;         // of the random source, by the stage's edit (set by inspect)
  uint32_t random_start = 0;  // where they start (random_reserve), for the edit
  EncodedChunk encoded;       // by the edit, to be written; released with the chunk
  // For a stage that reaches the neighbours (ChunkStage::reaches_neighbours),
  // set before its edit: the chunk's own plan and its 8 neighbours' (null for
  // a neighbour with no plan).
  ChunkPlan plan;
  std::array<ChunkPlan, kNeighbours> neighbour_plans;

  ReadChunk() = default;
  ReadChunk(const ReadChunk &) = delete;
  ReadChunk &operator=(const ReadChunk &) = delete;
  ~ReadChunk() {
    if (tree != nullptr) nbt_free(tree);
    free(encoded.data);
  }
};

// The stage a run hands each chunk read to: the editor or the census.  Its
// ChunkSink calls (world/walk.h) come in walk order, each chunk once read
// (and edited).
class ChunkStage : public ChunkSink<ReadChunk *> {
 public:
  // Called on a thread of the read-and-edit pool right after the chunk is
  // read, when it passed every filter (chunk->tree is not null).  Must only
  // read what all threads share: a pure step (the census's counting) that
  // the stage wants done in parallel.  Its messages go to chunk->messages.
  // Sets chunk->draws when the stage's edit takes draws of the random source.
  virtual void inspect(ReadChunk *) {}

  // True when the stage edits the chunks it takes: edit is then called for
  // each chunk with a tree, after inspect, on a thread of the pool, once the
  // chunks before it in walk order were inspected and chunk->draws draws
  // reserved for it from chunk->random_start (at once when chunk->draws is
  // 0); it may change chunk->tree (or encode it into chunk->encoded and
  // release it) and must only read what all threads share.  Its messages go
  // to chunk->messages.
  //
  // A stage frees a chunk's tree on the pool's thread, in inspect or edit,
  // once done with it: the thread that made a tree frees it for a fraction of
  // what another thread pays, and the walk's thread is the one all others
  // wait for.  A tree left in the chunk is freed with it.
  virtual bool edits() const { return false; }
  virtual void edit(ReadChunk *) {}

  // True when the stage's edit of a chunk also uses what plan worked out
  // from each of its 8 neighbours (an ore vein that crosses the chunk's
  // edge).  Then, for every chunk read that passed every filter, plan is
  // called once, on a thread of the pool, before inspect and before any edit
  // of the run, so that a plan always reflects the chunk as the run found
  // it; and edit is called only once the plans of the chunk and of its 8
  // neighbours are known, with chunk->plan and chunk->neighbour_plans set.
  // A neighbour's plan is null when it is not in the world, when a filter
  // (time, rectangle, populated, -e/-ne) passes it over, when it could not be
  // read, and when plan returned null for it.  How the run gets the plans of
  // the chunks in other region files, and what it costs, is said in
  // run/read_edit_pool.h.  The edit of a chunk still changes that chunk only.
  virtual bool reaches_neighbours() const { return false; }

  // The plan of the chunk read (chunk->tree is not null, chunk->source says
  // where it is), from its contents and what all threads share alone: it may
  // be called for a chunk the run reads ahead of its turn only for its
  // plan, which is then neither inspected nor edited at that time, so it
  // must not change the tree, take draws of the random source or leave
  // messages.  Called only when reaches_neighbours() is true.
  virtual ChunkPlan plan(const ReadChunk &) { return nullptr; }
};

#endif  // CHUNKEDIT_TOOL_H_

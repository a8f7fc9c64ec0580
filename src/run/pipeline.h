// pipeline.h -- one chunk from its stored bytes to a processed tree: load,
// check, block filters (the reading half), then the tool.  The same path
// serves every container; the caller hands the tree to the writer.
#ifndef CHUNKEDIT_PIPELINE_H_
#define CHUNKEDIT_PIPELINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nbt/nbt.h"
#include "tools/options.h"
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

// What is to be done to every chunk of a walk.
struct ChunkTask {
  pf_type pf;
  draws_type draws;
  options *opt;
  void *pf_opt;
};

// A chunk's document encoded and compressed as its file holds it, to be
// written: data (malloc'd, released with free; null when there is nothing to
// write) holds size bytes.  When encoding it failed, data is null and error
// is the errno.
struct EncodedChunk {
  unsigned char *data = nullptr;
  size_t size = 0;
  int error = 0;
};

// Results of the pipeline.  Every one but CHUNK_OK counts as a failed chunk.
enum : int {
  CHUNK_OK = 0,           // processed and written back, or skipped by a block filter
  CHUNK_FAILED = 1,       // could not be loaded, or is malformed; stored bytes untouched
  CHUNK_NOT_WRITTEN = 2,  // processed, but the write-back failed; stored bytes untouched
};

// Which filter of the pipeline let a chunk pass by, and what the tool did.
enum class ChunkSkip { kNone, kIncludes, kExcludes, kUnpopulated };
struct ChunkOutcome {
  ChunkSkip skipped = ChunkSkip::kNone;
  int blocks_changed = 0;  // pf's result
};

// The reading half of the pipeline, which depends on nothing but the chunk
// and opt: loads the chunk of source (its file, or its bytes in a region
// file read as its compression byte says, see region_framing.h), checks it
// for opt->format, and applies the populated rule of OPT_POPULATED_ONLY and
// the -e and -ne filters.  Returns CHUNK_OK with the checked document in
// *tree (the caller releases it), CHUNK_OK with *tree null when a filter
// skipped the chunk (said in *outcome), or CHUNK_FAILED with *tree null: also
// for a damaged slot or LZ4 stream ("Malformed chunk detected: NAME"), a
// compression byte no reader here knows ("Unsupported compression type N in
// chunk NAME, leaving it alone") and an external chunk whose file cannot be
// read ("Could not read chunk NAME - PATH: REASON").
int read_chunk(const ChunkSource &source, const options *opt, nbt_file **tree,
               ChunkOutcome *outcome);

#endif  // CHUNKEDIT_PIPELINE_H_

// An in-memory chunk document for the block tools' tests, and a way to see how
// many draws a tool took from the random source.
#ifndef CHUNKEDIT_TESTS_CHUNK_FIXTURE_H_
#define CHUNKEDIT_TESTS_CHUNK_FIXTURE_H_

#include <cstdint>

#include "nbt/nbt.h"
#include "run/pipeline.h"
#include "tools/options.h"

// A valid chunk built with the library's constructors: a root compound holding
// Level with Blocks, Data, SkyLight, BlockLight and HeightMap.  Every block
// starts as `block`, every Data byte as `data_byte`.
class ChunkDoc {
 public:
  explicit ChunkDoc(unsigned char block = 1, unsigned char data_byte = 0);
  ~ChunkDoc();
  ChunkDoc(const ChunkDoc &) = delete;
  ChunkDoc &operator=(const ChunkDoc &) = delete;

  nbt_file *file() { return nf_; }
  nbt_byte_array *blocks_array() { return blocks_; }
  nbt_byte_array *data_array() { return data_; }
  unsigned char *blocks() { return blocks_->content; }
  unsigned char *data() { return data_->content; }

 private:
  nbt_file *nf_ = nullptr;
  nbt_byte_array *blocks_ = nullptr;
  nbt_byte_array *data_ = nullptr;
};

// True when exactly n draws were taken from the random source since it was
// seeded with seed.  Leaves the source in an unspecified state.
bool took_draws(uint32_t seed, long n);

// Runs the tool pf on nf as a run does: the draws that draws says it takes
// reserved first, then drawn from the reservation, which pf must use up (an
// expectation).  The source moves on by those draws, so took_draws checks
// them as if pf had drawn them itself.  Returns pf's result.
int run_with_reserved_draws(pf_type pf, draws_type draws, nbt_file *nf, options *opt, void *pf_opt);

#endif  // CHUNKEDIT_TESTS_CHUNK_FIXTURE_H_

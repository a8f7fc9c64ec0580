// count.h -- the census: how many blocks of each id the chosen chunks hold.
//
// The census only reads: it writes no file, creates none and removes none,
// not even the temporaries an interrupted edit left behind.  Chunks are read
// and counted on many threads; sums do not depend on the order they are
// added in, and the per-chunk messages are printed in walk order, so the
// output is the same for every number of threads.
#ifndef CHUNKEDIT_COUNT_H_
#define CHUNKEDIT_COUNT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layout/chunk_parts.h"
#include "names/block_names.h"
#include "tools/options.h"
#include "tools/tool.h"

class StateMatcher;

struct options_count {
  int32_t min_depth;  // height range counted, inclusive, within the chunks' heights
  int32_t max_depth;
  std::vector<int32_t> ids;  // the ids to report; empty: every id found
  // By entry of ids, when given: bit d set, only data value d of the id
  // (ID:DATA, a 1.13 name); 0 or missing: every data value.
  std::vector<uint16_t> data_values;
  std::vector<std::string> labels;  // by entry of ids: the block as given, for -heights
  bool heights;                     // -heights: a profile of each id given, in bands of 8
  // Rows by block name rather than id, for worlds of 1.13 and later: the
  // blocks to report instead of ids (owned elsewhere; empty: every block
  // found), and -states, one row per full state rather than per name.
  bool named;
  std::vector<const StateMatcher *> patterns;
  bool states;
  // -map-skeleton: the rows as a map for replace -map instead of the table
  // (see Census::print).
  bool skeleton;
};

// The census as a stage of a run (see tools/tool.h): counts the blocks of
// every chunk that passes the common filters (-mb, -ma, -bb, -e, -ne) in
// opt->format, at heights count->min_depth to count->max_depth, on the
// threads that read them, and prints each chunk's messages (a malformed
// chunk is reported on standard error as the editing tools report it) in
// walk order.  count must outlive the census.
class Census : public ChunkStage {
 public:
  // Once every chunk was taken: prints on standard output a table: by id,
  // sorted by id: id, name (from names, where known), blocks, chunks holding
  // the id and blocks per chunk counted; with count->named, sorted by name:
  // the block name (the full state with count->states), blocks, chunks and
  // blocks per chunk, only of blocks that some given pattern matches when
  // patterns are given, and a row of 0 for each given pattern that matches
  // nothing.  In a numeric world with count->states, or with a given id
  // that names data values, rows are by id and data value instead ("1:1"),
  // named by the 1.13 state the pair became where the flattening table
  // knows it and the id is the game's, else by the id's name: every pair
  // found, or the pairs each given entry names (those of 0 blocks too), an
  // entry of every data value giving each pair found and else one row of
  // the id.  Then the profiles asked for with -heights, over the heights the
  // counted chunks store; then one line with the number of chunks counted,
  // skipped by -e/-ne and malformed.  With count->skeleton, a map for
  // replace -map instead: a comment with those numbers, then one rule per
  // row of 1 block or more, sorted, its NEW left empty and its blocks and
  // chunks in a comment.  With count->named a rule per name (or state); else
  // per id, written as its name where that name reads back as the id (else
  // the id, the name in the comment), or by id and data value "1:1", the
  // row's name in the comment.
  virtual void print(const BlockNames &names) const = 0;
  // True when no chunk taken was malformed.
  virtual bool all_read() const = 0;
};

std::unique_ptr<Census> make_census(const options *opt, const options_count *count);

// The parts of a chunk the census reads (see ChunkParts): its blocks.
inline ChunkParts count_parts() {
  return make_chunk_parts({kCheckedChunkParts});
}

#endif  // CHUNKEDIT_COUNT_H_

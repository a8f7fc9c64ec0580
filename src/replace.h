// replace.h -- the block replacer: every block of one id becomes another id
// inside a height range, optionally left to chance.
#ifndef CHUNKEDIT_REPLACE_H_
#define CHUNKEDIT_REPLACE_H_

#include <cstdint>

#include "chunk.h"

struct options_replace {
  uint32_t set;
  int32_t old_id;     // id of the blocks to replace
  int32_t new_id;     // id put in their place
  int32_t min_depth;  // height range, inclusive
  int32_t max_depth;
  int32_t data;  // data value of replaced blocks, with OPT_DATA
  float p;       // replacement probability, with OPT_PROBABILITY
};

// The replace tool, a pf_type processing function: every block of id
// rep->old_id at a height from rep->min_depth to rep->max_depth (both
// inclusive, limited to 0..127) gets the low 8 bits of rep->new_id, where
// pf_opt points to the options_replace record rep.  With -d the replaced block
// also gets the low four bits of rep->data as its data value; with -p each
// visited position takes one draw from the random source, in the order height,
// then x, then z, and takes part only when (draw % 1000) / 1000 is not above
// rep->p.  With -vv in opt each replaced block is reported on stderr.  nf must
// hold a valid chunk (its Level compound has Blocks and Data); the arrays
// change in place, nothing else does.  Returns 0.
int pf_replace(nbt_file *nf, options *opt, void *pf_opt);

#endif  // CHUNKEDIT_REPLACE_H_

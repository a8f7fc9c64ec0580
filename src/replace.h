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
  int32_t data;       // data value of replaced blocks, with OPT_DATA
  float p;            // replacement probability, with OPT_PROBABILITY
};

#endif  // CHUNKEDIT_REPLACE_H_

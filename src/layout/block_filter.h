// block_filter.h -- the block a -e or -ne filter asks a chunk's blocks to
// count: a numeric id in worlds that store ids, a test of block states in
// worlds of 1.13 and later.
#ifndef CHUNKEDIT_BLOCK_FILTER_H_
#define CHUNKEDIT_BLOCK_FILTER_H_

#include <cstdint>

class StateMatcher;  // palette_blocks.h

struct BlockFilter {
  int32_t id;                  // the numeric layouts count this id
  const StateMatcher *states;  // palette chunks count the states it matches; owned elsewhere
  uint16_t data_values = 0;    // bit d: only data value d of the id counts; 0: every one
};

#endif  // CHUNKEDIT_BLOCK_FILTER_H_

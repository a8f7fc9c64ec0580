// oregen.h -- the ore deposit generator: short random streaks of one ore,
// a number of them per chunk, inside a height range.
#ifndef CHUNKEDIT_OREGEN_H_
#define CHUNKEDIT_OREGEN_H_

#include <cstdint>

#include "chunk.h"

struct options_gen_ore {
  uint32_t set;
  int32_t ore_id;     // block id to place, reduced into -255..255
  int32_t rounds;     // deposits per chunk
  int32_t min_depth;  // height range of the deposits
  int32_t max_depth;
  int32_t size;       // deposit size
  int32_t data;       // data value of placed blocks, with OPT_DATA
  data_list *override;  // -oi: ids a deposit may overwrite
};

// Defaults of one ore, applied where the matching option was not given.
struct ore_record {
  const char *name;
  int16_t block_id;
  int16_t rounds;
  int16_t min_depth;
  int16_t max_depth;
  int16_t size;
};

inline constexpr int kOreCount = 6;
extern const ore_record ore_list[kOreCount];

#endif  // CHUNKEDIT_OREGEN_H_

// chunk.h -- walking a world directory and carrying each chunk through load,
// check, block filters, a tool and write-back.
//
// A world in the chunk-per-file layout holds two levels of base-36 directories
// and, inside them, one gzip-compressed NBT file per chunk named
// "c.<x>.<y>.dat" with both coordinates in base 36 (c.1k.-2s.dat).
#ifndef CHUNKEDIT_CHUNK_H_
#define CHUNKEDIT_CHUNK_H_

#include <cstdint>

#include "nbt/nbt.h"

// Bits of the set masks.  One numbering is shared by options, options_gen_ore
// and options_replace, so no value has two meanings.
enum : uint32_t {
  OPT_TIME_FILTER = 0x2,      // -mb, -ma
  OPT_ROUNDS = 0x4,           // -r
  OPT_MIN_DEPTH = 0x8,        // -mn
  OPT_MAX_DEPTH = 0x10,       // -mx
  OPT_SIZE = 0x20,            // -s
  OPT_OVER_ORES = 0x40,       // -oo
  OPT_OVER_ALL = 0x80,        // -oa
  OPT_MODIFIED_AFTER = 0x200, // -ma
  OPT_OVER_SOLID = 0x400,     // -ob
  OPT_RECTANGLE = 0x800,      // -bb
  OPT_DATA = 0x1000,          // -d
  OPT_VERBOSE = 0x2000,       // -v, -vv
  OPT_VERY_VERBOSE = 0x4000,  // -vv
  OPT_INCLUDES = 0x8000,      // -e
  OPT_EXCLUDES = 0x10000,     // -ne
  OPT_OVERRIDE = 0x20000,     // -oi
  OPT_PROBABILITY = 0x40000,  // -p
  OPT_SEED = 0x80000,         // -seed
};

// One block id of a list built from repeated options; new nodes go to the head.
struct data_list {
  int32_t data;
  data_list *next;
};

// The options common to both tools.
struct options {
  uint32_t set;
  uint32_t m_time;         // time bound of -mb / -ma, Unix seconds
  int32_t x1, y1, x2, y2;  // -bb rectangle, inclusive, x1 <= x2 and y1 <= y2
  data_list *includes;     // -e: ids a chunk must contain
  data_list *excludes;     // -ne: ids a chunk must not contain
  uint32_t seed;           // -seed
};

// A chunk's position, decoded from its file name.  y is the second
// horizontal coordinate, unrelated to block height.
struct chunk_coords {
  int32_t x;
  int32_t y;
};

// A tool's processing function: changes the loaded chunk nf in place, reading
// the verbosity from opt and everything else from its own record pf_opt.
// Its result is not examined.
typedef int (*pf_type)(nbt_file *nf, options *opt, void *pf_opt);

#endif  // CHUNKEDIT_CHUNK_H_

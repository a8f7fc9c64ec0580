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
  OPT_TIME_FILTER = 0x2,       // -mb, -ma
  OPT_ROUNDS = 0x4,            // -r
  OPT_MIN_DEPTH = 0x8,         // -mn
  OPT_MAX_DEPTH = 0x10,        // -mx
  OPT_SIZE = 0x20,             // -s
  OPT_OVER_ORES = 0x40,        // -oo
  OPT_OVER_ALL = 0x80,         // -oa
  OPT_MODIFIED_AFTER = 0x200,  // -ma
  OPT_OVER_SOLID = 0x400,      // -ob
  OPT_RECTANGLE = 0x800,       // -bb
  OPT_DATA = 0x1000,           // -d
  OPT_VERBOSE = 0x2000,        // -v, -vv
  OPT_VERY_VERBOSE = 0x4000,   // -vv
  OPT_INCLUDES = 0x8000,       // -e
  OPT_EXCLUDES = 0x10000,      // -ne
  OPT_OVERRIDE = 0x20000,      // -oi
  OPT_PROBABILITY = 0x40000,   // -p
  OPT_SEED = 0x80000,          // -seed
  OPT_JOBS = 0x100000,         // -j
};

// One block id of a list built from repeated options; new nodes go to the head.
struct data_list {
  int32_t data;
  data_list *next;
};

// Releases every node of the list head (nodes are made with new).
void free_data_list(data_list *head);

// The options common to both tools.
struct options {
  uint32_t set;
  uint32_t m_time;         // time bound of -mb / -ma, Unix seconds
  int32_t x1, y1, x2, y2;  // -bb rectangle, inclusive, x1 <= x2 and y1 <= y2
  data_list *includes;     // -e: ids a chunk must contain
  data_list *excludes;     // -ne: ids a chunk must not contain
  uint32_t seed;           // -seed
  int32_t jobs;            // -j: chunks written at once; without it, one per processor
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

// Results of update_chunk.  Every one but CHUNK_OK counts as a failed chunk.
enum : int {
  CHUNK_OK = 0,           // processed and written back, or skipped by a block filter
  CHUNK_FAILED = 1,       // could not be loaded, or is malformed; file untouched
  CHUNK_NOT_WRITTEN = 2,  // processed, but the write-back failed; file untouched
};

// Writes one line about the chunk in hand (printf-style) to standard error.
// During the walk the line is kept with the chunk and printed once the chunk
// has been written back, in walk order, so that the output is the same for
// every number of writer threads.  The pipeline and the block tools print
// every per-chunk message through it.
void chunk_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Walks the world directory path three levels deep.  Every chunk file that
// passes the name, modification-time and rectangle filters is loaded, checked,
// filtered and processed on this thread, in walk order, as update_chunk does,
// then written back by opt->jobs threads (one per processor without -j).
// Each directory is listed whole, then visited in byte order of its entry
// names; in each chunk directory, temporaries that an interrupted run left
// behind (regular files ".nbt-" and six letters or digits) are removed first.
// Returns 0 when the whole world was walked, 1 when the walk stopped on an
// error or any chunk could not be written back.
int update_all_chunks(const char *path, pf_type pf, options *opt, void *pf_opt);

// 1 when every character of str is '0'-'9' or 'a'-'z' (the empty string
// included), else 0.
int check_base32(const char *str);

// 1 when str starts with "c.", a field, ".", a field, "." and "dat", where a
// field is any number of '0'-'9', 'a'-'z' and '-'; else 0.  What follows
// "dat" is not examined.
int check_chunkname(const char *str);

// Decodes the two base-36 fields of a chunk file name that check_chunkname
// accepted.  A '-' anywhere in a field makes it negative and counts as the
// digit 0.
void chunk_to_coords(const char *str, chunk_coords *cc);

// Loads the chunk file file, checks it with valid_chunk, applies the -e and
// -ne filters, calls pf and writes the chunk back to file.  name is the
// chunk's path relative to the world directory, for messages.  Returns a
// CHUNK_* result.
int update_chunk(const char *file, const char *name, pf_type pf, options *opt, void *pf_opt);

// The first steps of update_chunk: loads, checks and filters the chunk and
// calls pf.  Returns CHUNK_OK with the processed document in *tree (the
// caller writes and releases it), CHUNK_OK with *tree null when a block filter
// skipped the chunk, or CHUNK_FAILED with *tree null.
int prepare_chunk(const char *file, const char *name, pf_type pf, options *opt, void *pf_opt,
                  nbt_file **tree);

// The byte array name, of length bytes, in the Level compound of the chunk
// nf, which passed valid_chunk.  A missing or wrong array is an internal
// error that ends the program.
nbt_byte_array *chunk_array(nbt_file *nf, const char *name, int32_t length);

// Number of the first 32768 bytes of arr (taken unsigned) that equal value.
int scan_byte_array(nbt_byte_array *arr, int value);

// 0 when the root is a compound holding a compound Level with the byte arrays
// Blocks (32768 bytes), Data, SkyLight and BlockLight (16384 each) and
// HeightMap (256) as direct children; 1 otherwise.
int valid_chunk(nbt_tag *nbtroot);

#endif  // CHUNKEDIT_CHUNK_H_

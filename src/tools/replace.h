// replace.h -- the block replacer: every block of one id becomes another id
// inside a height range, optionally left to chance.
#ifndef CHUNKEDIT_REPLACE_H_
#define CHUNKEDIT_REPLACE_H_

#include <cstdint>

#include "layout/chunk_parts.h"
#include "layout/palette_blocks.h"
#include "nbt/nbt.h"
#include "tools/options.h"
#include "tools/tool.h"

struct options_replace {
  uint32_t set;
  int32_t old_id;     // id of the blocks to replace
  int32_t new_id;     // id put in their place
  int32_t min_depth;  // height range, inclusive
  int32_t max_depth;
  int32_t data;  // data value of replaced blocks, with OPT_DATA
  // Bit d set: only blocks of OLD's id with data value d are replaced; 0:
  // every data value (ID:DATA and 1.13 names choose some).
  uint16_t old_data_values;
  // With maps_data (and without OPT_DATA), a replaced block of data value d
  // gets data_map[d]: the data value of NEW that keeps what d meant.
  bool maps_data;
  uint8_t data_map[16];
  float p;  // replacement probability, with OPT_PROBABILITY
  // In worlds of 1.13 and later, OLD and NEW as states instead of the ids
  // (owned elsewhere); min_depth and max_depth are absolute heights there.
  const StateChange *states;
  // In worlds that number their blocks, the rules of a mapping file instead
  // of OLD and NEW (owned elsewhere; null for a single pair).
  const NumericMap *map = nullptr;
  // Noted by pf_replace: some chunk was looked into, and some block of one
  // had OLD's id.  In worlds of 1.13 and later the change (PatternChange)
  // notes what it looked at itself, entry by entry.
  Sighting looked_for{};
  Sighting found{};
};

// The replace tool, a pf_type processing function: every block of id
// rep->old_id at a height from rep->min_depth to rep->max_depth (both
// inclusive, limited to the chunk's heights) gets rep->new_id (its low 8 bits,
// or 12 in Anvil chunks, where a changed block's data value becomes 0), where
// pf_opt points to the options_replace record rep.  With -d the replaced block
// also gets the low four bits of rep->data as its data value; else with
// rep->maps_data the data value rep->data_map gives for its own.  With
// rep->old_data_values only blocks of those data values of OLD's id count.  In McRegion
// and Anvil chunks the block entities of blocks whose id changed are removed
// (see edit_blocks).  With rep->map, each block goes by the first rule of
// the map that takes its id and data value instead (see NumericMap), all
// else alike.  In worlds of 1.13 and later rep->states decides instead
// which states are replaced and by what, and the chunk's light, heightmaps
// and block entities follow (see PaletteBlocks).  With -p each visited
// position takes one draw from the random source, in the order height, then
// x, then z, before its block is looked at, and takes part only when (draw %
// 1000) / 1000 is not above rep->p.  Heights where the chunk stores nothing
// (absent sections) are not visited.  With -vv in opt each replaced block is
// reported on stderr with its height.  nf must hold a chunk that passed the
// check of the layout of opt->format.  Notes in rep that the chunk was looked
// into and, when some block of it has OLD's id (also where no draw of -p let
// it take part or it already was NEW), that OLD was found.  Returns the
// number of blocks replaced, which leaves out every block that already held
// what replacing it would store (as replace W 3 3 does everywhere), or
// kDamagedChunk, the chunk left as it was, when a section's indices lie
// beyond its palette.
int pf_replace(nbt_file *nf, options *opt, void *pf_opt);

// The draws from the random source pf_replace takes in the chunk nf, a
// draws_type function: one per position it visits with -p, none without.
uint64_t replace_draws(nbt_file *nf, const options *opt, const void *pf_opt);

// The parts of a chunk replace reads or changes (see ChunkParts).
inline ChunkParts replace_parts() {
  return make_chunk_parts({kCheckedChunkParts, kEditedChunkParts});
}

#endif  // CHUNKEDIT_REPLACE_H_

// chunk_status.h -- whether the game has finished generating a chunk of 1.13
// or later, by its Status.
//
// The game saves chunks it has only begun to generate (around those players
// saw) and finishes them, ores included, when it loads them next.  A chunk is
// finished when its Status is "full" (written "minecraft:full" from 1.20) or,
// in chunks of 1.13, "postprocessed" or "fullchunk", the names it had before
// 1.14 renamed it (DataVersion 1911), and it carries no below_zero_retrogen:
// a chunk of before 1.18 upgraded with that mark is still to get its blocks
// below 0.  A chunk without a Status is one the game generates anew.
#ifndef CHUNKEDIT_CHUNK_STATUS_H_
#define CHUNKEDIT_CHUNK_STATUS_H_

#include "nbt/nbt.h"

// root is a chunk that passed check_palette_chunk.
bool palette_chunk_finished(nbt_tag *root);

#endif  // CHUNKEDIT_CHUNK_STATUS_H_

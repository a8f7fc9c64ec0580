// chunk_status.h -- how far the game has generated a chunk of 1.13 or later,
// by its Status: whether the ores the game places are in it already.
//
// The game saves chunks it has only begun to generate (around those players
// saw) and goes on with them when it loads them next.  It places its ores in
// one step of that generation, called "decorated" in 1.13 and "features"
// from 1.14 on (DataVersion 1911, which renamed the steps); a chunk saved at
// that step or a later one holds them and never takes the step again, one
// saved before it gets them from the game.  The steps of each version:
//   1.13   empty, base, carved, liquid_carved, | decorated, lighted,
//          mobs_spawned, finalized, fullchunk, postprocessed
//          (the snapshots of 1.14 before 1911 also knew structure_references
//          and biomes, both before decorated)
//   1.14   empty, structure_starts, structure_references, biomes, noise,
//          surface, carvers, liquid_carvers, | features, light, spawn,
//          heightmaps, full
//   1.20   (DataVersion 3450 on) empty, structure_starts,
//          structure_references, biomes, noise, surface, carvers, |
//          features, initialize_light, light, spawn, full
// A Status may be written with the namespace "minecraft:" or without it (the
// game writes it from 1.20 on and reads both).  A chunk without a Status is
// one the game generates anew.  A chunk of before 1.18 upgraded by 1.18 or
// later may carry below_zero_retrogen: the game has still to generate its
// new part below 0, ores included, while the rest keeps the ores it had.
#ifndef CHUNKEDIT_CHUNK_STATUS_H_
#define CHUNKEDIT_CHUNK_STATUS_H_

#include <string_view>

#include "nbt/nbt.h"

enum class ChunkGeneration {
  kDecorated,          // at or past the step that places ores: they are in place
  kUndecorated,        // before that step, or no Status: the game places them later
  kBelowZeroRetrogen,  // marked below_zero_retrogen, whatever its Status
  kUnknownStatus,      // a Status that is no step of the chunk's version
};

// How far the game has generated root, a chunk that passed
// check_palette_chunk.  For kUnknownStatus, *status is the Status as stored
// (it points into the chunk's tree and lives as long as the tree).
ChunkGeneration palette_chunk_generation(nbt_tag *root, std::string_view *status);

#endif  // CHUNKEDIT_CHUNK_STATUS_H_

// cli/world_checks.h -- what a run learns of its world before it resolves
// its blocks or takes the world's lock, and the refusals and notes that
// follow from it.  The one place the command line reads level.dat.
#ifndef CHUNKEDIT_CLI_WORLD_CHECKS_H_
#define CHUNKEDIT_CLI_WORLD_CHECKS_H_

#include <cstdint>

#include "base/status.h"
#include "base/world_format.h"
#include "names/block_names.h"
#include "names/patterns.h"
#include "world/level_dat.h"

struct WorldFacts {
  world_format format;
  int32_t data_version;  // level.dat's Data.DataVersion; 0 when it has none
  LevelDat level;        // read once, for the format and for the world's block names
};

// The world at dir, or a status saying why no run can edit it: a folder that
// is no world, or one saved by a snapshot of 1.13 whose chunks no reader here
// takes.
Result<WorldFacts> check_world(const char *dir);

// The DataVersion of the world at dir as its level.dat gives it (0 when it
// gives none), for stamping its lock.
int32_t world_data_version(const char *dir);

// The names of the blocks of the mods of the world (its Forge registry), for
// checking patterns.
ModBlockNames world_mod_names(const WorldFacts &world);

// The block names of a world that numbers its blocks: the game's, and its
// mods' where level.dat has a registry.
void load_world_block_names(const WorldFacts &world, BlockNames *names);

// For a world of 1.13 and later: says on standard error when its game
// version is unknown (no readable level.dat) or newer than every table here,
// and how its blocks are judged then.
void note_world_version(const char *dir, int32_t data_version);

#endif  // CHUNKEDIT_CLI_WORLD_CHECKS_H_

/*
 * Gathers what a run must know about a world before it touches the chunks: whether the folder is a
 * world at all, its format and DataVersion, and the block names recorded in its level.dat.
 * check_world comes first and returns a WorldFacts; the name loaders then work on the level.dat
 * held there instead of reading the file again. note_world_version only prints to stderr and
 * leaves the decision to go on with its caller.
 */
#include "cli/world_checks.h"

#include <cstdio>
#include <string>

#include "cli/messages.h"
#include "names/block_states.h"
#include "names/forge_registry.h"
#include "world/world.h"
#include "world/world_folder.h"

Result<WorldFacts> check_world(const char *dir) {
  if (const std::string why = why_not_a_world(dir); !why.empty())
    return Status::error(StatusCode::kInvalid, 0, why);
  WorldFacts facts;
  facts.level = LevelDat::read(dir);
  facts.format = detect_world_format(dir, facts.level, &facts.data_version);
  // Both bounds are exclusive: the last version with numeric ids and the first with palettes pass,
  // and only the snapshots between them are refused.
  if (facts.data_version > kLastNumericIdsDataVersion &&
      facts.data_version < kFirstPaletteDataVersion) {
    const char *format =
        "%s was saved by a snapshot of 1.13 (DataVersion %d), whose chunks chunkedit cannot "
        "read; open it in 1.13 or later once, then edit it";
    return Status::error(StatusCode::kUnsupported, 0, printed(format, dir, facts.data_version));
  }
  return facts;
}

// Reads level.dat itself and applies none of check_world's refusals, so restore can get a version
// for its lock without them.
int32_t world_data_version(const char *dir) {
  int32_t data_version;
  detect_world_format(dir, LevelDat::read(dir), &data_version);
  return data_version;
}

// Nothing is cached: each call goes through the level.dat tree again, and start_run may call this
// three times in one run.
ModBlockNames world_mod_names(const WorldFacts &world) {
  return read_mod_block_names(world.level.root());
}

void load_world_block_names(const WorldFacts &world, BlockNames *names) {
  names->load(world.level.root());
}

void note_world_version(const char *dir, int32_t data_version) {
  const BlockStateTable *newest =
      BlockStateTable::for_data_version(BlockStateTable::newest_data_version());
  // Copied into a string because the %s below needs null-terminated text.
  const std::string newest_version(newest->game_version());
  if (data_version == 0)
    std::fprintf(stderr,
                 "%s has no level.dat that can be read, so the world's game version is "
                 "unknown: each chunk is read by its own DataVersion, and block names are "
                 "checked against those of %s\n",
                 dir, newest_version.c_str());
  if (BlockStateTable::newer_than_every_table(data_version))
    std::fprintf(stderr,
                 "%s was saved by a game version newer than chunkedit knows (DataVersion %d; "
                 "the newest known is %s, %d): its blocks are judged by the names, "
                 "properties and light of %s, and blocks that version lacks are taken as "
                 "given, as a mod's\n",
                 dir, data_version, newest_version.c_str(), newest->data_version(),
                 newest_version.c_str());
}

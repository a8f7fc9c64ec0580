// world.h -- a world directory as a whole: which format it is in, and the
// walk over every chunk of it.
#ifndef CHUNKEDIT_WORLD_H_
#define CHUNKEDIT_WORLD_H_

#include <cstdint>

#include "base/world_format.h"
#include "world/level_dat.h"
#include "world/walk.h"

// The format of the world or dimension folder path, whose world's level.dat
// is level (LevelDat::read(path)).  A level.dat that reads as NBT decides: a
// Data.DataVersion of kFirstPaletteDataVersion or more makes a palette world;
// else Data.version 19133 Anvil, 19132 McRegion, anything else or none (as
// Alpha writes it) chunk files.  Without a level.dat that reads as NBT, a region/ folder
// holding some r.X.Z.mca file makes it a palette world when the chunk saved
// last (by the region headers' timestamps; the first of the newest that
// reads) has a DataVersion of kFirstPaletteDataVersion or more, else Anvil;
// one holding r.X.Z.mcr files only makes it McRegion; otherwise it is chunk
// files.  *data_version, when given, receives level.dat's Data.DataVersion
// (which the game writes from 1.9 on), or 0: a palette world with 0 is one
// whose game version is unknown.  Without level.dat, a newest chunk of a
// snapshot of 1.13 (DataVersion between kLastNumericIdsDataVersion and
// kFirstPaletteDataVersion) gives its DataVersion instead, with Anvil.
world_format detect_world_format(const char *path, const LevelDat &level,
                                 int32_t *data_version = nullptr);

// The last DataVersion whose chunks hold numeric block ids (1.12.2), and the
// first whose chunks hold palettes of block states by name (17w47a, a
// snapshot of 1.13).  The snapshots between them hold numeric ids in a
// layout of their own, which no tool here edits.
inline constexpr int32_t kLastNumericIdsDataVersion = 1343;
inline constexpr int32_t kFirstPaletteDataVersion = 1451;

// The first DataVersion whose game keeps a region chunk of 256 sectors or
// more in an external file rather than refusing to save it.
inline constexpr int32_t kFirstExternalChunksDataVersion = 2203;

// Walks the world directory path in the format request.format, handing
// every chunk that passes request.filters to visitor in walk order.  The
// region files walked are those of chunk_folder_of(path,
// request.data_version); when that is a folder below path, chunk names start
// with its path relative to path.
WalkResult walk_world(const char *path, const WalkRequest &request, ChunkVisitor *visitor);

#endif  // CHUNKEDIT_WORLD_H_

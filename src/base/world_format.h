// world_format.h -- how a world stores its chunks, and the height and ids
// of the chunks of each format.  Shared by the walk, the block layouts, the
// tools and the command line.
#ifndef CHUNKEDIT_WORLD_FORMAT_H_
#define CHUNKEDIT_WORLD_FORMAT_H_

#include <cstdint>

// How a world stores its chunks.  Chunk files and McRegion chunks hold
// 128-high block arrays; Anvil chunks hold 16-high sections of numeric ids;
// palette worlds (1.13 and later) hold sections of block states by name, and
// each chunk's own DataVersion says how.
enum world_format : int32_t {
  WORLD_CHUNK_FILES = 0,  // one gzip file per chunk, in base-36 directories
  WORLD_MCREGION = 1,     // region/r.X.Z.mcr
  WORLD_ANVIL = 2,        // region/r.X.Z.mca, numeric ids (up to 1.12.2)
  WORLD_PALETTE = 3,      // region/r.X.Z.mca, palettes of block states (1.13 and later)
};

// The height and the number of block ids of a format's chunks: heights run
// over 0..height-1, ids over 0..ids-1.
struct world_limits {
  int32_t height;
  int32_t ids;
};

constexpr world_limits limits_of(world_format format) {
  return format == WORLD_ANVIL ? world_limits{256, 4096} : world_limits{128, 256};
}

#endif  // CHUNKEDIT_WORLD_FORMAT_H_

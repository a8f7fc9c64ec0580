// mkworld_storage.h -- how mkworld stores its chunks: one gzip file per chunk in base-36
// directories, or region files with a level.dat.  A new world has no old content to protect, so
// each file is renamed into place at once; the caller flushes the disk once at the end.  Every
// failure is reported on standard error ("mkworld: ...").
#ifndef CHUNKEDIT_MKWORLD_STORAGE_H_
#define CHUNKEDIT_MKWORLD_STORAGE_H_

#include <cstdint>
#include <filesystem>
#include <vector>

#include "mkworld_documents.h"

// A chunk's coordinates.
struct Position {
  int cx;
  int cz;
};

// Writes each chunk of the alpha layout to its own file below world.  Returns false (after
// saying why) when a directory or file cannot be made or memory runs out.
bool write_chunk_files(const std::filesystem::path &world, uint32_t seed,
                       const std::vector<Position> &chunks);

// Writes the chunks as region files of format (McRegion or Anvil) in world/region, one region's
// chunks in memory at a time, then world/level.dat.  Returns false as write_chunk_files does.
bool write_region_files(const std::filesystem::path &world, Format format, uint32_t seed,
                        const std::vector<Position> &chunks);

#endif  // CHUNKEDIT_MKWORLD_STORAGE_H_

// region_store.h -- a file's new content written to temporaries beside it,
// ready to be renamed over it: a chunk file's bytes, or a region file's new
// image with its chunks too large for the region in their external files.
//
// Nothing here replaces a file or flushes one to the disk: the caller decides
// when each temporary is committed (renamed over its file) or discarded.
#ifndef CHUNKEDIT_REGION_STORE_H_
#define CHUNKEDIT_REGION_STORE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "world/region_file.h"

// A file's new content in a temporary beside it.
struct StoredFile {
  std::string temporary;  // empty: none was written
  uint64_t device = 0;    // the file system holding the temporary
  Status error;           // why writing it failed
};

// Writes size bytes of data to a new temporary ".nbt-XXXXXX" beside file,
// with file's permission bits (and owner where allowed).
StoredFile store_file(const std::string &file, const unsigned char *data, size_t size);

// A region chunk's external file, written to a temporary beside it.
struct ExternalFile {
  int index;  // the chunk's slot
  std::string file;
  std::string temporary;  // written, not yet committed; empty once committed or removed
};

// Removes the temporaries of the external files, and forgets them all.
void discard_externals(std::vector<ExternalFile> *externals);

// A chunk's new document for slot index, zlib-compressed as the game writes
// region chunks.
struct RegionChunkWrite {
  int index;
  const unsigned char *payload;
  size_t size;
};

// A region file's new content, not yet committed.
struct StoredRegion {
  StoredFile region;  // the new image
  // Chunks stored in external files, to commit before the region file whose
  // stubs point at them.
  std::vector<ExternalFile> externals;
  // External files of chunks stored back in the region: to remove once the
  // region file is committed.
  std::vector<std::string> obsolete_externals;
  // Slots whose chunk could not be written, with why: EFBIG for a chunk too
  // large for the region, or what writing its external file failed with.
  std::vector<std::pair<int, Status>> chunk_errors;
};

// Writes the image of the region file old (at file) with each of writes in
// its slot, stamped with timestamp, to a temporary beside file.  With
// external_chunks, a chunk too large for the region goes to its external file
// (see region_file.h), else it is not written (EFBIG).  Without a new region
// file (every chunk failed, or writing it did), no external file is left.
StoredRegion store_region(const RegionFile &old, const std::string &file,
                          std::span<const RegionChunkWrite> writes, bool external_chunks,
                          uint32_t timestamp);

#endif  // CHUNKEDIT_REGION_STORE_H_

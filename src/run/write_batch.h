// write_batch.h -- what the writer holds between a chunk's coming and its
// report: the chunks, the files they replace, and the batches those are
// flushed to the disk in.
#ifndef CHUNKEDIT_WRITE_BATCH_H_
#define CHUNKEDIT_WRITE_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "world/region_file.h"
#include "world/region_store.h"

struct Target;
struct Batch;

struct Chunk {
  // The compressed document, until stored: a chunk file's at once, a region
  // file's chunks with their file.
  unsigned char *encoded;
  size_t encoded_size;
  std::string name;
  std::string messages;
  bool failed;
  bool to_write;  // it came with a document, or with the error of encoding one
  int index;      // the slot of a region file's chunk
  Target *target;
  Status write_error;  // why this chunk's own write-back failed
};

// One file to replace: a chunk file, or a region file with its chunks.
struct Target {
  std::string file;
  bool in_region = false;                    // a region file, not a chunk file
  std::shared_ptr<const RegionFile> region;  // its old content, until no more needed
  bool external_chunks = false;              // a region's large chunks go to external files
  uint32_t timestamp = 0;
  Batch *batch = nullptr;
  std::vector<std::unique_ptr<Chunk>> chunks;
  size_t writes = 0;      // chunks with a document to write
  size_t unwritten = 0;   // of those, a chunk file's not yet written; guarded by the writer's mutex
  bool closed = false;    // no more chunks come; guarded by the writer's mutex
  std::string temporary;  // written, not yet committed; empty when none
  uint64_t device = 0;    // of the temporary's file system
  Status write_error;     // why writing the file failed
  Status backup_error;    // why keeping the old file failed
  // A region's chunks stored in external files, committed before the region
  // file whose stubs point at them; and the external files of chunks stored
  // back in the region, removed once the region file is committed.
  std::vector<ExternalFile> externals;
  std::vector<std::string> obsolete_externals;

  ~Target();
  // Removes the temporaries of the external files not yet committed.
  void discard_externals() { ::discard_externals(&externals); }
};

// Files that are flushed to the disk together, in walk order.
struct Batch {
  std::vector<std::unique_ptr<Target>> targets;
  size_t chunks = 0;
  size_t writes = 0;    // chunks with a document to write
  size_t unstored = 0;  // targets with writes whose temporary is not yet written
};

// Writes a chunk file's document to its target's temporary (a chunk file is
// its target's only chunk) and releases it.
void store_chunk_file(Chunk *chunk);

// Writes the target's new content to a temporary once every chunk of it is
// in: a region file's chunks zlib-compressed, as the game writes them, each
// too large for the region in its external file when the world may hold such
// files; then releases the documents and the old region.
void store(Target *target);

#endif  // CHUNKEDIT_WRITE_BATCH_H_

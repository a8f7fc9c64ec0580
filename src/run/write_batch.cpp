/*
 * Puts encoded chunks into temporary files and records the outcome in their target for a later
 * commit. A chunk file's document is stored by itself, a region file's chunks together in one
 * call. Both paths free the documents and null their pointers, so the destructor frees only what
 * was never stored.
 */
#include "run/write_batch.h"

#include <cerrno>
#include <new>
#include <utility>

Target::~Target() {
  for (auto &c : chunks) free(c->encoded);
  discard_externals();
}

void store_chunk_file(Chunk *chunk) {
  Target *target = chunk->target;
  StoredFile stored = store_file(target->file, chunk->encoded, chunk->encoded_size);
  target->temporary = std::move(stored.temporary);
  target->device = stored.device;
  target->write_error = stored.error;
  free(chunk->encoded);
  chunk->encoded = nullptr;
}

void store(Target *target) {
  if (!target->in_region) return;  // its chunk was stored when it came
  StoredRegion stored;
  try {
    std::vector<RegionChunkWrite> writes;
    for (const auto &c : target->chunks)
      if (c->encoded != nullptr) writes.push_back({c->index, c->encoded, c->encoded_size});
    stored = store_region(*target->region, target->file, writes, target->external_chunks,
                          target->timestamp);
  } catch (const std::bad_alloc &) {
    // Running out of memory becomes the file's write error, and the documents are still released
    // below.
    stored.region.error = Status::from_errno(ENOMEM, target->file);
  }
  target->temporary = std::move(stored.region.temporary);
  target->device = stored.region.device;
  target->write_error = stored.region.error;
  target->externals = std::move(stored.externals);
  target->obsolete_externals = std::move(stored.obsolete_externals);
  for (const auto &c : target->chunks) {
    // Errors are matched by slot, not position: writes leaves out chunks without a document.
    for (const auto &[index, failure] : stored.chunk_errors)
      if (index == c->index) c->write_error = failure;
    free(c->encoded);
    c->encoded = nullptr;
  }
  // The new content is in the temporary: the old is needed no more while the
  // batch waits to be committed.
  target->region.reset();
}

/*
 * Prepares a region file's new content as temporaries, leaving every rename to the caller.
 * store_region turns each write into an update, sends oversized payloads through store_external
 * when allowed, and builds one image from the updates that remain. That image goes through
 * store_file. A chunk that fails is recorded by slot while the others go on, and if no region
 * temporary results, the external ones are discarded too.
 */
#include "world/region_store.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/file_system.h"

namespace {

// Writes the chunk's payload to a temporary beside its external file and
// turns its update into the stub.  Returns what failed, if anything.
Status store_external(const std::string &region_file, ChunkUpdate *update,
                      std::vector<ExternalFile> *externals) {
  ExternalFile external{update->index, {}, {}};
  if (!external_chunk_path(region_file, update->index, &external.file))
    return Status::from_errno(EFBIG,
                              region_file);  // only walked region files come here, all aptly named
  if (Status stored = write_temporary(external.file, update->payload, update->payload_size,
                                      &external.temporary);
      !stored.ok())
    return stored;
  externals->push_back(std::move(external));
  update->payload = nullptr;
  update->payload_size = 0;
  // The flag is added to the compression byte, not put in its place, so the stub still tells how
  // the external file's bytes are compressed.
  update->compression |= kExternalFlag;
  return Status();
}

bool contains(const std::vector<int> &slots, int index) {
  return std::find(slots.begin(), slots.end(), index) != slots.end();
}

}  // namespace

StoredFile store_file(const std::string &file, const unsigned char *data, size_t size) {
  StoredFile stored;
  stored.error = write_temporary(file, data, size, &stored.temporary);
  // Notes the file system that holds the temporary.
  FileInfo info;
  // A failed stat is no error here: the temporary stays usable and device stays 0.
  if (stored.error.ok() && file_system().stat(stored.temporary, &info).ok())
    stored.device = info.device;
  return stored;
}

void discard_externals(std::vector<ExternalFile> *externals) {
  for (ExternalFile &e : *externals)
    if (!e.temporary.empty()) (void)file_system().remove(e.temporary);
  externals->clear();
}

StoredRegion store_region(const RegionFile &old, const std::string &file,
                          std::span<const RegionChunkWrite> writes, bool external_chunks,
                          uint32_t timestamp) {
  StoredRegion stored;
  try {
    std::vector<ChunkUpdate> updates;
    for (const RegionChunkWrite &w : writes) {
      ChunkUpdate update{w.index, w.payload, w.size, kCompressionZlib, timestamp};
      if (external_chunks && !fits_in_region(w.size)) {
        if (Status failed = store_external(file, &update, &stored.externals); !failed.ok()) {
          // The failed chunk skips the push below, so no stub is made for an external file that
          // was not written.
          stored.chunk_errors.emplace_back(w.index, std::move(failed));
          continue;
        }
      }
      updates.push_back(update);
    }
    if (!updates.empty()) {
      std::vector<int> too_large;
      std::vector<unsigned char> image = build_region_image(old, updates, &too_large);
      for (int index : too_large)
        stored.chunk_errors.emplace_back(index, Status::from_errno(EFBIG, file));
      for (ExternalFile &e : stored.externals) {
        if (!contains(too_large, e.index)) continue;
        (void)file_system().remove(e.temporary);
        // The emptied path marks the entry for the erase_if after the loop.
        e.temporary.clear();
      }
      std::erase_if(stored.externals, [](const ExternalFile &e) { return e.temporary.empty(); });
      // With three updates, two refused still leave an image worth writing; three refused leave
      // none.
      if (too_large.size() < updates.size())
        stored.region = store_file(file, image.data(), image.size());
      for (const ChunkUpdate &u : updates) {
        const RegionSlot &was = old.slot(u.index);
        std::string external;
        // A chunk that stays external keeps the same path, so its file must not be listed for
        // removal.
        if (was.state == SlotState::kPresent && (was.compression & kExternalFlag) &&
            !(u.compression & kExternalFlag) && !contains(too_large, u.index) &&
            external_chunk_path(file, u.index, &external))
          stored.obsolete_externals.push_back(external);
      }
    }
  } catch (const std::bad_alloc &) {
    stored.region.error = Status::from_errno(ENOMEM, file);
  }
  // Without a new region file no stub points at them.
  if (stored.region.temporary.empty()) {
    discard_externals(&stored.externals);
    // The old region file stays in place, and its stubs still need these files.
    stored.obsolete_externals.clear();
  }
  return stored;
}

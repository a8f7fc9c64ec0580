#include "world/world.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/status_line.h"
#include "world/chunk_files.h"
#include "world/directory.h"
#include "world/document_file.h"
#include "world/region_file.h"
#include "world/region_framing.h"
#include "world/region_world.h"
#include "world/world_folder.h"

namespace {

constexpr int32_t kMcRegionVersion = 19132;
constexpr int32_t kAnvilVersion = 19133;

// The int DataVersion at the root of a chunk document, or -1 (as the game
// reads a missing one).  One tag, read here rather than through layout/,
// which reads a chunk's blocks and is no concern of finding the chunks.
int32_t chunk_document_version(nbt_tag *root) {
  nbt_tag *tag = nbt_find_tag_by_name("DataVersion", root);
  const int32_t *value = tag != nullptr ? nbt_cast_int(tag) : nullptr;
  return value != nullptr ? *value : -1;
}

bool has_region_file(const std::vector<std::string> &entries, const char *extension) {
  int32_t rx, rz;
  return std::any_of(entries.begin(), entries.end(), [&](const std::string &e) {
    return parse_region_name(e, extension, &rx, &rz);
  });
}

// A chunk slot named by a region file's header.
struct SavedChunk {
  uint32_t timestamp;
  size_t file;  // index among the region files looked at
  int index;    // slot
};

// Adds the slots that hold a chunk in the header of the region file at path
// to *chunks; none when it is no regular file, is larger than a region file
// can be or has no whole header.  Opened without waiting, so that a FIFO
// under a region file's name cannot stop the run.
void saved_chunks(const std::string &path, size_t file, std::vector<SavedChunk> *chunks) {
  unsigned char header[kHeaderSectors * kSectorBytes];
  size_t got = 0;
  FileInfo info;
  const bool read = file_system().read_head(path, header, sizeof header, &got, &info).ok() &&
                    info.size <= static_cast<uint64_t>(kMaxRegionSectors) * kSectorBytes &&
                    got == sizeof header;
  if (!read) return;
  auto big_endian = [&](size_t at) {
    return static_cast<uint32_t>(header[at]) << 24 | static_cast<uint32_t>(header[at + 1]) << 16 |
           static_cast<uint32_t>(header[at + 2]) << 8 | header[at + 3];
  };
  for (int i = 0; i < kRegionSlots; ++i) {
    if (big_endian(4 * static_cast<size_t>(i)) == 0) continue;
    chunks->push_back({big_endian(kSectorBytes + 4 * static_cast<size_t>(i)), file, i});
  }
}

// The DataVersion (-1 for none) of the chunk in slot index of region, read
// from the file at path; nothing when it cannot be read.
std::optional<int32_t> chunk_version(const RegionFile &region, const std::string &path, int index) {
  const RegionSlot &slot = region.slot(index);
  if (slot.state != SlotState::kPresent) return std::nullopt;
  std::string external;
  external_chunk_path(path, index, &external);
  FramedChunk framed;
  if (!frame_chunk(slot.compression, slot.payload, slot.payload_size, external, &framed).ok())
    return std::nullopt;
  nbt_file *nf = nullptr;
  if (nbt_init(&nf) != NBT_OK) return std::nullopt;
  std::optional<int32_t> version;
  if (nbt_parse_framed(nf, framed.data, framed.size, framed.framing) == NBT_OK)
    version = chunk_document_version(nf->root);
  nbt_free(nf);
  return version;
}

// How many chunks, newest first, are tried before a world is taken to have
// no chunk that tells its layout.
constexpr size_t kChunksTried = 8;

// The DataVersion (-1 for none) of the chunk saved last, by the headers'
// timestamps, among the .mca files entries of the folder dir; nothing when
// none of the newest kChunksTried reads.  The game upgrades a chunk only when
// it loads it, so the newest chunk tells best what game saved the world last.
std::optional<int32_t> newest_chunk_version(const std::string &dir,
                                            const std::vector<std::string> &entries) {
  std::vector<std::string> files;
  std::vector<SavedChunk> chunks;
  int32_t rx, rz;
  for (const std::string &e : entries) {
    if (!parse_region_name(e, "mca", &rx, &rz)) continue;
    files.push_back(dir + "/" + e);
    saved_chunks(files.back(), files.size() - 1, &chunks);
  }
  std::stable_sort(chunks.begin(), chunks.end(), [](const SavedChunk &a, const SavedChunk &b) {
    return a.timestamp > b.timestamp;
  });
  RegionFile region;
  size_t loaded = files.size();
  for (size_t i = 0; i < chunks.size() && i < kChunksTried; ++i) {
    const SavedChunk &c = chunks[i];
    if (c.file != loaded) {
      if (!region.load(files[c.file]).ok()) continue;
      loaded = c.file;
    }
    if (std::optional<int32_t> version = chunk_version(region, files[c.file], c.index))
      return version;
  }
  return std::nullopt;
}

}  // namespace

world_format detect_world_format(const char *path, const LevelDat &level, int32_t *data_version) {
  const int32_t level_data_version = level.data_version();
  if (data_version != nullptr) *data_version = level_data_version;
  if (level.readable()) {
    if (level_data_version >= kFirstPaletteDataVersion) return WORLD_PALETTE;
    if (level.version() == kAnvilVersion) return WORLD_ANVIL;
    if (level.version() == kMcRegionVersion) return WORLD_MCREGION;
    return WORLD_CHUNK_FILES;
  }
  std::vector<std::string> entries;
  if (!read_listing(chunk_folder_of(path, level_data_version) + "/region", &entries).ok())
    return WORLD_CHUNK_FILES;
  if (has_region_file(entries, "mca")) {
    // A world without level.dat (a server's backup of its region folders,
    // say) is of the layout of its newest chunk.  Palette worlds read every
    // chunk by its own DataVersion and leave the older ones alone; an Anvil
    // world of numeric ids cannot do the same for newer ones, and needs ids
    // where a palette world takes names, so one run serves one kind only.
    const std::optional<int32_t> newest =
        newest_chunk_version(chunk_folder_of(path, level_data_version) + "/region", entries);
    if (newest && *newest >= kFirstPaletteDataVersion) return WORLD_PALETTE;
    if (newest && *newest > kLastNumericIdsDataVersion && data_version != nullptr)
      *data_version = *newest;
    return WORLD_ANVIL;
  }
  if (has_region_file(entries, "mcr")) return WORLD_MCREGION;
  return WORLD_CHUNK_FILES;
}

WalkResult walk_world(const char *path, const WalkRequest &request, ChunkVisitor *visitor) {
  const std::string world = path;
  std::vector<std::string> top;
  if (const Status listed = read_listing(world, &top); !listed.ok()) {
    status_clear();
    std::fprintf(stderr, "Could not open directory %s - %s\n", path, listed.reason().c_str());
    return WalkResult::kStopped;
  }
  if (request.format == WORLD_CHUNK_FILES)
    return walk_chunk_files(world, top, request.filters, visitor) ? WalkResult::kWhole
                                                                  : WalkResult::kStopped;
  const std::string folder = chunk_folder_of(world, request.data_version);
  // chunk_folder_of returns world itself (its trailing '/' dropped) or a folder below it.
  const size_t own = world.find_last_not_of('/') + 1;
  const std::string prefix = folder.size() > own ? folder.substr(own + 1) + "/" : "";
  bool all_read;
  if (!walk_region_files(folder, prefix, request, visitor, &all_read)) return WalkResult::kStopped;
  return all_read ? WalkResult::kWhole : WalkResult::kIncomplete;
}

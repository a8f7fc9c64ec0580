#include "mkworld_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "nbt/nbt.h"
#include "world/region_file.h"

namespace fs = std::filesystem;

namespace {

using FilePtr = std::unique_ptr<nbt_file, int (*)(nbt_file *)>;

// A document holding root; null (root released) when memory runs out.
FilePtr new_document(TagPtr root) {
  nbt_file *nf = nullptr;
  if (!root || nbt_init(&nf) != NBT_OK) return FilePtr(nullptr, nbt_free);
  nf->root = root.release();
  return FilePtr(nf, nbt_free);
}

bool make_directories(const fs::path &dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    fprintf(stderr, "mkworld: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// Renames the temporary the file was written to over path, unless writing it
// failed.  A new world has no old content to protect, so each file is renamed
// into place at once and the disk is flushed once at the end.
bool commit(const fs::path &path, bool written, char *temporary) {
  const bool ok = written && nbt_commit_temporary(temporary, path.c_str()) == NBT_OK;
  if (!ok) fprintf(stderr, "mkworld: cannot write %s: %s\n", path.c_str(), strerror(errno));
  free(temporary);
  return ok;
}

// Writes the document gzip-compressed to path.
bool write_nbt_file(nbt_file *nf, const fs::path &path) {
  char *temporary = nullptr;
  const bool written = nbt_write_temporary(nf, path.c_str(), &temporary) >= 0;
  return commit(path, written, temporary);
}

bool write_bytes(const fs::path &path, const std::vector<unsigned char> &bytes) {
  char *temporary = nullptr;
  const bool written =
      nbt_store_temporary(bytes.data(), bytes.size(), path.c_str(), &temporary) == NBT_OK;
  return commit(path, written, temporary);
}

void report_out_of_memory() {
  fprintf(stderr, "mkworld: out of memory\n");
}

// Base 36 with lowercase digits and a leading '-' for negative values.
std::string base36(int64_t v) {
  const bool negative = v < 0;
  uint64_t u = negative ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[u % 36]);
    u /= 36;
  } while (u != 0);
  return negative ? "-" + digits : digits;
}

// The chunk's file: directories named for x and z modulo 64, then
// c.<x>.<z>.dat.
fs::path chunk_path(const fs::path &world, int cx, int cz) {
  const auto dir = [](int v) { return base36(((v % 64) + 64) % 64); };
  return world / dir(cx) / dir(cz) / ("c." + base36(cx) + "." + base36(cz) + ".dat");
}

// The chunk's document, zlib-compressed as region files hold it; empty when
// memory runs out.
std::vector<unsigned char> compressed_chunk(Format format, uint32_t seed, Position p) {
  FilePtr nf = new_document(chunk_document(format, seed, p.cx, p.cz));
  unsigned char *data = nullptr;
  size_t size = 0;
  if (!nf || nbt_write_data(nf.get(), NBT_FRAMING_ZLIB, &data, &size) < 0) return {};
  std::vector<unsigned char> result(data, data + size);
  free(data);
  return result;
}

// One region file's image, holding the given chunks of the region.
bool write_region_file(const fs::path &path, Format format, uint32_t seed,
                       const std::vector<Position> &chunks) {
  std::vector<std::vector<unsigned char>> payloads;
  std::vector<ChunkUpdate> updates;
  for (const Position &p : chunks) {
    payloads.push_back(compressed_chunk(format, seed, p));
    if (payloads.back().empty()) {
      report_out_of_memory();
      return false;
    }
  }
  for (size_t i = 0; i < chunks.size(); ++i) {
    const int index = (chunks[i].cx & 31) + 32 * (chunks[i].cz & 31);
    updates.push_back({index, payloads[i].data(), payloads[i].size(), 2, world_time(seed)});
  }
  RegionFile empty;
  empty.load_bytes({});
  std::vector<int> refused;
  const std::vector<unsigned char> image = build_region_image(empty, updates, &refused);
  if (!refused.empty()) {
    fprintf(stderr, "mkworld: a chunk does not fit in %s\n", path.c_str());
    return false;
  }
  return write_bytes(path, image);
}

}  // namespace

bool write_chunk_files(const fs::path &world, uint32_t seed, const std::vector<Position> &chunks) {
  for (const Position &p : chunks) {
    const fs::path path = chunk_path(world, p.cx, p.cz);
    if (!make_directories(path.parent_path())) return false;
    FilePtr nf = new_document(chunk_document(Format::kAlpha, seed, p.cx, p.cz));
    if (!nf) {
      report_out_of_memory();
      return false;
    }
    if (!write_nbt_file(nf.get(), path)) return false;
  }
  return true;
}

bool write_region_files(const fs::path &world, Format format, uint32_t seed,
                        const std::vector<Position> &chunks) {
  // Chunks by region, so that one region's chunks are in memory at a time.
  std::map<std::pair<int, int>, std::vector<Position>> regions;
  for (const Position &p : chunks) regions[{p.cx >> 5, p.cz >> 5}].push_back(p);

  const fs::path dir = world / "region";
  if (!make_directories(dir)) return false;
  const char *extension = format == Format::kAnvil ? ".mca" : ".mcr";
  for (const auto &[region, members] : regions) {
    const std::string name =
        "r." + std::to_string(region.first) + "." + std::to_string(region.second) + extension;
    if (!write_region_file(dir / name, format, seed, members)) return false;
  }
  FilePtr level = new_document(level_dat_document(format, seed));
  if (!level) {
    report_out_of_memory();
    return false;
  }
  return write_nbt_file(level.get(), world / "level.dat");
}

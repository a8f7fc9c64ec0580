/*
 * Turns a region's bytes into a map of uncompressed documents by following the location entries in
 * its header to the zlib streams. A slot with bad bounds or a damaged stream is reported as a test
 * failure and skipped, so the slots after it are still read.
 */
#include "region_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

constexpr size_t kSector = 4096;

}  // namespace

std::map<int, Bytes> region_documents(const Bytes &region) {
  std::map<int, Bytes> documents;
  for (int slot = 0; slot < 1024 && region.size() >= 2 * kSector; ++slot) {
    const uint32_t location = get_u32(region, 4 * static_cast<size_t>(slot));
    if (location == 0) continue;
    // The low byte, the sector count, is shifted out: location 0x00000201 gives sector 2, offset
    // 8192.
    const size_t offset = static_cast<size_t>(location >> 8) * kSector;
    if (offset + 5 > region.size()) {
      ADD_FAILURE() << "slot " << slot << " lies past the end of the file";
      continue;
    }
    const uint32_t length = get_u32(region, offset);
    if (length < 1 || offset + 4 + length > region.size()) {
      ADD_FAILURE() << "slot " << slot << " lies past the end of the file";
      continue;
    }
    EXPECT_EQ(region[offset + 4], 2) << "slot " << slot;
    // The length counts the compression byte as well, hence one less for the stream.
    std::optional<Bytes> document = inflate_with_zlib(&region[offset + 5], length - 1, 15);
    if (!document) {
      ADD_FAILURE() << "slot " << slot << " does not inflate";
      continue;
    }
    documents[slot] = std::move(*document);
  }
  return documents;
}

std::map<int, Bytes> region_documents(const std::string &path) {
  SCOPED_TRACE(path);
  return region_documents(read_file(path));
}

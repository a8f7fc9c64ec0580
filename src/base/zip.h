// base/zip.h -- reading the files of a zip archive held in memory (a mod's
// .jar).  It knows nothing of what the files hold, and never writes anything:
// a file is found by its name in the archive and handed over as bytes, so a
// name such as "../x" is only a name.
//
// What it takes: one disk, entries stored or deflated, sizes and offsets of
// 32 bits.  It refuses, as kUnsupported, archives in the zip64 form, split
// over disks, entries encrypted or compressed by any other method; and, as
// kMalformed, anything whose offsets or sizes point outside the archive or
// into its directory, a name given twice, local headers that disagree with
// the directory, and content whose size or CRC-32 is not the one recorded.
#ifndef CHUNKEDIT_BASE_ZIP_H_
#define CHUNKEDIT_BASE_ZIP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

struct ZipEntry {
  std::string name;  // as stored: '/'-separated; a folder's name ends in '/'
  uint16_t flags = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;  // of the content
  uint32_t local_header_offset = 0;
};

class ZipArchive {
 public:
  // Takes the archive's bytes and reads its central directory.  Fails as the
  // header says; the archive is then empty.
  Status open(std::vector<unsigned char> bytes);

  // The entries, in the directory's order.
  const std::vector<ZipEntry> &entries() const { return entries_; }
  // The entry named name, or null.
  const ZipEntry *find(std::string_view name) const;

  // The content of entry (one of entries()) into *content.  An entry larger
  // than max_size is refused (kTooLarge) before it is inflated.  The status
  // names the entry.
  Status read(const ZipEntry &entry, size_t max_size, std::string *content) const;

 private:
  std::vector<unsigned char> bytes_;
  std::vector<ZipEntry> entries_;
  std::vector<size_t> by_name_;  // indices of entries_, sorted by name
  uint32_t directory_offset_ = 0;
};

#endif  // CHUNKEDIT_BASE_ZIP_H_

/*
 * Opens a zip archive held in memory and extracts its entries, checking each offset and length
 * against the buffer before using it. Opening finds the end record, walks the central directory it
 * points to and builds an index sorted by name, which lookup then searches by bisection. Reading
 * takes an entry of the opened archive, compares its local header with the directory, then copies
 * or inflates the data and checks its CRC-32. Reading relies on bounds that opening has already
 * established, so an entry must come from the same archive, opened successfully.
 */
#include "base/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "base/byte_order.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDirectorySignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// These sizes cover only the fixed part of each record; names, extra fields and comments follow
// it, with their lengths stored inside the fixed part.
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kZip64ExtraId = 0x0001;

Status malformed(std::string what) {
  return Status::error(StatusCode::kMalformed, 0, what);
}
Status unsupported(std::string what) {
  return Status::error(StatusCode::kUnsupported, 0, what);
}

// Whether the extra field of size bytes at p holds a zip64 record.
bool has_zip64_extra(const unsigned char *p, size_t size) {
  // Each record is a 2-byte id, a 2-byte length and that many bytes. With 13 bytes and a first
  // length of 5, p moves on by 9 and the 4 left can still hold an empty record. A record running
  // past the end stops the scan, which keeps size from wrapping.
  while (size >= 4) {
    const uint16_t id = load_le16(p), length = load_le16(p + 2);
    if (id == kZip64ExtraId) return true;
    if (size - 4 < length) return false;
    p += 4 + length;
    size -= 4 + length;
  }
  return false;
}

}  // namespace

Status ZipArchive::open(std::vector<unsigned char> bytes) {
  // The old contents go first, so after a failed open find() returns null for every name. Pointers
  // that find() gave out earlier are invalid from here on.
  bytes_.clear();
  entries_.clear();
  by_name_.clear();
  const size_t size = bytes.size();
  if (size < kEndSize) return malformed("no end of central directory");

  // The end record is the last 22 bytes but for a comment of up to 64 KiB; the
  // one whose comment reaches exactly to the end of the archive is taken.
  size_t end = SIZE_MAX;
  // For an archive of 100000 bytes the lowest candidate is 100000 - 22 - 65535 = 34443; a short
  // archive is searched down to 0. The loop tests at before decrementing it, so lowest itself is
  // tried and the unsigned index never wraps.
  const size_t lowest = size - kEndSize > 0xFFFF ? size - kEndSize - 0xFFFF : 0;
  for (size_t at = size - kEndSize + 1; at-- > lowest;) {
    if (load_le32(&bytes[at]) == kEndSignature &&
        at + kEndSize + load_le16(&bytes[at + 20]) == size) {
      end = at;
      break;
    }
  }
  if (end == SIZE_MAX) return malformed("no end of central directory");
  const unsigned char *e = &bytes[end];
  const uint16_t disk = load_le16(e + 4), directory_disk = load_le16(e + 6);
  const uint16_t disk_entries = load_le16(e + 8), total_entries = load_le16(e + 10);
  const uint32_t directory_size = load_le32(e + 12), directory_offset = load_le32(e + 16);
  // A zip64 archive has its locator directly before the end record, or all-ones fields here. This
  // test precedes the disk test so that a disk field of 0xFFFF is reported as zip64, not as a
  // split archive.
  if ((end >= kZip64LocatorSize &&
       load_le32(&bytes[end - kZip64LocatorSize]) == kZip64LocatorSignature) ||
      disk == 0xFFFF || total_entries == 0xFFFF || directory_size == 0xFFFFFFFF ||
      directory_offset == 0xFFFFFFFF)
    return unsupported("zip64 archive");
  if (disk != 0 || directory_disk != 0 || disk_entries != total_entries)
    return unsupported("archive split over disks");
  // Comparing by subtraction avoids overflow in a 32-bit sum. With end at 1000 and the offset at
  // 900, a size of 100 passes and 101 fails.
  if (directory_offset > end || directory_size > end - directory_offset)
    return malformed("central directory outside the archive");

  std::vector<ZipEntry> entries;
  entries.reserve(total_entries);
  size_t at = directory_offset;
  const size_t directory_end = size_t{directory_offset} + directory_size;
  for (uint32_t i = 0; i < total_entries; i++) {
    // at never passes directory_end, because the lengths are checked before it advances, so this
    // subtraction cannot wrap.
    if (directory_end - at < kDirectoryEntrySize || load_le32(&bytes[at]) != kDirectorySignature)
      return malformed("central directory entry " + std::to_string(i));
    const unsigned char *d = &bytes[at];
    const size_t name_length = load_le16(d + 28), extra_length = load_le16(d + 30),
                 comment_length = load_le16(d + 32);
    if (directory_end - at - kDirectoryEntrySize < name_length + extra_length + comment_length)
      return malformed("central directory entry " + std::to_string(i));
    ZipEntry entry;
    entry.name.assign(reinterpret_cast<const char *>(d + kDirectoryEntrySize), name_length);
    entry.flags = load_le16(d + 8);
    entry.method = load_le16(d + 10);
    entry.crc32 = load_le32(d + 16);
    entry.compressed_size = load_le32(d + 20);
    entry.size = load_le32(d + 24);
    entry.local_header_offset = load_le32(d + 42);
    if (entry.compressed_size == 0xFFFFFFFF || entry.size == 0xFFFFFFFF ||
        entry.local_header_offset == 0xFFFFFFFF ||
        has_zip64_extra(d + kDirectoryEntrySize + name_length, extra_length))
      return unsupported("zip64 entry " + entry.name);
    // read() subtracts this offset from directory_offset_ and needs this bound to keep the result
    // from wrapping.
    if (entry.local_header_offset > directory_offset)
      return malformed("entry " + entry.name + " outside the archive");
    entries.push_back(std::move(entry));
    at += kDirectoryEntrySize + name_length + extra_length + comment_length;
  }

  // Sorting indices leaves entries in directory order: names b, a, c give 1, 0, 2. Equal names end
  // up adjacent, so comparing neighbours finds every duplicate.
  std::vector<size_t> by_name(entries.size());
  for (size_t i = 0; i < by_name.size(); i++) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(),
            [&](size_t a, size_t b) { return entries[a].name < entries[b].name; });
  for (size_t i = 1; i < by_name.size(); i++)
    if (entries[by_name[i]].name == entries[by_name[i - 1]].name)
      return malformed("entry " + entries[by_name[i]].name + " given twice");

  // Members are filled only after every check has passed. The indices in by_name_ stay valid
  // because the entries move as a whole.
  bytes_ = std::move(bytes);
  entries_ = std::move(entries);
  by_name_ = std::move(by_name);
  directory_offset_ = directory_offset;
  return Status();
}

const ZipEntry *ZipArchive::find(std::string_view name) const {
  // lower_bound yields the first name not less than the one sought, which may be a different name
  // or the end, hence the test for equality.
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [&](size_t i, std::string_view n) { return entries_[i].name < n; });
  return it != by_name_.end() && entries_[*it].name == name ? &entries_[*it] : nullptr;
}

Status ZipArchive::read(const ZipEntry &entry, size_t max_size, std::string *content) const {
  content->clear();
  const std::string &name = entry.name;
  if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption))
    return unsupported("entry " + name + " is encrypted");
  if (entry.method != kMethodStored && entry.method != kMethodDeflated)
    return unsupported("entry " + name + " compressed by method " + std::to_string(entry.method));
  // Tested before the buffer is allocated, so max_size also limits the memory that a size recorded
  // in the directory can claim.
  if (entry.size > max_size) return Status::error(StatusCode::kTooLarge, 0, "entry " + name);

  // The local header repeats the name; its extra field may differ from the
  // directory's.  The content must end before the directory starts.
  const size_t offset = entry.local_header_offset;
  if (directory_offset_ - offset < kLocalHeaderSize ||
      load_le32(&bytes_[offset]) != kLocalSignature)
    return malformed("entry " + name + ": no local header");
  const unsigned char *l = &bytes_[offset];
  const size_t name_length = load_le16(l + 26), extra_length = load_le16(l + 28);
  const size_t data_offset = offset + kLocalHeaderSize + name_length + extra_length;
  // The first test keeps the subtraction in the second from wrapping, and also puts the local name
  // within the buffer before it is compared below.
  if (data_offset > directory_offset_ || entry.compressed_size > directory_offset_ - data_offset)
    return malformed("entry " + name + " outside the archive");
  if (std::string_view(reinterpret_cast<const char *>(l + kLocalHeaderSize), name_length) != name)
    return malformed("entry " + name + ": local header of another name");
  // The bounds check covered compressed_size bytes, but the stored copy reads entry.size of them,
  // so the two must agree.
  if (entry.method == kMethodStored && entry.compressed_size != entry.size)
    return malformed("entry " + name + ": stored with two sizes");

  const unsigned char *data = &bytes_[data_offset];
  try {
    content->resize(entry.size);
  } catch (const std::bad_alloc &) {
    return Status::error(StatusCode::kNoMemory, 0, "entry " + name);
  }
  if (entry.method == kMethodStored) {
    std::copy(data, data + entry.size, content->begin());
  } else {
    // The unique_ptr frees the decompressor on every return path. Passing null for the output
    // count makes libdeflate treat output shorter than the buffer as an error.
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater) return Status::error(StatusCode::kNoMemory, 0, "entry " + name);
    // The content must fill exactly the size the directory records.
    if (libdeflate_deflate_decompress(inflater.get(), data, entry.compressed_size, content->data(),
                                      content->size(), nullptr) != LIBDEFLATE_SUCCESS) {
      content->clear();
      return malformed("entry " + name + ": bad deflate stream");
    }
  }
  // Checked for stored and deflated entries alike; on a mismatch the content is cleared so the
  // caller does not receive the damaged bytes.
  if (libdeflate_crc32(0, content->data(), content->size()) != entry.crc32) {
    content->clear();
    return malformed("entry " + name + ": CRC-32 mismatch");
  }
  return Status();
}

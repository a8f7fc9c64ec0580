/*
 * Turns a region file's bytes into checked slots, and a set of new chunks into a new image of that
 * file. Loading replaces the bytes and then runs check_slots, whose payload pointers lead straight
 * into the held bytes. build_region_image relies on the resulting slot states: it copies the old
 * bytes, changes absent and present slots only, and works through the updates in slot order. The
 * name helpers accept one spelling of each coordinate and derive from it where an external chunk
 * is kept.
 */
#include "world/region_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/file_system.h"

namespace {

constexpr size_t kTimestampsOffset = kRegionSlots * 4;
constexpr size_t kChunkHeaderBytes = 5;  // the length and the compression byte

uint32_t get_u32(const std::vector<unsigned char> &bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; i++) {
    // Header bytes missing from a short file read as 0.
    unsigned char b = offset + i < bytes.size() ? bytes[offset + i] : 0;
    value = value << 8 | b;
  }
  return value;
}

void put_u32(unsigned char *out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

// Rounds up: 0 bytes take 0 sectors, 4096 take 1 and 4097 take 2.
uint64_t sectors_for(uint64_t bytes) {
  return (bytes + kSectorBytes - 1) / kSectorBytes;
}

// Parses one coordinate spelled as the game spells an int: no '+', no leading
// zeros, no "-0".  Advances *p past it.
bool parse_coordinate(const char **p, int32_t *out) {
  const char *s = *p;
  bool negative = *s == '-';
  if (negative) s++;
  if (*s < '0' || *s > '9') return false;
  if (*s == '0' && (negative || (s[1] >= '0' && s[1] <= '9'))) return false;
  int64_t value = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    value = value * 10 + (*s - '0');
    // The bound of 2147483648 lets -2147483648 through and stops a long digit string before value
    // can overflow; a positive 2147483648 is refused once the sign is applied.
    if (value > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  *p = s;
  return true;
}

}  // namespace

bool is_known_compression(uint8_t compression) {
  const uint8_t inner = compression & ~kExternalFlag;
  return inner >= kCompressionGzip && inner <= kCompressionLz4;
}

bool fits_in_region(size_t payload_size) {
  return payload_size <= kMaxChunkSectors * kSectorBytes - kChunkHeaderBytes;
}

bool external_chunk_path(const std::string &region_path, int index, std::string *path) {
  const size_t slash = region_path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = region_path.substr(name_start);
  const size_t dot = name.rfind('.');
  int32_t rx, rz;
  // The name's own last suffix is passed as the extension, so the check is of the coordinates and
  // accepts any suffix.
  if (dot == std::string::npos || !parse_region_name(name, name.c_str() + dot + 1, &rx, &rz))
    return false;
  // Wrapped as the game's own ints wrap, for regions beyond any reachable world.
  const auto cx = static_cast<int32_t>(static_cast<uint32_t>(rx) * 32 + index % 32);
  // Slot 33 of r.1.-1.mca gives cx = 32 + 1 = 33 and cz = -32 + 1 = -31.
  const auto cz = static_cast<int32_t>(static_cast<uint32_t>(rz) * 32 + index / 32);
  *path = region_path.substr(0, name_start) + "c." + std::to_string(cx) + "." + std::to_string(cz) +
          ".mcc";
  return true;
}

bool parse_region_name(const std::string &name, const char *extension, int32_t *rx, int32_t *rz) {
  // A name with a NUL inside is no file name.
  if (name.find('\0') != std::string::npos) return false;
  const char *p = name.c_str();
  int32_t x, z;
  if (std::strncmp(p, "r.", 2) != 0) return false;
  p += 2;
  if (!parse_coordinate(&p, &x) || *p++ != '.') return false;
  if (!parse_coordinate(&p, &z) || *p++ != '.') return false;
  if (std::strcmp(p, extension) != 0) return false;
  *rx = x;
  *rz = z;
  return true;
}

// slots_ has no initial values of its own; checking the empty bytes_ is what makes each slot
// absent.
RegionFile::RegionFile() {
  check_slots();
}

int count_region_chunks(const std::string &path) {
  // Without blocking, so that a FIFO in place of a region file holds up
  // nothing here; the walk reports what it is.
  unsigned char locations[kSectorBytes];
  size_t used = 0;
  FileInfo info;
  if (!file_system().read_head(path, locations, sizeof locations, &used, &info).ok()) return 0;
  int chunks = 0;
  for (size_t i = 0; i + 4 <= used; i += 4)
    chunks += (locations[i] | locations[i + 1] | locations[i + 2] | locations[i + 3]) != 0;
  return chunks;
}

Status read_whole_file(const std::string &path, uint64_t max_size,
                       std::vector<unsigned char> *bytes) {
  return file_system().read_file(path, static_cast<size_t>(std::min<uint64_t>(max_size, SIZE_MAX)),
                                 bytes);
}

Status RegionFile::load(const std::string &path) {
  std::vector<unsigned char> bytes;
  Status status = read_whole_file(path, kMaxRegionFileBytes, &bytes);
  // Runs after a failed read too: the slots are then rebuilt from empty bytes, and none keeps a
  // pointer into the former content.
  load_bytes(std::move(bytes));
  return status;
}

void RegionFile::load_bytes(std::vector<unsigned char> bytes) {
  bytes_ = std::move(bytes);
  check_slots();
}

// Works in three passes: each location alone, then the locations against each other, then the
// chunk headers. The last pass reads only slots still present, whose first byte is by then known
// to lie inside bytes_.
void RegionFile::check_slots() {
  const uint64_t file_sectors = sectors_for(bytes_.size());

  struct Claim {
    uint64_t first;
    uint64_t end;
    int index;
  };
  std::vector<Claim> claims;
  for (int i = 0; i < kRegionSlots; i++) {
    RegionSlot &s = slots_[i];
    uint32_t location = get_u32(bytes_, static_cast<size_t>(i) * 4);
    s = RegionSlot{};
    s.state = SlotState::kPresent;
    s.timestamp = get_u32(bytes_, kTimestampsOffset + static_cast<size_t>(i) * 4);
    s.sector = location >> 8;
    s.sector_count = location & 0xff;
    if (location == 0) {
      s.state = SlotState::kAbsent;
    } else if (s.sector_count == 0) {
      s.problem = "location with a sector count of 0";
    } else if (s.sector < kHeaderSectors) {
      s.problem = "location inside the header";
    } else if (s.sector + s.sector_count > file_sectors) {
      s.problem = "sectors past the end of the file";
    }
    if (s.problem != nullptr) s.state = SlotState::kBad;
    // Bad locations claim their sectors as well, so an otherwise sound slot that overlaps one also
    // turns bad; a count of 0 claims nothing.
    if (s.sector_count > 0) claims.push_back({s.sector, s.sector + s.sector_count, i});
  }

  // Sorted by first sector, a claim shares a sector with an earlier one exactly
  // when it starts before the furthest end seen so far; the claim reaching that
  // end is then one it shares with.
  std::sort(claims.begin(), claims.end(),
            [](const Claim &a, const Claim &b) { return a.first < b.first; });
  uint64_t furthest_end = 0;
  int furthest = -1;
  for (const Claim &c : claims) {
    // With claims 2-5, 3-4 and 4-6 (ends excluded), the third starts below 5, the end of the
    // first, so those two turn bad although the second sorts between them.
    if (c.first < furthest_end) {
      for (int i : {c.index, furthest}) {
        if (slots_[i].state == SlotState::kPresent) {
          slots_[i].state = SlotState::kBad;
          slots_[i].problem = "sectors shared with another chunk";
        }
      }
    }
    if (c.end > furthest_end) {
      furthest_end = c.end;
      furthest = c.index;
    }
  }

  for (RegionSlot &s : slots_) {
    if (s.state != SlotState::kPresent) continue;
    // The sectors lie in the file, so its first byte does; the rest may not.
    const size_t start = s.sector * kSectorBytes;
    const size_t available = bytes_.size() - start;
    if (available < kChunkHeaderBytes) {
      s.problem = "chunk header past the end of the file";
    } else {
      // Held in 64 bits so that adding 4 to a length near 2^32 does not wrap past the checks
      // below. The 4 is the length field itself: one sector takes a length of up to 4092.
      const uint64_t length = get_u32(bytes_, start);
      const uint8_t compression = bytes_[start + 4];
      if (length == 0) {
        s.problem = "chunk length of 0";
      } else if (length + 4 > uint64_t{s.sector_count} * kSectorBytes) {
        s.problem = "chunk length larger than its sectors";
      } else if (length + 4 > available) {
        s.problem = "chunk length past the end of the file";
      } else {
        s.compression = compression;
        if (is_known_compression(compression)) {
          s.payload = bytes_.data() + start + kChunkHeaderBytes;
          s.payload_size = static_cast<size_t>(length - 1);
        } else {
          s.state = SlotState::kUnsupported;
        }
      }
    }
    if (s.problem != nullptr) s.state = SlotState::kBad;
  }
}

std::vector<unsigned char> build_region_image(const RegionFile &old,
                                              std::vector<ChunkUpdate> updates,
                                              std::vector<int> *refused) {
  const std::vector<unsigned char> &old_bytes = old.bytes();
  // Ends up past the file and past every claimed sector, so an appended chunk cannot land in
  // sectors that even a bad location names. For a file of 10 sectors with a bad location claiming
  // sectors 20 and 21, end is 22 while the image starts out with 10 sectors.
  uint64_t end = std::max<uint64_t>(kHeaderSectors, sectors_for(old_bytes.size()));
  for (int i = 0; i < kRegionSlots; i++) {
    const RegionSlot &s = old.slot(i);
    if (s.sector_count > 0) end = std::max<uint64_t>(end, uint64_t{s.sector} + s.sector_count);
  }

  std::vector<unsigned char> image(
      std::max<uint64_t>(kHeaderSectors, sectors_for(old_bytes.size())) * kSectorBytes);
  std::copy(old_bytes.begin(), old_bytes.end(), image.begin());

  // Sorting brings duplicates together, so comparing with the previous index finds them; stability
  // makes the first one given the one that counts.
  std::stable_sort(updates.begin(), updates.end(),
                   [](const ChunkUpdate &a, const ChunkUpdate &b) { return a.index < b.index; });
  auto refuse = [refused](int index) {
    if (refused != nullptr) refused->push_back(index);
  };
  int previous = -1;
  for (const ChunkUpdate &u : updates) {
    if (u.index < 0 || u.index >= kRegionSlots || u.index == previous) {
      refuse(u.index);
      continue;
    }
    // Set before the slot is judged, so a second update of a slot is refused even when the first
    // was.
    previous = u.index;
    const SlotState state = old.slot(u.index).state;
    if (state == SlotState::kBad || state == SlotState::kUnsupported ||
        !fits_in_region(u.payload_size)) {
      refuse(u.index);
      continue;
    }
    const RegionSlot &s = old.slot(u.index);
    const uint64_t needed = sectors_for(kChunkHeaderBytes + u.payload_size);
    uint64_t first;
    if (s.state == SlotState::kPresent && needed <= s.sector_count) {
      first = s.sector;
    } else if (end + needed <= kMaxRegionSectors) {
      first = end;
      end += needed;
      // Zero-fills any gap before the new chunk and may move the buffer, so out is taken from
      // image only afterwards.
      image.resize(end * kSectorBytes);
    } else {
      refuse(u.index);
      continue;
    }
    if (s.state == SlotState::kPresent) {
      // Clears the old sectors before anything is written, as the new chunk may reuse the first of
      // them.
      std::fill_n(image.begin() + s.sector * kSectorBytes, s.sector_count * kSectorBytes, 0);
    }
    unsigned char *out = image.data() + first * kSectorBytes;
    put_u32(out, static_cast<uint32_t>(u.payload_size + 1));
    out[4] = u.compression;
    // An external stub may come with a null payload, which memcpy must not be given even for 0
    // bytes.
    if (u.payload_size > 0) std::memcpy(out + kChunkHeaderBytes, u.payload, u.payload_size);
    // Sector 7 with a count of 2 is stored as 7 << 8 | 2 = 0x702. The count stays within the low
    // byte because fits_in_region limits it to 255.
    put_u32(image.data() + static_cast<size_t>(u.index) * 4,
            static_cast<uint32_t>(first << 8 | needed));
    put_u32(image.data() + kTimestampsOffset + static_cast<size_t>(u.index) * 4, u.timestamp);
  }
  return image;
}

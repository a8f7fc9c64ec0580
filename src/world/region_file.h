// region_file.h -- region files as containers: which chunk slots hold what
// bytes where, and the image of the file rewritten with new chunks.
//
// A region file "r.<RX>.<RZ>.<ext>" holds the 32 x 32 chunks (cx, cz) with
// cx >> 5 == RX and cz >> 5 == RZ, in slot (cx & 31) + 32 * (cz & 31).  It is
// made of 4 KiB sectors.  The first two form the header: 1024 big-endian
// locations (first sector << 8 | number of sectors; 0 = no chunk), then 1024
// big-endian timestamps (seconds since 1970).  A chunk's first sector starts
// with a big-endian length L that counts the compression byte which follows
// it, then come the L - 1 bytes of the compressed document.  The compression
// byte is 1 (gzip), 2 (zlib), 3 (none) or 4 (LZ4 block stream), with 0x80
// added for a chunk too large for the region: its document is then in a file
// of its own beside the region file, "c.<CX>.<CZ>.mcc" (absolute chunk
// coordinates), holding the compressed bytes alone, and the region keeps a
// stub of one sector, normally of length 1.
//
// This unit knows nothing of what the compressed bytes hold, and writes no
// file: the caller stores the image build_region_image returns.
#ifndef CHUNKEDIT_REGION_FILE_H_
#define CHUNKEDIT_REGION_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

inline constexpr int kRegionSlots = 1024;
inline constexpr size_t kSectorBytes = 4096;
inline constexpr uint32_t kHeaderSectors = 2;
// A location counts at most this many sectors; the game stores a larger
// chunk in an external file, or (before 1.15) not at all.
inline constexpr uint32_t kMaxChunkSectors = 255;
// Room for every slot at its largest after the header.  A rewritten region
// never grows past it, so that a hostile location far beyond the end of the
// file cannot make an image of many gigabytes.
inline constexpr uint32_t kMaxRegionSectors = kHeaderSectors + kRegionSlots * kMaxChunkSectors;

// Compression bytes.
inline constexpr uint8_t kCompressionGzip = 1;
inline constexpr uint8_t kCompressionZlib = 2;
inline constexpr uint8_t kCompressionNone = 3;
inline constexpr uint8_t kCompressionLz4 = 4;
inline constexpr uint8_t kExternalFlag = 0x80;  // added to one of the above

// True for the compression bytes this unit reads: 1 to 4, with or without
// kExternalFlag.
bool is_known_compression(uint8_t compression);

// True when a chunk of payload_size compressed bytes, with its length and
// compression byte, fits in fewer than 256 sectors, which is all a location
// can count.
bool fits_in_region(size_t payload_size);

// The path of the external file of the chunk in slot index of the region file
// at region_path: "c.<CX>.<CZ>.mcc" in the same directory.  False, leaving
// *path alone, when the file's name is no region file name "r.<RX>.<RZ>.<ext>".
bool external_chunk_path(const std::string &region_path, int index, std::string *path);

// True when name is exactly "r.<RX>.<RZ>.<extension>" (extension without its
// dot, for example "mca") with RX and RZ written as the game writes them:
// decimal int32, an optional '-', no '+', no leading zeros, no "-0".  Any
// other spelling names a file the game never opens.  Fills *rx and *rz only
// when true.
bool parse_region_name(const std::string &name, const char *extension, int32_t *rx, int32_t *rz);

// The largest region file its locations can address: a chunk's first sector
// is a 24-bit number, and it counts at most kMaxChunkSectors sectors.
inline constexpr uint64_t kMaxRegionFileBytes =
    (uint64_t{0xFFFFFF} + kMaxChunkSectors) * kSectorBytes;
// The largest external chunk file the game writes: it gathers a chunk's
// compressed bytes behind their length and compression byte in one Java byte
// array, which holds at most 2^31 - 1 bytes, and stores them without those
// five.
inline constexpr uint64_t kMaxExternalChunkBytes = uint64_t{INT32_MAX} - 5;

// Reads the whole file at path, of at most max_size bytes, with open and read
// into *bytes.  Only a regular file is opened for reading, and without
// waiting for a writer, so that a FIFO or a device in its place cannot stall
// or flood the run.  Fails with EISDIR for a directory; kNotRegular for
// anything else that is no regular file; kTooLarge (no errno) for a file of
// more than max_size bytes, found before any of it is read into memory;
// kNoMemory when it does not fit in memory; or the errno of the failed call.
// *bytes is empty unless it succeeds.
Status read_whole_file(const std::string &path, uint64_t max_size,
                       std::vector<unsigned char> *bytes);

// The chunks the region file at path holds by its header alone: the slots
// whose location is not 0, as RegionFile::load finds them present (sound or
// not).  Reads the first 4 KiB and nothing else; a file that is not a regular
// file, or cannot be read, counts 0.
int count_region_chunks(const std::string &path);

enum class SlotState {
  kAbsent,       // location 0: the slot holds no chunk
  kPresent,      // a chunk whose bytes are all in the file and claimed by no other slot
  kBad,          // a location or chunk header that cannot be trusted; see problem
  kUnsupported,  // as kPresent, but with a compression byte this unit does not read
};

struct RegionSlot {
  SlotState state;
  uint8_t compression;           // kPresent, kUnsupported: the compression byte
  const unsigned char *payload;  // kPresent: the L - 1 bytes after it, inside bytes()
  size_t payload_size;           // kPresent: L - 1 (for an external chunk, its stub's)
  uint32_t timestamp;            // the header's timestamp, for every state
  const char *problem;           // kBad: why, for a message (a static string); else null
  uint32_t sector;               // from the location: the chunk's first sector
  uint32_t sector_count;         // from the location: how many sectors it claims
};

// One region file's bytes as loaded, and every slot checked against them.
// A slot is kBad when its location lies (partly) inside the header, has a
// sector count of 0, or reaches past the end of the file rounded up to a whole
// sector (the game pads a short last sector); when it shares any sector with
// another slot's location (both are bad, whatever their content, as one of
// the two locations is wrong and which one cannot be told); or when its chunk
// has a length of 0, or a length that does not fit its sectors or the bytes
// the file holds.  A sound slot whose compression byte is not known (127, the
// game's custom compression, among them) is kUnsupported.  Header bytes
// missing from a file shorter than 8 KiB read as 0: an empty file holds no
// chunk.
//
// The payloads point into bytes(): they stay valid while the object lives and
// is not loaded again.  Moving the object keeps them valid; copying is not
// offered.
class RegionFile {
 public:
  RegionFile();
  RegionFile(const RegionFile &) = delete;
  RegionFile &operator=(const RegionFile &) = delete;
  RegionFile(RegionFile &&) = default;
  RegionFile &operator=(RegionFile &&) = default;

  // Reads the whole file at path as read_whole_file does, with a limit of
  // kMaxRegionFileBytes, and fails as it does; after a failure the object
  // holds an empty file, in which every slot is absent.
  Status load(const std::string &path);

  // Takes bytes over as the file's content, checked as load does.
  void load_bytes(std::vector<unsigned char> bytes);

  // index: 0 to kRegionSlots - 1.
  const RegionSlot &slot(int index) const { return slots_[index]; }

  // The file's bytes as read.
  const std::vector<unsigned char> &bytes() const { return bytes_; }

 private:
  void check_slots();

  std::vector<unsigned char> bytes_;
  std::array<RegionSlot, kRegionSlots> slots_;
};

struct ChunkUpdate {
  int index;                     // slot, 0 to kRegionSlots - 1
  const unsigned char *payload;  // the compressed document, copied into the image
  size_t payload_size;
  uint8_t compression;  // stored as the chunk's compression byte
  uint32_t timestamp;   // stored as the slot's timestamp
};
// A chunk whose payload the caller stores in its external file is an update
// with no payload and kExternalFlag in its compression: the slot gets the
// one-sector stub [length 1][compression].

// The image of old's file with the chunks of updates stored, padded with zeros
// to a whole number of sectors (and to the whole header when the file was
// shorter).
//
// Every slot not updated keeps its header entries and the exact bytes of its
// sectors, bad and unsupported slots included: their sectors are neither
// overwritten nor given to another chunk.  An updated chunk stays at its first sector when it fits
// the sectors it had, else it goes to the end: after the old file's end
// rounded up to a sector and after every sector any location claims, bad ones
// included.  Chunks moved or added at the end are placed in the order of their
// slots.  An updated chunk's location counts just the sectors it needs; the
// sectors it no longer uses are zeroed.  An update of an absent slot adds the
// chunk at the end.
//
// An update is not applied, its slot keeping what it had, and its index is
// appended to *refused (which may be null; indexes in slot order), when it
// would need 256 sectors or more, when it would have to reach past
// kMaxRegionSectors, when its slot is bad, unsupported or out of range, or
// when an earlier update names the same slot.
std::vector<unsigned char> build_region_image(const RegionFile &old,
                                              std::vector<ChunkUpdate> updates,
                                              std::vector<int> *refused);

#endif  // CHUNKEDIT_REGION_FILE_H_

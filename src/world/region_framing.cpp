/*
 * Turns a stored chunk into bytes and a framing that the NBT parser takes. frame_chunk fetches the
 * document from its external file when the flag asks for it, then unpacks LZ4 itself and leaves
 * gzip and zlib to the parser. The result points into the caller's payload or into a buffer of the
 * FramedChunk, so it is valid only as long as that memory is.
 */
#include "world/region_framing.h"

#include <lz4.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "world/region_file.h"

namespace {

constexpr unsigned char kMagic[8] = {'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k'};
constexpr size_t kBlockHeaderBytes = sizeof kMagic + 1 + 3 * 4;
constexpr int kMethodStored = 0x10;
constexpr int kMethodLz4 = 0x20;
constexpr int kMinBlockLog = 10;
constexpr uint32_t kChecksumSeed = 0x9747b28c;
constexpr uint32_t kChecksumMask = 0x0FFFFFFF;

nbt_framing framing_of(uint8_t inner) {
  switch (inner) {
    case kCompressionGzip:
      return NBT_FRAMING_GZIP;
    case kCompressionZlib:
      return NBT_FRAMING_ZLIB;
    // LZ4 lands here too, as frame_chunk has already unpacked it to plain bytes.
    default:
      return NBT_FRAMING_PLAIN;
  }
}

}  // namespace

bool decode_lz4_block_stream(const unsigned char *data, size_t size,
                             std::vector<unsigned char> *out) {
  size_t pos = 0;
  for (;;) {
    if (size - pos < kBlockHeaderBytes) return false;
    const unsigned char *header = data + pos;
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
    const int method = header[8] & 0xF0;
    // A low nibble of 6 allows blocks of 1 << 16 = 65536 bytes; the limit bounds how far one
    // header can grow out.
    const int64_t cap = int64_t{1} << (kMinBlockLog + (header[8] & 0x0F));
    // Read as signed, so lengths above 2^31 - 1 turn negative and are refused below.
    const auto stored = static_cast<int32_t>(load_le32(header + 9));
    const auto original = static_cast<int32_t>(load_le32(header + 13));
    const uint32_t checksum = load_le32(header + 17);
    pos += kBlockHeaderBytes;
    if (method != kMethodStored && method != kMethodLz4) return false;
    if (stored < 0 || original < 0 || original > cap || (stored == 0) != (original == 0) ||
        (method == kMethodStored && stored != original))
      return false;
    // A block with both lengths 0 ends the stream, and what follows it is not examined; data that
    // runs out without one fails the header size test above.
    if (original == 0) return checksum == 0;
    if (static_cast<size_t>(stored) > size - pos) return false;

    const size_t start = out->size();
    out->resize(start + static_cast<size_t>(original));
    // Taken after the resize, which may move the buffer.
    unsigned char *block = out->data() + start;
    if (method == kMethodStored) {
      std::memcpy(block, data + pos, static_cast<size_t>(stored));
    } else if (LZ4_decompress_safe(reinterpret_cast<const char *>(data + pos),
                                   reinterpret_cast<char *>(block), stored, original) != original) {
      return false;
    }
    if ((XXH32(block, static_cast<size_t>(original), kChecksumSeed) & kChecksumMask) != checksum)
      return false;
    pos += static_cast<size_t>(stored);
  }
}

Status frame_chunk(uint8_t compression, const unsigned char *payload, size_t size,
                   const std::string &external_path, FramedChunk *out) {
  out->data = nullptr;
  out->size = 0;
  if (!is_known_compression(compression)) return Status::error(StatusCode::kUnsupported, 0);
  const uint8_t inner = compression & ~kExternalFlag;
  try {
    if (compression & kExternalFlag) {
      if (Status read = read_whole_file(external_path, kMaxExternalChunkBytes, &out->external);
          !read.ok())
        return read;
      // From here on the external bytes stand in for the region's stub.
      payload = out->external.data();
      size = out->external.size();
    }
    if (inner == kCompressionLz4) {
      out->decoded.clear();
      if (!decode_lz4_block_stream(payload, size, &out->decoded))
        return Status::error(StatusCode::kMalformed, 0);
      payload = out->decoded.data();
      size = out->decoded.size();
    }
  } catch (const std::bad_alloc &) {
    return Status::from_errno(ENOMEM, external_path);
  }
  out->data = payload;
  out->size = size;
  out->framing = framing_of(inner);
  return Status();
}

// framing.cpp -- gzip and zlib framings of whole documents held in memory.
//
// Documents are small and held whole, so they are compressed and inflated in
// one call each with libdeflate, which does this several times faster than a
// streaming inflater.  Each thread keeps its compressor, decompressor and
// output buffer from one document to the next.
#include <errno.h>
#include <libdeflate.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "base/thread_cache.h"
#include "nbt/internal.h"

namespace nbt_internal {

namespace {

// Level 6 (the game's) makes the game's chunks about 2% larger than zlib's
// default level does, in half its time or less.  Level 7 would make them
// smaller than zlib's but take half as long again, most of what there is to
// gain.
std::atomic<int> compression_level{NBT_DEFAULT_COMPRESSION_LEVEL};

constexpr size_t kFirstGuess = 64 * 1024;
constexpr size_t kMaxGuess = 64 << 20;
// Deflate shrinks data at most about this many times.
constexpr size_t kMaxRatio = 1032;

// What a thread keeps between documents.
struct Codecs {
  libdeflate_compressor *compressor = nullptr;
  int level = 0;  // of compressor
  libdeflate_decompressor *decompressor = nullptr;
  Buffer compressed;
  Buffer inflated;

  Codecs() = default;
  Codecs(const Codecs &) = delete;
  Codecs &operator=(const Codecs &) = delete;
  ~Codecs() {
    libdeflate_free_compressor(compressor);
    libdeflate_free_decompressor(decompressor);
  }
};

// A first size for the inflated document.  A gzip member ends with the
// uncompressed size; a zlib stream does not tell, and chunks shrink some
// twenty to sixty times.  Either guess is kept within what deflate can reach
// from this input, and a wrong guess only costs inflating again into a
// buffer twice as large.
size_t inflated_size_guess(const unsigned char *in, size_t size, nbt_framing framing) {
  size_t guess = size * 64;
  if (framing == NBT_FRAMING_GZIP) {
    guess = 0;
    if (size >= 4) {
      const unsigned char *isize = in + size - 4;
      guess = isize[0] | isize[1] << 8 | isize[2] << 16 | static_cast<size_t>(isize[3]) << 24;
    }
  }
  return std::max(std::min({guess, size * kMaxRatio, kMaxGuess}), kFirstGuess);
}

// True when the gzip member at m has a header checksum (flag FHCRC) that does
// not match its header.  libdeflate skips that checksum; zlib checks it, and
// so does this reader.  A header cut short is left for libdeflate to refuse.
bool header_checksum_wrong(const unsigned char *m, size_t size) {
  constexpr unsigned char kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10;
  if (size < 10 || (m[3] & kHeaderCrc) == 0) return false;
  size_t at = 10;
  if (m[3] & kExtra) {
    if (size - at < 2) return false;
    at += 2 + (m[at] | m[at + 1] << 8);
  }
  for (unsigned char field : {kName, kComment}) {
    if ((m[3] & field) == 0 || at >= size) continue;
    const void *end = memchr(m + at, 0, size - at);
    if (end == nullptr) return false;
    at = static_cast<size_t>(static_cast<const unsigned char *>(end) - m) + 1;
  }
  if (at > size || size - at < 2) return false;
  const uint32_t stored = m[at] | m[at + 1] << 8;
  return (libdeflate_crc32(0, m, at) & 0xFFFF) != stored;
}

}  // namespace

bool has_gzip_signature(const unsigned char *data, size_t size) {
  return size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// Gzip data may hold several members, each with its checksum and length, and
// anything after the last member is ignored, as zlib's own file reader does.
// A zlib stream is one, and anything after its checksum is ignored.  A stream
// cut short or damaged anywhere is NBT_EGZ.
int inflate_whole(const unsigned char *in, size_t size, nbt_framing framing,
                  const unsigned char **out, size_t *out_size) {
  *out = nullptr;
  *out_size = 0;
  Codecs &codecs = thread_cache<Codecs>();
  if (codecs.decompressor == nullptr) codecs.decompressor = libdeflate_alloc_decompressor();
  if (codecs.decompressor == nullptr) return NBT_EMEM;
  Buffer &inflated = codecs.inflated;
  const size_t guess = inflated_size_guess(in, size, framing);
  if (inflated.capacity() > kMaxKeptBuffer && guess <= kMaxKeptBuffer)
    inflated.adopt(nullptr, 0, 0);
  inflated.set_size(0);
  if (!inflated.reserve(guess)) return NBT_EMEM;
  size_t at = 0;
  for (;;) {
    const unsigned char *member = in + at;
    const size_t left = size - at;
    size_t used = 0, produced = 0;
    libdeflate_result r = LIBDEFLATE_BAD_DATA;
    if (framing == NBT_FRAMING_ZLIB) {
      r = libdeflate_zlib_decompress_ex(codecs.decompressor, member, left,
                                        inflated.data() + inflated.size(),
                                        inflated.capacity() - inflated.size(), &used, &produced);
    } else if (!header_checksum_wrong(member, left)) {
      r = libdeflate_gzip_decompress_ex(codecs.decompressor, member, left,
                                        inflated.data() + inflated.size(),
                                        inflated.capacity() - inflated.size(), &used, &produced);
    }
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
      // The member is inflated again from its start into the larger buffer.
      if (!inflated.reserve(inflated.capacity() * 2)) return NBT_EMEM;
      continue;
    }
    if (r != LIBDEFLATE_SUCCESS) {
      errno = 0;
      return NBT_EGZ;  // damaged data, the wrong framing, or the input ended inside a stream
    }
    inflated.set_size(inflated.size() + produced);
    at += used;
    if (framing != NBT_FRAMING_GZIP || !has_gzip_signature(in + at, size - at)) break;
  }
  *out = inflated.data();
  *out_size = inflated.size();
  return NBT_OK;
}

int deflate_whole(const unsigned char *in, size_t size, nbt_framing framing,
                  const unsigned char **out, size_t *out_size) {
  *out = nullptr;
  *out_size = 0;
  const int level = compression_level.load(std::memory_order_relaxed);
  Codecs &codecs = thread_cache<Codecs>();
  if (codecs.compressor != nullptr && codecs.level != level) {
    libdeflate_free_compressor(codecs.compressor);
    codecs.compressor = nullptr;
  }
  if (codecs.compressor == nullptr) {
    codecs.compressor = libdeflate_alloc_compressor(level);
    codecs.level = level;
  }
  if (codecs.compressor == nullptr) return NBT_EMEM;
  const bool gzip = framing == NBT_FRAMING_GZIP;
  // Room for the worst case lets one call compress everything.
  const size_t bound = gzip ? libdeflate_gzip_compress_bound(codecs.compressor, size)
                            : libdeflate_zlib_compress_bound(codecs.compressor, size);
  if (codecs.compressed.capacity() > kMaxKeptBuffer && bound <= kMaxKeptBuffer)
    codecs.compressed.adopt(nullptr, 0, 0);
  if (!codecs.compressed.reserve(bound)) return NBT_EMEM;
  const size_t produced =
      gzip ? libdeflate_gzip_compress(codecs.compressor, in, size, codecs.compressed.data(), bound)
           : libdeflate_zlib_compress(codecs.compressor, in, size, codecs.compressed.data(), bound);
  if (produced == 0) return NBT_EMEM;
  *out = codecs.compressed.data();
  *out_size = produced;
  return NBT_OK;
}

}  // namespace nbt_internal

extern "C" int nbt_set_compression_level(int level) {
  if (level < NBT_MIN_COMPRESSION_LEVEL || level > NBT_MAX_COMPRESSION_LEVEL) return NBT_ERR;
  nbt_internal::compression_level.store(level, std::memory_order_relaxed);
  return NBT_OK;
}

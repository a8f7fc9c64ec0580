// framing.cpp -- gzip and zlib framings of whole documents held in memory.
#include <errno.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "nbt/internal.h"

namespace nbt_internal {

namespace {

constexpr size_t kFirstGuess = 64 * 1024;
constexpr size_t kMaxGuess = 64 << 20;
// Deflate shrinks data at most about this many times.
constexpr size_t kMaxRatio = 1032;

// zlib's window bits for a framing: a zlib header, or a gzip one.
int window_bits(nbt_framing framing) {
  return framing == NBT_FRAMING_GZIP ? 15 + 16 : 15;
}

// A first size for the inflated document.  A gzip member ends with the
// uncompressed size; a zlib stream does not tell, and chunks shrink some
// twenty to forty times.  Either guess is kept within what deflate can reach
// from this input, and a wrong guess only costs growing the buffer.
size_t inflated_size_guess(const unsigned char *in, size_t size, nbt_framing framing) {
  size_t guess = size * 32;
  if (framing == NBT_FRAMING_GZIP) {
    guess = 0;
    if (size >= 4) {
      const unsigned char *isize = in + size - 4;
      guess = isize[0] | isize[1] << 8 | isize[2] << 16 | static_cast<size_t>(isize[3]) << 24;
    }
    guess += 1;
  }
  return std::max(std::min({guess, size * kMaxRatio, kMaxGuess}), kFirstGuess);
}

}  // namespace

bool has_gzip_signature(const unsigned char *data, size_t size) {
  return size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// Gzip data may hold several members, each with its checksum and length, and
// anything after the last member is ignored, as zlib's own file reader does.
// A zlib stream is one, and anything after its checksum is ignored.  A stream
// cut short or damaged anywhere is NBT_EGZ.
int inflate_whole(const unsigned char *in, size_t size, nbt_framing framing, Buffer *out) {
  if (size > UINT_MAX) return NBT_EMEM;
  z_stream zs{};
  if (inflateInit2(&zs, window_bits(framing)) != Z_OK) return NBT_EMEM;
  zs.next_in = const_cast<unsigned char *>(in);
  zs.avail_in = static_cast<uInt>(size);
  if (!out->reserve(inflated_size_guess(in, size, framing))) {
    inflateEnd(&zs);
    return NBT_EMEM;
  }
  int rc = NBT_OK;
  for (;;) {
    if (out->size() == out->capacity() && !out->reserve(out->capacity() * 2)) {
      rc = NBT_EMEM;
      break;
    }
    zs.next_out = out->data() + out->size();
    zs.avail_out = static_cast<uInt>(std::min<size_t>(out->capacity() - out->size(), UINT_MAX));
    uInt before = zs.avail_out;
    int z = inflate(&zs, Z_NO_FLUSH);
    out->set_size(out->size() + (before - zs.avail_out));
    if (z == Z_STREAM_END) {
      if (framing != NBT_FRAMING_GZIP || !has_gzip_signature(zs.next_in, zs.avail_in)) break;
      inflateReset(&zs);
      continue;
    }
    if (z == Z_MEM_ERROR) {
      rc = NBT_EMEM;
      break;
    }
    if (z != Z_OK && !(z == Z_BUF_ERROR && zs.avail_out == 0)) {
      errno = 0;
      rc = NBT_EGZ;  // damaged data, the wrong framing, or the input ended inside a stream
      break;
    }
  }
  inflateEnd(&zs);
  return rc;
}

int deflate_whole(const unsigned char *in, size_t size, nbt_framing framing, unsigned char **out,
                  size_t *out_size) {
  *out = nullptr;
  *out_size = 0;
  if (size > UINT_MAX) return NBT_EMEM;
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits(framing), 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return NBT_EMEM;
  // Room for the worst case lets one call compress everything.
  const uLong bound = deflateBound(&zs, static_cast<uLong>(size));
  auto *block = static_cast<unsigned char *>(malloc(bound));
  if (block == nullptr) {
    deflateEnd(&zs);
    return NBT_EMEM;
  }
  zs.next_in = const_cast<unsigned char *>(in);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = block;
  zs.avail_out = static_cast<uInt>(bound);
  const int z = deflate(&zs, Z_FINISH);
  const size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (z != Z_STREAM_END) {
    free(block);
    return NBT_EMEM;
  }
  // The block is far larger than the compressed data; batches hold many.
  auto *fitted = static_cast<unsigned char *>(realloc(block, produced));
  *out = fitted != nullptr ? fitted : block;
  *out_size = produced;
  return NBT_OK;
}

}  // namespace nbt_internal

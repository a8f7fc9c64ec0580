// framing.cpp -- compressed framings of whole documents held in memory.
#include <errno.h>

#include <algorithm>
#include <climits>

#include "nbt/internal.h"

namespace nbt_internal {

bool has_gzip_signature(const unsigned char *data, size_t size) {
  return size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// Inflates the gzip members at the start of in[0..size), checking each member's
// checksum and length; anything after the last member is ignored, as zlib's
// own file reader does.  A stream cut short or damaged anywhere is NBT_EGZ.
int gunzip(const unsigned char *in, size_t size, Buffer *out) {
  constexpr size_t kMaxGuess = 64 << 20;
  if (size > UINT_MAX) return NBT_EMEM;
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return NBT_EMEM;
  zs.next_in = const_cast<unsigned char *>(in);
  zs.avail_in = static_cast<uInt>(size);
  // A gzip file ends with the uncompressed size; taking it as a first guess
  // (within what deflate can reach from this input) saves growing the buffer.
  size_t guess = 0;
  if (size >= 4) {
    const unsigned char *isize = in + size - 4;
    guess = isize[0] | isize[1] << 8 | isize[2] << 16 | static_cast<size_t>(isize[3]) << 24;
  }
  const size_t kFirst = 64 * 1024;
  guess = std::min({guess + 1, size * 1032, kMaxGuess});
  if (!out->reserve(std::max(guess, kFirst))) {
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
      if (!has_gzip_signature(zs.next_in, zs.avail_in)) break;
      inflateReset(&zs);
      continue;
    }
    if (z == Z_MEM_ERROR) {
      rc = NBT_EMEM;
      break;
    }
    if (z != Z_OK && !(z == Z_BUF_ERROR && zs.avail_out == 0)) {
      errno = 0;
      rc = NBT_EGZ;  // damaged data, or the input ended inside a member
      break;
    }
  }
  inflateEnd(&zs);
  return rc;
}

}  // namespace nbt_internal

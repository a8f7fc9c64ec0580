/*
 * Builds framed LZ4 streams in memory. lz4_stream cuts the content into pieces, has lz4_block
 * compress and frame each, and closes with lz4_end_block. A block carries its own sizes and
 * checksum, so joining blocks is plain concatenation; empty content gives the end block alone.
 */
#include "lz4_stream.h"

#include <lz4.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {

void put_le32(Bytes *out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

Bytes magic() {
  return {'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k'};
}

}  // namespace

Bytes lz4_block(const unsigned char *data, size_t n, Lz4Method method, int level) {
  Bytes stored(data, data + n);
  if (method == Lz4Method::kCompressed) {
    // The worst-case bound leaves room for data that grows under compression; the unused tail is
    // cut off below.
    stored.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
    const int size = LZ4_compress_default(reinterpret_cast<const char *>(data),
                                          reinterpret_cast<char *>(stored.data()),
                                          static_cast<int>(n), static_cast<int>(stored.size()));
    if (size <= 0) throw std::runtime_error("LZ4_compress_default failed");
    stored.resize(static_cast<size_t>(size));
  }
  Bytes out = magic();
  // The level shares the byte with the method, so it must stay below 16: 0x20 | 6 gives 0x26.
  out.push_back(static_cast<unsigned char>(static_cast<int>(method) | level));
  put_le32(&out, static_cast<uint32_t>(stored.size()));
  put_le32(&out, static_cast<uint32_t>(n));
  // The checksum covers the uncompressed bytes, whichever method stored them.
  put_le32(&out, XXH32(data, n, 0x9747b28c) & 0x0FFFFFFF);
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

Bytes lz4_end_block() {
  Bytes out = magic();
  out.push_back(static_cast<unsigned char>(Lz4Method::kStored));
  // Stored size, size and checksum, four zero bytes each.
  out.resize(out.size() + 12, 0);
  return out;
}

Bytes lz4_stream(const Bytes &content, size_t block_size, Lz4Method method) {
  // Finds the smallest level whose cap holds block_size: 1024 gives 0, 65536 gives 6.
  int level = 0;
  while ((size_t{1} << (10 + level)) < block_size) level++;
  Bytes out;
  for (size_t at = 0; at < content.size(); at += block_size) {
    const Bytes block =
        lz4_block(content.data() + at, std::min(block_size, content.size() - at), method, level);
    out.insert(out.end(), block.begin(), block.end());
  }
  const Bytes end = lz4_end_block();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

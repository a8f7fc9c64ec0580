// Fuzz target for the LZ4 block stream decoder: any input must decode or be
// refused without crashing, hanging or leaking, and whatever decodes must
// decode the same once stored again as the game's writer stores an
// incompressible block.
#include <xxhash.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "world/region_framing.h"

namespace {

void put_le32(std::vector<unsigned char> *out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_block(std::vector<unsigned char> *out, const unsigned char *data, size_t n) {
  const char magic[] = "LZ4Block";
  out->insert(out->end(), magic, magic + 8);
  out->push_back(0x16);  // stored, blocks of up to 64 KiB
  put_le32(out, static_cast<uint32_t>(n));
  put_le32(out, static_cast<uint32_t>(n));
  put_le32(out, n == 0 ? 0 : XXH32(data, n, 0x9747b28c) & 0x0FFFFFFF);
  out->insert(out->end(), data, data + n);
}

// content as stored blocks of 64 KiB, then the end block.
std::vector<unsigned char> stored_stream(const std::vector<unsigned char> &content) {
  constexpr size_t kBlock = 64 * 1024;
  std::vector<unsigned char> out;
  for (size_t at = 0; at < content.size(); at += kBlock)
    put_block(&out, content.data() + at, std::min(kBlock, content.size() - at));
  put_block(&out, nullptr, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<unsigned char> out;
  if (!decode_lz4_block_stream(data, size, &out)) return 0;
  const std::vector<unsigned char> again = stored_stream(out);
  std::vector<unsigned char> back;
  if (!decode_lz4_block_stream(again.data(), again.size(), &back) || back != out) abort();
  return 0;
}

// Fuzz target for the NBT reader: any input, taken as it comes (gzip or plain)
// and as a zlib stream, must load or fail with a negative status, without
// crashing, hanging or leaking; whatever loads must print.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "nbt/nbt.h"

namespace {

void load_and_print(const uint8_t *data, size_t size, bool zlib) {
  nbt_file *nbt;
  if (nbt_init(&nbt) != NBT_OK) return;
  const int status =
      zlib ? nbt_parse_framed(nbt, data, size, NBT_FRAMING_ZLIB) : nbt_parse_data(nbt, data, size);
  if (status == NBT_OK) nbt_print_tag(nbt->root, 0);
  nbt_free(nbt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *discard = freopen("/dev/null", "w", stdout);
  (void)discard;
  load_and_print(data, size, false);
  // Most inputs fail zlib's two-byte header check at once.
  load_and_print(data, size, true);
  return 0;
}

// Fuzz target for the NBT reader: any input must load or fail with a negative
// status, without crashing, hanging or leaking; whatever loads must print.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "nbt/nbt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *discard = freopen("/dev/null", "w", stdout);
  (void)discard;
  nbt_file *nbt;
  if (nbt_init(&nbt) != NBT_OK) return 0;
  if (nbt_parse_data(nbt, data, size) == NBT_OK) nbt_print_tag(nbt->root, 0);
  nbt_free(nbt);
  return 0;
}

/*
 * Reads a chunk's DataVersion and picks by it the compound its sections lie in, checking that what
 * it found is a compound.
 */
#include "layout/palette_chunk.h"

int32_t chunk_data_version(nbt_tag *root) {
  nbt_tag *t = nbt_find_tag_by_name("DataVersion", root);
  const int32_t *v = t != nullptr ? nbt_cast_int(t) : nullptr;
  return v != nullptr ? *v : -1;
}

nbt_tag *palette_holder(nbt_tag *root, int32_t data_version) {
  nbt_tag *holder =
      data_version >= kBareSingleEntryDataVersion ? root : nbt_find_tag_by_name("Level", root);
  return holder != nullptr && holder->type == TAG_COMPOUND ? holder : nullptr;
}

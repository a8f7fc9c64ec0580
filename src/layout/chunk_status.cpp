/*
 * Compares a chunk's Status, without its namespace, with the finished names of its DataVersion; a
 * missing holder or an unreadable Status counts as unfinished.
 */
#include "layout/chunk_status.h"

#include <cstdint>
#include <string_view>

#include "layout/palette_chunk.h"

namespace {

// The DataVersion from which the finished status is called "full".
constexpr int32_t kFullStatusDataVersion = 1911;

}  // namespace

bool palette_chunk_finished(nbt_tag *root) {
  const int32_t data_version = chunk_data_version(root);
  nbt_tag *holder = palette_holder(root, data_version);
  if (holder == nullptr) return false;
  if (nbt_find_tag_by_name("below_zero_retrogen", holder) != nullptr) return false;
  nbt_tag *tag = nbt_find_tag_by_name("Status", holder);
  const char *text = tag != nullptr ? nbt_cast_string(tag) : nullptr;
  if (text == nullptr) return false;
  std::string_view status = text;
  // The prefix is 10 characters long, so "minecraft:full" becomes "full" and both spellings meet
  // the same comparison.
  if (status.starts_with("minecraft:")) status.remove_prefix(10);
  if (data_version >= kFullStatusDataVersion) return status == "full";
  return status == "postprocessed" || status == "fullchunk";
}

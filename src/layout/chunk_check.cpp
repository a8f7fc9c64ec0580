#include "layout/chunk_check.h"

#include <algorithm>
#include <vector>

#include "base/chunk_message.h"
#include "base/ensure.h"
#include "layout/block_layout.h"
#include "layout/palette_chunk.h"
#include "layout/palette_section.h"

namespace {

bool is_byte_array(nbt_tag *tag, int32_t length) {
  if (tag == nullptr || tag->type != TAG_BYTE_ARRAY) return false;
  const nbt_byte_array *a = nbt_cast_byte_array(tag);
  return a != nullptr && a->length == length;
}

// True when the direct child name of parent is a byte array of length bytes.
bool has_byte_array(nbt_tag *parent, const char *name, int32_t length) {
  return is_byte_array(nbt_find_tag_by_name(name, parent), length);
}

bool absent_or_nibbles(nbt_compound *section, const char *name) {
  nbt_tag *t = nbt_find_child(section, name);
  return t == nullptr || is_byte_array(t, kSectionNibbles);
}

bool uses_id_extension(nbt_compound *section) {
  return nbt_find_child(section, "Blocks16") != nullptr ||
         nbt_find_child(section, "Data16") != nullptr ||
         nbt_find_child(section, "Palette") != nullptr;
}

bool valid_section(nbt_compound *section, bool *seen_y) {
  nbt_tag *y_tag = nbt_find_child(section, "Y");
  if (y_tag == nullptr || y_tag->type != TAG_BYTE || y_tag->value == nullptr) return false;
  const int8_t y = *nbt_cast_byte(y_tag);
  if (y < 0 || y >= kSectionCount || seen_y[y]) return false;
  seen_y[y] = true;
  return is_byte_array(nbt_find_child(section, "Blocks"), kSectionBlocks) &&
         is_byte_array(nbt_find_child(section, "Data"), kSectionNibbles) &&
         absent_or_nibbles(section, "Add") && absent_or_nibbles(section, "BlockLight") &&
         absent_or_nibbles(section, "SkyLight");
}

bool is_list_of_compounds(nbt_tag *tag) {
  const nbt_list *list = tag != nullptr ? nbt_cast_list(tag) : nullptr;
  return list != nullptr && (list->length == 0 || list->type == TAG_COMPOUND);
}

bool valid_palette_section(nbt_compound *section, int32_t data_version, std::vector<int> *seen_y) {
  if (check_palette_section(section, data_version, SectionCheck::kStructure) ==
      PALETTE_SECTION_MALFORMED)
    return false;
  const int y = *nbt_cast_byte(nbt_find_child(section, "Y"));
  if (std::find(seen_y->begin(), seen_y->end(), y) != seen_y->end()) return false;
  seen_y->push_back(y);
  return true;
}

}  // namespace

int check_palette_chunk(nbt_tag *root) {
  if (root == nullptr || root->type != TAG_COMPOUND) return PALETTE_CHUNK_MALFORMED;
  const int32_t data_version = chunk_data_version(root);
  if (data_version < kFirstPaletteChunk) return PALETTE_CHUNK_TOO_OLD;
  if (snapshot_layout(data_version)) return PALETTE_CHUNK_SNAPSHOT;
  nbt_tag *holder = palette_holder(root, data_version);
  if (holder == nullptr) return PALETTE_CHUNK_MALFORMED;
  const PaletteNames names = palette_names(data_version);
  nbt_tag *sections = nbt_find_tag_by_name(names.sections, holder);
  if (!is_list_of_compounds(sections)) return PALETTE_CHUNK_MALFORMED;
  nbt_tag *entities = nbt_find_tag_by_name(names.block_entities, holder);
  if (entities != nullptr && nbt_cast_list(entities) == nullptr) return PALETTE_CHUNK_MALFORMED;
  const nbt_list *list = nbt_cast_list(sections);
  std::vector<int> seen_y;
  for (int32_t i = 0; i < list->length; ++i) {
    auto *section = static_cast<nbt_compound *>(list->content[i]);
    if (section == nullptr || !valid_palette_section(section, data_version, &seen_y))
      return PALETTE_CHUNK_MALFORMED;
  }
  return PALETTE_CHUNK_OK;
}

bool chunk_fits_format(nbt_tag *root, world_format format, const char *name) {
  int check = 1;
  if (root != nullptr) {
    switch (format) {
      case WORLD_PALETTE:
        check = check_palette_chunk(root);
        break;
      case WORLD_ANVIL:
        check = valid_sections_chunk(root);
        break;
      default:
        check = valid_chunk(root);
    }
  }
  if (format == WORLD_PALETTE && check == PALETTE_CHUNK_TOO_OLD) {
    const int32_t data_version = chunk_data_version(root);
    if (data_version < 0) {
      chunk_message("Chunk %s has no DataVersion, leaving it alone\n", name);
    } else {
      chunk_message("Chunk %s was saved before 1.13 (DataVersion %d), leaving it alone\n", name,
                    data_version);
    }
    return false;
  }
  if (format == WORLD_PALETTE && check == PALETTE_CHUNK_SNAPSHOT) {
    chunk_message(
        "Chunk %s was saved by a snapshot (DataVersion %d) in a layout no release uses, leaving "
        "it alone\n",
        name, chunk_data_version(root));
    return false;
  }
  if (format != WORLD_PALETTE && check == SECTIONS_UNSUPPORTED) {
    chunk_message("Unsupported block id extension in chunk %s, leaving it alone\n", name);
    return false;
  }
  if (check != 0) {
    chunk_message("Malformed chunk detected: %s\n", name);
    return false;
  }
  return true;
}

int valid_chunk(nbt_tag *nbtroot) {
  nbt_tag *level = nbt_find_tag_by_name("Level", nbtroot);
  if (level == nullptr || level->type != TAG_COMPOUND) return 1;
  if (!has_byte_array(level, "Blocks", kBlocksLength)) return 1;
  if (!has_byte_array(level, "Data", kDataLength)) return 1;
  if (!has_byte_array(level, "SkyLight", kDataLength)) return 1;
  if (!has_byte_array(level, "BlockLight", kDataLength)) return 1;
  if (!has_byte_array(level, "HeightMap", kChunkWidth * kChunkWidth)) return 1;
  return 0;
}

int valid_sections_chunk(nbt_tag *nbtroot) {
  nbt_tag *level = nbt_find_tag_by_name("Level", nbtroot);
  if (level == nullptr || level->type != TAG_COMPOUND) return SECTIONS_MALFORMED;
  nbt_tag *sections = nbt_find_tag_by_name("Sections", level);
  nbt_list *list = sections != nullptr ? nbt_cast_list(sections) : nullptr;
  if (list == nullptr) return SECTIONS_MALFORMED;
  if (list->length == 0) return SECTIONS_OK;
  if (list->type != TAG_COMPOUND) return SECTIONS_MALFORMED;
  for (int32_t i = 0; i < list->length; ++i) {
    if (list->content[i] == nullptr) return SECTIONS_MALFORMED;
    if (uses_id_extension(static_cast<nbt_compound *>(list->content[i])))
      return SECTIONS_UNSUPPORTED;
  }
  bool seen_y[kSectionCount] = {};
  for (int32_t i = 0; i < list->length; ++i) {
    if (!valid_section(static_cast<nbt_compound *>(list->content[i]), seen_y))
      return SECTIONS_MALFORMED;
  }
  return SECTIONS_OK;
}

nbt_byte_array *level_array(nbt_tag *level, const char *name, int32_t length) {
  nbt_tag *tag = nbt_find_tag_by_name(name, level);
  ENSURE(tag != NULL);
  nbt_byte_array *array = nbt_cast_byte_array(tag);
  ENSURE(array != NULL && array->length == length);
  return array;
}

nbt_byte_array *section_array(nbt_compound *section, const char *name, int32_t length) {
  nbt_tag *tag = nbt_find_child(section, name);
  if (tag == nullptr) return nullptr;
  nbt_byte_array *array = nbt_cast_byte_array(tag);
  ENSURE(array != NULL && array->length == length);
  return array;
}

int8_t *section_byte(nbt_compound *section, const char *name) {
  nbt_tag *tag = nbt_find_child(section, name);
  ENSURE(tag != NULL);
  int8_t *value = nbt_cast_byte(tag);
  ENSURE(value != NULL);
  return value;
}

int scan_byte_array(nbt_byte_array *arr, int value) {
  if (value < 0 || value > 255) return 0;
  const unsigned char *bytes = arr->content;
  return static_cast<int>(
      std::count(bytes, bytes + kBlocksLength, static_cast<unsigned char>(value)));
}

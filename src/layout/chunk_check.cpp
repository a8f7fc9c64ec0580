/*
 * Decides whether a chunk's tag tree has the shape its world format demands, and looks up typed
 * arrays in trees that passed. chunk_fits_format asks chunk_fit, which picks one of three checks
 * by format and folds their results into a single reason, then prints a message when the chunk
 * does not fit. The checks read the tree and change nothing. The lookups further down count on the
 * matching check having passed, so a wrong length there stops at ENSURE instead of being reported.
 */
#include "layout/chunk_check.h"

#include <algorithm>
#include <vector>

#include "base/chunk_message.h"
#include "base/ensure.h"
#include "layout/block_layout.h"
#include "layout/palette_chunk.h"
#include "layout/palette_section.h"

namespace {

// The length must match exactly, because later readers such as scan_byte_array go through a fixed
// number of bytes without looking at the length.
bool is_byte_array(nbt_tag *tag, int32_t length) {
  if (tag == nullptr || tag->type != TAG_BYTE_ARRAY) return false;
  const nbt_byte_array *a = nbt_cast_byte_array(tag);
  return a != nullptr && a->length == length;
}

// True when the direct child name of parent is a byte array of length bytes.
bool has_byte_array(nbt_tag *parent, const char *name, int32_t length) {
  return is_byte_array(nbt_find_tag_by_name(name, parent), length);
}

// A tag that is present with the wrong type or length fails; it is not treated as absent. Two
// blocks share a byte, so 4096 blocks need 2048 bytes.
bool absent_or_nibbles(nbt_compound *section, const char *name) {
  nbt_tag *t = nbt_find_child(section, name);
  return t == nullptr || is_byte_array(t, kSectionNibbles);
}

// Presence alone decides: a tag under one of these names counts whatever its type or length.
bool uses_id_extension(nbt_compound *section) {
  return nbt_find_child(section, "Blocks16") != nullptr ||
         nbt_find_child(section, "Data16") != nullptr ||
         nbt_find_child(section, "Palette") != nullptr;
}

bool valid_section(nbt_compound *section, bool *seen_y) {
  nbt_tag *y_tag = nbt_find_child(section, "Y");
  if (y_tag == nullptr || y_tag->type != TAG_BYTE || y_tag->value == nullptr) return false;
  const int8_t y = *nbt_cast_byte(y_tag);
  // The range test has to come before seen_y[y], since a Y of -1 or 16 would index outside the 16
  // flags.
  if (y < 0 || y >= kSectionCount || seen_y[y]) return false;
  seen_y[y] = true;
  return is_byte_array(nbt_find_child(section, "Blocks"), kSectionBlocks) &&
         is_byte_array(nbt_find_child(section, "Data"), kSectionNibbles) &&
         absent_or_nibbles(section, "Add") && absent_or_nibbles(section, "BlockLight") &&
         absent_or_nibbles(section, "SkyLight");
}

bool is_list_of_compounds(nbt_tag *tag) {
  // An empty list passes whatever element type it declares, as there is nothing to cast. A filled
  // one must hold compounds because check_palette_chunk casts its entries to nbt_compound.
  const nbt_list *list = tag != nullptr ? nbt_cast_list(tag) : nullptr;
  return list != nullptr && (list->length == 0 || list->type == TAG_COMPOUND);
}

bool valid_palette_section(nbt_compound *section, int32_t data_version, std::vector<int> *seen_y) {
  // Only kMalformed rejects a section; the other kinds pass. The read of Y below has no test of
  // its own, so this check must run first.
  if (check_palette_section(section, data_version, SectionCheck::kStructure) ==
      SectionKind::kMalformed)
    return false;
  const int y = *nbt_cast_byte(nbt_find_child(section, "Y"));
  // Y is not held to 0..15 here, so the values met are kept in a vector and searched, where
  // valid_section can use flags indexed by Y.
  if (std::find(seen_y->begin(), seen_y->end(), y) != seen_y->end()) return false;
  seen_y->push_back(y);
  return true;
}

}  // namespace

PaletteChunkCheck check_palette_chunk(nbt_tag *root) {
  if (root == nullptr || root->type != TAG_COMPOUND) return PaletteChunkCheck::kMalformed;
  // The version is read first because it selects both the holder and the tag names. Old and
  // snapshot chunks return before the holder is looked up, so they get their own reason and not
  // kMalformed.
  const int32_t data_version = chunk_data_version(root);
  if (data_version < kFirstPaletteChunk) return PaletteChunkCheck::kTooOld;
  if (snapshot_layout(data_version)) return PaletteChunkCheck::kSnapshot;
  nbt_tag *holder = palette_holder(root, data_version);
  if (holder == nullptr) return PaletteChunkCheck::kMalformed;
  const PaletteNames names = palette_names(data_version);
  nbt_tag *sections = nbt_find_tag_by_name(names.sections, holder);
  if (!is_list_of_compounds(sections)) return PaletteChunkCheck::kMalformed;
  nbt_tag *entities = nbt_find_tag_by_name(names.block_entities, holder);
  // Block entities may be missing, but a tag of that name that is no list fails. What the list
  // holds is not looked at here.
  if (entities != nullptr && nbt_cast_list(entities) == nullptr)
    return PaletteChunkCheck::kMalformed;
  const nbt_list *list = nbt_cast_list(sections);
  std::vector<int> seen_y;
  for (int32_t i = 0; i < list->length; ++i) {
    auto *section = static_cast<nbt_compound *>(list->content[i]);
    if (section == nullptr || !valid_palette_section(section, data_version, &seen_y))
      return PaletteChunkCheck::kMalformed;
  }
  return PaletteChunkCheck::kOk;
}

ChunkFit chunk_fit(nbt_tag *root, world_format format) {
  if (root == nullptr) return ChunkFit::kMalformed;
  switch (format) {
    case WORLD_PALETTE:
      switch (check_palette_chunk(root)) {
        case PaletteChunkCheck::kOk:
          return ChunkFit::kFits;
        case PaletteChunkCheck::kTooOld:
          // kTooOld covers two cases, told apart by sign: a negative version means there is no
          // DataVersion, while 1343, say, gives kBefore113.
          return chunk_data_version(root) < 0 ? ChunkFit::kNoDataVersion : ChunkFit::kBefore113;
        case PaletteChunkCheck::kSnapshot:
          return ChunkFit::kSnapshotLayout;
        case PaletteChunkCheck::kMalformed:
          // Leaves the inner switch for the shared kMalformed return below it.
          break;
      }
      return ChunkFit::kMalformed;
    case WORLD_ANVIL:
      switch (check_sections_chunk(root)) {
        case SectionsCheck::kOk:
          return ChunkFit::kFits;
        case SectionsCheck::kUnsupported:
          return ChunkFit::kUnsupportedIds;
        case SectionsCheck::kMalformed:
          break;
      }
      return ChunkFit::kMalformed;
    default:
      return chunk_has_level_arrays(root) ? ChunkFit::kFits : ChunkFit::kMalformed;
  }
}

bool chunk_fits_format(nbt_tag *root, world_format format, const char *name) {
  switch (chunk_fit(root, format)) {
    case ChunkFit::kFits:
      return true;
    case ChunkFit::kNoDataVersion:
      chunk_message("Chunk %s has no DataVersion, leaving it alone\n", name);
      break;
    case ChunkFit::kBefore113:
      // root cannot be null here, since chunk_fit answers kMalformed for null before it looks at a
      // version.
      chunk_message("Chunk %s was saved before 1.13 (DataVersion %d), leaving it alone\n", name,
                    chunk_data_version(root));
      break;
    case ChunkFit::kSnapshotLayout:
      chunk_message(
          "Chunk %s was saved by a snapshot (DataVersion %d) in a layout no release uses, leaving "
          "it alone\n",
          name, chunk_data_version(root));
      break;
    case ChunkFit::kUnsupportedIds:
      chunk_message("Unsupported block id extension in chunk %s, leaving it alone\n", name);
      break;
    case ChunkFit::kMalformed:
      chunk_message("Malformed chunk detected: %s\n", name);
      break;
  }
  return false;
}

bool chunk_has_level_arrays(nbt_tag *root) {
  nbt_tag *level = nbt_find_tag_by_name("Level", root);
  return level != nullptr && level->type == TAG_COMPOUND &&
         has_byte_array(level, "Blocks", kBlocksLength) &&
         has_byte_array(level, "Data", kDataLength) &&
         has_byte_array(level, "SkyLight", kDataLength) &&
         has_byte_array(level, "BlockLight", kDataLength) &&
         has_byte_array(level, "HeightMap", kChunkWidth * kChunkWidth);
}

SectionsCheck check_sections_chunk(nbt_tag *root) {
  nbt_tag *level = nbt_find_tag_by_name("Level", root);
  if (level == nullptr || level->type != TAG_COMPOUND) return SectionsCheck::kMalformed;
  nbt_tag *sections = nbt_find_tag_by_name("Sections", level);
  nbt_list *list = sections != nullptr ? nbt_cast_list(sections) : nullptr;
  if (list == nullptr) return SectionsCheck::kMalformed;
  if (list->length == 0) return SectionsCheck::kOk;
  if (list->type != TAG_COMPOUND) return SectionsCheck::kMalformed;
  // This pass over the whole list comes before any section is validated, so a bad section 0 does
  // not hide a Palette in section 5: the answer is kUnsupported. It also rules out null entries,
  // which the second loop relies on.
  for (int32_t i = 0; i < list->length; ++i) {
    if (list->content[i] == nullptr) return SectionsCheck::kMalformed;
    if (uses_id_extension(static_cast<nbt_compound *>(list->content[i])))
      return SectionsCheck::kUnsupported;
  }
  // One set of flags serves the whole loop, which is how a repeated Y is caught.
  bool seen_y[kSectionCount] = {};
  for (int32_t i = 0; i < list->length; ++i) {
    if (!valid_section(static_cast<nbt_compound *>(list->content[i]), seen_y))
      return SectionsCheck::kMalformed;
  }
  return SectionsCheck::kOk;
}

nbt_byte_array *level_array(nbt_tag *level, const char *name, int32_t length) {
  nbt_tag *tag = nbt_find_tag_by_name(name, level);
  // Unlike section_array, absence is an error here, since chunk_has_level_arrays requires each
  // array it names.
  ENSURE(tag != NULL);
  nbt_byte_array *array = nbt_cast_byte_array(tag);
  ENSURE(array != NULL && array->length == length);
  return array;
}

nbt_byte_array *section_array(nbt_compound *section, const char *name, int32_t length) {
  nbt_tag *tag = nbt_find_child(section, name);
  // Add, BlockLight and SkyLight may be missing from a section that passed, so callers must handle
  // null.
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
  // Without this test the cast below would wrap, and 256 would be counted as 0.
  if (value < 0 || value > 255) return 0;
  // Read as unsigned so that ids above 127 match: a stored -56 counts as 200. arr must hold at
  // least kBlocksLength bytes.
  const unsigned char *bytes = arr->content;
  return static_cast<int>(
      std::count(bytes, bytes + kBlocksLength, static_cast<unsigned char>(value)));
}

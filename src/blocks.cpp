/*
 * Counts block ids in a chunk stored either as whole-chunk Blocks and Data arrays or as a list of
 * Sections placed by their Y. Both classes keep raw pointers into the NBT tree, so the tree must
 * outlive them. A section without an Add array has a null add pointer until create_add attaches a
 * zeroed one.
 */
#include "blocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "chunk_check.h"

ArrayBlocks::ArrayBlocks(nbt_tag *level)
    : ArrayBlocks(level_array(level, "Blocks", kBlocksLength),
                  level_array(level, "Data", kDataLength)) {}

ArrayBlocks::ArrayBlocks(nbt_byte_array *blocks, nbt_byte_array *data)
    : blocks_(blocks->content), data_(data->content) {
  ENSURE(blocks->length == kBlocksLength && data->length == kDataLength);
}

int ArrayBlocks::count(int id) const {
  // The cast below keeps only eight bits, so an unguarded 256 would count id 0.
  if (id < 0 || id >= kIds) return 0;
  return static_cast<int>(
      std::count(blocks_, blocks_ + kBlocksLength, static_cast<unsigned char>(id)));
}

SectionBlocks::SectionBlocks(nbt_tag *level) {
  nbt_list *list = nbt_cast_list(nbt_find_tag_by_name("Sections", level));
  // The element type matters only when the list has entries.
  ENSURE(list != nullptr && (list->length == 0 || list->type == TAG_COMPOUND));
  for (int32_t i = 0; i < list->length; ++i) {
    auto *compound = static_cast<nbt_compound *>(list->content[i]);
    const int8_t y = *section_byte(compound, "Y");
    // Y indexes sections_ directly; a repeated Y replaces the earlier entry.
    ENSURE(y >= 0 && y < kSectionCount);
    Section &s = sections_[y];
    s.compound = compound;
    s.blocks = section_array(compound, "Blocks", kSectionBlocks)->content;
    s.data = section_array(compound, "Data", kSectionNibbles)->content;
    nbt_byte_array *add = section_array(compound, "Add", kSectionNibbles);
    s.add = add != nullptr ? add->content : nullptr;
  }
}

int SectionBlocks::count(int id) const {
  if (id < 0 || id >= kIds) return 0;
  const auto low = static_cast<unsigned char>(id);
  // Id 300 splits into low 44 and high 1.
  const int high = id >> 8;
  int n = 0;
  for (const Section &s : sections_) {
    if (s.blocks == nullptr) continue;
    if (s.add == nullptr) {
      // Without Add the high bits are zero, so only ids below 256 can match.
      if (high == 0) n += static_cast<int>(std::count(s.blocks, s.blocks + kSectionBlocks, low));
      continue;
    }
    for (int i = 0; i < kSectionBlocks; ++i)
      if (s.blocks[i] == low && nibble_at(s.add, i) == high) ++n;
  }
  return n;
}

void SectionBlocks::create_add(Section *s) {
  nbt_tag *add = nullptr;
  // Wraps the bare compound in a stack tag, the form nbt_add_tag takes.
  nbt_tag holder{TAG_COMPOUND, nullptr, s->compound};
  // Running out of memory for 2 KiB here leaves no sound way on: the chunk
  // is half edited.
  ENSURE(nbt_new_byte_array(&add, "Add") == 0);
  auto *zeros = static_cast<unsigned char *>(calloc(kSectionNibbles, 1));
  ENSURE(zeros != nullptr);
  const int set = nbt_set_byte_array(add, zeros, kSectionNibbles);
  free(zeros);
  ENSURE(set == 0 && nbt_add_tag(add, &holder) == add);
  s->add = nbt_cast_byte_array(add)->content;
}

#include "layout/blocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "layout/chunk_check.h"

namespace {

// The loops below take the blocks kLane at a time in an inner loop of that
// fixed count, which vectorises also where the compiler adds no remainder
// loop for a count it does not know (GCC's -O2); its tallies fit a byte.  The
// ranges are whole layers, or whole columns of the chunk-wide arrays, so the
// rest after the last lane is rarely more than nothing.
constexpr int kLane = 128;

// Replaces old_id by new_id in [begin, end) and returns how many.  Whether a
// byte is replaced is close to a coin toss for the processor, so this loop
// (like the next) has no branch per block.
int replace_bytes(unsigned char *begin, unsigned char *end, unsigned char old_id,
                  unsigned char new_id) {
  int replaced = 0;
  unsigned char *b = begin;
  for (; end - b >= kLane; b += kLane) {
    unsigned char in_lane = 0;
    for (int k = 0; k < kLane; ++k) {  // vectorised: replace_bytes
      const bool hit = b[k] == old_id;
      in_lane += hit;
      b[k] = hit ? new_id : b[k];
    }
    replaced += in_lane;
  }
  for (; b < end; ++b) {
    const bool hit = *b == old_id;
    replaced += hit;
    *b = hit ? new_id : *b;
  }
  return replaced;
}

// Sets the data value of the blocks that are id (in blocks, two to a byte of
// data) in pairs [first, end) to value.  With kCount, returns how many of them
// had another value; without, 0.
template <bool kCount>
int set_pair_values(const unsigned char *__restrict blocks, unsigned char *__restrict data,
                    int first, int end, unsigned char id, int value) {
  const auto both_values = static_cast<unsigned char>((value & 0x0F) * 0x11);
  int changed = 0;
  int pair = first;
  constexpr int kPairs = kLane / 2;
  for (; pair < end; pair += kPairs) {
    const bool whole = end - pair >= kPairs;
    const unsigned char *b = blocks + 2 * pair;
    unsigned char *d = data + pair;
    unsigned char in_lane = 0;
    if (whole) {
      for (int k = 0; k < kPairs; ++k) {  // vectorised: set_pair_values
        const auto hit_bits = static_cast<unsigned char>((b[2 * k] == id ? 0x0F : 0) |
                                                         (b[2 * k + 1] == id ? 0xF0 : 0));
        const auto differs = static_cast<unsigned char>((d[k] ^ both_values) & hit_bits);
        if constexpr (kCount) in_lane += ((differs & 0x0F) != 0) + ((differs & 0xF0) != 0);
        d[k] = static_cast<unsigned char>((d[k] & ~hit_bits) | (both_values & hit_bits));
      }
    } else {
      for (int k = 0; k < end - pair; ++k) {
        const auto hit_bits = static_cast<unsigned char>((b[2 * k] == id ? 0x0F : 0) |
                                                         (b[2 * k + 1] == id ? 0xF0 : 0));
        const auto differs = static_cast<unsigned char>((d[k] ^ both_values) & hit_bits);
        in_lane += ((differs & 0x0F) != 0) + ((differs & 0xF0) != 0);
        d[k] = static_cast<unsigned char>((d[k] & ~hit_bits) | (both_values & hit_bits));
      }
    }
    changed += in_lane;
  }
  return kCount ? changed : 0;
}

// The common case of SectionBlocks::replace_all, where a section has no Add
// and the new id fits a byte.  Replaces old_id by new_id in blocks[first,
// end) and returns how many; when set_value says so, also sets each replaced
// block's data value to value.  first and end are even.
// Data comes first, while blocks still tell which are replaced.
int replace_low_ids(unsigned char *__restrict blocks, unsigned char *__restrict data, int first,
                    int end, unsigned char old_id, unsigned char new_id, bool set_value,
                    int value) {
  if (set_value) set_pair_values<false>(blocks, data, first / 2, end / 2, old_id, value);
  return replace_bytes(blocks + first, blocks + end, old_id, new_id);
}

// The other case of SectionBlocks::replace_all without Add, where the id
// stays and only the data value changes: gives every block of id in
// blocks[first, end) the data value value and returns how many had another.
// first and end are even.
int set_data_values(const unsigned char *__restrict blocks, unsigned char *__restrict data,
                    int first, int end, unsigned char id, int value) {
  return set_pair_values<true>(blocks, data, first / 2, end / 2, id, value);
}

// Sets seen[b] for every byte b in [begin, end).  Terrain lies in runs of one
// block (layers of stone, of air), so 32 bytes, else 8, that are all alike
// take one store: on generated Anvil terrain the scan then costs less than
// the one-pair pass that follows it, where a store per byte cost half as
// much again.
void mark_present(const unsigned char *begin, const unsigned char *end, uint8_t *seen) {
  constexpr uint64_t kEveryByte = 0x0101010101010101u;
  const unsigned char *p = begin;
  for (; end - p >= 32; p += 32) {
    uint64_t words[4];
    std::memcpy(words, p, sizeof words);
    const uint64_t first = p[0] * kEveryByte;
    if (((words[0] ^ first) | (words[1] ^ first) | (words[2] ^ first) | (words[3] ^ first)) == 0) {
      seen[p[0]] = 1;
      continue;
    }
    for (int w = 0; w < 4; ++w) {
      const unsigned char *q = p + 8 * w;
      if (words[w] == q[0] * kEveryByte) {
        seen[q[0]] = 1;
        continue;
      }
      for (int i = 0; i < 8; ++i) seen[q[i]] = 1;
    }
  }
  for (; p != end; ++p) seen[*p] = 1;
}

}  // namespace

ArrayBlocks::ArrayBlocks(nbt_tag *level)
    : ArrayBlocks(level_array(level, "Blocks", kBlocksLength),
                  level_array(level, "Data", kDataLength)) {}

ArrayBlocks::ArrayBlocks(nbt_byte_array *blocks, nbt_byte_array *data)
    : blocks_(blocks->content), data_(data->content) {
  ENSURE(blocks->length == kBlocksLength && data->length == kDataLength);
}

int ArrayBlocks::count(int id) const {
  if (id < 0 || id >= kIds) return 0;
  return static_cast<int>(
      std::count(blocks_, blocks_ + kBlocksLength, static_cast<unsigned char>(id)));
}

namespace {

// Counts of the byte values of runs of blocks, in four tallies added up at the
// end: with one, each of a run of equal bytes (a layer of stone) would wait
// for the increment before it.
class ByteTally {
 public:
  void add(const unsigned char *begin, const unsigned char *end) {
    const unsigned char *p = begin;
    for (; end - p >= 4; p += 4) {
      ++lanes_[0][p[0]];
      ++lanes_[1][p[1]];
      ++lanes_[2][p[2]];
      ++lanes_[3][p[3]];
    }
    for (; p != end; ++p) ++lanes_[0][*p];
  }
  void add_to(uint64_t *counts) const {
    for (int b = 0; b < 256; ++b)
      counts[b] += lanes_[0][b] + lanes_[1][b] + lanes_[2][b] + lanes_[3][b];
  }

 private:
  uint32_t lanes_[4][256] = {};  // a chunk holds 65536 blocks at most
};

}  // namespace

void ArrayBlocks::add_id_counts(int y_first, int y_last, uint64_t *counts) const {
  if (y_first > y_last) return;
  ByteTally tally;
  // The columns lie one after another, in the order for_each visits them.
  for (int column = 0; column < kChunkWidth * kChunkWidth; ++column) {
    const unsigned char *bottom = blocks_ + column * kChunkHeight;
    tally.add(bottom + y_first, bottom + y_last + 1);
  }
  tally.add_to(counts);
}

int ArrayBlocks::replace_all(int old_id, int new_id, std::optional<int> data, int y_first,
                             int y_last) {
  if (old_id < 0 || old_id >= kIds) return 0;
  y_first = std::max(y_first, 0);
  y_last = std::min(y_last, kHeight - 1);
  const auto old_byte = static_cast<unsigned char>(old_id);
  const auto new_byte = static_cast<unsigned char>(new_id);
  const bool keeps_id = old_byte == new_byte;
  if (keeps_id && !data) return 0;
  int replaced = 0;
  // The columns lie one after another, in the order for_each visits them.
  for (int column = 0; column < kChunkWidth * kChunkWidth; ++column) {
    const int bottom = column * kChunkHeight;
    if (!data) {
      replaced += replace_bytes(blocks_ + bottom + y_first, blocks_ + bottom + y_last + 1, old_byte,
                                new_byte);
      continue;
    }
    for (int i = bottom + y_first; i <= bottom + y_last; ++i) {
      if (blocks_[i] != old_byte || (keeps_id && nibble_at(data_, i) == (*data & 0x0F))) continue;
      blocks_[i] = new_byte;
      set_data_value(data_, i, *data);
      ++replaced;
    }
  }
  return replaced;
}

int ArrayBlocks::replace_by_data(int old_id, int new_id, uint16_t data_values,
                                 const uint8_t map[16], int y_first, int y_last) {
  if (old_id < 0 || old_id >= kIds) return 0;
  y_first = std::max(y_first, 0);
  y_last = std::min(y_last, kHeight - 1);
  const auto old_byte = static_cast<unsigned char>(old_id);
  const auto new_byte = static_cast<unsigned char>(new_id);
  int replaced = 0;
  for (int column = 0; column < kChunkWidth * kChunkWidth; ++column) {
    const int bottom = column * kChunkHeight;
    for (int i = bottom + y_first; i <= bottom + y_last; ++i) {
      if (blocks_[i] != old_byte) continue;
      const int data = nibble_at(data_, i);
      if (!(data_values >> data & 1) || (old_byte == new_byte && map[data] == data)) continue;
      blocks_[i] = new_byte;
      set_data_value(data_, i, map[data]);
      ++replaced;
    }
  }
  return replaced;
}

int ArrayBlocks::replace_mapped(const NumericMap &map, int y_first, int y_last) {
  y_first = std::max(y_first, 0);
  y_last = std::min(y_last, kHeight - 1);
  if (y_first > y_last) return 0;
  RuleTally tally(map);
  int replaced = 0;
  uint8_t seen[kIds] = {};
  for (int column = 0; column < kChunkWidth * kChunkWidth; ++column) {
    const unsigned char *bottom = blocks_ + column * kChunkHeight;
    mark_present(bottom + y_first, bottom + y_last + 1, seen);
  }
  if (replace_by_plans(map, seen, kIds, y_first, y_last, &tally, &replaced)) return replaced;
  for (int column = 0; column < kChunkWidth * kChunkWidth; ++column) {
    const int bottom = column * kChunkHeight;
    for (int i = bottom + y_first; i <= bottom + y_last; ++i) {
      const int id = blocks_[i];
      if (!map.maps(id)) continue;
      const int data = nibble_at(data_, i);
      const NumericMap::Target &target = map.target(id, data);
      if (target.rule < 0 || (target.id == id && target.data == data)) continue;
      blocks_[i] = static_cast<unsigned char>(target.id);
      set_data_value(data_, i, target.data);
      tally.add(target.rule, 1);
      ++replaced;
    }
  }
  return replaced;
}

SectionBlocks::SectionBlocks(nbt_tag *level) {
  nbt_list *list = nbt_cast_list(nbt_find_tag_by_name("Sections", level));
  ENSURE(list != nullptr && (list->length == 0 || list->type == TAG_COMPOUND));
  for (int32_t i = 0; i < list->length; ++i) {
    auto *compound = static_cast<nbt_compound *>(list->content[i]);
    const int8_t y = *section_byte(compound, "Y");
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
  const int high = id >> 8;
  int n = 0;
  for (const Section &s : sections_) {
    if (s.blocks == nullptr) continue;
    if (s.add == nullptr) {
      if (high == 0) n += static_cast<int>(std::count(s.blocks, s.blocks + kSectionBlocks, low));
      continue;
    }
    for (int i = 0; i < kSectionBlocks; ++i)
      if (s.blocks[i] == low && nibble_at(s.add, i) == high) ++n;
  }
  return n;
}

void SectionBlocks::add_id_counts(int y_first, int y_last, uint64_t *counts) const {
  ByteTally low_ids;  // the sections without Add, whose ids are their bytes
  for (int sy = 0; sy < kSectionCount; ++sy) {
    const Section &s = sections_[sy];
    if (s.blocks == nullptr) continue;
    const int first = std::max(sy * kSectionHeight, y_first);
    const int last = std::min(sy * kSectionHeight + 15, y_last);
    if (first > last) continue;
    // A section's blocks lie layer after layer, 256 to a layer.
    const int begin = (first & 15) * kChunkWidth * kChunkWidth;
    const int end = ((last & 15) + 1) * kChunkWidth * kChunkWidth;
    if (s.add == nullptr) {
      low_ids.add(s.blocks + begin, s.blocks + end);
      continue;
    }
    for (int i = begin; i < end; ++i) ++counts[s.blocks[i] | nibble_at(s.add, i) << 8];
  }
  low_ids.add_to(counts);
}

int SectionBlocks::replace_all(int old_id, int new_id, std::optional<int> data, int y_first,
                               int y_last) {
  if (old_id < 0 || old_id >= kIds) return 0;
  const auto old_low = static_cast<unsigned char>(old_id);
  const int old_high = old_id >> 8;
  const auto new_low = static_cast<unsigned char>(new_id);
  const int new_high = (new_id >> 8) & 0x0F;
  const bool changes_id = old_id != (new_id & 0xFFF);
  if (!changes_id && !data) return 0;
  int replaced = 0;
  for (int sy = std::max(y_first, 0) >> 4; sy <= std::min(y_last, kHeight - 1) >> 4; ++sy) {
    Section &s = sections_[sy];
    if (s.blocks == nullptr || (old_high != 0 && s.add == nullptr)) continue;
    const int first = std::max(y_first - sy * kSectionHeight, 0) * kSectionLayer;
    const int end =
        (std::min(y_last - sy * kSectionHeight, kSectionHeight - 1) + 1) * kSectionLayer;
    if (s.add == nullptr && new_high == 0) {
      replaced += changes_id ? replace_low_ids(s.blocks, s.data, first, end, old_low, new_low, true,
                                               data.value_or(0))
                             : set_data_values(s.blocks, s.data, first, end, old_low, *data);
      continue;
    }
    for (int i = first; i < end; ++i) {
      if (s.blocks[i] != old_low || (s.add == nullptr ? 0 : nibble_at(s.add, i)) != old_high)
        continue;
      if (changes_id) {
        s.blocks[i] = new_low;
        if (new_high != 0 && s.add == nullptr) create_add(&s);
        if (s.add != nullptr) set_data_value(s.add, i, new_high);
        set_data_value(s.data, i, 0);
      } else if (nibble_at(s.data, i) == (*data & 0x0F)) {
        continue;
      }
      if (data) set_data_value(s.data, i, *data);
      ++replaced;
    }
  }
  return replaced;
}

int SectionBlocks::replace_by_data(int old_id, int new_id, uint16_t data_values,
                                   const uint8_t map[16], int y_first, int y_last) {
  if (old_id < 0 || old_id >= kIds) return 0;
  const auto old_low = static_cast<unsigned char>(old_id);
  const int old_high = old_id >> 8;
  const auto new_low = static_cast<unsigned char>(new_id);
  const int new_high = (new_id >> 8) & 0x0F;
  const bool changes_id = old_id != (new_id & 0xFFF);
  int replaced = 0;
  for (int sy = std::max(y_first, 0) >> 4; sy <= std::min(y_last, kHeight - 1) >> 4; ++sy) {
    Section &s = sections_[sy];
    if (s.blocks == nullptr || (old_high != 0 && s.add == nullptr)) continue;
    const int first = std::max(y_first - sy * kSectionHeight, 0) * kSectionLayer;
    const int end =
        (std::min(y_last - sy * kSectionHeight, kSectionHeight - 1) + 1) * kSectionLayer;
    for (int i = first; i < end; ++i) {
      if (s.blocks[i] != old_low || (s.add == nullptr ? 0 : nibble_at(s.add, i)) != old_high)
        continue;
      const int data = nibble_at(s.data, i);
      if (!(data_values >> data & 1) || (!changes_id && map[data] == data)) continue;
      if (changes_id) {
        s.blocks[i] = new_low;
        if (new_high != 0 && s.add == nullptr) create_add(&s);
        if (s.add != nullptr) set_data_value(s.add, i, new_high);
      }
      set_data_value(s.data, i, map[data]);
      ++replaced;
    }
  }
  return replaced;
}

int SectionBlocks::replace_mapped(const NumericMap &map, int y_first, int y_last) {
  RuleTally tally(map);
  int replaced = 0;
  for (int sy = std::max(y_first, 0) >> 4; sy <= std::min(y_last, kHeight - 1) >> 4; ++sy) {
    Section &s = sections_[sy];
    if (s.blocks == nullptr) continue;
    const int low = std::max(y_first, sy * kSectionHeight);
    const int high = std::min(y_last, sy * kSectionHeight + kSectionHeight - 1);
    const int first = (low - sy * kSectionHeight) * kSectionLayer;
    const int end = (high - sy * kSectionHeight + 1) * kSectionLayer;
    // The ids present, in one pass over the bytes: ids above 255 only where
    // the section has Add.
    uint8_t seen[kIds];
    const int seen_ids = s.add == nullptr ? 256 : kIds;
    std::memset(seen, 0, static_cast<size_t>(seen_ids));
    if (s.add == nullptr) {
      mark_present(s.blocks + first, s.blocks + end, seen);
    } else {
      for (int i = first; i < end; ++i) seen[s.blocks[i] | nibble_at(s.add, i) << 8] = 1;
    }
    if (replace_by_plans(map, seen, seen_ids, low, high, &tally, &replaced)) continue;
    for (int i = first; i < end; ++i) {
      const int id = s.add == nullptr ? s.blocks[i] : s.blocks[i] | nibble_at(s.add, i) << 8;
      if (!map.maps(id)) continue;
      const int data = nibble_at(s.data, i);
      const NumericMap::Target &target = map.target(id, data);
      if (target.rule < 0 || (target.id == id && target.data == data)) continue;
      s.blocks[i] = static_cast<unsigned char>(target.id);
      const int high_bits = target.id >> 8;
      if (high_bits != 0 && s.add == nullptr) create_add(&s);
      if (s.add != nullptr) set_data_value(s.add, i, high_bits);
      set_data_value(s.data, i, target.data);
      tally.add(target.rule, 1);
      ++replaced;
    }
  }
  return replaced;
}

void SectionBlocks::create_add(Section *s) {
  nbt_tag *add = nullptr;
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

// blocks.h -- a chunk's blocks by (x, y, z), whatever the layout of its arrays.
//
// Each layout is one class with the same inline members, so a tool written
// once as a template over the layout compiles to direct array accesses for
// each: no virtual call per block.  visit_blocks picks the class once per
// chunk.  A tool therefore never knows where a block's id, its data value or
// the high bits of its id are stored.
//
// Members common to both classes:
//   kHeight, kIds         heights run over 0..kHeight-1, ids over 0..kIds-1
//   present(y)            false where the chunk stores nothing at height y
//                         (an absent Anvil section, which the game reads as
//                         air); such positions are never to be visited
//   id(x, y, z)           the block's id; 0 where nothing is present
//   set_id(x, y, z, id)   stores id (its low bits: 8 or 12) at a present
//                         position; on the sections layout a write that
//                         changes the id also sets the data value to 0,
//                         because the game from 1.8 on loads a block whose
//                         data value it does not know for that block as air
//   data(x, y, z)         the block's data value; 0 where nothing is present
//   set_data(x, y, z, v)  stores the low four bits of v as the data value
//   count(id)             the number of blocks of id in the whole chunk
//   for_each(y0, y1, f)   calls f(x, y, z) for every present position with
//                         y0 <= y <= y1, in the order the arrays hold them
//   replace_all(old_id, new_id, data, y0, y1)
//                         set_id(x, y, z, new_id) at every present position
//                         with y0 <= y <= y1 that holds old_id, then, when
//                         data is given, set_data(x, y, z, *data); returns
//                         the number of such positions whose id or data
//                         value changed.  One pass over the
//                         arrays, several times faster than asking id() and
//                         set_id() at each position
//
// Members every layout has, the palette layout of worlds of 1.13 and later
// (palette_blocks.h) too, through which the tools that also serve those
// worlds (replace, count, the -e and -ne filters) ask for blocks:
//   bottom(), top()       the lowest and highest height the chunk stores
//   indices_sound()       false for a damaged palette chunk; always true here
//   count(filter)         the number of blocks the BlockFilter (of a -e or
//                         -ne node) names in the whole chunk (here its id,
//                         and when it names data values only those: a look
//                         at every block's data value, as ID:DATA asks)
//   tally(y0, y1, kind, add)
//                         calls add(k, y, n) for the n blocks of each kind k
//                         at each present height y0 <= y <= y1: k is the id
//                         here, kind(state) for a palette state
//   matches(x, y, z, change), replace(x, y, z, change)
//                         whether the block at a present position is one the
//                         BlockChange replaces by something else, and
//                         replacing it
//   replace_all(change, y0, y1)
//                         the same at every present position in the range,
//                         as fast as the layout allows; returns how many
//                         blocks changed.  Here a change that names OLD's
//                         data values or maps them (BlockChange) goes
//                         through replace_by_data, which reads each data
//                         value of OLD's id; any other through the
//                         replace_all of ids, which reads none
#ifndef CHUNKEDIT_BLOCKS_H_
#define CHUNKEDIT_BLOCKS_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/ensure.h"
#include "base/world_format.h"
#include "layout/block_filter.h"
#include "layout/block_layout.h"
#include "layout/numeric_map.h"
#include "layout/palette_blocks.h"
#include "nbt/nbt.h"

// The members every layout shares, written once for the two numeric layouts
// in terms of their own id(), set_id(), set_data(), count(id), for_each()
// and replace_all(ids...).  Layout is the derived class.
template <typename Layout>
class NumericBlocks {
 public:
  int bottom() const { return 0; }
  int top() const { return Layout::kHeight - 1; }
  int count(const BlockFilter &filter) const {
    if (filter.data_values == 0) return self().count(filter.id);
    int n = 0;
    self().for_each(0, Layout::kHeight - 1, [&](int x, int y, int z) {
      n += self().id(x, y, z) == filter.id && (filter.data_values >> self().data(x, y, z) & 1);
    });
    return n;
  }
  // The chunk check covered everything (see PaletteBlocks::indices_sound).
  bool indices_sound() const { return true; }
  template <typename Kind, typename Add>
  void tally(int y_first, int y_last, Kind, Add add) const {
    self().for_each(y_first, y_last, [&](int x, int y, int z) { add(self().id(x, y, z), y, 1); });
  }
  // A block that would keep its id and its data value does not match.
  bool matches(int x, int y, int z, const BlockChange &change) const {
    if (change.map != nullptr) {
      const int id = self().id(x, y, z);
      if (!change.map->maps(id)) return false;
      const int data = self().data(x, y, z);
      const NumericMap::Target &target = change.map->target(id, data);
      return target.rule >= 0 && (target.id != id || target.data != data);
    }
    if (self().id(x, y, z) != change.old_id) return false;
    if (change.old_data_values == 0 && change.data_map == nullptr)
      return !keeps_id(change) || (change.has_data && self().data(x, y, z) != (change.data & 0x0F));
    const int data = self().data(x, y, z);
    return (change.old_data_values == 0 || (change.old_data_values >> data & 1)) &&
           (!keeps_id(change) || new_data(change, data) != data);
  }
  void replace(int x, int y, int z, const BlockChange &change) {
    const int data = self().data(x, y, z);
    if (change.map != nullptr) {
      const NumericMap::Target &target = change.map->target(self().id(x, y, z), data);
      self().set_id(x, y, z, target.id);
      self().set_data(x, y, z, target.data);
      return;
    }
    self().set_id(x, y, z, change.new_id);
    if (change.has_data || change.data_map != nullptr)
      self().set_data(x, y, z, new_data(change, data));
  }
  int replace_all(const BlockChange &change, int y_first, int y_last) {
    if (change.map != nullptr) return self().replace_mapped(*change.map, y_first, y_last);
    if (change.old_data_values != 0 || change.data_map != nullptr) {
      uint8_t map[16];
      for (int d = 0; d < 16; ++d) map[d] = static_cast<uint8_t>(new_data(change, d));
      return self().replace_by_data(change.old_id, change.new_id,
                                    change.old_data_values ? change.old_data_values : 0xFFFF, map,
                                    y_first, y_last);
    }
    if (keeps_id(change) && !change.has_data) return 0;
    return self().replace_all(change.old_id, change.new_id,
                              change.has_data ? std::optional<int>(change.data) : std::nullopt,
                              y_first, y_last);
  }
  // Whether some block from y_first to y_last is one a rule of map takes
  // (also one the rule would leave as it is).  A look at every block.
  bool holds_mapped(const NumericMap &map, int y_first, int y_last) const {
    bool held = false;
    self().for_each(y_first, y_last, [&](int x, int y, int z) {
      const int id = self().id(x, y, z);
      held = held || (map.maps(id) && map.target(id, self().data(x, y, z)).rule >= 0);
    });
    return held;
  }

 protected:
  // replace_mapped, for a layout whose blocks lie in ranges of one array
  // (the whole chunk, or one section): with the ids present in a range
  // (seen), when each id a rule takes goes by one pair and no block a pair
  // writes is taken by a pair still to come, the pairs are applied one after
  // another by the replace_all of a single pair over heights y_first to
  // y_last, as fast as one pair alone; else false, and the caller goes
  // block by block.  Adds what each rule changed to tally and *replaced.
  bool replace_by_plans(const NumericMap &map, const uint8_t *seen, int seen_ids, int y_first,
                        int y_last, RuleTally *tally, int *replaced) {
    // The ids both seen and mapped, eight at a time (seen_ids is 256 or
    // 4096): most sections hold a handful.
    uint16_t hits[Layout::kIds];
    int hit_count = 0;
    for (int base = 0; base < seen_ids; base += 8) {
      uint64_t present, taken;
      std::memcpy(&present, seen + base, sizeof present);
      std::memcpy(&taken, map.mapped() + base, sizeof taken);
      if ((present & taken) == 0) continue;
      for (int id = base; id < base + 8; ++id)
        if (seen[id] && map.maps(id)) hits[hit_count++] = static_cast<uint16_t>(id);
    }
    for (int i = 0; i < hit_count; ++i) {
      const int id = hits[i];
      const NumericMap::Plan &plan = map.plan(id);
      if (plan.rule == NumericMap::kMixed) return false;
      const int to = plan.change.new_id & (Layout::kIds - 1);
      if (to != id && to < seen_ids && seen[to] && map.maps(to)) return false;
    }
    for (int i = 0; i < hit_count; ++i) {
      const NumericMap::Plan &plan = map.plan(hits[i]);
      const int n = replace_all(plan.change, y_first, y_last);
      tally->add(plan.rule, static_cast<uint64_t>(n));
      *replaced += n;
    }
    return true;
  }

 private:
  // The data value a replaced block of data value data gets.
  static int new_data(const BlockChange &change, int data) {
    return changed_data(change, data, Layout::kIds, Layout::kKeepsDataOfNewIds);
  }
  // Whether the new id, as the layout stores it, is the old one.
  static bool keeps_id(const BlockChange &change) { return change_keeps_id(change, Layout::kIds); }
  const Layout &self() const { return static_cast<const Layout &>(*this); }
  Layout &self() { return static_cast<Layout &>(*this); }
};

// The 128-high arrays of chunk files and McRegion chunks.
class ArrayBlocks : public NumericBlocks<ArrayBlocks> {
 public:
  static constexpr int kHeight = kChunkHeight;
  static constexpr int kIds = 256;
  // A block whose id changes keeps its data value here (see set_id).
  static constexpr bool kKeepsDataOfNewIds = true;

  // level is the Level compound of a chunk that passed chunk_has_level_arrays.
  explicit ArrayBlocks(nbt_tag *level);
  // The arrays themselves: Blocks of kBlocksLength bytes, Data of kDataLength.
  ArrayBlocks(nbt_byte_array *blocks, nbt_byte_array *data);

  bool present(int) const { return true; }
  int id(int x, int y, int z) const { return blocks_[block_index(x, y, z)]; }
  void set_id(int x, int y, int z, int id) {
    blocks_[block_index(x, y, z)] = static_cast<unsigned char>(id);
  }
  int data(int x, int y, int z) const { return nibble_at(data_, block_index(x, y, z)); }
  void set_data(int x, int y, int z, int value) {
    set_data_value(data_, block_index(x, y, z), value);
  }
  int count(int id) const;
  // Adds to counts[id] (kIds of them) the number of blocks of each id at
  // heights y_first to y_last, which lie within bottom() to top().
  void add_id_counts(int y_first, int y_last, uint64_t *counts) const;

  template <typename F>
  void for_each(int y_first, int y_last, F f) const {
    for (int x = 0; x < kChunkWidth; ++x)
      for (int z = 0; z < kChunkWidth; ++z)
        for (int y = y_first; y <= y_last; ++y) f(x, y, z);
  }

  int replace_all(int old_id, int new_id, std::optional<int> data, int y_first, int y_last);
  // Every block of old_id whose data value d has bit d of data_values set
  // gets new_id and data value map[d], from y_first to y_last; returns how
  // many changed.  A look at each block's data value: for ID:DATA and swaps
  // that keep what the data value means, not for the plain replace_all.
  int replace_by_data(int old_id, int new_id, uint16_t data_values, const uint8_t map[16],
                      int y_first, int y_last);
  // Every block from y_first to y_last that a rule of map takes becomes what
  // the rule makes of it; returns how many changed, and tells the map what
  // each rule changed.
  int replace_mapped(const NumericMap &map, int y_first, int y_last);

  using NumericBlocks::count;
  using NumericBlocks::replace_all;

 private:
  unsigned char *blocks_;
  unsigned char *data_;
};

// The sections of Anvil chunks.
class SectionBlocks : public NumericBlocks<SectionBlocks> {
 public:
  static constexpr int kHeight = kSectionHeight * kSectionCount;
  static constexpr int kIds = 4096;
  static constexpr bool kKeepsDataOfNewIds = false;

  // level is the Level compound of a chunk that passed check_sections_chunk.
  explicit SectionBlocks(nbt_tag *level);

  bool present(int y) const { return sections_[y >> 4].blocks != nullptr; }
  int id(int x, int y, int z) const {
    const Section &s = sections_[y >> 4];
    if (s.blocks == nullptr) return 0;
    const int i = section_index(x, y & 15, z);
    return s.add == nullptr ? s.blocks[i] : s.blocks[i] | nibble_at(s.add, i) << 8;
  }
  void set_id(int x, int y, int z, int id) {
    Section &s = sections_[y >> 4];
    ENSURE(s.blocks != nullptr);
    const int i = section_index(x, y & 15, z);
    const int old = s.add == nullptr ? s.blocks[i] : s.blocks[i] | nibble_at(s.add, i) << 8;
    const int high = (id >> 8) & 0x0F;
    if (old == (id & 0xFFF)) return;
    s.blocks[i] = static_cast<unsigned char>(id);
    if (high != 0 && s.add == nullptr) create_add(&s);
    if (s.add != nullptr) set_data_value(s.add, i, high);
    set_data_value(s.data, i, 0);
  }
  int data(int x, int y, int z) const {
    const Section &s = sections_[y >> 4];
    return s.data == nullptr ? 0 : nibble_at(s.data, section_index(x, y & 15, z));
  }
  void set_data(int x, int y, int z, int value) {
    Section &s = sections_[y >> 4];
    ENSURE(s.blocks != nullptr);
    set_data_value(s.data, section_index(x, y & 15, z), value);
  }
  int count(int id) const;
  // As ArrayBlocks::add_id_counts.
  void add_id_counts(int y_first, int y_last, uint64_t *counts) const;

  template <typename F>
  void for_each(int y_first, int y_last, F f) const {
    for (int sy = 0; sy < kSectionCount; ++sy) {
      if (sections_[sy].blocks == nullptr) continue;
      const int first = sy * kSectionHeight > y_first ? sy * kSectionHeight : y_first;
      const int last = sy * kSectionHeight + 15 < y_last ? sy * kSectionHeight + 15 : y_last;
      for (int y = first; y <= last; ++y)
        for (int z = 0; z < kChunkWidth; ++z)
          for (int x = 0; x < kChunkWidth; ++x) f(x, y, z);
    }
  }

  int replace_all(int old_id, int new_id, std::optional<int> data, int y_first, int y_last);
  // As ArrayBlocks::replace_by_data.
  int replace_by_data(int old_id, int new_id, uint16_t data_values, const uint8_t map[16],
                      int y_first, int y_last);
  // As ArrayBlocks::replace_mapped.
  int replace_mapped(const NumericMap &map, int y_first, int y_last);

  using NumericBlocks::count;
  using NumericBlocks::replace_all;

 private:
  struct Section {
    nbt_compound *compound = nullptr;
    unsigned char *blocks = nullptr;  // null: the section is absent
    unsigned char *data = nullptr;
    unsigned char *add = nullptr;  // null until an id above 255 is stored
  };
  // Gives the section an Add array of zeros.
  static void create_add(Section *s);

  Section sections_[kSectionCount];
};

// The block entities of a chunk of numeric ids (the compounds of Level's
// TileEntities, each with the ints x, y, z of its block, absolute), each
// noted with its block's id when made.  remove_changed() then removes those
// whose block no longer has that id: the game would keep, say, a spawner's
// entity under the chest that took its place.  Entities without a position,
// or at one where the chunk stores no block, are kept.  Work is per entity,
// never per block.
class NumericBlockEntities {
 public:
  template <typename Blocks>
  NumericBlockEntities(nbt_tag *level, const Blocks &blocks);
  template <typename Blocks>
  void remove_changed(const Blocks &blocks);

 private:
  struct Noted {
    void *entity;
    int x, y, z;
    int id;
  };
  // The entity's position within the chunk; false when it has none the
  // chunk stores a block at.
  template <typename Blocks>
  static bool position_in(const Blocks &blocks, void *entity, int *x, int *y, int *z);

  nbt_tag *list_ = nullptr;
  std::vector<Noted> noted_;
};

template <typename Blocks>
NumericBlockEntities::NumericBlockEntities(nbt_tag *level, const Blocks &blocks) {
  nbt_tag *list_tag = nbt_find_tag_by_name("TileEntities", level);
  const nbt_list *list = list_tag != nullptr ? nbt_cast_list(list_tag) : nullptr;
  // The game writes an empty list as a list of bytes.
  if (list == nullptr || list->length == 0 || list->type != TAG_COMPOUND) return;
  list_ = list_tag;
  for (int32_t i = 0; i < list->length; ++i) {
    int x, y, z;
    if (position_in(blocks, list->content[i], &x, &y, &z))
      noted_.push_back({list->content[i], x, y, z, blocks.id(x, y, z)});
  }
}

template <typename Blocks>
void NumericBlockEntities::remove_changed(const Blocks &blocks) {
  for (const Noted &n : noted_)
    if (blocks.id(n.x, n.y, n.z) != n.id) nbt_remove_list_item(n.entity, list_);
}

template <typename Blocks>
bool NumericBlockEntities::position_in(const Blocks &blocks, void *entity, int *x, int *y, int *z) {
  nbt_tag tag{TAG_COMPOUND, nullptr, entity};
  const int32_t *at[3];
  const char *names[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    nbt_tag *t = nbt_find_tag_by_name(names[i], &tag);
    at[i] = t != nullptr ? nbt_cast_int(t) : nullptr;
    if (at[i] == nullptr) return false;
  }
  if (*at[1] < 0 || *at[1] >= Blocks::kHeight || !blocks.present(*at[1])) return false;
  *x = *at[0] & (kChunkWidth - 1);
  *y = *at[1];
  *z = *at[2] & (kChunkWidth - 1);
  return true;
}

// The layout of the chunks of a world of format.
enum class BlockLayout { kArrays, kSections, kPalette };

constexpr BlockLayout layout_of(world_format format) {
  return format == WORLD_PALETTE ? BlockLayout::kPalette
         : format == WORLD_ANVIL ? BlockLayout::kSections
                                 : BlockLayout::kArrays;
}

// Calls f with the blocks of the chunk nf, which passed the check of layout's
// chunks, as an ArrayBlocks or a SectionBlocks, and returns what f returns.
template <typename F>
auto visit_numeric_blocks(nbt_file *nf, BlockLayout layout, F &&f) {
  nbt_tag *level = nbt_find_tag_by_name("Level", nf->root);
  if (layout == BlockLayout::kSections) {
    SectionBlocks blocks(level);
    return f(blocks);
  }
  ArrayBlocks blocks(level);
  return f(blocks);
}

// The same for every layout, palette chunks too, and commits what f changed.
// A palette chunk that must be left as it was (see
// PaletteBlocks::keeps_edits) gives a value-initialised result, 0 blocks
// changed.  Before anything is committed, the indices of every section of a
// palette chunk are checked, also of those f did not look into
// (PaletteBlocks::indices_sound); a chunk f did not edit, which is not
// written, is checked only as far as f decoded it (or asked for
// indices_sound itself), as checking every section costs a run that edits
// few chunks some 8% of its time.  With damaged, *damaged says whether the
// chunk was found damaged; the numeric layouts' chunk check leaves nothing
// to find.
template <typename F>
auto visit_blocks(nbt_file *nf, BlockLayout layout, bool *damaged, F &&f) {
  if (damaged != nullptr) *damaged = false;
  if (layout == BlockLayout::kPalette) {
    PaletteBlocks blocks(nf->root);
    auto result = f(blocks);
    const bool sound = blocks.edited() ? blocks.indices_sound() : !blocks.damaged();
    if (damaged != nullptr) *damaged = !sound;
    if (!blocks.keeps_edits()) return decltype(result){};
    if (blocks.edited()) blocks.commit();
    return result;
  }
  return visit_numeric_blocks(nf, layout, f);
}

// visit_blocks for a tool f that edits the blocks of the chunk nf of a world
// of format, returning the number of blocks it changed: in McRegion and Anvil
// chunks it also removes the block entities of the blocks whose id f changed,
// as commit() does for those whose name changes in palette chunks.  Chunk
// files keep theirs.  *damaged as for visit_blocks.
template <typename F>
int edit_blocks(nbt_file *nf, world_format format, bool *damaged, F &&f) {
  if (format != WORLD_MCREGION && format != WORLD_ANVIL)
    return visit_blocks(nf, layout_of(format), damaged, f);
  *damaged = false;
  nbt_tag *level = nbt_find_tag_by_name("Level", nf->root);
  return visit_numeric_blocks(nf, layout_of(format), [&](auto &blocks) {
    NumericBlockEntities entities(level, blocks);
    const int changed = f(blocks);
    if (changed != 0) entities.remove_changed(blocks);
    return changed;
  });
}

template <typename F>
auto visit_blocks(nbt_file *nf, BlockLayout layout, F &&f) {
  return visit_blocks(nf, layout, nullptr, f);
}

#endif  // CHUNKEDIT_BLOCKS_H_

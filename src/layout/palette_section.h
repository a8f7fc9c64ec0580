// palette_section.h -- one section compound of a palette chunk (1.13 and
// later): its palette of block states, its indices decoded on demand, edits,
// and the write-back by the game's rules.
//
// The section's layout follows the chunk's DataVersion:
//   below 2844   {Y: byte, Palette: list of entries, BlockStates: long array}
//                The game takes blocks from a section only when it has both
//                Palette and BlockStates; one without them holds no blocks
//                (the game writes such sections to carry light alone).
//   2844 and up  {Y: byte, block_states: {palette: list of entries,
//                data: long array}}, data absent when the palette has one
//                entry.  A section without block_states holds no block
//                data; the game reads it as air where it lies within the
//                chunk's heights and ignores it elsewhere.
// A palette entry is a compound {Name: string, Properties: {key: string}};
// Properties is absent for blocks without properties.  The long array holds
// one index into the palette per block, packed as palette_codec.h describes.
// Every other tag of the section (light, biomes, a mod's own) is kept as it
// is and never looked at.
//
// A section that is not edited keeps its bytes: nothing in it is repacked,
// reordered or rewritten, even when its palette holds unused entries.
#ifndef CHUNKEDIT_PALETTE_SECTION_H_
#define CHUNKEDIT_PALETTE_SECTION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ensure.h"
#include "layout/palette_codec.h"
#include "nbt/nbt.h"

// Results of check_palette_section.
enum class SectionKind {
  kBlocks,    // a section with block data that may be read and edited
  kNoBlocks,  // a section without block data (see above)
  // A section the game refuses (and throws its chunk away), or reads only by
  // guessing (an empty palette, an index past its end): leave the chunk alone.
  kMalformed,
};

// How far check_palette_section looks.
enum class SectionCheck {
  kStructure,  // types, the palette's entries and the array's length; decodes nothing
  kIndices,    // that, and every index below the palette's size (unpacks the array)
};

// Checks the section compound of a chunk of data_version (1451 or later; the
// layout is chosen by kBareSingleEntryDataVersion, and refusing the chunks of
// snapshots with other layouts is the chunk check's job).  Malformed: no byte Y;
// Palette, BlockStates, block_states, palette or data present with a wrong
// type; a palette that is empty, holds more than kMaxStoredPaletteSize
// entries, or an entry that is not a compound with a string Name and, if it
// has Properties, a compound of strings there; a long array of any length but
// the exact one for its palette (from 2844 a single-entry palette needs no
// array, and one there is ignored, as the game ignores it); a palette of
// several entries from 2844 without data; with SectionCheck::kIndices, an
// index not below the palette's size.  Y's range and uniqueness are the
// chunk's to check.
SectionKind check_palette_section(nbt_compound *section, int data_version, SectionCheck check);

// A property of a block state, as (key, value).
using StateProperties = std::vector<std::pair<std::string, std::string>>;

// The blocks of one section that check_palette_section found to be
// SectionKind::kBlocks.  The object refers to the section's tags and must
// not outlive the chunk's tree; nothing else may change the section while it
// is in use.  Movable, not copyable.  Block i is i = section_index(x, y, z) (block_layout.h), with
// y within the section (0..15).
//
// Use: read entries (any_entry, entry_name ...) to decide whether the section
// matters at all; decode(); add_entry() for new states; set_index(); then
// write_back(), which puts the edit into the section's tags.  Entries added
// are held apart until write_back, so a section whose indices were not
// changed stays untouched however many entries were added.
class PaletteSection {
 public:
  // data_version is the chunk's.  A section that fails the structure check
  // is an internal error that ends the program.
  PaletteSection(nbt_compound *section, int data_version);
  // The blocks of a section that passed the structure check before (as
  // every section of a chunk that passed the chunk check has), found from
  // the types alone without reading the palette's entries again; nothing
  // for a section without block data.
  static std::optional<PaletteSection> checked(nbt_compound *section, int data_version);

  int y() const { return y_; }

  // Entries stored in the section, followed by those added since.
  int palette_size() const { return stored_size_ + static_cast<int>(added_.size()); }
  // Entry i, 0 <= i < palette_size(): a compound with a string Name and, when
  // the state has properties, a compound of strings Properties.  It belongs
  // to the section (or, if added, to this object until write_back) and must
  // not be changed.
  nbt_compound *entry(int i) const {
    ENSURE(i >= 0 && i < palette_size());
    return i < stored_size_ ? static_cast<nbt_compound *>(palette_->content[i])
                            : added_[i - stored_size_].get();
  }
  // The entry's Name, e.g. "minecraft:oak_log".
  const char *entry_name(int i) const;
  // The entry's Properties compound, or null when it has none.
  nbt_compound *entry_properties(int i) const;
  // The value of the entry's property key, or null when it has none.
  const char *entry_property(int i, const char *key) const;

  // True when pred(entry(i)) holds for some entry, stored or added.  Reads
  // the palette only: a section none of whose states matter costs no decode.
  template <typename Pred>
  bool any_entry(Pred &&pred) const {
    for (int i = 0; i < palette_size(); ++i)
      if (pred(entry(i))) return true;
    return false;
  }

  // Whether entry i's Name is name and its Properties hold exactly the given
  // (key, value) pairs, in any order.
  bool entry_is(int i, const char *name, const StateProperties &properties) const;
  // The first entry that entry_is the state; -1 when there is none.
  int find_entry(const char *name, const StateProperties &properties) const;

  // Unpacks the indices, once; later calls return the first call's result.
  // Returns PaletteResult::kOk, PaletteResult::kBadIndex (only for a section checked with
  // SectionCheck::kStructure; the full check calls such a section malformed,
  // so a chunk holding it must be left as it is) or PaletteResult::kNoMemory.
  PaletteResult decode();
  bool decoded() const { return decoded_; }
  // The result decode() gives, found without keeping the indices where
  // decode() was not called: PaletteResult::kOk or PaletteResult::kBadIndex.  Costs no
  // allocation, and nothing for a palette of 2^bits entries.
  PaletteResult check_indices();

  // Index of block i into the palette; decode() must have succeeded.
  int index(int i) const {
    ENSURE(decoded_);
    return indices_[i];
  }
  // All 4096 indices; decode() must have succeeded.
  const uint16_t *indices() const {
    ENSURE(decoded_);
    return indices_.get();
  }
  // Points block i at entry palette_index (0 <= palette_index <
  // palette_size()); decode() must have succeeded.  Marks the section edited
  // when the index changes.
  void set_index(int i, int palette_index) {
    ENSURE(decoded_ && renamed_to_.empty() && remapped_to_.empty() && palette_index >= 0 &&
           palette_index < palette_size());
    if (indices_[i] == palette_index) return;
    indices_[i] = static_cast<uint16_t>(palette_index);
    edited_ = true;
  }

  // Points every block i, begin <= i < end, at entry to[index(i)]: to maps
  // every entry (palette_size() slots) to an entry.  decode() must have
  // succeeded.  One pass, the edit of a whole range at the cost of its
  // entries.  Marks the section edited when some index changes.
  void remap(int begin, int end, const uint16_t *to);

  // The same edit as remap(0, kSectionBlocks, to), for a caller that knows it
  // changes some index (it counted the blocks of the entries that change):
  // made by write_back in its pass that packs the indices, so that the edit
  // costs no pass of its own.  decode() must have succeeded and the section
  // must not be edited.  The section is edited, reads as before until
  // write_back, and takes no other edit (set_index, remap, rename_entries)
  // until then.
  void remap_whole(const uint16_t *to);

  // The same edit as remap(0, kSectionBlocks, to), made by write_back
  // without touching the indices or the long array where that gives the
  // same section: stored entry e gives its place to the added entry to[e]
  // wherever to[e] != e.  It does when the stored palette is in first-use
  // order without unused entries (in_first_use_order; the game saves
  // palettes so from 1.18 on) and the array is as pack_indices writes it;
  // otherwise it returns false and changes nothing.  decode() must have
  // succeeded, the section must not be edited, and every to[e] != e must be
  // an added entry that no other stored entry is mapped to.  On success the
  // section is edited, reads as before until write_back, and takes no other
  // edit (set_index, remap) until then.
  bool rename_entries(const uint16_t *to);

  // Adds the state entry (a compound as entry() describes, made with malloc
  // as the NBT library makes its records), which this object takes over, and
  // returns its index.  When the palette already holds the same state (as
  // find_entry compares them), entry is released and that index returned.
  // Returns -1, entry released, when memory runs out or the palette already
  // has kMaxEditedPaletteSize entries.  Adding alone does not edit the
  // section.
  int add_entry(nbt_compound *entry);
  // The same for the state name[properties]: builds {Name: name, Properties:
  // {key: value, ...}} with the properties in the order given (the game writes
  // them sorted by key), no Properties when there are none.
  int add_entry(const char *name, const StateProperties &properties);

  // True once set_index changed an index, until write_back.
  bool edited() const { return edited_; }

  // Puts an edit into the section's tags; a section not edited is left
  // alone, and a rename only renames.  Otherwise the palette is rebuilt (in two passes over the
  // indices: one to find the entries in use, one to remap and pack them) in the order of first use
  // over blocks 0..4095 without the entries no block uses (unused added entries are released); the
  // bits per index and the array's length follow the game's rules for the chunk's DataVersion
  // (palette_codec.h); BlockStates or data is replaced, data dropped for a single entry from 2844
  // on and added back when needed, while before 2844 a single entry keeps its 256 longs of zeros.
  // Afterwards the object describes the rebuilt section: entry positions and indices change.
  // Returns PaletteResult::kOk, or PaletteResult::kNoMemory with the section and this object
  // unchanged.
  PaletteResult write_back();

 private:
  PaletteSection(int data_version, int y, nbt_list *palette, nbt_compound *holder, nbt_tag *states);

  // write_back's part for a rename.
  void apply_rename();

  struct CompoundRelease {
    void operator()(nbt_compound *c) const { nbt_free_compound(c); }
  };

  int data_version_;
  int y_;
  nbt_list *palette_;     // the stored palette's list
  nbt_compound *holder_;  // the compound holding the long array: the section, or block_states
  nbt_tag *states_;       // BlockStates or data; null for data that is absent
  int stored_size_;
  std::vector<std::unique_ptr<nbt_compound, CompoundRelease>> added_;
  std::unique_ptr<uint16_t[]> indices_;
  std::vector<uint16_t> renamed_to_;  // a rename waiting for write_back: to[] by stored entry
  // A remap_whole waiting for write_back: to[] by entry, as many as there were.
  std::vector<uint16_t> remapped_to_;
  PaletteResult decode_result_ = PaletteResult::kOk;
  bool decoded_ = false;
  bool edited_ = false;
};

#endif  // CHUNKEDIT_PALETTE_SECTION_H_

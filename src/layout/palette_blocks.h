// palette_blocks.h -- the blocks of a chunk of a world of 1.13 and later:
// sections of 16 x 16 x 16 indices into a palette of block states.
//
// A tool asks the same questions of these blocks as of the numeric layouts
// (see blocks.h), but a block here is a state ({Name, Properties}) rather
// than an id, so the questions come as StateMatcher and StateChange, which
// are asked once per palette entry of a section, never once per block.  A
// section in which no entry matches is never decoded.  replace_all edits by
// entry too: it counts the blocks of the entries that change and remaps the
// indices through one table, or, for a whole section saved as the game saves
// them from 1.18 on, merely renames the entries (the rebuild would give the
// same bytes).
//
// Heights are absolute: sections may lie below 0 (1.18 and later), and only
// sections that hold block states are present; positions in other sections
// are never visited.  Edits stay in memory until commit(), which writes
// every changed section back by the game's rules (palette rebuilt in order
// of first use without unused entries, bits and array length from its size
// and the chunk's DataVersion) and tidies what the change made stale: block
// entities at positions whose block name changed, and light and heightmaps
// when some changed block lights differently.
#ifndef CHUNKEDIT_PALETTE_BLOCKS_H_
#define CHUNKEDIT_PALETTE_BLOCKS_H_

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ensure.h"
#include "layout/block_filter.h"
#include "layout/block_layout.h"
#include "layout/palette_section.h"
#include "nbt/nbt.h"

// A test of block states, for -e, -ne, the census's list and replace's OLD.
// A state is a palette entry: a compound with a string Name and, when the
// block has properties, a compound Properties of string values.
class StateMatcher {
 public:
  virtual ~StateMatcher() = default;
  // data_version is that of the state's chunk.
  virtual bool matches(nbt_compound *state, int32_t data_version) const = 0;
  // As the user wrote it, for messages.
  virtual const char *text() const = 0;
};

// What replace does to the states it matches.
class StateChange {
 public:
  virtual ~StateChange() = default;
  // False, with the reason in *why, when chunks of data_version cannot take
  // the change (their game version has no such block); such a chunk is left
  // alone.  Asked once per chunk, before anything else.
  virtual bool fits(int32_t data_version, std::string *why) const = 0;
  virtual bool matches(nbt_compound *state, int32_t data_version) const = 0;
  // The state that takes the place of state in a chunk of data_version: its
  // name and its properties in the game's order.
  virtual void replacement(nbt_compound *state, int32_t data_version, std::string *name,
                           StateProperties *properties) const = 0;
  // False when a block of state from lights differently from one of state
  // to: it lets light through or emits it otherwise.
  virtual bool keeps_light(nbt_compound *from, nbt_compound *to, int32_t data_version) const = 0;
  // Told, by replace_all, that blocks blocks of state were changed in a
  // chunk of data_version (once per entry and section): for a change that
  // counts what each of its parts did.  Not told of blocks changed one by one.
  virtual void note_changed(nbt_compound *state, int32_t data_version, uint64_t blocks) const {
    (void)state, (void)data_version, (void)blocks;
  }

  // The chunks left alone so far because fits refused them, counted by the
  // chunks' blocks as they ask (from any thread).
  uint64_t refused_chunks() const { return refused_.load(std::memory_order_relaxed); }
  void count_refused() const { refused_.fetch_add(1, std::memory_order_relaxed); }

 private:
  mutable std::atomic<uint64_t> refused_{0};
};

class NumericMap;  // numeric_map.h

// One replace request, as each layout reads it: the numeric layouts take the
// ids (and data value), palette chunks the states.
struct BlockChange {
  int old_id;
  int new_id;
  int data;  // with has_data: the data value replaced blocks get
  bool has_data;
  const StateChange *states;
  // Numeric layouts: bit d set, only OLD's blocks of data value d; 0: all.
  uint16_t old_data_values = 0;
  // Numeric layouts, without has_data: a replaced block of data value d gets
  // data_map[d] (16 entries); null: 0 where the id changes.
  const uint8_t *data_map = nullptr;
  // Numeric layouts: many pairs at once (a mapping file), in place of the
  // ids above; owned elsewhere.
  const NumericMap *map = nullptr;
};

class PaletteBlocks {
 public:
  // root is a chunk that passed check_palette_chunk.
  explicit PaletteBlocks(nbt_tag *root);
  ~PaletteBlocks();
  PaletteBlocks(const PaletteBlocks &) = delete;
  PaletteBlocks &operator=(const PaletteBlocks &) = delete;

  // The heights of the lowest and highest present section; bottom() > top()
  // when the chunk holds no block states.
  int bottom() const;
  int top() const;
  bool present(int y) const { return section_at(y) != nullptr; }
  // The chunk's own DataVersion, which decides its game version.
  int32_t data_version() const { return data_version_; }

  // The number of blocks whose state filter.states matches.
  int count(const BlockFilter &filter);

  // Calls add(kind(state), y, n) for the n > 0 blocks of each state at each
  // present height y from y_first to y_last; kind is asked once per palette
  // entry of each section counted, with the chunk's DataVersion.
  void tally(int y_first, int y_last, const std::function<int(nbt_compound *, int32_t)> &kind,
             const std::function<void(int kind, int y, uint64_t n)> &add);

  // With change.states: true when the block at (x, y), a present position,
  // matches and its replacement differs from it; replace then puts the
  // replacement there.
  // Inline: oregen asks them thousands of times per chunk.
  bool matches(int x, int y, int z, const BlockChange &change) {
    Section *s = section_at(y);
    ENSURE(s != nullptr);
    if (s->prepared_for != change.states) prepare(s, change);
    if (s->indices == nullptr || broken_) return false;
    const int v = s->indices[section_index(x, y & 15, z)];
    return v < static_cast<int>(s->effect.size()) && (s->effect[v] & kHit) != 0;
  }
  void replace(int x, int y, int z, const BlockChange &) {
    Section *s = section_at(y);
    const int i = section_index(x, y & 15, z);
    const int v = s->indices[i];
    s->blocks.set_index(i, s->target[v]);
    const uint8_t effect = s->effect[v];
    if (effect & kRenames) {
      s->renamed.set(static_cast<size_t>(i));
      renamed_ = true;
    }
    light_changed_ |= (effect & kRelights) != 0;
  }
  // True when the block at (x, y, z) is air, cave_air or void_air, also
  // where no section is stored (the game reads that as air).  Decodes a
  // section only when its palette holds both air and other states.  Asked
  // of a section's blocks after replace, it sees the blocks replaced.
  bool is_air(int x, int y, int z);

  // replace at every present position from y_first to y_last that matches;
  // returns how many.
  int replace_all(const BlockChange &change, int y_first, int y_last);

  // False, with the chunk's messages saying why, when the chunk must be left
  // as it was: the change does not fit the chunk's version
  // (StateChange::fits), or some section decoded lies beyond its palette,
  // which the game would not load.
  bool keeps_edits() const { return !broken_ && !version_refused_; }
  // False when some block of some section lies beyond its palette: a damaged
  // chunk, to be left as it was (keeps_edits() is false from then on), the
  // chunk's messages saying which section.  The sections decoded so far were
  // checked as they were decoded; the others are checked now, without being
  // decoded.
  bool indices_sound();
  // True once a section was found damaged (by decoding it or by
  // indices_sound).
  bool damaged() const { return damaged_; }
  // True when some edit waits for commit().
  bool edited() const;
  // Writes the edits back into the chunk's tree (see above); keeps_edits()
  // must hold.  Reads and writes nothing but the tree and this object, so it
  // may run on another thread once the tool is done with the chunk.
  void commit();

 private:
  // What a change does to an entry (Section::effect).
  enum : uint8_t { kHit = 1, kRenames = 2, kRelights = 4 };

  struct Section {
    explicit Section(PaletteSection &&section) : blocks(std::move(section)) {}

    PaletteSection blocks;
    // What the change does to each stored entry, worked out once per change:
    // the change it was worked out for, null before.
    const StateChange *prepared_for = nullptr;
    // replace_all changed the whole section, by renaming its entries or by
    // a remap commit() makes as it packs the indices: no later change edits it.
    bool renamed_whole = false;
    bool any = false;  // some entry changes
    // Every entry that changes goes to an added entry no other entry goes to,
    // so that a whole section may be edited by renaming entries.
    bool renamable = false;
    // By stored entry, what the change does to it: kHit, and with it kRenames
    // when the block's name changes, kRelights when it lights differently.
    std::vector<uint8_t> effect;
    std::vector<uint16_t> changing;  // the stored entries hit, ascending
    std::vector<uint16_t> target;    // by entry, stored and added: itself when kept
    // The indices once prepared, decoded and some entry changes; null before.
    const uint16_t *indices = nullptr;
    std::bitset<kSectionBlocks> renamed;  // positions whose block name changed
    // is_air's view: unknown until asked, then whether no entry, every entry
    // or some entries are air; by stored entry, which are.
    enum class Air : uint8_t { kUnknown, kNone, kAll, kSome } air = Air::kUnknown;
    std::vector<uint8_t> air_entry;
  };

  Section *section_at(int y) const {
    // The unsigned comparison also refuses heights below the lowest section.
    const auto at = static_cast<unsigned>((y >> 4) - first_y_);  // >> rounds down, also below 0
    return at < by_y_.size() ? by_y_[at] : nullptr;
  }
  // Decodes s's indices once; false, and the whole chunk left alone from
  // then on, when they lie beyond the palette or memory runs out.
  bool decode(Section *s);
  // Works out what change does to each of s's entries, once per section
  // and change: a section already edited by another change is judged anew,
  // its entries as they are now, so each change writes by its own rules.
  void prepare(Section *s, const BlockChange &change);
  // Notes, for the block entities of s at positions begin..end-1, whether
  // the change about to be made there renames their block; before the edit.
  void mark_renamed_block_entities(Section *s, int begin, int end);
  void remove_stale_block_entities();
  void drop_light();

  nbt_tag *holder_;  // the compound holding sections and the rest: Level before 2844, root after
  int32_t data_version_;
  std::vector<std::unique_ptr<Section>> sections_;  // by Y ascending
  int first_y_ = 0;                                 // Y of sections_[0]
  std::vector<Section *> by_y_;                     // by Y - first_y_, null where absent
  std::vector<const StateChange *> fit_checked_;    // the changes whose fits was asked
  bool version_refused_ = false;  // the change cannot be made in this chunk's version
  bool broken_ = false;           // damaged_, or memory ran out
  bool damaged_ = false;          // some section's indices lie beyond its palette
  bool light_changed_ = false;
  bool renamed_ = false;
};

#endif  // CHUNKEDIT_PALETTE_BLOCKS_H_

// state_rules.h -- block patterns as the tools apply them to the states of
// chunks of 1.13 and later: the test behind -e, -ne, the census's list and
// replace's OLD, and replace's change from OLD to NEW.
//
// Each chunk is judged by the table of its own DataVersion (see
// BlockStateTable::for_data_version).
#ifndef CHUNKEDIT_STATE_RULES_H_
#define CHUNKEDIT_STATE_RULES_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "layout/palette_blocks.h"
#include "names/patterns.h"
#include "tools/options.h"

// Reads the pattern text given for use and checks it against the tables of
// the newest release and of the world's (level.dat's DataVersion): a pattern
// either knows is good.  A mod's name is checked against mods, the world's
// registry (see check_block_pattern; none or an empty one takes it as given).
// On a bad one returns nothing and sets *error to a message that names it
// and, where one is close, what was meant.
std::optional<BlockPattern> read_pattern(std::string_view text, PatternUse use,
                                         int32_t world_data_version, const ModBlockNames *mods,
                                         std::string *error);

// A palette entry seen as patterns see states: views into the entry, which
// must outlive this.  Made for every entry a tool looks at, so that the
// properties of a state of the game (a dozen at most) take no allocation.
struct EntryView {
  explicit EntryView(nbt_compound *state);
  EntryView(const EntryView &) = delete;
  EntryView &operator=(const EntryView &) = delete;

  StateView view;

 private:
  static constexpr size_t kHeld = 16;
  std::array<PropertyView, kHeld> held_;
  std::vector<PropertyView> more_;  // all of them, for a state with more than kHeld
};

// Whether a chunk of data_version can take the one-state pattern state
// (replace's NEW, oregen's ORE): a name of the game that the chunk's version
// does not know cannot, as that game would read it as air, and *why then says
// so.  Mods' names, and chunks that no table covers, take it as given.
bool state_fits_version(const BlockPattern &state, int32_t data_version, std::string *why);

// keeps_light (patterns.h) of two palette entries of a chunk of data_version.
bool entries_keep_light(nbt_compound *from, nbt_compound *to, int32_t data_version);

class PatternMatcher : public StateMatcher {
 public:
  explicit PatternMatcher(BlockPattern pattern)
      : pattern_(std::move(pattern)), text_(pattern_.text()) {}
  bool matches(nbt_compound *state, int32_t data_version) const override;
  const char *text() const override { return text_.c_str(); }

 private:
  BlockPattern pattern_;
  std::string text_;
};

class PatternChange : public StateChange {
 public:
  PatternChange(BlockPattern old_blocks, BlockPattern new_block)
      : old_(std::move(old_blocks)), new_(std::move(new_block)) {}
  bool fits(int32_t data_version, std::string *why) const override;
  bool matches(nbt_compound *state, int32_t data_version) const override;
  void replacement(nbt_compound *state, int32_t data_version, std::string *name,
                   StateProperties *properties) const override;
  bool keeps_light(nbt_compound *from, nbt_compound *to, int32_t data_version) const override;

  const BlockPattern &old_blocks() const { return old_; }
  const BlockPattern &new_block() const { return new_; }
  // Whether matches was asked about some palette entry so far, and whether
  // it was true for some.
  bool looked_for() const { return looked_for_.seen(); }
  bool found() const { return found_.seen(); }

 private:
  BlockPattern old_;
  BlockPattern new_;
  mutable Sighting looked_for_;
  mutable Sighting found_;
};

// One rule of a mapping: the blocks OLD matches become NEW, where no earlier
// rule took them.  where names the rule for messages ("map.txt:12: OLD -> NEW").
struct StateRule {
  BlockPattern old_blocks;
  BlockPattern new_block;
  std::string where;
};

// A whole mapping as one change: each palette entry goes by the first rule
// whose OLD matches it, and is left alone when none does.  Which rules may
// match is found once per block name (the rules whose name part, a name, a
// namespace or a glob, takes it) and kept, so a chunk pays a lookup per
// palette entry and the properties of those few rules, never a pass over
// every rule.  A chunk is refused (fits) when some rule's NEW is no block of
// its version: a later rule must not take the blocks meant for that one.
// Safe to use from many threads.
class RuleMapChange : public StateChange {
 public:
  explicit RuleMapChange(std::vector<StateRule> rules);
  bool fits(int32_t data_version, std::string *why) const override;
  bool matches(nbt_compound *state, int32_t data_version) const override;
  void replacement(nbt_compound *state, int32_t data_version, std::string *name,
                   StateProperties *properties) const override;
  bool keeps_light(nbt_compound *from, nbt_compound *to, int32_t data_version) const override;
  void note_changed(nbt_compound *state, int32_t data_version, uint64_t blocks) const override;

  const std::vector<StateRule> &rules() const { return rules_; }
  // The blocks each rule changed so far, by rule, as replace_all told them
  // (see StateChange::note_changed).
  uint64_t changed_by(size_t rule) const { return changed_[rule].load(std::memory_order_relaxed); }
  // Whether some rule matched some palette entry so far; whether any entry
  // was looked at.
  bool looked_for() const { return looked_for_.seen(); }
  bool found() const { return found_.seen(); }

 private:
  // The index of the rule that decides state, or -1.
  int rule_for(nbt_compound *state, int32_t data_version) const;
  const std::vector<uint32_t> &candidates(std::string_view name) const;

  std::vector<StateRule> rules_;
  mutable std::shared_mutex mutex_;
  // Looked up by a palette entry's name without copying it.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  mutable std::unordered_map<std::string, std::vector<uint32_t>, NameHash, std::equal_to<>>
      by_name_;
  mutable std::unordered_map<int32_t, std::string> refusal_;  // by DataVersion; "" fits
  mutable Sighting looked_for_;
  mutable Sighting found_;
  std::unique_ptr<std::atomic<uint64_t>[]> changed_;
};

#endif  // CHUNKEDIT_STATE_RULES_H_

/*
 * Decides which block states in a chunk's palette a replacement takes and what they become, for a
 * single old/new pair or for a list of rules. Patterns read from text are checked against the
 * game's block state tables, then held by a matcher or a change object. A change is asked whether
 * its new states fit the chunk's data version, whether an entry matches, and what replaces it.
 * Entries are viewed through EntryView where their properties matter. The rule list shares its
 * caches and counters between threads, guarded by a shared mutex and atomics.
 */
#include "tools/state_rules.h"

#include <mutex>
#include <span>
#include <vector>

// Gathers an entry's name and properties into view without changing the entry. Properties lacking
// a name or a string value are skipped, and a missing Name gives an empty name. The view's span
// refers to this object's own storage, so it must not outlive the object.
EntryView::EntryView(nbt_compound *state) {
  nbt_tag *name = nbt_find_child(state, "Name");
  const char *text = name != nullptr ? nbt_cast_string(name) : nullptr;
  nbt_tag *props = nbt_find_child(state, "Properties");
  const nbt_compound *c = props != nullptr ? nbt_cast_compound(props) : nullptr;
  size_t count = 0;
  for (int32_t i = 0; c != nullptr && i < c->length; ++i) {
    const char *value = nbt_cast_string(c->tags[i]);
    if (c->tags[i]->name == nullptr || value == nullptr) continue;
    const PropertyView property{c->tags[i]->name, value};
    // The span needs one contiguous run, so the first property past kHeld copies the held ones
    // over. With kHeld + 1 properties, more_ ends with all of them in order, and held_ is no
    // longer used.
    if (count == kHeld) more_.assign(held_.begin(), held_.end());
    if (count < kHeld) {
      held_[count] = property;
    } else {
      more_.push_back(property);
    }
    ++count;
  }
  const std::span<const PropertyView> properties =
      count <= kHeld ? std::span<const PropertyView>(held_.data(), count)
                     : std::span<const PropertyView>(more_);
  view = StateView{text != nullptr ? text : "", properties};
}

namespace {

// Whether the palette entry state is one of pattern's.  Every entry of every
// section a tool looks into is asked about, and most patterns give no
// properties: those need the entry's name alone, not its properties gathered
// nor the chunk's table found.
bool entry_matches(const BlockPattern &pattern, nbt_compound *state, int32_t data_version) {
  if (!pattern.properties.empty())
    return pattern.matches(EntryView(state).view, BlockStateTable::for_data_version(data_version));
  nbt_tag *name = nbt_find_child(state, "Name");
  const char *text = name != nullptr ? nbt_cast_string(name) : nullptr;
  return pattern.matches(StateView{text != nullptr ? text : "", {}}, nullptr);
}

}  // namespace

// Accepts a pattern that either the newest table or the world's own table knows, so a state that
// only one of them has still passes. On refusal the result is empty and error explains why; on
// success error is left untouched.
std::optional<BlockPattern> read_pattern(std::string_view text, PatternUse use,
                                         int32_t world_data_version, const ModBlockNames *mods,
                                         std::string *error) {
  Result<BlockPattern> pattern = parse_block_pattern(text, use);
  if (!pattern.ok()) {
    *error = pattern.status().what();
    return std::nullopt;
  }
  const BlockStateTable *newest =
      BlockStateTable::for_data_version(BlockStateTable::newest_data_version());
  const BlockStateTable *world = BlockStateTable::for_data_version(world_data_version);
  const Status in_newest = check_block_pattern(pattern.value(), *newest, mods);
  if (in_newest.ok()) return std::move(pattern.value());
  // The world's own version gives the more useful message, so the newest table's complaint is
  // reported only when the world's version has no table.
  if (world != nullptr) {
    const Status in_world = check_block_pattern(pattern.value(), *world, mods);
    if (in_world.ok()) return std::move(pattern.value());
    *error = in_world.what();
  } else {
    *error = in_newest.what();
  }
  return std::nullopt;
}

bool PatternMatcher::matches(nbt_compound *state, int32_t data_version) const {
  return entry_matches(pattern_, state, data_version);
}

// A state outside the game's namespace, or a version without a table, cannot be judged and counts
// as fitting. why is written only on refusal.
bool state_fits_version(const BlockPattern &state, int32_t data_version, std::string *why) {
  const BlockStateTable *table = BlockStateTable::for_data_version(data_version);
  if (state.name_space != kGameNamespace || table == nullptr) return true;
  if (check_block_pattern(state, *table).ok()) return true;
  *why = state.text() + " is no block state of the game version that saved this chunk (" +
         std::string(table->game_version()) + ", DataVersion " + std::to_string(data_version) + ")";
  return false;
}

bool entries_keep_light(nbt_compound *from, nbt_compound *to, int32_t data_version) {
  // Both temporary EntryView objects live until the call returns, which keeps the views they lend
  // valid.
  return keeps_light(EntryView(from).view, EntryView(to).view,
                     BlockStateTable::for_data_version(data_version));
}

bool PatternChange::fits(int32_t data_version, std::string *why) const {
  return state_fits_version(new_, data_version, why);
}

bool PatternChange::matches(nbt_compound *state, int32_t data_version) const {
  // Noted before the test, so that a run which looked at entries but matched none differs from one
  // that looked at nothing.
  looked_for_.note();
  if (!entry_matches(old_, state, data_version)) return false;
  found_.note();
  return true;
}

void PatternChange::replacement(nbt_compound *state, int32_t data_version, std::string *name,
                                StateProperties *properties) const {
  BlockState to = replacement_state(EntryView(state).view, new_,
                                    BlockStateTable::for_data_version(data_version));
  *name = std::move(to.name);
  *properties = std::move(to.properties);
}

bool PatternChange::keeps_light(nbt_compound *from, nbt_compound *to, int32_t data_version) const {
  return entries_keep_light(from, to, data_version);
}

// changed_ has one counter per rule, starting at zero. Its size comes from rules_, not from the
// moved-from parameter, so rules_ must be declared before changed_ in the class.
RuleMapChange::RuleMapChange(std::vector<StateRule> rules)
    : rules_(std::move(rules)), changed_(new std::atomic<uint64_t>[rules_.size()]()) {}

// Gives the indices, in ascending order, of the rules whose name part accepts name. The answer is
// cached per name, empty lists included, so later entries of that name skip the scan over all
// rules.
const std::vector<uint32_t> &RuleMapChange::candidates(std::string_view name) const {
  {
    // The shared lock must end with this block: the exclusive lock below cannot be taken while
    // this thread still holds the shared one.
    std::shared_lock<std::shared_mutex> reading(mutex_);
    if (auto known = by_name_.find(name); known != by_name_.end()) return known->second;
  }
  std::vector<uint32_t> found;
  const StateView bare{name, {}};
  for (uint32_t i = 0; i < rules_.size(); ++i) {
    // The name part alone: the rule's properties are matched per entry.
    BlockPattern name_part = rules_[i].old_blocks;
    name_part.properties.clear();
    if (name_part.matches(bare, nullptr)) found.push_back(i);
  }
  // Two threads may have searched for the same name at once. emplace keeps the list stored first
  // and returns it, and both lists are equal.
  std::unique_lock<std::shared_mutex> writing(mutex_);
  // References into an unordered_map stay valid as it grows.
  return by_name_.emplace(std::string(name), std::move(found)).first->second;
}

// The first rule in list order wins: if rules 2 and 5 both accept the entry, the result is 2.
// Returns -1 when none does.
int RuleMapChange::rule_for(nbt_compound *state, int32_t data_version) const {
  nbt_tag *name = nbt_find_child(state, "Name");
  const char *text = name != nullptr ? nbt_cast_string(name) : nullptr;
  const std::vector<uint32_t> &rules = candidates(text != nullptr ? text : "");
  for (uint32_t i : rules) {
    const BlockPattern &old = rules_[i].old_blocks;
    // The candidate list already settled the name, so a rule without properties needs no further
    // test.
    if (old.properties.empty() || entry_matches(old, state, data_version))
      return static_cast<int>(i);
  }
  return -1;
}

// Judges the new blocks of all rules, stopping at the first that does not fit, and remembers the
// verdict per data version. An empty text stands for a fit, so why is cleared on success.
bool RuleMapChange::fits(int32_t data_version, std::string *why) const {
  {
    std::shared_lock<std::shared_mutex> reading(mutex_);
    if (auto known = refusal_.find(data_version); known != refusal_.end()) {
      *why = known->second;
      return why->empty();
    }
  }
  std::string refusal;
  for (const StateRule &rule : rules_) {
    if (!state_fits_version(rule.new_block, data_version, &refusal)) {
      refusal = rule.where + ": " + refusal;
      break;
    }
  }
  std::unique_lock<std::shared_mutex> writing(mutex_);
  refusal_.emplace(data_version, refusal);
  *why = refusal;
  return refusal.empty();
}

bool RuleMapChange::matches(nbt_compound *state, int32_t data_version) const {
  looked_for_.note();
  if (rule_for(state, data_version) < 0) return false;
  found_.note();
  return true;
}

// Only for an entry that matches accepts under the same data_version: the rule's index is used
// without a check for -1.
void RuleMapChange::replacement(nbt_compound *state, int32_t data_version, std::string *name,
                                StateProperties *properties) const {
  const int rule = rule_for(state, data_version);
  BlockState to =
      replacement_state(EntryView(state).view, rules_[static_cast<size_t>(rule)].new_block,
                        BlockStateTable::for_data_version(data_version));
  *name = std::move(to.name);
  *properties = std::move(to.properties);
}

bool RuleMapChange::keeps_light(nbt_compound *from, nbt_compound *to, int32_t data_version) const {
  return entries_keep_light(from, to, data_version);
}

// Credits blocks to the rule that takes state, so state must be the entry as it was before the
// change.
void RuleMapChange::note_changed(nbt_compound *state, int32_t data_version, uint64_t blocks) const {
  const int rule = rule_for(state, data_version);
  // Relaxed order is enough for a plain sum, since no other data is published through the counter.
  if (rule >= 0) changed_[static_cast<size_t>(rule)].fetch_add(blocks, std::memory_order_relaxed);
}

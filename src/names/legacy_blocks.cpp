#include "names/legacy_blocks.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "names/block_states.h"
#include "names/edit_distance.h"

namespace {

struct LegacyBlockRow {
  uint16_t id;
  uint8_t data;
  const char *state;
};

#include "names/legacy_blocks_data.inc"

LegacyState read_state(const LegacyBlockRow &row) {
  LegacyState state;
  state.block = {row.id, row.data};
  state.text = row.state;
  const size_t bracket = state.text.find('[');
  state.name = state.text.substr(0, bracket);
  if (bracket == std::string_view::npos) return state;
  std::string_view inside = state.text.substr(bracket + 1, state.text.size() - bracket - 2);
  while (!inside.empty()) {
    const size_t comma = inside.find(',');
    const std::string_view pair = inside.substr(0, comma);
    const size_t equals = pair.find('=');
    state.properties.push_back({pair.substr(0, equals), pair.substr(equals + 1)});
    inside = comma == std::string_view::npos ? std::string_view() : inside.substr(comma + 1);
  }
  return state;
}

const std::vector<LegacyState> &states() {
  static const std::vector<LegacyState> all = [] {
    std::vector<LegacyState> out;
    out.reserve(std::size(kLegacyBlocks));
    for (const LegacyBlockRow &row : kLegacyBlocks) out.push_back(read_state(row));
    return out;
  }();
  return all;
}

// The states of id, by data value: a search of the table, which is sorted by
// id and data value, as a map of many rules asks for every id it names.
std::vector<const LegacyState *> states_of(int32_t id) {
  std::vector<const LegacyState *> out;
  const auto [first, last] = std::ranges::equal_range(
      states(), id, {}, [](const LegacyState &state) { return state.block.id; });
  for (auto state = first; state != last; ++state) out.push_back(&*state);
  return out;
}

const BlockStateTable *flattening_table() {
  return BlockStateTable::for_data_version(kFlatteningDataVersion);
}

// Whether every property of state that the pattern leaves open has its 1.13
// default.
bool open_properties_default(const LegacyState &state, const BlockPattern &pattern) {
  const BlockStateTable *table = flattening_table();
  const std::optional<BlockType> type = table ? table->find(state.name) : std::nullopt;
  if (!type) return true;
  for (const PropertyView &p : state.properties) {
    const bool given =
        std::ranges::any_of(pattern.properties, [&](const auto &g) { return g.first == p.key; });
    if (given) continue;
    const std::optional<size_t> index = type->find_property(p.key);
    if (index && type->value(*index, type->default_value(*index)) != p.value) return false;
  }
  return true;
}

// The state of new_block's default among the states of id, or null.
const LegacyState *default_state(int32_t id, const BlockPattern &new_block) {
  const LegacyState *first = nullptr;
  for (const LegacyState *state : states_of(id)) {
    if (!new_block.matches(state->view(), flattening_table())) continue;
    if (open_properties_default(*state, new_block)) return state;
    if (first == nullptr) first = state;
  }
  return first;
}

std::vector<std::string_view> words(std::string_view name) {
  std::vector<std::string_view> out;
  while (!name.empty()) {
    const size_t underscore = name.find('_');
    out.push_back(name.substr(0, underscore));
    name = underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1);
  }
  return out;
}

// How alike two names read: words they share less words only the candidate
// has ("torch" is closer to redstone_torch than to redstone_wall_torch),
// and the number shared.
std::pair<int, int> likeness(std::string_view name, std::string_view candidate) {
  const std::vector<std::string_view> mine = words(name);
  int shared = 0, only_candidate = 0;
  for (std::string_view word : words(candidate)) {
    if (std::ranges::find(mine, word) != mine.end()) {
      ++shared;
    } else {
      ++only_candidate;
    }
  }
  return {shared - only_candidate, shared};
}

// The name among new_states a block of old's name becomes: the one whose
// words are most like old's (spruce_log to spruce_planks, red_wool to
// red_carpet, torch to redstone_torch) where it reads more like it than the
// first state's name and shares a word with it, else the first state's.
std::string_view carried_name(const LegacyState &old,
                              const std::vector<const LegacyState *> &new_states) {
  std::string_view best = new_states.front()->name;
  int best_score = likeness(old.name, best).first;
  for (const LegacyState *state : new_states) {
    const auto [score, shared] = likeness(old.name, state->name);
    if (shared > 0 && score > best_score) {
      best = state->name;
      best_score = score;
    }
  }
  return best;
}

// Whether the data values of the states hold the property key: whether its
// value differs between them.  The table gives a property the data value
// does not hold one fixed value per id (oak stairs outer_right, spruce stairs
// straight), which must not carry over.
bool holds(const std::vector<const LegacyState *> &id_states, std::string_view key) {
  std::optional<std::string_view> seen;
  for (const LegacyState *state : id_states)
    for (const PropertyView &p : state->properties) {
      if (p.key != key) continue;
      if (seen && *seen != p.value) return true;
      seen = p.value;
    }
  return false;
}

}  // namespace

const LegacyState *legacy_state(int32_t id, int32_t data) {
  const std::vector<LegacyState> &all = states();
  const auto at = std::ranges::lower_bound(all, std::pair{id, data}, {}, [](const LegacyState &s) {
    return std::pair{s.block.id, s.block.data};
  });
  return at != all.end() && at->block == NumericBlock{id, data} ? &*at : nullptr;
}

std::vector<NumericBlock> legacy_blocks_matching(const BlockPattern &pattern) {
  std::vector<NumericBlock> out;
  if (pattern.name_space != kGameNamespace) return out;
  for (const LegacyState &state : states())
    if (pattern.matches(state.view(), flattening_table())) out.push_back(state.block);
  return out;
}

std::optional<NumericBlock> legacy_default(const BlockPattern &pattern) {
  const std::vector<NumericBlock> blocks = legacy_blocks_matching(pattern);
  for (const NumericBlock &block : blocks)
    if (open_properties_default(*legacy_state(block.id, block.data), pattern)) return block;
  if (blocks.empty()) return std::nullopt;
  return blocks.front();
}

std::optional<int32_t> default_data(int32_t new_id, const BlockPattern *new_block) {
  if (new_block == nullptr) return 0;
  const LegacyState *state = default_state(new_id, *new_block);
  if (state == nullptr) return std::nullopt;
  return state->block.data;
}

std::optional<int32_t> carried_data(NumericBlock old, int32_t new_id,
                                    const BlockPattern *new_block) {
  const LegacyState *old_state = legacy_state(old.id, old.data);
  const std::vector<const LegacyState *> new_states = states_of(new_id);
  const std::vector<const LegacyState *> old_states = states_of(old.id);
  if (old_state == nullptr || new_states.empty()) return std::nullopt;
  // The block written, and the state of it whose properties the others start from.
  std::string name;
  const LegacyState *base = nullptr;
  if (new_block != nullptr) {
    name = new_block->path;
    base = default_state(new_id, *new_block);
  } else {
    name = carried_name(*old_state, new_states);
    for (const LegacyState *state : new_states)
      if (state->name == name && base == nullptr) base = state;
  }
  if (base == nullptr) return std::nullopt;
  std::vector<std::pair<std::string_view, std::string_view>> wanted;
  for (const PropertyView &p : base->properties) {
    std::string_view value = p.value;
    for (const PropertyView &o : old_state->properties)
      if (o.key == p.key && holds(old_states, o.key)) value = o.value;
    if (new_block != nullptr)
      for (const auto &[key, given] : new_block->properties)
        if (key == p.key) value = given;
    wanted.emplace_back(p.key, value);
  }
  for (const LegacyState *state : new_states) {
    if (state->name != name || state->properties.size() != wanted.size()) continue;
    bool same = true;
    for (size_t i = 0; i < wanted.size() && same; ++i)
      same = state->properties[i].key == wanted[i].first &&
             state->properties[i].value == wanted[i].second;
    if (same) return state->block.data;
  }
  return std::nullopt;
}

std::optional<std::string_view> legacy_suggest(std::string_view name) {
  const size_t limit = 1 + name.size() / 5;
  std::optional<std::string_view> best;
  size_t best_distance = limit + 1;
  for (const LegacyState &state : states()) {
    if (best == state.name) continue;
    const size_t distance = edit_distance(name, state.name);
    if (distance < best_distance) {
      best = state.name;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<BlockPattern> first_block(int32_t id) {
  const std::vector<const LegacyState *> id_states = states_of(id);
  if (id_states.empty()) return std::nullopt;
  BlockPattern pattern;
  pattern.name_space = kGameNamespace;
  pattern.path = id_states.front()->name;
  return pattern;
}

std::string_view legacy_source() {
  return kLegacyPackage;
}

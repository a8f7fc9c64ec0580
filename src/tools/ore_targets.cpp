/*
 * Decides which block states a deposit may replace and which target's state they become. The
 * constructor prepares each target's state as a pattern and finds the target that serves deep
 * rock; afterwards the object does not change. matches and replacement both go through target_for,
 * so they agree on the target for a given state, and replacement relies on that state having been
 * accepted first. Random rule tests count here as if their draw had passed.
 */
#include "tools/ore_targets.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/ensure.h"
#include "tools/options.h"
#include "tools/state_rules.h"

namespace {

BlockPattern pattern_of(const OreBlockState &state) {
  const BlockName n = split_block_name(state.name);
  BlockPattern p;
  p.name_space = std::string(n.name_space);
  p.path = std::string(n.path);
  p.properties = state.properties;
  return p;
}

bool is_air(std::string_view name) {
  return name == "minecraft:air" || name == "minecraft:cave_air" || name == "minecraft:void_air";
}

bool is_deep_rock(std::string_view name) {
  // Both ends of the name are tested: minecraft:deepslate_iron_ore counts,
  // minecraft:deepslate_bricks does not.
  return name == "minecraft:deepslate" || name == "minecraft:tuff" ||
         (name.starts_with("minecraft:deepslate_") && name.ends_with("_ore"));
}

// Whether the rule takes a block of host's state (its random draw aside).
bool rule_takes(const OreRuleTest &rule, const StateView &host) {
  switch (rule.kind) {
    case OreRuleKind::kAlwaysTrue:
      return true;
    case OreRuleKind::kTagMatch:
    case OreRuleKind::kBlockMatch:
    case OreRuleKind::kRandomBlockMatch:
      return std::ranges::find(rule.blocks, host.name) != rule.blocks.end();
    case OreRuleKind::kBlockStateMatch:
    case OreRuleKind::kRandomBlockStateMatch:
      // Properties the rule leaves out are ignored, and a rule that lists none goes by name alone.
      // A listed property the host lacks makes the test fail.
      return host.name == rule.state.name &&
             std::ranges::all_of(rule.state.properties, [&](const auto &wanted) {
               return std::ranges::any_of(host.properties, [&](const PropertyView &p) {
                 return p.key == wanted.first && p.value == wanted.second;
               });
             });
  }
  return false;
}

}  // namespace

OreTargetChange::OreTargetChange(std::vector<OreTarget> targets, uint32_t set,
                                 std::vector<BlockPattern> over)
    : targets_(std::move(targets)), set_(set), over_(std::move(over)) {
  ENSURE(!targets_.empty());
  const StateView deepslate{"minecraft:deepslate", {}};
  for (size_t i = 0; i < targets_.size(); ++i) {
    states_.push_back(pattern_of(targets_[i].state));
    // An always_true rule is passed over: it would take deepslate too, but says nothing about
    // which state suits deep rock. The first other match wins and later ones leave it alone.
    if (deep_target_ < 0 && targets_[i].rule.kind != OreRuleKind::kAlwaysTrue &&
        rule_takes(targets_[i].rule, deepslate))
      deep_target_ = static_cast<int>(i);
  }
}

bool OreTargetChange::is_placed_state(const StateView &host, int target,
                                      const BlockStateTable *table) const {
  return states_[static_cast<size_t>(target)].matches(host, table);
}

int OreTargetChange::target_for(const StateView &host, const BlockStateTable *table) const {
  // With stone and deepslate targets in that order, tuff let in by an option gets target 1 and
  // dirt gets target 0. Without a deepslate target both get 0.
  const auto widened = [&]() -> int {
    return is_deep_rock(host.name) && deep_target_ >= 0 ? deep_target_ : 0;
  };
  // A block no pattern takes is refused even when a rule names it. For the others the rules still
  // choose the target, and widened() serves those no rule takes.
  if (!over_.empty()) {
    if (!std::ranges::any_of(over_, [&](const BlockPattern &p) { return p.matches(host, table); }))
      return -1;
    for (size_t i = 0; i < targets_.size(); ++i)
      if (rule_takes(targets_[i].rule, host)) return static_cast<int>(i);
    return widened();
  }
  // The rules come before the own-ore test below, so a rule that names another target's ore can
  // still have it replaced.
  for (size_t i = 0; i < targets_.size(); ++i)
    if (rule_takes(targets_[i].rule, host)) return static_cast<int>(i);
  // The precedence options never let a deposit over its own ore.
  for (size_t i = 0; i < states_.size(); ++i)
    if (is_placed_state(host, static_cast<int>(i), table)) return -1;
  const bool widens = (set_ & OPT_OVER_ALL) || ((set_ & OPT_OVER_SOLID) && !is_air(host.name)) ||
                      ((set_ & OPT_OVER_ORES) && host.name.ends_with("_ore"));
  return widens ? widened() : -1;
}

bool OreTargetChange::fits(int32_t data_version, std::string *why) const {
  return std::ranges::all_of(
      states_, [&](const BlockPattern &s) { return state_fits_version(s, data_version, why); });
}

bool OreTargetChange::matches(nbt_compound *state, int32_t data_version) const {
  const EntryView host(state);
  const BlockStateTable *table = BlockStateTable::for_data_version(data_version);
  const int t = target_for(host.view, table);
  // t is tested first because is_placed_state uses it as an index. The second test keeps a block
  // that already has its target's state from counting as a change.
  return t >= 0 && !is_placed_state(host.view, t, table);
}

void OreTargetChange::replacement(nbt_compound *state, int32_t data_version, std::string *name,
                                  StateProperties *properties) const {
  const EntryView host(state);
  const BlockStateTable *table = BlockStateTable::for_data_version(data_version);
  const int t = target_for(host.view, table);
  ENSURE(t >= 0);
  // The target's own state: its properties never come from the block it replaces.
  const StateView nothing{};
  BlockState placed = replacement_state(nothing, states_[static_cast<size_t>(t)], table);
  *name = std::move(placed.name);
  *properties = std::move(placed.properties);
}

bool OreTargetChange::keeps_light(nbt_compound *from, nbt_compound *to,
                                  int32_t data_version) const {
  return entries_keep_light(from, to, data_version);
}

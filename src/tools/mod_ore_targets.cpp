/*
 * Reads a feature's targets into block patterns up front, then decides for each block state which
 * target's state, if any, replaces it. The factory gives back either a complete list or the first
 * error met, never a partial list. Matching and replacing both go through placed_over(), so they
 * agree as long as they get the same state and data version; a replacement may be asked for only
 * after a match.
 */
#include "tools/mod_ore_targets.h"

#include <algorithm>
#include <utility>

#include "base/ensure.h"
#include "tools/state_rules.h"

namespace {

// "name[key=value,...]" of a state of the model, for the pattern reader.
std::string pattern_text(const OreBlockState &state) {
  // Brackets appear only when there are properties: a name alone stays as it is, while a=1 and b=2
  // give "name[a=1,b=2]".
  std::string text = state.name;
  for (size_t i = 0; i < state.properties.size(); ++i)
    text += (i == 0 ? "[" : ",") + state.properties[i].first + "=" + state.properties[i].second;
  if (!state.properties.empty()) text += "]";
  return text;
}

}  // namespace

Result<ModOreTargets> ModOreTargets::of(const OreConfiguredFeature &feature,
                                        int32_t world_data_version, const ModBlockNames *mods) {
  std::string error;
  auto read = [&](const std::string &text, PatternUse use) -> Result<BlockPattern> {
    std::optional<BlockPattern> p = read_pattern(text, use, world_data_version, mods, &error);
    if (!p) return Status::error(StatusCode::kInvalid, 0, error);
    return std::move(*p);
  };
  ModOreTargets targets;
  for (const OreTarget &t : feature.targets) {
    Target target;
    Result<BlockPattern> state = read(pattern_text(t.state), PatternUse::kNew);
    if (!state.ok()) return state.status();
    target.state = std::move(state.value());
    switch (t.rule.kind) {
      case OreRuleKind::kAlwaysTrue:
        target.any_block = true;
        break;
      // Both kinds carry one full state, so the target gets a single pattern with the properties
      // included.
      case OreRuleKind::kBlockStateMatch:
      case OreRuleKind::kRandomBlockStateMatch: {
        Result<BlockPattern> p = read(pattern_text(t.rule.state), PatternUse::kMatch);
        if (!p.ok()) return p.status();
        target.matches.push_back(std::move(p.value()));
        break;
      }
      case OreRuleKind::kTagMatch:
      case OreRuleKind::kBlockMatch:
      case OreRuleKind::kRandomBlockMatch:
        // One pattern per listed block, and matching any of them is enough. An empty list leaves a
        // target that takes nothing, since any_block stays false.
        for (const std::string &block : t.rule.blocks) {
          Result<BlockPattern> p = read(block, PatternUse::kMatch);
          if (!p.ok()) return p.status();
          target.matches.push_back(std::move(p.value()));
        }
        break;
    }
    targets.targets_.push_back(std::move(target));
  }
  return targets;
}

std::optional<BlockState> ModOreTargets::placed_over(const StateView &host,
                                                     const BlockStateTable *table) const {
  for (const Target &t : targets_) {
    if (!t.any_block && std::ranges::none_of(t.matches, [&](const BlockPattern &p) {
          return p.matches(host, table);
        }))
      continue;
    const StateView nothing{};
    BlockState placed = replacement_state(nothing, t.state, table);
    // Properties are compared pair by pair in list order, so a different order or count makes the
    // states differ.
    const bool same = host.name == placed.name &&
                      std::ranges::equal(host.properties, placed.properties,
                                         [](const PropertyView &a, const auto &b) {
                                           return a.key == b.first && a.value == b.second;
                                         });
    // Ends the search instead of trying the next target: a host already in the first matching
    // target's state stays, even if a later target would also take it.
    if (same) return std::nullopt;
    return placed;
  }
  return std::nullopt;
}

bool ModOreTargets::fits(int32_t data_version, std::string *why) const {
  // Stops at the first state that does not fit; an empty target list fits every version.
  return std::ranges::all_of(
      targets_, [&](const Target &t) { return state_fits_version(t.state, data_version, why); });
}

bool ModOreTargets::matches(nbt_compound *state, int32_t data_version) const {
  const EntryView host(state);
  return placed_over(host.view, BlockStateTable::for_data_version(data_version)).has_value();
}

void ModOreTargets::replacement(nbt_compound *state, int32_t data_version, std::string *name,
                                StateProperties *properties) const {
  std::optional<BlockState> placed =
      placed_over(EntryView(state).view, BlockStateTable::for_data_version(data_version));
  // Holds only if matches() was true for this same state and data version; the name and properties
  // are moved out of the result below.
  ENSURE(placed.has_value());
  *name = std::move(placed->name);
  *properties = std::move(placed->properties);
}

bool ModOreTargets::keeps_light(nbt_compound *from, nbt_compound *to, int32_t data_version) const {
  return entries_keep_light(from, to, data_version);
}

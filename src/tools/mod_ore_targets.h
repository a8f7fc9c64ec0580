// tools/mod_ore_targets.h -- the targets of one of a mod's placed ore features
// (ore_feature.h) as the state change a deposit writes with: each block is
// tried against the targets in list order, and the first whose rule test
// matches writes its state, exactly as the file gives it (the properties it
// leaves out take the block's defaults, none come from the block replaced).
// A block that already is that state is no match, so a deposit counts only
// blocks it changed.  The random rule tests' draw is the placement's
// (ore_placement.h); here a random test matches as its plain form does.
#ifndef CHUNKEDIT_TOOLS_MOD_ORE_TARGETS_H_
#define CHUNKEDIT_TOOLS_MOD_ORE_TARGETS_H_

#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "layout/palette_blocks.h"
#include "names/patterns.h"
#include "tools/ore_feature.h"

class ModOreTargets : public StateChange {
 public:
  // The targets of feature, their blocks and states read as patterns and
  // checked as read_pattern does (state_rules.h) for a world of
  // world_data_version holding the mods' blocks mods.  Fails (kInvalid,
  // what() read_pattern's message) on a name or property neither knows.
  static Result<ModOreTargets> of(const OreConfiguredFeature &feature, int32_t world_data_version,
                                  const ModBlockNames *mods);

  ModOreTargets(const ModOreTargets &other) : StateChange(), targets_(other.targets_) {}

  // StateChange: fits when every target's state fits the chunk's version
  // (state_fits_version); matches where a target takes the block.
  bool fits(int32_t data_version, std::string *why) const override;
  bool matches(nbt_compound *state, int32_t data_version) const override;
  void replacement(nbt_compound *state, int32_t data_version, std::string *name,
                   StateProperties *properties) const override;
  bool keeps_light(nbt_compound *from, nbt_compound *to, int32_t data_version) const override;

  // The state the first target that takes host writes, in a chunk judged by
  // table (null when no table knows its version), or nothing: no target
  // takes it, or it already is that state.
  std::optional<BlockState> placed_over(const StateView &host, const BlockStateTable *table) const;

 private:
  struct Target {
    bool any_block = false;             // always_true
    std::vector<BlockPattern> matches;  // else: the block is one of these
    BlockPattern state;
  };
  ModOreTargets() = default;

  std::vector<Target> targets_;
};

#endif  // CHUNKEDIT_TOOLS_MOD_ORE_TARGETS_H_

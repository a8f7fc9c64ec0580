// ore_targets.h -- a placed feature's targets as the change a chunk of
// block states makes: which states a deposit's block may replace, and by
// what, judged once per palette entry.
//
// The targets are tried in order: the first whose rule test takes the block
// gives its state (tag_match and block_match by name, blockstate_match by
// name and the properties it lists, always_true any block; the random tests'
// draws are made per block by the vein).  The precedence options widen this
// as they do for the streak (ore_hosts.h): -oo also any block whose name ends
// in "_ore", -ob any block but air, -oa any block, each time except the
// targets' own states; -oi patterns decide alone.  A block let in by them
// takes the state of the first target whose rule takes deepslate when it is
// deep rock (deepslate, tuff, one of the game's deepslate ores), else the
// first target's.  A state the change would give a block that already has it
// is no change.
#ifndef CHUNKEDIT_ORE_TARGETS_H_
#define CHUNKEDIT_ORE_TARGETS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "layout/palette_blocks.h"
#include "names/patterns.h"
#include "tools/ore_feature.h"

class OreTargetChange : public StateChange {
 public:
  // targets: not empty.  set: the options' bits, of which OPT_OVER_ORES,
  // OPT_OVER_SOLID and OPT_OVER_ALL count.  over: the -oi patterns.
  OreTargetChange(std::vector<OreTarget> targets, uint32_t set, std::vector<BlockPattern> over);

  // The first target's state, for messages: "minecraft:diamond_ore".
  const BlockPattern &first_state() const { return states_.front(); }

  // StateChange: fits when the chunk's version knows every target's state.
  bool fits(int32_t data_version, std::string *why) const override;
  bool matches(nbt_compound *state, int32_t data_version) const override;
  void replacement(nbt_compound *state, int32_t data_version, std::string *name,
                   StateProperties *properties) const override;
  bool keeps_light(nbt_compound *from, nbt_compound *to, int32_t data_version) const override;

 private:
  // The target whose state host takes, or -1.
  int target_for(const StateView &host, const BlockStateTable *table) const;
  // Whether the state written at a block of host would be host itself.
  bool is_placed_state(const StateView &host, int target, const BlockStateTable *table) const;

  std::vector<OreTarget> targets_;
  std::vector<BlockPattern> states_;  // each target's state, as a one-state pattern
  uint32_t set_;
  std::vector<BlockPattern> over_;
  int deep_target_ = -1;  // the first target whose rule takes deepslate
};

#endif  // CHUNKEDIT_ORE_TARGETS_H_

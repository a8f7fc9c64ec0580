// ore_hosts.h -- where a deposit may put its ore in chunks of 1.13 and later,
// by block name, and which state the ore takes there.
//
// By default the ore goes only into the game's host rocks: stone, granite,
// diorite and andesite take the ore itself; deepslate and tuff take its
// deepslate variant ("deepslate_" + the name of one of the game's ores) where
// the chunk's version has that block, else the ore itself.  The precedence
// options widen this as in worlds of numeric ids, each time except over the
// ore itself (by name, its deepslate variant included):
//   -oo   also any block whose name ends in "_ore", in any namespace
//   -ob   any block but air (air, cave_air, void_air)
//   -oa   any block
//   -oi   (patterns) exactly the blocks the patterns match, and no others
// Whichever rule lets the ore in, a block of deep rock (deepslate, tuff, or
// one of the game's deepslate ores) gets the deepslate variant, so that ore in
// deep rock looks as the game's own does there.
//
// The ore's state is the one written (a one-state pattern as replace's NEW):
// properties it does not give take the block's defaults, never the host's.
#ifndef CHUNKEDIT_ORE_HOSTS_H_
#define CHUNKEDIT_ORE_HOSTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layout/palette_blocks.h"
#include "names/patterns.h"

class OreHosts : public StateChange {
 public:
  // ore: a checked one-state pattern (PatternUse::kNew).  set: the options'
  // bits, of which OPT_OVER_ORES, OPT_OVER_SOLID and OPT_OVER_ALL count.
  // over: the -oi patterns; when there are any, they alone decide.
  OreHosts(BlockPattern ore, uint32_t set, std::vector<BlockPattern> over);

  // The ore as the user gave it, for messages: "minecraft:copper_ore".
  const BlockPattern &ore() const { return ore_; }

  // Makes blocks (full names, "minecraft:netherrack") the host rocks in
  // place of stone, granite, diorite, andesite, deepslate and tuff: the
  // nether's ores live in its own rock.  Call before the run.
  void set_host_blocks(std::vector<std::string> blocks) { hosts_ = std::move(blocks); }

  // The state the ore takes in place of host in a chunk judged by table (null
  // when no table knows the chunk's version), or nothing where the ore may
  // not go.  Never host's own state.
  std::optional<BlockState> placed_over(const StateView &host, const BlockStateTable *table) const;

  // StateChange, with the states of palette entries: fits when the chunk's
  // version knows the ore (a block of the game's that it lacks leaves the
  // chunk alone, as for replace's NEW), matches where placed_over gives a
  // state, and the light rule of patterns.h.
  bool fits(int32_t data_version, std::string *why) const override;
  bool matches(nbt_compound *state, int32_t data_version) const override;
  void replacement(nbt_compound *state, int32_t data_version, std::string *name,
                   StateProperties *properties) const override;
  bool keeps_light(nbt_compound *from, nbt_compound *to, int32_t data_version) const override;

 private:
  // Whether the precedence rules let the ore replace host.
  bool may_take(const StateView &host, const BlockStateTable *table) const;

  BlockPattern ore_;
  BlockPattern deepslate_ore_;  // the deepslate variant's pattern; empty path when none
  uint32_t set_;
  std::vector<BlockPattern> over_;
  std::vector<std::string> hosts_;  // empty: the overworld's rocks
};

#endif  // CHUNKEDIT_ORE_HOSTS_H_

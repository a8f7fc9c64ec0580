// ore_defaults.h -- the deposits oregen makes of each of the game's ores in
// chunks of 1.13 and later when the command line leaves them out, and the
// deposits of one chunk.
//
// The figures follow the game's own ore generation of the chunk's version:
// before 1.18 (DataVersion below 2860) heights 0..127 held every ore; from
// 1.18 the ores moved, many below 0.  Only the game's ores have them: a mod's
// ore needs every figure on the command line.
#ifndef CHUNKEDIT_ORE_DEFAULTS_H_
#define CHUNKEDIT_ORE_DEFAULTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/oregen.h"

// The first DataVersion of 1.18, whose ores lie where they lie today.
inline constexpr int32_t kFirstDeepOresDataVersion = 2860;

struct OreDeposits {
  int32_t rounds;  // deposits per chunk
  int32_t size;
  int32_t min_height;  // absolute heights, inclusive
  int32_t max_height;
};

// The defaults of the game's ore called name ("coal_ore" or
// "minecraft:coal_ore"; a deepslate form counts as its ore) for a chunk of
// data_version, or nothing for any other block.
std::optional<OreDeposits> vanilla_deposits(std::string_view name, int32_t data_version);

// For an ore without defaults: the options that a run must give, such as
// "-r, -s, -mn and -mx", of those whose OPT_ROUNDS, OPT_SIZE, OPT_MIN_DEPTH
// or OPT_MAX_DEPTH bit set lacks; empty when none is missing.
std::string missing_deposit_options(uint32_t set);

// The deposits of one chunk: each figure the command line gave (per the bits
// of set), the others from defaults; then the height range clamped to the
// chunk's stored heights bottom..top.  Nothing when the range lies wholly
// outside them: no deposit could start there.  defaults must be given when
// missing_deposit_options(set) is not empty.
std::optional<OreDeposits> chunk_deposits(const OreDeposits &given, uint32_t set,
                                          const std::optional<OreDeposits> &defaults, int bottom,
                                          int top);

// Fills rounds, min_depth, max_depth and size from every ore_list row whose
// block_id equals ore_opt->ore_id, wherever the matching option was not given
// (per ore_opt->set): the defaults of the numbered ores.
void apply_ore_defaults(options_gen_ore *ore_opt);

#endif  // CHUNKEDIT_ORE_DEFAULTS_H_

// ore_game.h -- oregen's -shape game: per chunk, every placed feature the
// game of the chunk's version has for the ore, with its counts, heights,
// biomes and vein (vanilla_ores.h, ore_placement.h), into the chunk's own
// blocks.
//
// Randomness: each chunk's deposits draw from streams seeded by -seed and
// the chunk's position (ore_placement.h), not from the run's shared source,
// so a chunk's deposits are the same at every -j and in every run with that
// seed, whichever other chunks the run edits.  The blocks a chunk's deposits
// put into a neighbour are worked out with the plan too (OreChunkPlan's
// neighbour lists) and placed by place_ore_candidates; until the pipeline
// hands a chunk its neighbours' plans, a deposit writes only the part inside
// its own chunk.
#ifndef CHUNKEDIT_ORE_GAME_H_
#define CHUNKEDIT_ORE_GAME_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nbt/nbt.h"
#include "tools/ore_feature.h"
#include "tools/ore_placement.h"
#include "tools/oregen.h"

class OreGameRun {
 public:
  // ore: the ore's name in worlds of 1.13 and later ("minecraft:diamond_ore"),
  // empty in worlds of numeric ids, where ore_id names it.
  OreGameRun(std::string ore, int ore_id) : ore_(std::move(ore)), ore_id_(ore_id) {}
  // A mod's features (worldgen_files.h), the same in chunks of every
  // version, each written by its own targets (owned elsewhere; targets[i]
  // writes features[i]) in place of the run's hosts.
  OreGameRun(std::vector<OrePlacedFeature> features, std::vector<const StateChange *> targets)
      : own_features_(std::move(features)), own_targets_(std::move(targets)) {}

  // The features of the ore in chunks of data_version (-1: none stored, a
  // chunk before 1.9); numeric: a chunk of numeric ids.  The same vector for
  // the same arguments, alive as long as the run; safe from any thread.
  const std::vector<OrePlacedFeature> &features(int32_t data_version, bool numeric);
  // The state change feature i writes with, or null when the run's hosts
  // write every feature.
  const StateChange *targets(size_t i) const {
    return i < own_targets_.size() ? own_targets_[i] : nullptr;
  }

  // Adds what a chunk placed (sized to features) to the run's totals, by
  // feature name.
  void add(const std::vector<OrePlacedFeature> &features, const OrePlaced &placed);
  // Notes a chunk whose version places none of the ore.
  void note_unplaced_version() {
    std::lock_guard lock(mu_);
    ++unplaced_chunks_;
  }

  // Prints one line per feature that ran: "  minecraft:ore_diamond: 12
  // deposits, 40 blocks", in the order first seen, after a heading.
  void report(std::FILE *out) const;

 private:
  std::string ore_;
  int ore_id_ = 0;
  std::vector<OrePlacedFeature> own_features_;
  std::vector<const StateChange *> own_targets_;
  mutable std::mutex mu_;
  std::map<std::pair<int32_t, bool>, std::vector<OrePlacedFeature>> by_version_;
  std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> totals_;
  uint64_t unplaced_chunks_ = 0;
};

// The host blocks the features' targets name (tag and block rules), full
// names, in first-named order.
std::vector<std::string> target_blocks(const std::vector<OrePlacedFeature> &features);

// oregen -shape game in a chunk of block states: ore_opt->game and
// ore_opt->hosts are set.  Returns the blocks placed, or kDamagedChunk.
int game_ore_palette_chunk(nbt_file *nf, options *opt, const options_gen_ore *ore_opt);

#endif  // CHUNKEDIT_ORE_GAME_H_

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
// neighbour lists), and the run hands each chunk its neighbours' plans
// (tool.h), so a deposit writes into every neighbour the run edits.
#ifndef CHUNKEDIT_ORE_GAME_H_
#define CHUNKEDIT_ORE_GAME_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "layout/palette_blocks.h"
#include "nbt/nbt.h"
#include "tools/ore_feature.h"
#include "tools/ore_placement.h"
#include "tools/ore_targets.h"
#include "tools/oregen.h"
#include "tools/tool.h"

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
  // True for a mod's features, each of which writes by its own targets
  // (feature_targets); false where targets(data_version) writes them all.
  bool writes_by_feature() const { return !own_targets_.empty(); }
  // The state change a mod's feature i writes with (writes_by_feature()).
  const StateChange *feature_targets(size_t i) const { return own_targets_.at(i); }

  // The precedence options (set's OPT_OVER_* bits, the -oi patterns) the
  // targets of every version take; before the run.
  void set_precedence(uint32_t set, std::vector<BlockPattern> over) {
    set_ = set;
    over_ = std::move(over);
  }
  // The change that places the features' targets (features(data_version,
  // false) must not be empty): their targets in order, each list once.  The
  // same object for the same version; safe from any thread.
  const StateChange &targets(int32_t data_version);
  // The chunks left alone because their version lacks a target's state.
  uint64_t refused_chunks() const;

  // Adds what a chunk placed (sized to features) to the run's totals, by
  // feature name.
  void add(const std::vector<OrePlacedFeature> &features, const OrePlaced &placed);
  // Notes a chunk whose version places none of the ore.
  void note_unplaced_version() {
    std::lock_guard lock(mu_);
    ++unplaced_chunks_;
  }

  // Prints one line per feature that ran: "  minecraft:ore_diamond: 12
  // deposits, 40 blocks", in the order first seen, after a heading; with
  // heights, then each feature's blocks by bands of 8 heights, as count
  // -heights prints them, from its lowest band with blocks to its highest.
  void report(std::FILE *out, bool heights) const;

 private:
  std::string ore_;
  int ore_id_ = 0;
  std::vector<OrePlacedFeature> own_features_;
  std::vector<const StateChange *> own_targets_;
  mutable std::mutex mu_;
  std::map<std::pair<int32_t, bool>, std::vector<OrePlacedFeature>> by_version_;
  std::map<int32_t, std::unique_ptr<OreTargetChange>> targets_;
  uint32_t set_ = 0;
  std::vector<BlockPattern> over_;
  struct Totals {
    std::string name;
    uint64_t deposits = 0, blocks = 0;
    std::array<uint64_t, kOreBands> bands{};
  };
  std::vector<Totals> totals_;
  uint64_t unplaced_chunks_ = 0;
};

// A chunk of block states' deposits, worked out from the chunk's tree alone
// (its DataVersion, position, biomes and heightmap; no block is read), so
// that it may be made as soon as the chunk is read and handed to the
// neighbours its deposits reach.
struct OreGamePlan {
  int32_t data_version = 0;
  const std::vector<OrePlacedFeature> *features = nullptr;  // the run's, for the version
  int32_t chunk_x0 = 0, chunk_z0 = 0;                       // the chunk's first column
  int32_t min_y = 0, max_y = 0;                             // the world's heights
  OreChunkPlan plan;
};

// The plan of the chunk root (a chunk of DataVersion data_version that passed
// the palette check) for the run ore_opt->game with the seed and the -r,
// -mn, -mx of opt and ore_opt; nothing where the chunk's version places none
// of the ore (noted in the run).
std::optional<OreGamePlan> plan_game_ore_chunk(nbt_tag *root, int32_t data_version,
                                               const options *opt, const options_gen_ore *ore_opt);

// Places into blocks, the chunk at (chunk_x0, chunk_z0), the candidates of
// plan: its own blocks inside its chunk (plan.plan.inside, own true, which
// also counts plan's deposits) or, with own false, the list of blocks falling
// into this chunk from the neighbour whose plan it is (plan.plan.neighbours
// [i]), with the targets of plan's version (a mod's features: each
// feature's candidates with its own targets, feature by feature), and adds
// them to the run's totals under plan's features.  verbose: also by height,
// for the report.  Returns the blocks placed.
int place_game_ore(PaletteBlocks &blocks, int32_t chunk_x0, int32_t chunk_z0,
                   const OreGamePlan &plan, std::span<const OreCandidate> candidates, bool own,
                   OreGameRun &run, bool verbose);

// The list of OreChunkPlan::neighbours in which the chunk at
// kNeighbourOffsets[k] of a chunk holds its blocks for that chunk: the one
// toward the opposite offset.
constexpr size_t list_toward_chunk(size_t k) {
  return static_cast<size_t>((1 - kNeighbourOffsets[k][0]) + 3 * (1 - kNeighbourOffsets[k][1]));
}

// oregen -shape game in worlds of block states (ore_opt, pf_opt, has game
// set), as a run that reaches the neighbours does it (tool.h).
// plan_game_ore, a plan_type: the chunk's OreGamePlan (plan_game_ore_chunk),
// null where it has none.  reach_game_ore, a reach_pf_type: places into the
// chunk its own plan's blocks inside it, then, for each neighbour with a plan
// in kNeighbourOffsets order, that neighbour's blocks falling into it, each
// counted under the feature that made it.  A chunk without a plan of its own
// gets nothing.  Returns the blocks placed, or kDamagedChunk.
ChunkPlan plan_game_ore(nbt_file *nf, int32_t x, int32_t z, const options *opt, const void *pf_opt);
int reach_game_ore(nbt_file *nf, const ChunkPlan &own,
                   const std::array<ChunkPlan, kNeighbours> &neighbours, options *opt,
                   void *pf_opt);

#endif  // CHUNKEDIT_ORE_GAME_H_

/*
 * Works out from a chunk's tree where the game's features, or a mod's, put the ore, and writes the
 * blocks in a later step that also uses the surrounding chunks' plans. plan_game_ore builds the
 * plan; reach_game_ore then writes that plan's inside blocks and after them the neighbours' blocks
 * that fall into this chunk, both through place_game_ore, which adds the counts to the run. One
 * OreGameRun serves the chunks of a run: its per-version caches and its totals sit behind one
 * mutex. Plans point into its feature lists, so it must outlive them.
 */
#include "tools/ore_game.h"

#include <algorithm>
#include <array>

#include "layout/blocks.h"
#include "layout/chunk_terrain.h"
#include "layout/palette_chunk.h"
#include "tools/tool.h"
#include "tools/vanilla_ores.h"

// std::map leaves its elements in place when others are added, so the returned reference stays
// valid after the lock is released and a plan may keep a pointer to it. A mod's list is fixed at
// construction and needs no lock.
const std::vector<OrePlacedFeature> &OreGameRun::features(int32_t data_version, bool numeric) {
  if (!own_targets_.empty()) return own_features_;
  std::lock_guard lock(mu_);
  const auto key = std::pair{data_version, numeric};
  auto it = by_version_.find(key);
  if (it == by_version_.end()) {
    // Chunks of numeric ids with a DataVersion are of 1.9 or later.
    std::vector<OrePlacedFeature> f = numeric ? classic_ore_features(ore_id_, data_version > 0)
                                              : vanilla_ore_features(ore_, data_version);
    it = by_version_.emplace(key, std::move(f)).first;
  }
  return it->second;
}

namespace {

// Order counts as well as content, because a vein writes the first target that takes. Lists of
// different lengths are unequal.
bool same_targets(const std::vector<OreTarget> &a, const std::vector<OreTarget> &b) {
  return std::ranges::equal(a, b, [](const OreTarget &x, const OreTarget &y) {
    return x.rule.kind == y.rule.kind && x.rule.blocks == y.rule.blocks &&
           x.rule.state.name == y.rule.state.name &&
           x.rule.state.properties == y.rule.state.properties && x.state.name == y.state.name &&
           x.state.properties == y.state.properties;
  });
}

}  // namespace

const StateChange &OreGameRun::targets(int32_t data_version) {
  // features() takes the same mutex, which is not recursive, so it has to finish before the lock
  // below is taken.
  const std::vector<OrePlacedFeature> &features = this->features(data_version, false);
  std::lock_guard lock(mu_);
  std::unique_ptr<OreTargetChange> &change = targets_[data_version];
  if (!change) {
    std::vector<OreTarget> all;
    std::vector<const std::vector<OreTarget> *> seen;
    for (const OrePlacedFeature &f : features) {
      // Two features with the same two targets add two entries to the merged list, not four. seen
      // points into features, which does not change meanwhile.
      if (std::ranges::any_of(seen, [&](auto *t) { return same_targets(*t, f.feature.targets); }))
        continue;
      seen.push_back(&f.feature.targets);
      all.insert(all.end(), f.feature.targets.begin(), f.feature.targets.end());
    }
    change = std::make_unique<OreTargetChange>(std::move(all), set_, over_);
  }
  return *change;
}

uint64_t OreGameRun::refused_chunks() const {
  std::lock_guard lock(mu_);
  uint64_t n = 0;
  for (const auto &[version, change] : targets_) n += change->refused_chunks();
  return n;
}

void OreGameRun::add(const std::vector<OrePlacedFeature> &features, const OrePlaced &placed) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < features.size(); ++i) {
    // Matching by name lets chunks of different versions add to the same line of the report when
    // their features share a name.
    auto at = std::ranges::find(totals_, features[i].name, &Totals::name);
    if (at == totals_.end()) at = totals_.insert(totals_.end(), Totals{features[i].name});
    at->deposits += placed.deposits[i];
    at->blocks += placed.blocks[i];
    // Without verbose, placed.bands is empty and the height bands stay as they are.
    if (i < placed.bands.size())
      for (size_t b = 0; b < at->bands.size(); ++b) at->bands[b] += placed.bands[i][b];
  }
}

void OreGameRun::report(std::FILE *out, bool heights) const {
  std::lock_guard lock(mu_);
  if (!totals_.empty()) std::fputs("Deposits placed, by the game's feature:\n", out);
  for (const Totals &t : totals_)
    std::fprintf(out, "  %s: %llu deposits, %llu blocks\n", t.name.c_str(),
                 static_cast<unsigned long long>(t.deposits),
                 static_cast<unsigned long long>(t.blocks));
  for (const Totals &t : heights ? totals_ : std::vector<Totals>{}) {
    const auto used = [](uint64_t n) { return n > 0; };
    const auto first = std::ranges::find_if(t.bands, used);
    if (first == t.bands.end()) continue;
    // base() turns the reverse iterator into the position just after the last band with blocks, so
    // first..last is half-open. It holds at least one band, since the search above found one.
    const auto last = std::ranges::find_if(t.bands.rbegin(), t.bands.rend(), used).base();
    std::fprintf(out, "\nHeights of the blocks placed by %s:\n", t.name.c_str());
    for (auto b = first; b != last; ++b) {
      // The band at index kOreBandBase starts at height 0; the one before it gives low = -8 and
      // prints as -8 to -1.
      const int low = static_cast<int>(b - t.bands.begin() - kOreBandBase) * 8;
      std::fprintf(out, "%5d-%-5d %14llu\n", low, low + 7, static_cast<unsigned long long>(*b));
    }
  }
  if (unplaced_chunks_ > 0)
    std::fprintf(out,
                 "%llu chunks were left alone: the game version that saved them places no %s\n",
                 static_cast<unsigned long long>(unplaced_chunks_),
                 ore_.empty() ? std::to_string(ore_id_).c_str() : ore_.c_str());
}

std::optional<OreGamePlan> plan_game_ore_chunk(nbt_tag *root, int32_t dv, const options *opt,
                                               const options_gen_ore *ore_opt) {
  OreGameRun &run = *ore_opt->game;
  const std::vector<OrePlacedFeature> &features = run.features(dv, false);
  // Stopping here also means that a plan has at least one feature, which run.targets() needs when
  // the plan is placed.
  if (features.empty()) {
    run.note_unplaced_version();
    return std::nullopt;
  }
  const ChunkTerrain terrain(root, dv);
  // Beyond the game's world border a chunk's blocks would not fit an int.
  if (!plannable_chunk(terrain.chunk_x(), terrain.chunk_z())) return std::nullopt;
  const auto name_of = [](StoredBiome b) { return b.id >= 0 ? numeric_biome_name(b.id) : b.name; };
  // The dimension, by the biome of the chunk's middle.
  const bool nether = is_nether_biome(name_of(terrain.biome_at(8, 64, 8)));
  OreChunkContext c;
  c.chunk_x = terrain.chunk_x();
  c.chunk_z = terrain.chunk_z();
  c.heights = feature_heights(nether, dv);
  c.min_y = c.heights.bottom;
  // Both tests belong to the condition: the nether or an older version gives 255, anything else
  // 384 heights from the bottom, so a bottom of -64 gives 319.
  c.max_y = nether || dv < kFirstNoiseOresDataVersion ? 255 : c.heights.bottom + 383;
  const int x0 = c.chunk_x * 16, z0 = c.chunk_z * 16;
  if (dv >= kBareSingleEntryDataVersion) {
    // The plan asks in world coordinates, while the terrain takes x and z within the chunk. The
    // lambda refers to locals of this function, so c must not outlive the call.
    c.biome = [&](int x, int y, int z) { return name_of(terrain.biome_at(x - x0, y, z - z0)); };
  } else {
    // Before 1.18 the game decorated a chunk by the biome of its middle.
    const std::string_view one = name_of(terrain.biome_at(8, 8, 8));
    c.biome = [one](int, int, int) { return one; };
  }
  // c.ocean_floor only points at this array, so it is declared outside the if to stay alive until
  // plan_ore_chunk has run.
  std::array<int16_t, 256> floor{};
  if (terrain.has_ocean_floor()) {
    // Columns run along x first: i = 37 is x 5, z 2. The terrain counts the floor from the bottom,
    // so 100 above a bottom of -64 becomes height 36.
    for (int i = 0; i < 256; ++i)
      floor[static_cast<size_t>(i)] =
          static_cast<int16_t>(terrain.ocean_floor(i & 15, i >> 4) + c.heights.bottom);
    c.ocean_floor = floor.data();
  }
  c.seed = opt->seed;
  // A figure whose option was not given keeps the context's own default. The two heights clip the
  // features' deposits; they do not replace the features' height ranges.
  if (ore_opt->set & OPT_ROUNDS) c.repeats = ore_opt->rounds;
  if (ore_opt->set & OPT_MIN_DEPTH) c.clip_min = ore_opt->min_depth;
  if (ore_opt->set & OPT_MAX_DEPTH) c.clip_max = ore_opt->max_depth;
  return OreGamePlan{dv, &features, x0, z0, c.min_y, c.max_y, plan_ore_chunk(features, c)};
}

int place_game_ore(PaletteBlocks &blocks, int32_t chunk_x0, int32_t chunk_z0,
                   const OreGamePlan &plan, std::span<const OreCandidate> candidates, bool own,
                   OreGameRun &run, bool verbose) {
  const std::vector<OrePlacedFeature> &features = *plan.features;
  // The same plan is placed again in each neighbour it reaches, so its deposits are counted only
  // with own, once. Blocks are counted in the chunk that receives them.
  OrePlaced placed{std::vector<uint64_t>(features.size()),
                   own ? plan.plan.feature_deposits : std::vector<uint64_t>(features.size()),
                   {}};
  if (verbose) placed.bands.resize(features.size());
  int n = 0;
  if (!run.writes_by_feature()) {
    n = place_ore_candidates(blocks, chunk_x0, chunk_z0, plan.min_y, plan.max_y, candidates,
                             run.targets(plan.data_version), &placed);
  } else {
    // Each of a mod's features writes by its own targets, in the plan's order of features.
    std::vector<OreCandidate> own_feature;
    // Collecting one feature at a time keeps the candidates' order within it, and a feature with
    // no blocks here is skipped.
    for (size_t i = 0; i < features.size(); ++i) {
      own_feature.clear();
      for (const OreCandidate &b : candidates)
        if (b.feature == i) own_feature.push_back(b);
      if (own_feature.empty()) continue;
      n += place_ore_candidates(blocks, chunk_x0, chunk_z0, plan.min_y, plan.max_y, own_feature,
                                *run.feature_targets(i), &placed);
    }
  }
  run.add(features, placed);
  return n;
}

// The position arguments are unused, as the tree holds the position. The plan is returned through
// a shared pointer because the neighbours read it too; reach_game_ore casts it back to
// OreGamePlan.
ChunkPlan plan_game_ore(nbt_file *nf, int32_t, int32_t, const options *opt, const void *pf_opt) {
  const auto *ore_opt = static_cast<const options_gen_ore *>(pf_opt);
  std::optional<OreGamePlan> plan =
      plan_game_ore_chunk(nf->root, chunk_data_version(nf->root), opt, ore_opt);
  if (!plan) return nullptr;
  return std::make_shared<const OreGamePlan>(std::move(*plan));
}

int reach_game_ore(nbt_file *nf, const ChunkPlan &own,
                   const std::array<ChunkPlan, kNeighbours> &neighbours, options *opt,
                   void *pf_opt) {
  // A chunk without a plan is left alone whole: its version places none of
  // the ore (the run's report says so) or it lies beyond the world border.
  if (own == nullptr) return 0;
  const auto &plan = *static_cast<const OreGamePlan *>(own.get());
  OreGameRun &run = *static_cast<const options_gen_ore *>(pf_opt)->game;
  const bool verbose = opt->set & OPT_VERBOSE;
  bool damaged = false;
  const int added = edit_blocks(nf, opt->format, &damaged, [&](auto &blocks) -> int {
    // The lambda is compiled for each kind of block storage that edit_blocks offers. The
    // compile-time test keeps place_game_ore, which takes only PaletteBlocks, out of the others,
    // where nothing is placed.
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(blocks)>, PaletteBlocks>) {
      return 0;
    } else {
      int n = place_game_ore(blocks, plan.chunk_x0, plan.chunk_z0, plan, plan.plan.inside, true,
                             run, verbose);
      // Then the neighbours' blocks in a fixed order, so that where two
      // deposits meet the chunk ends the same at every -j.
      for (size_t k = 0; k < kNeighbours; ++k) {
        if (neighbours[k] == nullptr) continue;
        const auto &from = *static_cast<const OreGamePlan *>(neighbours[k].get());
        // The neighbour at offset (1, 0) gives (1 - 1) + 3 * (1 - 0) = 3, its list toward (-1, 0),
        // which is this chunk.
        n += place_game_ore(blocks, plan.chunk_x0, plan.chunk_z0, from,
                            from.plan.neighbours[list_toward_chunk(k)], false, run, verbose);
      }
      return n;
    }
  });
  return damaged ? kDamagedChunk : added;
}

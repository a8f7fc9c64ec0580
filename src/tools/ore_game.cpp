#include "tools/ore_game.h"

#include <algorithm>
#include <array>

#include "layout/blocks.h"
#include "layout/chunk_terrain.h"
#include "layout/palette_chunk.h"
#include "tools/ore_hosts.h"
#include "tools/tool.h"
#include "tools/vanilla_ores.h"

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

void OreGameRun::add(const std::vector<OrePlacedFeature> &features, const OrePlaced &placed) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < features.size(); ++i) {
    auto at = std::ranges::find(totals_, features[i].name, [](auto &t) { return t.first; });
    if (at == totals_.end()) at = totals_.insert(totals_.end(), {features[i].name, {0, 0}});
    at->second.first += placed.deposits[i];
    at->second.second += placed.blocks[i];
  }
}

void OreGameRun::report(std::FILE *out) const {
  std::lock_guard lock(mu_);
  if (!totals_.empty()) std::fputs("Deposits placed, by the game's feature:\n", out);
  for (const auto &[name, counts] : totals_)
    std::fprintf(out, "  %s: %llu deposits, %llu blocks\n", name.c_str(),
                 static_cast<unsigned long long>(counts.first),
                 static_cast<unsigned long long>(counts.second));
  if (unplaced_chunks_ > 0)
    std::fprintf(out,
                 "%llu chunks were left alone: the game version that saved them places no %s\n",
                 static_cast<unsigned long long>(unplaced_chunks_),
                 ore_.empty() ? std::to_string(ore_id_).c_str() : ore_.c_str());
}

std::vector<std::string> target_blocks(const std::vector<OrePlacedFeature> &features) {
  std::vector<std::string> blocks;
  for (const OrePlacedFeature &f : features)
    for (const OreTarget &t : f.feature.targets)
      for (const std::string &b : t.rule.blocks)
        if (std::ranges::find(blocks, b) == blocks.end()) blocks.push_back(b);
  return blocks;
}

int game_ore_palette_chunk(nbt_file *nf, options *opt, const options_gen_ore *ore_opt) {
  OreGameRun &run = *ore_opt->game;
  bool damaged = false;
  const int added = edit_blocks(nf, opt->format, &damaged, [&](auto &blocks) -> int {
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(blocks)>, PaletteBlocks>) {
      return 0;
    } else {
      const int32_t dv = blocks.data_version();
      const std::vector<OrePlacedFeature> &features = run.features(dv, false);
      if (features.empty()) {
        run.note_unplaced_version();
        return 0;
      }
      const ChunkTerrain terrain(nf->root, dv);
      const auto name_of = [](StoredBiome b) {
        return b.id >= 0 ? numeric_biome_name(b.id) : b.name;
      };
      // The dimension, by the biome of the chunk's middle.
      const bool nether = is_nether_biome(name_of(terrain.biome_at(8, 64, 8)));
      OreChunkContext c;
      c.chunk_x = terrain.chunk_x();
      c.chunk_z = terrain.chunk_z();
      c.heights = feature_heights(nether, dv);
      c.min_y = c.heights.bottom;
      c.max_y = nether || dv < kFirstNoiseOresDataVersion ? 255 : c.heights.bottom + 383;
      const int x0 = c.chunk_x * 16, z0 = c.chunk_z * 16;
      if (dv >= kBareSingleEntryDataVersion) {
        c.biome = [&](int x, int y, int z) { return name_of(terrain.biome_at(x - x0, y, z - z0)); };
      } else {
        // Before 1.18 the game decorated a chunk by the biome of its middle.
        const std::string_view one = name_of(terrain.biome_at(8, 8, 8));
        c.biome = [one](int, int, int) { return one; };
      }
      std::array<int16_t, 256> floor{};
      if (terrain.has_ocean_floor()) {
        for (int i = 0; i < 256; ++i)
          floor[static_cast<size_t>(i)] =
              static_cast<int16_t>(terrain.ocean_floor(i & 15, i >> 4) + c.heights.bottom);
        c.ocean_floor = floor.data();
      }
      c.seed = opt->seed;
      if (ore_opt->set & OPT_ROUNDS) c.repeats = ore_opt->rounds;
      if (ore_opt->set & OPT_MIN_DEPTH) c.clip_min = ore_opt->min_depth;
      if (ore_opt->set & OPT_MAX_DEPTH) c.clip_max = ore_opt->max_depth;

      const OreChunkPlan plan = plan_ore_chunk(features, c);
      OrePlaced placed{std::vector<uint64_t>(features.size()),
                       std::vector<uint64_t>(features.size())};
      int n = 0;
      if (run.targets(0) == nullptr) {
        n = place_ore_candidates(blocks, x0, z0, c.min_y, c.max_y, plan.inside, *ore_opt->hosts,
                                 &placed);
      } else {
        // Each of a mod's features writes by its own targets.
        std::vector<OreCandidate> own;
        for (size_t i = 0; i < features.size(); ++i) {
          own.clear();
          for (const OreCandidate &b : plan.inside)
            if (b.feature == i) own.push_back(b);
          n +=
              place_ore_candidates(blocks, x0, z0, c.min_y, c.max_y, own, *run.targets(i), &placed);
        }
      }
      run.add(features, placed);
      return n;
    }
  });
  return damaged ? kDamagedChunk : added;
}

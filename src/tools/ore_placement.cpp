/*
 * Works out where a chunk's ore deposits go without reading a block, then writes such a list of
 * positions into a chunk. plan_ore_chunk seeds one random stream per feature, lets the placement
 * chain draw origins from it, and then runs a vein from each origin on the same stream, so an
 * extra or missing draw shifts what follows it. place_ore_candidates draws nothing: it tests the
 * planned positions against the blocks as they are at that moment.
 */
#include "tools/ore_placement.h"

#include <algorithm>
#include <climits>

int resolve_anchor(const OreVerticalAnchor &anchor, const OreDimensionHeights &heights) {
  switch (anchor.kind) {
    case OreAnchorKind::kAbsolute:
      return anchor.value;
    case OreAnchorKind::kAboveBottom:
      return heights.bottom + anchor.value;
    case OreAnchorKind::kBelowTop:
      // The - 1 is there because depth counts blocks: with bottom -64 and depth 384, value 0 gives
      // 319, the highest one.
      return heights.bottom + heights.depth - 1 - anchor.value;
  }
  return anchor.value;
}

namespace {

// Both ends are included. When max is below min, next_int gets a bound of 0 or less, so the result
// is min and no draw is used.
int between(OreRandom &random, int min, int max) {
  return min + random.next_int(max - min + 1);
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

struct Origin {
  int x, y, z;
};

bool biome_passes(const OrePlacementModifier &m, std::string_view biome) {
  const bool listed = std::ranges::find(m.biomes, biome) != m.biomes.end();
  return listed != m.biomes_excluded;
}

// Runs the chain from modifier i on, each copy to the end before the next.
void run_chain(const OrePlacedFeature &f, size_t i, Origin at, const OreChunkContext &c,
               OreRandom &random, std::vector<Origin> *out) {
  if (i == f.placement.size()) {
    out->push_back(at);
    return;
  }
  const OrePlacementModifier &m = f.placement[i];
  switch (m.kind) {
    case OrePlacementKind::kCount: {
      const int n = m.count.kind == OreIntKind::kUniform ? between(random, m.count.min, m.count.max)
                                                         : m.count.min;
      // With a count of 2 before a square, the first copy makes its draws for x, z and the later
      // steps before the second starts; another order would hand the same draws to different
      // copies.
      for (int k = 0; k < n; ++k) run_chain(f, i + 1, at, c, random, out);
      return;
    }
    case OrePlacementKind::kRarityFilter:
      // A chance of 4 passes draws below 0.25. The max avoids a division by zero; a chance of 1 or
      // less lets the copy through but still uses a draw.
      if (random.next_float() < 1.0f / static_cast<float>(std::max(1, m.chance)))
        run_chain(f, i + 1, at, c, random, out);
      return;
    case OrePlacementKind::kInSquare:
      at.x += random.next_int(16);
      at.z += random.next_int(16);
      run_chain(f, i + 1, at, c, random, out);
      return;
    case OrePlacementKind::kHeightRange:
      at.y = sample_height(m.height, c.heights, random);
      // The clip comes after the draw, so a narrower range gives fewer deposits instead of
      // crowding them into it.
      if (at.y < c.clip_min || at.y > c.clip_max) return;
      run_chain(f, i + 1, at, c, random, out);
      return;
    case OrePlacementKind::kBiome:
      if (biome_passes(m, c.biome ? c.biome(at.x, at.y, at.z) : std::string_view{}))
        run_chain(f, i + 1, at, c, random, out);
      return;
  }
}

}  // namespace

int sample_height(const OreHeightProvider &p, const OreDimensionHeights &heights,
                  OreRandom &random) {
  const int min = resolve_anchor(p.min_inclusive, heights);
  const int max = resolve_anchor(p.max_inclusive, heights);
  switch (p.kind) {
    case OreHeightKind::kConstant:
      return min;
    case OreHeightKind::kUniform:
      return min > max ? min : between(random, min, max);
    case OreHeightKind::kTrapezoid: {
      if (min > max) return min;
      const int k = max - min;
      if (p.plateau >= k) return between(random, min, max);
      // With min -16, max 112 and plateau 20, k is 128 and h is 54: draws of 0..74 and 0..54 add
      // up to 0..128, so the result stays within -16..112.
      const int h = (k - p.plateau) / 2;
      const int a = between(random, 0, k - h);
      return min + a + between(random, 0, h);
    }
    case OreHeightKind::kDepthAverage: {
      // Here plateau is the spread and max plays no part: 16 gives two draws of 0..15, so heights
      // from min to min + 30, those in the middle being likeliest.
      const int a = random.next_int(p.plateau);
      return min + a + random.next_int(p.plateau);
    }
  }
  return min;
}

OreChunkPlan plan_ore_chunk(std::span<const OrePlacedFeature> features, const OreChunkContext &c) {
  OreChunkPlan plan;
  const int x0 = c.chunk_x * 16, z0 = c.chunk_z * 16;
  OreVeinWorld world{c.min_y, c.max_y, c.ocean_floor, x0, z0};
  thread_local std::vector<Origin> origins;
  thread_local std::vector<OreCandidate> vein;
  for (size_t fi = 0; fi < features.size(); ++fi) {
    const OrePlacedFeature &f = features[fi];
    uint64_t seed = mix(
        mix(mix(c.seed, static_cast<uint32_t>(c.chunk_x)), static_cast<uint32_t>(c.chunk_z)), fi);
    OreRandom random(seed);
    origins.clear();
    // The origins of every repeat are gathered before the first vein draws, so the veins take up
    // the stream where the last chain left it.
    for (int r = 0; r < c.repeats; ++r)
      run_chain(f, 0, Origin{x0, c.heights.bottom, z0}, c, random, &origins);
    for (const Origin &o : origins) {
      vein.clear();
      ore_vein(f.feature, o.x, o.y, o.z, world, random, &vein);
      const uint32_t deposit = plan.deposits++;
      for (OreCandidate &b : vein) {
        b.feature = static_cast<uint16_t>(fi);
        b.deposit = deposit;
        // The shift rounds down where a division would round toward zero: x = -1 lies in chunk -1,
        // not in chunk 0.
        const int dx = (b.x >> 4) - c.chunk_x, dz = (b.z >> 4) - c.chunk_z;
        if (dx == 0 && dz == 0) {
          plan.inside.push_back(b);
        } else if (dx >= -1 && dx <= 1 && dz >= -1 && dz <= 1) {
          plan.neighbours[static_cast<size_t>((dx + 1) + 3 * (dz + 1))].push_back(b);
        }
      }
    }
  }
  return plan;
}

namespace {

bool touches_air(PaletteBlocks &blocks, int x, int y, int z, int min_y, int max_y) {
  if (x == 0 || x == 15 || z == 0 || z == 15) return true;
  if (y <= min_y || y >= max_y) return true;
  return blocks.is_air(x - 1, y, z) || blocks.is_air(x + 1, y, z) || blocks.is_air(x, y - 1, z) ||
         blocks.is_air(x, y + 1, z) || blocks.is_air(x, y, z - 1) || blocks.is_air(x, y, z + 1);
}

}  // namespace

int place_ore_candidates(PaletteBlocks &blocks, int32_t chunk_x0, int32_t chunk_z0, int32_t min_y,
                         int32_t max_y, std::span<const OreCandidate> candidates,
                         const StateChange &targets, OrePlaced *placed) {
  const BlockChange change{0, 0, 0, false, &targets};
  int n = 0;
  uint32_t last_deposit = UINT32_MAX;
  for (const OreCandidate &b : candidates) {
    const int x = b.x - chunk_x0, z = b.z - chunk_z0;
    if (x < 0 || x > 15 || z < 0 || z > 15 || !blocks.present(b.y)) continue;
    if (!b.passes_chance || !blocks.matches(x, b.y, z, change)) continue;
    if (!b.keeps_if_exposed && touches_air(blocks, x, b.y, z, min_y, max_y)) continue;
    blocks.replace(x, b.y, z, change);
    ++n;
    if (placed != nullptr && b.feature < placed->blocks.size()) {
      ++placed->blocks[b.feature];
      // Candidates of one deposit come together.
      if (b.deposit != last_deposit) ++placed->deposits[b.feature];
    }
    // Reached only after a block was placed, so a deposit is counted at its first placed block and
    // one that places nothing is not counted.
    last_deposit = b.deposit;
  }
  return n;
}

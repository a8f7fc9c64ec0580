/*
 * Turns an origin into the positions a deposit tries, appended to the caller's list in the order
 * they are found. ore_vein picks the shape: the ball veins string spheres of random radius along a
 * segment and take blocks whose centres lie inside, the scattered one drops single blocks around
 * the origin. The shapes share the caller's OreRandom, so the number and order of draws must stay
 * as they are for a seed to repeat its ore. No block is read; a heightmap, where given, can only
 * call off a whole modern vein.
 */
#include "tools/ore_vein.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

uint64_t splitmix64(uint64_t *state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

// A plain cast would round toward zero and put -0.5 in block 0 instead of block -1.
int floor_int(double v) {
  return static_cast<int>(std::floor(v));
}

// A negative r marks a ball dropped by the pruning in modern_vein.
struct Ball {
  double x, y, z, r;
};

// The draws the game makes per block, made for every position.
OreCandidate candidate(int x, int y, int z, const OreConfiguredFeature &f, float probability,
                       OreRandom &random) {
  const float d = f.era == OreVeinEra::kModern ? f.discard_chance_on_air_exposure : 0.0f;
  bool keeps = true;
  // A discard chance of 0 or 1 needs no draw, and neither does a probability of 1, so how many
  // draws a position takes depends on the feature, not on the position.
  if (d >= 1.0f) {
    keeps = false;
  } else if (d > 0.0f) {
    keeps = random.next_float() >= d;
  }
  const bool passes = probability >= 1.0f || random.next_float() < probability;
  return {x, y, z, keeps, passes};
}

// The probability of the feature's first random rule test; 1 without one.
// A feature whose random tests differ in probability gets the first's for
// all: the targets are judged per palette entry, the draw per block.
float chance_of(const OreConfiguredFeature &f) {
  for (const OreTarget &t : f.targets)
    if (t.rule.kind == OreRuleKind::kRandomBlockMatch ||
        t.rule.kind == OreRuleKind::kRandomBlockStateMatch)
      return t.rule.probability;
  return 1.0f;
}

void modern_vein(const OreConfiguredFeature &f, int ox, int oy, int oz, const OreVeinWorld &world,
                 OreRandom &random, std::vector<OreCandidate> *out) {
  const int s = f.size;
  const float angle = random.next_float() * std::numbers::pi_v<float>;
  const double g = s / 8.0;
  // The largest radius a ball can get, s / 16 + 0.5, rounded up. Size 16 gives g 2 and pad 2, so
  // the box starts at ox - 4 and is 8 wide.
  const int pad = static_cast<int>(std::ceil(s / 16.0 + 0.5));
  const double ax = ox + std::sin(angle) * g, bx = ox - std::sin(angle) * g;
  const double az = oz + std::cos(angle) * g, bz = oz - std::cos(angle) * g;
  const double ay = oy + random.next_int(3) - 2;
  const double by = oy + random.next_int(3) - 2;
  const int reach = static_cast<int>(std::ceil(g)) + pad;
  const int min_x = ox - reach, min_y = oy - 2 - pad, min_z = oz - reach;
  const int width = 2 * reach, height = 2 * (2 + pad);

  // Keeps the deposit when the box's bottom is at or below the floor in at least one of its
  // columns inside the chunk. A skipped deposit has used three draws, none of them for balls.
  if (world.ocean_floor != nullptr) {
    bool reaches = false;
    for (int x = std::max(min_x, world.chunk_x0);
         !reaches && x <= std::min(min_x + width, world.chunk_x0 + 15); ++x)
      for (int z = std::max(min_z, world.chunk_z0);
           z <= std::min(min_z + width, world.chunk_z0 + 15); ++z)
        if (min_y <= world.ocean_floor[(x - world.chunk_x0) + 16 * (z - world.chunk_z0)]) {
          reaches = true;
          break;
        }
    if (!reaches) return;
  }

  // Scratch kept per thread: a chunk runs dozens of veins.
  thread_local std::vector<Ball> balls;
  balls.resize(static_cast<size_t>(s));
  for (int k = 0; k < s; ++k) {
    // t stops short of 1, so no ball sits on the far end: with size 16 the last one is at 15/16.
    const double t = static_cast<double>(k) / s;
    const double v = random.next_double() * s / 16.0;
    // For size 16, v is below 1: the radius is 0.5 to 1 at the start of the segment and 0.5 to 1.5
    // in its middle, where the sine is 1. It is never below 0.5.
    const double r = ((std::sin(std::numbers::pi * t) + 1.0) * v + 1.0) / 2.0;
    balls[static_cast<size_t>(k)] = {ax + (bx - ax) * t, ay + (by - ay) * t, az + (bz - az) * t, r};
  }
  // A ball wholly inside another adds nothing: the smaller one goes.
  for (int k = 0; k < s - 1; ++k) {
    Ball &a = balls[static_cast<size_t>(k)];
    if (a.r <= 0) continue;
    for (int j = k + 1; j < s; ++j) {
      Ball &b = balls[static_cast<size_t>(j)];
      if (b.r <= 0) continue;
      const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dr = a.r - b.r;
      // One ball lies inside the other when the radii differ by more than the centres' distance:
      // radii 1.5 and 0.5 with centres 0.5 apart give 1 > 0.25. Equal radii never pass, so the
      // branch below has no tie to settle.
      if (dr * dr > dx * dx + dy * dy + dz * dz) {
        if (a.r > b.r) {
          b.r = -1;
        } else {
          a.r = -1;
          break;
        }
      }
    }
  }

  const float chance = chance_of(f);
  // Each position once: the box, with room for the upper bounds, which the
  // game does not clamp.
  const int span_x = width + 4, span_y = height + 4;
  thread_local std::vector<uint8_t> seen;
  seen.assign(static_cast<size_t>(span_x * span_y * span_x), 0);
  for (const Ball &b : balls) {
    if (b.r <= 0) continue;
    const int x0 = std::max(floor_int(b.x - b.r), min_x), x1 = std::max(floor_int(b.x + b.r), x0);
    const int y0 = std::max(floor_int(b.y - b.r), min_y), y1 = std::max(floor_int(b.y + b.r), y0);
    const int z0 = std::max(floor_int(b.z - b.r), min_z), z1 = std::max(floor_int(b.z + b.r), z0);
    for (int x = x0; x <= x1; ++x) {
      const double dx = (x + 0.5 - b.x) / b.r;
      if (dx * dx >= 1) continue;
      for (int y = y0; y <= y1; ++y) {
        const double dy = (y + 0.5 - b.y) / b.r;
        if (dx * dx + dy * dy >= 1) continue;
        // Heights outside the world are left out before candidate() is called, so they use no
        // draws.
        if (y < world.min_y || y > world.max_y) continue;
        for (int z = z0; z <= z1; ++z) {
          const double dz = (z + 0.5 - b.z) / b.r;
          if (dx * dx + dy * dy + dz * dz >= 1) continue;
          const int i = x - min_x, j = y - min_y, l = z - min_z;
          // The lower clamps above keep i, j and l from being negative, so only the upper ends
          // need a test.
          if (i < span_x && j < span_y && l < span_x) {
            const size_t at = static_cast<size_t>(i + span_x * (j + span_y * l));
            if (seen[at]) continue;
            // Without this mark a block shared by two balls would be drawn for twice and get a
            // second chance to pass.
            seen[at] = 1;
          }
          out->push_back(candidate(x, y, z, f, chance, random));
        }
      }
    }
  }
}

void classic_vein(const OreConfiguredFeature &f, int ox, int oy, int oz, const OreVeinWorld &world,
                  OreRandom &random, std::vector<OreCandidate> *out) {
  const int n = f.size;
  const float angle = random.next_float() * std::numbers::pi_v<float>;
  // With the shift of 8, origins at 0..15 in a chunk give segments centred at 8..23, so much of
  // the ore falls into the next chunks on x and z.
  const double ax = ox + 8 + std::sin(angle) * n / 8.0, bx = ox + 8 - std::sin(angle) * n / 8.0;
  const double az = oz + 8 + std::cos(angle) * n / 8.0, bz = oz + 8 - std::cos(angle) * n / 8.0;
  const double ay = oy + random.next_int(3) - 2;
  const double by = oy + random.next_int(3) - 2;
  // The extra ball has t = n / n = 1 and so sits on the far end of the segment.
  const int balls = f.classic_extra_ball ? n + 1 : n;
  for (int i = 0; i < balls; ++i) {
    const double t = static_cast<double>(i) / n;
    const double cx = ax + (bx - ax) * t, cy = ay + (by - ay) * t, cz = az + (bz - az) * t;
    const double v = random.next_double() * n / 16.0;
    const double r = ((std::sin(std::numbers::pi * t) + 1.0) * v + 1.0) / 2.0;
    for (int x = floor_int(cx - r); x <= floor_int(cx + r); ++x) {
      const double dx = (x + 0.5 - cx) / r;
      if (dx * dx >= 1) continue;
      for (int y = floor_int(cy - r); y <= floor_int(cy + r); ++y) {
        const double dy = (y + 0.5 - cy) / r;
        if (dx * dx + dy * dy >= 1 || y < world.min_y || y > world.max_y) continue;
        for (int z = floor_int(cz - r); z <= floor_int(cz + r); ++z) {
          const double dz = (z + 0.5 - cz) / r;
          if (dx * dx + dy * dy + dz * dz < 1) out->push_back({x, y, z, true, true});
        }
      }
    }
  }
}

void scattered(const OreConfiguredFeature &f, int ox, int oy, int oz, const OreVeinWorld &world,
               OreRandom &random, std::vector<OreCandidate> *out) {
  const float chance = chance_of(f);
  const int n = random.next_int(f.size + 1);
  for (int j = 0; j < n; ++j) {
    // The first block falls exactly on the origin; the spread then grows by one per block up to 7
    // each way.
    const float e = static_cast<float>(std::min(j, 7));
    const auto offset = [&] {
      // Drawn in a statement of its own because C++ does not fix which operand of a subtraction is
      // evaluated first, and swapped draws would flip the offset's sign.
      const float a = random.next_float();
      return static_cast<int>(std::lround((a - random.next_float()) * e));
    };
    const int dx = offset(), dy = offset(), dz = offset();
    if (oy + dy < world.min_y || oy + dy > world.max_y) continue;
    out->push_back(candidate(ox + dx, oy + dy, oz + dz, f, chance, random));
  }
}

}  // namespace

OreRandom::OreRandom(uint64_t seed) {
  // The generator would stay at zero forever from an all-zero state. splitmix64 maps different
  // inputs to different outputs, so at most one of these four words can be zero.
  for (uint64_t &word : s_) word = splitmix64(&seed);
}

uint64_t OreRandom::next() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  // Taken before s_[1] changes below; the steps that follow depend on each other's results and
  // must keep their order.
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

void ore_vein(const OreConfiguredFeature &feature, int32_t ox, int32_t oy, int32_t oz,
              const OreVeinWorld &world, OreRandom &random, std::vector<OreCandidate> *out) {
  // Besides giving nothing for an empty feature without using a draw, this keeps the ball veins
  // from dividing by a size of 0.
  if (feature.size <= 0) return;
  switch (feature.kind) {
    case OreFeatureKind::kOre:
      if (feature.era == OreVeinEra::kClassic) {
        classic_vein(feature, ox, oy, oz, world, random, out);
      } else {
        modern_vein(feature, ox, oy, oz, world, random, out);
      }
      return;
    case OreFeatureKind::kScatteredOre:
      scattered(feature, ox, oy, oz, world, random, out);
      return;
    case OreFeatureKind::kSingleBlock:
      if (oy >= world.min_y && oy <= world.max_y) out->push_back({ox, oy, oz, true, true});
      return;
  }
}

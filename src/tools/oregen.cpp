#include "tools/oregen.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

#include "base/chunk_message.h"
#include "base/ensure.h"
#include "base/fixed_format.h"
#include "base/random.h"
#include "layout/chunk_terrain.h"
#include "layout/palette_chunk.h"
#include "tools/ore_defaults.h"
#include "tools/ore_game.h"
#include "tools/ore_hosts.h"
#include "tools/tool.h"
#include "tools/vanilla_ores.h"

const ore_record ore_list[kOreCount] = {
    {"Coal", 16, 20, 0, 127, 16},  {"Iron", 15, 20, 0, 63, 8},   {"Gold", 14, 2, 0, 31, 8},
    {"Redstone", 73, 8, 0, 15, 7}, {"Diamond", 56, 1, 0, 15, 7}, {"Lapis", 21, 1, 0, 31, 7},
};

namespace {

// What -oo lets a deposit overwrite: the other ores, dirt and gravel.
constexpr int kOreIds[] = {16, 15, 14, 73, 56, 21, 3, 13};

// How far a sample point reaches into the next block along each axis.
constexpr float kFuzz = 0.25f;

// Whether the list names the block of id whose data value data() gives,
// asked only of nodes that name data values.
template <typename Data>
bool in_list(const data_list *list, int id, Data data) {
  for (; list != nullptr; list = list->next) {
    if (list->data == id && (list->data_values == 0 || (list->data_values >> data() & 1)))
      return true;
  }
  return false;
}

template <typename Data>
bool may_replace(int block, Data data, int ore, const options_gen_ore *ore_opt) {
  const uint32_t set = ore_opt->set;
  if (set & OPT_OVERRIDE) return in_list(ore_opt->override, block, data);
  if (block == 1) return true;
  if (block == ore) return false;
  if (set & OPT_OVER_ALL) return true;
  if ((set & OPT_OVER_SOLID) && block != 0) return true;
  return (set & OPT_OVER_ORES) && std::ranges::count(kOreIds, block) > 0;
}

// A deposit's figure in its -vv lines.
std::string f6(float v) {
  return fixed_text(v, 6);
}

// One draw spread over 0.25 .. 0.99975 in steps of 0.00025.
float draw_scale() {
  return static_cast<float>(random_draw() % 3000 / 4000.0 + 0.25);
}

// One draw taken modulo m with C's truncating remainder, so the result lies in
// 0..|m|-1.  The draw is made even when m is 0, which counts as remainder 0:
// an empty range must not change how many draws a deposit consumes.
int draw_remainder(int m) {
  const int r = random_draw();
  return m == 0 ? 0 : r % m;
}

}  // namespace

int start_height_draws(int16_t min_depth, int16_t max_depth) {
  // One draw reaches 32.767 blocks above the lowest height.  Ranges of up to
  // 32 blocks keep that single draw, so that seeded runs over them make the
  // same worlds as earlier versions; wider ranges combine two draws into one
  // number that reaches their top.
  const int span = (max_depth - min_depth) * 1000;
  return span >= -(kRandomMax + 1) && span <= kRandomMax + 1 ? 1 : 2;
}

float draw_start_height(int16_t min_depth, int16_t max_depth) {
  const int span = (max_depth - min_depth) * 1000;
  int offset;
  if (start_height_draws(min_depth, max_depth) == 1) {
    offset = draw_remainder(span);
  } else {
    const int high = random_draw();
    const int low = random_draw();
    offset = (high * (kRandomMax + 1) + low) % span;
  }
  return static_cast<float>(offset / 1000.0 + min_depth + 2);
}

namespace {

// The block that holds coordinate v, clamped into low..high: floor(v)
// without a call to floor, which cost as much as the rest of a sample point.
int block_at(double v, int low, int high) {
  if (!(v >= low)) return low;
  if (v >= high) return high;
  const int i = static_cast<int>(v);
  return i > v ? i - 1 : i;  // the conversion rounds heights below 0 up
}

// update_block for positions known to lie in the chunk, inlined into gen_ore:
// a deposit makes eight of these calls for each of its sample points.
template <typename Blocks>
inline int place_ore(Blocks &blocks, int x, int y, int z, int16_t ore_id, const options *opt,
                     const options_gen_ore *ore_opt) {
  if (!blocks.present(y)) return 0;

  const int block = blocks.id(x, y, z);
  if (!may_replace(
          block, [&] { return blocks.data(x, y, z); }, ore_id, ore_opt))
    return 0;
  // Ore let over the same ore (-oi, or stone as the ore) places nothing
  // unless -d gives it another data value.
  if (block == ore_id &&
      (!(ore_opt->set & OPT_DATA) || blocks.data(x, y, z) == (ore_opt->data & 0x0F)))
    return 0;
  blocks.set_id(x, y, z, ore_id);
  if (opt->set & OPT_VERY_VERBOSE) chunk_message("Added block at %d,%d,%d\n", x, y, z);
  if (ore_opt->set & OPT_DATA) blocks.set_data(x, y, z, ore_opt->data);
  return 1;
}

// The same for block states: the ore's hosts decide, once per palette entry
// of a section, whether and as what state the ore goes there.
inline int place_ore(PaletteBlocks &blocks, int x, int y, int z, int16_t, const options *opt,
                     const options_gen_ore *ore_opt) {
  if (!blocks.present(y)) return 0;

  const BlockChange change{0, 0, 0, false, ore_opt->hosts};
  if (!blocks.matches(x, y, z, change)) return 0;
  blocks.replace(x, y, z, change);
  if (opt->set & OPT_VERY_VERBOSE) chunk_message("Added block at %d,%d,%d\n", x, y, z);
  return 1;
}

}  // namespace

template <typename Blocks>
int update_block(Blocks &blocks, int x, int y, int z, int16_t ore_id, const options *opt,
                 const options_gen_ore *ore_opt) {
  ENSURE(x >= 0 && x < kChunkWidth && z >= 0 && z < kChunkWidth);
  ENSURE(y >= blocks.bottom() && y <= blocks.top());
  return place_ore(blocks, x, y, z, ore_id, opt, ore_opt);
}

template <typename Blocks>
int gen_ore(Blocks &blocks, int16_t ore_id, const options *opt, const options_gen_ore *ore_opt) {
  const bool very_verbose = opt->set & OPT_VERY_VERBOSE;
  const auto ore_min = static_cast<int16_t>(ore_opt->min_depth);
  const auto ore_max = static_cast<int16_t>(ore_opt->max_depth);
  const auto ore_size = static_cast<int16_t>(ore_opt->size);
  const int bottom = blocks.bottom();
  const int top = blocks.top();

  // Quantities named float are stored as floats; every sum, product and
  // quotient leading to them is formed in double.  Seeded runs depend on it.
  const float x_scale = draw_scale();
  const float y_scale = draw_scale();
  const float z_scale = draw_scale();
  if (very_verbose)
    chunk_message("Selected scale: %s, %s, %s\n", f6(x_scale).c_str(), f6(y_scale).c_str(),
                  f6(z_scale).c_str());

  const auto x_len = static_cast<float>(ore_size / 8.0 * x_scale);
  const auto z_len = static_cast<float>(ore_size / 8.0 * z_scale);
  const auto y_len = static_cast<float>((ore_size / 16.0 + 2) * y_scale);
  if (very_verbose)
    chunk_message("Selected length: %s, %s, %s\n", f6(x_len).c_str(), f6(y_len).c_str(),
                  f6(z_len).c_str());

  // The start leaves room for the streak's x and z extent inside the chunk.
  const auto xpos =
      static_cast<float>(draw_remainder(16000 - static_cast<int>(x_len * 1000.0)) / 1000.0);
  const auto zpos =
      static_cast<float>(draw_remainder(16000 - static_cast<int>(z_len * 1000.0)) / 1000.0);
  const float ypos = draw_start_height(ore_min, ore_max);
  if (very_verbose) {
    chunk_message("Selected initial position: %s, %s, %s\n", f6(xpos).c_str(), f6(ypos).c_str(),
                  f6(zpos).c_str());
  }

  const int sample_size = 2 * ore_size;
  if (sample_size <= 0) return 0;
  const auto x_step = static_cast<float>(static_cast<double>(x_len) / sample_size);
  const auto y_step = static_cast<float>(static_cast<double>(y_len) / sample_size);
  const auto z_step = static_cast<float>(static_cast<double>(z_len) / sample_size);

  int placed = 0;
  // Neighbouring sample points mostly fall on the same eight blocks.  When a
  // point's blocks are those of the point before, and that point placed
  // nothing there, the blocks are as they were then, so each test gives the
  // same no again: such points are passed over.
  std::array<int, 6> last{-1, -1, -1, -1, -1, -1};
  bool last_placed = true;
  for (int i = 0; i < sample_size; ++i) {
    const double x = i * static_cast<double>(x_step) + xpos;
    const double y = i * static_cast<double>(y_step) + ypos;
    const double z = i * static_cast<double>(z_step) + zpos;
    const int tx = block_at(x, 0, kChunkWidth - 1);
    const int ty = block_at(y, bottom, top);
    const int tz = block_at(z, 0, kChunkWidth - 1);
    const int txp = block_at(x + kFuzz, 0, kChunkWidth - 1);
    const int typ = block_at(y + kFuzz, bottom, top);
    const int tzp = block_at(z + kFuzz, 0, kChunkWidth - 1);
    const std::array<int, 6> point{tx, ty, tz, txp, typ, tzp};
    if (point == last && !last_placed) continue;
    last = point;

    // The order matters: each call sees what the earlier ones wrote.
    const int before = placed;
    placed += place_ore(blocks, tx, ty, tz, ore_id, opt, ore_opt);
    placed += place_ore(blocks, txp, ty, tz, ore_id, opt, ore_opt);
    placed += place_ore(blocks, tx, typ, tz, ore_id, opt, ore_opt);
    placed += place_ore(blocks, tx, ty, tzp, ore_id, opt, ore_opt);
    placed += place_ore(blocks, txp, typ, tz, ore_id, opt, ore_opt);
    placed += place_ore(blocks, tx, typ, tzp, ore_id, opt, ore_opt);
    placed += place_ore(blocks, txp, ty, tzp, ore_id, opt, ore_opt);
    placed += place_ore(blocks, txp, typ, tzp, ore_id, opt, ore_opt);
    last_placed = placed != before;
  }
  return placed;
}

template int gen_ore(ArrayBlocks &, int16_t, const options *, const options_gen_ore *);
template int gen_ore(SectionBlocks &, int16_t, const options *, const options_gen_ore *);
template int update_block(ArrayBlocks &, int, int, int, int16_t, const options *,
                          const options_gen_ore *);
template int update_block(SectionBlocks &, int, int, int, int16_t, const options *,
                          const options_gen_ore *);
template int gen_ore(PaletteBlocks &, int16_t, const options *, const options_gen_ore *);
template int update_block(PaletteBlocks &, int, int, int, int16_t, const options *,
                          const options_gen_ore *);

namespace {

// The deposits of a chunk of numeric ids: as the command line and the ore's
// defaults gave them, the same in every chunk.
template <typename Blocks>
std::optional<OreDeposits> deposits_in(Blocks &, const options_gen_ore *ore_opt) {
  return OreDeposits{ore_opt->rounds, ore_opt->size, ore_opt->min_depth, ore_opt->max_depth};
}

// In a chunk of block states: the figures the command line left out follow
// the chunk's version, and the heights the chunk's stored sections.
std::optional<OreDeposits> deposits_in(PaletteBlocks &blocks, const options_gen_ore *ore_opt) {
  const OreDeposits given{ore_opt->rounds, ore_opt->size, ore_opt->min_depth, ore_opt->max_depth};
  return chunk_deposits(given, ore_opt->set,
                        vanilla_deposits(ore_opt->hosts->ore().name(), blocks.data_version()),
                        blocks.bottom(), blocks.top());
}

template <typename Blocks>
std::string ore_label(const Blocks &, const options_gen_ore *ore_opt) {
  return std::to_string(ore_opt->ore_id);
}

std::string ore_label(const PaletteBlocks &, const options_gen_ore *ore_opt) {
  return ore_opt->hosts->ore().text();
}

}  // namespace

uint64_t gen_ore_draws(nbt_file *nf, const options *opt, const void *pf_opt) {
  const auto *ore_opt = static_cast<const options_gen_ore *>(pf_opt);
  // The game's deposits draw from streams of their own chunk.
  if (ore_opt->game != nullptr) return 0;
  return visit_blocks(nf, layout_of(opt->format), [&](auto &blocks) -> uint64_t {
    const std::optional<OreDeposits> deposits = deposits_in(blocks, ore_opt);
    if (!deposits || deposits->rounds <= 0) return 0;
    // The scales and the start in x and z, then the start height.
    const uint64_t per_deposit = 5 + start_height_draws(static_cast<int16_t>(deposits->min_height),
                                                        static_cast<int16_t>(deposits->max_height));
    return static_cast<uint64_t>(deposits->rounds) * per_deposit;
  });
}

namespace {

// -shape game in a chunk of numeric ids: the classic figures of the chunk's
// era, the deposits' blocks judged as the streak's are (update_block).  The
// deposits counted are those started in the chunk; the blocks, those placed
// in it, from its own deposits and its neighbours'.
int game_ore_numeric_chunk(nbt_file *nf, options *opt, const options_gen_ore *ore_opt) {
  OreGameRun &run = *ore_opt->game;
  // Chunks of 1.9 and later carry a DataVersion: the figures of 1.8 on.
  const int32_t dv = chunk_data_version(nf->root);
  const std::vector<OrePlacedFeature> &features = run.features(dv, true);
  if (features.empty()) {
    run.note_unplaced_version();
    return 0;
  }
  const ChunkTerrain terrain(nf->root, dv);
  if (!plannable_chunk(terrain.chunk_x(), terrain.chunk_z())) return 0;
  bool damaged = false;
  const int added = edit_blocks(nf, opt->format, &damaged, [&](auto &blocks) -> int {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(blocks)>, PaletteBlocks>) {
      return 0;
    } else {
      OreChunkContext c;
      c.chunk_x = terrain.chunk_x();
      c.chunk_z = terrain.chunk_z();
      c.heights = {0, blocks.top() + 1};
      c.min_y = 0;
      c.max_y = blocks.top();
      // The classic decoration reads one biome, near the chunk's corner.
      const std::string_view biome = numeric_biome_name(terrain.biome_at(15, 0, 15).id);
      c.biome = [biome](int, int, int) { return biome; };
      c.seed = opt->seed;
      if (ore_opt->set & OPT_ROUNDS) c.repeats = ore_opt->rounds;
      if (ore_opt->set & OPT_MIN_DEPTH) c.clip_min = ore_opt->min_depth;
      if (ore_opt->set & OPT_MAX_DEPTH) c.clip_max = ore_opt->max_depth;
      const OreChunkPlan plan = plan_ore_chunk(features, c);
      OrePlaced placed{std::vector<uint64_t>(features.size()), plan.feature_deposits, {}};
      if (opt->set & OPT_VERBOSE) placed.bands.resize(features.size());
      const int x0 = c.chunk_x * 16, z0 = c.chunk_z * 16;
      int n = 0;
      const auto place = [&](const std::vector<OreCandidate> &list) {
        for (const OreCandidate &b : list) {
          const int x = b.x - x0, z = b.z - z0;
          if (x < 0 || x > 15 || z < 0 || z > 15 || b.y < 0 || b.y > blocks.top()) continue;
          if (place_ore(blocks, x, b.y, z, static_cast<int16_t>(ore_opt->ore_id), opt, ore_opt) ==
              0)
            continue;
          ++n;
          ++placed.blocks[b.feature];
          const int band = (b.y >> 3) + kOreBandBase;
          if (!placed.bands.empty() && band < kOreBands)
            ++placed.bands[b.feature][static_cast<size_t>(band)];
        }
      };
      place(plan.inside);
      // The classic deposits lie 8 blocks east and south of their chunk's
      // square, so most of a chunk's ore comes from the three chunks west and
      // north of it.  Their plans need nothing but their position and their
      // biome, for which this chunk's stands in (only the extra gold of the
      // badlands asks): each is made here, and its part in this chunk placed.
      for (const auto &[dx, dz, list] : {std::tuple{-1, 0, 5}, {0, -1, 7}, {-1, -1, 8}}) {
        OreChunkContext from = c;
        from.chunk_x = c.chunk_x + dx;
        from.chunk_z = c.chunk_z + dz;
        place(plan_ore_chunk(features, from).neighbours[static_cast<size_t>(list)]);
      }
      run.add(features, placed);
      return n;
    }
  });
  return damaged ? kDamagedChunk : added;
}

}  // namespace

ChunkTask oregen_task(options *opt, options_gen_ore *ore_opt) {
  ChunkTask task{pf_gen_ore, gen_ore_draws, opt, ore_opt};
  if (ore_opt->game != nullptr && opt->format == WORLD_PALETTE) {
    task.plan = plan_game_ore;
    task.reach_pf = reach_game_ore;
  }
  return task;
}

int pf_gen_ore(nbt_file *nf, options *opt, void *pf_opt) {
  const auto *ore_opt = static_cast<const options_gen_ore *>(pf_opt);
  if (ore_opt->game != nullptr) {
    // Edited alone, a chunk of block states gets its own deposits' blocks only.
    return opt->format == WORLD_PALETTE
               ? reach_game_ore(nf, plan_game_ore(nf, 0, 0, opt, pf_opt), {}, opt, pf_opt)
               : game_ore_numeric_chunk(nf, opt, ore_opt);
  }
  const bool very_verbose = opt->set & OPT_VERY_VERBOSE;
  bool damaged;
  const int added = edit_blocks(nf, opt->format, &damaged, [&](auto &blocks) {
    const std::optional<OreDeposits> deposits = deposits_in(blocks, ore_opt);
    if (!deposits) {
      if (very_verbose)
        chunk_message("The height range lies outside the chunk's stored blocks, no deposits\n");
      return 0;
    }
    options_gen_ore chunk = *ore_opt;
    chunk.rounds = deposits->rounds;
    chunk.size = deposits->size;
    chunk.min_depth = deposits->min_height;
    chunk.max_depth = deposits->max_height;
    if (very_verbose) {
      chunk_message("Generating %s (rounds %d, min %d, max %d, size %d)\n",
                    ore_label(blocks, ore_opt).c_str(), chunk.rounds, chunk.min_depth,
                    chunk.max_depth, chunk.size);
    }
    int placed = 0;
    for (int i = 0; i < chunk.rounds; ++i) {
      if (very_verbose) chunk_message("Generating round %d...\n", i);
      placed += gen_ore(blocks, static_cast<int16_t>(chunk.ore_id), opt, &chunk);
    }
    return placed;
  });
  return damaged ? kDamagedChunk : added;
}

// oregen.h -- the ore deposit generator: short random streaks of one ore,
// a number of them per chunk, inside a height range.
#ifndef CHUNKEDIT_OREGEN_H_
#define CHUNKEDIT_OREGEN_H_

#include <cstdint>

#include "layout/blocks.h"
#include "layout/chunk_parts.h"
#include "tools/options.h"
#include "tools/tool.h"

class OreGameRun;
class OreHosts;

struct options_gen_ore {
  uint32_t set;
  int32_t ore_id;     // block id to place, reduced by the world's id count (256 or 4096)
  int32_t rounds;     // deposits per chunk
  int32_t min_depth;  // height range of the deposits
  int32_t max_depth;
  int32_t size;         // deposit size
  int32_t data;         // data value of placed blocks, with OPT_DATA
  data_list *override;  // -oi: ids a deposit may overwrite
  // In worlds of 1.13 and later the ore and where it may go, by block state
  // (owned elsewhere) instead of ore_id, override and data; min_depth and
  // max_depth are absolute heights there, and the figures not given (per set)
  // follow each chunk's version (ore_defaults.h).
  const OreHosts *hosts;
  // -shape: the streak above, or the game's own deposits (ore_game.h), run
  // by game (owned elsewhere; null for the streak).
  OreGameRun *game = nullptr;
};

// Defaults of one ore, applied where the matching option was not given.
struct ore_record {
  const char *name;
  int16_t block_id;
  int16_t rounds;
  int16_t min_depth;
  int16_t max_depth;
  int16_t size;
};

// The ores with defaults: Coal, Iron, Gold, Redstone, Diamond and Lapis.
inline constexpr int kOreCount = 6;
extern const ore_record ore_list[kOreCount];

// The oregen tool, a pf_type processing function: places ore_opt->rounds
// deposits of ore_opt->ore_id in the chunk nf with gen_ore, where pf_opt
// points to the options_gen_ore record ore_opt.  With -vv in opt it prints the
// settings and one line per round to stderr.  nf must hold a chunk that
// passed the check of the layout of opt->format; its block arrays change in
// place (an Anvil section may gain an Add array), nothing else does, but for
// the block entities of the blocks the ore took the place of in McRegion and
// Anvil chunks (see edit_blocks) and what block states need (palette_blocks.h:
// block entities and light where the ore took the place of a block that lit
// differently or had one).
// Returns the number of blocks placed, which leaves out ore placed where the
// same block already was, or kDamagedChunk, the chunk left as it was, when a
// section's indices lie beyond its palette.
int pf_gen_ore(nbt_file *nf, options *opt, void *pf_opt);

// The draws from the random source pf_gen_ore takes in the chunk nf, a
// draws_type function: those of each of its deposits (see gen_ore), which
// depend on the chunk's heights and version, never on its blocks.
uint64_t gen_ore_draws(nbt_file *nf, const options *opt, const void *pf_opt);

// The run of oregen with opt and ore_opt: pf_gen_ore and gen_ore_draws, and,
// for the game's shape in worlds of block states, its deposits' reach into
// the neighbouring chunks (plan_game_ore and reach_game_ore, ore_game.h).
ChunkTask oregen_task(options *opt, options_gen_ore *ore_opt);

// The parts of a chunk oregen reads or changes (see ChunkParts): the game's
// shape reads the chunk's terrain too.
inline ChunkParts oregen_parts() {
  return make_chunk_parts({kCheckedChunkParts, kEditedChunkParts, kTerrainChunkParts});
}

// The height a deposit starts at, from the random source: min_depth + 2 plus a
// multiple of 0.001 below |max_depth - min_depth|, so with max_depth below
// min_depth the deposit still starts above min_depth, and with the two equal
// it starts at min_depth + 2.  A range of up to 32 blocks takes one draw, a
// wider one two.  Every layout's deposits start here.
float draw_start_height(int16_t min_depth, int16_t max_depth);

// The draws draw_start_height takes for the range: 1, or 2 for a range wider
// than 32 blocks.
int start_height_draws(int16_t min_depth, int16_t max_depth);

// Places one deposit in the chunk's blocks: a straight streak of 2 * size
// sample points, starting at a random point of the chunk at the height
// draw_start_height gives, running towards increasing x, y and z.  Every
// deposit takes six draws from the random source (seven when its height range
// is wider than 32 blocks), in the order x scale, y scale, z scale, x start,
// z start, start height, even when size is 0 or less (then no block changes).
// Each sample point passes up to eight blocks, clamped into the chunk (heights
// blocks.bottom()..blocks.top(), absolute), to update_block.  ore_id must
// equal ore_opt->ore_id.  With -vv prints the chosen scale, length and start.
// Returns the number of blocks placed.
template <typename Blocks>
int gen_ore(Blocks &blocks, int16_t ore_id, const options *opt, const options_gen_ore *ore_opt);

// Turns the block (x, y, z) into ore_id when the precedence options of ore_opt
// allow it: with -oi exactly the listed ids are replaced; otherwise id 1, and
// also the ores 16, 15, 14, 73, 56, 21, 3, 13 with -oo, every id but air with
// -ob and every id with -oa, in each case except the ore itself.  A replaced
// block gets the low 8 bits of ore_id and, with -d, the low four bits of
// ore_opt->data as its data value; with -vv it is reported on stderr.  Other
// blocks and data values never change, and a position where the chunk stores
// nothing (an absent section) is left alone.  x and z must lie in 0..15 and y
// in blocks.bottom()..blocks.top(); ore_id must equal ore_opt->ore_id.  In a
// chunk of block states ore_opt->hosts decides instead (ore_hosts.h), and only
// a block it changes counts.
// Returns 1 when the block was turned into ore, else 0.
template <typename Blocks>
int update_block(Blocks &blocks, int x, int y, int z, int16_t ore_id, const options *opt,
                 const options_gen_ore *ore_opt);

extern template int gen_ore(ArrayBlocks &, int16_t, const options *, const options_gen_ore *);
extern template int gen_ore(SectionBlocks &, int16_t, const options *, const options_gen_ore *);
extern template int update_block(ArrayBlocks &, int, int, int, int16_t, const options *,
                                 const options_gen_ore *);
extern template int update_block(SectionBlocks &, int, int, int, int16_t, const options *,
                                 const options_gen_ore *);
extern template int gen_ore(PaletteBlocks &, int16_t, const options *, const options_gen_ore *);
extern template int update_block(PaletteBlocks &, int, int, int, int16_t, const options *,
                                 const options_gen_ore *);

#endif  // CHUNKEDIT_OREGEN_H_

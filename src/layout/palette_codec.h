// palette_codec.h -- the packed block indices of one section of a palette
// chunk (1.13 and later): bits per index, array lengths, unpacking, packing
// and palette compaction.  Pure arithmetic on arrays; knows no NBT.
//
// A section holds 4096 blocks, each an index into the section's palette of
// block states.  Block i (i = y << 8 | z << 4 | x, coordinates within the
// section) is stored in the long array as a field of `bits` bits, low bits
// first, in one of two packings chosen by the chunk's DataVersion:
//   spanning (below 2527)  one stream of bits: field i starts at bit i * bits
//                          of the array (bit b in long b / 64, bit b % 64) and
//                          may continue in the next long; 64 * bits longs
//   aligned (2527 and up)  64 / bits fields to a long, field i in long
//                          i / (64 / bits) at bit (i % (64 / bits)) * bits;
//                          no field crosses a long, the high bits left over
//                          in each long are unused; ceil(4096 / (64 / bits))
//                          longs
// The game throws away (and regenerates) a chunk whose array has any other
// length, so lengths are exact both ways.  Nothing here throws; failures are
// the PaletteResult values below.
#ifndef CHUNKEDIT_PALETTE_CODEC_H_
#define CHUNKEDIT_PALETTE_CODEC_H_

#include <cstdint>

#include "layout/block_layout.h"

// From this DataVersion on fields never cross a long.
inline constexpr int kAlignedPackingDataVersion = 2527;
// From this DataVersion on a palette of one entry is written with no array
// at all (0 bits per block); before it, with 4 bits: 256 longs of zeros.
inline constexpr int kBareSingleEntryDataVersion = 2844;

// The largest palette a stored section may have: the game from 1.14 to 1.17
// puts air first in every palette it writes, used or not, so 4096 distinct
// other states make 4097 entries (13 bits).  Larger palettes are refused.
inline constexpr int kMaxStoredPaletteSize = kSectionBlocks + 1;
// The most entries a palette may have while it is edited (stored ones and
// those added); more than this many can never be in use at once anyway.
inline constexpr int kMaxEditedPaletteSize = 1 << 14;

enum class Packing { kSpanning, kAligned };

constexpr Packing packing_for(int data_version) {
  return data_version < kAlignedPackingDataVersion ? Packing::kSpanning : Packing::kAligned;
}

// Results of the decoder and of compaction, and of PaletteSection's decode
// and write_back (palette_section.h).
enum class PaletteResult {
  kOk,
  kBadSize,    // the palette is empty or has more than kMaxStoredPaletteSize entries
  kBadLength,  // the long array does not have the exact length for the palette
  kBadIndex,   // some index is not below the palette's size
  kNoMemory,   // PaletteSection's only: its indices could not be allocated
};

// Bits per index of a section whose palette has palette_size entries, in a
// chunk of data_version: 0 for a single entry from
// kBareSingleEntryDataVersion on, else max(4, ceil(log2(palette_size))).
// -1 when palette_size is outside 1..kMaxEditedPaletteSize.
int palette_bits(int palette_size, int data_version);

// The exact number of longs holding 4096 indices of bits bits (0..16) in
// packing; 0 for 0 bits.
int packed_length(int bits, Packing packing);

// Unpacks the length longs at data (null allowed when length is 0) into the
// 4096 indices, for a palette of palette_size entries in a chunk of
// data_version.  Returns PaletteResult::kOk, PaletteResult::kBadSize, PaletteResult::kBadLength
// when length is not packed_length(palette_bits(...)) -- except for a palette of one entry from
// kBareSingleEntryDataVersion on, whose array the game ignores when present: then any length is
// accepted and every index is 0 -- or PaletteResult::kBadIndex when an index is palette_size or
// more.  On failure the content of indices is unspecified.
PaletteResult unpack_indices(const int64_t *data, int32_t length, int palette_size,
                             int data_version, uint16_t indices[kSectionBlocks]);

// The check of unpack_indices without the indices: the same result, for a
// section whose indices are not needed.  Costs nothing for a palette of
// 2^bits entries, whose every field addresses one of them.
PaletteResult check_indices(const int64_t *data, int32_t length, int palette_size,
                            int data_version);

// Packs the 4096 indices, each below 2^bits, into packed_length(bits,
// packing) longs at data, every unused bit 0.  bits is 1..16.
void pack_indices(const uint16_t indices[kSectionBlocks], int bits, Packing packing, int64_t *data);

// Adds to counts[e] the number of the n indices at indices that are e.
// Every index must be below palette_size, and counts must hold palette_size
// slots.  Made for the census and for edits that work per entry: long runs
// of one index cost a comparison, not an increment each.
void count_indices(const uint16_t *indices, int n, int palette_size, uint32_t *counts);

// Writes to[indices[i]] to out[i] for the n indices (out may be indices
// itself); every index must be below the size of to.  Returns whether some
// index changed.
bool remap_indices(const uint16_t *indices, int n, const uint16_t *to, uint16_t *out);

// The number of the n indices at indices that are value: for a few entries,
// cheaper than count_indices.
int count_index(const uint16_t *indices, int n, uint16_t value);

// True when every entry of a palette of palette_size entries is used by
// indices 0..4095 and the entries are first used in their order, that is,
// when plan_compaction without a remap would move no entry.  The game saves
// palettes so from 1.18 on.  Every index must be below palette_size.
bool in_first_use_order(const uint16_t indices[kSectionBlocks], int palette_size);

// True when every bit of the length longs at data that holds no index is
// 0, as pack_indices leaves them: the high bits of each long in the aligned
// packing, and those after the last index.  length is packed_length(bits,
// packing); bits is 1..16.
bool padding_clear(const int64_t *data, int32_t length, int bits, Packing packing);

// The first of the two passes that rebuild an edited section as the game
// saves it: works out the palette the 4096 indices, each remapped through to
// (to[e] is entry e's new entry, below palette_size; null: every entry stays),
// leave in the order of first use over blocks 0..4095, without the entries no
// block uses.  Writes to old_to_new[e] (palette_size slots) the new position of
// entry e's blocks for every entry some index holds (for the others, that of
// their new entry, or 0xFFFF when no block holds it), stores in new_to_old[k]
// the entry, after the remap, now at k (palette_size slots; the first
// *new_size are set) and the number of entries kept in *new_size.
// palette_size is 1..kMaxEditedPaletteSize.  Reads the indices only until
// every entry the remap leads to has its place.  Returns PaletteResult::kOk,
// or PaletteResult::kBadIndex, with nothing written, when an index is
// palette_size or more.
PaletteResult plan_compaction(const uint16_t indices[kSectionBlocks], int palette_size,
                              const uint16_t *to, uint16_t *old_to_new, uint16_t *new_to_old,
                              int *new_size);

// True when plan_compaction's old_to_new (palette_size slots) moves some
// entry a block may hold: false when every entry stays where it is or is held
// by no block, so that the indices are already those of the rebuilt section.
bool moves_entries(const uint16_t *old_to_new, int palette_size);

// The second pass: replaces each index by table[index] (table being
// plan_compaction's old_to_new; null when moves_entries says the indices
// stay, which packs them with the vectorised packers) and packs the results,
// each below 2^bits, into packed_length(bits, packing) longs at data as
// pack_indices does.  bits is 0..16; with 0 nothing is packed (data may be
// null) and the indices are only replaced.
void repack_indices(uint16_t indices[kSectionBlocks], const uint16_t *table, int bits,
                    Packing packing, int64_t *data);

#endif  // CHUNKEDIT_PALETTE_CODEC_H_

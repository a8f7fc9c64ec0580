// chunk_check.h -- what a chunk document must hold before a tool may touch
// it, for each block layout, and typed lookups of the arrays it was checked
// for.
#ifndef CHUNKEDIT_CHUNK_CHECK_H_
#define CHUNKEDIT_CHUNK_CHECK_H_

#include <cstdint>

#include "base/world_format.h"
#include "nbt/nbt.h"

// 0 when the root is a compound holding a compound Level with the byte arrays
// Blocks (32768 bytes), Data, SkyLight and BlockLight (16384 each) and
// HeightMap (256) as direct children; 1 otherwise.
int valid_chunk(nbt_tag *nbtroot);

// Results of valid_sections_chunk.
enum : int {
  SECTIONS_OK = 0,
  SECTIONS_MALFORMED = 1,
  // Some section holds Blocks16, Data16 or Palette: a mod stores its block
  // ids there and Blocks is not the truth, so the chunk must not be edited.
  SECTIONS_UNSUPPORTED = 2,
};

// Checks an Anvil chunk: the root is a compound holding a compound Level with
// a list Sections, empty or of compounds, each with a byte Y of 0..15 (no two
// alike), byte arrays Blocks of 4096 bytes and Data of 2048, and Add,
// BlockLight and SkyLight each absent or a byte array of 2048.  Returns a
// SECTIONS_* result; SECTIONS_UNSUPPORTED wins over SECTIONS_MALFORMED.
int valid_sections_chunk(nbt_tag *nbtroot);

// Results of check_palette_chunk.
enum : int {
  PALETTE_CHUNK_OK = 0,
  PALETTE_CHUNK_MALFORMED = 1,
  PALETTE_CHUNK_TOO_OLD = 2,   // saved before 1.13 (DataVersion below 1451) or without DataVersion
  PALETTE_CHUNK_SNAPSHOT = 3,  // a layout only snapshots wrote (see snapshot_layout)
};

// Checks a chunk of a world of 1.13 and later by its own DataVersion: the
// holder (palette_holder) is a compound with a list of sections, empty or of
// compounds, each with a byte Y (no two alike) and passing
// check_palette_section's structure check; the block entities are absent or a
// list.  Whether every index lies inside its palette is left to the decoder,
// which runs only where a tool needs the indices.  Returns a PALETTE_CHUNK_* result.
int check_palette_chunk(nbt_tag *root);

// Checks the chunk root (null when it could not be read) for the layout of a
// world of format, the one check every tool's chunks pass.  A chunk that
// fails is reported among the chunk's messages, naming it as name ("Malformed
// chunk detected: NAME" and the like), and must be left alone.  Returns true
// when a tool may touch it.
bool chunk_fits_format(nbt_tag *root, world_format format, const char *name);

// The byte array name, of length bytes, in the Level compound level of a
// chunk that passed valid_chunk.  A missing or wrong array is an internal
// error that ends the program.
nbt_byte_array *level_array(nbt_tag *level, const char *name, int32_t length);

// The byte array name of a section that passed valid_sections_chunk, or null
// when the section has none; one of another length ends the program.
nbt_byte_array *section_array(nbt_compound *section, const char *name, int32_t length);

// The byte Y of such a section.
int8_t *section_byte(nbt_compound *section, const char *name);

// Number of the first 32768 bytes of arr (taken unsigned) that equal value.
int scan_byte_array(nbt_byte_array *arr, int value);

#endif  // CHUNKEDIT_CHUNK_CHECK_H_

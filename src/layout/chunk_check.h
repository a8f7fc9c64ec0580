// chunk_check.h -- what a chunk document must hold before a tool may touch
// it, for each block layout, and typed lookups of the arrays it was checked
// for.
#ifndef CHUNKEDIT_CHUNK_CHECK_H_
#define CHUNKEDIT_CHUNK_CHECK_H_

#include <cstdint>

#include "base/world_format.h"
#include "nbt/nbt.h"

// True when the root (of a chunk file or a McRegion chunk) holds a compound
// Level with the byte arrays Blocks (32768 bytes), Data, SkyLight and
// BlockLight (16384 each) and HeightMap (256) as direct children.
bool chunk_has_level_arrays(nbt_tag *root);

// Results of check_sections_chunk.
enum class SectionsCheck {
  kOk,
  kMalformed,
  // Some section holds Blocks16, Data16 or Palette: a mod stores its block
  // ids there and Blocks is not the truth, so the chunk must not be edited.
  kUnsupported,
};

// Checks an Anvil chunk: the root is a compound holding a compound Level with
// a list Sections, empty or of compounds, each with a byte Y of 0..15 (no two
// alike), byte arrays Blocks of 4096 bytes and Data of 2048, and Add,
// BlockLight and SkyLight each absent or a byte array of 2048.  kUnsupported
// wins over kMalformed.
SectionsCheck check_sections_chunk(nbt_tag *root);

// Results of check_palette_chunk.
enum class PaletteChunkCheck {
  kOk,
  kMalformed,
  kTooOld,    // saved before 1.13 (DataVersion below 1451) or without DataVersion
  kSnapshot,  // a layout only snapshots wrote (see snapshot_layout)
};

// Checks a chunk of a world of 1.13 and later by its own DataVersion: the
// holder (palette_holder) is a compound with a list of sections, empty or of
// compounds, each with a byte Y (no two alike) and passing
// check_palette_section's structure check; the block entities are absent or a
// list.  Whether every index lies inside its palette is left to the decoder,
// which runs only where a tool needs the indices.
PaletteChunkCheck check_palette_chunk(nbt_tag *root);

// How a chunk fits the layout of its world's format.
enum class ChunkFit {
  kFits,
  kMalformed,       // unread, or not what the layout must hold
  kUnsupportedIds,  // an Anvil or older chunk whose mod keeps its ids elsewhere
  kNoDataVersion,   // a palette world's chunk without DataVersion
  kBefore113,       // a palette world's chunk saved before 1.13
  kSnapshotLayout,  // a palette world's chunk in a layout only snapshots wrote
};

// Checks the chunk root (null when it could not be read) for the layout of a
// world of format: check_palette_chunk, check_sections_chunk or
// chunk_has_level_arrays.
ChunkFit chunk_fit(nbt_tag *root, world_format format);

// The one check every tool's chunks pass: true when a tool may touch the
// chunk root (null when it could not be read) of a world of format.  A chunk
// that does not fit is reported among the chunk's messages, naming it as
// name ("Malformed chunk detected: NAME" and the like), and must be left
// alone.
bool chunk_fits_format(nbt_tag *root, world_format format, const char *name);

// The byte array name, of length bytes, in the Level compound level of a
// chunk that passed chunk_has_level_arrays.  A missing or wrong array is an internal
// error that ends the program.
nbt_byte_array *level_array(nbt_tag *level, const char *name, int32_t length);

// The byte array name of a section that passed check_sections_chunk, or null
// when the section has none; one of another length ends the program.
nbt_byte_array *section_array(nbt_compound *section, const char *name, int32_t length);

// The byte Y of such a section.
int8_t *section_byte(nbt_compound *section, const char *name);

// Number of the first 32768 bytes of arr (taken unsigned) that equal value.
int scan_byte_array(nbt_byte_array *arr, int value);

#endif  // CHUNKEDIT_CHUNK_CHECK_H_

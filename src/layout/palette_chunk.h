// palette_chunk.h -- where a chunk of a world of 1.13 and later keeps its
// sections and block entities, by the chunk's own DataVersion.
//
// One world mixes versions: the game upgrades a chunk only when it loads it,
// so every chunk is read by its own DataVersion, which is never changed.
// Below 2844 everything lies in the compound Level, named Sections and
// TileEntities; from 2844 on at the root, named sections and block_entities
// (palette_section.h describes the sections of each).
#ifndef CHUNKEDIT_PALETTE_CHUNK_H_
#define CHUNKEDIT_PALETTE_CHUNK_H_

#include <cstdint>

#include "layout/palette_codec.h"
#include "nbt/nbt.h"

// The first DataVersion whose chunks hold palettes of named states (17w47a),
// and the first whose chunks carry isLightOn, which makes the game light a
// chunk again when absent (1.14).
inline constexpr int32_t kFirstPaletteChunk = 1451;
inline constexpr int32_t kFirstLightFlagDataVersion = 1952;

// True for the DataVersions of snapshots whose layout no release wrote:
// sections below 0 inside Level (21w06a-21w14a), block_states inside Level
// (21w37a-21w42a).
constexpr bool snapshot_layout(int32_t data_version) {
  return (data_version >= 2694 && data_version <= 2706) ||
         (data_version >= 2834 && data_version < kBareSingleEntryDataVersion);
}

// The names a chunk of data_version gives to its lists of sections and of
// block entities, both in its holder.
struct PaletteNames {
  const char *sections;
  const char *block_entities;
};

constexpr PaletteNames palette_names(int32_t data_version) {
  return data_version >= kBareSingleEntryDataVersion ? PaletteNames{"sections", "block_entities"}
                                                     : PaletteNames{"Sections", "TileEntities"};
}

// The chunk's int DataVersion, or -1 (as the game reads a missing one).
int32_t chunk_data_version(nbt_tag *root);

// The compound that holds the sections and the rest: Level below 2844, the
// root itself from then on; null when there is no such compound.
nbt_tag *palette_holder(nbt_tag *root, int32_t data_version);

#endif  // CHUNKEDIT_PALETTE_CHUNK_H_

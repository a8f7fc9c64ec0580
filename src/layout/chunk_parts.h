// chunk_parts.h -- the parts of a chunk's document that the units of this
// folder look into, as paths of nbt_parts_new (nbt/nbt.h), for every layout.
// A run builds these as a tree and keeps every other list and compound as
// the bytes it read; scalars, strings and arrays are always built.
#ifndef CHUNKEDIT_CHUNK_PARTS_H_
#define CHUNKEDIT_CHUNK_PARTS_H_

// What the checks (chunk_check.h), the populated rule (chunk_status.h) and
// the block visitors (blocks.h) read: a section of 1.18 and later for its
// block_states only, a block entity for its position.
inline constexpr const char *kCheckedChunkParts[] = {"sections/block_states", "block_entities/",
                                                     "Level/Sections", "Level/TileEntities/"};

// What edit_blocks (blocks.h) changes beyond those: the heightmaps it empties
// where the light it drops leaves them stale.
inline constexpr const char *kEditedChunkParts[] = {"Heightmaps", "Level/Heightmaps"};

// What a chunk's terrain (chunk_terrain.h) reads beyond the checked parts:
// the biomes of a section of 1.18 and later (older chunks keep theirs in an
// array, which is always built) and the heightmaps.
inline constexpr const char *kTerrainChunkParts[] = {"sections/biomes", "Heightmaps",
                                                     "Level/Heightmaps"};

#endif  // CHUNKEDIT_CHUNK_PARTS_H_

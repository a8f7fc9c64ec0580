// mkworld_documents.h -- the chunk documents of mkworld's sample worlds, which lay the terrain
// out as whole-chunk arrays (chunk files and McRegion) or as sections (Anvil), each tag in the
// order the game writes it, and the level.dat that names the layout.
#ifndef CHUNKEDIT_MKWORLD_DOCUMENTS_H_
#define CHUNKEDIT_MKWORLD_DOCUMENTS_H_

#include <cstdint>
#include <memory>

#include "nbt/nbt.h"

// A tag of the NBT library, released with nbt_free_tag.
struct TagDeleter {
  void operator()(nbt_tag *t) const { nbt_free_tag(t); }
};
using TagPtr = std::unique_ptr<nbt_tag, TagDeleter>;

// The layouts the game has saved worlds in.
enum class Format { kAlpha, kMcRegion, kAnvil };

// The document of the chunk (cx, cz) in the layout of format; null when memory runs out.
TagPtr chunk_document(Format format, uint32_t seed, int cx, int cz);

// A fixed time for the region timestamps and level.dat, so that the same seed
// gives the same bytes: a moment in 2011, a different one for each seed.
uint32_t world_time(uint32_t seed);

// level.dat: the world's version (which tells the game the layout of its
// chunks), name, seed, spawn point and time of play.  Null when memory runs out.
TagPtr level_dat_document(Format format, uint32_t seed);

#endif  // CHUNKEDIT_MKWORLD_DOCUMENTS_H_

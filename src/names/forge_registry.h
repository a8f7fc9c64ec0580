// forge_registry.h -- the block registry a Forge world records in its
// level.dat, the one place that reads it from the document (which the world
// side reads, see world/level_dat.h).
//
// Forge writes a snapshot of its registries into level.dat each time it saves
// the world, every block it knows included, the game's own among them:
//   1.7.10         FML.ItemData, a list of {K: string, V: int}, where a K that
//                  starts with the byte 0x01 names a block ("\x01minecraft:stone")
//                  and one that starts with 0x02 an item;
//   1.8-1.12.2     FML.Registries."minecraft:blocks".ids, a list of
//                  {K: "modid:name", V: int};
//   1.13 and later fml.Registries."minecraft:block".ids, the same entries (the
//                  compound and the registry were renamed; the ids no longer
//                  reach the chunks, which name their blocks).
// Either spelling of the compound and of the registry is read in any world.
// A world that has no such table (vanilla, Fabric) has no registry.
#ifndef CHUNKEDIT_FORGE_REGISTRY_H_
#define CHUNKEDIT_FORGE_REGISTRY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "names/patterns.h"
#include "nbt/nbt.h"

struct RegisteredBlock {
  std::string name;  // as written: "thermalfoundation:ore", case kept
  int32_t id;
};

// The block entries of the registry in the level.dat whose root is
// level_root (null when the world has none that reads as NBT), in file order.
// The lower-case compound and the singular registry are preferred where a
// level.dat has both spellings; the 1.7.10 list is read only when there is no
// registry list.  Entries whose K is not a string or is empty, whose V is not
// an int, and items are passed over; ids are as written, duplicates kept.
// Empty when level_root is null or has no registry.  Throws std::bad_alloc
// when memory runs out.
std::vector<RegisteredBlock> read_forge_blocks(const nbt_tag *level_root);

// The mods' block names of the registry (minecraft names passed over, as
// ModBlockNames::add does), for checking the patterns of a world of 1.13 and
// later.  Empty when the world has no registry or it holds the game's blocks
// only: mod names are then taken as given.
ModBlockNames read_mod_block_names(const nbt_tag *level_root);

#endif  // CHUNKEDIT_FORGE_REGISTRY_H_

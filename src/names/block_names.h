// block_names.h -- block names and the numeric ids they stand for.
//
// Up to 1.12.2 chunks store numeric block ids, but the game names its blocks
// ("minecraft:lapis_ore" is 21).  The game's own blocks keep fixed ids 0-255,
// which a built-in table gives for every world.  A Forge world assigns the
// ids of its mods' blocks (and may reassign any id) when it is created, and
// records them in its level.dat (see forge_registry.h).
// Names are case-sensitive, as in the game; a name without a namespace means
// "minecraft:" ("lapis_ore" is "minecraft:lapis_ore").  A text that reads as
// a number is an id, not a name: callers take it as one before asking here.
#ifndef CHUNKEDIT_BLOCK_NAMES_H_
#define CHUNKEDIT_BLOCK_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nbt/nbt.h"

// The built-in names and, once loaded, one world's table.  Build it once per
// run: the built-in table is made on first use and shared, a world's table
// is read by load.  The views returned stay valid while the object lives and
// is not loaded again.
class BlockNames {
 public:
  // Reads the block table of the world's level.dat, whose root is
  // level_root: null for a world without level.dat or with one that does not
  // read as NBT (a dimension folder reads its world's, see
  // world/level_dat.h).  Any table loaded before is dropped first.  Such a
  // world, or one whose level.dat has no Forge registry, has no world table:
  // names then resolve through the built-in table alone.  Entries of the
  // wrong types, items, empty names and ids outside 0..4095 (which no chunk
  // can hold) are passed over; of two entries for one name or one id the
  // first counts.  Throws std::bad_alloc when memory runs out, as the
  // standard containers do.
  void load(const nbt_tag *level_root);

  // The number of block names in the world's table; 0 when it has none.
  size_t world_block_count() const { return world_ids_.size(); }

  // The id the name stands for: the world's, else the built-in one, unless
  // the world's table gives that built-in id to another block (a block that
  // did not exist yet in the world's version of the game, such as
  // "minecraft:slime" 165 in a 1.7.10 world where a mod holds 165).
  // Returns the id (0..4095), or nothing for a name neither table knows or
  // that the world's table refuses so.
  std::optional<int32_t> id_of(std::string_view name) const;

  // The world's name for id, else the built-in one ("minecraft:...") unless
  // the world's table gives that name to another id, else nothing (an id
  // the game leaves unused, such as 253, or one above 255 that the world's
  // table does not hold).
  std::optional<std::string_view> name_of(int32_t id) const;

  // A known name (one id_of accepts) close to name, to offer when id_of
  // refuses it: one that differs only in case first, else the one fewest
  // edits away (an edit inserts, deletes or changes a character, or swaps
  // two adjacent ones; case is ignored), if that is at most 1 + length / 5
  // edits.  A name without a namespace is also compared with the part after
  // the colon of every known name, so that "ore" finds
  // "thermalfoundation:ore"; on a tie a match of the whole name wins, then
  // the name that sorts first.  Returns the full name, or nothing when no
  // known name is that close.
  std::optional<std::string_view> suggest(std::string_view name) const;

  // Every id whose name (as name_of gives it) the glob matches, sorted: a
  // glob is a name in which each '*' stands for any run of characters,
  // "quark:*", "*_ore" (a glob without a namespace is in "minecraft",
  // as a name is), "thermal:*_ore".  Empty when no known name matches.
  std::vector<int32_t> ids_matching(std::string_view glob) const;

  // The namespace closest to name_space among those of the known names
  // ("minecraft" and the world's mods), by the rule of suggest; nothing
  // when none is that close or name_space is one of them.
  std::optional<std::string> suggest_namespace(std::string_view name_space) const;

 private:
  std::unordered_map<std::string, int32_t> world_ids_;
  std::unordered_map<int32_t, std::string> world_names_;
};

#endif  // CHUNKEDIT_BLOCK_NAMES_H_

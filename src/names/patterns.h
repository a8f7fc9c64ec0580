// patterns.h -- block patterns as users write them, and what replacing one
// block state by another does to properties and light.
//
// A pattern names blocks the way the game's commands do:
//   stone                      minecraft:stone in any state
//   minecraft:oak_log[axis=y]  the states with those values (a subset of the
//                              block's properties may be given)
//   create:*                   every block of a namespace (only where the
//                              caller allows it: a NEW block is one state)
//   *_ore, thermal:*_ore,      a glob: each '*' in the namespace or the name
//   *:deepslate_*              stands for any run of characters (where a
//                              whole namespace may be named, and never alone)
// A name without a namespace is in "minecraft".  Names, property keys and
// values are lower case as the game writes them; spaces are allowed inside
// the brackets around keys, '=' and values, as in the game's commands.
//
// Parsing checks the form only.  check_block_pattern then checks the names
// against one release's table: the game's blocks are known, so a typo stops
// the run with a close match offered; blocks of other namespaces (mods) are
// taken as given unless the caller knows the world's mod blocks.
#ifndef CHUNKEDIT_PATTERNS_H_
#define CHUNKEDIT_PATTERNS_H_

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "names/block_states.h"

// A block's name split at its colon: "somemod:tin_ore" is somemod, tin_ore;
// a name without a colon is the game's ("minecraft").
struct BlockName {
  std::string_view name_space;
  std::string_view path;
};
BlockName split_block_name(std::string_view name);

// Whether text matches glob, each '*' of which stands for any run of
// characters (none too).
bool glob_matches(std::string_view glob, std::string_view text);

// The game's own namespace, which a name without one is in.
inline constexpr std::string_view kGameNamespace = "minecraft";

// A block state as a chunk's palette holds it, without copying: Name and
// the (key, value) pairs of Properties.  A name without a namespace is in
// "minecraft", as the game reads it.
struct PropertyView {
  std::string_view key;
  std::string_view value;
};
struct StateView {
  std::string_view name;
  std::span<const PropertyView> properties;
};

// A block state to write: the full name and every property in the game's order.
struct BlockState {
  std::string name;
  std::vector<std::pair<std::string, std::string>> properties;

  // Views of the properties, for a StateView of this state.
  std::vector<PropertyView> property_views() const;
  bool operator==(const BlockState &) const = default;
};

// Where a pattern is given: where states are matched (OLD, -e, -ne, the
// census's list) a whole namespace may be named; NEW is one state.
enum class PatternUse { kMatch, kNew };

struct BlockPattern {
  std::string name_space;  // "minecraft"
  std::string path;        // "oak_log"; empty when the pattern is a whole namespace
  std::vector<std::pair<std::string, std::string>> properties;  // as written

  bool whole_namespace() const { return path.empty(); }
  // Whether the namespace or the name holds a '*' (a whole namespace of a
  // plain namespace is no glob).
  bool glob() const;
  // "minecraft:oak_log", or "create:*" for a whole namespace.
  std::string name() const;
  // The pattern in the form it was read in, with the namespace: for messages.
  std::string text() const;

  // Whether the state is one of the pattern's.  A property the pattern gives
  // that the state lacks is compared with the block's default in table, as
  // the game reads a missing property so; without the table (or for a block
  // the table does not know) the state does not match.  The state's
  // properties and the table are read only for properties the pattern gives.
  bool matches(const StateView &state, const BlockStateTable *table) const;
};

// Reads a pattern.  A malformed one fails with kInvalid, its what() a
// message that names the pattern and what is wrong with it.
Result<BlockPattern> parse_block_pattern(std::string_view text, PatternUse use);

// The block names of a world's mods, from its registry when it has one
// (read_mod_block_names in forge_registry.h).
class ModBlockNames {
 public:
  // Adds "somemod:block"; names of "minecraft" and names without a
  // namespace are the tables' business and are passed over.
  void add(std::string_view name);
  bool empty() const { return names_.empty(); }
  bool contains(std::string_view name) const;
  bool has_namespace(std::string_view name_space) const;
  const std::set<std::string, std::less<>> &names() const { return names_; }
  const std::set<std::string, std::less<>> &namespaces() const { return namespaces_; }

 private:
  std::set<std::string, std::less<>> names_;
  std::set<std::string, std::less<>> namespaces_;
};

// Checks a parsed pattern against a release's table.  A "minecraft" name the
// table does not know, a property the block does not have, or a value the
// property does not take fails with kInvalid, its what() a message naming it
// and, when one is close, the name, property or value meant (else the
// properties or values there are).  Names of other namespaces are taken as
// given, unless mods is given and not empty: then the name (or for
// "somemod:*" the namespace) must be one of the world's.  A glob of
// "minecraft" must match some block of the table (and, with properties, some
// such block must take them); a glob of another namespace must match a name
// of mods when mods is not empty; a glob of namespaces is taken as given.  Ok
// when the pattern is good.
Status check_block_pattern(const BlockPattern &pattern, const BlockStateTable &table,
                           const ModBlockNames *mods = nullptr);

// The state that replaces old when NEW is written new_block (a one-state
// pattern, checked against the table).  A block the table knows gets every
// one of its properties, as the game writes them: the value in NEW's
// brackets, else old's value when old has that property with a value the new
// block allows (oak_stairs to spruce_stairs keeps facing, half, shape and
// waterlogged), else the default.  A block the table does not know (a mod's;
// every block when table is null) gets the properties in NEW's brackets,
// sorted by key as the game sorts them, and none without brackets.
BlockState replacement_state(const StateView &old, const BlockPattern &new_block,
                             const BlockStateTable *table);

// Whether putting state b where state a was leaves the chunk's light and
// heightmaps right, so that they need not be recomputed.  The heightmaps see
// whether a block is air, blocks movement (the table's solid stands in for
// it), holds water or is leaves; all four are compared, so a replacement that
// keeps the light keeps the heightmaps too.  Both blocks must be known to the
// table and agree in those and in
// transparency and light filtered; a property both have (other than lit and waterlogged) must have
// the same value, as it may change the block's shape and so where light passes, except the
// orientation of full opaque cubes (deepslate's axis).  Light emitted is taken per state: a block
// with a lit property emits nothing when lit=false and something when lit=true, also where the
// table gives 0 (redstone_ore); two emitting states count as emitting alike only when the table
// gives them the same level and neither has a property other than orientation, lit and waterlogged
// (a light block's level, a sea pickle's count and such change the level).  A block the table does
// not know (a mod's; any block when table is null) may do anything: unless both names are the same,
// the light counts as changed.
bool keeps_light(const StateView &a, const StateView &b, const BlockStateTable *table);

#endif  // CHUNKEDIT_PATTERNS_H_

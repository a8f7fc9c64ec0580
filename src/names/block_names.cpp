/*
 * Translates between block names and numeric ids through two layers: a fixed table for ids 0-255
 * and a pair of maps that load fills from one world's registry. Lookups ask the world's maps first
 * and fall back to the fixed table only where the world claims neither the name nor the id, which
 * keeps id_of and name_of inverse to each other. The glob search takes its built-in names from
 * name_of, and both suggesters rank known names by edit distance under a limit that grows with the
 * text typed. Until load has run, the fixed table answers alone.
 */
#include "names/block_names.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "names/edit_distance.h"
#include "names/forge_registry.h"
#include "names/patterns.h"

namespace {

constexpr std::string_view kGamePrefix = "minecraft:";
// The largest 12-bit number, 2^12 - 1; load drops entries above it, so the world's maps hold no id
// outside 0..4095.
constexpr int32_t kMaxBlockId = 4095;

// The game's names of ids 0-255 as its block registry had them up to
// 1.12.2, without the namespace; null where the game left an id unused.
constexpr std::array<const char *, 256> kGameBlocks = {
    "air", "stone", "grass", "dirt", "cobblestone", "planks", "sapling", "bedrock", "flowing_water",
    "water", "flowing_lava", "lava", "sand", "gravel", "gold_ore", "iron_ore", "coal_ore", "log",
    "leaves", "sponge", "glass", "lapis_ore", "lapis_block", "dispenser", "sandstone", "noteblock",
    "bed", "golden_rail", "detector_rail", "sticky_piston", "web", "tallgrass",
    // 32
    "deadbush", "piston", "piston_head", "wool", "piston_extension", "yellow_flower", "red_flower",
    "brown_mushroom", "red_mushroom", "gold_block", "iron_block", "double_stone_slab", "stone_slab",
    "brick_block", "tnt", "bookshelf", "mossy_cobblestone", "obsidian", "torch", "fire",
    "mob_spawner", "oak_stairs", "chest", "redstone_wire", "diamond_ore", "diamond_block",
    "crafting_table", "wheat", "farmland", "furnace", "lit_furnace", "standing_sign",
    // 64
    "wooden_door", "ladder", "rail", "stone_stairs", "wall_sign", "lever", "stone_pressure_plate",
    "iron_door", "wooden_pressure_plate", "redstone_ore", "lit_redstone_ore",
    "unlit_redstone_torch", "redstone_torch", "stone_button", "snow_layer", "ice", "snow", "cactus",
    "clay", "reeds", "jukebox", "fence", "pumpkin", "netherrack", "soul_sand", "glowstone",
    "portal", "lit_pumpkin", "cake", "unpowered_repeater", "powered_repeater", "stained_glass",
    // 96
    "trapdoor", "monster_egg", "stonebrick", "brown_mushroom_block", "red_mushroom_block",
    "iron_bars", "glass_pane", "melon_block", "pumpkin_stem", "melon_stem", "vine", "fence_gate",
    "brick_stairs", "stone_brick_stairs", "mycelium", "waterlily", "nether_brick",
    "nether_brick_fence", "nether_brick_stairs", "nether_wart", "enchanting_table", "brewing_stand",
    "cauldron", "end_portal", "end_portal_frame", "end_stone", "dragon_egg", "redstone_lamp",
    "lit_redstone_lamp", "double_wooden_slab", "wooden_slab", "cocoa",
    // 128
    "sandstone_stairs", "emerald_ore", "ender_chest", "tripwire_hook", "tripwire", "emerald_block",
    "spruce_stairs", "birch_stairs", "jungle_stairs", "command_block", "beacon", "cobblestone_wall",
    "flower_pot", "carrots", "potatoes", "wooden_button", "skull", "anvil", "trapped_chest",
    "light_weighted_pressure_plate", "heavy_weighted_pressure_plate", "unpowered_comparator",
    "powered_comparator", "daylight_detector", "redstone_block", "quartz_ore", "hopper",
    "quartz_block", "quartz_stairs", "activator_rail", "dropper", "stained_hardened_clay",
    // 160
    "stained_glass_pane", "leaves2", "log2", "acacia_stairs", "dark_oak_stairs", "slime", "barrier",
    "iron_trapdoor", "prismarine", "sea_lantern", "hay_block", "carpet", "hardened_clay",
    "coal_block", "packed_ice", "double_plant", "standing_banner", "wall_banner",
    "daylight_detector_inverted", "red_sandstone", "red_sandstone_stairs", "double_stone_slab2",
    "stone_slab2", "spruce_fence_gate", "birch_fence_gate", "jungle_fence_gate",
    "dark_oak_fence_gate", "acacia_fence_gate", "spruce_fence", "birch_fence", "jungle_fence",
    "dark_oak_fence",
    // 192
    "acacia_fence", "spruce_door", "birch_door", "jungle_door", "acacia_door", "dark_oak_door",
    "end_rod", "chorus_plant", "chorus_flower", "purpur_block", "purpur_pillar", "purpur_stairs",
    "purpur_double_slab", "purpur_slab", "end_bricks", "beetroots", "grass_path", "end_gateway",
    "repeating_command_block", "chain_command_block", "frosted_ice", "magma", "nether_wart_block",
    "red_nether_brick", "bone_block", "structure_void", "observer", "white_shulker_box",
    "orange_shulker_box", "magenta_shulker_box", "light_blue_shulker_box", "yellow_shulker_box",
    // 224
    "lime_shulker_box", "pink_shulker_box", "gray_shulker_box", "silver_shulker_box",
    "cyan_shulker_box", "purple_shulker_box", "blue_shulker_box", "brown_shulker_box",
    "green_shulker_box", "red_shulker_box", "black_shulker_box", "white_glazed_terracotta",
    "orange_glazed_terracotta", "magenta_glazed_terracotta", "light_blue_glazed_terracotta",
    "yellow_glazed_terracotta", "lime_glazed_terracotta", "pink_glazed_terracotta",
    "gray_glazed_terracotta", "silver_glazed_terracotta", "cyan_glazed_terracotta",
    "purple_glazed_terracotta", "blue_glazed_terracotta", "brown_glazed_terracotta",
    "green_glazed_terracotta", "red_glazed_terracotta", "black_glazed_terracotta", "concrete",
    "concrete_powder", nullptr, nullptr, "structure_block"};

// The built-in table with full names, made once for the whole run.
struct GameTable {
  // Indexed by id. name_of hands out views of these strings, so they must not change once the
  // table is built.
  std::array<std::string, 256> names;  // empty where unused
  std::unordered_map<std::string, int32_t> ids;
};

// Built by the first call and kept until the program ends; the language makes the initialisation
// of a local static run once even when threads race to it. Views into the table therefore outlive
// every BlockNames.
const GameTable &game_table() {
  static const GameTable table = [] {
    GameTable t;
    for (int32_t id = 0; id < 256; ++id) {
      // Ids 253 and 254 are null: their slot in names stays empty, which name_of reads as "no
      // name", and ids gets no entry for them.
      if (kGameBlocks[id] == nullptr) continue;
      t.names[id] = std::string(kGamePrefix) + kGameBlocks[id];
      t.ids.emplace(t.names[id], id);
    }
    return t;
  }();
  return table;
}

// A colon anywhere counts as a namespace, so "quark:stone" is kept as it is while "stone" becomes
// "minecraft:stone".
std::string full_name(std::string_view name) {
  if (name.find(':') != std::string_view::npos) return std::string(name);
  return std::string(kGamePrefix) + std::string(name);
}

std::string_view after_namespace(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Changes ASCII letters only, whatever the locale; the bytes of multi-byte characters pass through
// untouched.
std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::vector<int32_t> BlockNames::ids_matching(std::string_view glob) const {
  // The prefix goes on before matching, so a bare "*" becomes "minecraft:*" and finds no mod's
  // block.
  const std::string full = full_name(glob);
  std::vector<int32_t> ids;
  for (int32_t id = 0; id < 256; ++id) {
    // Ids the world holds are left to the second loop, which also reaches those above 255; taking
    // them here too would list them twice.
    if (world_names_.contains(id)) continue;
    const std::optional<std::string_view> name = name_of(id);
    if (name && glob_matches(full, *name)) ids.push_back(id);
  }
  for (const auto &[id, name] : world_names_)
    if (glob_matches(full, name) && name_of(id) == std::string_view(name)) ids.push_back(id);
  // The second loop follows a hash map's order, which is arbitrary; sorting makes the result
  // repeatable.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<std::string> BlockNames::suggest_namespace(std::string_view name_space) const {
  std::vector<std::string> spaces = {"minecraft"};
  for (const auto &[id, name] : world_names_) {
    const std::string space = name.substr(0, name.find(':'));
    if (std::find(spaces.begin(), spaces.end(), space) == spaces.end()) spaces.push_back(space);
  }
  // With the names in order, the strict comparison below lets the alphabetically first of equally
  // close namespaces win, whatever order the hash map gave.
  std::sort(spaces.begin(), spaces.end());
  // Compares with case, so "Minecraft" is not taken as known; it goes on to the loop, where
  // lowercasing makes its distance 0 and "minecraft" is offered.
  if (std::find(spaces.begin(), spaces.end(), name_space) != spaces.end()) return std::nullopt;
  const size_t limit = 1 + name_space.size() / 5;
  std::optional<std::string> best;
  // Starts one past the limit, so only a distance within it can win: 9 letters allow 1 + 9 / 5 = 2
  // edits, and best_distance starts at 3.
  size_t best_distance = limit + 1;
  for (const std::string &space : spaces) {
    const size_t distance = edit_distance(lowercase(name_space), lowercase(space));
    if (distance < best_distance) {
      best = space;
      best_distance = distance;
    }
  }
  return best;
}

// Keeps the two maps exact inverses, on which the fallbacks in id_of and name_of rely. Clearing
// them ends the life of the views handed out from the previous world's names.
void BlockNames::load(const nbt_tag *level_root) {
  world_ids_.clear();
  world_names_.clear();
  for (const RegisteredBlock &block : read_forge_blocks(level_root)) {
    if (block.id < 0 || block.id > kMaxBlockId || world_names_.contains(block.id)) continue;
    // The id is recorded only if the name was new. From (a, 1), (a, 2), (b, 1) only the first
    // stays: the second repeats a name, the third an id.
    if (world_ids_.emplace(block.name, block.id).second) world_names_.emplace(block.id, block.name);
  }
}

std::optional<int32_t> BlockNames::id_of(std::string_view name) const {
  const std::string full = full_name(name);
  if (const auto it = world_ids_.find(full); it != world_ids_.end()) return it->second;
  const GameTable &game = game_table();
  const auto it = game.ids.find(full);
  // The world does not know this name, or the lookup above would have returned; if it holds the
  // id, it does so for another block, and answering would point the caller at that one.
  if (it == game.ids.end() || world_names_.contains(it->second)) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> BlockNames::name_of(int32_t id) const {
  if (const auto it = world_names_.find(id); it != world_names_.end()) return it->second;
  // Comes after the world's lookup, as a world's ids may exceed 255, and before the array access,
  // which needs an index in 0..255.
  if (id < 0 || id > 255) return std::nullopt;
  const std::string &name = game_table().names[id];
  // If the world puts "minecraft:stone" at 300 and leaves 1 free, name_of(1) gives nothing;
  // otherwise it would return a name that id_of resolves to 300.
  if (name.empty() || world_ids_.contains(name)) return std::nullopt;
  return name;
}

std::optional<std::string_view> BlockNames::suggest(std::string_view name) const {
  const std::string wanted = lowercase(full_name(name));
  const std::string wanted_bare = lowercase(name);
  const bool bare = name.find(':') == std::string_view::npos;
  // Measured on the name as typed, without the added prefix: "lapis_oer" has 9 characters and may
  // be 2 edits off. Its swapped letters cost 1, so "minecraft:lapis_ore" is found.
  const size_t limit = 1 + name.size() / 5;

  // Fewest edits first; on a tie a match of the whole name before one of the
  // part after the namespace only, then the name that sorts first.
  std::optional<std::string_view> best;
  // Pairs compare by distance first, then false before true, so a whole-name match beats a match
  // of the bare part at the same distance.
  std::pair<size_t, bool> best_rank{limit + 1, false};
  // Texts whose lengths differ by more than the limit are at least that many
  // edits apart, so a long typo costs no full comparison with every name.
  auto distance = [limit](std::string_view a, std::string_view b) {
    const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    // A gap over the limit is returned as it stands: it is too large to win, so the exact distance
    // does not matter.
    return gap > limit ? gap : edit_distance(a, lowercase(b));
  };
  auto consider = [&](std::string_view candidate) {
    std::pair<size_t, bool> rank{distance(wanted, candidate), false};
    if (bare) {
      const size_t part = distance(wanted_bare, after_namespace(candidate));
      if (part < rank.first) rank = {part, true};
    }
    // Equal ranks fall back to the names' order, which makes the answer independent of the order
    // in which the hash maps are walked.
    if (rank < best_rank || (rank == best_rank && best && candidate < *best)) {
      best = candidate;
      best_rank = rank;
    }
  };
  for (const auto &[known, id] : world_ids_) consider(known);
  // Offers only built-in names that id_of would accept: those whose id the world gave to another
  // block are left out, and those the world lists were considered above.
  for (const auto &[known, id] : game_table().ids)
    if (!world_ids_.contains(known) && !world_names_.contains(id)) consider(known);
  return best;
}

/*
 * Flattens the block registry of a Forge world's level.dat into a list of names and ids.
 * read_forge_blocks finds the list by tag names, then checks the type of each part before using it
 * and passes over entries that do not fit. Duplicates and odd ids go through, so a caller such as
 * BlockNames::load must settle them; read_mod_block_names uses the names alone.
 */
#include "names/forge_registry.h"

#include <initializer_list>
#include <string_view>

namespace {

// The first child of compound with one of the names, in the order given.
nbt_tag *child_named(nbt_tag *compound, std::initializer_list<const char *> names) {
  // The order of names is the order of preference, not the order of the tags in the compound.
  for (const char *name : names)
    if (nbt_tag *tag = nbt_find_tag_by_name(name, compound)) return tag;
  return nullptr;
}

}  // namespace

std::vector<RegisteredBlock> read_forge_blocks(const nbt_tag *level_root) {
  std::vector<RegisteredBlock> blocks;
  if (level_root == nullptr) return blocks;
  // The library's lookups take mutable tags; nothing here changes one.
  nbt_tag *root = const_cast<nbt_tag *>(level_root);
  nbt_tag *fml = child_named(root, {"fml", "FML"});
  nbt_tag *entries =
      nbt_find_tag_by_name("ids", child_named(nbt_find_tag_by_name("Registries", fml),
                                              {"minecraft:block", "minecraft:blocks"}));
  // Only the 1.7.10 list mixes items in, marking each name with its kind.
  std::string_view block_mark;
  if (entries == nullptr) {
    entries = nbt_find_tag_by_name("ItemData", fml);
    // Left empty for the registry lists, the mark lets every name pass and strips nothing; set, it
    // turns "\x01minecraft:stone" into "minecraft:stone" and rejects names starting with 0x02.
    block_mark = "\x01";
  }
  const nbt_list *list = entries != nullptr ? nbt_cast_list(entries) : nullptr;
  // The cast of each element below relies on this check of the list's element type.
  if (list == nullptr || list->type != TAG_COMPOUND) return blocks;
  for (int32_t k = 0; k < list->length; ++k) {
    const auto *entry = static_cast<const nbt_compound *>(list->content[k]);
    if (entry == nullptr) continue;
    nbt_tag *key = nbt_find_child(entry, "K");
    nbt_tag *value = nbt_find_child(entry, "V");
    const char *text = key != nullptr ? nbt_cast_string(key) : nullptr;
    const int32_t *id = value != nullptr ? nbt_cast_int(value) : nullptr;
    if (text == nullptr || id == nullptr) continue;
    std::string_view name = text;
    if (!name.starts_with(block_mark)) continue;
    name.remove_prefix(block_mark.size());
    if (!name.empty()) blocks.push_back(RegisteredBlock{std::string(name), *id});
  }
  return blocks;
}

ModBlockNames read_mod_block_names(const nbt_tag *level_root) {
  ModBlockNames mods;
  for (const RegisteredBlock &block : read_forge_blocks(level_root)) mods.add(block.name);
  return mods;
}

/*
 * Decides for each block state whether the ore may replace it, and builds the state to write.
 * may_take applies the precedence rules by name; placed_over adds the choice between the ore and
 * its deepslate form and drops replacements that change nothing. matches and replacement offer
 * this for palette entries, and replacement may be called only for an entry that matches accepted.
 * Nothing is cached between the two calls, so set_host_blocks must come before the run.
 */
#include "tools/ore_hosts.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/ensure.h"
#include "tools/options.h"
#include "tools/state_rules.h"

namespace {

bool is_one_of(const BlockName &n, std::initializer_list<std::string_view> paths) {
  return n.name_space == kGameNamespace && std::ranges::find(paths, n.path) != paths.end();
}

bool is_air(const BlockName &n) {
  return is_one_of(n, {"air", "cave_air", "void_air"});
}

// Rock of the deep layers, where the game's ores come in their deepslate form.
bool is_deep_rock(const BlockName &n) {
  return is_one_of(n, {"deepslate", "tuff"}) ||
         (n.name_space == kGameNamespace && n.path.starts_with("deepslate_") &&
          n.path.ends_with("_ore"));
}

// The empty path stands for an ore without a deepslate form and equals no block.
bool same_block(const BlockName &n, const BlockPattern &p) {
  return !p.path.empty() && n.name_space == p.name_space && n.path == p.path;
}

}  // namespace

OreHosts::OreHosts(BlockPattern ore, uint32_t set, std::vector<BlockPattern> over)
    : ore_(std::move(ore)), set_(set), over_(std::move(over)) {
  // An ore given as "deepslate_coal_ore" gets no second prefix and so has no variant. The copy
  // keeps the properties given with the ore.
  if (ore_.name_space == kGameNamespace && !ore_.path.starts_with("deepslate_")) {
    deepslate_ore_ = ore_;
    deepslate_ore_.path = "deepslate_" + ore_.path;
  }
}

bool OreHosts::may_take(const StateView &host, const BlockStateTable *table) const {
  const BlockName n = split_block_name(host.name);
  // The patterns return before the ore's own blocks are refused, so -oi can name the ore itself.
  if (!over_.empty())
    return std::ranges::any_of(over_,
                               [&](const BlockPattern &p) { return p.matches(host, table); });
  if (same_block(n, ore_) || same_block(n, deepslate_ore_)) return false;
  // With hosts_ set to netherrack, stone is no longer a host, but the options below can still let
  // it in.
  if (!hosts_.empty()) {
    if (std::ranges::find(hosts_, host.name) != hosts_.end()) return true;
  } else if (is_one_of(n, {"stone", "granite", "diorite", "andesite", "deepslate", "tuff"})) {
    return true;
  }
  if (set_ & OPT_OVER_ALL) return true;
  if ((set_ & OPT_OVER_SOLID) && !is_air(n)) return true;
  return (set_ & OPT_OVER_ORES) && n.path.ends_with("_ore");
}

std::optional<BlockState> OreHosts::placed_over(const StateView &host,
                                                const BlockStateTable *table) const {
  if (!may_take(host, table)) return std::nullopt;
  // The ore's own state: its properties never come from the block it replaces.
  const StateView nothing{};
  BlockState placed = replacement_state(nothing, ore_, table);
  // Iron ore in tuff becomes deepslate_iron_ore if the table lists that block; with no table, or
  // in a version without it, the plain ore stays.
  if (is_deep_rock(split_block_name(host.name)) && !deepslate_ore_.path.empty() &&
      table != nullptr && table->find(deepslate_ore_.path))
    placed = replacement_state(nothing, deepslate_ore_, table);
  const std::vector<PropertyView> properties = placed.property_views();
  const StateView to{placed.name, properties};
  // An -oi pattern may match the very state being placed; returning nothing keeps that block from
  // counting as a change. Properties are compared in order.
  const bool same =
      split_block_name(host.name).name_space == split_block_name(to.name).name_space &&
      split_block_name(host.name).path == split_block_name(to.name).path &&
      std::ranges::equal(host.properties, to.properties,
                         [](auto &a, auto &b) { return a.key == b.key && a.value == b.value; });
  if (same) return std::nullopt;
  return placed;
}

// Only the ore itself is checked here; placed_over looks up the deepslate form and can do without
// it.
bool OreHosts::fits(int32_t data_version, std::string *why) const {
  return state_fits_version(ore_, data_version, why);
}

bool OreHosts::matches(nbt_compound *state, int32_t data_version) const {
  const EntryView host(state);
  const BlockStateTable *table = BlockStateTable::for_data_version(data_version);
  if (!may_take(host.view, table)) return false;
  // Without -oi the rules refuse the ore's own blocks, so that whatever the
  // ore may replace differs from the state it places: no need to make it.
  return over_.empty() || placed_over(host.view, table).has_value();
}

void OreHosts::replacement(nbt_compound *state, int32_t data_version, std::string *name,
                           StateProperties *properties) const {
  // The temporary EntryView lives until the end of the full statement, so its view is valid
  // throughout the call.
  std::optional<BlockState> placed =
      placed_over(EntryView(state).view, BlockStateTable::for_data_version(data_version));
  ENSURE(placed.has_value());
  *name = std::move(placed->name);
  *properties = std::move(placed->properties);
}

bool OreHosts::keeps_light(nbt_compound *from, nbt_compound *to, int32_t data_version) const {
  return entries_keep_light(from, to, data_version);
}

/*
 * Supplies the deposit numbers the user left out. One path looks an ore up by block name and data
 * version, then merges those defaults with the given options and fits the heights to each chunk;
 * the other fills in the options directly by numeric id. In both, a bit in the set mask means the
 * user's value stays.
 */
#include "tools/ore_defaults.h"

#include <algorithm>
#include <vector>

#include "base/ensure.h"
#include "tools/options.h"

namespace {

struct OreRow {
  std::string_view name;
  OreDeposits before_deep_ores;  // copper's only from 1.17, when it came
  OreDeposits deep_ores;
};

// Rounds x size, then heights.
constexpr OreRow kOres[] = {
    {"coal_ore", {20, 17, 0, 127}, {20, 17, 0, 192}},
    {"iron_ore", {20, 9, 0, 63}, {10, 9, -24, 56}},
    {"copper_ore", {6, 10, 0, 96}, {16, 10, -16, 112}},
    {"gold_ore", {2, 9, 0, 31}, {4, 9, -64, 32}},
    {"redstone_ore", {8, 8, 0, 15}, {8, 8, -64, 15}},
    {"diamond_ore", {1, 8, 0, 15}, {7, 4, -64, 16}},
    {"lapis_ore", {1, 7, 0, 30}, {4, 7, -64, 64}},
    {"emerald_ore", {3, 1, 4, 31}, {3, 3, -16, 320}},
};

}  // namespace

std::optional<OreDeposits> vanilla_deposits(std::string_view name, int32_t data_version) {
  if (name.starts_with("minecraft:")) name.remove_prefix(10);
  // Stripped after the namespace, so "minecraft:deepslate_iron_ore" finds the "iron_ore" row.
  if (name.starts_with("deepslate_")) name.remove_prefix(10);
  for (const OreRow &row : kOres) {
    if (row.name != name) continue;
    return data_version < kFirstDeepOresDataVersion ? row.before_deep_ores : row.deep_ores;
  }
  return std::nullopt;
}

std::string missing_deposit_options(uint32_t set) {
  std::vector<const char *> missing;
  if (!(set & OPT_ROUNDS)) missing.push_back("-r");
  if (!(set & OPT_SIZE)) missing.push_back("-s");
  if (!(set & OPT_MIN_DEPTH)) missing.push_back("-mn");
  if (!(set & OPT_MAX_DEPTH)) missing.push_back("-mx");
  std::string text;
  for (size_t i = 0; i < missing.size(); ++i) {
    // Three missing options read "-r, -s and -mx", two read "-r and -s".
    if (i > 0) text += i + 1 == missing.size() ? " and " : ", ";
    text += missing[i];
  }
  return text;
}

std::optional<OreDeposits> chunk_deposits(const OreDeposits &given, uint32_t set,
                                          const std::optional<OreDeposits> &defaults, int bottom,
                                          int top) {
  // The defaults are dereferenced below for each option not set, so they may be absent only when
  // all four were given.
  ENSURE(defaults.has_value() || missing_deposit_options(set).empty());
  OreDeposits d = given;
  if (!(set & OPT_ROUNDS)) d.rounds = defaults->rounds;
  if (!(set & OPT_SIZE)) d.size = defaults->size;
  if (!(set & OPT_MIN_DEPTH)) d.min_height = defaults->min_height;
  if (!(set & OPT_MAX_DEPTH)) d.max_height = defaults->max_height;
  if (bottom > top) return std::nullopt;
  // The two heights may come in either order, hence max and min. Without this test, a range wholly
  // outside the chunk would be clamped to a single layer at its edge.
  if (std::max(d.min_height, d.max_height) < bottom || std::min(d.min_height, d.max_height) > top)
    return std::nullopt;
  // With a chunk of 0 to 255, heights -24 to 56 become 0 to 56.
  d.min_height = std::clamp(d.min_height, bottom, top);
  d.max_height = std::clamp(d.max_height, bottom, top);
  return d;
}

void apply_ore_defaults(options_gen_ore *ore_opt) {
  for (const ore_record &row : ore_list) {
    // An id with no row leaves the options untouched.
    if (row.block_id != ore_opt->ore_id) continue;
    if (!(ore_opt->set & OPT_ROUNDS)) ore_opt->rounds = row.rounds;
    if (!(ore_opt->set & OPT_MIN_DEPTH)) ore_opt->min_depth = row.min_depth;
    if (!(ore_opt->set & OPT_MAX_DEPTH)) ore_opt->max_depth = row.max_depth;
    if (!(ore_opt->set & OPT_SIZE)) ore_opt->size = row.size;
  }
}

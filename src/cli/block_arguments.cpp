#include "cli/block_arguments.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "cli/block_map.h"
#include "cli/messages.h"
#include "cli/option_table.h"
#include "names/block_states.h"
#include "names/legacy_blocks.h"
#include "tools/ore_defaults.h"

namespace {

// Puts a node for id (or for the pattern states) at the head of *list.
void push_node(int32_t id, const StateMatcher *states, uint16_t data_values, data_list **list) {
  data_list *node = new (std::nothrow) data_list{id, *list, states, data_values};
  if (node == nullptr) {
    std::fputs("Out of memory reading the options\n", stderr);
    std::exit(1);
  }
  *list = node;
}

// Whether the world can take the one-state pattern state (replace's NEW,
// oregen's ORE) by its own version, level.dat's DataVersion: a block of the
// game that version lacks would be air to it, and its chunks are of that
// version or older, so the run would change nothing there.
Status check_world_holds(const BlockPattern &state, int32_t data_version) {
  const BlockStateTable *table =
      data_version > 0 ? BlockStateTable::for_data_version(data_version) : nullptr;
  if (table == nullptr || state.name_space != kGameNamespace) return Status();
  const Status unknown = check_block_pattern(state, *table);
  if (unknown.ok()) return Status();
  return invalid(
      printed("%s; level.dat says the world is of %s (DataVersion %d), whose game would "
              "read it as air: give a block of that version",
              unknown.what().c_str(), std::string(table->game_version()).c_str(), data_version));
}

}  // namespace

namespace {

// One numeric block argument resolved: the ids it names, each with the
// data values it names of it (bit d; 0: every one), and for a 1.13 name the
// pattern and the pair of its default state.
struct NumericArgument {
  std::vector<std::pair<int32_t, uint16_t>> ids;
  std::optional<int32_t> data;  // ID:DATA, NAME:DATA
  std::optional<BlockPattern> state;
  std::optional<NumericBlock> state_default;
};

// A name neither table knows, with the closest name of the world's table,
// else of the 1.13 names.
Status unknown_name(const BlockNames &names, const std::string &text, const char *world) {
  std::optional<std::string> close;
  if (std::optional<std::string_view> known = names.suggest(text)) {
    close = std::string(*known);
  } else if (split_block_name(text).name_space == kGameNamespace) {
    if (std::optional<std::string_view> named = legacy_suggest(split_block_name(text).path))
      close = "minecraft:" + std::string(*named);
  }
  return invalid(
      printed("Unknown block name %s%s%s%s; 'chunkedit count %s' lists the ids the world holds",
              text.c_str(), close ? " (did you mean " : "", close ? close->c_str() : "",
              close ? "?)" : "", world));
}

// A name neither the world's nor the built-in table knows, read as a 1.13
// name or pattern of the game's (granite, oak_stairs[half=top]) through the
// flattening table.  Other namespaces, and names 1.13 does not know either,
// are refused with the closest name of either table.
Status read_flattened(const BlockNames &names, const std::string &text, bool one_state,
                      const char *world, NumericArgument *out) {
  Result<BlockPattern> parsed =
      parse_block_pattern(text, one_state ? PatternUse::kNew : PatternUse::kMatch);
  if (!parsed.ok()) {
    if (text.find('[') == std::string::npos) return unknown_name(names, text, world);
    return invalid(parsed.status().what());
  }
  const BlockPattern &pattern = parsed.value();
  if (pattern.name_space != kGameNamespace) return unknown_name(names, text, world);
  const BlockStateTable *flattening = BlockStateTable::for_data_version(kFlatteningDataVersion);
  if (Status s = check_block_pattern(pattern, *flattening); !s.ok())
    return text.find('[') == std::string::npos ? unknown_name(names, text, world) : s;
  const std::vector<NumericBlock> blocks = legacy_blocks_matching(pattern);
  if (blocks.empty())
    return invalid(
        printed("Block %s has no numeric id and data value: no state of it existed "
                "before 1.13 (%s)",
                pattern.text().c_str(), std::string(legacy_source()).c_str()));
  for (const NumericBlock &block : blocks) {
    if (out->ids.empty() || out->ids.back().first != block.id) out->ids.emplace_back(block.id, 0);
    out->ids.back().second |= static_cast<uint16_t>(1u << block.data);
  }
  out->state_default = legacy_default(pattern);
  out->state = std::move(parsed.value());
  return Status();
}

// A glob (quark:*, *_ore, thermal:*_ore) read through the world's registry
// and the game's names into every id it matches; NEW and the ore are one
// block each.
Status read_glob(const BlockNames &names, const BlockArgument &block, const char *world,
                 NumericArgument *out) {
  const std::string text = block.text;
  if (block.role == BlockRole::kNew || block.role == BlockRole::kOre)
    return invalid(
        printed("Block %s stands for many blocks; the new block is one: give its name "
                "or id",
                block.text));
  const std::vector<int32_t> ids = names.ids_matching(text);
  if (ids.empty()) {
    // A namespace the world lacks, with the closest one it has; else the
    // closest known name to the glob's first fixed part.
    const size_t colon = text.find(':');
    std::optional<std::string> close;
    if (colon != std::string::npos && text.find('*') > colon) {
      if (std::optional<std::string> space = names.suggest_namespace(text.substr(0, colon)))
        close = *space + text.substr(colon);
    }
    const std::string fixed = text.substr(0, text.find('*'));
    if (!close && !fixed.empty() && fixed.back() != ':') {
      if (std::optional<std::string_view> name = names.suggest(fixed)) close = std::string(*name);
    }
    return invalid(
        printed("Block %s matches no block the world's registry or the game names%s%s%s; "
                "'chunkedit count %s' lists the ids the world holds",
                block.text, close ? " (did you mean " : "", close ? close->c_str() : "",
                close ? "?)" : "", world));
  }
  for (int32_t id : ids) out->ids.emplace_back(id, 0);
  return Status();
}

Status read_numeric(const BlockNames &names, const BlockArgument &block, const char *world,
                    NumericArgument *out) {
  const std::string text = block.text;
  int32_t number;
  if (is_whole_number(text)) {
    if (scan_int(block.text, &number)) out->ids.emplace_back(number, 0);
    return Status();
  }
  if (text.find('*') != std::string::npos && text.find('[') == std::string::npos)
    return read_glob(names, block, world, out);
  const BlockAndData split = split_data_value(text);
  if (split.data && *split.data > 15)
    return invalid(
        printed("Block %s gives a data value above 15; data values run from 0 to 15", block.text));
  const uint16_t data_bit = split.data ? static_cast<uint16_t>(1u << *split.data) : 0;
  out->data = split.data;
  if (is_whole_number(split.block) || !could_be_name(split.block)) {
    if (scan_int(split.block.c_str(), &number)) out->ids.emplace_back(number, data_bit);
    return Status();
  }
  if (std::optional<int32_t> id = names.id_of(split.block)) {
    out->ids.emplace_back(*id, data_bit);
    return Status();
  }
  if (split.data) return unknown_name(names, split.block, world);
  const bool one_state = block.role == BlockRole::kNew || block.role == BlockRole::kOre;
  return read_flattened(names, text, one_state, world, out);
}

// The blocks of argument as a message lists them: id or ID:DATA, the
// first eight, then how many in all.
std::string listed_pairs(const NumericArgument &argument) {
  std::vector<std::string> pairs;
  for (const auto &[id, data_values] : argument.ids) {
    if (data_values == 0) pairs.push_back(std::to_string(id));
    for (int d = 0; d < 16; ++d)
      if (data_values >> d & 1) pairs.push_back(printed("%d:%d", id, d));
  }
  constexpr size_t kListed = 8;
  std::string text;
  for (size_t i = 0; i < pairs.size() && i < kListed; ++i) text += (i > 0 ? ", " : "") + pairs[i];
  if (pairs.size() > kListed) text += printed(", ... %zu in all", pairs.size());
  return text;
}

// In a world of 1.13 and later: a fault for ID:DATA or NAME:DATA of a
// pre-1.13 name (1:1, stone:1), offering the state it became where the
// flattening table knows it; ok for anything else (somemod:block stays a
// name).
Status refuse_data_value(const std::string &text) {
  const BlockAndData split = split_data_value(text);
  if (!split.data) return Status();
  int32_t id = -1;
  if (is_whole_number(split.block)) {
    scan_int(split.block.c_str(), &id);
  } else if (std::optional<int32_t> known = BlockNames().id_of(split.block)) {
    id = *known;
  } else {
    return Status();
  }
  const LegacyState *state = legacy_state(id, *split.data);
  return invalid(
      printed("Block %s gives a data value, which worlds of 1.13 and later do not "
              "have: give the block state%s%s",
              text.c_str(), state ? ", minecraft:" : ", such as minecraft:granite",
              state ? std::string(state->text).c_str() : ""));
}

// One block argument of a world of 1.13 and later read as a pattern into
// *pattern (see read_state_patterns for what fails).
Status read_state_argument(const std::string &text, bool is_new, int32_t data_version,
                           const ModBlockNames &mods, std::optional<BlockPattern> *pattern) {
  if (is_whole_number(text))
    return invalid(
        printed("Block %s is a number; worlds of 1.13 and later name their blocks: "
                "give a name such as minecraft:stone, or a pattern such as "
                "minecraft:oak_log[axis=y] or somemod:*",
                text.c_str()));
  if (Status s = refuse_data_value(text); !s.ok()) return s;
  std::string error;
  *pattern = read_pattern(text, is_new ? PatternUse::kNew : PatternUse::kMatch, data_version, &mods,
                          &error);
  if (!*pattern) return invalid(error);
  if (is_new) return check_world_holds(**pattern, data_version);
  return Status();
}

}  // namespace

Status take_block_ids(const BlockNames &names, world_format format, CommandLine *line) {
  std::vector<NumericArgument> arguments;
  for (const BlockArgument &block : line->blocks) {
    if (Status s = read_numeric(names, block, line->world(), &arguments.emplace_back()); !s.ok())
      return s;
  }
  const int32_t id_count = limits_of(format).ids;
  for (size_t i = 0; i < arguments.size(); ++i) {
    NumericArgument &argument = arguments[i];
    if (argument.ids.empty()) continue;
    const BlockRole role = line->blocks[i].role;
    const bool one_id = role == BlockRole::kOld || role == BlockRole::kInclude;
    if (one_id && argument.ids.size() > 1)
      return invalid(
          printed("Block %s stands for blocks of more than one id (%s): give one of them",
                  line->blocks[i].text, listed_pairs(argument).c_str()));
    const bool one_state = role == BlockRole::kNew || role == BlockRole::kOre;
    const bool by_option = (role == BlockRole::kNew ? line->replace.set : line->ore.set) & OPT_DATA;
    const int32_t option = (role == BlockRole::kNew ? line->replace.data : line->ore.data) & 0x0F;
    if (one_state && argument.state_default) {
      // A 1.13 name is the id of its default state; -d may pick another
      // state of it (oak_log -d 4: axis x), not another block.
      const int32_t id = argument.state_default->id;
      if (by_option && std::ranges::none_of(argument.ids, [&](const auto &entry) {
            return entry.first == id && (entry.second >> option & 1);
          }))
        return invalid(
            printed("Block %s has no state of data value %d, which -d gives: give one "
                    "of them",
                    line->blocks[i].text, option));
      if (role == BlockRole::kOre && !by_option) argument.data = argument.state_default->data;
      argument.ids = {{id, 0}};
    }
    if (one_state && argument.data) {
      if (by_option && option != *argument.data)
        return invalid(printed("Block %s gives data value %d and -d gives %d: give one of them",
                               line->blocks[i].text, *argument.data, option));
    }
    for (const auto &[id, data_values] : argument.ids) {
      switch (role) {
        case BlockRole::kOre:
        case BlockRole::kOld:
          line->own_ids[0] = id;
          line->old_data_values = role == BlockRole::kOld ? data_values : 0;
          if (role == BlockRole::kOre) line->given_data = argument.data;
          break;
        case BlockRole::kNew:
          line->own_ids[1] = id;
          line->given_data = argument.data;
          line->new_state = argument.state;
          break;
        case BlockRole::kHost:
          push_node(id, nullptr, data_values, &line->ore.override);
          line->ore.set |= OPT_OVERRIDE;
          break;
        case BlockRole::kInclude:
          push_node(id, nullptr, data_values, &line->opt.includes);
          line->opt.set |= OPT_INCLUDES;
          break;
        case BlockRole::kExclude:
          push_node(id, nullptr, data_values, &line->opt.excludes);
          line->opt.set |= OPT_EXCLUDES;
          break;
        case BlockRole::kCensus:
          line->count.ids.push_back(id % id_count);
          line->count.data_values.push_back(data_values);
          line->count.labels.push_back(line->blocks[i].text);
          break;
      }
    }
  }
  return Status();
}

Status read_state_patterns(const CommandLine &line, int32_t data_version, const ModBlockNames &mods,
                           StatePatterns *patterns) {
  if (line.gives_data_values)
    return invalid(
        "-d sets numeric data values, which worlds of 1.13 and later do not have; give the "
        "state in the new block's brackets instead, such as minecraft:oak_log[axis=x]");
  std::optional<BlockPattern> old_blocks, new_block;
  int last_position = -1;
  for (const BlockArgument &block : line.blocks) {
    // An argument that is two at once is read as the first of them.
    if (block.position == last_position) continue;
    last_position = block.position;
    const bool is_new = block.role == BlockRole::kNew || block.role == BlockRole::kOre;
    std::optional<BlockPattern> pattern;
    if (Status s = read_state_argument(block.text, is_new, data_version, mods, &pattern); !s.ok())
      return s;
    switch (block.role) {
      case BlockRole::kOld:
        old_blocks = std::move(pattern);
        break;
      case BlockRole::kOre:
        patterns->ore = std::move(pattern);
        break;
      case BlockRole::kNew:
        new_block = std::move(pattern);
        break;
      case BlockRole::kHost:
        patterns->ore_hosts.push_back(std::move(*pattern));
        break;
      case BlockRole::kInclude:
      case BlockRole::kExclude:
        patterns->filters.emplace_back(block.role,
                                       std::make_unique<PatternMatcher>(std::move(*pattern)));
        break;
      case BlockRole::kCensus:
        patterns->census.push_back(std::make_unique<PatternMatcher>(std::move(*pattern)));
        break;
    }
  }
  if (old_blocks && new_block)
    patterns->change =
        std::make_unique<PatternChange>(std::move(*old_blocks), std::move(*new_block));
  return Status();
}

Status read_state_map(const char *path, int32_t data_version, const ModBlockNames &mods,
                      std::unique_ptr<RuleMapChange> *map) {
  std::vector<MapLine> lines;
  if (Status s = read_map_lines(path, &lines); !s.ok()) return s;
  std::vector<StateRule> rules;
  rules.reserve(lines.size());
  for (const MapLine &line : lines) {
    std::optional<BlockPattern> old_blocks, new_block;
    Status s = read_state_argument(line.old_text, false, data_version, mods, &old_blocks);
    if (s.ok()) s = read_state_argument(line.new_text, true, data_version, mods, &new_block);
    if (!s.ok()) return invalid(line.where + ": " + s.what());
    rules.push_back({std::move(*old_blocks), std::move(*new_block), line.where});
  }
  *map = std::make_unique<RuleMapChange>(std::move(rules));
  return Status();
}

void add_state_filters(const StatePatterns &patterns, options *opt) {
  for (const auto &[role, matcher] : patterns.filters) {
    const bool include = role == BlockRole::kInclude;
    push_node(0, matcher.get(), 0, include ? &opt->includes : &opt->excludes);
    opt->set |= include ? OPT_INCLUDES : OPT_EXCLUDES;
  }
}

void map_data_values(const std::optional<BlockPattern> &new_block, world_format format,
                     options_replace *replace) {
  // OLD some data values of an id and NEW that id alone (granite stone,
  // 17:9 17): NEW is the id's first block, oak_log, keeping the properties.
  const std::optional<BlockPattern> first =
      !new_block && replace->old_id == replace->new_id && replace->old_data_values != 0
          ? first_block(replace->new_id)
          : std::nullopt;
  const BlockPattern *new_state = new_block ? &*new_block : first ? &*first : nullptr;
  const int32_t fallback = default_data(replace->new_id, new_state).value_or(0);
  const bool same_id = replace->old_id == replace->new_id && new_state == nullptr;
  for (int d = 0; d < 16; ++d) {
    const std::optional<int32_t> carried =
        carried_data({replace->old_id, d}, replace->new_id, new_state);
    replace->data_map[d] = static_cast<uint8_t>(carried ? *carried : same_id ? d : fallback);
  }
  bool constant = true, identity = true;
  for (int d = 0; d < 16; ++d) {
    constant &= replace->data_map[d] == replace->data_map[0];
    identity &= replace->data_map[d] == d;
  }
  const bool changes_id = replace->old_id != replace->new_id;
  if (!changes_id && identity) return;
  if (constant) {
    // An Anvil block whose id changes gets data value 0 by itself.
    if (changes_id && replace->data_map[0] == 0 && format == WORLD_ANVIL) return;
    replace->set |= OPT_DATA;
    replace->data = replace->data_map[0];
    return;
  }
  replace->maps_data = true;
}

Status read_numeric_map(const char *path, const BlockNames &names, world_format format,
                        const char *world, std::unique_ptr<NumericMap> *map,
                        std::vector<std::string> *rules) {
  std::vector<MapLine> lines;
  if (Status s = read_map_lines(path, &lines); !s.ok()) return s;
  const BlockLayout layout = layout_of(format);
  const int32_t ids = limits_of(format).ids;
  auto compiled = std::make_unique<NumericMap>(lines.size(), ids, layout == BlockLayout::kArrays);
  rules->clear();
  for (size_t rule = 0; rule < lines.size(); ++rule) {
    const MapLine &line = lines[rule];
    const std::string old_text = line.old_text, new_text = line.new_text;
    NumericArgument old_blocks, new_block;
    Status s = read_numeric(names, {0, old_text.c_str(), BlockRole::kOld}, world, &old_blocks);
    if (s.ok()) s = read_numeric(names, {1, new_text.c_str(), BlockRole::kNew}, world, &new_block);
    if (s.ok() && (old_blocks.ids.empty() || new_block.ids.empty()))
      s = invalid("a block id runs beyond the ids a chunk can hold");
    if (!s.ok()) return invalid(line.where + ": " + s.what());
    // A 1.13 name as NEW is the pair of its default state, as for a single
    // replace.
    const int32_t new_id =
        (new_block.state_default ? new_block.state_default->id : new_block.ids.front().first) % ids;
    for (const auto &[old_id, data_values] : old_blocks.ids) {
      options_replace pair{};
      pair.old_id = old_id % ids;
      pair.new_id = new_id;
      pair.old_data_values = data_values;
      if (new_block.data) {
        pair.set |= OPT_DATA;
        pair.data = *new_block.data;
      } else if (format == WORLD_ANVIL || new_block.state) {
        map_data_values(new_block.state, format, &pair);
      }
      const bool has_data = (pair.set & OPT_DATA) != 0;
      compiled->claim(
          static_cast<uint32_t>(rule),
          BlockChange{pair.old_id, pair.new_id, pair.data, has_data, nullptr, pair.old_data_values,
                      pair.maps_data && !has_data ? pair.data_map : nullptr});
    }
    rules->push_back(line.where);
  }
  *map = std::move(compiled);
  return Status();
}

Status check_ore_figures(const BlockPattern &ore, uint32_t set) {
  const std::string missing = missing_deposit_options(set);
  if (missing.empty() || vanilla_deposits(ore.name(), kFirstDeepOresDataVersion)) return Status();
  return invalid(
      printed("%s has no default deposits (only the game's ores have them): give %s "
              "for it (-r deposits per chunk, -s deposit size, -mn and -mx lowest and "
              "highest height)",
              ore.text().c_str(), missing.c_str()));
}

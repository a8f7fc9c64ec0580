#include "cli/block_arguments.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "cli/option_table.h"
#include "names/block_states.h"
#include "tools/ore_defaults.h"

namespace {

Status invalid(std::string message) {
  return Status::error(StatusCode::kInvalid, 0, std::move(message));
}

std::string printed(const char *format, auto... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// Puts a node for id (or for the pattern states) at the head of *list.
void push_node(int32_t id, const StateMatcher *states, data_list **list) {
  data_list *node = new (std::nothrow) data_list{id, *list, states};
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

Status take_block_ids(const BlockNames &names, world_format format, CommandLine *line) {
  std::vector<std::optional<int32_t>> ids;
  for (const BlockArgument &block : line->blocks) {
    const std::string text = block.text;
    std::optional<int32_t> &id = ids.emplace_back();
    if (is_whole_number(text) || !could_be_name(text)) {
      int32_t number;
      if (scan_int(block.text, &number)) id = number;
      continue;
    }
    id = names.id_of(text);
    if (id) continue;
    std::optional<std::string_view> close = names.suggest(text);
    return invalid(
        printed("Unknown block name %s%s%s%s; 'chunkedit count %s' lists the ids the world holds",
                text.c_str(), close ? " (did you mean " : "",
                close ? std::string(*close).c_str() : "", close ? "?)" : "", line->world()));
  }
  const int32_t id_count = limits_of(format).ids;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!ids[i]) continue;
    const int32_t id = *ids[i];
    switch (line->blocks[i].role) {
      case BlockRole::kOre:
      case BlockRole::kOld:
        line->own_ids[0] = id;
        break;
      case BlockRole::kNew:
        line->own_ids[1] = id;
        break;
      case BlockRole::kHost:
        push_node(id, nullptr, &line->ore.override);
        line->ore.set |= OPT_OVERRIDE;
        break;
      case BlockRole::kInclude:
        push_node(id, nullptr, &line->opt.includes);
        line->opt.set |= OPT_INCLUDES;
        break;
      case BlockRole::kExclude:
        push_node(id, nullptr, &line->opt.excludes);
        line->opt.set |= OPT_EXCLUDES;
        break;
      case BlockRole::kCensus:
        line->count.ids.push_back(id % id_count);
        break;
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
    if (is_whole_number(block.text))
      return invalid(
          printed("Block %s is a number; worlds of 1.13 and later name their blocks: "
                  "give a name such as minecraft:stone, or a pattern such as "
                  "minecraft:oak_log[axis=y] or somemod:*",
                  block.text));
    const bool is_new = block.role == BlockRole::kNew || block.role == BlockRole::kOre;
    std::string error;
    std::optional<BlockPattern> pattern = read_pattern(
        block.text, is_new ? PatternUse::kNew : PatternUse::kMatch, data_version, &mods, &error);
    if (!pattern) return invalid(error);
    if (is_new) {
      if (Status s = check_world_holds(*pattern, data_version); !s.ok()) return s;
    }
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

void add_state_filters(const StatePatterns &patterns, options *opt) {
  for (const auto &[role, matcher] : patterns.filters) {
    const bool include = role == BlockRole::kInclude;
    push_node(0, matcher.get(), include ? &opt->includes : &opt->excludes);
    opt->set |= include ? OPT_INCLUDES : OPT_EXCLUDES;
  }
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

#include "cli/tools_table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/random.h"
#include "cli/block_arguments.h"
#include "cli/command_line.h"
#include "cli/world_checks.h"
#include "names/legacy_blocks.h"
#include "nbt/nbt.h"
#include "run/backup.h"
#include "run/restore.h"
#include "run/run.h"
#include "tools/mod_ore_targets.h"
#include "tools/ore_defaults.h"
#include "tools/ore_game.h"
#include "tools/ore_hosts.h"
#include "tools/vanilla_ores.h"
#include "tools/worldgen_files.h"
#include "world/world_lock.h"

namespace {

// Longest tool word that can name a tool.
constexpr size_t kMaxCommand = 255;

// A run over a world, its blocks resolved and its lock held for as long as
// it lives.
struct WorldRun {
  BlockNames names;
  StatePatterns patterns;
  ModBlockNames mods;  // worlds of 1.13 and later: the mods' block names, from level.dat
  std::unique_ptr<RuleMapChange> map;  // replace -map, in a world of 1.13 and later
  // replace -map in a world that numbers its blocks, and its rules' texts
  std::unique_ptr<NumericMap> numeric_map;
  std::vector<std::string> numeric_rules;
  WorldLock lock;
};

// Takes the world's lock and stamps its session.lock for a run that writes,
// in a world of the given DataVersion (0 when not known).  Returns false after
// saying why the run cannot go on.  A world that does not exist is left to
// the walk to report.
bool lock_world(const char *world, int32_t data_version, WorldLock *lock) {
  Status locked = lock->acquire(world);
  if (locked.code() == StatusCode::kNotFound) return true;  // ENOENT, ENOTDIR
  if (locked.code() == StatusCode::kBusy) {
    switch (lock->holder()) {
      case LockHolder::kRecordLock: {
        // Windows does not say which process holds a lock.
        const std::string holder = lock->holder_pid() > 0
                                       ? "process " + std::to_string(lock->holder_pid())
                                       : std::string("another process");
        std::fprintf(stderr,
                     "%s is open in the game, or in another Java program (%s locks its "
                     "session.lock); close the world or stop the server, then run chunkedit "
                     "again\n",
                     world, holder.c_str());
        break;
      }
      case LockHolder::kFileLock:
        std::fprintf(stderr,
                     "%s is in use by another program (its session.lock is locked); wait until "
                     "it has finished\n",
                     world);
        break;
      default:
        std::fprintf(stderr, "Another chunkedit run is editing %s; wait until it has finished\n",
                     world);
        break;
    }
    return false;
  }
  if (locked.ok()) locked = lock->stamp(data_version);
  if (!locked.ok()) {
    std::fprintf(stderr, "Could not lock the world %s (%s) - %s\n", world,
                 WorldLock::lock_file(world).c_str(), locked.reason().c_str());
    return false;
  }
  return true;
}

bool failed(const Status &status) {
  if (status.ok()) return false;
  std::fprintf(stderr, "%s\n", status.what().c_str());
  return true;
}

// The game's features of oregen's ore in a world of data_version: those of
// the newest release where level.dat gives none.
std::vector<OrePlacedFeature> world_ore_features(const BlockPattern &ore, int32_t data_version) {
  return vanilla_ore_features(ore.name(), data_version > 0 ? data_version : INT32_MAX);
}

// Whether oregen places the game's deposits of ore: -shape game asks for it,
// and it is the default for an ore the game places in the world's version,
// unless -s asks for a streak's size.
bool asks_game_shape(const CommandLine &line) {
  return line.shape != nullptr && std::strcmp(line.shape, "game") == 0;
}
bool takes_game_shape(const CommandLine &line, const BlockPattern &ore, int32_t data_version) {
  if (line.shape != nullptr) return asks_game_shape(line);
  return !(line.ore.set & OPT_SIZE) && !world_ore_features(ore, data_version).empty();
}

// Everything a walking tool does before its own part: checks the world,
// resolves the block arguments by it, takes the world's lock for a run that
// writes and seeds the random source.  Returns false after saying why the
// run cannot go on.
bool start_run(CommandLine &line, WorldRun *run) {
  const char *world = line.world();
  Result<WorldFacts> facts = check_world(world);
  if (failed(facts.status())) return false;
  const WorldFacts &known = facts.value();
  const world_format format = known.format;
  const int32_t data_version = known.data_version;
  if (format == WORLD_PALETTE) {
    if (failed(read_state_patterns(line, data_version, world_mod_names(known), &run->patterns)))
      return false;
    // The game's shape takes its figures from the game, and says itself when
    // the game has none for the ore.
    if (run->patterns.ore && !takes_game_shape(line, *run->patterns.ore, data_version) &&
        failed(check_ore_figures(*run->patterns.ore, line.ore.set)))
      return false;
    if (line.map_file != nullptr &&
        failed(read_state_map(line.map_file, data_version, world_mod_names(known), &run->map)))
      return false;
    note_world_version(world, data_version);
    run->mods = world_mod_names(known);
  } else {
    load_world_block_names(known, &run->names);
    if (failed(take_block_ids(run->names, format, &line))) return false;
    if (line.map_file != nullptr) {
      if (line.gives_data_values) {
        std::fputs(
            "-d sets one data value for every rule of a map; give a rule's own as its NEW's "
            "ID:DATA instead, such as 35:14\n",
            stderr);
        return false;
      }
      if (failed(read_numeric_map(line.map_file, run->names, format, world, &run->numeric_map,
                                  &run->numeric_rules)))
        return false;
    }
  }
  add_state_filters(run->patterns, &line.opt);
  line.opt.format = format;
  line.opt.data_version = data_version;
  apply_heights(format, &line);
  if (line.tool->bit != kCountTool && !(line.opt.set & OPT_DRY_RUN) &&
      !lock_world(world, data_version, &run->lock))
    return false;
  (void)nbt_set_compression_level(line.compression_level);  // checked with the command line
  // The seed is kept too: the game's ore shape seeds each chunk's streams by it.
  if (!(line.opt.set & OPT_SEED)) line.opt.seed = static_cast<uint32_t>(std::time(nullptr));
  random_seed(line.opt.seed);
  return true;
}

// A numeric block as messages show it: the id, with the data values it
// names after a colon (17:0,4,8).
std::string numeric_label(int32_t id, uint16_t data_values) {
  std::string text = std::to_string(id);
  const char *separator = ":";
  for (int d = 0; d < 16; ++d) {
    if (!(data_values >> d & 1)) continue;
    text += separator;
    text += std::to_string(d);
    separator = ",";
  }
  return text;
}

// One line for a block the run looked for and found in no chunk it looked into.
void say_matched_nothing(const std::string &what, bool named, const char *world) {
  std::fprintf(stderr, "%s matched no block; check the %s with 'chunkedit count %s'\n",
               what.c_str(), named ? "name" : "id", world);
}

// At the end of a run: the -e and -ne blocks, in the order given, that were
// looked for and never found.  Numeric ids are shown as numbers, as every
// other message shows them, also where a name was given.  Returns status.
int finish_run(const CommandLine &line, int status) {
  for (const auto &[option, head] :
       {std::pair{"-e", line.opt.includes}, {"-ne", line.opt.excludes}}) {
    std::vector<const data_list *> given;
    for (const data_list *n = head; n != nullptr; n = n->next) given.push_back(n);
    for (auto n = given.rbegin(); n != given.rend(); ++n) {
      if (!(*n)->looked_for.seen() || (*n)->found.seen()) continue;
      const bool named = (*n)->states != nullptr;
      say_matched_nothing(
          std::string(option) + " " +
              (named ? (*n)->states->text() : numeric_label((*n)->data, (*n)->data_values)),
          named, line.world());
    }
  }
  return status;
}

// At the end of a run of a tool that changes blocks to one state: how many
// chunks were left alone because their version lacks it.
void report_refused(const StateChange &change, const BlockPattern &state) {
  if (change.refused_chunks() == 0) return;
  std::fprintf(stderr, "%llu chunks were left alone: the game version that saved them has no %s\n",
               static_cast<unsigned long long>(change.refused_chunks()), state.text().c_str());
}

// Walks the world with an editing tool, keeping every file it replaces when
// -backup asks for it (a dry run replaces nothing and keeps nothing).  The
// backup is made only now, once the command line has been read whole.
int edit_world(CommandLine &line, const ChunkTask &task) {
  const char *dir = line.backup_dir;
  if (dir == nullptr || (line.opt.set & OPT_DRY_RUN)) return update_all_chunks(line.world(), task);
  Backup backup;
  if (const Status created = backup.create(dir, line.world(), line.text); !created.ok()) {
    std::fprintf(stderr, "Could not create backup %s - %s\n", dir, created.reason().c_str());
    return 1;
  }
  return update_all_chunks(line.world(), task, &backup);
}

int edit_world(CommandLine &line, pf_type pf, draws_type draws, void *pf_opt) {
  return edit_world(line, ChunkTask{pf, draws, &line.opt, pf_opt});
}

// False, after saying why, when -shape names neither game nor streak.
bool known_ore_shape(const CommandLine &line) {
  if (line.shape == nullptr || asks_game_shape(line) || std::strcmp(line.shape, "streak") == 0)
    return true;
  std::fprintf(stderr, "Unknown shape %s for -shape: give game or streak\n", line.shape);
  return false;
}

// -s sizes the streak alone; the game's deposits have their sizes.
bool refuse_size_for_game(const options_gen_ore &ore) {
  if (!(ore.set & OPT_SIZE)) return false;
  std::fputs(
      "-s sets the streak's deposit size; the game's deposits take each feature's own: "
      "give -shape streak to use it\n",
      stderr);
  return true;
}

// oregen -feature: a mod's ore features, read and checked whole before the
// world is touched, placed as the game's are (-shape game), each by its own
// targets.
int run_mod_ore(CommandLine &line) {
  if (line.ore.set & (OPT_SIZE | OPT_OVER_ORES | OPT_OVER_SOLID | OPT_OVER_ALL) ||
      std::ranges::any_of(line.blocks,
                          [](const BlockArgument &b) { return b.role == BlockRole::kHost; })) {
    std::fputs(
        "-s, -oo, -ob, -oa and -oi do not go with -feature: the feature's own size and targets "
        "decide\n",
        stderr);
    return 1;
  }
  if (line.shape != nullptr && std::strcmp(line.shape, "game") != 0) {
    std::fputs("-feature places the game's shape of deposit: -shape game only\n", stderr);
    return 1;
  }
  WorldgenRequest request{line.feature_path, line.configured_path ? line.configured_path : "",
                          line.passed_modifiers, game_ore_block_tag};
  WorldgenFeatures mod;
  std::string message;
  if (!read_worldgen_features(request, &mod, &message)) {
    std::fprintf(stderr, "Cannot place the ore: %s\n", message.c_str());
    if (!mod.unevaluated_modifier.empty())
      std::fprintf(stderr,
                   "Nothing was changed. -pass-modifier %s lets it keep every position, as if "
                   "the mod's setting allowed the ore everywhere\n",
                   mod.unevaluated_modifier.c_str());
    return 1;
  }
  for (const std::string &skipped : mod.skipped)
    std::fprintf(stderr, "Left out %s\n", skipped.c_str());
  if (mod.features.empty()) {
    std::fprintf(stderr, "%s holds no ore feature to place\n", line.feature_path);
    return 1;
  }
  WorldRun run;
  if (!start_run(line, &run)) return 1;
  if (line.opt.format != WORLD_PALETTE) {
    std::fprintf(stderr,
                 "-feature places a mod's ore in worlds of 1.13 and later; %s numbers its "
                 "blocks\n",
                 line.world());
    return finish_run(line, 1);
  }
  std::vector<ModOreTargets> targets;
  targets.reserve(mod.features.size());
  for (const OrePlacedFeature &f : mod.features) {
    Result<ModOreTargets> t = ModOreTargets::of(f.feature, line.opt.data_version, &run.mods);
    if (!t.ok()) {
      std::fprintf(stderr, "Cannot place %s: %s\n", f.name.c_str(), t.status().what().c_str());
      return finish_run(line, 1);
    }
    targets.push_back(std::move(t.value()));
  }
  std::vector<const StateChange *> writers;
  std::vector<std::string> names;
  for (size_t i = 0; i < targets.size(); ++i) {
    writers.push_back(&targets[i]);
    names.push_back(mod.features[i].name);
  }
  OreGameRun game_run(std::move(mod.features), std::move(writers));
  line.ore.game = &game_run;
  const ChunkParts parts = oregen_parts();
  line.opt.parts = parts.get();
  line.opt.set |= OPT_POPULATED_ONLY;
  const int status = edit_world(line, oregen_task(&line.opt, &line.ore));
  game_run.report(stderr, line.opt.set & OPT_VERBOSE);
  for (size_t i = 0; i < targets.size(); ++i)
    if (targets[i].refused_chunks() > 0)
      std::fprintf(stderr,
                   "%llu chunks were left alone by %s: the game version that saved them lacks a "
                   "block it places\n",
                   static_cast<unsigned long long>(targets[i].refused_chunks()), names[i].c_str());
  return finish_run(line, status);
}

int run_oregen(CommandLine &line) {
  if (line.feature_path != nullptr) return run_mod_ore(line);
  if (line.configured_path != nullptr || !line.passed_modifiers.empty()) {
    std::fputs("-configured and -pass-modifier go with -feature: give oregen WORLD -feature PATH\n",
               stderr);
    return 1;
  }
  if (!known_ore_shape(line)) return 1;
  WorldRun run;
  if (!start_run(line, &run)) return 1;
  const ChunkParts parts = oregen_parts();
  line.opt.parts = parts.get();
  options_gen_ore &ore = line.ore;
  if (run.patterns.ore) {
    // The ore by name, where it may go by name, and the figures the command
    // line leaves out from the game's own ore generation of each chunk's
    // version (check_ore_figures said it has them).
    OreHosts hosts(*run.patterns.ore, ore.set, run.patterns.ore_hosts);
    ore.hosts = &hosts;
    const bool game = takes_game_shape(line, *run.patterns.ore, line.opt.data_version);
    if (game) {
      if (world_ore_features(*run.patterns.ore, line.opt.data_version).empty()) {
        std::fprintf(stderr,
                     "The game places no %s in worlds of DataVersion %d, so -shape game has "
                     "nothing to follow: give -shape streak with -r, -s, -mn and -mx\n",
                     run.patterns.ore->text().c_str(), line.opt.data_version);
        return 1;
      }
      if (refuse_size_for_game(ore)) return 1;
    }
    OreGameRun game_run(run.patterns.ore->name(), 0);
    if (game) {
      game_run.set_precedence(ore.set, run.patterns.ore_hosts);
      ore.game = &game_run;
    }
    line.opt.set |= OPT_POPULATED_ONLY;
    const int status = edit_world(line, oregen_task(&line.opt, &ore));
    if (game) {
      game_run.report(stderr, line.opt.set & OPT_VERBOSE);
      if (game_run.refused_chunks() > 0)
        std::fprintf(stderr,
                     "%llu chunks were left alone: the game version that saved them has no %s\n",
                     static_cast<unsigned long long>(game_run.refused_chunks()),
                     run.patterns.ore->text().c_str());
    }
    report_refused(hosts, hosts.ore());
    return finish_run(line, status);
  }
  if (!line.own_ids[0]) {
    std::fputs("Ore ID has to be a number\n", stderr);
    return finish_run(line, 1);
  }
  ore.ore_id = *line.own_ids[0] % limits_of(line.opt.format).ids;
  if (line.given_data) {
    ore.set |= OPT_DATA;
    ore.data = *line.given_data;
  }
  // Before 1.13 the streak stays the default; the game's shape follows the
  // classic generator of the world's era.
  OreGameRun game_run("", ore.ore_id);
  if (asks_game_shape(line)) {
    if (classic_ore_features(ore.ore_id, true).empty()) {
      std::fprintf(stderr,
                   "Ore ID %d has no deposits of the game's before 1.13, so -shape game has "
                   "nothing to follow (it knows 16, 15, 14, 73, 56, 21, 129 and 153)\n",
                   ore.ore_id);
      return 1;
    }
    if (refuse_size_for_game(ore)) return 1;
    ore.game = &game_run;
  } else {
    apply_ore_defaults(&ore);
  }
  if (line.opt.format != WORLD_CHUNK_FILES) line.opt.set |= OPT_POPULATED_ONLY;
  const int status = edit_world(line, oregen_task(&line.opt, &ore));
  if (ore.game != nullptr) game_run.report(stderr, line.opt.set & OPT_VERBOSE);
  return finish_run(line, status);
}

// After the summary of a dry run with a map: the blocks each rule changed
// (changed[i] by the rule rules[i]), for the rules that changed some, then
// how many changed none.  Blocks changed one by one (-p, -vv) are not
// counted by rule.
void report_rules(const std::vector<std::string> &rules, const std::vector<uint64_t> &changed,
                  const options_replace &replace, const options &opt) {
  if ((replace.set & OPT_PROBABILITY) || (opt.set & OPT_VERY_VERBOSE)) {
    std::fputs("Blocks per rule are not counted with -p or -vv\n", stderr);
    return;
  }
  size_t idle = 0;
  std::fputs("Blocks changed per rule:\n", stderr);
  for (size_t i = 0; i < rules.size(); ++i) {
    if (changed[i] == 0) {
      ++idle;
      continue;
    }
    std::fprintf(stderr, "  %s: %llu\n", rules[i].c_str(),
                 static_cast<unsigned long long>(changed[i]));
  }
  if (idle > 0) std::fprintf(stderr, "  rules that changed no block: %zu\n", idle);
}

// The rules of a map in a world of 1.13 and later, and what each changed.
void report_rules(const RuleMapChange &map, const options_replace &replace, const options &opt) {
  std::vector<std::string> rules;
  std::vector<uint64_t> changed;
  for (size_t i = 0; i < map.rules().size(); ++i) {
    rules.push_back(map.rules()[i].where);
    changed.push_back(map.changed_by(i));
  }
  report_rules(rules, changed, replace, opt);
}

void say_no_rule_matched(const char *world) {
  std::fprintf(stderr,
               "No rule of the map matched a block; check the names with "
               "'chunkedit count %s'\n",
               world);
}

// replace -map in a world that numbers its blocks.
int replace_by_numeric_map(CommandLine &line, const WorldRun &run) {
  options_replace &replace = line.replace;
  replace.map = run.numeric_map.get();
  const int status = edit_world(line, pf_replace, replace_draws, &replace);
  if (line.opt.set & OPT_DRY_RUN) {
    std::vector<uint64_t> changed;
    for (size_t i = 0; i < run.numeric_rules.size(); ++i)
      changed.push_back(run.numeric_map->changed_by(i));
    report_rules(run.numeric_rules, changed, replace, line.opt);
  }
  if (replace.looked_for.seen() && !replace.found.seen()) say_no_rule_matched(line.world());
  return finish_run(line, status);
}

// replace, then what it found nowhere and where NEW did not fit.
int run_replace(CommandLine &line) {
  WorldRun run;
  if (!start_run(line, &run)) return 1;
  const ChunkParts parts = replace_parts();
  line.opt.parts = parts.get();
  if (run.numeric_map) return replace_by_numeric_map(line, run);
  options_replace &replace = line.replace;
  if (run.map) {
    replace.states = run.map.get();
    const int status = edit_world(line, pf_replace, replace_draws, &replace);
    if (line.opt.set & OPT_DRY_RUN) report_rules(*run.map, replace, line.opt);
    if (run.map->looked_for() && !run.map->found()) say_no_rule_matched(line.world());
    if (run.map->refused_chunks() > 0)
      std::fprintf(stderr,
                   "%llu chunks were left alone: the game version that saved them lacks the "
                   "new block of a rule\n",
                   static_cast<unsigned long long>(run.map->refused_chunks()));
    return finish_run(line, status);
  }
  const PatternChange *change = run.patterns.change.get();
  if (change != nullptr) {
    replace.states = change;
  } else if (!line.own_ids[0] || !line.own_ids[1]) {
    std::fputs("Block ID has to be a number\n", stderr);
    return finish_run(line, 1);
  } else {
    const int32_t ids = limits_of(line.opt.format).ids;
    replace.old_id = *line.own_ids[0] % ids;
    replace.new_id = *line.own_ids[1] % ids;
    replace.old_data_values = line.old_data_values;
    if (line.given_data) {
      replace.set |= OPT_DATA;
      replace.data = *line.given_data;
    } else if (!(replace.set & OPT_DATA) && (line.opt.format == WORLD_ANVIL || line.new_state)) {
      map_data_values(line.new_state, line.opt.format, &replace);
    }
  }
  const int status = edit_world(line, pf_replace, replace_draws, &replace);
  // A palette chunk is looked into entry by entry, and not at all when NEW
  // does not fit its version.
  const bool unmatched = change ? change->looked_for() && !change->found()
                                : replace.looked_for.seen() && !replace.found.seen();
  if (unmatched)
    say_matched_nothing(change ? change->old_blocks().text()
                               : numeric_label(replace.old_id, replace.old_data_values),
                        change != nullptr, line.world());
  if (change) report_refused(*change, change->new_block());
  return finish_run(line, status);
}

int run_count(CommandLine &line) {
  WorldRun run;
  if (!start_run(line, &run)) return 1;
  const ChunkParts parts = count_parts();
  line.opt.parts = parts.get();
  line.count.named = line.opt.format == WORLD_PALETTE;
  for (const auto &m : run.patterns.census) line.count.patterns.push_back(m.get());
  return finish_run(line, count_world(line.world(), &line.opt, &line.count, run.names));
}

// Puts a backup back into its world, under the world's lock.
int run_restore(CommandLine &line) {
  if (line.positional.size() < 2) {
    std::fputs("restore needs a backup directory and a world directory\n", stderr);
    return 1;
  }
  const char *world = line.positional[1];
  WorldLock lock;
  if (!lock_world(world, world_data_version(world), &lock)) return 1;
  return restore_backup(line.positional[0], world).ok() ? 0 : 1;
}

constexpr ToolRow kTools[] = {
    {"oregen", kOregenTool, 1, "Ore ID", {BlockRole::kOre}, false, run_oregen},
    {"replace",
     kReplaceTool,
     2,
     "Block ID",
     {BlockRole::kOld, BlockRole::kNew},
     false,
     run_replace},
    {"count", kCountTool, 0, "Block ID", {}, true, run_count},
    {"restore", kRestoreTool, 1, nullptr, {}, false, run_restore},
};

}  // namespace

const ToolRow *find_tool(const std::string &name) {
  for (const ToolRow &tool : kTools)
    if (name == tool.name) return &tool;
  return nullptr;
}

std::string tool_word(const char *arg) {
  while (std::isspace(static_cast<unsigned char>(*arg))) ++arg;
  size_t n = 0;
  while (arg[n] != '\0' && !std::isspace(static_cast<unsigned char>(arg[n]))) ++n;
  return n <= kMaxCommand ? std::string(arg, n) : std::string();
}

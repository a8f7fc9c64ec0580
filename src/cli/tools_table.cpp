#include "cli/tools_table.h"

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
#include "tools/ore_defaults.h"
#include "tools/ore_hosts.h"
#include "world/world_lock.h"

namespace {

// Longest tool word that can name a tool.
constexpr size_t kMaxCommand = 255;

// A run over a world, its blocks resolved and its lock held for as long as
// it lives.
struct WorldRun {
  BlockNames names;
  StatePatterns patterns;
  std::unique_ptr<RuleMapChange> map;  // replace -map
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
    if (run->patterns.ore && failed(check_ore_figures(*run->patterns.ore, line.ore.set)))
      return false;
    if (line.map_file != nullptr &&
        failed(read_state_map(line.map_file, data_version, world_mod_names(known), &run->map)))
      return false;
    note_world_version(world, data_version);
  } else {
    if (line.map_file != nullptr) {
      std::fprintf(stderr,
                   "-map works in worlds of 1.13 and later only; %s numbers its blocks: give "
                   "one OLD NEW per run\n",
                   world);
      return false;
    }
    if (line.count.skeleton) {
      std::fprintf(stderr,
                   "-map-skeleton works in worlds of 1.13 and later only, as -map does; %s "
                   "numbers its blocks\n",
                   world);
      return false;
    }
    load_world_block_names(known, &run->names);
    if (failed(take_block_ids(run->names, format, &line))) return false;
  }
  add_state_filters(run->patterns, &line.opt);
  line.opt.format = format;
  line.opt.data_version = data_version;
  apply_heights(format, &line);
  if (line.tool->bit != kCountTool && !(line.opt.set & OPT_DRY_RUN) &&
      !lock_world(world, data_version, &run->lock))
    return false;
  (void)nbt_set_compression_level(line.compression_level);  // checked with the command line
  random_seed((line.opt.set & OPT_SEED) ? line.opt.seed
                                        : static_cast<uint32_t>(std::time(nullptr)));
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
int edit_world(CommandLine &line, pf_type pf, draws_type draws, void *pf_opt) {
  const char *dir = line.backup_dir;
  if (dir == nullptr || (line.opt.set & OPT_DRY_RUN))
    return update_all_chunks(line.world(), pf, draws, &line.opt, pf_opt);
  Backup backup;
  if (const Status created = backup.create(dir, line.world(), line.text); !created.ok()) {
    std::fprintf(stderr, "Could not create backup %s - %s\n", dir, created.reason().c_str());
    return 1;
  }
  return update_all_chunks(line.world(), pf, draws, &line.opt, pf_opt, &backup);
}

int run_oregen(CommandLine &line) {
  WorldRun run;
  if (!start_run(line, &run)) return 1;
  options_gen_ore &ore = line.ore;
  if (run.patterns.ore) {
    // The ore by name, where it may go by name, and the figures the command
    // line leaves out from the game's own ore generation of each chunk's
    // version (check_ore_figures said it has them).
    OreHosts hosts(*run.patterns.ore, ore.set, run.patterns.ore_hosts);
    ore.hosts = &hosts;
    line.opt.set |= OPT_POPULATED_ONLY;
    const int status = edit_world(line, pf_gen_ore, gen_ore_draws, &ore);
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
  apply_ore_defaults(&ore);
  if (line.opt.format != WORLD_CHUNK_FILES) line.opt.set |= OPT_POPULATED_ONLY;
  return finish_run(line, edit_world(line, pf_gen_ore, gen_ore_draws, &ore));
}

// A swap that keeps what the data value means: for each data value of OLD,
// NEW's data value of the same 1.13 properties (see carried_data), else
// NEW's default; OLD's own data value where OLD and NEW are the same id, NEW
// is given as an id or a pre-1.13 name and OLD as every data value.  Left unmapped where that gives
// every data value the same (stone to cobblestone: 0, as before), or a
// constant given as -d would be, so that the run keeps the replace_all that
// does not look at data values.  Chunk files and McRegion chunks keep their
// data values through a replace of ids, as they always did: there only a
// NEW given as a 1.13 name is mapped.
void map_data_values(const CommandLine &line, options_replace *replace) {
  // OLD some data values of an id and NEW that id alone (granite stone,
  // 17:9 17): NEW is the id's first block, oak_log, keeping the properties.
  const std::optional<BlockPattern> first =
      !line.new_state && replace->old_id == replace->new_id && replace->old_data_values != 0
          ? first_block(replace->new_id)
          : std::nullopt;
  const BlockPattern *new_state = line.new_state ? &*line.new_state : first ? &*first : nullptr;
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
    if (changes_id && replace->data_map[0] == 0 && line.opt.format == WORLD_ANVIL) return;
    replace->set |= OPT_DATA;
    replace->data = replace->data_map[0];
    return;
  }
  replace->maps_data = true;
}

// After the summary of a dry run with a map: the blocks each rule changed,
// for the rules that changed some, then how many changed none.  Blocks
// changed one by one (-p, -vv) are not counted by rule.
void report_rules(const RuleMapChange &map, const options_replace &replace, const options &opt) {
  if ((replace.set & OPT_PROBABILITY) || (opt.set & OPT_VERY_VERBOSE)) {
    std::fputs("Blocks per rule are not counted with -p or -vv\n", stderr);
    return;
  }
  size_t idle = 0;
  std::fputs("Blocks changed per rule:\n", stderr);
  for (size_t i = 0; i < map.rules().size(); ++i) {
    const uint64_t n = map.changed_by(i);
    if (n == 0) {
      ++idle;
      continue;
    }
    std::fprintf(stderr, "  %s: %llu\n", map.rules()[i].where.c_str(),
                 static_cast<unsigned long long>(n));
  }
  if (idle > 0) std::fprintf(stderr, "  rules that changed no block: %zu\n", idle);
}

// replace, then what it found nowhere and where NEW did not fit.
int run_replace(CommandLine &line) {
  WorldRun run;
  if (!start_run(line, &run)) return 1;
  options_replace &replace = line.replace;
  if (run.map) {
    replace.states = run.map.get();
    const int status = edit_world(line, pf_replace, replace_draws, &replace);
    if (line.opt.set & OPT_DRY_RUN) report_rules(*run.map, replace, line.opt);
    if (run.map->looked_for() && !run.map->found())
      std::fprintf(stderr,
                   "No rule of the map matched a block; check the names with "
                   "'chunkedit count %s'\n",
                   line.world());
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
      map_data_values(line, &replace);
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

// cli/block_arguments.h -- the block arguments of a command line resolved
// once the world is known: ids and names to ids in worlds that number their
// blocks, patterns in worlds of 1.13 and later.
#ifndef CHUNKEDIT_CLI_BLOCK_ARGUMENTS_H_
#define CHUNKEDIT_CLI_BLOCK_ARGUMENTS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "cli/command_line.h"
#include "layout/numeric_map.h"
#include "names/block_names.h"
#include "names/patterns.h"
#include "tools/replace.h"
#include "tools/state_rules.h"

// The block patterns of a run in a world of 1.13 and later, owned for the
// whole run.
struct StatePatterns {
  std::vector<std::pair<BlockRole, std::unique_ptr<PatternMatcher>>> filters;  // -e/-ne, in order
  std::vector<std::unique_ptr<PatternMatcher>> census;
  std::unique_ptr<PatternChange> change;  // replace's OLD and NEW
  std::optional<BlockPattern> ore;        // oregen's ORE
  std::vector<BlockPattern> ore_hosts;    // oregen's -oi
};

// In a world of format that numbers its blocks: turns every block argument
// of *line into its id (a name by names) and stores it: the tool's own ids,
// -e and -ne at the head of their lists in the order given, -oi, count's
// list reduced by the world's id count.  A text that reads as a number is
// that number.  Fails, saying which and what might have been meant, when a
// name is known nowhere; nothing is stored then.
Status take_block_ids(const BlockNames &names, world_format format, CommandLine *line);

// In a world of 1.13 and later (level.dat's DataVersion data_version, the
// mods' names of its registry mods): reads every block argument of line as a
// pattern into *patterns.  Fails, saying why, when the command cannot run
// there: -d, a numeric id, a pattern that is malformed or names what no known
// game version has, a mod's block the registry lacks, or a new block (NEW,
// ORE, one state each) that the world's version does not know.
Status read_state_patterns(const CommandLine &line, int32_t data_version, const ModBlockNames &mods,
                           StatePatterns *patterns);

// In a world of 1.13 and later: reads the mapping file at path ("-":
// standard input; see block_map.h) into *map, each rule's OLD and NEW read
// and checked as read_state_patterns reads replace's.  Fails before anything
// is touched on the first bad line, the message naming the file, the line
// and the rule, and what is wrong with it (with a close match where one is).
Status read_state_map(const char *path, int32_t data_version, const ModBlockNames &mods,
                      std::unique_ptr<RuleMapChange> *map);

// Sets in *replace (its old_id, old_data_values and new_id set, NEW given as
// the 1.13 name new_block or as an id or pre-1.13 name) a swap that keeps
// what the data value means: for each data value of OLD, NEW's data value
// of the same 1.13 properties (see carried_data), else NEW's default; OLD's
// own data value where OLD and NEW are the same id, NEW is given as an id or
// a pre-1.13 name and OLD as every data value.  Left unmapped where that gives
// every data value the same (stone to cobblestone: 0, as before), or a
// constant given as -d would be, so that the run keeps the replace_all that
// does not look at data values.  Chunk files and McRegion chunks keep their
// data values through a replace of ids, as they always did: there only a
// NEW given as a 1.13 name is mapped.
void map_data_values(const std::optional<BlockPattern> &new_block, world_format format,
                     options_replace *replace);

// In a world of format that numbers its blocks, by its names: reads the
// mapping file at path ("-": standard input; see block_map.h) into *map, and
// each rule's place and text ("map.txt:12: rule OLD -> NEW") into *rules.
// OLD takes every form replace's OLD takes and more than one id (ns:*, a
// glob, a 1.13 name of several ids), each id and data value it names
// claimed in the order of the rules; NEW is one block, which each id of OLD
// becomes as a single replace of that id by NEW makes it (map_data_values).
// Fails before anything is touched on the first bad line, the message
// naming the file, the line and the rule, and what is wrong with it.
Status read_numeric_map(const char *path, const BlockNames &names, world_format format,
                        const char *world, std::unique_ptr<NumericMap> *map,
                        std::vector<std::string> *rules);

// Puts the -e and -ne patterns at the head of opt's lists, in the order given.
void add_state_filters(const StatePatterns &patterns, options *opt);

// Ok when oregen's ore in a world of 1.13 and later has every figure of its
// deposits: the game's ores take those the command line leaves out (per
// set) from the ore generation of each chunk's version, any other ore needs
// them all.  Else a status saying which are missing.
Status check_ore_figures(const BlockPattern &ore, uint32_t set);

#endif  // CHUNKEDIT_CLI_BLOCK_ARGUMENTS_H_

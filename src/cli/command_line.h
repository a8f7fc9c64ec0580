// cli/command_line.h -- the command line read once: checked against the
// option table, its options stored in the records the tools read, its block
// arguments kept in order to be resolved once the world is known
// (block_arguments.h).
#ifndef CHUNKEDIT_CLI_COMMAND_LINE_H_
#define CHUNKEDIT_CLI_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/world_format.h"
#include "cli/tools_table.h"
#include "names/patterns.h"
#include "nbt/nbt.h"
#include "tools/count.h"
#include "tools/options.h"
#include "tools/oregen.h"
#include "tools/replace.h"

// A block id, name or pattern as given, at its place in argv.
struct BlockArgument {
  int position;
  const char *text;
  BlockRole role;
};

// Everything the command line says.  Its lists are released with it.
struct CommandLine {
  CommandLine() = default;
  CommandLine(const CommandLine &) = delete;
  CommandLine &operator=(const CommandLine &) = delete;
  ~CommandLine();

  // The world, then the tool's own arguments as given (restore: the backup
  // directory, then the world, when given).
  const char *world() const { return positional.empty() ? nullptr : positional[0]; }

  const ToolRow *tool = nullptr;
  std::vector<const char *> positional;
  std::string text;  // the line as given, the program by its base name, for a backup's manifest
  std::vector<BlockArgument> blocks;  // by position; one position may appear twice (see BlockRole)
  const char *min_height = nullptr;   // the last -mn and -mx, reduced once the format is known
  const char *max_height = nullptr;
  const char *backup_dir = nullptr;  // the last -backup
  bool gives_data_values = false;    // -d, which worlds of 1.13 and later refuse
  const char *shape = nullptr;       // oregen's -shape, checked by the tool
  const char *map_file = nullptr;    // replace's -map, which takes the place of OLD NEW
  // oregen's -feature, which takes the place of the ore; its -configured and
  // -pass-modifier.
  const char *feature_path = nullptr;
  const char *configured_path = nullptr;
  std::vector<std::string> passed_modifiers;
  int32_t compression_level = NBT_DEFAULT_COMPRESSION_LEVEL;  // -z
  // The tool's own block ids (the ore; the old and new ids) in worlds that
  // number their blocks, once resolved: nothing where one does not read as an id.
  std::optional<int32_t> own_ids[2];
  // With them: the data values OLD names (bit d; 0: every one), the data
  // value NEW or the ore was given (ID:DATA, NAME:DATA; a 1.13 name as the
  // ore), and NEW as a 1.13 name, whose block a swap writes.
  uint16_t old_data_values = 0;
  std::optional<int32_t> given_data;
  std::optional<BlockPattern> new_state;
  // Zeroed records: a field whose value cannot be read stays 0.
  options opt{};
  options_gen_ore ore{};
  options_replace replace{};
  options_count count{};
};

// Reads argv (argc arguments, the program first, then the tool's word and
// the world) for tool in one pass into *line.  replace's -map right after the
// world takes the place of its two blocks; -map elsewhere is a fault.  Checks the tool's own block
// ids, then every option known to some tool with all its values, each value
// readable as its kind asks, nothing left over; the first fault, left to
// right, is returned as a kInvalid status whose what() is the message.
// Options are stored for the tool only when their row says it takes them.
Status parse_command_line(int argc, char **argv, const ToolRow &tool, CommandLine *line);

// A height given to -mn or -mx in a world of format: absolute in worlds of
// 1.13 and later (below 0 too, limited by each chunk's own sections), else
// reduced by the truncating remainder by the height of its chunks (128 or
// 256).  Nothing when text starts with no number.
std::optional<int32_t> reduce_height(const char *text, world_format format);

// Sets the tool's height range from -mn and -mx once the world's format is
// known, leaving the defaults where they were not given: oregen's 0 (its ore
// defaults apply later), replace's and count's whole height.
void apply_heights(world_format format, CommandLine *line);

#endif  // CHUNKEDIT_CLI_COMMAND_LINE_H_

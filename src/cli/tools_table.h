// cli/tools_table.h -- the tools chunkedit runs: each with the arguments it
// takes before its options and the function that runs it.
#ifndef CHUNKEDIT_CLI_TOOLS_TABLE_H_
#define CHUNKEDIT_CLI_TOOLS_TABLE_H_

#include <string>

struct CommandLine;

// Each tool's bit in OptionRow::tools.
enum ToolBit : unsigned {
  kOregenTool = 1,
  kReplaceTool = 2,
  kCountTool = 4,
  kRestoreTool = 8,
};

// What a block argument is to its tool.  The order settles which reading
// wins when one argument is two at once (a world named "-e" makes the ore
// also the value of -e): the earlier role.
enum class BlockRole { kOld, kOre, kNew, kHost, kInclude, kExclude, kCensus };

struct ToolRow {
  const char *name;
  unsigned bit;
  // The arguments after the world that come before the options (restore:
  // the world, after the backup directory).
  int own_arguments;
  // What the command line calls the tool's own block ids in its faults
  // ("Ore ID"), and what each is to the tool; null when they are no blocks.
  const char *id_role;
  BlockRole own_roles[2];
  // Arguments after the own ones that are no options are block ids (count's list).
  bool takes_block_list;
  // Runs the tool on a command line read whole; returns the exit status.
  int (*run)(CommandLine &line);
};

// The row of the tool called name, or null when no tool is.
const ToolRow *find_tool(const std::string &name);

// The first white-space-delimited word of arg, or "" when it holds none or
// the word is too long to name a tool.
std::string tool_word(const char *arg);

#endif  // CHUNKEDIT_CLI_TOOLS_TABLE_H_

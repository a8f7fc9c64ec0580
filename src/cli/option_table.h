// cli/option_table.h -- every option of every tool, one row each: its name,
// its values and what they must read as, the tools that take it, how it is
// stored and its line in the usage.  The rows drive the checks of the
// command line, its parse (command_line.h) and the usage text (usage.h).
//
// Adding an option: add its row to kOptionRows (option_table.cpp) in the
// place its usage line goes, with a store function that sets the field it
// fills (in CommandLine or the records it holds).  Nothing else names it.
#ifndef CHUNKEDIT_CLI_OPTION_TABLE_H_
#define CHUNKEDIT_CLI_OPTION_TABLE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/status.h"

struct CommandLine;

// What an option's values must read as.  Every number is whole: a value with
// more after its number ("10abc", "56.5", "1e2", "50%") is refused, as the
// parse would read its start alone.
enum class ValueKind {
  kNone,         // a flag
  kInt,          // "%d"
  kSeed,         // "%lu", a negative one too (Java's seeds often are)
  kTime,         // seconds since 1970, 0 to 2^32 - 1 (the range of the timestamps compared)
  kProbability,  // "%f", 0 to 1
  kLevel,        // a deflate level, 1 to 12
  kBlock,        // "%d" or a block name (a pattern in worlds of 1.13 and later)
  kDirectory,    // anything that does not look like an option
  kFile,         // the same, or "-" for standard input
};

// Where the usage lists an option.
enum class UsageSection { kOregen, kReplace, kCount, kCommon };

struct OptionRow {
  const char *name;         // "-mn"
  const char *placeholder;  // of its values in the usage, "<num>"; "" for a flag
  int values;
  ValueKind kind;
  // The tools (ToolBit) that take it; the others accept it and its values
  // and ignore them.  An option that means something else to each tool has
  // one row per meaning.
  unsigned tools;
  UsageSection section;
  const char *usage;  // what it does; a '\n' continues it on a line of its own
  // Stores the option argv[i] with its values argv[i + 1] onward in *line.
  void (*store)(CommandLine *line, char *const *argv, int i);
};

// Every row, in the order of the usage.
std::span<const OptionRow> option_rows();

// The row of the option called name for the tool of bit tool_bit; when no
// row of that name is the tool's, the first of that name; null for no option.
const OptionRow *find_option(const std::string &name, unsigned tool_bit = 0);

// Ok when text can be a value of kind.  Else a kInvalid status whose what()
// is the fault's message, "Option -x needs a number, not text" (naming
// option).  Block ids are also judged by check_block_id.
Status check_value(const std::string &text, ValueKind kind, const char *option);

// Ok when text is a whole number or, holding no number at its start, is left
// to be judged as a name (or found missing) later.  Else a kInvalid status
// saying what is wrong with it as a block id, named in the command by role
// ("Block ID", "Ore ID") and the option it is the value of, if any: a number
// with more after it is no id ("56.5", "10abc"), except a data value after
// a colon ("1:1", ID:DATA; see split_data_value).  A name may
// start with digits when its namespace holds more than them ("2x:block").
Status check_block_id(const std::string &text, const char *role, const char *option = nullptr);

// A block argument of a world that numbers its blocks split at the data
// value it ends in: "1:1", "stone:1" and "minecraft:log:2" give the block
// before the last ':' and the data value after it (16 for any value above
// 15, which no block has); text without one, or with brackets, is the block
// alone.
struct BlockAndData {
  std::string block;
  std::optional<int32_t> data;
};
BlockAndData split_data_value(const std::string &text);

// True when text can be a block name: it holds a letter and no white space,
// and does not start with '-' as options do.
bool could_be_name(const std::string &text);

// True when all of text reads as a decimal integer ("%d" skips white space
// first and takes a sign).
bool is_whole_number(const std::string &text);

// "%d": optional white space, an optional sign and decimal digits; what
// follows is ignored.  Values beyond the 32-bit range saturate.  False when
// text starts with no number.
bool scan_int(const char *text, int32_t *out);

#endif  // CHUNKEDIT_CLI_OPTION_TABLE_H_

// main.cpp -- the entry point: usage text, option parsers and tool dispatch.
#include "main.h"

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/random.h"
#include "names/block_names.h"
#include "names/block_states.h"
#include "names/forge_registry.h"
#include "run/backup.h"
#include "run/file_owner.h"
#include "run/restore.h"
#include "run/run.h"
#include "tools/count.h"
#include "tools/ore_defaults.h"
#include "tools/ore_hosts.h"
#include "tools/state_rules.h"
#include "world/world.h"
#include "world/world_folder.h"
#include "world/world_lock.h"

namespace {

// Longest tool word that can name a tool.
constexpr size_t kMaxCommand = 255;

bool is_arg(const char *arg, const char *name) {
  return std::strcmp(arg, name) == 0;
}

// "%d": optional white space, an optional sign and decimal digits; what
// follows is ignored.  Values beyond the 32-bit range saturate.
bool scan_int(const char *text, int32_t *out) {
  char *end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (end == text) return false;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *out = static_cast<int32_t>(v);
  return true;
}

// "%lu", keeping the low 32 bits of the value.
bool scan_unsigned(const char *text, uint32_t *out) {
  char *end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (end == text) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// "%f" into a 32-bit float.
bool scan_float(const char *text, float *out) {
  char *end = nullptr;
  float v = std::strtof(text, &end);
  if (end == text) return false;
  *out = v;
  return true;
}

// Reads "%d" into *target and reduces it by the truncating remainder by n.
void scan_reduced(const char *text, int32_t n, int32_t *target) {
  if (scan_int(text, target)) *target %= n;
}

// Reads "%d" and puts it at the head of *list; returns false (nothing added)
// when the text holds no number.
bool push_id(const char *text, data_list **list) {
  int32_t id;
  if (!scan_int(text, &id)) return false;
  data_list *node = new (std::nothrow) data_list{id, *list};
  if (node == nullptr) {
    std::fputs("Out of memory reading the options\n", stderr);
    std::exit(1);
  }
  *list = node;
  return true;
}

// argv[i] is the option; true when its count values all exist.
bool has_values(int argc, int i, int count) {
  return i + count < argc;
}

}  // namespace

namespace chunkedit {

const char *basename(const char *path) {
  const char *p = path + std::strlen(path);
  while (p != path && p[-1] != '/' && p[-1] != '\\') --p;
  return p;
}

}  // namespace chunkedit

void print_usage(const char *name, FILE *out) {
  const char *prog = name != nullptr ? chunkedit::basename(name) : "chunkedit";
  std::fprintf(out, "Usage: %s <tool> <world dir> [options]\n", prog);
  std::fputs("Available tools:\n", out);
  std::fputs("    oregen      : Generate new ore deposits\n", out);
  std::fputs("    replace     : Replace one block type with another\n", out);
  std::fputs("    count       : Count the blocks of each type (changes nothing)\n", out);
  std::fputs("    restore     : Put back the files a run kept with -backup\n\n", out);
  std::fputs("Usage and options for 'oregen':\n", out);
  std::fprintf(out, "    %s oregen <world_dir> <ore_id> [options]\n\n", prog);
  std::fputs("    Ore IDs:\n", out);
  std::fputs("        16 = Coal, 15 = Iron, 14 = Gold, 73 = Redstone, 56 = Diamond, 21 = Lapis\n",
             out);
  std::fputs("    Options:\n", out);
  std::fputs("        -r <num>    : Number of rounds ore is generated per chunk\n", out);
  std::fputs("        -mn <num>   : Minimum depth ore is generated (0-127)\n", out);
  std::fputs("        -mx <num>   : Maximum depth ore is generated (0-127)\n", out);
  std::fputs("        -s <num>    : Size of ore deposit (0-63) -- Defaults:\n", out);
  std::fputs("                      Coal = 16, Iron/Gold = 8, Redstone/Diamond/Lapis = 7\n", out);
  std::fputs("        -oo         : Take precedence over all existing ores\n", out);
  std::fputs("        -ob         : Take precedence over all existing blocks (excluding air)\n",
             out);
  std::fputs("        -oa         : Take precedence over all existing blocks (including air)\n",
             out);
  std::fputs("        -oi <id>    : Take precedence over a specific block type\n\n", out);
  std::fputs("Usage and options for 'replace':\n", out);
  std::fprintf(out, "    %s replace <world_dir> <block_id_1> <block_id_2> [options]\n\n", prog);
  std::fputs("    Options:\n", out);
  std::fputs("        -mn <num>   : Minimum depth blocks are replaced (0-127)\n", out);
  std::fputs("        -mx <num>   : Maximum height blocks are replaced (0-127)\n", out);
  std::fputs("        -p <num>    : Probability that an individual block is replaced (0.0-1.0)\n\n",
             out);
  std::fputs("Usage and options for 'count':\n", out);
  std::fprintf(out, "    %s count <world_dir> [<block_id>...] [options]\n\n", prog);
  std::fputs("    Options:\n", out);
  std::fputs("        -mn <num>   : Minimum height of the blocks counted\n", out);
  std::fputs("        -mx <num>   : Maximum height of the blocks counted\n", out);
  std::fputs("        -heights    : Blocks of each id given per band of 8 heights\n", out);
  std::fputs(
      "        -states     : One row per block state, not per block name (1.13 and later)\n\n",
      out);
  std::fputs("Usage for 'restore':\n", out);
  std::fprintf(out, "    %s restore <backup_dir> <world_dir>\n\n", prog);
  std::fputs("Common Options:\n", out);
  std::fputs("    -mb <time>  : Only update chunks modified before time (as unix timestamp)\n",
             out);
  std::fputs("    -ma <time>  : Only update chunks modified after time (as unix timestamp)\n", out);
  std::fputs("    -bb <x1> <y1> <x2> <y2>\n", out);
  std::fputs("                : Only update chunks with coordinates bounded by the rectangle\n",
             out);
  std::fputs("                  by (x1, y1) and (x2, y2), given as decimal chunk coordinates\n",
             out);
  std::fputs("    -e <id>     : Only update chunks that contain blocks of the given id\n", out);
  std::fputs("    -ne <id>    : Only update chunks that don't contain blocks of the given id\n",
             out);
  std::fputs("    -d <num>    : Set block-specific data values (0-15)\n", out);
  std::fputs("    -v          : Verbose output\n", out);
  std::fputs("    -vv         : Very verbose output\n", out);
  std::fputs("    -seed <num> : Seed the random number generator (default: current time)\n", out);
  std::fputs("    -j <num>    : Number of chunks written at once (default: number of processors)\n",
             out);
  std::fputs("    -n          : Dry run: do everything but writing, then print a summary\n", out);
  std::fputs("    -backup <dir>\n", out);
  std::fputs("                : Keep the old content of every file replaced under dir, for\n", out);
  std::fputs("                  'restore' (dir must be new or empty)\n", out);
  std::fputs("\nBlock ids may also be given as names: minecraft:coal_ore, or coal_ore.\n", out);
  std::fputs("Worlds of 1.13 and later take block patterns instead of ids (no -d):\n", out);
  std::fputs("    stone                      : minecraft:stone in any state\n", out);
  std::fputs("    minecraft:oak_log[axis=y]  : the states with these properties\n", out);
  std::fputs("    somemod:*                  : every block of a namespace (not as the new block)\n",
             out);
  std::fputs(
      "The new block of replace is one state; properties it does not give are kept from\n"
      "the old block where the new one has them.  -mn and -mx are absolute heights.\n",
      out);
  std::fputs(
      "oregen's ore is one state there too (copper_ore, somemod:tin_ore); the game's ores\n"
      "take the figures of each chunk's version, others need -r, -s, -mn and -mx.\n",
      out);
}

void parse_options(int argc, char **argv, options *opt) {
  opt->includes = nullptr;
  opt->excludes = nullptr;
  for (int i = 0; i < argc; ++i) {
    const char *arg = argv[i];
    if ((is_arg(arg, "-mb") || is_arg(arg, "-ma")) && has_values(argc, i, 1)) {
      opt->set |= OPT_TIME_FILTER;
      if (is_arg(arg, "-ma")) opt->set |= OPT_MODIFIED_AFTER;
      scan_unsigned(argv[i + 1], &opt->m_time);
    } else if (is_arg(arg, "-bb") && has_values(argc, i, 4)) {
      opt->set |= OPT_RECTANGLE;
      scan_int(argv[i + 1], &opt->x1);
      scan_int(argv[i + 2], &opt->y1);
      scan_int(argv[i + 3], &opt->x2);
      scan_int(argv[i + 4], &opt->y2);
      if (opt->x1 > opt->x2) std::swap(opt->x1, opt->x2);
      if (opt->y1 > opt->y2) std::swap(opt->y1, opt->y2);
    } else if (is_arg(arg, "-v")) {
      opt->set |= OPT_VERBOSE;
    } else if (is_arg(arg, "-vv")) {
      opt->set |= OPT_VERBOSE | OPT_VERY_VERBOSE;
    } else if (is_arg(arg, "-e") && has_values(argc, i, 1)) {
      if (push_id(argv[i + 1], &opt->includes)) opt->set |= OPT_INCLUDES;
    } else if (is_arg(arg, "-ne") && has_values(argc, i, 1)) {
      if (push_id(argv[i + 1], &opt->excludes)) opt->set |= OPT_EXCLUDES;
    } else if (is_arg(arg, "-seed") && has_values(argc, i, 1)) {
      opt->set |= OPT_SEED;
      scan_unsigned(argv[i + 1], &opt->seed);
    } else if (is_arg(arg, "-n")) {
      opt->set |= OPT_DRY_RUN;
    } else if (is_arg(arg, "-j") && has_values(argc, i, 1)) {
      opt->set |= OPT_JOBS;
      if (scan_int(argv[i + 1], &opt->jobs) && opt->jobs < 1) opt->jobs = 1;
    }
  }
}

void parse_oregen_options(int argc, char **argv, options_gen_ore *ore_opt, world_format format) {
  const int32_t height = limits_of(format).height;
  // Heights in worlds of 1.13 and later are absolute, below 0 too, and
  // limited by each chunk's own sections.
  const bool absolute = format == WORLD_PALETTE;
  ore_opt->rounds = 0;
  ore_opt->min_depth = 0;
  ore_opt->max_depth = 0;
  ore_opt->size = 0;
  ore_opt->override = nullptr;
  for (int i = 0; i < argc; ++i) {
    const char *arg = argv[i];
    if (is_arg(arg, "-oo")) {
      ore_opt->set |= OPT_OVER_ORES;
    } else if (is_arg(arg, "-oa")) {
      ore_opt->set |= OPT_OVER_ALL;
    } else if (is_arg(arg, "-ob")) {
      ore_opt->set |= OPT_OVER_SOLID;
    } else if (!has_values(argc, i, 1)) {
      continue;
    } else if (is_arg(arg, "-r")) {
      ore_opt->set |= OPT_ROUNDS;
      scan_int(argv[i + 1], &ore_opt->rounds);
    } else if (is_arg(arg, "-mn")) {
      ore_opt->set |= OPT_MIN_DEPTH;
      if (absolute) {
        scan_int(argv[i + 1], &ore_opt->min_depth);
      } else {
        scan_reduced(argv[i + 1], height, &ore_opt->min_depth);
      }
    } else if (is_arg(arg, "-mx")) {
      ore_opt->set |= OPT_MAX_DEPTH;
      if (absolute) {
        scan_int(argv[i + 1], &ore_opt->max_depth);
      } else {
        scan_reduced(argv[i + 1], height, &ore_opt->max_depth);
      }
    } else if (is_arg(arg, "-s")) {
      ore_opt->set |= OPT_SIZE;
      scan_reduced(argv[i + 1], 64, &ore_opt->size);
    } else if (is_arg(arg, "-oi")) {
      if (push_id(argv[i + 1], &ore_opt->override)) ore_opt->set |= OPT_OVERRIDE;
    } else if (is_arg(arg, "-d")) {
      ore_opt->set |= OPT_DATA;
      scan_reduced(argv[i + 1], 16, &ore_opt->data);
    }
  }
}

void parse_replace_options(int argc, char **argv, options_replace *opt, world_format format) {
  const int32_t height = limits_of(format).height;
  // Heights in worlds of 1.13 and later are absolute, below 0 too, and
  // limited by each chunk's own sections.
  const bool absolute = format == WORLD_PALETTE;
  opt->min_depth = absolute ? INT32_MIN : 0;
  opt->max_depth = absolute ? INT32_MAX : height - 1;
  for (int i = 0; i < argc; ++i) {
    const char *arg = argv[i];
    if (!has_values(argc, i, 1)) continue;
    if (is_arg(arg, "-mn")) {
      opt->set |= OPT_MIN_DEPTH;
      if (absolute) {
        scan_int(argv[i + 1], &opt->min_depth);
      } else {
        scan_reduced(argv[i + 1], height, &opt->min_depth);
      }
    } else if (is_arg(arg, "-mx")) {
      opt->set |= OPT_MAX_DEPTH;
      if (absolute) {
        scan_int(argv[i + 1], &opt->max_depth);
      } else {
        scan_reduced(argv[i + 1], height, &opt->max_depth);
      }
    } else if (is_arg(arg, "-d")) {
      opt->set |= OPT_DATA;
      scan_reduced(argv[i + 1], 16, &opt->data);
    } else if (is_arg(arg, "-p")) {
      opt->set |= OPT_PROBABILITY;
      scan_float(argv[i + 1], &opt->p);
    }
  }
}

void apply_ore_defaults(options_gen_ore *ore_opt) {
  for (const ore_record &row : ore_list) {
    if (row.block_id != ore_opt->ore_id) continue;
    if (!(ore_opt->set & OPT_ROUNDS)) ore_opt->rounds = row.rounds;
    if (!(ore_opt->set & OPT_MIN_DEPTH)) ore_opt->min_depth = row.min_depth;
    if (!(ore_opt->set & OPT_MAX_DEPTH)) ore_opt->max_depth = row.max_depth;
    if (!(ore_opt->set & OPT_SIZE)) ore_opt->size = row.size;
  }
}

#ifndef CHUNKEDIT_NO_ENTRY_POINT
namespace {

// The first white-space-delimited word of arg, or "" when it holds none or
// the word is too long to name a tool.
std::string tool_word(const char *arg) {
  while (std::isspace(static_cast<unsigned char>(*arg))) ++arg;
  size_t n = 0;
  while (arg[n] != '\0' && !std::isspace(static_cast<unsigned char>(arg[n]))) ++n;
  return n <= kMaxCommand ? std::string(arg, n) : std::string();
}

// The block patterns of a run in a world of 1.13 and later, owned for the
// whole run.
struct StatePatterns {
  std::vector<std::pair<size_t, std::unique_ptr<PatternMatcher>>> filters;  // by -e/-ne position
  std::vector<std::unique_ptr<PatternMatcher>> census;
  std::unique_ptr<PatternChange> change;  // replace's OLD and NEW
  std::optional<BlockPattern> ore;        // oregen's ORE
  std::vector<BlockPattern> ore_hosts;    // oregen's -oi
};

// What an option's values must read as.  Every number is whole: a value with
// more after its number ("10abc", "56.5", "1e2", "50%") is refused, as the
// parsers would read its start alone.
enum class Value {
  kInt,          // "%d"
  kSeed,         // "%lu", a negative one too (Java's seeds often are)
  kTime,         // seconds since 1970, 0 to 2^32 - 1 (the range of the timestamps compared)
  kProbability,  // "%f", 0 to 1
  kId,           // "%d" or a block name
  kText,         // anything
};

// The options of every tool, with their values: a tool ignores the others'
// options but must not take their values for its own arguments.
struct OptionArity {
  const char *name;
  int values;
  Value kind;
};
constexpr OptionArity kOptions[] = {
    {"-mb", 1, Value::kTime},     {"-ma", 1, Value::kTime},     {"-bb", 4, Value::kInt},
    {"-e", 1, Value::kId},        {"-ne", 1, Value::kId},       {"-v", 0, Value::kInt},
    {"-vv", 0, Value::kInt},      {"-seed", 1, Value::kSeed},   {"-j", 1, Value::kInt},
    {"-n", 0, Value::kInt},       {"-backup", 1, Value::kText}, {"-r", 1, Value::kInt},
    {"-mn", 1, Value::kInt},      {"-mx", 1, Value::kInt},      {"-s", 1, Value::kInt},
    {"-oo", 0, Value::kInt},      {"-ob", 0, Value::kInt},      {"-oa", 0, Value::kInt},
    {"-oi", 1, Value::kId},       {"-d", 1, Value::kInt},       {"-p", 1, Value::kProbability},
    {"-heights", 0, Value::kInt}, {"-states", 0, Value::kInt},
};

const OptionArity *find_option(const std::string &arg) {
  for (const OptionArity &o : kOptions)
    if (arg == o.name) return &o;
  return nullptr;
}

// The positions in args of the census's list of ids: every argument after
// the world that is no option and no option's value.
std::vector<size_t> census_id_positions(const std::vector<std::string> &args) {
  std::vector<size_t> positions;
  for (size_t i = 3; i < args.size(); ++i) {
    int32_t number;
    const OptionArity *o = find_option(args[i]);
    if (o != nullptr && !scan_int(args[i].c_str(), &number)) {
      i += static_cast<size_t>(o->values);
      continue;
    }
    positions.push_back(i);
  }
  return positions;
}

// The positions in args of the block ids the tool takes: its own arguments
// (the ore, the old and new ids, or the census's list) and the values of -e,
// -ne and, for oregen, -oi.
std::vector<size_t> id_positions(const std::string &tool, const std::vector<std::string> &args) {
  std::vector<size_t> positions;
  if (tool == "oregen" && args.size() > 3) positions.push_back(3);
  if (tool == "replace") {
    for (size_t i = 3; i < 5 && i < args.size(); ++i) positions.push_back(i);
  }
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-e" || args[i] == "-ne" || (tool == "oregen" && args[i] == "-oi"))
      positions.push_back(i + 1);
  }
  if (tool == "count") {
    const std::vector<size_t> census = census_id_positions(args);
    positions.insert(positions.end(), census.begin(), census.end());
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

// True when text can be a block name: it holds a letter and no white space,
// and does not start with '-' as options do.  Other texts that are not
// numbers keep their old treatment (an id "has to be a number").
bool could_be_name(const std::string &text) {
  if (text.empty() || text[0] == '-') return false;
  bool letter = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) return false;
    letter |= std::isalpha(static_cast<unsigned char>(c)) != 0;
  }
  return letter;
}

// How much of a text reads as a decimal integer ("%d" skips white space
// first and takes a sign): all of it, only its start, or nothing.
enum class Reading { kWhole, kStart, kNone };

Reading read_integer(const std::string &text, long long *value = nullptr) {
  char *end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (value != nullptr) *value = v;
  if (end == text.c_str()) return Reading::kNone;
  return *end == '\0' ? Reading::kWhole : Reading::kStart;
}

// Says what is wrong with text as a block id, named in the command by role
// ("Block ID", "Ore ID") and the option it is the value of, if any, and
// returns false; true when it is a whole number or, holding no number at its
// start, is left to be judged as a name (or found missing) later.  A number
// with more after it is no id: "1:1" (ID:DATA), "56.5", "10abc".  A name may
// start with digits when its namespace holds more than them ("2x:block").
bool check_id(const std::string &text, const char *role, const char *option = nullptr) {
  if (read_integer(text) != Reading::kStart) return true;
  const size_t id_start = text.find_first_of("0123456789");
  const size_t id_end = text.find_first_not_of("0123456789", id_start);
  const size_t colon = text.find(':');
  if (colon != std::string::npos && colon != id_end) return true;
  const bool data = colon != std::string::npos && colon + 1 < text.size() &&
                    text.find_first_not_of("0123456789", colon + 1) == std::string::npos;
  if (data) {
    std::fprintf(stderr,
                 "%s %s%s%s gives a data value after the id (ID:DATA), which chunkedit does not "
                 "take yet: give the id alone, %s, or a block name\n",
                 role, text.c_str(), option != nullptr ? " of option " : "",
                 option != nullptr ? option : "", text.substr(0, colon).c_str());
  } else {
    std::fprintf(stderr, "%s %s%s%s has to be a whole number or a block name\n", role, text.c_str(),
                 option != nullptr ? " of option " : "", option != nullptr ? option : "");
  }
  return false;
}

// What text must be to be a value of kind ("a number", "a whole number",
// ...), or null when it is one.  Ids are judged by check_id as well.
const char *value_need(const std::string &text, Value kind) {
  long long integer;
  const Reading reading = read_integer(text, &integer);
  switch (kind) {
    case Value::kInt:
    case Value::kSeed:
      return reading == Reading::kNone    ? "a number"
             : reading == Reading::kStart ? "a whole number"
                                          : nullptr;
    case Value::kTime:
      if (reading == Reading::kNone) return "a number";
      return reading == Reading::kStart || integer < 0 || integer > UINT32_MAX
                 ? "a whole number of seconds since 1970"
                 : nullptr;
    case Value::kProbability: {
      // Beyond 1 or with a '%', the user meant a percentage.
      char *end = nullptr;
      const float p = std::strtof(text.c_str(), &end);
      if (end == text.c_str()) return "a number";
      return *end != '\0' || !(p >= 0 && p <= 1) ? "a probability between 0 and 1" : nullptr;
    }
    case Value::kId:
      return reading != Reading::kNone || could_be_name(text) ? nullptr : "a block id or name";
    case Value::kText:
      // A text that looks like an option is one the user forgot the value
      // before; a directory of that name can be written "./-v".
      return !text.empty() && text[0] != '-' ? nullptr : "a directory";
  }
  return nullptr;
}

// Checks the arguments: the tool's own block ids (see check_id), then every
// option known to some tool with all its values, each value readable as
// value_need and check_id say, nothing left over.  Returns false after
// printing the first fault.
bool check_arguments(const std::string &tool, const std::vector<std::string> &args) {
  const size_t own = tool == "oregen" || tool == "restore" ? 4 : tool == "replace" ? 5 : 3;
  if (tool != "restore") {
    for (size_t i = 3; i < own && i < args.size(); ++i)
      if (!check_id(args[i], tool == "oregen" ? "Ore ID" : "Block ID")) return false;
  }
  for (size_t i = own; i < args.size(); ++i) {
    const std::string &arg = args[i];
    int32_t number;
    const OptionArity *o = find_option(arg);
    if (o == nullptr) {
      // The census takes any number of ids; a negative one is an id too.
      if (tool == "count" && value_need(arg, Value::kId) == nullptr) {
        if (!check_id(arg, "Block ID")) return false;
        continue;
      }
      if (arg[0] == '-' && !scan_int(arg.c_str(), &number)) {
        std::fprintf(stderr, "Unknown option %s\n", arg.c_str());
      } else {
        std::fprintf(stderr, "Unexpected argument %s\n", arg.c_str());
      }
      return false;
    }
    for (int v = 1; v <= o->values; ++v) {
      if (i + v >= args.size()) {
        std::fprintf(stderr, "Option %s needs %s\n", arg.c_str(),
                     o->values == 1 ? "a value" : "4 values");
        return false;
      }
      const std::string &value = args[i + v];
      if (const char *need = value_need(value, o->kind)) {
        std::fprintf(stderr, "Option %s needs %s, not %s\n", arg.c_str(), need, value.c_str());
        return false;
      }
      if (o->kind == Value::kId && !check_id(value, "Block ID", arg.c_str())) return false;
    }
    i += static_cast<size_t>(o->values);
  }
  return true;
}

// Replaces every block name among the tool's ids in args by its id.  A text
// that reads as a number stays as it is.  Returns false, after saying which
// and what might have been meant, when a name is known nowhere.
bool resolve_block_names(const std::string &tool, const BlockNames &names,
                         std::vector<std::string> *args) {
  for (size_t i : id_positions(tool, *args)) {
    std::string &text = (*args)[i];
    if (read_integer(text) == Reading::kWhole || !could_be_name(text)) continue;
    if (std::optional<int32_t> id = names.id_of(text)) {
      text = std::to_string(*id);
      continue;
    }
    std::optional<std::string_view> close = names.suggest(text);
    std::fprintf(
        stderr, "Unknown block name %s%s%s%s; 'chunkedit count %s' lists the ids the world holds\n",
        text.c_str(), close ? " (did you mean " : "", close ? std::string(*close).c_str() : "",
        close ? "?)" : "", (*args)[2].c_str());
    return false;
  }
  return true;
}

// Whether the world can take the one-state pattern state (replace's NEW,
// oregen's ORE) by its own version, level.dat's DataVersion: a block of the
// game that version lacks would be air to it, and its chunks are of that
// version or older, so the run would change nothing there.  Says why not.
bool world_holds(const BlockPattern &state, int32_t data_version) {
  const BlockStateTable *table =
      data_version > 0 ? BlockStateTable::for_data_version(data_version) : nullptr;
  if (table == nullptr || state.name_space != kGameNamespace) return true;
  const std::optional<std::string> unknown = check_block_pattern(state, *table);
  if (!unknown) return true;
  std::fprintf(stderr,
               "%s; level.dat says the world is of %s (DataVersion %d), whose game would read "
               "it as air: give a block of that version\n",
               unknown->c_str(), std::string(table->game_version()).c_str(), data_version);
  return false;
}

// Reads the block patterns the tool takes in a world of 1.13 and later (see
// id_positions) into *patterns.  Returns false after saying why when the
// command cannot run there: a numeric id, -d, or a pattern that is malformed
// or names what no known game version has, or a mod's block that the
// world's Forge registry (mods) lacks.  oregen's ORE is one state, as
// replace's NEW.
bool read_state_patterns(const std::string &tool, const std::vector<std::string> &args,
                         int32_t data_version, const ModBlockNames &mods, StatePatterns *patterns) {
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] != "-d") continue;
    std::fputs(
        "-d sets numeric data values, which worlds of 1.13 and later do not have; give the "
        "state in the new block's brackets instead, such as minecraft:oak_log[axis=x]\n",
        stderr);
    return false;
  }
  std::optional<BlockPattern> old_blocks, new_block;
  for (size_t i : id_positions(tool, args)) {
    const std::string &text = args[i];
    if (read_integer(text) == Reading::kWhole) {
      std::fprintf(stderr,
                   "Block %s is a number; worlds of 1.13 and later name their blocks: give a "
                   "name such as minecraft:stone, or a pattern such as "
                   "minecraft:oak_log[axis=y] or somemod:*\n",
                   text.c_str());
      return false;
    }
    const bool is_new = (tool == "replace" && i == 4) || (tool == "oregen" && i == 3);
    std::string error;
    std::optional<BlockPattern> pattern = read_pattern(
        text, is_new ? PatternUse::kNew : PatternUse::kMatch, data_version, &mods, &error);
    if (!pattern) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    if (is_new && !world_holds(*pattern, data_version)) return false;
    if (tool == "replace" && i == 3) {
      old_blocks = std::move(pattern);
    } else if (tool == "oregen" && i == 3) {
      patterns->ore = std::move(pattern);
    } else if (is_new) {
      new_block = std::move(pattern);
    } else if (tool == "oregen" && args[i - 1] == "-oi") {
      patterns->ore_hosts.push_back(std::move(*pattern));
    } else if (args[i - 1] == "-e" || args[i - 1] == "-ne") {
      patterns->filters.emplace_back(i, std::make_unique<PatternMatcher>(std::move(*pattern)));
    } else {
      patterns->census.push_back(std::make_unique<PatternMatcher>(std::move(*pattern)));
    }
  }
  if (old_blocks && new_block)
    patterns->change =
        std::make_unique<PatternChange>(std::move(*old_blocks), std::move(*new_block));
  return true;
}

// Puts the -e and -ne patterns at the head of opt's lists, in the order
// parse_options puts ids there.
void add_state_filters(const std::vector<std::string> &args, const StatePatterns &patterns,
                       options *opt) {
  for (const auto &[position, matcher] : patterns.filters) {
    const bool include = args[position - 1] == "-e";
    data_list **list = include ? &opt->includes : &opt->excludes;
    data_list *node = new (std::nothrow) data_list{0, *list, matcher.get()};
    if (node == nullptr) {
      std::fputs("Out of memory reading the options\n", stderr);
      std::exit(1);
    }
    *list = node;
    opt->set |= include ? OPT_INCLUDES : OPT_EXCLUDES;
  }
}

// Reads the census's ids and options, then counts.
int run_count(int argc, char **argv, options *opt, const BlockNames &names,
              const StatePatterns &patterns) {
  options_count count{};
  const world_limits limits = limits_of(opt->format);
  const bool absolute = opt->format == WORLD_PALETTE;
  count.min_depth = absolute ? INT32_MIN : 0;
  count.max_depth = absolute ? INT32_MAX : limits.height - 1;
  const std::vector<std::string> args(argv, argv + argc);
  for (size_t i : census_id_positions(args)) {
    int32_t id;
    if (!absolute && scan_int(argv[i], &id)) count.ids.push_back(id % limits.ids);
  }
  count.named = absolute;
  for (const auto &m : patterns.census) count.patterns.push_back(m.get());
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "-heights") == 0) count.heights = true;
    if (std::strcmp(argv[i], "-states") == 0) count.states = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "-mn") == 0) {
      if (absolute) {
        scan_int(argv[i + 1], &count.min_depth);
      } else {
        scan_reduced(argv[i + 1], limits.height, &count.min_depth);
      }
    }
    if (std::strcmp(argv[i], "-mx") == 0) {
      if (absolute) {
        scan_int(argv[i + 1], &count.max_depth);
      } else {
        scan_reduced(argv[i + 1], limits.height, &count.max_depth);
      }
    }
  }
  return count_world(argv[2], opt, &count, names);
}

// The directory of the last -backup, or null.
const char *backup_dir(int argc, char **argv) {
  const char *dir = nullptr;
  for (int i = 3; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-backup") == 0) dir = argv[++i];
  }
  return dir;
}

// Walks the world with an editing tool, keeping every file it replaces when
// -backup asks for it (a dry run replaces nothing and keeps nothing).  The
// backup is made only now, once the command line has been read whole.
int edit_world(int argc, char **argv, const std::string &command_line, pf_type pf, draws_type draws,
               options *opt, void *pf_opt) {
  const char *dir = backup_dir(argc, argv);
  if (dir == nullptr || (opt->set & OPT_DRY_RUN))
    return update_all_chunks(argv[2], pf, draws, opt, pf_opt);
  Backup backup;
  if (const Status created = backup.create(dir, argv[2], command_line); !created.ok()) {
    std::fprintf(stderr, "Could not create backup %s - %s\n", dir, created.reason().c_str());
    return 1;
  }
  return update_all_chunks(argv[2], pf, draws, opt, pf_opt, &backup);
}

// True when oregen's ore in a world of 1.13 and later has every figure of its
// deposits: the game's ores take those the command line leaves out from the
// ore generation of each chunk's version, any other ore needs them all.
// Says which are missing otherwise.
bool ore_has_figures(std::vector<std::string> args, const BlockPattern &ore) {
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  options_gen_ore given{};
  parse_oregen_options(static_cast<int>(argv.size()), argv.data(), &given, WORLD_PALETTE);
  const std::string missing = missing_deposit_options(given.set);
  if (missing.empty() || vanilla_deposits(ore.name(), kFirstDeepOresDataVersion)) return true;
  std::fprintf(stderr,
               "%s has no default deposits (only the game's ores have them): give %s for it "
               "(-r deposits per chunk, -s deposit size, -mn and -mx lowest and highest "
               "height)\n",
               ore.text().c_str(), missing.c_str());
  return false;
}

// One line for a block the run looked for and found in no chunk it looked into.
void say_matched_nothing(const std::string &what, bool named, const char *world) {
  std::fprintf(stderr, "%s matched no block; check the %s with 'chunkedit count %s'\n",
               what.c_str(), named ? "name" : "id", world);
}

// At the end of a run: the -e and -ne blocks, in the order given, that were
// looked for and never found.  Numeric ids are shown as numbers, as every
// other message shows them, also where a name was given.
void report_unmatched_filters(const options &opt, const char *world) {
  for (const auto &[option, head] : {std::pair{"-e", opt.includes}, {"-ne", opt.excludes}}) {
    std::vector<const data_list *> given;
    for (const data_list *n = head; n != nullptr; n = n->next) given.push_back(n);
    for (auto n = given.rbegin(); n != given.rend(); ++n) {
      if (!(*n)->looked_for.seen() || (*n)->found.seen()) continue;
      const bool named = (*n)->states != nullptr;
      say_matched_nothing(
          std::string(option) + " " + (named ? (*n)->states->text() : std::to_string((*n)->data)),
          named, world);
    }
  }
}

// At the end of a run of a tool that changes blocks to one state: how many
// chunks were left alone because their version lacks it.
void report_refused(const StateChange &change, const BlockPattern &state) {
  if (change.refused_chunks() == 0) return;
  std::fprintf(stderr, "%llu chunks were left alone: the game version that saved them has no %s\n",
               static_cast<unsigned long long>(change.refused_chunks()), state.text().c_str());
}

// oregen in a world of 1.13 and later: the ore by name, where it may go by
// name, and the figures the command line leaves out from the game's own ore
// generation of each chunk's version (ore_has_figures said it has them).
int run_palette_oregen(int argc, char **argv, const std::string &command_line, options *opt,
                       options_gen_ore *ore_opt, const StatePatterns &patterns) {
  parse_oregen_options(argc, argv, ore_opt, opt->format);
  OreHosts hosts(*patterns.ore, ore_opt->set, patterns.ore_hosts);
  ore_opt->hosts = &hosts;
  opt->set |= OPT_POPULATED_ONLY;
  const int status = edit_world(argc, argv, command_line, pf_gen_ore, gen_ore_draws, opt, ore_opt);
  report_refused(hosts, hosts.ore());
  return status;
}

// replace, then what it found nowhere and where NEW did not fit.
int run_replace(int argc, char **argv, const std::string &command_line, options *opt,
                options_replace *rep_opt, const PatternChange *change) {
  const int status = edit_world(argc, argv, command_line, pf_replace, replace_draws, opt, rep_opt);
  // A palette chunk is looked into entry by entry, and not at all when NEW
  // does not fit its version.
  const bool unmatched = change ? change->looked_for() && !change->found()
                                : rep_opt->looked_for.seen() && !rep_opt->found.seen();
  if (unmatched)
    say_matched_nothing(change ? change->old_blocks().text() : std::to_string(rep_opt->old_id),
                        change != nullptr, argv[2]);
  if (change) report_refused(*change, change->new_block());
  return status;
}

// Reads a tool's block ids and options, then walks the world.  command_line
// is the line as given, for the backup's manifest.  Returns the exit status.
int run_tool(const std::string &command, int argc, char **argv, const std::string &command_line,
             options *opt, options_gen_ore *ore_opt, options_replace *rep_opt,
             const BlockNames &names, const StatePatterns &patterns) {
  if (command == "count") return run_count(argc, argv, opt, names, patterns);
  if (patterns.change) {
    rep_opt->states = patterns.change.get();
    parse_replace_options(argc, argv, rep_opt, opt->format);
    return run_replace(argc, argv, command_line, opt, rep_opt, patterns.change.get());
  }
  if (patterns.ore) return run_palette_oregen(argc, argv, command_line, opt, ore_opt, patterns);
  const int32_t ids = limits_of(opt->format).ids;
  if (command == "oregen") {
    if (argc < 4 || !scan_int(argv[3], &ore_opt->ore_id)) {
      std::fputs("Ore ID has to be a number\n", stderr);
      return 1;
    }
    ore_opt->ore_id %= ids;
    parse_oregen_options(argc, argv, ore_opt, opt->format);
    apply_ore_defaults(ore_opt);
    if (opt->format != WORLD_CHUNK_FILES) opt->set |= OPT_POPULATED_ONLY;
    return edit_world(argc, argv, command_line, pf_gen_ore, gen_ore_draws, opt, ore_opt);
  }
  if (argc < 5 || !scan_int(argv[3], &rep_opt->old_id) || !scan_int(argv[4], &rep_opt->new_id)) {
    std::fputs("Block ID has to be a number\n", stderr);
    return 1;
  }
  rep_opt->old_id %= ids;
  rep_opt->new_id %= ids;
  parse_replace_options(argc, argv, rep_opt, opt->format);
  return run_replace(argc, argv, command_line, opt, rep_opt, nullptr);
}

// Takes the world's lock and stamps its session.lock for a run that writes,
// in a world of the given DataVersion (0 when not known).  Returns false after
// saying why the run cannot go on.  A world that does not exist is left to
// the walk to report.
bool lock_world(const char *world, int32_t data_version, WorldLock *lock) {
  Status locked = lock->acquire(world);
  if (locked.code() == StatusCode::kNotFound) return true;  // ENOENT, ENOTDIR
  if (locked.code() == StatusCode::kBusy) {
    switch (lock->holder()) {
      case LockHolder::kRecordLock:
        std::fprintf(stderr,
                     "%s is open in the game, or in another Java program (process %d locks its "
                     "session.lock); close the world or stop the server, then run chunkedit "
                     "again\n",
                     world, static_cast<int>(lock->holder_pid()));
        break;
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

// Puts a backup back into its world, under the world's lock.
int run_restore(const std::vector<std::string> &args) {
  if (args.size() < 4) {
    std::fputs("restore needs a backup directory and a world directory\n", stderr);
    return 1;
  }
  int32_t data_version;
  detect_world_format(args[3].c_str(), &data_version);
  WorldLock lock;
  if (!lock_world(args[3].c_str(), data_version, &lock)) return 1;
  return restore_backup(args[2], args[3]).ok() ? 0 : 1;
}

// Checks the command line, detects the world's format, turns block names into
// ids and runs the tool.
int run(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_usage(argv[0], stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("chunkedit %s\n", CHUNKEDIT_VERSION);
    return 0;
  }
  if (argc < 3) {
    print_usage(argv[0]);
    return 1;
  }
  const std::string command = tool_word(argv[1]);
  if (command != "oregen" && command != "replace" && command != "count" && command != "restore") {
    std::fprintf(stderr, "Unknown tool %s\n", argv[1]);
    print_usage(argv[0]);
    return 1;
  }
  std::vector<std::string> args(argv, argv + argc);
  if (!check_arguments(command, args)) return 1;
  if (command == "restore") return run_restore(args);
  std::string command_line = chunkedit::basename(argv[0]);
  for (int i = 1; i < argc; ++i) command_line += std::string(" ") + argv[i];
  if (const std::string why = why_not_a_world(argv[2]); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  int32_t data_version;
  const world_format format = detect_world_format(argv[2], &data_version);
  if (data_version > kLastNumericIdsDataVersion && data_version < kFirstPaletteDataVersion) {
    std::fprintf(stderr,
                 "%s was saved by a snapshot of 1.13 (DataVersion %d), whose chunks chunkedit "
                 "cannot read; open it in 1.13 or later once, then edit it\n",
                 argv[2], data_version);
    return 1;
  }
  BlockNames names;
  StatePatterns patterns;
  if (format == WORLD_PALETTE) {
    if (!read_state_patterns(command, args, data_version, read_mod_block_names(argv[2]), &patterns))
      return 1;
    if (patterns.ore && !ore_has_figures(args, *patterns.ore)) return 1;
    if (data_version == 0) {
      const std::string newest(
          BlockStateTable::for_data_version(BlockStateTable::newest_data_version())
              ->game_version());
      std::fprintf(stderr,
                   "%s has no level.dat that can be read, so the world's game version is "
                   "unknown: each chunk is read by its own DataVersion, and block names are "
                   "checked against those of %s\n",
                   argv[2], newest.c_str());
    }
    if (BlockStateTable::newer_than_every_table(data_version)) {
      const BlockStateTable *newest =
          BlockStateTable::for_data_version(BlockStateTable::newest_data_version());
      std::fprintf(stderr,
                   "%s was saved by a game version newer than chunkedit knows (DataVersion %d; "
                   "the newest known is %s, %d): its blocks are judged by the names, "
                   "properties and light of %s, and blocks that version lacks are taken as "
                   "given, as a mod's\n",
                   argv[2], data_version, std::string(newest->game_version()).c_str(),
                   newest->data_version(), std::string(newest->game_version()).c_str());
    }
  } else {
    names.load(argv[2]);
    if (!resolve_block_names(command, names, &args)) return 1;
  }
  std::vector<char *> resolved;
  for (std::string &a : args) resolved.push_back(a.data());
  resolved.push_back(nullptr);
  argv = resolved.data();

  // Zeroed records: a target without preset whose value cannot be read is 0.
  options opt{};
  options_gen_ore ore_opt{};
  options_replace rep_opt{};
  parse_options(argc, argv, &opt);
  add_state_filters(args, patterns, &opt);
  opt.format = format;
  opt.data_version = data_version;
  WorldLock lock;
  if (command != "count" && !(opt.set & OPT_DRY_RUN) && !lock_world(argv[2], data_version, &lock)) {
    free_data_list(opt.includes);
    free_data_list(opt.excludes);
    return 1;
  }
  random_seed((opt.set & OPT_SEED) ? opt.seed : static_cast<uint32_t>(std::time(nullptr)));
  const int status =
      run_tool(command, argc, argv, command_line, &opt, &ore_opt, &rep_opt, names, patterns);
  report_unmatched_filters(opt, argv[2]);
  free_data_list(opt.includes);
  free_data_list(opt.excludes);
  free_data_list(ore_opt.override);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  // Each chunk's inflated document and the arrays of its tree take over a
  // hundred kilobytes, and each region file's image some megabytes, all freed
  // when done.  Keep freed memory for the next rather than handing it back to
  // the system and faulting it in again, which costs a run over chunk files
  // more than a tenth of its time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  report_owner_changes();
  return run(argc, argv);
}
#endif  // CHUNKEDIT_NO_ENTRY_POINT

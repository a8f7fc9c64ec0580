/*
 * Holds the table of options and the functions that judge and read their texts. The parse asks
 * find_option for a row, passes the values to check_value and, for blocks, to check_block_id, and
 * then calls the row's store function, which reads the text again and writes it into the
 * CommandLine. The checks share read_integer, while the store functions use the scan functions,
 * which accept a number followed by other text. Values should therefore be checked before they are
 * stored; the arguments before the options are the exception, and a text without a number there
 * leaves its field as it was.
 */
#include "cli/option_table.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli/command_line.h"
#include "cli/messages.h"
#include "nbt/nbt.h"

namespace {

// "%lu" of a 64-bit system, keeping the low 32 bits of the value.  64 bits on
// every system (a long has 32 on Windows), so that a -seed beyond 32 bits
// seeds the same draws everywhere.
bool scan_unsigned(const char *text, uint32_t *out) {
  // strtoull takes a sign and wraps a negative number, so "-1" gives 4294967295 after the cut to
  // 32 bits, and "4294967297" gives 1.
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // No digits were read: *out keeps its earlier value, which in a fresh CommandLine is 0.
  if (end == text) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// "%f" into a 32-bit float.
bool scan_float(const char *text, float *out) {
  // Same contract as scan_unsigned: *out is written only when a number was found, and text after
  // the number is ignored.
  char *end = nullptr;
  float v = std::strtof(text, &end);
  if (end == text) return false;
  *out = v;
  return true;
}

// Reads "%d" into *target and reduces it by the truncating remainder by n.
void scan_reduced(const char *text, int32_t n, int32_t *target) {
  // For n = 64, "70" gives 6 and "-70" gives -6: the sign survives, so the result lies between -(n
  // - 1) and n - 1. Without a number *target is neither written nor reduced.
  if (scan_int(text, target)) *target %= n;
}

// Records the value's own place, i + 1, not that of the option, so that sorting by position puts
// it among the other block arguments. Only the pointer into argv is kept, so argv has to outlive
// the line. The caller must have made sure that argv[i + 1] exists.
void add_block(CommandLine *line, char *const *argv, int i, BlockRole role) {
  line->blocks.push_back({i + 1, argv[i + 1], role});
}

// How much of a text reads as a decimal integer: all of it, only its start,
// or nothing.
enum class Reading { kWhole, kStart, kNone };

// "12" is kWhole, "56.5" is kStart with the value 56, and "abc" or an empty text is kNone with the
// value 0. A number beyond 64 bits saturates and still counts as kWhole, so range checks have to
// look at *value. *value is written in every case.
Reading read_integer(const std::string &text, long long *value = nullptr) {
  char *end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (value != nullptr) *value = v;
  if (end == text.c_str()) return Reading::kNone;
  return *end == '\0' ? Reading::kWhole : Reading::kStart;
}

// The options for changed blocks and written chunks (-d, -z, -backup) use this mask, which leaves
// count out.
constexpr unsigned kEditTools = kOregenTool | kReplaceTool;
// Rows with this mask serve three tools through one store function, so they write to shared fields
// such as opt or fill the records of more than one tool.
constexpr unsigned kWalkingTools = kOregenTool | kReplaceTool | kCountTool;

using CL = CommandLine;
using S = UsageSection;

// The usage prints the rows of each section in this order.
constexpr OptionRow kOptionRows[] = {
    {"-r", "<num>", 1, ValueKind::kInt, kOregenTool, S::kOregen,
     "Number of rounds ore is generated per chunk",
     [](CL *l, char *const *v, int i) {
       // The bit records that the option was given, so that a given 0 can be told from a field
       // nobody set. The other rows that set a bit do it for the same reason.
       l->ore.set |= OPT_ROUNDS;
       scan_int(v[i + 1], &l->ore.rounds);
     }},
    {"-mn", "<num>", 1, ValueKind::kInt, kOregenTool, S::kOregen,
     "Minimum depth ore is generated (0-127, 0-255 in Anvil,\n"
     "the world's own range in 1.13 and later)",
     [](CL *l, char *const *v, int i) {
       // The height stays text because its reduction depends on the world's format; apply_heights
       // reads it later. Repeating the option replaces the pointer, so the last one counts.
       l->ore.set |= OPT_MIN_DEPTH;
       l->min_height = v[i + 1];
     }},
    {"-mx", "<num>", 1, ValueKind::kInt, kOregenTool, S::kOregen,
     "Maximum depth ore is generated (0-127, 0-255 in Anvil,\n"
     "the world's own range in 1.13 and later)",
     [](CL *l, char *const *v, int i) {
       l->ore.set |= OPT_MAX_DEPTH;
       l->max_height = v[i + 1];
     }},
    {"-s", "<num>", 1, ValueKind::kInt, kOregenTool, S::kOregen,
     "Size of ore deposit (0-63) -- Defaults:\n"
     "Coal = 16, Iron/Gold = 8, Redstone/Diamond/Lapis = 7",
     [](CL *l, char *const *v, int i) {
       // The size is reduced by 64, so "-s 64" stores 0 with OPT_SIZE set, and "-s 70" stores 6.
       l->ore.set |= OPT_SIZE;
       scan_reduced(v[i + 1], 64, &l->ore.size);
     }},
    {"-shape", "<shape>", 1, ValueKind::kDirectory, kOregenTool, S::kOregen,
     "game: the deposits of the game of each chunk's version\n"
     "(default in 1.13 and later); streak: the classic streak",
     [](CL *l, char *const *v, int i) { l->shape = v[i + 1]; }},
    {"-oo", "", 0, ValueKind::kNone, kOregenTool, S::kOregen,
     "Take precedence over all existing ores",
     [](CL *l, char *const *, int) { l->ore.set |= OPT_OVER_ORES; }},
    {"-ob", "", 0, ValueKind::kNone, kOregenTool, S::kOregen,
     "Take precedence over all existing blocks (excluding air)",
     [](CL *l, char *const *, int) { l->ore.set |= OPT_OVER_SOLID; }},
    {"-oa", "", 0, ValueKind::kNone, kOregenTool, S::kOregen,
     "Take precedence over all existing blocks (including air)",
     [](CL *l, char *const *, int) { l->ore.set |= OPT_OVER_ALL; }},
    {"-oi", "<id>", 1, ValueKind::kBlock, kOregenTool, S::kOregen,
     "Take precedence over a specific block type",
     [](CL *l, char *const *v, int i) { add_block(l, v, i, BlockRole::kHost); }},
    {"-feature", "<path>", 1, ValueKind::kDirectory, kOregenTool, S::kOregen,
     "In place of the ore: a mod's ore from its worldgen files: a placed\n"
     "feature's .json, a folder holding data/, or a mod's .jar (1.18 and later)",
     [](CL *l, char *const *v, int i) { l->feature_path = v[i + 1]; }},
    {"-configured", "<file>", 1, ValueKind::kDirectory, kOregenTool, S::kOregen,
     "The configured feature of a -feature .json, when not beside it",
     [](CL *l, char *const *v, int i) { l->configured_path = v[i + 1]; }},
    {"-pass-modifier", "<type>", 1, ValueKind::kDirectory, kOregenTool, S::kOregen,
     "Let a mod's placement modifier that cannot be evaluated offline\n"
     "(such as create:config_filter) keep every position",
     [](CL *l, char *const *v, int i) { l->passed_modifiers.emplace_back(v[i + 1]); }},

    {"-mn", "<num>", 1, ValueKind::kInt, kReplaceTool, S::kReplace,
     "Minimum depth blocks are replaced (0-127, 0-255 in Anvil,\n"
     "the world's own range in 1.13 and later)",
     [](CL *l, char *const *v, int i) {
       // The text goes to the same min_height that oregen's and count's rows fill; only the bit
       // goes to the record of replace. count's rows set no bit, as its range is taken from
       // apply_heights alone.
       l->replace.set |= OPT_MIN_DEPTH;
       l->min_height = v[i + 1];
     }},
    {"-mx", "<num>", 1, ValueKind::kInt, kReplaceTool, S::kReplace,
     "Maximum height blocks are replaced (0-127, 0-255 in Anvil,\n"
     "the world's own range in 1.13 and later)",
     [](CL *l, char *const *v, int i) {
       l->replace.set |= OPT_MAX_DEPTH;
       l->max_height = v[i + 1];
     }},
    {"-p", "<num>", 1, ValueKind::kProbability, kReplaceTool, S::kReplace,
     "Probability that an individual block is replaced (0.0-1.0)",
     [](CL *l, char *const *v, int i) {
       // check_value has already held the value to 0 to 1 when the option stands after the tool's
       // own arguments; nothing is clamped here.
       l->replace.set |= OPT_PROBABILITY;
       scan_float(v[i + 1], &l->replace.p);
     }},
    {"-map", "<file>", 1, ValueKind::kFile, kReplaceTool, S::kReplace,
     "In place of the two blocks: every rule of file (- for standard\n"
     "input), one 'OLD NEW' or 'OLD -> NEW' a line, in one pass;\n"
     "the first rule whose OLD matches decides",
     [](CL *l, char *const *v, int i) { l->map_file = v[i + 1]; }},

    {"-mn", "<num>", 1, ValueKind::kInt, kCountTool, S::kCount,
     "Minimum height of the blocks counted",
     [](CL *l, char *const *v, int i) { l->min_height = v[i + 1]; }},
    {"-mx", "<num>", 1, ValueKind::kInt, kCountTool, S::kCount,
     "Maximum height of the blocks counted",
     [](CL *l, char *const *v, int i) { l->max_height = v[i + 1]; }},
    {"-heights", "", 0, ValueKind::kNone, kCountTool, S::kCount,
     "Blocks of each id given per band of 8 heights",
     [](CL *l, char *const *, int) { l->count.heights = true; }},
    {"-states", "", 0, ValueKind::kNone, kCountTool, S::kCount,
     "One row per block state (before 1.13: per id and data value)",
     [](CL *l, char *const *, int) { l->count.states = true; }},
    {"-map-skeleton", "", 0, ValueKind::kNone, kCountTool, S::kCount,
     "Write a map for 'replace -map' instead: a rule with NEW left\n"
     "empty for each block name or id (with -states, state or\n"
     "id:data) counted",
     [](CL *l, char *const *, int) { l->count.skeleton = true; }},

    {"-mb", "<time>", 1, ValueKind::kTime, kWalkingTools, S::kCommon,
     "Only update chunks modified before time (as unix timestamp)",
     [](CL *l, char *const *v, int i) {
       l->opt.set |= OPT_TIME_FILTER;
       scan_unsigned(v[i + 1], &l->opt.m_time);
     }},
    {"-ma", "<time>", 1, ValueKind::kTime, kWalkingTools, S::kCommon,
     "Only update chunks modified after time (as unix timestamp)",
     [](CL *l, char *const *v, int i) {
       // OPT_MODIFIED_AFTER is what sets -ma apart from -mb. Both write the same m_time, so a
       // command line carries one time, the last given.
       l->opt.set |= OPT_TIME_FILTER | OPT_MODIFIED_AFTER;
       scan_unsigned(v[i + 1], &l->opt.m_time);
     }},
    {"-bb", "<x1> <y1> <x2> <y2>", 4, ValueKind::kInt, kWalkingTools, S::kCommon,
     "Only update chunks with coordinates bounded by the rectangle\n"
     "by (x1, y1) and (x2, y2), given as decimal chunk coordinates",
     [](CL *l, char *const *v, int i) {
       options &o = l->opt;
       o.set |= OPT_RECTANGLE;
       scan_int(v[i + 1], &o.x1);
       scan_int(v[i + 2], &o.y1);
       scan_int(v[i + 3], &o.x2);
       scan_int(v[i + 4], &o.y2);
       // Any two opposite corners will do: "-bb 5 -2 1 3" is stored as x 1 to 5 and y -2 to 3.
       // Code that reads the rectangle can rely on x1 <= x2 and y1 <= y2.
       if (o.x1 > o.x2) std::swap(o.x1, o.x2);
       if (o.y1 > o.y2) std::swap(o.y1, o.y2);
     }},
    {"-e", "<id>", 1, ValueKind::kBlock, kWalkingTools, S::kCommon,
     "Only update chunks that contain blocks of the given id",
     [](CL *l, char *const *v, int i) { add_block(l, v, i, BlockRole::kInclude); }},
    {"-ne", "<id>", 1, ValueKind::kBlock, kWalkingTools, S::kCommon,
     "Only update chunks that don't contain blocks of the given id",
     [](CL *l, char *const *v, int i) { add_block(l, v, i, BlockRole::kExclude); }},
    {"-d", "<num>", 1, ValueKind::kInt, kEditTools, S::kCommon,
     "Set block-specific data values (0-15)",
     [](CL *l, char *const *v, int i) {
       // One row serves both editing tools, so the value goes to both records and each tool finds
       // it in its own. It is reduced by 16: "-d 17" stores 1.
       l->ore.set |= OPT_DATA;
       scan_reduced(v[i + 1], 16, &l->ore.data);
       l->replace.set |= OPT_DATA;
       scan_reduced(v[i + 1], 16, &l->replace.data);
     }},
    {"-v", "", 0, ValueKind::kNone, kWalkingTools, S::kCommon, "Verbose output",
     [](CL *l, char *const *, int) { l->opt.set |= OPT_VERBOSE; }},
    {"-vv", "", 0, ValueKind::kNone, kWalkingTools, S::kCommon, "Very verbose output",
     [](CL *l, char *const *, int) { l->opt.set |= OPT_VERBOSE | OPT_VERY_VERBOSE; }},
    {"-seed", "<num>", 1, ValueKind::kSeed, kWalkingTools, S::kCommon,
     "Seed the random number generator (default: current time)",
     [](CL *l, char *const *v, int i) {
       // The bit tells a given seed of 0 from no seed. Only the low 32 bits are kept, so seeds
       // that differ by a multiple of 2^32 are the same seed.
       l->opt.set |= OPT_SEED;
       scan_unsigned(v[i + 1], &l->opt.seed);
     }},
    {"-j", "<num>", 1, ValueKind::kInt, kWalkingTools, S::kCommon,
     "Number of threads (default: number of processors)",
     [](CL *l, char *const *v, int i) {
       // "-j 0" and "-j -4" both become one thread. The bit is set as well, so the default is not
       // meant to replace the 1.
       l->opt.set |= OPT_JOBS;
       if (scan_int(v[i + 1], &l->opt.jobs) && l->opt.jobs < 1) l->opt.jobs = 1;
     }},
    {"-n", "", 0, ValueKind::kNone, kWalkingTools, S::kCommon,
     "Dry run: do everything but writing, then print a summary",
     [](CL *l, char *const *, int) { l->opt.set |= OPT_DRY_RUN; }},
    {"-z", "<num>", 1, ValueKind::kLevel, kEditTools, S::kCommon,
     "Compression level of the chunks written, 1 (fastest) to 12\n"
     "(smallest); default 6, the game's",
     [](CL *l, char *const *v, int i) { scan_int(v[i + 1], &l->compression_level); }},
    {"-backup", "<dir>", 1, ValueKind::kDirectory, kEditTools, S::kCommon,
     "Keep the old content of every file replaced under dir, for\n"
     "'restore' (dir must be new or empty)",
     [](CL *l, char *const *v, int i) {
       if (i >= 3) l->backup_dir = v[i + 1];  // the world itself is never read as -backup
     }},
};

}  // namespace

// The table has static storage, so the span and the strings in its rows stay valid for the whole
// run.
std::span<const OptionRow> option_rows() {
  return kOptionRows;
}

// A name can have several rows: for count, -mn passes over the rows of oregen and replace and
// returns count's own. With tool_bit 0 no row can match the mask, so the first row of that name is
// the answer.
const OptionRow *find_option(const std::string &name, unsigned tool_bit) {
  const OptionRow *first = nullptr;
  for (const OptionRow &row : kOptionRows) {
    if (name != row.name) continue;
    if (row.tools & tool_bit) return &row;
    // Remembered for options of other tools: "-r 5" given to count still yields a row, so its
    // value can be checked and skipped instead of being taken for a stray argument.
    if (first == nullptr) first = &row;
  }
  return first;
}

BlockAndData split_data_value(const std::string &text) {
  // The last colon is used because a name may hold one for its namespace: "minecraft:log:2" splits
  // into "minecraft:log" and 2.
  const size_t colon = text.rfind(':');
  // These cases stay whole: no colon, nothing before or after it (":5", "stone:"), a bracket, or
  // anything but digits behind it, as in "minecraft:stone".
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
      text.find('[') != std::string::npos ||
      text.find_first_not_of("0123456789", colon + 1) != std::string::npos)
    return {text, std::nullopt};
  long long data = 0;
  // Stops as soon as the value passes 15, so a long row of digits cannot overflow. "1:15" goes 1,
  // 15; "1:99999" goes 9, 99 and stops, and the min below makes it 16.
  for (size_t i = colon + 1; i < text.size() && data <= 15; ++i) data = data * 10 + (text[i] - '0');
  return {text.substr(0, colon), static_cast<int32_t>(std::min(data, 16LL))};
}

bool could_be_name(const std::string &text) {
  if (text.empty() || text[0] == '-') return false;
  bool letter = false;
  for (char c : text) {
    // The cast is needed because isspace and isalpha are undefined for negative values other than
    // EOF, which a plain char can hold for bytes above 127.
    if (std::isspace(static_cast<unsigned char>(c))) return false;
    // A letter does not end the loop, since white space further on must still refuse the text.
    // "1:1" has no letter and so is no name.
    letter |= std::isalpha(static_cast<unsigned char>(c)) != 0;
  }
  return letter;
}

// Says nothing about range: a number too large for 32 or even 64 bits is whole too, and scan_int
// would saturate it.
bool is_whole_number(const std::string &text) {
  return read_integer(text) == Reading::kWhole;
}

bool scan_int(const char *text, int32_t *out) {
  char *end = nullptr;
  // Read in 64 bits first, so that the clamping below can see values outside 32 bits: "3000000000"
  // becomes 2147483647. strtoll itself saturates beyond 64 bits, which ends at the same limits.
  long long v = std::strtoll(text, &end, 10);
  if (end == text) return false;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *out = static_cast<int32_t>(v);
  return true;
}

Status check_block_id(const std::string &text, const char *role, const char *option) {
  // Only a number with more behind it needs a closer look. Whole numbers pass, and so does a text
  // without a leading number, even an empty one; check_value judges those for options.
  if (read_integer(text) != Reading::kStart) return Status();
  const size_t id_start = text.find_first_of("0123456789");
  // The first run of digits ends here; starting from the first digit skips a sign or white space
  // before it.
  const size_t id_end = text.find_first_not_of("0123456789", id_start);
  const size_t colon = text.find(':');
  // A colon that does not directly follow the digits means a namespace such as "2x": in "2x:block"
  // the digits end at 1 and the colon is at 2. "1:x" has both at 1 and goes on to be refused, as
  // does "10abc", which has no colon.
  if (colon != std::string::npos && colon != id_end) return Status();
  // ID:DATA, whose data value take_block_ids checks once the world is known.
  if (colon != std::string::npos && colon + 1 < text.size() &&
      text.find_first_not_of("0123456789", colon + 1) == std::string::npos)
    return Status();
  const char *of = option != nullptr ? " of option " : "";
  // An empty text replaces null because %s must not be given a null pointer. The message then
  // reads "Ore ID 10abc has to be ..." without an option, or "Block ID 10abc of option -e has to
  // be ..." with one.
  if (option == nullptr) option = "";
  return invalid(printed("%s %s%s%s has to be a whole number or a block name", role, text.c_str(),
                         of, option));
}

Status check_value(const std::string &text, ValueKind kind, const char *option) {
  long long integer;
  // read_integer sets integer even when it finds no number, so the cases below never read it
  // unset.
  const Reading reading = read_integer(text, &integer);
  // Doubles as the verdict: it stays null when the value is fine, otherwise it holds the words
  // that complete "Option -x needs ...".
  const char *need = nullptr;
  switch (kind) {
    case ValueKind::kNone:
      break;
    // Range is not judged: a number beyond 32 bits passes and is saturated by scan_int, or cut to
    // its low 32 bits for a seed.
    case ValueKind::kInt:
    case ValueKind::kSeed:
      need = reading == Reading::kNone    ? "a number"
             : reading == Reading::kStart ? "a whole number"
                                          : nullptr;
      break;
    case ValueKind::kTime:
      if (reading == Reading::kNone) {
        // The limits are inclusive: 4294967295 passes and 4294967296 is refused. Longer numbers
        // saturate at the 64-bit maximum and so are refused as well.
        need = "a number";
      } else if (reading == Reading::kStart || integer < 0 || integer > UINT32_MAX) {
        need = "a whole number of seconds since 1970";
      }
      break;
    case ValueKind::kProbability: {
      // Beyond 1 or with a '%', the user meant a percentage.
      char *end = nullptr;
      // strtof also reads "nan", for which every comparison is false; the range test is written as
      // a negation so that it refuses it. "50%" fails because of the text left after the number,
      // "1.5" because of the range.
      const float p = std::strtof(text.c_str(), &end);
      if (end == text.c_str()) {
        need = "a number";
      } else if (*end != '\0' || !(p >= 0 && p <= 1)) {
        need = "a probability between 0 and 1";
      }
      break;
    }
    case ValueKind::kLevel:
      if (reading == Reading::kNone) {
        need = "a number";
      } else if (reading == Reading::kStart || integer < NBT_MIN_COMPRESSION_LEVEL ||
                 integer > NBT_MAX_COMPRESSION_LEVEL) {
        need = "a compression level from 1 to 12";
      }
      break;
    // A text that merely starts with a number passes here, so callers have to run check_block_id
    // as well.
    case ValueKind::kBlock:
      if (reading == Reading::kNone && !could_be_name(text)) need = "a block id or name";
      break;
    case ValueKind::kFile:
      // A lone "-" passes as standard input, while "-v" is refused as a forgotten value.
      if (text.empty() || (text[0] == '-' && text != "-")) need = "a file (- for standard input)";
      break;
    // Rows whose values are paths, shapes or modifier types use this kind too, so only the form of
    // the text is judged and nothing is looked up on disk.
    case ValueKind::kDirectory:
      // A text that looks like an option is one the user forgot the value
      // before; a directory of that name can be written "./-v".
      if (text.empty() || text[0] == '-') need = "a directory";
      break;
  }
  if (need == nullptr) return Status();
  return invalid(printed("Option %s needs %s, not %s", option, need, text.c_str()));
}

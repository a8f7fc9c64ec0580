/*
 * Builds the help text from two sources: fixed paragraphs kept here as string literals, and option
 * lists drawn from the rows that option_rows() returns. print_usage fixes the order of the
 * sections and calls print_options once for each tool that has options, then once for the common
 * ones. An option added to the table under one of those sections therefore shows up without a
 * change here, while a new tool needs its own lines in print_usage.
 */
#include "cli/usage.h"

#include <cstring>
#include <string>

#include "cli/option_table.h"

namespace chunkedit {

// Scans back from the terminating null, so a path that ends in a separator gives an empty string:
// "bin/chunkedit" yields "chunkedit", "bin/" yields "". The result points into path and is valid
// only as long as path is.
const char *basename(const char *path) {
  const char *p = path + std::strlen(path);
  while (p != path && p[-1] != '/' && p[-1] != '\\') --p;
  return p;
}

}  // namespace chunkedit

namespace {

// The options of section, one item each: the option and its values in a
// column 12 wide (a longer one on a line of its own), then ": " and what it
// does; its further lines start under that text.
void print_options(UsageSection section, FILE *out) {
  // The common options stand directly under their heading; a tool's options sit one level deeper,
  // below its own "Options:" line.
  const int indent = section == UsageSection::kCommon ? 4 : 8;
  constexpr int kColumn = 12;
  for (const OptionRow &row : option_rows()) {
    if (row.section != section) continue;
    std::string syntax = row.name;
    // An option without a value has an empty placeholder, not a null one, since its first
    // character is read here.
    if (row.placeholder[0] != '\0') syntax += std::string(" ") + row.placeholder;
    // The test is strict so that at least one space stays before the colon: 11 characters still
    // fit, 12 already take a line of their own.
    if (static_cast<int>(syntax.size()) < kColumn) {
      std::fprintf(out, "%*s%-*s: ", indent, "", kColumn, syntax.c_str());
    } else {
      // The empty string padded to indent + kColumn puts the colon where the short form has it,
      // after 20 spaces for a tool's option.
      std::fprintf(out, "%*s%s\n%*s: ", indent, "", syntax.c_str(), indent + kColumn, "");
    }
    for (const char *text = row.usage;;) {
      const char *end = std::strchr(text, '\n');
      if (end == nullptr) {
        std::fprintf(out, "%s\n", text);
        break;
      }
      // The extra 2 is the width of ": ", so further lines of a tool's option start after 8 + 12 +
      // 2 = 22 spaces. The precision stops the output at the newline, as the piece has no null of
      // its own.
      std::fprintf(out, "%.*s\n%*s", static_cast<int>(end - text), text, indent + kColumn + 2, "");
      text = end + 1;
    }
  }
}

}  // namespace

void print_usage(const char *name, FILE *out) {
  const char *prog = name != nullptr ? chunkedit::basename(name) : "chunkedit";
  std::fprintf(out, "Usage: %s <tool> <world dir> [options]\n", prog);
  std::fputs(
      "Available tools:\n"
      "    oregen      : Generate new ore deposits\n"
      "    replace     : Replace one block type with another\n"
      "    count       : Count the blocks of each type (changes nothing)\n"
      "    restore     : Put back the files a run kept with -backup\n\n"
      "Usage and options for 'oregen':\n",
      out);
  std::fprintf(out, "    %s oregen <world_dir> <ore_id> [options]\n\n", prog);
  std::fputs(
      "    Ore IDs:\n"
      "        16 = Coal, 15 = Iron, 14 = Gold, 73 = Redstone, 56 = Diamond, 21 = Lapis\n"
      "    Options:\n",
      out);
  print_options(UsageSection::kOregen, out);
  std::fputs("\nUsage and options for 'replace':\n", out);
  std::fprintf(out, "    %s replace <world_dir> <block_id_1> <block_id_2> [options]\n\n", prog);
  std::fputs("    Options:\n", out);
  print_options(UsageSection::kReplace, out);
  std::fputs("\nUsage and options for 'count':\n", out);
  std::fprintf(out, "    %s count <world_dir> [<block_id>...] [options]\n\n", prog);
  std::fputs("    Options:\n", out);
  print_options(UsageSection::kCount, out);
  std::fputs("\nUsage for 'restore':\n", out);
  std::fprintf(out, "    %s restore <backup_dir> <world_dir>\n\n", prog);
  std::fputs("Common Options:\n", out);
  print_options(UsageSection::kCommon, out);
  std::fputs(
      "\nBlock ids may also be given as names: minecraft:coal_ore, or coal_ore.\n"
      "Worlds of 1.13 and later take block patterns instead of ids (no -d):\n"
      "    stone                      : minecraft:stone in any state\n"
      "    minecraft:oak_log[axis=y]  : the states with these properties\n"
      "    somemod:*                  : every block of a namespace (not as the new block)\n"
      "    *_ore, *:deepslate_*       : a glob, * any run of characters (not as the new block)\n"
      "The new block of replace is one state; properties it does not give are kept from\n"
      "the old block where the new one has them.  -mn and -mx are absolute heights.\n"
      "oregen's ore is one state there too (copper_ore, somemod:tin_ore); the game's ores\n"
      "take the figures of each chunk's version, others need -r, -s, -mn and -mx.\n",
      out);
}

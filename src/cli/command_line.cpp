/*
 * Turns argv into a CommandLine in one walk: each argument is looked up with find_option, checked
 * together with its values, and handed to its row's store function when the tool takes that
 * option. Block arguments are only collected with their positions and heights only kept as text,
 * because their meaning depends on the world's format. Once that format is known, apply_heights
 * turns the height texts into the ranges of the three tool records. The first fault ends the parse
 * and leaves *line partly filled.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "cli/messages.h"
#include "cli/option_table.h"
#include "cli/usage.h"

// Copying is deleted in the header, so no second CommandLine can free the same lists.
CommandLine::~CommandLine() {
  free_data_list(opt.includes);
  free_data_list(opt.excludes);
  free_data_list(ore.override);
}

namespace {

// format must hold exactly one %s. The leading :: picks the one-argument form of messages.h, which
// this overload hides inside the namespace.
Status invalid(const char *format, const std::string &text) {
  return ::invalid(printed(format, text.c_str()));
}

// Checks the option argv[i] (its row, null when it is no option) with all
// its values.  An argument that is no option is checked as a block id of
// count's list and kept in line->blocks, else it is a fault.
Status check_argument(int argc, char **argv, int i, const ToolRow &tool, const OptionRow *row,
                      CommandLine *line) {
  const std::string arg = argv[i];
  if (row == nullptr) {
    // The census takes any number of ids; a negative one is an id too.
    if (tool.takes_block_list && check_value(arg, ValueKind::kBlock, "").ok()) {
      line->blocks.push_back({i, argv[i], BlockRole::kCensus});
      return check_block_id(arg, "Block ID");
    }
    int32_t number;
    // "-x" is reported as an unknown option, but "-5" reads as a number and is reported as an
    // unexpected argument.
    if (arg[0] == '-' && !scan_int(arg.c_str(), &number)) return invalid("Unknown option %s", arg);
    return invalid("Unexpected argument %s", arg);
  }
  for (int v = 1; v <= row->values; ++v) {
    if (i + v >= argc)
      return invalid(row->values == 1 ? "Option %s needs a value" : "Option %s needs 4 values",
                     arg);
    const std::string value = argv[i + v];
    if (Status s = check_value(value, row->kind, argv[i]); !s.ok()) return s;
    // check_value lets "10abc" through as a block because it starts with a number; check_block_id
    // is what refuses it.
    if (row->kind == ValueKind::kBlock) {
      if (Status s = check_block_id(value, "Block ID", argv[i]); !s.ok()) return s;
    }
  }
  return Status();
}

}  // namespace

Status parse_command_line(int argc, char **argv, const ToolRow &tool, CommandLine *line) {
  line->tool = &tool;
  const bool by_map = tool.bit == kReplaceTool && argc > 3 && std::strcmp(argv[3], "-map") == 0;
  const bool by_feature =
      tool.bit == kOregenTool && argc > 3 && std::strcmp(argv[3], "-feature") == 0;
  // Index of the first argument treated strictly as an option. With two own arguments it is 5;
  // with -map or -feature at argv[3] it is 3, so that option goes through the normal checks below.
  const int own = 3 + (by_map || by_feature ? 0 : tool.own_arguments);
  for (int i = 2; i < own && i < argc; ++i) line->positional.push_back(argv[i]);
  line->text = chunkedit::basename(argv[0]);
  for (int i = 1; i < argc; ++i) line->text += std::string(" ") + argv[i];
  if (tool.id_role != nullptr) {
    for (int i = 3; i < own && i < argc; ++i) {
      // A -map at argv[3] makes own 3 and skips this loop, so one found here stands in a later
      // slot, as in "replace WORLD 1 -map".
      if (tool.bit == kReplaceTool && std::strcmp(argv[i], "-map") == 0)
        return invalid("%s takes the place of the two blocks: give replace WORLD -map FILE",
                       argv[i]);
      if (Status s = check_block_id(argv[i], tool.id_role); !s.ok()) return s;
      line->blocks.push_back({i, argv[i], tool.own_roles[i - 3]});
    }
  }
  for (int i = 0; i < argc; ++i) {
    // From 3 on, so that a world named -d does not count.
    if (i >= 3 && std::strcmp(argv[i], "-d") == 0) line->gives_data_values = true;
    const OptionRow *row = find_option(argv[i], tool.bit);
    if (i < own) {
      // The arguments before the options are read as options too, as they
      // always were (a world called -v runs verbose), but not checked as such.
      if (row != nullptr && i + row->values < argc && (row->tools & tool.bit))
        row->store(line, argv, i);
      continue;
    }
    if (Status s = check_argument(argc, argv, i, tool, row, line); !s.ok()) return s;
    if (row == nullptr) continue;  // a block id of count's list
    if (std::strcmp(row->name, "-map") == 0 && (row->tools & tool.bit) && !by_map)
      return invalid("%s takes the place of the two blocks: give replace WORLD -map FILE", argv[i]);
    if (std::strcmp(row->name, "-feature") == 0 && (row->tools & tool.bit) && !by_feature)
      return invalid("%s takes the place of the ore: give oregen WORLD -feature PATH", argv[i]);
    if (row->tools & tool.bit) row->store(line, argv, i);
    // Steps over the values, so that the -5 of "-e -5" is not taken for an argument of its own.
    i += row->values;
  }
  // The tool's own ids were added before the options, so the order has to be restored. With the
  // own arguments "-e 5", the 5 is recorded both as an own block and as the value of -e; the role
  // then decides between the equal positions.
  std::stable_sort(line->blocks.begin(), line->blocks.end(),
                   [](const BlockArgument &a, const BlockArgument &b) {
                     return a.position != b.position ? a.position < b.position : a.role < b.role;
                   });
  return Status();
}

std::optional<int32_t> reduce_height(const char *text, world_format format) {
  int32_t height;
  if (text == nullptr || !scan_int(text, &height)) return std::nullopt;
  // With a height of 128, 130 becomes 2 and -5 stays -5.
  return format == WORLD_PALETTE ? height : height % limits_of(format).height;
}

void apply_heights(world_format format, CommandLine *line) {
  const bool absolute = format == WORLD_PALETTE;
  const int32_t lowest = absolute ? INT32_MIN : 0;
  const int32_t highest = absolute ? INT32_MAX : limits_of(format).height - 1;
  const std::optional<int32_t> min = reduce_height(line->min_height, format);
  const std::optional<int32_t> max = reduce_height(line->max_height, format);
  // A 0 here may be given or missing; the OPT_MIN_DEPTH and OPT_MAX_DEPTH bits that the parse put
  // in ore.set tell which.
  line->ore.min_depth = min.value_or(0);
  line->ore.max_depth = max.value_or(0);
  line->replace.min_depth = min.value_or(lowest);
  line->replace.max_depth = max.value_or(highest);
  line->count.min_depth = min.value_or(lowest);
  line->count.max_depth = max.value_or(highest);
}

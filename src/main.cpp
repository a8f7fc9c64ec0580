// main.cpp -- the entry point: reads the command line and runs its tool.
#include <cstdio>
#include <cstring>

#include "base/platform.h"
#include "cli/command_line.h"
#include "cli/tools_table.h"
#include "cli/usage.h"
#include "run/file_owner.h"

int main(int argc, char **argv) {
  // Takes argc and argv by address and so can replace both; every read of the arguments has to
  // come after it.
  start_program(&argc, &argv);
  keep_freed_memory();
  report_owner_changes();
  // Counts only as the sole argument: with more words after it, "--help" goes on to find_tool like
  // a tool's name.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_usage(argv[0], stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("chunkedit %s\n", CHUNKEDIT_VERSION);
    return 0;
  }
  // A tool's name alone has argc 2 and ends here, before any lookup, with the usage text and
  // status 1.
  if (argc < 3) {
    print_usage(argv[0]);
    return 1;
  }
  const ToolRow *tool = find_tool(tool_word(argv[1]));
  if (tool == nullptr) {
    std::fprintf(stderr, "Unknown tool %s\n", argv[1]);
    print_usage(argv[0]);
    return 1;
  }
  CommandLine line;
  if (Status status = parse_command_line(argc, argv, *tool, &line); !status.ok()) {
    std::fprintf(stderr, "%s\n", status.what().c_str());
    return 1;
  }
  return tool->run(line);
}

// cli/block_map.h -- mapping files: many replacements in one run, one rule a
// line.
//
//   # comments run from '#' to the end of the line; blank lines are skipped
//   create:deepslate_*_ore -> deepslate
//   create:*  air                        (the arrow is optional)
#ifndef CHUNKEDIT_CLI_BLOCK_MAP_H_
#define CHUNKEDIT_CLI_BLOCK_MAP_H_

#include <string>
#include <vector>

#include "base/status.h"

// One rule as written, not yet read as patterns.
struct MapLine {
  int number;  // from 1
  std::string old_text;
  std::string new_text;
  // "map.txt:12: rule create:* -> air", for messages about it.
  std::string where;
};

// Reads the rules of the file at path ("-": standard input).  Fails with
// kInvalid, the message naming the file and line, for a line that is no rule
// (one word, three, an arrow with nothing before it) or whose NEW is left
// empty (as a skeleton of count leaves it), and for a file without rules;
// with kIo when the file cannot be read.
Status read_map_lines(const char *path, std::vector<MapLine> *lines);

#endif  // CHUNKEDIT_CLI_BLOCK_MAP_H_

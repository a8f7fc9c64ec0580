// main.h -- the command-line front end: usage text and option parsers.
//
// Everything here lives in main.cpp beside the entry point; the header exists
// so that the tests can call the parsers directly.
#ifndef CHUNKEDIT_MAIN_H_
#define CHUNKEDIT_MAIN_H_

#include <cstdio>

#include "tools/options.h"
#include "tools/oregen.h"
#include "tools/replace.h"

// Writes the usage text to out, naming the program by the last component of
// name.
void print_usage(const char *name, FILE *out = stderr);

namespace chunkedit {
// The part of path after its last '/' or '\\' (on every platform), or path
// itself when it holds neither.  Kept out of the global namespace, where the
// C library's <string.h> declares a GNU basename of its own.
const char *basename(const char *path);
}  // namespace chunkedit

// The parsers read the whole argument vector (argv[0] included), set the bits
// and fields of the options they know and ignore every other argument.  They
// print nothing and reject nothing.  An option whose values would lie past the
// last argument is ignored; an unreadable list value adds no node.  Each
// expects its record zeroed, apart from the fields main fills in.  Heights
// given to the tools reduce by the height of format's chunks (128 or 256),
// and replace covers all of them by default.
void parse_options(int argc, char **argv, options *opt);
void parse_oregen_options(int argc, char **argv, options_gen_ore *ore_opt,
                          world_format format = WORLD_CHUNK_FILES);
void parse_replace_options(int argc, char **argv, options_replace *opt,
                           world_format format = WORLD_CHUNK_FILES);

// Fills rounds, min_depth, max_depth and size from every ore_list row whose
// block_id equals ore_opt->ore_id, wherever the matching option was not given.
void apply_ore_defaults(options_gen_ore *ore_opt);

#endif  // CHUNKEDIT_MAIN_H_

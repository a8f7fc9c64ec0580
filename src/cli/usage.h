// cli/usage.h -- the usage text: the tools, each tool's options and the
// common ones as the option table lists them, and the paragraphs around them.
#ifndef CHUNKEDIT_CLI_USAGE_H_
#define CHUNKEDIT_CLI_USAGE_H_

#include <cstdio>

// Writes the usage text to out, naming the program by the last component of
// name (null: "chunkedit").
void print_usage(const char *name, FILE *out = stderr);

namespace chunkedit {
// The part of path after its last '/' or '\\' (on every platform), or path
// itself when it holds neither.  Kept out of the global namespace, where the
// C library's <string.h> declares a GNU basename of its own.
const char *basename(const char *path);
}  // namespace chunkedit

#endif  // CHUNKEDIT_CLI_USAGE_H_

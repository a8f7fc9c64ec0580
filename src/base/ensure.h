// ensure.h -- assertions that stay in every build.
//
// The standard assert disappears under NDEBUG, which release builds define.
// ENSURE guards conditions that a chunk which passed chunk_fits_format cannot
// break; a failure is an internal error: it names the expression, the source
// file and the line on standard error and ends the process.
#ifndef CHUNKEDIT_ENSURE_H_
#define CHUNKEDIT_ENSURE_H_

#include <cstdio>
#include <cstdlib>

#define ENSURE(expr)                                                                 \
  ((expr) ? static_cast<void>(0)                                                     \
          : (std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", #expr, \
                          __FILE_NAME__, __LINE__),                                  \
             std::abort()))

#endif  // CHUNKEDIT_ENSURE_H_

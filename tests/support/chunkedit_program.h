// Running the chunkedit executable under test, whose path tests/CMakeLists.txt gives every test
// executable as CHUNKEDIT_PATH.
#ifndef CHUNKEDIT_TESTS_CHUNKEDIT_PROGRAM_H_
#define CHUNKEDIT_TESTS_CHUNKEDIT_PROGRAM_H_

#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

// Runs chunkedit with the given arguments, as run_program does (in_child, if given, runs in the
// child just before the program starts).
inline RunResult chunkedit(std::vector<std::string> args,
                           const std::function<void()> &in_child = nullptr) {
  args.insert(args.begin(), CHUNKEDIT_PATH);
  return run_program(args, in_child);
}

#endif  // CHUNKEDIT_TESTS_CHUNKEDIT_PROGRAM_H_

#!/usr/bin/env bash
# Sets up, then builds and runs the whole test suite twice: a normal build and
# one under AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer,
# both with warnings as errors, after checking that every include points down
# the floors of src/; between the two, the Windows build and its tests under
# Wine (scripts/test-windows.sh).  Then fuzzes the NBT reader for FUZZ_SECONDS
# (default 60) where clang is at hand.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Includes point down the floors of src/ (see the top of the script), before anything is built.
bash scripts/check_includes.sh
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS
# Says how long the part just done took, for the README's table of times.
part_done() {
  echo "test.sh: $1 done after $((SECONDS - started)) s" >&2
}

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The tests mostly wait rather than compute (for programs they run to write to disk, for the
  # moment to kill one), so twice as many run at once as there are cores.
  ctest --test-dir "$dir" --output-on-failure -j "$((jobs * 2))"
}

run_suite build
part_done "the normal build and suite"
# The Windows build, its tests under Wine, and chunkedit.exe against the build just tested.
bash scripts/test-windows.sh build
part_done "the Windows build and its tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCHUNKEDIT_SANITIZE=ON
part_done "the sanitizer build and suite"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
part_done "the fuzzing"
echo "All tests passed."

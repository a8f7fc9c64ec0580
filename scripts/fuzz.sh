#!/usr/bin/env bash
# Fuzzes the NBT reader with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for SECONDS (default 60), starting from the seed
# corpus in tests/fuzz/corpus.  Any crash, hang, leak or sanitizer report fails
# the run; the input that caused it is left in build-fuzz/artifacts/ and
# belongs in the corpus once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found; the corpus is still replayed by the test suite" >&2
  exit 0
fi
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHUNKEDIT_FUZZ=ON -DCHUNKEDIT_TESTS=OFF >/dev/null
cmake --build build-fuzz --target nbt_fuzz -j "$(nproc 2>/dev/null || echo 2)"

work=build-fuzz/corpus
rm -rf "$work" && mkdir -p "$work" build-fuzz/artifacts
cp tests/fuzz/corpus/* "$work"/
build-fuzz/nbt_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix=build-fuzz/artifacts/ -print_final_stats=1 "$work" 2>&1 | tail -n 15

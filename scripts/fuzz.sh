#!/usr/bin/env bash
# Fuzzes every decoder of untrusted bytes with libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer, sharing SECONDS (default 60) evenly between
# the targets, each starting from its seed corpus in tests/fuzz; the targets
# run side by side, as many at once as there are processors.  Any crash,
# hang, leak or sanitizer report fails the run; the input that caused it is
# left in build-fuzz/artifacts/ and belongs in the target's corpus once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# Each target, with its seed corpus.
targets=(
  "nbt_fuzz tests/fuzz/corpus"
  "palette_fuzz tests/fuzz/palette_corpus"
  "region_fuzz tests/fuzz/region_corpus"
  "lz4_fuzz tests/fuzz/lz4_corpus"
  "palette_chunk_fuzz tests/fuzz/palette_chunk_corpus"
  "json_fuzz tests/fuzz/json_corpus"
  "zip_fuzz tests/fuzz/zip_corpus"
)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found; the corpora are still replayed by the test suite" >&2
  exit 0
fi
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHUNKEDIT_FUZZ=ON -DCHUNKEDIT_TESTS=OFF >/dev/null
names=()
for target in "${targets[@]}"; do names+=("${target%% *}"); done
cmake --build build-fuzz --target "${names[@]}" -j "$(nproc 2>/dev/null || echo 2)"

share=$((seconds / ${#targets[@]}))
((share > 0)) || share=1
# Side by side, the fuzzing takes its SECONDS of processor time in a share
# of them of waiting.
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p build-fuzz/artifacts
fuzz_target() {
  local name=$1 seeds=$2
  local work=build-fuzz/corpus-$name
  rm -rf "$work" && mkdir -p "$work"
  cp "$seeds"/* "$work"/
  local status=0
  build-fuzz/"$name" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix=build-fuzz/artifacts/"$name"- -print_final_stats=1 "$work" \
    >"build-fuzz/$name.log" 2>&1 || status=$?
  echo "$status" >"build-fuzz/$name.status"
}
for target in "${targets[@]}"; do
  name=${target%% *}
  rm -f "build-fuzz/$name.status"
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "fuzz: $name for $share s" >&2
  fuzz_target "$name" "${target#* }" &
done
wait
failed=0
for target in "${targets[@]}"; do
  name=${target%% *}
  tail -n 15 "build-fuzz/$name.log"
  if [ "$(cat "build-fuzz/$name.status" 2>/dev/null)" != 0 ]; then
    failed=1
    echo "fuzz: $name failed" >&2
  fi
done
exit "$failed"

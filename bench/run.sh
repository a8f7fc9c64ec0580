#!/usr/bin/env bash
# Times chunkedit against the floor (read, inflate, deflate and rename every
# chunk file, nothing else) on a generated world.
#
#   bash bench/run.sh [-n CHUNKS] [-r ROUNDS]
#
# Every timed command runs on a fresh copy of the world (copying is not
# timed, and the copy is flushed to the disk first so that no command pays
# for it); the commands take turns within each round so that a slow phase of
# the machine hits all of them alike.  Prints median seconds, the spread
# (lowest to highest), chunks per second and the ratio to the floor.
set -euo pipefail
cd "$(dirname "$0")/.."

chunks=4096
rounds=5
while getopts "n:r:" opt; do
  case $opt in
    n) chunks=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) echo "usage: bench/run.sh [-n CHUNKS] [-r ROUNDS]" >&2; exit 1 ;;
  esac
done

bash scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCHUNKEDIT_TESTS=OFF -DCHUNKEDIT_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

out=bench/out
rm -rf "$out" && mkdir -p "$out"
build-bench/mkworld -n "$chunks" "$out/original" >/dev/null
world=$out/world

names=("floor" "replace -j 1" "replace" "oregen -j 1" "oregen")
commands=(
  "build-bench/floor $world"
  "build-bench/chunkedit replace $world 1 4 -seed 7 -j 1"
  "build-bench/chunkedit replace $world 1 4 -seed 7"
  "build-bench/chunkedit oregen $world 16 -seed 7 -j 1"
  "build-bench/chunkedit oregen $world 16 -seed 7"
)

times=$out/times.txt
: >"$times"
for ((round = 1; round <= rounds; round++)); do
  for i in "${!commands[@]}"; do
    rm -rf "$world"
    cp -a "$out/original" "$world"
    sync
    start=$(date +%s%N)
    ${commands[$i]} 2>/dev/null
    end=$(date +%s%N)
    echo "$i $(((end - start) / 1000))" >>"$times"
  done
  echo "round $round of $rounds done" >&2
done

python3 - "$times" "$chunks" "${names[@]}" <<'PY'
import statistics, sys
path, chunks, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
runs = {i: [] for i in range(len(names))}
for line in open(path):
    i, us = map(int, line.split())
    runs[i].append(us / 1e6)
floor = statistics.median(runs[0])
print(f"{chunks} chunks, {len(runs[0])} rounds, {__import__('os').cpu_count()} processors")
print(f"| command | median s | spread s | chunks/s | vs floor |")
print(f"|---|---|---|---|---|")
for i, name in enumerate(names):
    t = runs[i]
    m = statistics.median(t)
    print(f"| {name} | {m:.3f} | {min(t):.3f}-{max(t):.3f} | {chunks / m:.0f} | {m / floor:.2f}x |")
PY

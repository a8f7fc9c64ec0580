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

echo "$chunks chunks, $rounds rounds, $(nproc 2>/dev/null || echo '?') processors"
echo "| command | median s | spread s | chunks/s | vs floor |"
echo "|---|---|---|---|---|"
floor=""
for i in "${!names[@]}"; do
  # The median, lowest and highest of this command's times, in seconds.
  read -r median low high < <(awk -v i="$i" '$1 == i { print $2 / 1e6 }' "$times" | sort -g |
    awk '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
                             print m, t[1], t[NR] }')
  [ -n "$floor" ] || floor=$median
  awk -v n="${names[$i]}" -v m="$median" -v lo="$low" -v hi="$high" -v c="$chunks" -v f="$floor" \
    'BEGIN { printf "| %s | %.3f | %.3f-%.3f | %.0f | %.2fx |\n", n, m, lo, hi, c / m, m / f }'
done

#!/usr/bin/env bash
# Times chunkedit against the floor (read, inflate, deflate and rename every
# chunk file, or every chunk of every region file, nothing else) on generated
# worlds, one per layout given with -f (alpha: chunk files, the default;
# mcregion and anvil: region files; repeat -f to compare layouts in one run).
#
#   bash bench/run.sh [-f FORMAT]... [-n CHUNKS] [-r ROUNDS]
#
# Every timed command runs on a fresh copy of its world (copying is not
# timed, and the copy is flushed to the disk first so that no command pays
# for it); the commands of every layout take turns within each round so that
# a slow phase of the machine hits all of them alike.  Prints, for each
# layout, median seconds, the spread (lowest to highest), chunks per second
# and the ratio to that layout's floor.
set -euo pipefail
cd "$(dirname "$0")/.."

formats=()
chunks=4096
rounds=5
while getopts "f:n:r:" opt; do
  case $opt in
    f) formats+=("$OPTARG") ;;
    n) chunks=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) echo "usage: bench/run.sh [-f alpha|mcregion|anvil]... [-n CHUNKS] [-r ROUNDS]" >&2; exit 1 ;;
  esac
done
[ ${#formats[@]} -gt 0 ] || formats=(alpha)

bash scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCHUNKEDIT_TESTS=OFF -DCHUNKEDIT_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

out=bench/out
rm -rf "$out" && mkdir -p "$out"
for format in "${formats[@]}"; do
  build-bench/mkworld -f "$format" -n "$chunks" "$out/original-$format" >/dev/null
done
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
  for format in "${formats[@]}"; do
    for i in "${!commands[@]}"; do
      rm -rf "$world"
      cp -a "$out/original-$format" "$world"
      sync
      start=$(date +%s%N)
      ${commands[$i]} 2>/dev/null
      end=$(date +%s%N)
      echo "$format $i $(((end - start) / 1000))" >>"$times"
    done
  done
  echo "round $round of $rounds done" >&2
done

echo "$chunks chunks, $rounds rounds, $(nproc 2>/dev/null || echo '?') processors"
echo "| world | command | median s | spread s | chunks/s | vs floor |"
echo "|---|---|---|---|---|---|"
for format in "${formats[@]}"; do
  floor=""
  for i in "${!names[@]}"; do
    # The median, lowest and highest of this command's times, in seconds.
    read -r median low high < <(awk -v f="$format" -v i="$i" '$1 == f && $2 == i { print $3 / 1e6 }' "$times" |
      sort -g | awk '{ t[NR] = $1 } END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
                                         print m, t[1], t[NR] }')
    [ -n "$floor" ] || floor=$median
    awk -v w="$format" -v n="${names[$i]}" -v m="$median" -v lo="$low" -v hi="$high" -v c="$chunks" \
      -v f="$floor" 'BEGIN { printf "| %s | %s | %.3f | %.3f-%.3f | %.0f | %.2fx |\n", w, n, m, lo, hi, c / m, m / f }'
  done
done

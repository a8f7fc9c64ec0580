#!/usr/bin/env bash
# Builds chunkedit and shows it at work on a sample world: a copy of
# WORLD_DIR when one is given (WORLD_DIR itself is never changed), else a
# world made by mkworld.  The result stays in sample-world/ for a look.
#
#   bash scripts/run.sh [WORLD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target chunkedit mkworld nbtdump >/dev/null

world=sample-world
if [ $# -ge 1 ]; then
  if [ "$(realpath -m "$1")" = "$(realpath -m "$world")" ]; then
    echo "run.sh: give a world other than $world, which this script replaces" >&2
    exit 1
  fi
  rm -rf "$world"
  cp -a "$1" "$world"
  echo "Working on a copy of $1 in $world" >&2
else
  rm -rf "$world"
  build/mkworld -n 16 "$world"
fi

run() {
  echo "\$ $*" >&2
  "$@"
}
# Worlds of 1.13 and later name their blocks; older ones number them.
data_version=0
if [ -f "$world/level.dat" ]; then
  data_version=$(build/nbtdump "$world/level.dat" |
    awk -F': ' '/TAG_INT\("DataVersion"\)/ { print $2; exit }')
fi
if [ "${data_version:-0}" -ge 1451 ]; then
  run build/chunkedit count "$world" diamond_ore deepslate_diamond_ore
  # More diamonds, with the game's own figures for the chunk's version, seeded
  # so that every run does the same; only chunks the game has finished get any.
  run build/chunkedit oregen "$world" diamond_ore -seed 1
  # Half of the dirt between heights 60 and 70 becomes gravel.
  run build/chunkedit replace "$world" dirt gravel -mn 60 -mx 70 -p 0.5 -seed 1
  run build/chunkedit count "$world" diamond_ore deepslate_diamond_ore
  exit
fi
# One more diamond deposit in every chunk, seeded so that every run does the same.
run build/chunkedit oregen "$world" 56 -v -seed 1
# Another one in chunk (0, 0) only, in detail.
run build/chunkedit oregen "$world" 56 -vv -seed 2 -bb 0 0 0 0
# Half of the dirt between heights 60 and 70 becomes gravel.
run build/chunkedit replace "$world" 3 13 -mn 60 -mx 70 -p 0.5 -seed 1

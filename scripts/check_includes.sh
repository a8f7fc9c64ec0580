#!/usr/bin/env bash
# check_includes.sh -- fails when a source file includes a header of a higher
# floor.  Includes may only point down the floors (or stay in their own folder).
#
# The floors, lowest first.  Folders on one line are peers: each is its own
# axis, and none may include another.  A peer that needs something of another
# gets it handed down from a floor above (run/ assembles them), or the shared
# piece moves to base/.  Forbidding cross-includes outright, rather than
# ordering the peers, keeps each axis compiling and testing on its own.
FLOORS=(
  "base"               # messages, status line, random source, status type, file-system seam
  "nbt"                # the NBT library (C API)
  "world layout names" # where chunks live | how a chunk holds blocks | what a block is called
  "tools"              # what a run does to blocks
  "run"                # assembles every run
  "cli"                # the option table, usage, parsing, the tools table
)
# src/main.cpp sits above every floor; nothing includes it.
MAIN_FLOOR=${#FLOORS[@]}

# Programs beside the tool (mkworld, nbtdump, the fuzz targets) may use the
# leaves, up to and including this floor, but never a run or the command line.
PROGRAM_DIRS=(programs tests/fuzz bench)
PROGRAM_MAX_FLOOR=2

set -euo pipefail
cd "$(dirname "$0")/.."

declare -A floor_of
for i in "${!FLOORS[@]}"; do
  for folder in ${FLOORS[$i]}; do floor_of[$folder]=$i; done
done

# The floor of a path below src/ ("layout/blocks.h"), or "" when it is on none.
floor_of_path() {
  local path=$1
  [[ $path == main.cpp ]] && { echo "$MAIN_FLOOR"; return; }
  [[ $path == */* ]] || { echo ""; return; }
  echo "${floor_of[${path%%/*}]:-}"
}

floor_name() {
  local f=$1
  [[ $f == "$MAIN_FLOOR" ]] && { echo "main.cpp"; return; }
  echo "${FLOORS[$f]// //}"
}

violations=0
report() {
  echo "$1"
  violations=$((violations + 1))
}

# Every file below src/, then the programs.
files=()
while IFS= read -r f; do files+=("$f"); done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \
  -o -name '*.c' -o -name '*.inc' \) | LC_ALL=C sort)
for dir in "${PROGRAM_DIRS[@]}"; do
  [[ -d $dir ]] || continue
  while IFS= read -r f; do files+=("$f"); done < <(find "$dir" -maxdepth 1 -type f \
    \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | LC_ALL=C sort)
done

for file in "${files[@]}"; do
  if [[ $file == src/* ]]; then
    rel=${file#src/}
    own=$(floor_of_path "$rel")
    own_folder=${rel%%/*}
    if [[ -z $own ]]; then
      report "$file: lies on no floor (move it into one of: ${FLOORS[*]})"
      own=$MAIN_FLOOR  # judge its includes as if from the top, to list each problem once
      own_folder=""
    fi
    label=${own_folder:-$(floor_name "$own")}
  else
    own=$PROGRAM_MAX_FLOOR
    own_folder=""
    label="program"
  fi
  while IFS= read -r hit; do
    line=${hit%%:*}
    header=$(sed -E 's/^[^"]*"([^"]*)".*/\1/' <<<"${hit#*:}")
    # A header named without a folder lives beside the includer, or at the
    # top of src/.
    if [[ $header != */* ]]; then
      if [[ -e $(dirname "$file")/$header && $file == src/*/* ]]; then
        header=$(dirname "${file#src/}")/$header
      elif [[ ! -e src/$header ]]; then
        continue  # not a header of src/ (a program's own, or a test's)
      fi
    fi
    target=$(floor_of_path "$header")
    if [[ -z $target ]]; then
      report "$file:$line: includes $header, which lies on no floor"
      continue
    fi
    target_folder=${header%%/*}
    [[ $target_folder == "$own_folder" ]] && continue
    if ((target > own)); then
      report "$file:$line: $label (floor $own) includes $header ($(floor_name "$target"), floor $target)"
    elif ((target == own)) && [[ $file == src/* ]]; then
      report "$file:$line: $own_folder includes $header of its peer $target_folder"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done

if ((violations > 0)); then
  echo "$violations include problem(s): includes must point down the floors (see the top of $0)" >&2
  exit 1
fi
echo "Every include points down the floors"

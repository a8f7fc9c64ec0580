#!/usr/bin/env bash
# chunkedit.exe under Wine against the Linux build, on the game's own worlds of every layout: each
# case runs the same command on two copies of a world, one with each build, and requires the same
# exit status, the same output and messages (line ends aside), and the same documents in the
# world afterwards (chunks compared inflated; see chunk_documents.py).  Both builds run in the
# case's folder on a world given by a relative path, so their messages name the same paths.
#
#   compare_test.sh LINUX_CHUNKEDIT WINDOWS_BUILD_DIR
#
# WINE is the Wine loader (default /usr/lib/wine/wine64); a Wine server should be running for the
# whole test (scripts/test-windows.sh starts one).  The Alpha world comes from the shared data
# beside the checkout when it is there (it has no licence to be copied into tests/data).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../data
shared=${SHARED_DATA:-$here/../../../shared/data}
linux=$(realpath "$1")
windows_build=$(realpath "$2")
wine=${WINE:-/usr/lib/wine/wine64}
exe=$windows_build/chunkedit.exe
hold_lock=$windows_build/tests/hold_lock.exe

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0

fail() {
  echo "FAIL $1: $2" >&2
  failed=$((failed + 1))
}

documents() { python3 "$here/chunk_documents.py" "$1"; }

# A writable copy: the shared data is read-only, and Windows refuses to replace a read-only file.
copy_world() { cp -r "$1" "$2" && chmod -R u+w "$2"; }

# Messages as compared: without the carriage returns of Windows' text mode, and without the
# seconds a dry run's summary measured, and without the number of the process holding a lock
# (Windows does not tell it: "another process").
normalised() {
  tr -d '\r' <"$1" | sed -E -e 's/^  [0-9.]+ s, [0-9]+ chunks\/s$/  TIME/' \
    -e 's/process [0-9]+ /process PID /' -e 's/\(another process locks/(process PID locks/'
}

# Runs one build on side/ of a case: "linux" or "windows", then the command's arguments.
run_side() {
  local side=$1
  shift
  if [ "$side" = linux ]; then
    "$linux" "$@"
  else
    "$wine" "$exe" "$@"
  fi
}

# compare NAME WORLD ARGS...: ARGS with the world's path written as w.
compare() {
  local name=$1 world=$2
  shift 2
  local case_dir=$scratch/$name side
  for side in linux windows; do
    mkdir -p "$case_dir/$side"
    copy_world "$world" "$case_dir/$side/w"
    (cd "$case_dir/$side" && run_side "$side" "$@" >out 2>err; echo $? >status)
  done
  check_same "$name" "$case_dir"
}

# check_same NAME CASE_DIR: both sides ended alike.
check_same() {
  local name=$1 case_dir=$2 what
  for what in status out err; do
    if ! diff <(normalised "$case_dir/linux/$what") <(normalised "$case_dir/windows/$what") \
      >"$case_dir/diff"; then
      fail "$name" "the $what differs (linux <, windows >):"$'\n'"$(head -20 "$case_dir/diff")"
      return
    fi
  done
  if ! diff <(documents "$case_dir/linux/w") <(documents "$case_dir/windows/w") >"$case_dir/diff"; then
    fail "$name" "the world differs (linux <, windows >):"$'\n'"$(head -20 "$case_dir/diff")"
    return
  fi
  passed=$((passed + 1))
}

# The edit kept with -backup, then restored: both sides as one case, and the world as it was.
backup_and_restore() {
  local name=$1 world=$2
  shift 2
  local case_dir=$scratch/$name side
  for side in linux windows; do
    mkdir -p "$case_dir/$side"
    copy_world "$world" "$case_dir/$side/w"
    (cd "$case_dir/$side" && run_side "$side" "$@" -backup bk >out 2>err &&
      run_side "$side" restore bk w >>out 2>>err
    echo $? >status)
  done
  # A run makes session.lock where the world had none.
  if ! diff <(documents "$world" | grep -vx session.lock) \
    <(documents "$case_dir/windows/w" | grep -vx session.lock) >"$case_dir/diff"; then
    fail "$name" "restore left the world changed (before <, after >):"$'\n'"$(head -20 "$case_dir/diff")"
    return
  fi
  check_same "$name" "$case_dir"
}

# The world's session.lock held by another process, as the game holds it on each system: the edit
# is refused on both, with the same message, and the world is left as it was.
held_lock() {
  local name=$1 world=$2
  shift 2
  local case_dir=$scratch/$name side holder
  for side in linux windows; do
    mkdir -p "$case_dir/$side"
    copy_world "$world" "$case_dir/$side/w"
    local lock=$case_dir/$side/w/session.lock
    if [ "$side" = linux ]; then
      python3 "$here/hold_lock.py" "$lock" &
    else
      (cd "$case_dir/$side/w" && "$wine" "$hold_lock" session.lock) &
    fi
    holder=$!
    for _ in $(seq 500); do [ -e "$lock.held" ] && break; sleep 0.01; done
    (cd "$case_dir/$side" && run_side "$side" "$@" >out 2>err; echo $? >status)
    touch "$lock.release"
    wait "$holder"
    rm -f "$lock.held" "$lock.release"
  done
  if [ "$(cat "$case_dir/windows/status")" = 0 ]; then
    fail "$name" "chunkedit.exe edited a world whose lock another process holds"
    return
  fi
  check_same "$name" "$case_dir"
}

# name, world, and the arguments of replace and oregen for it (block ids before 1.13, names
# after), as "replace ARGS|oregen ARGS".
worlds=(
  "mcregion $data/mcregion-world|1 4 -p 0.3 -seed 11|56 -seed 12 -r 20 -vv"
  "anvil $data/anvil-world|3 12 -mn 40 -p 0.5 -seed 13|14 -seed 14 -vv"
  "forge $data/forge-1.7.10|2 3 -seed 15 -p 0.5|15 -seed 16 -r 30 -vv"
  "palette-1.15 $data/palette-chunks/1.15.2|stone andesite -p 0.5 -seed 17|coal_ore -seed 18 -vv"
  "palette-1.18 $data/palette-worlds/world-1.18.1|*_ore stone -seed 19|diamond_ore -seed 20 -vv"
  "palette-1.21 $data/palette-worlds/world-1.21.11-other-region|stone diorite -p 0.1 -seed 21|iron_ore -seed 22 -vv"
)
if [ -d "$shared/alpha-world" ]; then
  worlds+=("alpha $shared/alpha-world|1 4 -p 0.3 -seed 23|56 -seed 24 -r 20 -vv")
else
  echo "compare_test: no Alpha world at $shared/alpha-world, its cases are left out" >&2
fi

# A world of one region file and no level.dat is a folder of its own here, with the region
# folder the tool expects.
palette_1_15=$scratch/palette-1.15-world
mkdir -p "$palette_1_15" && cp -r "$data/palette-chunks/1.15.2" "$palette_1_15/region"

for entry in "${worlds[@]}"; do
  head=${entry%%|*}
  rest=${entry#*|}
  name=${head%% *}
  world=${head#* }
  [ "$name" = palette-1.15 ] && world=$palette_1_15
  read -ra replace_args <<<"${rest%%|*}"
  read -ra oregen_args <<<"${rest#*|}"
  compare "$name-count" "$world" count w
  compare "$name-count-states" "$world" count w -states
  compare "$name-replace" "$world" replace w "${replace_args[@]}"
  compare "$name-oregen" "$world" oregen w "${oregen_args[@]}"
  backup_and_restore "$name-backup" "$world" replace w "${replace_args[@]}"
  held_lock "$name-lock" "$world" replace w "${replace_args[@]}"
done

# A dry run's summary: its counts and rates printed as numbers.
compare dry-run "$data/palette-worlds/world-1.18.1" oregen w diamond_ore -seed 25 -n

# A world in a folder whose name has a space and a letter beyond ASCII, as saves\ often hold.
mkdir -p "$scratch/named"
cp -r "$data/anvil-world" "$scratch/named/Welt ü"
compare named-world "$scratch/named" count "w/Welt ü"

echo "compare_test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

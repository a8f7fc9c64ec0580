#!/usr/bin/env bash
# Runs the tools of this tree's default build and of the chunkedit executable
# BASE (an earlier build) on fresh copies of the same worlds, and fails unless
# both leave every chunk the same document (compared after inflating, so that
# region headers' times do not count), print the same output and messages
# (but for the summary's times) and exit with the same status.  A change that
# must not change what the tool writes is checked so on real worlds.
#
#   bash scripts/same_output.sh BASE [WORLD]...
#
# Without WORLD, the worlds of tests/data and of ../shared/data (or the
# directory SHARED_DATA names).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: scripts/same_output.sh BASE [WORLD]..." >&2; exit 1; }
base=$(realpath "$1")
shift
new=$PWD/build/chunkedit
cmake -S . -B build >/dev/null
cmake --build build -j 4 --target chunkedit >/dev/null

worlds=("$@")
if [ ${#worlds[@]} -eq 0 ]; then
  shared=${SHARED_DATA:-../shared/data}
  for d in tests/data/* tests/data/palette-worlds/* "$shared"/* "$shared"/palette-*/*; do
    [ -d "$d" ] || continue
    [ -d "$d/region" ] || [ -f "$d/level.dat" ] || [ -n "$(find "$d" -maxdepth 3 -name 'c.*.dat' -print -quit)" ] || continue
    worlds+=("$d")
  done
fi
commands=(
  "replace @ stone andesite"
  "replace @ stone andesite -p 0.5 -seed 7"
  "oregen @ iron_ore -seed 7"
  "replace @ 1 4"
  "oregen @ 16 -ob -seed 7"
  "count @"
  "count @ -states"
)

# Prints the differences between two world trees: every chunk of every region
# file inflated, every other file (external chunks, chunk files) inflated when
# it is compressed.
compare_worlds() {
  python3 - "$1" "$2" <<'PY'
import gzip, os, struct, sys, zlib

def inflated(data):
    for f in (lambda d: zlib.decompress(d, 47), zlib.decompress):
        try:
            return f(data)
        except Exception:
            pass
    return data

def region_chunks(path):
    data = open(path, 'rb').read()
    chunks = {}
    for i in range(1024 if len(data) >= 8192 else 0):
        sector = struct.unpack('>I', data[4 * i:4 * i + 4])[0] >> 8
        if sector == 0 or sector * 4096 + 5 > len(data):
            continue
        at = sector * 4096
        length = struct.unpack('>I', data[at:at + 4])[0]
        chunks[i] = (data[at + 4], inflated(data[at + 5:at + 4 + length]))
    return chunks

a, b = sys.argv[1], sys.argv[2]
bad = 0
for root, _, files in os.walk(a):
    for name in files:
        pa = os.path.join(root, name)
        pb = os.path.join(b, os.path.relpath(pa, a))
        if not os.path.exists(pb):
            print('missing', pb); bad += 1; continue
        if name.endswith(('.mca', '.mcr')):
            ca, cb = region_chunks(pa), region_chunks(pb)
            differ = sorted(k for k in set(ca) | set(cb) if ca.get(k) != cb.get(k))
            if differ:
                print('chunks differ in', os.path.relpath(pa, a), differ[:8]); bad += 1
        elif name != 'session.lock' and inflated(open(pa, 'rb').read()) != inflated(open(pb, 'rb').read()):
            print('differs', os.path.relpath(pa, a)); bad += 1
sys.exit(1 if bad else 0)
PY
}

scratch=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)/same-output.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0
for world in "${worlds[@]}"; do
  for command in "${commands[@]}"; do
    for side in base new; do
      rm -rf "$scratch/$side" && cp -r "$world" "$scratch/$side"
      exe=$base
      [ $side = new ] && exe=$new
      set +e
      # shellcheck disable=SC2086
      $exe ${command//@/$scratch/$side} >"$scratch/$side.out" 2>"$scratch/$side.err"
      echo $? >"$scratch/$side.status"
      set -e
      sed -i -e "s#$scratch/$side#WORLD#g" -e '/seconds\|per second\|took/d' "$scratch/$side.out" \
        "$scratch/$side.err"
    done
    verdict=same
    for part in out err status; do
      cmp -s "$scratch/base.$part" "$scratch/new.$part" || verdict="different $part"
    done
    [ "$verdict" = same ] && ! compare_worlds "$scratch/base" "$scratch/new" && verdict="different chunks"
    echo "$world: $command: $verdict"
    [ "$verdict" = same ] || failed=1
  done
done
exit $failed

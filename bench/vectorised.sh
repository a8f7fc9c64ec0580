#!/usr/bin/env bash
# Checks that the hot loops over a section's blocks vectorise in the build a
# user gets.  Each such loop carries the comment "// vectorised: NAME" on its
# line; this compiles the files that hold them with the default build's own
# command (from BUILD/compile_commands.json) and -fopt-info-vec-optimized, and
# requires the compiler's report of a vectorised loop at every marked line.
# The same is done at -O2, where GCC vectorises only loops that need no
# remainder loop or run-time alias check: a loop that passes there does not
# depend on -O3's more generous cost model.  Prints one line per loop and
# exits 1 when one is scalar in the default build.
#
#   bash bench/vectorised.sh [BUILD]     (default: build-bench)
#
# Why the compiler's report and not a timing: it names the loop that stopped
# vectorising, costs seconds, and does not depend on how busy the machine is,
# where a loop that is 3% of a run hides in the noise of a timing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
commands=$build/compile_commands.json
[ -f "$commands" ] || { echo "vectorised: no $commands (configure the build first)" >&2; exit 1; }

# The compile command of source $1 in the build, with the output to /dev/null.
command_of() {
  python3 - "$commands" "$(realpath "$1")" <<'EOF'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"] == sys.argv[2]:
        args = shlex.split(entry["command"])
        out = args.index("-o")
        args[out + 1] = "/dev/null"
        print(shlex.join(args))
        break
EOF
}

failed=0
mapfile -t sources < <(grep -rl "// vectorised: " src)
for source in "${sources[@]}"; do
  cmd=$(command_of "$source")
  [ -n "$cmd" ] || { echo "vectorised: $source is not in $commands" >&2; exit 1; }
  default_report=$(cd "$build" && eval "$cmd -fopt-info-vec-optimized" 2>&1 >/dev/null)
  o2_report=$(cd "$build" && eval "${cmd//-O3/-O2} -fopt-info-vec-optimized" 2>&1 >/dev/null)
  while IFS=: read -r line text; do
    name=${text##*// vectorised: }
    at="/${source}:${line}:"
    default=scalar o2=scalar
    grep -qF "${at}" <<<"$(grep ": optimized: loop vectorized" <<<"$default_report")" &&
      default=vectorised
    grep -qF "${at}" <<<"$(grep ": optimized: loop vectorized" <<<"$o2_report")" && o2=vectorised
    printf '%-18s %-32s default build: %-10s -O2: %s\n' "$name" "$source:$line" "$default" "$o2"
    [ "$default" = vectorised ] || failed=1
  done < <(grep -n "// vectorised: " "$source")
done
if ((failed)); then
  echo "vectorised: a hot loop is scalar in the default build" >&2
  exit 1
fi

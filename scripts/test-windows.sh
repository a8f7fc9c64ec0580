#!/usr/bin/env bash
# Builds the Windows executables and their tests (scripts/build-windows.sh), then runs them under
# Wine: the unit tests through ctest, and chunkedit.exe against the Linux build on the game's
# worlds (tests/windows/compare_test.sh).
#
#   scripts/test-windows.sh [LINUX_BUILD_DIR]      (default build; chunkedit must be built there)
#
# Wine runs in a prefix of its own in a temporary folder, silent, with one server kept for the
# whole run: a program then starts in tens of milliseconds instead of 2-3 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${1:-build}
windows_build=build-windows
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/build-windows.sh "$windows_build"

export WINEPREFIX
WINEPREFIX=$(mktemp -d)
export WINEDEBUG=-all WINE=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
stop_wine() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
"$wineserver" -p
# The first start makes the prefix (some seconds); every test after it finds it made.
"$WINE" "$windows_build/nbtdump.exe" --help >/dev/null 2>&1 || true

ctest --test-dir "$windows_build" --output-on-failure -j "$((jobs * 2))"
bash tests/windows/compare_test.sh "$linux_build/chunkedit" "$windows_build"

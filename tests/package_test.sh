#!/usr/bin/env bash
# The archives of scripts/package.sh hold what a user needs and nothing else: their lists of
# contents, executables of the right kind that start, and manual text that is text.
#
#   package_test.sh DIST_DIR VERSION
set -euo pipefail
dist=$1
version=$2
windows=chunkedit-$version-windows-x86_64
linux=chunkedit-$version-linux-x86_64
failed=0

same_list() {
  local what=$1 expected=$2 actual=$3
  if ! diff <(sort <<<"$expected") <(sort <<<"$actual"); then
    echo "FAIL $what: the contents differ (expected <, archive >)" >&2
    failed=1
  fi
}

same_list "$windows.zip" "$(printf '%s\n' "$windows/" "$windows/chunkedit.exe" \
  "$windows/nbtdump.exe" "$windows/README.md" "$windows/chunkedit.txt" "$windows/nbtdump.txt" \
  "$windows/licences/" "$windows/licences/libdeflate.txt" "$windows/licences/lz4.txt" \
  "$windows/licences/xxhash.txt" "$windows/licences/minecraft-data.txt" \
  "$windows/licences/mingw-w64.txt")" "$(unzip -Z1 "$dist/$windows.zip")"
same_list "$linux.tar.gz" "$(printf '%s\n' "$linux/" "$linux/bin/" "$linux/bin/chunkedit" \
  "$linux/bin/nbtdump" "$linux/man/" "$linux/man/man1/" "$linux/man/man1/chunkedit.1" \
  "$linux/man/man1/nbtdump.1" "$linux/README.md" "$linux/licences/" \
  "$linux/licences/libdeflate.txt" "$linux/licences/lz4.txt" "$linux/licences/xxhash.txt" \
  "$linux/licences/minecraft-data.txt" "$linux/licences/mimalloc.txt")" \
  "$(tar -tzf "$dist/$linux.tar.gz")"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$dist/$windows.zip" -d "$unpacked"
tar -xzf "$dist/$linux.tar.gz" -C "$unpacked"
for exe in chunkedit nbtdump; do
  if ! x86_64-w64-mingw32-objdump -f "$unpacked/$windows/$exe.exe" | grep -q 'pei-x86-64'; then
    echo "FAIL $exe.exe is no 64-bit Windows executable" >&2
    failed=1
  fi
done
if [ "$("$unpacked/$linux/bin/chunkedit" --version 2>&1)" != "chunkedit $version" ]; then
  echo "FAIL bin/chunkedit --version does not say chunkedit $version" >&2
  failed=1
fi
# The manual as text: no groff escapes or overstrikes left for a Windows editor to show.
if grep -qP '\x08|\x1b' "$unpacked/$windows/chunkedit.txt" ||
  ! grep -q 'oregen' "$unpacked/$windows/chunkedit.txt"; then
  echo "FAIL chunkedit.txt is not the manual as plain text" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "package_test: both archives hold what they should"
exit "$failed"

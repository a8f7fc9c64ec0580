#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that every file is in its
# place, then builds a C program against the installed NBT library with
# nothing but what pkg-config says, runs it and dumps the document it wrote
# with the installed nbtdump.
#
# The environment gives BUILD_DIR, SOURCE_DIR, CC, the installation's relative
# BINDIR, LIBDIR, INCLUDEDIR and MANDIR, and PROGRAM_FLAGS: the flags a
# program needs to link the library as it was built (the sanitizers' runtime
# in a sanitized build).
set -euo pipefail

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$BUILD_DIR" --prefix "$prefix" >/dev/null

status=0
for file in "$BINDIR/chunkedit" "$BINDIR/nbtdump" "$MANDIR/man1/chunkedit.1" \
  "$MANDIR/man1/nbtdump.1" "$INCLUDEDIR/chunkedit/nbt.h" "$LIBDIR/libchunkedit-nbt.a" \
  "$LIBDIR/pkgconfig/chunkedit-nbt.pc"; do
  if [ ! -f "$prefix/$file" ]; then
    echo "not installed: $file" >&2
    status=1
  fi
done
for tool in chunkedit nbtdump; do
  [ -x "$prefix/$BINDIR/$tool" ] || { echo "not executable: $BINDIR/$tool" >&2; status=1; }
done
[ "$status" -eq 0 ] || exit 1

# The line README gives C programs, against this prefix only.
export PKG_CONFIG_PATH="$prefix/$LIBDIR/pkgconfig"
read -r -a cflags <<<"$(pkg-config --cflags chunkedit-nbt)"
read -r -a libs <<<"$(pkg-config --libs chunkedit-nbt)"
read -r -a extra <<<"$PROGRAM_FLAGS"
"$CC" -std=c99 -pedantic -Wall -Wextra -Werror "${extra[@]}" "${cflags[@]}" \
  "$SOURCE_DIR/installed_nbt_program.c" "${libs[@]}" -o "$prefix/program"
"$prefix/program" "$prefix/greeting.nbt"

dump=$("$prefix/$BINDIR/nbtdump" "$prefix/greeting.nbt" | sed 's/ *$//')
for line in 'TAG_COMPOUND("greeting"): (2 entries) {' '   TAG_STRING("name"): "installed"' \
  '   TAG_INT("level"): 42'; do
  if ! grep -qxF -- "$line" <<<"$dump"; then
    printf 'the installed nbtdump printed\n%s\nwithout the line\n%s\n' "$dump" "$line" >&2
    exit 1
  fi
done
echo "install: every file in place; a C program built with pkg-config ran"

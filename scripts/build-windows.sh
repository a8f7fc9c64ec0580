#!/usr/bin/env bash
# Cross-builds chunkedit.exe and nbtdump.exe for 64-bit Windows, with the unit tests that run
# under Wine, using Debian's MinGW-w64 (POSIX thread model), statically linked.
#
#   scripts/build-windows.sh [BUILD_DIR [CMAKE_OPTION...]]      (default build-windows)
#
# The libraries chunkedit links (libdeflate, liblz4, xxhash) are built for Windows from Debian's
# source packages of the versions the Linux build uses (scripts/debian-sources.sh), so that both
# builds compress with the same code.  They are built once into BUILD_DIR/deps and kept.
# GoogleTest is built from the sources of Debian's googletest package (/usr/src/googletest).
# mimalloc is not linked on Windows (see CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
[ $# -gt 0 ] && shift
jobs=$(nproc 2>/dev/null || echo 2)
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar

# The versions of bookworm's source packages, as the Linux build links.
libdeflate_version=1.14-1
lz4_version=1.9.4-1
xxhash_version=0.8.1-1

deps=$PWD/$build/deps
prefix=$deps/prefix
stamp="libdeflate=$libdeflate_version lz4=$lz4_version xxhash=$xxhash_version"

# Compiles the C files given after the library's name into $prefix/lib/lib<name>.a.
static_library() {
  local name=$1
  shift
  local objects=$deps/obj/$name
  mkdir -p "$objects"
  local source compiles=() compile
  for source in "$@"; do
    "$cc" -O2 ${library_flags[@]+"${library_flags[@]}"} -c "$source" \
      -o "$objects/$(basename "${source%.c}").o" &
    compiles+=($!)
  done
  for compile in "${compiles[@]}"; do wait "$compile"; done
  rm -f "$prefix/lib/lib$name.a"
  "$ar" rcs "$prefix/lib/lib$name.a" "$objects"/*.o
}

pc_file() {
  local name=$1 version=$2 libs=$3
  printf '%s\n' "prefix=$prefix" "Name: $name" "Description: $name for Windows" "Version: $version" \
    'Cflags: -I${prefix}/include' "Libs: -L\${prefix}/lib $libs" >"$prefix/lib/pkgconfig/$name.pc"
}

build_libraries() {
  rm -rf "$deps"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/licenses"
  mkdir -p "$deps/src"
  bash scripts/debian-sources.sh "$deps/src" "libdeflate=$libdeflate_version" "lz4=$lz4_version" \
    "xxhash=$xxhash_version"
  local src=$deps/src
  local deflate=$src/libdeflate-${libdeflate_version%-*} lz4=$src/lz4-${lz4_version%-*}
  local xxhash=$src/xxhash-${xxhash_version%-*}

  library_flags=(-I"$deflate")
  static_library deflate "$deflate"/lib/*.c "$deflate"/lib/x86/*.c
  cp "$deflate/libdeflate.h" "$prefix/include/"
  cp "$deflate/COPYING" "$prefix/share/licenses/libdeflate.txt"
  pc_file libdeflate "${libdeflate_version%-*}" -ldeflate

  # The block format only (lz4.c, and lz4hc.c for the tests' fixtures): the frame format, with
  # its own copy of xxhash, is not used.
  library_flags=()
  static_library lz4 "$lz4/lib/lz4.c" "$lz4/lib/lz4hc.c"
  cp "$lz4/lib/lz4.h" "$lz4/lib/lz4hc.h" "$prefix/include/"
  cp "$lz4/lib/LICENSE" "$prefix/share/licenses/lz4.txt"
  pc_file liblz4 "${lz4_version%-*}" -llz4

  static_library xxhash "$xxhash/xxhash.c"
  cp "$xxhash/xxhash.h" "$prefix/include/"
  cp "$xxhash/LICENSE" "$prefix/share/licenses/xxhash.txt"
  pc_file libxxhash "${xxhash_version%-*}" -lxxhash

  cmake -S /usr/src/googletest -B "$deps/googletest" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$deps/googletest" -j "$jobs" >/dev/null
  cmake --install "$deps/googletest" >/dev/null
  echo "$stamp" >"$deps/stamp"
}

if [ "$(cat "$deps/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "build-windows: building libdeflate, lz4, xxhash and GoogleTest for Windows" >&2
  build_libraries
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCHUNKEDIT_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
cmake --build "$build" -j "$jobs"

# A Windows user gets the executables alone: they may import the system's DLLs only.
for exe in "$build/chunkedit.exe" "$build/nbtdump.exe"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  system='kernel32|msvcrt|advapi32|user32|ws2_32|shell32|ole32|bcrypt|ntdll|api-ms-win-[a-z0-9-]+'
  foreign=$(grep -viE "^($system)\.dll$" <<<"$imports" || true)
  if [ -n "$foreign" ]; then
    echo "build-windows: $exe needs DLLs that Windows does not have: $foreign" >&2
    exit 1
  fi
done

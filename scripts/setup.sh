#!/usr/bin/env bash
# Installs what building chunkedit needs when it is missing: a C++20 compiler,
# CMake, pkg-config, libdeflate, liblz4 and xxhash (for LZ4 region chunks),
# mimalloc (the tool's allocator), zlib (for the tests) and GoogleTest; MinGW-w64 and Wine for
# the Windows build and its tests (Debian packages).
set -euo pipefail

need=()
command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
[ -f /usr/include/lz4.h ] || need+=(liblz4-dev)
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
[ -f /usr/include/mimalloc.h ] || need+=(libmimalloc-dev)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
[ -d /usr/include/gtest ] || need+=(libgtest-dev)
# The tests check the manual pages with groff.
command -v groff >/dev/null || need+=(groff-base)
# The Windows build (scripts/build-windows.sh): the cross compiler, apt-get source's unpacking of
# the libraries' sources, GoogleTest's sources; and its tests, under Wine, compared by a Python
# script.  Without the packages they recommend: Wine runs console programs without fonts, Mono
# or Gecko.
windows=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || windows+=(g++-mingw-w64-x86-64-posix)
command -v dpkg-source >/dev/null || windows+=(dpkg-dev)
[ -f /usr/src/googletest/CMakeLists.txt ] || windows+=(googletest)
[ -x /usr/lib/wine/wine64 ] || windows+=(wine64)
command -v python3 >/dev/null || windows+=(python3)
# scripts/package.sh makes the zip, tests/package_test.sh reads it.
command -v zip >/dev/null || windows+=(zip)
command -v unzip >/dev/null || windows+=(unzip)
[ ${#need[@]} -eq 0 ] && [ ${#windows[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "setup: installing ${need[*]} ${windows[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
[ ${#need[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
[ ${#windows[@]} -eq 0 ] ||
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${windows[@]}" >/dev/null

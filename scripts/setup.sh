#!/usr/bin/env bash
# Installs what building chunkedit needs when it is missing: a C++20 compiler,
# CMake, pkg-config, libdeflate, liblz4 and xxhash (for LZ4 region chunks),
# mimalloc (the tool's allocator), zlib (for the tests) and GoogleTest (Debian
# packages).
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
[ ${#need[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "setup: installing ${need[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null

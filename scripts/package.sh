#!/usr/bin/env bash
# Makes the archives users download, in dist/:
#
#   chunkedit-VERSION-windows-x86_64.zip   chunkedit.exe and nbtdump.exe (scripts/build-windows.sh),
#                                          README.md, the manual pages as text, the licences of
#                                          everything linked into the executables
#   chunkedit-VERSION-linux-x86_64.tar.gz  bin/chunkedit and bin/nbtdump, the manual pages,
#                                          README.md, the licences
#
# VERSION is the project version of CMakeLists.txt.  The Linux executables link libdeflate, liblz4,
# xxhash, mimalloc and the C++ runtime statically, and only the C library dynamically: a static
# glibc cannot look up user and group names, which the tool's notices use.  Debian ships no static
# mimalloc, so it is built from Debian's source package of the version the Linux build links.
#
#   scripts/package.sh [WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]]   (build-windows, build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
windows_build=${1:-build-windows}
linux_build=${2:-build-package}
jobs=$(nproc 2>/dev/null || echo 2)
version=$(sed -nE 's/^project\(chunkedit VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
mimalloc_version=2.0.9+ds-2
dist=$PWD/dist

# The manual page as plain text, for systems without man.
manual_text() { groff -man -Tutf8 -P-c "$1" | col -b; }

# licences DIR: the notices of the third-party code in every executable of both archives.
licences() {
  local dir=$1 deps=$windows_build/deps/prefix/share/licenses
  mkdir -p "$dir"
  cp "$deps/libdeflate.txt" "$deps/lz4.txt" "$deps/xxhash.txt" "$dir/"
  # The block tables in src/names/ are generated from minecraft-data.
  cp src/names/minecraft-data.LICENSE "$dir/minecraft-data.txt"
  [ ! -f LICENSE ] || cp LICENSE "$dir/chunkedit.txt"
}

bash scripts/build-windows.sh "$windows_build"

# The static mimalloc, built once into the Linux build's folder.
deps=$PWD/$linux_build/deps
if [ "$(cat "$deps/stamp" 2>/dev/null)" != "mimalloc=$mimalloc_version" ]; then
  rm -rf "$deps"
  mkdir -p "$deps/src"
  bash scripts/debian-sources.sh "$deps/src" "mimalloc=$mimalloc_version"
  mimalloc_src=$(echo "$deps"/src/mimalloc-*/)
  cmake -S "$mimalloc_src" -B "$deps/mimalloc" -DCMAKE_BUILD_TYPE=Release -DMI_BUILD_SHARED=OFF \
    -DMI_BUILD_OBJECT=OFF -DMI_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$deps/prefix" >/dev/null
  cmake --build "$deps/mimalloc" -j "$jobs" >/dev/null
  cmake --install "$deps/mimalloc" >/dev/null
  cp "$mimalloc_src/LICENSE" "$deps/mimalloc-licence.txt"
  echo "mimalloc=$mimalloc_version" >"$deps/stamp"
fi
# The static libraries in place of the shared ones pkg-config names (the cache entries where
# CMake's pkg-config module keeps the library it found for each module's -l).
static_libraries=()
for module in LIBDEFLATE:deflate LIBLZ4:lz4 LIBXXHASH:xxhash; do
  IFS=: read -r prefix library <<<"$module"
  static_libraries+=("-Dpkgcfg_lib_${prefix}_$library=$(g++ -print-file-name="lib$library.a")")
done
cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHUNKEDIT_TESTS=OFF \
  "${static_libraries[@]}" -DCMAKE_PREFIX_PATH="$deps/prefix" \
  -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc" >/dev/null
cmake --build "$linux_build" -j "$jobs" --target chunkedit nbtdump
for program in chunkedit nbtdump; do
  needed=$(readelf -d "$linux_build/$program" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
  foreign=$(grep -vE '^(libc|libm|ld-linux-x86-64)\.so\.[0-9]+$' <<<"$needed" || true)
  if [ -n "$foreign" ]; then
    echo "package: $program needs shared libraries besides the C library: $foreign" >&2
    exit 1
  fi
done

mkdir -p "$dist"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

windows=chunkedit-$version-windows-x86_64
mkdir -p "$staging/$windows"
cp "$windows_build/chunkedit.exe" "$windows_build/nbtdump.exe" README.md "$staging/$windows/"
x86_64-w64-mingw32-strip "$staging/$windows"/*.exe
manual_text man/chunkedit.1 >"$staging/$windows/chunkedit.txt"
manual_text man/nbtdump.1 >"$staging/$windows/nbtdump.txt"
licences "$staging/$windows/licences"
# The MinGW-w64 runtime linked into the executables (its C startup code and winpthreads).
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$staging/$windows/licences/mingw-w64.txt"
rm -f "$dist/$windows.zip"
(cd "$staging" && zip -qr -X "$dist/$windows.zip" "$windows")

linux=chunkedit-$version-linux-x86_64
mkdir -p "$staging/$linux/bin" "$staging/$linux/man/man1"
cp "$linux_build/chunkedit" "$linux_build/nbtdump" "$staging/$linux/bin/"
strip "$staging/$linux/bin/"*
cp man/chunkedit.1 man/nbtdump.1 "$staging/$linux/man/man1/"
cp README.md "$staging/$linux/"
licences "$staging/$linux/licences"
cp "$deps/mimalloc-licence.txt" "$staging/$linux/licences/mimalloc.txt"
tar -C "$staging" --owner=0 --group=0 --sort=name -czf "$dist/$linux.tar.gz" "$linux"

echo "package: $dist/$windows.zip and $dist/$linux.tar.gz" >&2

#!/usr/bin/env bash
# Fetches and unpacks Debian source packages, with Debian's patches applied, for the libraries
# the Windows build and the packages build themselves.
#
#   scripts/debian-sources.sh DEST_DIR PACKAGE=VERSION...
#
# apt-get source runs against a source list of its own under DEST_DIR (the machine's apt
# configuration is left alone); apt checks every file against the release file signed with the
# machine's Debian keys, as for any package it installs.  The versions are bookworm's, those the
# Linux build links.
set -euo pipefail
dest=$1
shift
apt_dir=$dest/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt_dir/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -qq
cd "$dest"
apt-get "${apt_options[@]}" source -qq "$@" >/dev/null

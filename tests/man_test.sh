#!/usr/bin/env bash
# man_test.sh CHUNKEDIT MAN_DIR -- the manual pages in MAN_DIR format without
# a single groff warning (a page with one may read wrong in some viewer), and
# chunkedit.1 documents every option that the usage of CHUNKEDIT lists.
set -euo pipefail
chunkedit=$1
man_dir=$2
command -v groff >/dev/null || { echo "groff is missing (scripts/setup.sh installs it)" >&2; exit 1; }

status=0
for page in "$man_dir"/*.1; do
  # -t: the pages may hold tables.
  warnings=$(groff -t -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$warnings" >&2
    status=1
  fi
done

# Options start the usage's lines.  The page gives each its own item: the
# line after .TP names it, writing its dashes as \-.
options=$("$chunkedit" --help | grep -oE '^ +-[a-z]+' | tr -d ' ' | sort -u)
[ -n "$options" ] || { echo "found no options in the usage of $chunkedit" >&2; exit 1; }
items=$(awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' "$man_dir/chunkedit.1" | sed 's/\\-/-/g')
for option in $options; do
  if ! grep -qE -- "${option}([^a-z]|$)" <<<"$items"; then
    echo "chunkedit.1 does not document $option" >&2
    status=1
  fi
done
exit "$status"

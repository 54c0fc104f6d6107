#!/bin/sh
# nimbo click: a table of taps over one rendered page, each reported as the
# node, the character inside a text, the link and the navigation the tap
# asks for, compared with the reviewed list. The page's own folder is written
# as PAGEDIR and the folder two above it as TOP, so the list does not depend
# on where the tree lies.
# NIMBO_UPDATE_GOLDENS=1 rewrites the list, to be reviewed before commit.
# Usage: click_taps.sh NIMBO PAGE EXPECTED SIZE "X Y"...
set -eu
nimbo="$1"
page="$2"
expected="$3"
size="$4"
shift 4
dir=$(cd "$(dirname "$page")" && pwd)
top=$(cd "$dir/../.." && pwd)
got=$(for tap in "$@"; do
  # shellcheck disable=SC2086
  "$nimbo" click "$page" $tap --size "$size" | sed "s|$page|PAGE|g; s|$dir|PAGEDIR|g; s|$top|TOP|g"
done)
if [ "${NIMBO_UPDATE_GOLDENS:-0}" = 1 ]; then
  printf '%s\n' "$got" > "$expected"
  exit 0
fi
printf '%s\n' "$got" | diff -u "$expected" -

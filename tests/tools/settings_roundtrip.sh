#!/bin/sh
# nimbo settings: values written by one process are read back by the next,
# case-insensitively, from a private settings store.
set -eu
nimbo="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir"
home=$(printf 'caf\303\251 "x" \360\237\230\200')
"$nimbo" settings set-int Core Zoom 42
"$nimbo" settings set-string Core Home "$home"
[ "$("$nimbo" settings get-int core ZOOM)" = 42 ]
[ "$("$nimbo" settings get-string CORE home)" = "$home" ]
[ "$("$nimbo" settings get-int Core Missing 7)" = 7 ]
if "$nimbo" settings get-string Core Missing >/dev/null; then exit 1; fi
[ "$(stat -c %a "$dir/torvex/settings")" = 600 ]

#!/bin/sh
# torvex --headless on a missing file: exit 1 with the load's message in words.
# Usage: torvex_missing.sh TORVEX
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless /nonexistent/torvex/missing.html 2>&1)
status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "exit status $status, wanted 1"; exit 1; }
echo "$out" | grep -q "missing.html: Document could not be displayed" || { echo "no load message"; exit 1; }

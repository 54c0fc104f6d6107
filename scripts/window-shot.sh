#!/usr/bin/env bash
# Runs the browser's window on the X display of $DISPLAY (a virtual one
# under xvfb-run), waits until the window shows a settled picture, saves a
# screenshot of it and ends the browser.
# Usage: scripts/window-shot.sh TORVEX OUT.png [DOCUMENT] [TORVEX OPTIONS...]
set -euo pipefail
torvex=$1
out=$2
shift 2
# The browser of this run is its own instance, whatever else runs.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime "$torvex" "$@" &
pid=$!
window=""
for _ in $(seq 1 100); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Torvex Browser"/ { print $1; exit }')
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "window-shot: torvex ended before its window opened" >&2; exit 1; }
  sleep 0.2
done
[ -n "$window" ] || { echo "window-shot: no window after 20 s" >&2; kill "$pid"; exit 1; }
# Settled: two pictures a second apart are the same (at most 30 s).
previous=""
for _ in $(seq 1 30); do
  sleep 1
  import -window "$window" "$out" 2>/dev/null || continue
  sum=$(md5sum < "$out")
  [ "$sum" = "$previous" ] && break
  previous=$sum
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ -s "$out" ] || { echo "window-shot: no screenshot" >&2; exit 1; }

#!/bin/sh
# Compile-only speed of `nimbo jsdis --quiet` against mujs (Debian's
# mujs, the timing peer) on Debian's prototype, script.aculo.us, MooTools,
# OpenLayers and Dojo: each library's files, each wrapped in a function that
# is never called, joined into parts of at most 1 MB per library (mujs
# refuses one script as large as a whole OpenLayers or Dojo: "integer
# overflow in instruction coding"), the parts of a library timed one after
# the other with hyperfine. Files that either cannot compile (mujs: a single
# file too large for it) are left out of both runs so that they compile the
# same text.
# Usage: bench/jsdis_compile.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
dir="${TMPDIR:-/tmp}/nimbo-jsdis-bench"
rm -rf "$dir"
mkdir -p "$dir"
for tool in hyperfine mujs; do
  command -v "$tool" > /dev/null || { echo "missing $tool: scripts/install-deps.sh --tests" >&2; exit 1; }
done
part_limit=1000000
for lib in prototype scriptaculous mootools openlayers dojo; do
  part=1
  out="$dir/$lib.$part.js"
  : > "$out"
  n=0
  for f in $(find "/usr/share/javascript/$lib" -name '*.js' | sort); do
    "$nimbo" jsdis --quiet "$f" > /dev/null 2>&1 || continue
    { printf 'function wrapped() {\n'; cat "$f"; printf '\n}\n'; } > "$dir/one.js"
    mujs "$dir/one.js" > /dev/null 2>&1 || { echo "  (left out, mujs cannot run it: $f)"; continue; }
    if [ -s "$out" ] && [ $(($(wc -c < "$out") + $(wc -c < "$f"))) -gt "$part_limit" ]; then
      part=$((part + 1))
      out="$dir/$lib.$part.js"
      : > "$out"
    fi
    n=$((n + 1))
    { printf 'function wrapped_%s() {\n' "$n"; cat "$f"; printf '\n}\n'; } >> "$out"
  done
  rm -f "$dir/one.js"
  # Every part must compile in both.
  for p in "$dir/$lib".*.js; do
    "$nimbo" jsdis --quiet "$p" > /dev/null 2>&1 || { echo "nimbo cannot compile $p" >&2; exit 1; }
    mujs "$p" > /dev/null 2>&1 || { echo "mujs cannot run $p" >&2; exit 1; }
  done
  echo "$lib: $n files, $(cat "$dir/$lib".*.js | wc -c) bytes in $part parts"
done
for lib in prototype scriptaculous mootools openlayers dojo; do
  hyperfine --warmup 3 --runs 20 \
    "for p in $dir/$lib.*.js; do $nimbo jsdis --quiet \$p; done" "for p in $dir/$lib.*.js; do mujs \$p; done"
done

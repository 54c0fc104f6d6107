#!/bin/sh
# Compile-only speed of `nimbo jsdis --quiet` against mujs (Debian's
# mujs, the timing peer) on Debian's prototype, script.aculo.us, MooTools,
# OpenLayers and Dojo: each library's files, each wrapped in a function that
# is never called, joined into one file per library, timed with hyperfine.
# Files that nimbo cannot compile yet (regular-expression literals, error
# 203) are left out of both runs so that they compile the same text.
# Usage: bench/jsdis_compile.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
dir="${TMPDIR:-/tmp}/nimbo-jsdis-bench"
rm -rf "$dir"
mkdir -p "$dir"
for tool in hyperfine mujs; do
  command -v "$tool" > /dev/null || { echo "missing $tool: scripts/install-deps.sh --tests" >&2; exit 1; }
done
for lib in prototype scriptaculous mootools openlayers dojo; do
  out="$dir/$lib.js"
  : > "$out"
  n=0
  for f in $(find "/usr/share/javascript/$lib" -name '*.js' | sort); do
    "$nimbo" jsdis --quiet "$f" > /dev/null 2>&1 || continue
    n=$((n + 1))
    { printf 'function wrapped_%s() {\n' "$n"; cat "$f"; printf '\n}\n'; } >> "$out"
  done
  # Every wrapped text must still compile in both.
  "$nimbo" jsdis --quiet "$out" > /dev/null 2>&1 || { echo "nimbo cannot compile $out" >&2; exit 1; }
  echo "$lib: $n files, $(wc -c < "$out") bytes"
done
for lib in prototype scriptaculous mootools openlayers dojo; do
  hyperfine -N --warmup 3 --runs 20 \
    "$nimbo jsdis --quiet $dir/$lib.js" "mujs $dir/$lib.js"
done

#!/usr/bin/env bash
# Times each part of bench/es3bench.js under nimbo js (release) and, where
# installed, mujs (the timing peer), with hyperfine.
# Usage: bench/run-es3bench.sh [NIMBO]   (default build/release/tools/nimbo/nimbo)
set -euo pipefail
cd "$(dirname "$0")/.."
nimbo="${1:-build/release/tools/nimbo/nimbo}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for part in fib objects appends trees globals join sortnumbers sortstrings indexof regexps replaces highlight regexpcompile; do
  { echo "var PART = \"$part\";"; cat bench/es3bench.js; } > "$work/$part.js"
  commands=("$nimbo js $work/$part.js")
  command -v mujs >/dev/null && commands+=("mujs $work/$part.js")
  hyperfine --warmup 1 --runs 5 --export-markdown "$work/$part.md" "${commands[@]}" >/dev/null
  echo "## $part"
  cat "$work/$part.md"
done

#!/usr/bin/env bash
# Installs what building and running need, builds the program (release) and
# runs it on a bundled sample. A second run costs about a second.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
# Configured once; the build re-runs CMake by itself when a CMake file changes.
[ -f build/release/build.ninja ] || cmake --preset release >/dev/null
# Only the program and its resources (font map, standard-font metrics).
cmake --build --preset release -j "$(nproc)" --target nimbo fonts_base14

# The program on a bundled sample:
build/release/tools/nimbo/nimbo render testdata/text/welcome.txt -o build/release/welcome.png && echo "PNG written to $(pwd)/build/release/welcome.png"

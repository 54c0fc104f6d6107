#!/usr/bin/env bash
# Installs what is missing, builds the release build and runs the program on
# a bundled sample.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
build/release/tools/nimbo/nimbo version
build/release/tools/nimbo/nimbo render testdata/text/welcome.txt -o build/release/welcome.png
echo "PNG written to $(pwd)/build/release/welcome.png"

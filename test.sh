#!/usr/bin/env bash
# Installs what is missing (the test and benchmark packages too), builds and
# runs every test through CTest.
# Usage: ./test.sh [asan|release|debug|tsan]   (default: asan)
set -euo pipefail
cd "$(dirname "$0")"
preset="${1:-asan}"

scripts/install-deps.sh --tests
scripts/check-layers.py
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)"

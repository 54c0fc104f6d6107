#!/usr/bin/env bash
# Installs what is missing (the test and benchmark packages too), builds and
# runs every test through CTest.
# Usage: ./test.sh [asan|release|debug|tsan]   (default: asan)
#        ./test.sh fuzz [SECONDS [TARGET...]]  builds the libFuzzer targets
#        (clang) and runs each for SECONDS (default 60); fails on any finding.
set -euo pipefail
cd "$(dirname "$0")"
preset="${1:-asan}"

if [ "$preset" = fuzz ]; then
  exec scripts/run-fuzz.sh "${@:2}"
fi

scripts/install-deps.sh --tests
scripts/check-layers.py
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)"

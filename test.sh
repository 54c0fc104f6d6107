#!/usr/bin/env bash
# Installs what is missing (the test and benchmark packages too), builds and
# runs every test through CTest, and says how long configuring, building and
# testing took.
# Usage: ./test.sh [asan|release|debug|tsan]   (default: asan)
#        ./test.sh fuzz [SECONDS [TARGET...]]  builds the libFuzzer targets
#        (clang) and runs each for SECONDS (default 60); fails on any finding.
set -euo pipefail
cd "$(dirname "$0")"
preset="${1:-asan}"

if [ "$preset" = fuzz ]; then
  exec scripts/run-fuzz.sh "${@:2}"
fi

# Runs a step and prints its wall-clock time on standard error.
step() {
  local name="$1" start=$SECONDS
  shift
  "$@"
  echo "test.sh: $name took $((SECONDS - start)) s" >&2
}

scripts/install-deps.sh --tests
scripts/check-layers.py
step configure cmake --preset "$preset" >/dev/null
step build cmake --build --preset "$preset" -j "$(nproc)"
step test ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)"

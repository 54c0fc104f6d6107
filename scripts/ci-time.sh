#!/usr/bin/env bash
# Measures what CI measures: clones the checkout's HEAD into a temporary
# folder and runs ./test.sh there on two pinned cores (taskset -c 0,1)
# without the compiler cache, then prints the configure, build and test
# times, the total, and where the time went: the slowest build steps (from
# .ninja_log) and the slowest CTest tests. Only committed work is measured.
# Usage: scripts/ci-time.sh [PRESET] [CORES]   (default: asan 0,1)
# The clone is removed afterwards unless KEEP=1. Takes half an hour or more.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-asan}"
cores="${2:-0,1}"
work="$(mktemp -d /tmp/nimbo-ci-time-XXXXXX)"
trap '[ "${KEEP:-0}" = 1 ] || rm -rf "$work"' EXIT

git clone --quiet --no-hardlinks "$src" "$work/checkout"
git -C "$work/checkout" checkout --quiet --detach "$(git -C "$src" rev-parse HEAD)"
cd "$work/checkout"
# The team's shared test data lies beside the checkout being measured, not
# beside the clone: the same tests run (and skip) as there.
if [ -z "${NIMBO_SHARED_DIR:-}" ] && [ -d "$src/../shared" ]; then
  export NIMBO_SHARED_DIR="$(cd "$src/../shared" && pwd)"
fi
log="$work/test.log"
start=$SECONDS
status=0
CCACHE_DISABLE=1 taskset -c "$cores" ./test.sh "$preset" >"$log" 2>&1 || status=$?
total=$((SECONDS - start))
# The reports below cut sorted lists short with head: a sort that meets a
# closed pipe must not end the script before the failures are shown.
set +o pipefail
[ "$status" -eq 0 ] || KEEP=1

echo "ci-time: $(git -C "$work/checkout" log -1 --format='%h %s' | cut -c1-80)"
echo "ci-time: preset $preset on cores $cores ($(taskset -c "$cores" nproc) of $(nproc)), no compiler cache"
grep '^test.sh: .* took ' "$log" | sed 's/^test.sh: /  /'
echo "  total (with the package check) $total s = $((total / 60)) min $((total % 60)) s"
grep -E '^(100% tests passed|[0-9]+% tests passed)' "$log" | sed 's/^/  /' || true

ninja_log="build/$preset/.ninja_log"
if [ -f "$ninja_log" ]; then
  echo "slowest build steps (seconds, output):"
  awk -F'\t' '!/^#/ { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$ninja_log" | sort -rn | head -15
  echo "compile and link time by kind (seconds):"
  awk -F'\t' '!/^#/ { t = ($2 - $1) / 1000; if ($4 ~ /\.o$/) c += t; else if ($4 ~ /\.a$/) a += t; else l += t }
              END { printf "  compiles %.0f, archives %.0f, links and other steps %.0f\n", c, a, l }' "$ninja_log"
fi
echo "slowest tests (seconds):"
grep -E 'Test +#[0-9]+: ' "$log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' |
  sort -rn | head -15 | awk '{ printf "%8.1f  %s\n", $1, $2 }'
sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^\s+[0-9]+ - ' || true
if [ "$status" -ne 0 ]; then
  echo "ci-time: ./test.sh failed with status $status; the log: $log" >&2
  exit "$status"
fi

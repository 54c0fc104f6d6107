#!/bin/sh
# Application start to first displayed document, and quit: runs
# "torvex --headless" on a small HTML page RUNS times and prints the wall
# time and the peak resident memory of each run, with the median, beside
# the same figures of the engine alone ("nimbo engine": an engine started
# and stopped). Goal: under 100 ms and under 20 MB of memory beyond the
# engine's own.
# Usage: bench/torvex_start.sh [BUILD_DIR] [RUNS]   (default build/release, 11)
set -eu
build=${1:-build/release}
runs=${2:-11}
here=$(cd "$(dirname "$0")/.." && pwd)
page="$here/testdata/app/hello.html"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device"

# One run: "MILLISECONDS KILOBYTES" of the command.
measure() {
    /usr/bin/time -f '%e %M' -o "$home/time" "$@" >/dev/null 2>"$home/err" || { cat "$home/err" >&2; exit 1; }
    awk '{ printf "%.0f %d\n", $1 * 1000, $2 }' "$home/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$build/host/gtk/torvex" --headless "$page" >/dev/null  # the settings store made once
: >"$home/app"
: >"$home/engine"
i=0
while [ "$i" -lt "$runs" ]; do
    measure "$build/host/gtk/torvex" --headless "$page" >>"$home/app"
    measure "$build/tools/nimbo/nimbo" engine --quiet >>"$home/engine"
    i=$((i + 1))
done
app_ms=$(cut -d' ' -f1 "$home/app" | median)
app_kb=$(cut -d' ' -f2 "$home/app" | median)
engine_ms=$(cut -d' ' -f1 "$home/engine" | median)
engine_kb=$(cut -d' ' -f2 "$home/engine" | median)
echo "torvex --headless $page: median of $runs runs"
echo "  start to displayed and quit: $app_ms ms (goal under 100 ms)"
echo "  peak memory: $app_kb KB; engine alone (nimbo engine): $engine_kb KB, $engine_ms ms"
echo "  beyond the engine: $((app_kb - engine_kb)) KB (goal under 20480 KB)"

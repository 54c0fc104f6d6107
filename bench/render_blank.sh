#!/bin/sh
# `nimbo render` of a blank page: start, load, lay out, draw, write the PNG,
# exit. Prints the median CPU time (user + system, of RUNS interleaved runs)
# and, when valgrind is installed, the instruction count of one run, which
# does not depend on the machine's load. Given a second nimbo (an older
# build), both are measured in the same run, side by side. Goal: at most
# 30 ms of CPU.
# Usage: bench/render_blank.sh [NIMBO] [BEFORE_NIMBO] [RUNS]
#        (default build/release/tools/nimbo/nimbo, none, 11)
set -eu
after=${1:-build/release/tools/nimbo/nimbo}
before=${2:-}
runs=${3:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" NIMBO_DIRECTORY="$work/device"
printf '<html><body></body></html>\n' >"$work/blank.html"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One run: its CPU milliseconds appended to the file $1.
cpu() {
    /usr/bin/time -f '%U %S' -o "$work/time" "$2" render "$work/blank.html" -o "$work/out.png" >/dev/null
    awk '{ printf "%.0f\n", ($1 + $2) * 1000 }' "$work/time" >>"$1"
}

instructions() {
    command -v valgrind >/dev/null || { echo "-"; return; }
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" render "$work/blank.html" \
        -o "$work/out.png" 2>&1 >/dev/null | awk '/Collected/ { print $4 }'
}

names="after"
[ -n "$before" ] && names="before after"
for n in $names; do : >"$work/$n"; "$(eval echo \$$n)" render "$work/blank.html" -o "$work/out.png" >/dev/null; done
i=0
while [ "$i" -lt "$runs" ]; do
    for n in $names; do cpu "$work/$n" "$(eval echo \$$n)"; done
    i=$((i + 1))
done
echo "nimbo render of a blank page, 1024x768 (median of $runs interleaved runs; goal at most 30 ms CPU)"
for n in $names; do
    bin=$(eval echo \$$n)
    printf '  %-6s %4s ms CPU  %12s instructions  PNG %s bytes  (%s)\n' "$n" "$(median <"$work/$n")" \
        "$(instructions "$bin")" "$(stat -c %s "$work/out.png")" "$bin"
done

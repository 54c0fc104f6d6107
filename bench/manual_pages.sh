#!/bin/sh
# `nimbo render` of large HTML manual pages at 1024x768, each in a cold
# process (start, load, lay out, draw the first screen, write the PNG, exit):
# the median wall and CPU time (user + system) of RUNS runs per page. Pages
# come from Debian's manuals (apache2-doc, python3.11-doc); a page whose
# package is not installed is skipped. Given a second nimbo (an older
# build), both are measured in the same run, interleaved. Goal: at most
# 0.2 s of wall time per page.
# Usage: bench/manual_pages.sh [NIMBO] [BEFORE_NIMBO] [RUNS]
#        (default build/release/tools/nimbo/nimbo, none, 5)
set -eu
after=${1:-build/release/tools/nimbo/nimbo}
before=${2:-}
runs=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" NIMBO_DIRECTORY="$work/device"

apache=/usr/share/doc/apache2-doc/manual/en
python=/usr/share/doc/python3.11-doc/html
pages="$apache/index.html $apache/mod/core.html $apache/mod/quickreference.html
       $python/library/stdtypes.html $python/reference/datamodel.html"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One run of nimbo $1 on page $2: "WALL_MS CPU_MS" appended to the file $3.
measure() {
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$1" render "$2" -o "$work/out.png" >/dev/null 2>"$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    awk '{ printf "%.0f %.0f\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time" >>"$3"
}

names="after"
[ -n "$before" ] && names="before after"
echo "nimbo render of manual pages, 1024x768, cold process (median of $runs runs; goal at most 200 ms wall)"
for page in $pages; do
    [ -f "$page" ] || { echo "  (not installed: $page)"; continue; }
    for n in $names; do : >"$work/$n"; "$(eval echo \$$n)" render "$page" -o "$work/out.png" >/dev/null 2>&1; done
    i=0
    while [ "$i" -lt "$runs" ]; do
        for n in $names; do measure "$(eval echo \$$n)" "$page" "$work/$n"; done
        i=$((i + 1))
    done
    for n in $names; do
        printf '  %-6s %5s ms wall %5s ms CPU  %s\n' "$n" "$(cut -d' ' -f1 "$work/$n" | median)" \
            "$(cut -d' ' -f2 "$work/$n" | median)" "${page#/usr/share/doc/}"
    done
done

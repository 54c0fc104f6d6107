#!/bin/sh
# Table rows against paragraphs through `nimbo layout` (HTML load, layout of
# every page): ROWS rows of 8 short cells, and ROWS paragraphs of the same 8
# words, each with the cost of an empty page taken off. Prints the CPU time
# a row and a paragraph take, their ratio (and a cell's against a
# paragraph's), and the peak memory (resident) a row and a cell add, from medians of RUNS interleaved runs. Given a
# second nimbo (an older build) both are measured side by side. Goals: a
# row at most 2x a paragraph, at most 1.5 KB a cell.
# Usage: bench/table_rows.sh [NIMBO] [BEFORE_NIMBO] [ROWS] [RUNS]
#        (default build/release/tools/nimbo/nimbo, none, 10000, 5)
set -eu
after=${1:-build/release/tools/nimbo/nimbo}
before=${2:-}
rows=${3:-10000}
runs=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" NIMBO_DIRECTORY="$work/device"
python3 - "$work" "$rows" <<'PY'
import sys
work, rows = sys.argv[1], int(sys.argv[2])
words = ["cell", "12.50", "alpha beta", "x", "longer words here", "7", "delta", "omega"]
with open(f"{work}/table.html", "w") as f:
    f.write("<html><body><table>\n")
    for _ in range(rows):
        f.write("<tr>" + "".join(f"<td>{w}</td>" for w in words) + "</tr>\n")
    f.write("</table></body></html>\n")
with open(f"{work}/paragraphs.html", "w") as f:
    f.write("<html><body>\n")
    for _ in range(rows):
        f.write("<p>" + " ".join(words) + "</p>\n")
    f.write("</body></html>\n")
with open(f"{work}/empty.html", "w") as f:
    f.write("<html><body></body></html>\n")
PY

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One run of nimbo $1 on page $2: "CPU-milliseconds peak-KB" appended to $3
# (the CPU time to the microsecond, not time(1)'s 10 ms).
measure() {
    python3 - "$1" "$work/$2.html" >>"$3" <<'PY'
import resource, subprocess, sys
# time(1) reports the peak: the interpreter's own pages, which a fork carries
# into the child's peak before the exec, stay out of it.
out = sys.argv[2] + ".peak"
subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out, sys.argv[1], "layout", sys.argv[2]],
               stdout=subprocess.DEVNULL, check=True)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{(u.ru_utime + u.ru_stime) * 1000:.3f} {open(out).read().split()[-1]}")
PY
}

names="after"
[ -n "$before" ] && names="before after"
for n in $names; do for p in table paragraphs empty; do : >"$work/$n-$p"; done; done
i=0
while [ "$i" -lt "$runs" ]; do
    for n in $names; do
        bin=$(eval echo \$$n)
        for p in table paragraphs empty; do measure "$bin" "$p" "$work/$n-$p"; done
    done
    i=$((i + 1))
done
echo "nimbo layout of $rows rows of 8 cells and of $rows paragraphs of the same words (medians of $runs runs)"
echo "goals: a row at most 2x a paragraph's CPU; at most 1.5 KB a cell"
for n in $names; do
    tm=$(cut -d' ' -f1 "$work/$n-table" | median); tk=$(cut -d' ' -f2 "$work/$n-table" | median)
    pm=$(cut -d' ' -f1 "$work/$n-paragraphs" | median); pk=$(cut -d' ' -f2 "$work/$n-paragraphs" | median)
    em=$(cut -d' ' -f1 "$work/$n-empty" | median); ek=$(cut -d' ' -f2 "$work/$n-empty" | median)
    awk -v n="$n" -v r="$rows" -v tm="$tm" -v tk="$tk" -v pm="$pm" -v pk="$pk" -v em="$em" -v ek="$ek" 'BEGIN {
        row = (tm - em) / r; par = (pm - em) / r
        printf "  %-6s row %.4f ms, paragraph %.4f ms: row/paragraph %.1f, cell/paragraph %.2f;", n, row, par,
            (par > 0 ? row / par : 0), (par > 0 ? row / 8 / par : 0)
        printf " row %.1f KB, cell %.2f KB, paragraph %.2f KB\n", (tk - ek) / r, (tk - ek) / r / 8, (pk - ek) / r }'
done

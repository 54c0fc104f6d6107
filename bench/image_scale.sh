#!/bin/sh
# `nimbo image --scale N` of a JPEG photo: how many times the picture is
# decoded (JPEG decoder runs, from a callgrind run), the instructions of the
# whole run and of its parts (decoding, the scaled copy, the PNG written,
# the new bitmaps with their white fill), and the median CPU time of RUNS runs. Given
# a second nimbo (an older build), both are measured side by side. Goal: one
# decode, no fill that the decoder overwrites.
# Usage: bench/image_scale.sh [NIMBO] [BEFORE_NIMBO] [SCALE] [JPEG] [RUNS]
#        (default build/release/tools/nimbo/nimbo, none, 2, the desktop
#        backgrounds package's 1920x1080 photo, 5)
set -eu
after=${1:-build/release/tools/nimbo/nimbo}
before=${2:-}
scale=${3:-2}
photo=${4:-/usr/share/backgrounds/mate/abstract/Elephants.jpg}
runs=${5:-5}
[ -r "$photo" ] || { echo "no photo $photo (mate-backgrounds)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" NIMBO_DIRECTORY="$work/device"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

names="after"
[ -n "$before" ] && names="before after"
for n in $names; do : >"$work/$n"; done
i=0
while [ "$i" -lt "$runs" ]; do
    for n in $names; do
        /usr/bin/time -f '%U %S' -o "$work/time" "$(eval echo \$$n)" image --scale "$scale" "$photo" \
            -o "$work/out.png" >/dev/null
        awk '{ printf "%.0f\n", ($1 + $2) * 1000 }' "$work/time" >>"$work/$n"
    done
    i=$((i + 1))
done
echo "nimbo image --scale $scale $photo (CPU: median of $runs runs)"
for n in $names; do
    bin=$(eval echo \$$n)
    line="  $n: $(median <"$work/$n") ms CPU"
    if command -v valgrind >/dev/null; then
        valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$bin" image --scale "$scale" "$photo" \
            -o "$work/out.png" >/dev/null 2>&1
        callgrind_annotate --inclusive=yes --tree=caller "$work/cg" >"$work/tree" 2>/dev/null
        total=$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }' "$work/tree")
        # Inclusive instructions and calls of a function, from its callers' lines.
        part() {
            grep -E "^ *[0-9,]+ .*< .*[^a-zA-Z_]$1\(" "$work/tree" |
                sed -E 's/^ *([0-9,]+) .*\(([0-9,]+)x\).*/\1 \2/' | tr -d , |
                awk '{ ir += $1; calls += $2 } END { printf "%d M in %d calls", ir / 1e6, calls }'
        }
        line="$line, $((total / 1000000)) M instructions; decoding $(part JpegDecoder_decode);"
        line="$line scaling $(part Gfx_scaleSmooth); PNG $(part writeImage); new bitmaps with their white fill $(part beginOutput) (4 of them the placeholders)"
    fi
    echo "$line ($bin)"
done

#!/bin/sh
# `nimbo image` of large pictures against its peers, each pair in one run:
# an 8000x6000 RGBA PNG against ImageMagick's `convert FILE null:` (decode,
# write nothing) and against a small driver that decodes with stb_image
# (built here from the libstb-dev header); a 4000x3000 GIF and baseline JPEG
# against the same driver. nimbo does a little more than its peers: it also
# reduces the picture as a view shows it and writes that as a PNG.
#
# The pair is pinned to the same two cores (taskset), the order of the pair
# alternates from run to run, and the figure is the median of the pair
# ratios of CPU time (user + system, ours over the peer's). Given a second
# nimbo (an older build), its ratios are measured in the same runs.
# Goals: PNG at most 1.2 times convert; GIF and JPEG at most 1.2 times
# stb_image.
# Usage: bench/image_peers.sh [NIMBO] [BEFORE_NIMBO] [RUNS] [CORES]
#        (default build/release/tools/nimbo/nimbo, none, 7, 6,7)
# The pictures are made once by ffmpeg into build/release/bench-data, under
# the same names as bench/png_bench.cpp makes them.
set -eu
after=${1:-build/release/tools/nimbo/nimbo}
before=${2:-}
runs=${3:-7}
cores=${4:-6,7}
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
data=build/release/bench-data
[ -r "$photo" ] || { echo "no photo $photo (mate-backgrounds)"; exit 77; }
command -v convert >/dev/null || { echo "no convert (ImageMagick)"; exit 77; }
[ -r /usr/include/stb/stb_image.h ] || { echo "no stb_image.h (libstb-dev)"; exit 77; }
mkdir -p "$data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" NIMBO_DIRECTORY="$work/device"

png=$data/elephants-8000x6000-rgba.png
gif=$data/elephants-4000x3000.gif
jpeg=$data/elephants-4000x3000-baseline.jpg
[ -s "$png" ] || ffmpeg -v error -y -i "$photo" -vf "scale=8000:6000,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='128+127*sin(X/300)*cos(Y/200)'" -pred mixed -frames:v 1 "$png"
[ -s "$gif" ] || ffmpeg -v error -y -i "$photo" -vf 'scale=4000:3000,split[a][b];[a]palettegen[p];[b][p]paletteuse' -frames:v 1 "$gif"
[ -s "$jpeg" ] || ffmpeg -v error -y -i "$photo" -vf scale=4000:3000 -c:v mjpeg -pix_fmt yuvj420p -q:v 3 -frames:v 1 "$jpeg"

# The stb_image driver: decodes the file to RGBA and touches the pixels.
cat >"$work/stbload.c" <<'EOF'
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stdio.h>
int main(int argc, char** argv)
{
    int w = 0, h = 0, n = 0;
    unsigned char* p = argc > 1 ? stbi_load(argv[1], &w, &h, &n, 4) : NULL;
    if (p == NULL)
        return 1;
    unsigned sum = 0;
    for (long i = 0; i < (long)w * h * 4; i += 4096)
        sum += p[i];
    printf("%d x %d (%u)\n", w, h, sum);
    stbi_image_free(p);
    return 0;
}
EOF
cc -O2 -o "$work/stbload" "$work/stbload.c" -lm

# convert decoding into its null writer.
printf '#!/bin/sh\nexec convert -quiet "$1" null:\n' >"$work/convert-null"
chmod +x "$work/convert-null"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# CPU milliseconds of one pinned run of the command given.
cpu() {
    taskset -c "$cores" /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    awk '{ printf "%.0f\n", ($1 + $2) * 1000 }' "$work/time"
}

nimbos="after"
[ -n "$before" ] && nimbos="before after"

# pair NAME FILE PEER-COMMAND...: RUNS alternated runs of each nimbo and the
# peer; prints the medians and the median of the pair ratios.
pair() {
    name=$1 file=$2
    shift 2
    for n in $nimbos; do : >"$work/ratios.$n"; : >"$work/ms.$n"; done
    : >"$work/ms.peer"
    i=0
    while [ "$i" -lt "$runs" ]; do
        for n in $nimbos; do
            bin=$(eval echo \$$n)
            if [ $((i % 2)) -eq 0 ]; then
                ours=$(cpu "$bin" image "$file" -o "$work/out.png"); peer=$(cpu "$@" "$file")
            else
                peer=$(cpu "$@" "$file"); ours=$(cpu "$bin" image "$file" -o "$work/out.png")
            fi
            echo "$ours" >>"$work/ms.$n"
            echo "$peer" >>"$work/ms.peer"
            awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.3f\n", a / (b > 0 ? b : 1) }' >>"$work/ratios.$n"
        done
        i=$((i + 1))
    done
    for n in $nimbos; do
        printf '  %-28s %-6s %5.2fx  (nimbo %s ms, peer %s ms CPU)\n' "$name" "$n" "$(median <"$work/ratios.$n")" \
            "$(median <"$work/ms.$n")" "$(median <"$work/ms.peer")"
    done
}

echo "nimbo image against its peers: medians of $runs pair ratios of CPU time, pinned to cores $cores"
echo "  (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
pair "PNG 8000x6000 vs convert" "$png" "$work/convert-null"
pair "PNG 8000x6000 vs stb_image" "$png" "$work/stbload"
pair "GIF 4000x3000 vs stb_image" "$gif" "$work/stbload"
pair "JPEG 4000x3000 vs stb_image" "$jpeg" "$work/stbload"

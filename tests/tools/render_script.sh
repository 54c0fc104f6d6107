#!/bin/sh
# nimbo render --script: every step writes a frame, and a frame equals what a
# fresh render of the same position draws: zooming in and out again, panning
# there and back (pixels moved plus uncovered strips) and turning back to a
# page give the first frame pixel for pixel; the zoomed frame and the page-2
# frame equal nimbo render --zoom 200 and --page 2. nimbo render --thumbs
# writes one thumbnail for every page, at 8 dots per inch, into a folder it
# makes. The progress lines name every frame and the page shown by number.
# Usage: render_script.sh NIMBO SCRIPT INPUT OUT-DIR
set -eu
nimbo="$1"
script="$2"
input="$3"
out="$4"
rm -rf "$out"
mkdir -p "$out"
"$nimbo" render "$input" --size 480x640 --script "$script" -o "$out/f.png" > "$out/progress.txt"
grep -q "^$out/f-00.png: before the first step (page 1)" "$out/progress.txt" || { cat "$out/progress.txt"; exit 1; }
grep -q "^$out/f-03.png: step 3: page 2 (zoom 100.0%, page 2)" "$out/progress.txt" || { cat "$out/progress.txt"; exit 1; }
"$nimbo" render "$input" --size 480x640 --zoom 200 -o "$out/zoom200.png" >/dev/null
"$nimbo" render "$input" --size 480x640 --page 2 -o "$out/page2.png" >/dev/null
same() {
  cmp -s "$out/$1.png" "$out/$2.png" || {
    echo "frame $1 differs from $2: $(compare -metric AE "$out/$1.png" "$out/$2.png" null: 2>&1 || true) pixels"
    exit 1
  }
}
same f-01 zoom200
same f-02 f-00
same f-03 page2
same f-05 f-03
same f-06 f-00
# The diagonal pan moved the page: its frame differs from the first.
if cmp -s "$out/f-07.png" "$out/f-00.png"; then echo "the last pan did not move the page"; exit 1; fi
"$nimbo" render "$input" --full-page --thumbs "$out/thumbs" -o "$out/t.png"
[ "$(identify -format '%wx%h ' "$out/thumbs/page-1.png" "$out/thumbs/page-2.png")" = "66x96 66x96 " ]
echo "frames and thumbnails as expected"

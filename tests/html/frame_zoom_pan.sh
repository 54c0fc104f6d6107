#!/bin/sh
# nimbo render --zoom 200 with a frame step: the page of the frameset's top
# frame moves by the pixels of the view the step names, not by the zoom
# times that (the view's pixels are taken back through the zoom of the page
# that holds the frame). The frame's content after the step is its content
# before, 40 rows higher.
# Usage: frame_zoom_pan.sh NIMBO INPUT SCRIPT OUT-DIR
set -eu
nimbo="$1"
input="$2"
script="$3"
out="$4"
rm -rf "$out"
mkdir -p "$out"
"$nimbo" render "$input" --size 480x360 --zoom 200 --script "$script" -o "$out/f.png"
# Inside the top frame (200 pixels high at this zoom, its 4 px margin and
# 2 px border doubled): rows 60 to 179 before the step are rows 20 to 139
# after it.
convert "$out/f-00.png" -crop 440x120+20+60 +repage "$out/before.png"
convert "$out/f-01.png" -crop 440x120+20+20 +repage "$out/after.png"
if cmp -s "$out/f-00.png" "$out/f-01.png"; then
  echo "the frame step moved nothing"
  exit 1
fi
differ=$(compare -metric AE "$out/before.png" "$out/after.png" null: 2>&1 || true)
echo "$differ pixels differ between the frame's content before and 40 rows up after"
if [ "$differ" = 0 ]; then
  echo "the framed page moved by the view's pixels"
  exit 0
fi
compare "$out/before.png" "$out/after.png" "$out/FAILED.png" 2>/dev/null || true
echo "see $out/FAILED.png"
exit 1

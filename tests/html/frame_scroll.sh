#!/bin/sh
# nimbo render --script with a frame step: the page of the frameset's top
# frame pans inside its frame (the frame and the other frames stay where
# they are) and the result matches the reviewed golden image with the
# tolerance of render_golden.sh. NIMBO_UPDATE_GOLDENS=1 rewrites the golden.
# Usage: frame_scroll.sh NIMBO GOLDEN.png INPUT SCRIPT OUT-DIR
set -eu
nimbo="$1"
golden="$2"
input="$3"
script="$4"
out="$5"
rm -rf "$out"
mkdir -p "$out"
"$nimbo" render "$input" --size 480x360 --script "$script" -o "$out/f.png"
if cmp -s "$out/f-00.png" "$out/f-01.png"; then
  echo "the frame step moved nothing"
  exit 1
fi
if [ "${NIMBO_UPDATE_GOLDENS:-0}" = 1 ]; then
  cp "$out/f-01.png" "$golden"
  exit 0
fi
mae=$(compare -metric MAE "$out/f-01.png" "$golden" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
far=$(compare -metric AE -fuzz 25% "$out/f-01.png" "$golden" null: 2>&1 || true)
pixels=$(identify -format '%[fx:w*h]' "$golden")
echo "mean difference $mae of full scale, $far of $pixels pixels beyond a quarter"
if awk -v m="$mae" -v f="$far" -v n="$pixels" 'BEGIN { exit !(m <= 0.015 && f <= n * 0.005) }'; then
  echo "the framed page scrolled as expected"
  exit 0
fi
compare "$out/f-01.png" "$golden" "$out/FAILED.png" 2>/dev/null || true
echo "see $out/FAILED.png"
exit 1

#!/bin/sh
# nimbo render --continuous: a text file shown as one continuous view pans
# down and back to the same pixels, stops at its end (after a pan of one
# pixel that takes the last part of a pixel, a further pan leaves the frame
# as it is) and at its top, and ignores a sideways pan; its last
# frame at the end shows the file's last line, not the page colour only.
# Usage: render_continuous.sh NIMBO SCRIPT INPUT OUT-DIR
set -eu
nimbo="$1"
script="$2"
input="$3"
out="$4"
rm -rf "$out"
mkdir -p "$out"
"$nimbo" render "$input" --continuous --size 480x640 --script "$script" -o "$out/f.png"
same() {
  cmp -s "$out/$1.png" "$out/$2.png" || {
    echo "frame $1 differs from $2: $(compare -metric AE "$out/$1.png" "$out/$2.png" null: 2>&1 || true) pixels"
    exit 1
  }
}
differs() {
  if cmp -s "$out/$1.png" "$out/$2.png"; then echo "frame $1 equals $2: the pan did not move"; exit 1; fi
}
differs f-01 f-00
same f-02 f-00
differs f-03 f-00
same f-05 f-04
same f-06 f-00
same f-07 f-00
same f-08 f-00
# The end frame has text in its lower half (the last lines sit a margin
# above the view's bottom), the page colour below the text.
dark=$(convert "$out/f-04.png" -crop 480x320+0+320 -threshold 50% -negate -format '%[fx:mean*w*h]' info:)
awk -v d="$dark" 'BEGIN { exit !(d > 200) }' || { echo "no text at the end: $dark dark pixels"; exit 1; }
echo "continuous frames as expected"

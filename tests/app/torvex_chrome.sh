#!/bin/sh
# torvex --headless --steps: the document view's chrome. A drag of the zoom
# slider's thumb ends with the page drawn at the zoom the thumb was left at
# (not blank, not stuck at the first step's zoom) and the zoom shown; a tap
# on its track zooms to the tapped place; a second press on the toolbar's
# corner icon closes the menu the first opened; a mouse resting on the
# menu's items and the panel's buttons shows their tooltips.
# Usage: torvex_chrome.sh TORVEX FIXTURES OUTDIR
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
dir=$3
rm -rf "$3" && mkdir -p "$3"
out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 480x640 \
      --steps "$2/view/slider.txt" --png "$3/slider.png" "$2/three-pages.pdf")
echo "$out"
zoom() { echo "$out" | grep -- "-$1.png" | sed -n 's/.*zoom \([0-9]*\)%.*/\1/p'; }
pixel() {
  convert "$dir/slider-$1.png" -format "%[fx:int(255*p{$2}.r)] %[fx:int(255*p{$2}.g)] %[fx:int(255*p{$2}.b)]" info:
}
failed=0
fitted=$(zoom 01)
dragged=$(zoom 08)
tapped=$(zoom 12)
[ "$dragged" -gt $((fitted + 20)) ] || { echo "  FAILED: the drag left the zoom at $dragged% (fitted $fitted%)"; failed=1; }
[ "$(zoom 07)" = "$dragged" ] || { echo "  FAILED: the zoom changed after the pen let go"; failed=1; }
[ "$(pixel 08 200,300)" = "0 255 0" ] || { echo "  FAILED: the page is not drawn after the drag"; failed=1; }
[ "$(pixel 08 466,14)" = "198 0 0" ] || { echo "  FAILED: no zoom shown at the top right"; failed=1; }
[ "$tapped" -ne "$dragged" ] || { echo "  FAILED: the tap on the track did not zoom"; failed=1; }
[ "$(pixel 12 240,320)" = "0 255 0" ] || { echo "  FAILED: the page is not drawn after the tap"; failed=1; }

out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 480x640 \
      --steps "$2/view/corner.txt" --png "$3/corner.png" "$2/../host/start.html")
echo "$out"
corner() {
  convert "$dir/corner-$1.png" -format "%[fx:int(255*p{$2}.r)] %[fx:int(255*p{$2}.g)] %[fx:int(255*p{$2}.b)]" info:
}
# The menu's top item stands at 240,160 when open.
[ "$(corner 02 240,160)" != "$(corner 00 240,160)" ] || { echo "  FAILED: the corner icon opened no menu"; failed=1; }
[ "$(corner 04 240,160)" = "$(corner 00 240,160)" ] || { echo "  FAILED: the second press left the menu open"; failed=1; }

# A mouse resting on an item shows its tooltip (white on red) above it.
out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 480x640 \
      --steps "$2/view/hover.txt" --png "$3/hover.png" "$2/../host/start.html")
echo "$out"
hover() {
  convert "$dir/hover-$1.png" -format "%[fx:int(255*p{$2}.r)] %[fx:int(255*p{$2}.g)] %[fx:int(255*p{$2}.b)]" info:
}
red="198 0 0"
#    frame  menu item's tooltip  Fit to page's tooltip
for row in "04 yes no" "06 no yes" "08 no no"; do
  set -- $row
  item=no; fit=no
  [ "$(hover "$1" 215,138)" = "$red" ] && item=yes
  [ "$(hover "$1" 400,510)" = "$red" ] && fit=yes
  [ "$item $fit" = "$2 $3" ] || { echo "  FAILED: hover-$1.png shows tooltips $item $fit, wanted $2 $3"; failed=1; }
done
[ "$failed" = 0 ] || exit 1
echo "torvex chrome: slider drag and tap end drawn at their zoom, the corner icon opens and closes the menu," \
     "a resting mouse shows the tooltip of the item under it"

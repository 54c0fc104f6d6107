#!/bin/sh
# torvex --headless --steps: the document view's chrome. A drag of the zoom
# slider's thumb ends with the page drawn at the zoom the thumb was left at
# (not blank, not stuck at the first step's zoom) and the zoom shown; a tap
# on its track zooms to the tapped place; a second press on the toolbar's
# corner icon closes the menu the first opened; a mouse resting on the
# menu's items and the panel's buttons shows their tooltips; the panel's page
# navigator and document buttons follow a document handed over while it is
# open, and shows the pages' pictures of a document not yet paged through.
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
# hoverRow FRAME ITEM FIT: whether the frame shows the menu item's tooltip
# and the Fit to page button's (white on red).
hoverRow() {
  item=no; fit=no
  [ "$(hover "$1" 215,138)" = "198 0 0" ] && item=yes
  [ "$(hover "$1" 400,510)" = "198 0 0" ] && fit=yes
  [ "$item $fit" = "$2 $3" ] || { echo "  FAILED: hover-$1.png shows tooltips $item $fit, wanted $2 $3"; failed=1; }
}
hoverRow 04 yes no
hoverRow 06 no yes
hoverRow 08 no no

# The panel open on the ten-page PDF when a second start hands over the
# start page: the page navigator shows the start page's single page (no
# boxes of pages 2 and 3 beside it, the Last page button no longer lit) and
# the button of the previous document (the PDF) appears at the panel's left.
cat > "$home/handover.steps" <<EOF
tap 460 620
wait 1000
open $2/../host/start.html
wait 500
EOF
out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 480x640 \
      --steps "$home/handover.steps" --png "$3/handover.png" "$2/../pdf/ten-pages.pdf")
echo "$out"
handover() {
  convert "$dir/handover-$1.png" -format "%[fx:int(255*p{$2}.r)] %[fx:int(255*p{$2}.g)] %[fx:int(255*p{$2}.b)]" info:
}
panel="173 174 173"
[ "$(handover 02 268,600)" = "255 255 255" ] || { echo "  FAILED: no box of page 2 on the PDF"; failed=1; }
for frame in 03 04; do
  [ "$(handover $frame 268,600)" = "$panel" ] || { echo "  FAILED: handover-$frame.png: the PDF's page 2 still in the strip"; failed=1; }
  [ "$(handover $frame 432,627)" != "$(handover 02 432,627)" ] || { echo "  FAILED: handover-$frame.png: Last page still lit"; failed=1; }
done
[ "$(handover 04 15,600)" = "255 255 255" ] || { echo "  FAILED: no previous document button after the hand-over"; failed=1; }

# The panel opened on a document just loaded, never paged through: the
# strip shows the pages' own pictures (pages 2 and 3 of the three-page PDF
# are green and blue), not blank ones.
printf 'tap 460 620\n' > "$home/strip.steps"
out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 480x640 \
      --steps "$home/strip.steps" --png "$3/strip.png" "$2/three-pages.pdf")
echo "$out"
strip() {
  convert "$dir/strip-01.png" -format "%[fx:int(255*p{$1}.r)] %[fx:int(255*p{$1}.g)] %[fx:int(255*p{$1}.b)]" info:
}
[ "$(strip 270,600)" = "0 255 0" ] || { echo "  FAILED: page 2's picture in the strip is ($(strip 270,600))"; failed=1; }
[ "$(strip 292,600)" = "0 0 255" ] || { echo "  FAILED: page 3's picture in the strip is ($(strip 292,600))"; failed=1; }
[ "$failed" = 0 ] || exit 1
echo "torvex chrome: slider drag and tap end drawn at their zoom, the corner icon opens and closes the menu," \
     "a resting mouse shows the tooltip of the item under it, the panel follows a handed-over document," \
     "the strip shows the pictures of a document's pages from its first layout on"

#!/bin/sh
# torvex --headless --steps: every step writes its picture, and the view
# moves as the steps say. Usage: torvex_steps.sh TORVEX FIXTURES OUTDIR
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
rm -rf "$3" && mkdir -p "$3"
out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 320x480 \
      --steps "$2/steps/steps.txt" --png "$3/view.png" "$2/steps/page.html")
echo "$out"
for n in 00 01 02 03 04 05; do
    test -s "$3/view-$n.png" || { echo "view-$n.png missing"; exit 1; }
done
line() { echo "$out" | grep "view-$1.png"; }
# The page is fitted to the width (and at the view's top, though shorter
# than the view at that zoom); the pan moved the view 200 pixels down the
# page, so the page's corner 200 up; the zoom doubled; the last zoom is 100 %.
line 00 | grep -q "zoom 40%, page corner at 0,0" || { echo "view-00 not fitted"; exit 1; }
line 01 | grep -q "page corner at 0,-200" || { echo "view-01 not panned 200 down"; exit 1; }
line 02 | grep -q "zoom 200%" || { echo "view-02 not at 200 %"; exit 1; }
line 05 | grep -q "zoom 100%" || { echo "view-05 not at 100 %"; exit 1; }

# Page turns on a ten-page PDF: the swipe to the left turns to page 2, the
# page keys go on and back, the scrub goes two pages back from page 4.
out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless \
      --steps "$2/steps/pages.txt" --png "$3/pages.png" "$2/../pdf/ten-pages.pdf")
echo "$out"
page() { echo "$out" | grep "pages-$1.png" | grep -q "(page $2," || { echo "pages-$1.png not on page $2"; exit 1; }; }
page 03 1
page 04 2
page 05 3
page 06 2
page 08 4
page 10 4
page 11 2

# A zoom drag and a zoom box.
out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 320x480 \
      --steps "$2/steps/gestures.txt" --png "$3/gestures.png" "$2/steps/page.html")
echo "$out"
zoom() { echo "$out" | grep "gestures-$1.png" | grep -q "zoom $2%" || { echo "gestures-$1.png not at $2 %"; exit 1; }; }
zoom 00 40
zoom 04 81
zoom 05 100
zoom 08 100
zoom 09 200
# A scripted tap on a link: the linked page is loaded and shown.
out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 320x480 \
      --steps "$2/nav/link.txt" --png "$3/link.png" "$2/nav/link.html")
echo "$out"
echo "$out" | grep "link-00.png" | grep -q " link.html$" || { echo "link-00.png not on link.html"; exit 1; }
echo "$out" | grep "link-02.png" | grep -q " second.html$" || { echo "the tapped link was not followed"; exit 1; }
cmp -s "$3/link-00.png" "$3/link-02.png" && { echo "link-02.png still shows the first page"; exit 1; }
# Taps on the links of a chain of pages, at the same place: each page's
# first tap follows its link, and the tooltip of the link tapped goes with
# its page.
out=$(XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 320x480 \
      --steps "$2/nav/chain.txt" --png "$3/chain.png" "$2/nav/chain-1.html")
echo "$out"
for row in "02 chain-2.html" "04 chain-3.html" "06 chain-1.html"; do
  frame=${row% *}
  page=${row#* }
  echo "$out" | grep "chain-$frame.png" | grep -q " $page\$" || { echo "chain-$frame.png is not on $page"; exit 1; }
done
# The tooltip of the link tapped (its address, white on red, under the pen)
# went with the page it was shown over.
[ "$(convert "$3/chain-02.png" -format '%[fx:int(255*p{110,36}.g)]' info:)" -gt 100 ] ||
  { echo "chain-02.png still shows the tooltip of chain-1.html's link"; exit 1; }
echo "torvex steps: pan, zoom, keys, page turns, zoom drag and zoom box, a link followed, links of a chain"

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
# The page is fitted to the width (and centred, being shorter than the view
# at that zoom); the pan moved the view 200 pixels down the page, so the
# page's corner 200 up; the zoom doubled; the last zoom is 100 %.
line 00 | grep -q "zoom 40%, page corner at 0,26" || { echo "view-00 not fitted"; exit 1; }
line 01 | grep -q "page corner at 0,-174" || { echo "view-01 not panned 200 down"; exit 1; }
line 02 | grep -q "zoom 200%" || { echo "view-02 not at 200 %"; exit 1; }
line 05 | grep -q "zoom 100%" || { echo "view-05 not at 100 %"; exit 1; }
echo "torvex steps: 6 pictures"

#!/bin/sh
# torvex --headless ends on every document: with the first frame of an
# animated picture (exit 0, its PNG written), and with a message for a
# document that lays out to no page (exit 1).
# Usage: torvex_ends.sh TORVEX TESTDATA OUTDIR
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
rm -rf "$3" && mkdir -p "$3"
export XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device"
failed=0
for picture in three-frames transparent-loop; do
    out=$("$1" --headless --png "$3/$picture.png" "$2/image/gif/$picture.gif" 2>&1)
    status=$?
    echo "$out"
    [ "$status" -eq 0 ] || { echo "  FAILED: $picture.gif: exit status $status"; failed=1; }
    test -s "$3/$picture.png" || { echo "  FAILED: no $picture.png"; failed=1; }
done
# The picture is one of the GIF's frames (red, then blue, then green), not
# the start-up screen still on show: the run ends with the first frame
# displayed, and the window's own clock may have moved the animation on by
# the time the picture is written on a slow machine.
if command -v convert >/dev/null; then
    rgb=$(convert "$3/three-frames.png" -format '%[fx:int(255*p{40,40}.r)] %[fx:int(255*p{40,40}.g)] %[fx:int(255*p{40,40}.b)]' info:)
    case "$rgb" in
    "255 0 0"|"0 0 255"|"0 255 0") ;;
    *) echo "  FAILED: three-frames.png at 40,40 is ($rgb), not a frame of the picture"; failed=1 ;;
    esac
fi
out=$("$1" --headless "$2/app/no-pages.pdf" 2>&1)
status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "  FAILED: no-pages.pdf: exit status $status"; failed=1; }
case "$out" in
*"no-pages.pdf: The document has no pages to show"*) ;;
*) echo "  FAILED: no-pages.pdf: no message"; failed=1 ;;
esac
exit $failed

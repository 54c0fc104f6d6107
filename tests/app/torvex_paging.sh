#!/bin/sh
# torvex --headless --steps: the desktop's paging keys. Page down and up go a
# screen (less a tenth) at a time and on to the next or previous page at a
# page's end; home and end go to the document's ends; a held arrow or a
# wheel notch goes on past a page's bottom to the next page (and back up
# past its top), and so does a drag that goes a quarter of the view past
# it; page down at the last page's bottom stays there; sideways keys stop
# at the view's edges.
# Usage: torvex_paging.sh TORVEX FIXTURES OUTDIR
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
rm -rf "$3" && mkdir -p "$3"
failed=0
run() {  # run NAME DOCUMENT: plays view/NAME.txt over DOCUMENT at 480x640
    XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless --size 480x640 \
        --steps "$FIXTURES/view/$2.txt" --png "$3/$2.png" "$4"
}
# Each row: steps, frame, the page and page corner it shows.
check() {
    out=$1; shift
    while [ $# -gt 0 ]; do
        line=$(echo "$out" | grep -- "-$1.png") || true
        case "$line" in
        *"(page $2, "*"page corner at $3)"*) ;;
        *) echo "  FAILED: frame $1 wanted page $2 at $3: $line"; failed=1 ;;
        esac
        shift 3
    done
}
FIXTURES=$2
out=$(run "$1" fitted "$3" "$2/../pdf/ten-pages.pdf")
echo "$out"
#       frame page corner
check "$out" 01 2 0,0 \
             02 3 0,0 \
             03 2 0,0 \
             04 10 0,0 \
             05 10 0,0 \
             06 1 0,0 \
             07 1 0,0
out=$(run "$1" zoomed "$3" "$2/../pdf/ten-pages.pdf")
echo "$out"
check "$out" 02 1 -372,-944 \
             03 2 -372,0 \
             04 2 -372,-576 \
             05 2 -372,0 \
             06 1 -372,0 \
             08 10 -372,-944 \
             09 10 -372,-944
# The held arrow (frame 07) left page 1.
echo "$out" | grep -- "-07.png" | grep -q "(page 1," && { echo "  FAILED: the held arrow stayed on page 1"; failed=1; }
out=$(run "$1" html "$3" "$2/../host/start.html")
echo "$out"
check "$out" 02 1 -552,-1294 \
             03 1 -552,-1294 \
             04 1 -552,-1294 \
             06 1 -552,0 \
             07 1 -552,-1294
out=$(run "$1" wheel "$3" "$2/../pdf/ten-pages.pdf")
echo "$out"
check "$out" 02 1 -372,-944 \
             03 2 -372,0 \
             04 1 -372,-944 \
             05 1 -372,-912
# A drag past a page's end: a short one stays on the page; a longer one
# goes on over the next page from its top (what the drag moves after the
# page change may or may not have been drawn with it), and back down past
# that page's top to the previous page's bottom; a drag up from the bottom
# eighth of the view (the page-turn zone) goes on too.
out=$(run "$1" drag "$3" "$2/../pdf/ten-pages.pdf")
echo "$out"
check "$out" 02 1 -372,-944 \
             03 1 -372,-1042 \
             05 1 -372,-944
onto=$(echo "$out" | grep -- "-04.png" | sed -n 's/.*(page \([0-9]*\), .*page corner at -372,\(-*[0-9]*\)).*/\1 \2/p')
nearTop() { [ "${1:-}" = 2 ] && [ "${2:-1}" -le 0 ] && [ "${2:-1}" -ge -40 ]; }
# shellcheck disable=SC2086
nearTop $onto || { echo "  FAILED: frame 04 wanted page 2 near its top: $onto"; failed=1; }
check "$out" 06 2 -372,-944
echo "$out" | grep -- "-13.png" | grep -q "(page 3," || { echo "  FAILED: the drag from the bottom stayed on page 2"; failed=1; }
out=$(run "$1" sideways "$3" "$2/../host/start.html")
echo "$out"
check "$out" 01 1 0,0 \
             02 1 0,0
# At 200 % a held sideways key stops at the page's edges (the stop counts
# the steps already sent, which the display's offset lags on a busy machine).
check "$out" 04 1 0,-736 \
             05 1 -1104,-736
[ "$failed" = 0 ] || exit 1
echo "torvex paging: screens, pages on and back, the ends, held arrows, sideways stops"

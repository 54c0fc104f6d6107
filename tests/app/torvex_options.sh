#!/bin/sh
# torvex --headless takes its own options before or after the document; an
# unknown option, or one without its value, is refused with exit 2 and
# named, never taken for the document.
# Usage: torvex_options.sh TORVEX TESTDATA_APP OUTDIR
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
rm -rf "$3" && mkdir -p "$3"
export XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device"
failed=0
# run STATUS TEXT ARGUMENTS...: the run exits with STATUS and says TEXT.
run() {
    want=$1
    text=$2
    shift 2
    out=$("$TORVEX" "$@" 2>&1)
    status=$?
    echo "$out" | head -3
    [ "$status" -eq "$want" ] || { echo "  FAILED: $*: exit status $status, wanted $want"; failed=1; }
    case "$out" in
    *"$text"*) ;;
    *) echo "  FAILED: $*: no \"$text\""; failed=1 ;;
    esac
}
TORVEX=$1
run 0 "hello.html displayed: 1 page laid out, 320x480" --headless "$2/hello.html" --png "$3/after.png" --size 320x480
test -s "$3/after.png" || { echo "  FAILED: no after.png"; failed=1; }
test -e "$3/after.png.html" && { echo "  FAILED: the picture's path taken for a document"; failed=1; }
run 0 "hello.html displayed" "$2/hello.html" --headless --png "$3/middle.png"
test -s "$3/middle.png" || { echo "  FAILED: no middle.png"; failed=1; }
run 2 "unknown option --pgn" --headless "$2/hello.html" --pgn "$3/typo.png"
run 2 "--png wants a value" --headless "$2/hello.html" --png
exit $failed

#!/usr/bin/env bash
# The desktop's keys and mouse buttons in the browser's window, on a virtual
# display driven by xdotool: Alt+Left and the mouse's back button go back,
# Alt+Right and its forward button forward, backspace goes back outside a
# text field and deletes inside one; page down, home and end page the
# document; a terminate signal while a dialog is open ends the browser.
# Usage (under xvfb-run): torvex_keys.sh TORVEX SOURCE-DIR OUT-DIR
set -euo pipefail
torvex=$1
src=$2
out=$3
command -v xdotool >/dev/null && command -v import >/dev/null || { echo "xdotool or import missing"; exit 77; }
mkdir -p "$out"
runtime=$(mktemp -d)
home=$(mktemp -d)
pid=""
cleanup() {
  # A browser that did not end by itself is killed outright.
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$runtime" "$home"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$home/config NIMBO_DIRECTORY=$home/device
export LSAN_OPTIONS="suppressions=$src/tests/host/lsan-gtk.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$src/tests/host/tsan-gtk.supp:print_suppressions=0${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

colour() {
  convert "$1" -format '%[fx:int(255*p{'"$2,$3"'}.r)] %[fx:int(255*p{'"$2,$3"'}.g)] %[fx:int(255*p{'"$2,$3"'}.b)]' info:
}
# Saves the window's picture as $1 until its pixel x y is near r g b (or,
# with "not" before r, until it is not), at most 60 s.
waitFor() {
  local picture=$1 x=$2 y=$3 negate=0 rgb=""
  shift 3
  [ "$1" = not ] && { negate=1; shift; }
  local r=$1 g=$2 b=$3
  for _ in $(seq 1 120); do
    if import -window "$window" "$picture" 2>/dev/null; then
      rgb=$(colour "$picture" "$x" "$y")
      set -- $rgb
      local near=0
      [ $(( ($1 - r) * ($1 - r) + ($2 - g) * ($2 - g) + ($3 - b) * ($3 - b) )) -lt 1200 ] && near=1
      if [ "$near" -ne "$negate" ]; then
        echo "  ok: pixel $x,$y is ($rgb)"
        return 0
      fi
    fi
    sleep 0.5
  done
  echo "  FAILED: pixel $x,$y of $picture is ($rgb), wanted $([ $negate = 1 ] && echo "other than ")($r $g $b)"
  exit 1
}
blue="32 96 192"
green="32 160 64"

"$torvex" --size 480x640 "$src/testdata/host/start.html" &
pid=$!
window=""
for _ in $(seq 1 150); do
  window=$(xdotool search --name '^Torvex Browser$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "no window"; exit 1; }
waitFor "$out/start.png" 150 55 $blue

echo "a click on the band opens the green page; Alt+Left goes back, Alt+Right forward"
xdotool mousemove --window "$window" 150 55 click 1
waitFor "$out/green.png" 300 300 $green
xdotool key alt+Left
waitFor "$out/alt-left.png" 150 55 $blue
xdotool key alt+Right
waitFor "$out/alt-right.png" 300 300 $green

echo "the mouse's back (8) and forward (9) buttons"
xdotool mousemove --window "$window" 300 300 click 8
waitFor "$out/button-back.png" 150 55 $blue
xdotool click 9
waitFor "$out/button-forward.png" 300 300 $green

echo "backspace outside a text field goes back"
xdotool key BackSpace
waitFor "$out/backspace.png" 150 55 $blue

echo "backspace in a text field deletes its letters and stays on the page"
xdotool mousemove --window "$window" 100 137 click 1
waitFor "$out/focused.png" 140 137 189 223 222
xdotool type --delay 50 "hello"
field() { convert "$1" -crop 80x10+52+133 +repage rgb:- | md5sum; }
empty=$(field "$out/focused.png")
# The field shows the letters...
typed=""
for _ in $(seq 1 40); do
  import -window "$window" "$out/typed.png" 2>/dev/null || continue
  [ "$(field "$out/typed.png")" != "$empty" ] && { typed=yes; break; }
  sleep 0.5
done
[ -n "$typed" ] || { echo "  FAILED: the field did not change"; exit 1; }
# ...and five backspaces take them all away again.
xdotool key BackSpace BackSpace BackSpace BackSpace BackSpace
deleted=""
for _ in $(seq 1 40); do
  import -window "$window" "$out/deleted.png" 2>/dev/null || continue
  [ "$(field "$out/deleted.png")" = "$empty" ] && { deleted=yes; break; }
  sleep 0.5
done
[ -n "$deleted" ] || { echo "  FAILED: backspace did not delete the letters"; exit 1; }
echo "  ok: the letters deleted"
# Had it gone back, the field would be gone with the page it was on.
waitFor "$out/still-here.png" 140 137 189 223 222

echo "on a long page page down moves a screen on, end to the bottom, home back to the top, page up a screen back"
"$torvex" "$src/testdata/host/long.html"
# The page before had a blue band at the top too: the long page is there once
# the text field has gone and the band is back.
waitFor "$out/long.png" 140 137 255 255 255
waitFor "$out/long.png" 240 50 $blue
xdotool key Next
waitFor "$out/page-down.png" 240 50 255 255 255
xdotool key End
waitFor "$out/end.png" 240 600 192 32 32
xdotool key Home
waitFor "$out/home.png" 240 50 $blue
xdotool key End Prior
waitFor "$out/page-up.png" 240 600 255 255 255
xdotool key space
waitFor "$out/space.png" 240 600 192 32 32

echo "a terminate signal while a dialog is open closes the dialog and ends the browser with 0"
xdotool key ctrl+l
dialog=""
for _ in $(seq 1 150); do
  dialog=$(xdotool search --onlyvisible --name '^Address$' 2>/dev/null | head -1 || true)
  [ -n "$dialog" ] && break
  sleep 0.2
done
[ -n "$dialog" ] || { echo "  FAILED: no address dialog"; exit 1; }
kill -TERM "$pid"
for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && { echo "  FAILED: torvex still runs 30 s after the signal"; exit 1; }
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { echo "torvex ended with $status"; exit 1; }
echo "  ok: ended with 0"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# The browser's window on a virtual display, driven by xdotool: the start
# page is shown, a click on its link opens the green page, a second start
# hands its document to the running browser and ends with 0, the window's
# pixels are the headless display's, a drag pans,
# typed text reaches a text field, the wheel scrolls, Ctrl+minus and
# Ctrl with the wheel zoom out and in, a resized window shows the page laid out
# for its new width, the mouse resting on a menu item shows its tooltip, a
# click on the corner icon closes the menu, a terminate signal ends the
# browser; then a start with the "landscape" option shows the page turned a
# quarter clockwise, and a click on the turned link follows it.
# Usage (under xvfb-run): torvex_window.sh TORVEX SOURCE-DIR OUT-DIR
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
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$runtime" "$home"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$home/config NIMBO_DIRECTORY=$home/device
# What GTK keeps until the process ends is not the browser's leak.
export LSAN_OPTIONS="suppressions=$src/tests/host/lsan-gtk.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$src/tests/host/tsan-gtk.supp:print_suppressions=0${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# The colour of pixel x y of a picture, as "r g b".
colour() {
  convert "$1" -format '%[fx:int(255*p{'"$2,$3"'}.r)] %[fx:int(255*p{'"$2,$3"'}.g)] %[fx:int(255*p{'"$2,$3"'}.b)]' info:
}
# Saves the window's picture as $1 until its pixel x y is near r g b (at
# most 60 s: the sanitizer's build starts slowly).
waitFor() {
  local picture=$1 x=$2 y=$3 r=$4 g=$5 b=$6 rgb=""
  for _ in $(seq 1 120); do
    if import -window "$window" "$picture" 2>/dev/null; then
      rgb=$(colour "$picture" "$x" "$y")
      set -- $rgb
      if [ $(( ($1 - r) * ($1 - r) + ($2 - g) * ($2 - g) + ($3 - b) * ($3 - b) )) -lt 1200 ]; then
        echo "  ok: pixel $x,$y is ($rgb)"
        return 0
      fi
    fi
    sleep 0.5
  done
  echo "  FAILED: pixel $x,$y of $picture is ($rgb), wanted ($r $g $b)"
  return 1
}

"$torvex" --size 480x640 "$src/testdata/host/start.html" &
pid=$!
window=""
for _ in $(seq 1 150); do
  window=$(xdotool search --name '^Torvex Browser$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "no window"; exit 1; }

echo "start page: the blue link band at the top"
waitFor "$out/start.png" 150 55 32 96 192

echo "the window shows the screen driver's pixels: the headless display's picture after the same 565 expansion"
printf 'wait 100\n' > "$out/wait.steps"
"$torvex" --headless --size 480x640 --png "$out/reference.png" --steps "$out/wait.steps" \
  "$src/testdata/host/start.html" >/dev/null
same=""
for _ in $(seq 1 40); do
  import -window "$window" "$out/start.png" 2>/dev/null || continue
  if [ "$(compare -metric AE "$out/start.png" "$out/reference-01.png" null: 2>&1)" = "0" ]; then
    same=yes
    break
  fi
  sleep 0.5
done
[ -n "$same" ] || { echo "  FAILED: $out/start.png differs from $out/reference-01.png"; exit 1; }
echo "  ok: the same pixels"

echo "a click on the link opens the green page"
xdotool mousemove --window "$window" 150 55 click 1
waitFor "$out/clicked.png" 300 300 32 160 64

echo "a second start hands over its document and ends with 0"
"$torvex" "$src/testdata/host/start.html"
waitFor "$out/handed.png" 150 55 32 96 192

echo "Ctrl+minus zooms out a step about the middle: the band narrower"
xdotool mousemove --window "$window" 240 400 key ctrl+minus
waitFor "$out/zoomed-out.png" 240 145 32 96 192
waitFor "$out/zoomed-out.png" 30 145 255 255 255

echo "Ctrl and the wheel up zoom in a step: the band as wide as the window again"
xdotool keydown ctrl click 4 keyup ctrl
waitFor "$out/zoomed-in.png" 30 8 32 96 192

echo "the wheel scrolls: the band's lower edge moves up"
xdotool mousemove --window "$window" 240 400 click 5 click 5 click 5 click 5 click 5
waitFor "$out/wheel.png" 470 60 255 255 255

echo "the start page again, by a hand-over"
"$torvex" "$src/testdata/host/start.html"
waitFor "$out/again.png" 470 60 32 96 192

echo "a slow drag up pans the page: the band leaves the top"
xdotool mousemove --window "$window" 150 130 mousedown 1
for y in 120 110 100 90 80 70 60 50 40 30; do
  sleep 0.05
  xdotool mousemove --window "$window" 150 "$y"
done
sleep 0.5
xdotool mouseup 1
waitFor "$out/panned.png" 250 55 255 255 255

echo "typed text reaches the text field"
xdotool mousemove --window "$window" 100 37 click 1
waitFor "$out/focused.png" 140 37 189 223 222
before=$(convert "$out/focused.png" -crop 80x10+52+33 +repage rgb:- | md5sum)
xdotool type --delay 50 "hello"
typed=""
for _ in $(seq 1 40); do
  import -window "$window" "$out/typed.png" 2>/dev/null || continue
  if [ "$(convert "$out/typed.png" -crop 80x10+52+33 +repage rgb:- | md5sum)" != "$before" ]; then
    typed=yes
    break
  fi
  sleep 0.5
done
[ -n "$typed" ] || { echo "  FAILED: the field did not change"; exit 1; }
echo "  ok: the field shows the text"

echo "a window made 800x500 shows the page laid out for 800 pixels, upright"
"$torvex" "$src/testdata/host/start.html"
waitFor "$out/before-resize.png" 300 55 32 96 192
xdotool windowsize "$window" 800 500
waitFor "$out/resized.png" 760 100 32 96 192
waitFor "$out/resized.png" 100 100 32 96 192
[ "$(identify -format %w "$out/resized.png")" = 800 ] || { echo "  FAILED: the window is not 800 wide"; exit 1; }

echo "the corner icon opens the menu; the mouse resting where its top item comes shows the item's tooltip"
xdotool mousemove --window "$window" 780 480 click 1 mousemove --window "$window" 400 70
waitFor "$out/tooltip.png" 346 50 198 0 0
echo "the mouse moved off the item takes the tooltip away; a click on the corner closes the menu"
xdotool mousemove --window "$window" 600 300
waitFor "$out/tooltip-gone.png" 346 50 32 96 192
xdotool mousemove --window "$window" 780 480 click 1
waitFor "$out/menu-closed.png" 400 70 32 96 192

echo "a terminate signal closes the window and ends the browser with 0"
stop() {
  kill -TERM "$pid"
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || { echo "torvex ended with $status"; exit 1; }
}
stop

echo "the landscape option: the page turned a quarter clockwise, its top on the right"
"$torvex" --size 480x640 "$src/testdata/host/start.html" -landscape &
pid=$!
window=""
for _ in $(seq 1 150); do
  window=$(xdotool search --name '^Torvex Browser$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "no window"; exit 1; }
waitFor "$out/landscape.png" 430 320 32 96 192
waitFor "$out/landscape.png" 150 55 255 255 255
echo "a click on the turned band follows the link"
xdotool mousemove --window "$window" 420 150 click 1
waitFor "$out/landscape-clicked.png" 200 400 32 160 64
stop
echo "1 passed, 0 failed"

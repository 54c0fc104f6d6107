#!/usr/bin/env bash
# The browser's window on a virtual display, driven by xdotool: the start
# page is shown, a click on its link opens the green page, a second start
# hands its document to the running browser and ends with 0.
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

# Saves the window's picture once it has settled (two the same 0.5 s apart).
shot() {
  local previous="" sum
  for _ in $(seq 1 60); do
    sleep 0.5
    import -window "$window" "$1" 2>/dev/null || continue
    sum=$(md5sum < "$1")
    [ "$sum" = "$previous" ] && return 0
    previous=$sum
  done
  echo "the window did not settle"
  return 1
}
# Whether the pixel at x y of picture is near the colour r g b.
near() {
  local rgb
  rgb=$(convert "$1" -format '%[fx:int(255*p{'"$2,$3"'}.r)] %[fx:int(255*p{'"$2,$3"'}.g)] %[fx:int(255*p{'"$2,$3"'}.b)]' info:)
  set -- $rgb "$4" "$5" "$6"
  local d=$(( ($1 - $4) * ($1 - $4) + ($2 - $5) * ($2 - $5) + ($3 - $6) * ($3 - $6) ))
  echo "  pixel ($rgb), wanted ($4 $5 $6)"
  [ "$d" -lt 1200 ]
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

shot "$out/start.png"
echo "start page: the blue link band at the top"
near "$out/start.png" 240 60 32 96 192

echo "a click on the link opens the green page"
xdotool mousemove --window "$window" 240 60 click 1
sleep 1
shot "$out/clicked.png"
near "$out/clicked.png" 240 320 32 160 64

echo "a second start hands over its document and ends with 0"
"$torvex" "$src/testdata/host/start.html"
shot "$out/handed.png"
near "$out/handed.png" 240 60 32 96 192

echo "a terminate signal closes the window and ends the browser with 0"
kill -TERM "$pid"
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { echo "torvex ended with $status"; exit 1; }
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# The browser's dialogs on a virtual display, driven by xdotool: Ctrl+L's
# address dialog opens a typed address in the window and its Cancel opens
# nothing; Ctrl+comma's preferences turn pictures off and the up/down keys
# to zoom, and the settings store keeps the change; F1 shows the help pages. Every folder the browser
# writes (XDG_*, HOME, the device folder) is a temporary one.
# Usage (under xvfb-run): torvex_dialogs.sh TORVEX SOURCE-DIR OUT-DIR
set -euo pipefail
torvex=$1
src=$2
out=$3
command -v xdotool >/dev/null && command -v import >/dev/null || { echo "xdotool or import missing"; exit 77; }
mkdir -p "$out"
home=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
export XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  XDG_CONFIG_DIRS=$home/sysconfig XDG_DATA_DIRS=$home/sysdata:/usr/share NIMBO_DIRECTORY=$home/device \
  XDG_CACHE_HOME=$home/cache HOME=$home
export LSAN_OPTIONS="suppressions=$src/tests/host/lsan-gtk.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$src/tests/host/tsan-gtk.supp:print_suppressions=0${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

colour() {
  convert "$1" -format '%[fx:int(255*p{'"$2,$3"'}.r)] %[fx:int(255*p{'"$2,$3"'}.g)] %[fx:int(255*p{'"$2,$3"'}.b)]' info:
}
# Saves window $1's picture as $2 until its pixel x y is near r g b (60 s).
waitFor() {
  local win=$1 picture=$2 x=$3 y=$4 r=$5 g=$6 b=$7 rgb=""
  for _ in $(seq 1 120); do
    if import -window "$win" "$picture" 2>/dev/null; then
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
# The id of the window titled $1 once it shows (30 s).
windowNamed() {
  local id=""
  for _ in $(seq 1 150); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "no window $1" >&2
  return 1
}
gone() {
  for _ in $(seq 1 100); do
    [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)" ] && return 0
    sleep 0.2
  done
  echo "  FAILED: $1 still shown"
  return 1
}

"$torvex" --size 480x640 "$src/testdata/host/start.html" &
pid=$!
window=$(windowNamed 'Torvex Browser')
waitFor "$window" "$out/start.png" 150 55 32 96 192
# Keys go to the window under the pointer (no window manager).
xdotool mousemove --window "$window" 240 400

echo "Ctrl+L: the address typed opens in the window"
xdotool key ctrl+l
address=$(windowNamed Address)
xdotool type --delay 20 "file://$src/testdata/host/target.html"
import -window "$address" "$out/address.png"
xdotool key Return
gone Address
waitFor "$window" "$out/opened.png" 150 55 32 160 64

echo "Cancel opens nothing"
xdotool mousemove --window "$window" 240 400
xdotool key ctrl+l
address=$(windowNamed Address)
xdotool type --delay 20 "file://$src/testdata/host/start.html"
xdotool key Escape
gone Address
sleep 2
waitFor "$window" "$out/cancelled.png" 150 55 32 160 64

echo "Ctrl+comma: pictures off and up/down zoom, kept in the settings"
xdotool mousemove --window "$window" 240 400
xdotool key ctrl+comma
sheet=$(windowNamed Preferences)
import -window "$sheet" "$out/preferences-home.png"
xdotool mousemove --window "$sheet" 213 412 click 1   # the Preferences tab
sleep 0.5
xdotool mousemove --window "$sheet" 31 80 click 1     # Show Pictures
xdotool mousemove --window "$sheet" 157 274 click 1   # Up/Down: Zoom
sleep 0.5
import -window "$sheet" "$out/preferences-page.png"
xdotool mousemove --window "$sheet" 388 454 click 1   # OK
gone Preferences
flags=""
for _ in $(seq 1 100); do
  line=$(grep -i -a '^"UserFlags"' "$XDG_CONFIG_HOME/torvex/settings" 2>/dev/null | head -1 || true)
  value=$(printf '%s' "$line" | sed -n 's/.*dword:\([0-9a-fA-F]*\).*/\1/p')
  if [ -n "$value" ] && [ $(( 0x$value & 0x8 )) -ne 0 ]; then flags=$value; break; fi
  sleep 0.2
done
[ -n "$flags" ] || { echo "  FAILED: settings hold ${line:-no UserFlags}"; exit 1; }
[ $(( 0x$flags & 0x400 )) -eq 0 ] || { echo "  FAILED: pictures still on ($flags)"; exit 1; }
echo "  ok: UserFlags $flags: zoom keys on, pictures off"
# Opening the sheet gave the types nothing else handles to the browser, in
# the temporary folders only.
grep -q '^application/pdf=torvex.desktop;' "$XDG_CONFIG_HOME/mimeapps.list" || { echo "  FAILED: no PDF default"; exit 1; }
grep -q '^Exec=".*torvex" %u' "$XDG_DATA_HOME/applications/torvex.desktop" || { echo "  FAILED: no desktop file"; exit 1; }
echo "  ok: the desktop file and the defaults of unhandled types"

echo "F1: the help pages open in the window"
xdotool mousemove --window "$window" 240 400
xdotool key F1
waitFor "$window" "$out/help.png" 460 600 255 255 255

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { echo "torvex ended with $status"; exit 1; }
echo "1 passed, 0 failed"

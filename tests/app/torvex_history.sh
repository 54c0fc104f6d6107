#!/bin/sh
# torvex --headless keeps its history across runs: two runs on two pages,
# then the history store holds both, with their titles.
# Usage: torvex_history.sh TORVEX TESTDATA_APP
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
for page in hello.html second.html; do
    XDG_CONFIG_HOME="$home/config" NIMBO_DIRECTORY="$home/device" "$1" --headless "$2/$page" || exit 1
done
store="$home/device/nimbo_dir/history/hist-store"
[ -f "$store" ] || { echo "no history store"; exit 1; }
text=$(iconv -f UTF-16 -t UTF-8 "$store") || exit 1
echo "$text"
[ "$(echo "$text" | head -1)" = "4" ] || { echo "not a version 4 store"; exit 1; }
echo "$text" | grep -q "^Hello from Torvex	file://root.*/hello.html	" || { echo "first run's page missing"; exit 1; }
echo "$text" | grep -q "^Second page	file://root.*/second.html	" || { echo "second run's page missing"; exit 1; }
[ "$(echo "$text" | wc -l)" -eq 4 ] || { echo "not two entries"; exit 1; }

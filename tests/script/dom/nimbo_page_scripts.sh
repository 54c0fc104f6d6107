#!/bin/sh
# nimbo dump, render and js --page with page scripts: a page's alerts,
# confirms and script errors are told on standard error with the page and
# line (lines count from the start of each script); --no-script runs none
# and shows the noscript content; an error in a script file names the file
# and its line there, not the page; js --page runs a script in the loaded
# page's window and fails when it throws.
# Usage: nimbo_page_scripts.sh NIMBO PAGE SCRIPT OUT-DIR
set -eu
nimbo="$1"
page="$2"
script="$3"
out="$4"
rm -rf "$out"
mkdir -p "$out"
fail() { echo "$1"; cat "$out/err.txt"; exit 1; }

"$nimbo" dump "$page" > "$out/tree.txt" 2> "$out/err.txt"
grep -q "^$page:1: alert: 2\$" "$out/err.txt" || fail "no alert of 2 on the script's line 1"
grep -q "^$page:2: confirm: go on? (OK)\$" "$out/err.txt" || fail "no confirm"
grep -q "^$page:3: error 1[0-9]* (script: " "$out/err.txt" || fail "no script error on line 3"
if grep -q "scripts are off" "$out/tree.txt"; then fail "noscript content shown with scripts on"; fi

menu="$(dirname "$page")/menu.html"
"$nimbo" dump "$menu" > "$out/tree.txt" 2> "$out/err.txt"
grep -q "^file://.*/menu\.js:3: error 1[0-9]* (script: " "$out/err.txt" || fail "the menu script's error names no file"
grep -q "^$menu:1: alert: after the menu\$" "$out/err.txt" || fail "the page's own script after it is not the page's"

"$nimbo" dump --no-script "$page" > "$out/tree.txt" 2> "$out/err.txt"
[ ! -s "$out/err.txt" ] || fail "scripts ran with --no-script"
grep -q "scripts are off" "$out/tree.txt" || fail "noscript content missing with --no-script"

"$nimbo" render "$page" --size 200x100 -o "$out/r.png" > /dev/null 2> "$out/err.txt"
grep -q "^$page:1: alert: 2\$" "$out/err.txt" || fail "render told no alert"
"$nimbo" render "$page" --no-script --size 200x100 -o "$out/r.png" > /dev/null 2> "$out/err.txt"
[ ! -s "$out/err.txt" ] || fail "render ran scripts with --no-script"

status=0
"$nimbo" js --page "$page" "$script" > /dev/null 2> "$out/err.txt" || status=$?
[ "$status" = 1 ] || fail "js --page with a throwing script exited $status"
grep -q "^$script:1: alert: number 1\$" "$out/err.txt" || fail "the script did not see the page's globals"
grep -q "^$script:2: prompt: name? (\"anon\")\$" "$out/err.txt" || fail "no prompt"
grep -q "^$script:2: alert: anon\$" "$out/err.txt" || fail "the prompt's default was not the answer"
grep -q "^$script:3: error 147 (script: JsError_uncaughtException).*: thrown \"custom\"" "$out/err.txt" ||
  fail "no uncaught exception"
echo "page scripts as expected"

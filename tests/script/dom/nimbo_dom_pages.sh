#!/bin/sh
# Pages whose scripts change them through DOM calls: a table built with
# createElement, appendChild, innerHTML and innerText gives the same tree
# and the same pixels as the static table; a tapped link's handler sees
# event.srcElement === this and its "return false" cancels the link, while
# a handler that returns nothing lets it go.
# Usage: nimbo_dom_pages.sh NIMBO OUT-DIR
set -eu
nimbo="$1"
out="$2"
pages=testdata/script/pages
rm -rf "$out"
mkdir -p "$out"
fail() { echo "$1"; exit 1; }

"$nimbo" dump "$pages/dom_table.html" > "$out/built.txt"
"$nimbo" dump "$pages/dom_table_static.html" > "$out/static.txt"
cmp -s "$out/built.txt" "$out/static.txt" || { diff "$out/built.txt" "$out/static.txt"; fail "the built tree differs"; }
grep -q '"plums"' "$out/built.txt" || fail "no table in the built tree"

"$nimbo" render "$pages/dom_table.html" --size 320x240 -o "$out/built.png" > /dev/null
"$nimbo" render "$pages/dom_table_static.html" --size 320x240 -o "$out/static.png" > /dev/null
cmp -s "$out/built.png" "$out/static.png" || fail "the built table renders differently"

"$nimbo" click "$pages/dom_click.html" 30 25 --size 400x200 > "$out/cancel.txt"
grep -q "^node: .* in <a>" "$out/cancel.txt" || fail "the tap missed the first link"
grep -q "^navigation: none" "$out/cancel.txt" || fail "return false did not cancel the link"
"$nimbo" click "$pages/dom_click.html" 30 70 --size 400x200 > "$out/follow.txt"
grep -q "^navigation: .*next.html" "$out/follow.txt" || fail "the second link was not followed"
echo "DOM pages as expected"

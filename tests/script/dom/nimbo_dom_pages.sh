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
# A style the page's load handler sets shows as the same style written in
# the markup, and differs from the page without it.
"$nimbo" render "$pages/style_color.html" --size 320x120 -o "$out/style.png" > /dev/null
"$nimbo" render "$pages/style_color_static.html" --size 320x120 -o "$out/style-static.png" > /dev/null
cmp -s "$out/style.png" "$out/style-static.png" || fail "the script's style renders differently"
"$nimbo" render "$pages/style_color.html" --no-script --size 320x120 -o "$out/style-none.png" > /dev/null
cmp -s "$out/style.png" "$out/style-none.png" && fail "the script's style changed nothing"

# A form whose list a script fills and whose check refuses an empty name.
"$nimbo" form "$pages/form_script.html" --script "$pages/form_script.steps" --size 400x240 \
    -o "$out/form.png" > "$out/form.txt" 2>&1 || true
grep -q "alert: Please give a name" "$out/form.txt" || { cat "$out/form.txt"; fail "the check did not refuse"; }
grep -q "who=Ann&fruit=f2&fruit_name=plums" "$out/form.txt" || { cat "$out/form.txt"; fail "the form did not go"; }

# The page's own load event runs the body's handler.
"$nimbo" dump "$pages/onload.html" > "$out/onload.txt" 2>&1
grep -q "alert: body loaded" "$out/onload.txt" || { cat "$out/onload.txt"; fail "the body's onload did not run"; }

# A pressed button's and a ticked box's onclick handlers run, the button's
# with itself as this.
"$nimbo" form "$pages/control_click.html" --script "$pages/control_click.steps" -o "$out/click.png" \
    > "$out/click.txt" 2>&1 || true
grep -q "alert: pressed Press" "$out/click.txt" || { cat "$out/click.txt"; fail "the button's handler did not run"; }
grep -q "alert: box" "$out/click.txt" || { cat "$out/click.txt"; fail "the box's handler did not run"; }
echo "DOM pages as expected"

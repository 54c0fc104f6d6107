#!/bin/sh
# nimbo render: a page and its reference page, which draws the expected
# result without the feature the page tests, render alike, measured as the
# goldens are (render_golden.sh): the mean absolute difference stays below
# 1.5% of full scale and at most 0.5% of the pixels differ by more than a
# quarter. Both drawings are left in $NIMBO_TEST_OUTPUT (the build tree's
# test-output folder under CTest) as reftest-NAME.png and
# reftest-NAME-ref.png; on a mismatch reftest-NAME-FAILED.png marks the
# differences.
# Usage: render_reftest.sh NIMBO PAGE.html REFERENCE.html [RENDER-OPTIONS...]
set -eu
nimbo="$1"
page="$2"
reference="$3"
shift 3
out="${NIMBO_TEST_OUTPUT:-/tmp/nimbo-reftest}"
mkdir -p "$out"
name="$(basename "$page" .html)"
drawn="$out/reftest-$name.png"
expected="$out/reftest-$name-ref.png"
failed="$out/reftest-$name-FAILED.png"
"$nimbo" render "$page" "$@" -o "$drawn"
"$nimbo" render "$reference" "$@" -o "$expected"
[ "$(identify -format '%wx%h' "$drawn")" = "$(identify -format '%wx%h' "$expected")" ] || {
  echo "size differs: $(identify -format '%wx%h' "$drawn") against $(identify -format '%wx%h' "$expected")"
  exit 1
}
# compare prints its metric on stderr and exits 1 when the images differ.
mae=$(compare -metric MAE "$drawn" "$expected" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
far=$(compare -metric AE -fuzz 25% "$drawn" "$expected" null: 2>&1 || true)
pixels=$(identify -format '%[fx:w*h]' "$expected")
echo "mean difference $mae of full scale, $far of $pixels pixels beyond a quarter"
if awk -v m="$mae" -v f="$far" -v n="$pixels" 'BEGIN { exit !(m <= 0.015 && f <= n * 0.005) }'; then
  exit 0
fi
compare "$drawn" "$expected" "$failed" 2>/dev/null || true
echo "see $failed"
exit 1

#!/bin/sh
# nimbo render: the rendered page matches the reviewed golden image within a
# tolerance, measured with ImageMagick: the mean absolute difference stays
# below 1.5% of full scale and at most 0.5% of the pixels differ by more than
# a quarter (edges may move by sampling, glyphs may not). On a mismatch
# render-FOLDER-NAME-FAILED.png (differences marked) is left in
# $NIMBO_TEST_OUTPUT (the build tree's test-output folder under CTest), named
# after the golden's folder and name so that tests run at once never share a
# file; NIMBO_UPDATE_GOLDENS=1 rewrites the golden, to be reviewed before it
# is committed.
# Usage: render_golden.sh NIMBO GOLDEN.png INPUT [RENDER-OPTIONS...]
set -eu
nimbo="$1"
golden="$2"
input="$3"
shift 3
out="${NIMBO_TEST_OUTPUT:-/tmp/nimbo-golden}"
mkdir -p "$out"
name="$(basename "$(dirname "$golden")")-$(basename "$golden" .png)"
drawn="$out/render-$name.png"
"$nimbo" render "$input" "$@" -o "$drawn"
if [ "${NIMBO_UPDATE_GOLDENS:-0}" = 1 ]; then
  cp "$drawn" "$golden"
  exit 0
fi
[ "$(identify -format '%wx%h' "$drawn")" = "$(identify -format '%wx%h' "$golden")" ] || {
  echo "size differs: $(identify -format '%wx%h' "$drawn") against $(identify -format '%wx%h' "$golden")"
  exit 1
}
# compare prints its metric on stderr and exits 1 when the images differ.
mae=$(compare -metric MAE "$drawn" "$golden" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
far=$(compare -metric AE -fuzz 25% "$drawn" "$golden" null: 2>&1 || true)
pixels=$(identify -format '%[fx:w*h]' "$golden")
echo "mean difference $mae of full scale, $far of $pixels pixels beyond a quarter"
if awk -v m="$mae" -v f="$far" -v n="$pixels" 'BEGIN { exit !(m <= 0.015 && f <= n * 0.005) }'; then
  exit 0
fi
compare "$drawn" "$golden" "$out/render-$name-FAILED.png" 2>/dev/null || true
echo "see $out/render-$name-FAILED.png"
exit 1

#!/bin/sh
# nimbo focus: the focus steps give the reviewed report (standard output,
# compared exactly) and, when a golden image is named, the page with its
# focus outline matches it within the tolerance of render_golden.sh.
# NIMBO_UPDATE_GOLDENS=1 rewrites both, to be reviewed before they are
# committed.
# Usage: focus_golden.sh NIMBO PAGE EXPECTED.txt GOLDEN.png|- STEPS [OPTIONS...]
set -eu
nimbo="$1"
page="$2"
expected="$3"
golden="$4"
steps="$5"
shift 5
out="${NIMBO_TEST_OUTPUT:-/tmp/nimbo-golden}"
mkdir -p "$out"
name=$(basename "$expected" .txt)
drawn="$out/focus-$name.png"
said="$out/focus-$name.txt"
"$nimbo" focus "$page" --steps "$steps" "$@" -o "$drawn" > "$said"
if [ "${NIMBO_UPDATE_GOLDENS:-0}" = 1 ]; then
  cp "$said" "$expected"
  [ "$golden" = - ] || cp "$drawn" "$golden"
  exit 0
fi
diff -u "$expected" "$said"
[ "$golden" = - ] && exit 0
[ "$(identify -format '%wx%h' "$drawn")" = "$(identify -format '%wx%h' "$golden")" ] || {
  echo "size differs: $(identify -format '%wx%h' "$drawn") against $(identify -format '%wx%h' "$golden")"
  exit 1
}
mae=$(compare -metric MAE "$drawn" "$golden" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
far=$(compare -metric AE -fuzz 25% "$drawn" "$golden" null: 2>&1 || true)
pixels=$(identify -format '%[fx:w*h]' "$golden")
echo "mean difference $mae of full scale, $far of $pixels pixels beyond a quarter"
if awk -v m="$mae" -v f="$far" -v n="$pixels" 'BEGIN { exit !(m <= 0.015 && f <= n * 0.005) }'; then
  exit 0
fi
compare "$drawn" "$golden" "$out/focus-$name-FAILED.png" 2>/dev/null || true
echo "see $out/focus-$name-FAILED.png"
exit 1

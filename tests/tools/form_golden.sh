#!/bin/sh
# nimbo form: the steps give the reviewed report (standard output, compared
# exactly) and the page afterwards matches the reviewed golden image within
# the tolerance of render_golden.sh. NIMBO_UPDATE_GOLDENS=1 rewrites both,
# to be reviewed before they are committed.
# Usage: form_golden.sh NIMBO GOLDEN.png EXPECTED.txt INPUT SCRIPT [OPTIONS...]
set -eu
nimbo="$1"
golden="$2"
expected="$3"
input="$4"
script="$5"
shift 5
out="${NIMBO_TEST_OUTPUT:-/tmp/nimbo-golden}"
mkdir -p "$out"
drawn="$out/form-$(basename "$golden")"
said="$out/form-$(basename "$expected")"
"$nimbo" form "$input" --script "$script" "$@" -o "$drawn" > "$said"
if [ "${NIMBO_UPDATE_GOLDENS:-0}" = 1 ]; then
  cp "$drawn" "$golden"
  cp "$said" "$expected"
  exit 0
fi
diff -u "$expected" "$said"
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
compare "$drawn" "$golden" "$out/form-FAILED.png" 2>/dev/null || true
echo "see $out/form-FAILED.png"
exit 1

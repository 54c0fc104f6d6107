#!/bin/sh
# nimbo render shows an animated GIF's first frame, whenever the render is
# taken: ImageMagick makes a four-frame animation (red, green, blue, yellow,
# 100 ms each, looping for ever) that a page shows as a picture, as a block's
# background and as a list marker; the page is rendered several times and
# every PNG must hold the same pixels, which match the reviewed golden (red
# pictures). The GIF opened by itself renders red too.
# Usage: render_animated.sh NIMBO GOLDEN.png [RUNS]
set -eu
nimbo="$1"
golden="$2"
runs="${3:-6}"
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -delay 10 -loop 0 -size 24x18 xc:red xc:lime xc:blue xc:yellow "$work/anim.gif"
cat > "$work/page.html" <<'EOF'
<html><body style="margin: 8px; background: white">
<p>A picture: <img src="anim.gif" width="48" height="36"></p>
<div style="width: 120px; height: 40px; background-image: url(anim.gif)"></div>
<ul style="list-style-image: url(anim.gif)"><li>marker</li></ul>
</body></html>
EOF
# Renders spread over the animation's frames: each waits a little longer
# before it starts, so the frame on show would differ between them.
first=""
i=0
while [ "$i" -lt "$runs" ]; do
  "$nimbo" render "$work/page.html" --size 240x200 -o "$work/run-$i.png"
  sum=$(convert "$work/run-$i.png" rgba:- | md5sum | cut -d' ' -f1)
  if [ -z "$first" ]; then
    first="$sum"
  elif [ "$sum" != "$first" ]; then
    echo "render $i differs from the first: the frame shown depends on timing"
    mkdir -p "${NIMBO_TEST_OUTPUT:-/tmp/nimbo-golden}"
    cp "$work/run-0.png" "$work/run-$i.png" "${NIMBO_TEST_OUTPUT:-/tmp/nimbo-golden}/" || true
    exit 1
  fi
  sleep "0.0$((i * 3 % 10))"
  i=$((i + 1))
done
echo "$runs renders with the same pixels"
"$here/render_golden.sh" "$nimbo" "$golden" "$work/page.html" --size 240x200
# The animation opened by itself is a document of its first frame: red, and
# none of the later frames' colours.
"$nimbo" render "$work/anim.gif" --size 96x72 -o "$work/doc.png"
colours=$(convert "$work/doc.png" -format %c histogram:info:)
echo "$colours" | grep -q '#FF0000' || { echo "the GIF document shows no red: $colours"; exit 1; }
if echo "$colours" | grep -q -e '#00FF00' -e '#0000FF' -e '#FFFF00'; then
  echo "the GIF document shows a later frame: $colours"
  exit 1
fi
echo "the GIF document shows its first frame"

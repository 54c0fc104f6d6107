#!/bin/sh
# nimbo image: the PNG written has exactly the pixels of the reviewed golden
# (ImageMagick counts the pixels that differ at all; the file's bytes may
# differ, as the writer may store the same pixels another way).
# Usage: image_golden.sh NIMBO GOLDEN.png INPUT [OPTIONS...]
set -eu
nimbo="$1"
golden="$2"
input="$3"
shift 3
out="${NIMBO_TEST_OUTPUT:-/tmp/nimbo-golden}"
mkdir -p "$out"
drawn="$out/image-$(basename "$golden")"
"$nimbo" image "$input" "$@" -o "$drawn"
differ=$(compare -metric AE "$drawn" "$golden" null: 2>&1 || true)
echo "$differ pixels differ"
[ "$differ" = 0 ]

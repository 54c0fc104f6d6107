#!/bin/sh
# A dense metafile: Inkscape's tiger example exported as WMF (made once into
# the temporary folder). Times playing it into a document (metafile_bench),
# and `nimbo render` of it (load, layout and drawing into a PNG) against
# wmf2svg (package libwmf-bin) turning it into SVG and rsvg-convert
# rasterising that, hyperfine's median of 10 runs each.
# Usage: bench/metafile_render.sh [BUILD-DIR]
set -eu
build="${1:-build/release}"
nimbo="$build/tools/nimbo/nimbo"
dir="${TMPDIR:-/tmp}/nimbo-metafile"
file="$dir/tiger.wmf"
mkdir -p "$dir"
if [ ! -f "$file" ]; then
  HOME="$dir" inkscape /usr/share/inkscape/examples/tiger.svgz --export-type=wmf --export-filename="$file" 2>/dev/null
fi
NIMBO_METAFILE="$file" "$build/bench/metafile_bench"
hyperfine -N -w 1 -r 10 "$nimbo render $file --full-page -o $dir/out.png" \
  "sh -c 'wmf2svg -o $dir/tiger.svg $file && rsvg-convert $dir/tiger.svg -o $dir/ref.png'"

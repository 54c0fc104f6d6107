#!/bin/sh
# Rendering a dense vector PDF page at 150 dpi: `nimbo render --full-page
# --zoom 156` (a page at 100% is 96 pixels per inch) of one page holding
# 4000 filled and stroked curved shapes in many colours, under clips and
# transforms, made once by ghostscript from generated PostScript, and the
# tiger drawing of Inkscape's examples saved as PDF by Inkscape. Beside it
# `mutool draw` and `pdftoppm` (peers, only timed) render the same page at
# 150 dpi. hyperfine's medians of 10 interleaved runs, output into files of
# the temporary folder.
# Usage: bench/pdf_render.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
dir="${TMPDIR:-/tmp}/nimbo-pdf-render"
file="$dir/vector-4000.pdf"
mkdir -p "$dir"
if [ ! -f "$file" ]; then
  awk 'BEGIN {
    srand(7)
    print "%!PS"
    print "<< /PageSize [612 792] >> setpagedevice"
    for (i = 0; i < 4000; i++) {
      x = rand() * 612; y = rand() * 792; r = 4 + rand() * 30
      printf "gsave %f %f translate %f rotate %f %f %f setrgbcolor\n", x, y, rand() * 360, rand(), rand(), rand()
      if (i % 100 == 0)
        printf "newpath 0 0 %f 0 360 arc clip newpath\n", r * 3
      printf "newpath 0 0 moveto %f %f %f %f %f 0 curveto %f %f %f %f 0 0 curveto closepath\n", \
        r, r, 2 * r, -r, 3 * r, 2 * r, r * 2, -r, r
      if (i % 3 == 0) printf "gsave fill grestore 0 setgray %f setlinewidth 1 setlinejoin stroke\n", 0.5 + rand() * 2
      else if (i % 3 == 1) print "eofill"
      else printf "%f setlinewidth stroke\n", 0.3 + rand() * 3
      print "grestore"
    }
    print "showpage"
  }' > "$dir/vector-4000.ps"
  ps2pdf -dCompressPages=true "$dir/vector-4000.ps" "$file"
fi
tiger="$dir/tiger.pdf"
if [ ! -f "$tiger" ] && [ -f /usr/share/inkscape/examples/tiger.svgz ]; then
  inkscape /usr/share/inkscape/examples/tiger.svgz --export-type=pdf --export-filename="$tiger" >/dev/null 2>&1
fi
for f in "$file" "$tiger"; do
  [ -f "$f" ] || continue
  "$nimbo" render "$f" --full-page --zoom 156 -o "$dir/out.png"
  hyperfine -N -w 1 -r 10 "$nimbo render $f --full-page --zoom 156 -o $dir/out.png" \
    "mutool draw -q -r 150 -o $dir/mutool.png $f 1" "pdftoppm -r 150 -png -f 1 -l 1 $f $dir/poppler"
done

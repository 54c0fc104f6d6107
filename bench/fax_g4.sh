#!/bin/sh
# CCITT Group 4 pages: 50 A4 pages of text scanned at 300 dpi (2480 x 3508
# pixels): one page made by ImageMagick as a Group 4 TIFF, turned into a PDF
# by tiff2pdf and repeated 50 times by qpdf. Times, with hyperfine (median of 5 runs): our fax decoder
# (fax_bench, the coded data of every page into RGB565 rows), poppler's
# `pdfimages -png` (decode and PNG encoding of every page) and MuPDF's
# `mutool draw` at 300 dpi into PGM files (decode and rendering).
# Usage: bench/fax_g4.sh [FAX_BENCH]    (default build/release/bench/fax_bench)
#        bench/fax_g4.sh --make FILE    (only makes the PDF)
set -eu
make_pdf() {
  tmp=$(mktemp -d)
  convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 42 -fill black \
    -annotate +200+300 "Scanned page  $(seq -s ' ' 1 30)" \
    -draw "rectangle 200,400 2280,410" \
    -annotate +200+600 "$(yes 'The quick brown fox jumps over the lazy dog 0123456789.' | head -n 60)" \
    -monochrome -units PixelsPerInch -density 300 -compress Group4 "$tmp/page.tif"
  tiff2pdf -o "$tmp/page.pdf" "$tmp/page.tif"
  # The page 50 times (one image object drawn by 50 pages).
  set -- "$1" $(yes "$tmp/page.pdf" | head -n 50)
  out="$1"
  shift
  qpdf --empty --pages "$@" -- "$out"
  rm -rf "$tmp"
}
if [ "${1:-}" = "--make" ]; then
  make_pdf "$2"
  exit 0
fi
bench="${1:-build/release/bench/fax_bench}"
dir="$(dirname "$bench")/../bench-data"
mkdir -p "$dir"
file="$dir/fax-g4-50.pdf"
[ -f "$file" ] || make_pdf "$file"
out="${TMPDIR:-/tmp}/nimbo-fax-g4"
mkdir -p "$out"
hyperfine -N -w 1 -r 5 \
  "$bench --benchmark_min_time=0.01s --benchmark_repetitions=1" \
  "pdfimages -png $file $out/img" \
  "mutool draw -r 300 -o $out/page%d.pgm $file"

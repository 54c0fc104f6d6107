#!/bin/sh
# The first page of a 500-page Word document on screen: `nimbo render` (load,
# convert the whole document, lay out and draw page 1) against LibreOffice
# converting the file to PDF and poppler drawing page 1 of it
# (`soffice --convert-to pdf` then `pdftoppm -f 1 -l 1`), medians of
# hyperfine runs, outputs into the temporary folder. The document is the one
# of bench/doc_text.sh (made once by LibreOffice from generated HTML: 500
# pages of headings and formatted paragraphs with a small table every ten
# pages), made here when missing.
# Usage: bench/doc_first_page.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
dir="${TMPDIR:-/tmp}/nimbo-doc-text-500"
file="$dir/500-pages.doc"
if [ ! -f "$file" ]; then
  sh "$(dirname "$0")/doc_text.sh" "$nimbo" >/dev/null
fi
out="$dir/first-page"
mkdir -p "$out"
"$nimbo" render "$file" -o "$out/nimbo.png"
profile="$out/profile"
hyperfine -N -w 1 -r 10 "$nimbo render $file -o $out/nimbo.png"
hyperfine -w 1 -r 3 \
  "soffice -env:UserInstallation=file://$profile --headless --convert-to pdf --outdir $out $file >/dev/null 2>&1 && pdftoppm -f 1 -l 1 -r 96 -png $out/500-pages.pdf $out/office"

#!/bin/sh
# Opening a 200-page PDF and reading every object: `nimbo pdfdump --all`
# against `qpdf --check` and `mutool show FILE grep` (peers, only timed;
# scripts/install-deps.sh --tests installs them), all writing into a pipe
# (hyperfine's --output=pipe), medians of interleaved runs. The file is made
# once by ghostscript from generated PostScript: 200 pages of text in two
# fonts and a few shapes, classic cross-reference table, Flate streams.
# Usage: bench/pdf_open.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
dir="${TMPDIR:-/tmp}/nimbo-pdf-open"
file="$dir/200-pages.pdf"
mkdir -p "$dir"
if [ ! -f "$file" ]; then
  awk 'BEGIN {
    print "%!PS"
    for (p = 1; p <= 200; p++) {
      print "/Times-Roman findfont 11 scalefont setfont"
      for (l = 0; l < 50; l++)
        printf "72 %d moveto (Page %d, line %d: the quick brown fox jumps over the lazy dog 0123456789) show\n", 740 - l * 13, p, l
      print "/Helvetica-Bold findfont 14 scalefont setfont 72 760 moveto (Heading " p ") show"
      printf "0.%d 0.2 0.5 setrgbcolor 400 20 %d 30 rectfill\n", p % 10, 20 + p % 100
      print "showpage"
    }
  }' > "$dir/200-pages.ps"
  ps2pdf -dCompressPages=true "$dir/200-pages.ps" "$file"
fi
"$nimbo" pdfdump "$file" | tail -n 3
hyperfine -N -w 2 -r 20 --output=pipe \
  "$nimbo pdfdump --all $file" "qpdf --check $file" "mutool show $file grep"

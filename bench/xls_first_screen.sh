#!/bin/sh
# The first screen of a 65,536-row worksheet: `nimbo render` (load the
# workbook, build the sheet's grid, lines, fills and formatted cell texts, lay
# it out and draw the first 1024x768 screen) against LibreOffice converting
# the file to PDF and poppler drawing its page 1 (a peer, only timed), medians
# of hyperfine runs. The workbook is the one of bench/xls_cells.sh (ten
# formatted cells a row, made once by Spreadsheet::WriteExcel), made here when
# missing. Goal: under 200 ms for nimbo.
# Usage: bench/xls_first_screen.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
dir="${TMPDIR:-/tmp}/nimbo-xls-cells-65536"
file="$dir/65536-rows.xls"
if [ ! -s "$file" ]; then
  sh "$(dirname "$0")/xls_cells.sh" "$nimbo" >/dev/null
fi
out="$dir/first-screen"
mkdir -p "$out"
"$nimbo" render "$file" -o "$out/nimbo.png"
hyperfine -N -w 1 -r 10 "$nimbo render $file -o $out/nimbo.png"
if [ "${XLS_FIRST_SCREEN_PEERS:-1}" = 1 ]; then
  profile="$out/profile"
  hyperfine -w 1 -r 3 \
    "soffice -env:UserInstallation=file://$profile --headless --convert-to pdf --outdir $out $file >/dev/null 2>&1 && pdftoppm -f 1 -l 1 -r 96 -png $out/65536-rows.pdf $out/office"
fi

#!/bin/sh
# The cells of a 65,536-row workbook, ten formatted cells a row (integers,
# decimals, thousands, percentages, currency, scientific, fractions, dates,
# times, text): `nimbo xlscells` beside xls2csv (catdoc) and gnumeric's
# ssconvert to CSV (peers, only timed), all writing into a pipe (hyperfine's
# --output=pipe), medians of 10 runs. The workbook is made once by
# Spreadsheet::WriteExcel (packages libspreadsheet-writeexcel-perl and
# libole-storage-lite-perl, without which it stops at 7 MB), under a temporary
# name so that a run that fails leaves no half-written workbook behind.
# Usage: bench/xls_cells.sh [NIMBO]
set -eu
nimbo="${1:-build/release/tools/nimbo/nimbo}"
dir="${TMPDIR:-/tmp}/nimbo-xls-cells-65536"
file="$dir/65536-rows.xls"
mkdir -p "$dir"
if [ ! -s "$file" ]; then
  perl -MSpreadsheet::WriteExcel -e '
    my $book = Spreadsheet::WriteExcel->new($ARGV[0]);
    my $sheet = $book->add_worksheet("Rows");
    my @formats = map { $book->add_format(num_format => $_) }
      ("0", "0.00", "#,##0.00", "0.0%", "\$#,##0.00_);(\$#,##0.00)", "0.00E+00", "# ?/?", "d-mmm-yy", "h:mm:ss");
    for my $r (0 .. 65535) {
      for my $c (0 .. 8) {
        my $v = ($r + 1) * ($c + 1.37) / 7;
        $v = 30000 + $r / 3 if $c == 7;
        $v = ($r % 1440) / 1440 if $c == 8;
        $sheet->write_number($r, $c, $v, $formats[$c]);
      }
      $sheet->write_string($r, 9, "row $r");
    }
    $book->close() or die "cannot write the workbook\n";' "$file.part"
  mv "$file.part" "$file"
fi
ls -l "$file"
"$nimbo" xlscells "$file" | wc -lc
hyperfine -N -w 1 -r 10 --output=pipe "$nimbo xlscells $file" "xls2csv $file" \
  "ssconvert --export-type=Gnumeric_stf:stf_csv $file fd://1"

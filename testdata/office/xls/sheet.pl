#!/usr/bin/perl
# Writes sheet.xls: what a sheet shows besides its values: borders of every
# style, fills and patterns, merged ranges, centre across selection, number
# formats with a red negative section, rotated text, wrapped text, a wider
# column and a taller row, a header and a footer.
use strict;
use warnings;
use Spreadsheet::WriteExcel;

my $book = Spreadsheet::WriteExcel->new($ARGV[0]);
my $sheet = $book->add_worksheet('Report');
$sheet->set_header('&LPage &P&C&"Arial,Bold"Title&R&D');
$sheet->set_footer('&CSheet &A');
$sheet->set_column(0, 0, 16);
$sheet->set_column(5, 5, 14);
$sheet->set_row(9, 40);

my $title = $book->add_format(bold => 1, size => 14, align => 'center', valign => 'vcenter',
                              border => 2, bg_color => 'yellow');
$sheet->merge_range(0, 0, 1, 3, 'Quarterly report', $title);

my $head = $book->add_format(bold => 1, bottom => 1, top => 1, bg_color => 22, pattern => 1);
my @heads = ('Region', 'Q1', 'Q2', 'Total');
$sheet->write_string(2, $_, $heads[$_], $head) for 0 .. 3;

my $money = $book->add_format(num_format => '#,##0.00_);[Red](#,##0.00)', right => 1);
my $name = $book->add_format(left => 1, right => 1);
my @rows = (['North', 1200.5, -350.25], ['South', 980, 1020.75], ['East', -40, 15.5]);
my $r = 3;
for my $row (@rows) {
    $sheet->write_string($r, 0, $row->[0], $name);
    $sheet->write_number($r, 1, $row->[1], $money);
    $sheet->write_number($r, 2, $row->[2], $money);
    $sheet->write_formula($r, 3, '=B' . ($r + 1) . '+C' . ($r + 1), $money, $row->[1] + $row->[2]);
    $r++;
}
my $total = $book->add_format(top => 6, bold => 1, num_format => '0.0%');
$sheet->write_string(6, 0, 'Share', $total);
$sheet->write_number(6, 1, 0.4567, $total);

my $across = $book->add_format(center_across => 1, italic => 1, color => 'blue');
$sheet->write_string(7, 1, 'centred across', $across);
$sheet->write_blank(7, 2, $across);
$sheet->write_blank(7, 3, $across);

my @styles = (1 .. 13);
for my $i (0 .. $#styles) {
    my $fmt = $book->add_format(bottom => $styles[$i], bottom_color => 'red');
    $sheet->write_blank(12 + 2 * int($i / 5), $i % 5, $fmt);
}

$sheet->write_string(9, 0, 'wrapped text in a taller row', $book->add_format(text_wrap => 1, valign => 'top'));
$sheet->write_string(9, 1, 'up 45', $book->add_format(rotation => 45, border => 1));
$sheet->write_string(9, 2, 'down', $book->add_format(rotation => -45));
$sheet->write_string(9, 3, 'up', $book->add_format(rotation => 90, bg_color => 'silver'));
$sheet->write_number(9, 5, 45000, $book->add_format(num_format => 'dd mmm yyyy', align => 'left'));
$sheet->write_number(10, 5, 0.75, $book->add_format(num_format => 'h:mm AM/PM', pattern => 3,
                                                    fg_color => 'green', bg_color => 'white'));
$sheet->write_string(3, 5, 'overflowing text runs on', $book->add_format(color => 'red'));
$book->close();

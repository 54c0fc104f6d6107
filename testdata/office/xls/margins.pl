#!/usr/bin/perl
# Writes margins.xls: a small sheet with page margins of its own (left 1.5,
# right 0.5, top 1.25 and bottom 0.75 inch), a header with a left, centre and
# right section and a footer with the page number.
use strict;
use warnings;
use Spreadsheet::WriteExcel;

my $book = Spreadsheet::WriteExcel->new($ARGV[0]);
my $sheet = $book->add_worksheet('Margins');
$sheet->set_margin_left(1.5);
$sheet->set_margin_right(0.5);
$sheet->set_margin_top(1.25);
$sheet->set_margin_bottom(0.75);
$sheet->set_header('&LLeft side&C&BBold centre&RSheet &A', 0.5);
$sheet->set_footer('&CPage &P', 0.4);
my $bold = $book->add_format(bold => 1, border => 1, bg_color => 'yellow');
my @heads = ('Item', 'Count', 'Price');
$sheet->write_string(0, $_, $heads[$_], $bold) for 0 .. 2;
my @rows = (['Apples', 12, 0.5], ['Pears', 7, 0.75], ['Plums', 30, 0.2]);
for my $r (0 .. $#rows) {
    $sheet->write_string($r + 1, 0, $rows[$r][0]);
    $sheet->write_number($r + 1, 1, $rows[$r][1]);
    $sheet->write_number($r + 1, 2, $rows[$r][2]);
}

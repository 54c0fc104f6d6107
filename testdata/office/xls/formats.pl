#!/usr/bin/perl
# Writes formats.xls: column A the value, column B the same value in a
# number format (column C names the format), one row per case.
use strict;
use warnings;
use Spreadsheet::WriteExcel;

my $book = Spreadsheet::WriteExcel->new($ARGV[0]);
my $sheet = $book->add_worksheet('Formats');
$sheet->set_column(0, 2, 20);
my @cases = (
    [1234.5678, 2], [1234.5678, 4], [0.256, 9], [0.256, 10], [12345.678, 11],
    [0.333, 12], [1.5, 12], [0.75, 13], [40000, 14], [40000, 15], [40000, 16], [40000, 17],
    [0.5, 18], [0.75, 19], [0.5, 20], [0.75, 21], [40000.5, 22], [-1234.5, 39], [1234.5, 39],
    [12345, 48], [123, 48], [1234.5, 3], [-1234, 38],
    [1234.5, '#,##0.000'], [-1234.5, '0.00;(0.00)'], [0.375, '# ?/8'], [0.375, '# 0/8'],
    [45000, 'yyyy-mm-dd'], [45000, 'dddd d mmmm yyyy'], [45000.75, 'hh:mm AM/PM'],
    [0, '0.00;-0.00;"zero"'], [5551234, '[<=9999999]###-####;(###) ###-####'],
    [42, '00000'], [1234.5, '[$EUR-407] #,##0.00'], [0.05, '0.0%'], [-3, '0;[Red]-0'],
    [1e10, '0.00E+00'], [0.000123, '0.000E+00'],
);
my $row = 0;
for my $case (@cases) {
    my ($value, $format) = @$case;
    my $fmt = $book->add_format(num_format => $format);
    $sheet->write_number($row, 0, $value);
    $sheet->write_number($row, 1, $value, $fmt);
    $sheet->write_string($row, 2, "$format");
    $row++;
}
$book->close();

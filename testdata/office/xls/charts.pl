#!/usr/bin/perl
# Charts for the Excel chart reader and renderer: a column chart, a line
# chart and a pie chart as chart sheets, and a column chart embedded in the
# data sheet. Run: perl charts.pl charts.xls
use strict;
use warnings;
use Spreadsheet::WriteExcel;

my $book = Spreadsheet::WriteExcel->new($ARGV[0] // 'charts.xls');
my $data = $book->add_worksheet('Data');
$data->write_col('A1', [ 'Month', 'Jan', 'Feb', 'Mar', 'Apr' ]);
$data->write_col('B1', [ 'North', 10, 40, 50, 20 ]);
$data->write_col('C1', [ 'South', 30, 25, 15, 35 ]);

for my $type ('column', 'line', 'pie') {
    my $chart = $book->add_chart(type => $type, name => ucfirst $type);
    $chart->add_series(categories => '=Data!$A$2:$A$5', values => '=Data!$B$2:$B$5', name => 'North');
    $chart->add_series(categories => '=Data!$A$2:$A$5', values => '=Data!$C$2:$C$5', name => 'South')
        unless $type eq 'pie';
    $chart->set_title(name => ucfirst($type) . ' chart');
}
my $embedded = $book->add_chart(type => 'column', embedded => 1);
$embedded->add_series(categories => '=Data!$A$2:$A$5', values => '=Data!$B$2:$B$5', name => 'North');
$data->insert_chart('E2', $embedded);
$book->close();

// Excel charts: the scale's tick search, the charts of charts.xls read with
// their series values from the data sheet, hand-made chart substreams the
// reader refuses, and reading under allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/excel/chart_model.h"
#include "office/excel/chart_render.h"
#include "office/excel/sheet_book.h"
#include "platform/heap.h"
#include "office/excel/xls_reader.h"
#include "tests/office/excel_test_support.h"
#include "tests/office/office_test_support.h"
#include "tests/support/alloc_failure.h"

using namespace excel_test;

namespace {

// Runs the chart scale, reader and model, mostly without a document or layout engine behind them.
// The reader tests hand a workbook's bytes to readBytes, which passes collect to the workbook
// reader as a callback. For each chart in the import state, collect copies what the tests compare
// into a Seen, so the expectations can run after the reader has returned. The vectors of a Seen
// run in parallel: entry i of each belongs to the same chart, in the order the reader lists them.
// The scale and model tests build their charts and value arrays by hand and release them
// themselves.
struct Seen {
    std::vector<std::uint32_t> seriesCounts;
    // Categories plus values, summed over all series of the chart.
    std::vector<std::uint32_t> cellCounts;
    std::vector<std::uint32_t> types;
    // 1 for a chart inside a worksheet, 0 for a chart sheet.
    std::vector<std::uint32_t> embedded;
    std::vector<std::vector<double>> firstValues;
    std::vector<std::string> firstCategories;
    std::vector<std::string> categoryCodes;  // the number format code of the first series' categories
};

// Keeps only the low byte of each unit, so it suits ASCII texts: U+0142 would come out as "B".
// Null gives an empty string, which lets callers pass the result of ChartValueArray_textAt
// unchecked.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += char(*text);
    return out;
}

// Adds exactly one entry to every vector of the Seen for each chart, even for a chart without
// series. That keeps the indexes of the vectors in step.
ErrorNumber collect(void* data, XlsImportState* state)
{
    auto* seen = static_cast<Seen*>(data);
    for (std::uint32_t i = 0; i < state->chartCount; ++i) {
        const Chart* chart = state->charts[i].chart;
        seen->types.push_back(chart->type);
        seen->seriesCounts.push_back(chart->seriesCount);
        std::uint32_t cells = 0;
        for (std::uint32_t k = 0; k < chart->seriesCount; ++k)
            cells += chart->series[k]->categoryCount + chart->series[k]->valueCount;
        seen->cellCounts.push_back(cells);
        seen->embedded.push_back(state->charts[i].embedded);
        std::vector<double> values;
        std::string categories;
        if (chart->seriesCount > 0) {
            const ChartSeries* s = chart->series[0];
            for (std::uint32_t p = 0; p < s->valueCount; ++p)
                values.push_back(ChartValueArray_numberAt(s->values.values, p));
            // Each category is followed by a comma, the last one too, so four months give
            // "Jan,Feb,Mar,Apr,". A category without a text still leaves its comma and so stays
            // visible in the comparison.
            for (std::uint32_t p = 0; p < s->categoryCount; ++p)
                categories += narrow(ChartValueArray_textAt(s->categories.values, p)) + ",";
        }
        seen->firstValues.push_back(values);
        seen->firstCategories.push_back(categories);
        // A chart without series has no first series to ask, so it gets an empty code.
        seen->categoryCodes.push_back(chart->seriesCount > 0 ? narrow(chart->series[0]->categories.code) : "");
    }
    return 0;
}

// The Seen travels through the sink as its data pointer and comes back as the first argument of
// collect. The reader's error is returned as it is, so a test can expect a refusal as well as a
// success.
ErrorNumber readBytes(const std::string& bytes, Seen* seen)
{
    return excel_test::readWorkbook(bytes, XlsSheetSink{seen, nullptr, nullptr, collect});
}

std::string chartsFixture()
{
    return office_test::readFile(std::string(OFFICE_TESTDATA) + "/xls/charts.xls");
}

}  // namespace

TEST(XlsChartScale, TickSearch)
{
    struct Case {
        double minimum, maximum, step;
        bool widen, found;
        std::int32_t count;
        double major;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Steps grow fivefold until few enough intervals cover the span. With widen the span gains 5
    // percent: 37 becomes 38.85, and 38.85 / 5 = 7.77 rounds up to 8 intervals. Without it 100
    // stays 100: 20 intervals of 5 are still too many, 4 of 25 will do, while 8 intervals of 1 are
    // accepted at once.
    const Case cases[] = {
        {0, 37, 1, true, true, 8, 5},        // span 38.85: steps 1, 5
        {0, 100, 1, false, true, 4, 25},     // steps 1, 5, 25
        {0, 8, 1, false, true, 8, 1},
        {0, nan, 1, true, false, 0, 0},      // ends instead of searching for ever
        {0, inf, 1, true, false, 0, 0},
        {-inf, 0, 1, true, false, 0, 0},
        {0, 10, 0, true, false, 0, 0},
        {0, 1e308, 1, true, true, 0, 0},     // a huge but finite span is reached
    };
    for (const Case& c : cases) {
        std::int32_t count = 0;
        double major = 0;
        const bool found = XlsChart_tickSearch(c.minimum, c.maximum, c.step, c.widen, &count, &major);
        EXPECT_EQ(found, c.found) << c.maximum;
        // A count of 0 in the table means that count and major are not compared: the search
        // failed, or, for 1e308, only reaching an end matters.
        if (found && c.count != 0) {
            EXPECT_EQ(count, c.count) << c.maximum;
            EXPECT_DOUBLE_EQ(major, c.major) << c.maximum;
        }
    }
}

TEST(XlsChartScale, NonFiniteValuesAreLeftOut)
{
    Chart* chart = XlsChart_create();
    ASSERT_NE(chart, nullptr);
    chart->type = ChartType_line;
    // The chart frees its parts with the engine heap: they come from it.
    auto* series = static_cast<ChartSeries*>(Heap_calloc(1, sizeof(ChartSeries)));
    chart->series = static_cast<ChartSeries**>(Heap_alloc(sizeof(ChartSeries*)));
    ASSERT_NE(series, nullptr);
    ASSERT_NE(chart->series, nullptr);
    chart->series[0] = series;
    chart->seriesCount = 1;
    series->valueType = ChartData_numbers;
    series->valueCount = series->categoryCount = 3;
    series->values.values = ChartValueArray_create(3);
    // The array accepts infinity and NaN like other numbers; leaving them out is the work of the
    // scale.
    ASSERT_EQ(ChartValueArray_setNumber(series->values.values, 0, 12), 0u);
    ASSERT_EQ(ChartValueArray_setNumber(series->values.values, 1, std::numeric_limits<double>::infinity()), 0u);
    ASSERT_EQ(ChartValueArray_setNumber(series->values.values, 2, std::numeric_limits<double>::quiet_NaN()), 0u);
    ChartScale scale{};
    ASSERT_TRUE(XlsChart_computeScale(chart, 100000, 20000, &scale));
    EXPECT_DOUBLE_EQ(scale.minimum, 0);
    // Only the 12 counts: 7 intervals of 2 run from 0 to 14 and leave room above it.
    EXPECT_DOUBLE_EQ(scale.maximum, 14);
    EXPECT_EQ(scale.intervals, 7);
    XlsChart_release(chart);
}

TEST(XlsChartReader, ChartsOfAWorkbook)
{
    Seen seen;
    ASSERT_EQ(readBytes(chartsFixture(), &seen), 0u);
    // Stops here on a wrong number of charts, since the loop below indexes the other vectors by
    // it.
    ASSERT_EQ(seen.types.size(), 4u);
    // The embedded chart comes with its sheet, before the chart sheets.
    EXPECT_EQ(seen.types, (std::vector<std::uint32_t>{ChartType_bar, ChartType_bar, ChartType_line, ChartType_pie}));
    EXPECT_EQ(seen.embedded, (std::vector<std::uint32_t>{1, 0, 0, 0}));
    for (std::size_t i = 0; i < seen.types.size(); ++i) {
        EXPECT_EQ(seen.firstValues[i], (std::vector<double>{10, 40, 50, 20})) << i;
        EXPECT_EQ(seen.firstCategories[i], "Jan,Feb,Mar,Apr,") << i;
    }
}

// A chart inside a worksheet whose categories are dates (numbers in a date
// format the book defines) takes the code of the cells' format, though the
// sheet's cell formats get their codes only once the sheet is read.
TEST(XlsChartReader, DateCategoriesTakeTheCodeOfTheirCellsFormat)
{
    Seen seen;
    ASSERT_EQ(readBytes(office_test::readFile(std::string(OFFICE_TESTDATA) + "/xls/lo-dates.xls"), &seen), 0u);
    ASSERT_EQ(seen.categoryCodes.size(), 1u);
    // The backslashes belong to the format code itself, where they mark the hyphens as literal
    // characters.
    EXPECT_EQ(seen.categoryCodes[0], "yyyy\\-mm\\-dd");
    EXPECT_EQ(seen.firstValues[0], (std::vector<double>{10, 40, 50, 20}));
}

TEST(XlsChartReader, RefusedStructures)
{
    auto chartSheet = [](const std::string& body) { return bof(0x0600, 0x0020) + body + eof(); };
    std::string chartRecord(16, '\0');
    std::string series(12, '\0');
    series[0] = 2;  // category data type 2: neither numbers nor texts
    series[2] = 1;
    const std::string begin = record(0x1033, ""), end = record(0x1034, "");
    // The second case has its BEGIN and END records balanced, so the series' data type is what
    // gets it refused.
    const std::string cases[] = {
        record(0x1002, chartRecord),                                           // CHART without BEGIN
        record(0x1002, chartRecord) + begin + record(0x1003, series) + begin + end + end,
        record(0x1002, chartRecord) + begin,                                   // a block left open
        record(0x1002, std::string(4, '\0')),                                  // a short CHART
    };
    for (const std::string& body : cases) {
        std::string sheet = chartSheet(body);
        // The chart substream stands in a worksheet as an embedded chart.
        Seen seen;
        const std::string book = workbook(basicGlobals(), {number(0, 0, 1) + sheet});
        EXPECT_EQ(readBytes(compoundFile(book, u"Workbook"), &seen), Err_xlsStructure);
    }
}

TEST(XlsChartReader, SeriesAndCellsAreBounded)
{
    // 300 series of 65535 categories and values each: 255 series are kept,
    // holding at most 2^20 cells between them.
    std::string series(8, '\0');
    series[0] = 1;
    series[2] = 1;
    // Two little-endian 16-bit counts of 65535, categories and then values.
    series[4] = series[5] = series[6] = series[7] = char(0xFF);
    const std::string begin = record(0x1033, ""), end = record(0x1034, "");
    std::string body = record(0x1002, std::string(16, '\0')) + begin;
    for (int i = 0; i < 300; ++i)
        body += record(0x1003, series) + begin + end;
    body += end;
    const std::string sheet = number(0, 0, 1) + bof(0x0600, 0x0020) + body + eof();
    Seen seen;
    ASSERT_EQ(readBytes(compoundFile(workbook(basicGlobals(), {sheet}), u"Workbook"), &seen), 0u);
    ASSERT_EQ(seen.seriesCounts.size(), 1u);
    EXPECT_EQ(seen.seriesCounts[0], 255u);
    // A full series holds 131070 cells, so eight make 1048560, 16 short of 2^20 = 1048576. The
    // exact total shows that a series is cut to what is left rather than dropped whole.
    EXPECT_EQ(seen.cellCounts[0], 1u << 20);
}

TEST(XlsChartReader, ReadSurvivesEveryAllocationFailure)
{
    const std::string bytes = chartsFixture();
    // The Seen is made inside the lambda, so each run starts empty and keeps nothing from a failed
    // one. The file is read once, outside the loop.
    const long runs = AllocFailure_loop([&]() -> ErrorNumber {
        Seen seen;
        return readBytes(bytes, &seen);
    });
    // Guards against a loop that ends early and so tests hardly any failures.
    EXPECT_GT(runs, 20);
}

TEST(XlsChartModel, MembersAreNamedFromTheBooksCounter)
{
    SheetWorkbook* book = nullptr;
    ASSERT_EQ(SheetBook_create(&book), 0u);
    Chart* charts[3] = {XlsChart_create(), XlsChart_create(), XlsChart_create()};
    std::uint32_t counter = 0;
    // The counter is raised before it is used, so the first name ends in 0x1. The last argument
    // chooses the member's kind: embedded chart for the first, chart sheet for the others.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(XlsChart_addMember(book, charts[i], &counter, i == 0), 0u);
    EXPECT_EQ(counter, 3u);
    // Every chart finds itself by its name, whatever its address.
    const char16_t* names[3] = {u"chart 0x1", u"chart 0x2", u"chart 0x3"};
    for (int i = 0; i < 3; ++i) {
        const SheetMember* member = SheetBook_findByName(book, names[i]);
        ASSERT_NE(member, nullptr) << i;
        EXPECT_EQ(member->object, charts[i]) << i;
        EXPECT_EQ(member->kind, i == 0 ? SheetMember_embeddedChart : SheetMember_chartSheet) << i;
    }
    EXPECT_EQ(XlsChart_addMember(nullptr, charts[0], &counter, 0), Err_nullArgument);
    for (Chart* chart : charts) {
        // The chart leaves the book before its release, so the book keeps no entry for an object
        // that is gone.
        SheetBook_removeObject(book, chart);
        XlsChart_release(chart);
    }
    SheetBook_release(book);
}

TEST(XlsChartModel, ValueArraysAndReferences)
{
    Chart* chart = XlsChart_create();
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->gap, 50u);
    EXPECT_EQ(XlsChart_addRef(chart), 0u);
    EXPECT_EQ(chart->references, 2u);
    // Set by hand to reach the limit: 255 references are the most a chart takes, and one more is
    // refused. The count goes back to 1 below so that the single release frees the chart.
    chart->references = 255;
    EXPECT_EQ(XlsChart_addRef(chart), Err_indexTooLarge);
    chart->references = 1;
    // 288 points wide: 4 inches; the plot's layout in 1/4000 of the chart.
    chart->right = 288 * 65536 / 72;
    chart->bottom = 144 * 65536 / 72;
    chart->primary = ChartAxisParent{nullptr, nullptr, nullptr, 400, 1000, 2000, 2000, chart};
    XlsChart_scaleLayout(chart);
    // x is 400/4000 of 4 inches, 0.4 inch or 26214 once truncated; dx is 2000/4000 of 4 inches, 2
    // inches. y is measured against the height: 1000/4000 of 2 inches, half an inch.
    EXPECT_EQ(chart->primary.x, 4 * 65536 / 10);
    EXPECT_EQ(chart->primary.dx, 2 * 65536);
    EXPECT_EQ(chart->primary.y, 65536 / 2);
    XlsChart_release(chart);

    ChartValueArray* array = ChartValueArray_create(2);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(ChartValueArray_setNumber(array, 0, 2.5), 0u);
    // The array takes over the string and frees it with the engine heap, so it must come from
    // there and is not freed here.
    auto* text = static_cast<char16_t*>(Heap_alloc(3 * sizeof(char16_t)));
    text[0] = u'Q';
    text[1] = u'1';
    text[2] = 0;
    EXPECT_EQ(ChartValueArray_setText(array, 1, text), 0u);
    // Index 2 is the first one past an array of two.
    EXPECT_EQ(ChartValueArray_setNumber(array, 2, 1), Err_badArgument);
    auto* lost = static_cast<char16_t*>(Heap_alloc(sizeof(char16_t)));
    EXPECT_EQ(ChartValueArray_setText(array, 5, lost), Err_badArgument);  // taken and freed
    EXPECT_DOUBLE_EQ(ChartValueArray_numberAt(array, 0), 2.5);
    // A slot holding a text reads as the number 0, and one holding a number reads as a null text,
    // so neither getter reports the other kind as an error.
    EXPECT_DOUBLE_EQ(ChartValueArray_numberAt(array, 1), 0);
    EXPECT_EQ(narrow(ChartValueArray_textAt(array, 1)), "Q1");
    EXPECT_EQ(ChartValueArray_textAt(array, 0), nullptr);
    // A number replaces a text.
    EXPECT_EQ(ChartValueArray_setNumber(array, 1, 7), 0u);
    EXPECT_DOUBLE_EQ(ChartValueArray_numberAt(array, 1), 7);
    ChartValueArray_free(array);
}

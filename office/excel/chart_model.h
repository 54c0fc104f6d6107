// Excel chart model: one chart as its substream describes it (rectangle,
// frames, axes, chart group, legend, titles, series with their data
// references) and the value arrays that hold each series' values and
// categories once they are read from the substream or from sheet cells.
// A chart is shared by reference count between the importer that read it and
// the page that shows it.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct SheetWorkbook;

// RGBA, alpha 255 when read from a file.
struct ChartColour {
    std::uint8_t r, g, b, a;
};

struct ChartLineFormat {
    ChartColour colour;
    std::uint32_t icv, pattern;  // pattern 5: no line
    std::int32_t weight;         // -1 hairline, 0 narrow, 1 medium, 2 wide
    std::uint32_t flags;         // bit 0 automatic
};

struct ChartAreaFormat {
    ChartColour foreground, background;
    std::uint16_t pattern, foregroundIcv, backgroundIcv, flags;  // flags bit 0 automatic
};

struct ChartMarkerFormat {
    ChartColour foreground, background;
    std::uint32_t type;
    std::uint16_t foregroundIcv, backgroundIcv;
    std::uint32_t size;
};

// The fill of a frame or data point (an OfficeArt property table's fill
// properties).
struct ChartFill {
    std::uint32_t type;
    ChartColour colour;          // alpha: the fill opacity
    std::uint32_t rawColour;
    ChartColour backColour;      // alpha: the back opacity
    std::uint32_t rawBackColour;
    std::uint32_t focus, shadeColours, shadePreset, shadeType, toRight, toBottom;
    std::uint32_t angle;         // whole 45-degree steps
};

struct ChartFrameFormat {
    ChartLineFormat line;
    ChartAreaFormat area;
    ChartFill* fill;  // owned, or null
};

struct ChartText {
    char16_t* text;  // owned, NUL-terminated, or null
    std::uint32_t horizontal, vertical;
    ChartColour colour;
    std::int32_t x, y, dx, dy;
    std::uint32_t rotation, icv;
};

struct ChartValueRange {
    double minimum, maximum, major, minor, cross;
    std::uint16_t flags;  // bits 0-4 automatic min, max, major, minor, cross; bit 5 logarithmic
};

enum : std::uint32_t {
    ChartAxisLine_axis = 0,
    ChartAxisLine_major = 1,
    ChartAxisLine_minor = 2,
    ChartAxisLine_walls = 3,
};

struct ChartAxis {
    ChartValueRange* range;  // owned, or null
    std::uint16_t crossing, labelInterval, tickInterval, categoryFlags;
    std::uint16_t* dateExtension;  // owned, eight words, or null
    std::uint32_t majorTick, minorTick, labelPosition;
    ChartColour labelColour;
    std::uint32_t labelIcv;
    ChartLineFormat* lines[4];  // owned, by ChartAxisLine_
    std::uint32_t numberFormat;
    double multiplier;
    ChartText* title;  // owned
    std::uint16_t fontHeight;  // twips, 0 when none
};

struct Chart;

struct ChartAxisParent {
    ChartAxis* category;  // owned
    ChartAxis* value;
    ChartAxis* series;
    std::int32_t x, y, dx, dy;  // 1/4000 of the chart until scaled, then 16.16 inches
    Chart* chart;
};

struct ChartLegend {
    std::int32_t x, y, dx, dy;
    ChartFrameFormat frame;
    std::uint32_t frameType;
    std::uint8_t type, spacing;
    std::uint16_t flags;
};

struct ChartDataFormat {
    std::uint16_t point;   // 0xFFFF: the whole series
    std::uint16_t series;
    std::uint32_t number;
    ChartLineFormat* line;  // owned, or null
    ChartAreaFormat* area;
    ChartMarkerFormat* marker;
    ChartFill* fill;
    std::uint32_t explosion;
    ChartDataFormat* next;
};

struct ChartErrorBar {
    std::uint8_t type, source;
    double value;
    std::uint16_t count;
};

// One cell of a value list.
enum : std::uint32_t {
    ChartCell_empty = 0,
    ChartCell_number = 4,
    ChartCell_text = 5,
};

struct ChartValueCell {
    std::uint32_t kind;
    double number;
    char16_t* text;  // owned
};

struct ChartValueArray {
    std::uint32_t count;
    ChartValueCell* cells;  // owned, count entries
};

struct ChartDataRef {
    std::uint32_t numberFormat;
    const char16_t* code;      // the book's, not owned
    std::uint16_t formulaLength;
    std::uint8_t* formula;     // owned
    std::uint8_t type;         // 2: a worksheet reference
    ChartValueArray* values;   // owned; values and categories only
};

enum : std::uint32_t {
    ChartData_numbers = 1,
    ChartData_texts = 3,
};

struct ChartSeries {
    std::uint32_t categoryType, valueType;  // ChartData_
    std::uint16_t categoryCount, valueCount;
    ChartDataRef name, values, categories;
    ChartDataFormat* formats;  // owned list
    ChartErrorBar* errorBar;   // owned
    std::uint16_t parent;
    char16_t* title;           // owned, the series name, or null
};

enum : std::uint32_t {
    ChartType_none = 0,
    ChartType_line = 1,
    ChartType_bar = 2,
    ChartType_pie = 3,
    ChartType_doughnut = 7,
};

struct Chart {
    std::uint32_t references;
    std::int32_t left, top, right, bottom;  // 16.16 inches
    ChartText* title;
    ChartFrameFormat chartFrame;
    std::uint32_t chartFrameType;
    ChartFrameFormat plotFrame;
    std::uint32_t plotFrameType;
    ChartAxisParent primary;
    ChartAxisParent* secondary;
    ChartLegend* legend;
    std::uint32_t type;        // ChartType_
    std::uint16_t overlap;     // bar overlap, or the pie's start angle
    std::uint16_t gap;         // bar gap, or the doughnut's hole
    ChartDataFormat* formats;  // the chart group's
    std::uint32_t groupFlags;
    ChartSeries** series;
    std::uint16_t seriesCount;
    std::uint16_t dataKind;    // the last SIINDEX: 1 values, 2 categories
    double leftMargin, topMargin;
    std::uint32_t date1904;
    SheetWorkbook* book;       // not owned
    std::uint32_t serial;      // names the chart within its book
};

// A new chart: the template (black-lined white chart area, grey-lined silver
// plot area, gap 50) with one reference; null when memory runs out.
Chart* XlsChart_create();
// Drops a reference; the last one frees the chart. Null accepted.
void XlsChart_release(Chart* chart);
// 14 when the chart already has 255 references.
[[nodiscard]] ErrorNumber XlsChart_addRef(Chart* chart);
// Turns the axis parent's and the legend's positions, in 1/4000 of the chart
// rectangle, into 16.16 inches.
void XlsChart_scaleLayout(Chart* chart);

// Adds chart to book as a chart member (embedded or a chart sheet) named
// "chart 0x%x" from the book's chart counter, which it advances, so that the
// charts of a book never share a name. 16 without book or chart, 1.
[[nodiscard]] ErrorNumber XlsChart_addMember(SheetWorkbook* book, Chart* chart, std::uint32_t* counter,
                                             int embedded);

void ChartDataFormat_freeList(ChartDataFormat* list);

// A list of count empty cells; null when memory runs out.
ChartValueArray* ChartValueArray_create(std::uint32_t count);
void ChartValueArray_free(ChartValueArray* array);
// 16 without array, 8 for an index beyond the array.
[[nodiscard]] ErrorNumber ChartValueArray_setNumber(ChartValueArray* array, std::uint32_t index, double value);
// The array takes text (also on failure).
[[nodiscard]] ErrorNumber ChartValueArray_setText(ChartValueArray* array, std::uint32_t index, char16_t* text);
// The number of a cell; 0 for texts, empty cells and indexes beyond the array.
double ChartValueArray_numberAt(const ChartValueArray* array, std::uint32_t index);
// The text of a text cell, or null (not a copy).
const char16_t* ChartValueArray_textAt(const ChartValueArray* array, std::uint32_t index);
// True when the cell holds a number.
bool ChartValueArray_hasNumber(const ChartValueArray* array, std::uint32_t index);

// Excel chart model: the chart template, lifetime and value arrays.
#include "office/excel/chart_model.h"

#include <cstdio>

#include "office/excel/sheet_book.h"
#include "platform/heap.h"

namespace {

// Accepts null, so the callers can pass a title without checking whether there is one.
void freeText(ChartText* text)
{
    if (text == nullptr)
        return;
    Heap_free(text->text);
    Heap_free(text);
}

void freeAxis(ChartAxis* axis)
{
    if (axis == nullptr)
        return;
    Heap_free(axis->range);
    Heap_free(axis->dateExtension);
    // Each line format is a heap block of its own; the array that holds the pointers is part of
    // the axis.
    for (ChartLineFormat* line : axis->lines)
        Heap_free(line);
    freeText(axis->title);
    Heap_free(axis);
}

// Frees the axes but not the parent, because the primary parent is embedded in the chart while the
// secondary one is a separate block that freeChart frees. The pointers are cleared, so a second
// call finds nothing to free.
void freeAxes(ChartAxisParent* parent)
{
    freeAxis(parent->category);
    freeAxis(parent->value);
    freeAxis(parent->series);
    parent->category = parent->value = parent->series = nullptr;
}

// Frees what the reference holds, not the reference itself, which is embedded in its series.
void freeReference(ChartDataRef* reference)
{
    Heap_free(reference->formula);
    ChartValueArray_free(reference->values);
}

void freeSeries(ChartSeries* series)
{
    if (series == nullptr)
        return;
    freeReference(&series->name);
    freeReference(&series->values);
    freeReference(&series->categories);
    ChartDataFormat_freeList(series->formats);
    Heap_free(series->errorBar);
    Heap_free(series->title);
    Heap_free(series);
}

// Runs when the last reference is released. Members reached through a pointer are freed with their
// contents first; embedded ones, such as the primary axes and the two frames, lose only their
// contents and go with the chart block.
void freeChart(Chart* chart)
{
    freeAxes(&chart->primary);
    if (chart->secondary != nullptr) {
        freeAxes(chart->secondary);
        Heap_free(chart->secondary);
    }
    Heap_free(chart->chartFrame.fill);
    Heap_free(chart->plotFrame.fill);
    if (chart->legend != nullptr) {
        Heap_free(chart->legend->frame.fill);
        Heap_free(chart->legend);
    }
    // The series go before the array that holds their pointers.
    for (std::uint32_t i = 0; i < chart->seriesCount; ++i)
        freeSeries(chart->series[i]);
    Heap_free(chart->series);
    ChartDataFormat_freeList(chart->formats);
    freeText(chart->title);
    Heap_free(chart);
}

// Maps a value in 4000ths of extent to extent's own units, truncating toward zero: v = 1000 with
// extent 600 gives 150. The product is taken in 64 bits because 4000 * 600000 would already
// overflow 32.
std::int32_t scaled(std::int32_t v, std::int32_t extent)
{
    return std::int32_t(std::int64_t(v) * extent / 4000);
}

}  // namespace

Chart* XlsChart_create()
{
    // The block is zeroed, so the legend, secondary axes, series and title start as null, which
    // freeChart relies on for a chart that was never filled in.
    auto* chart = static_cast<Chart*>(Heap_calloc(1, sizeof(Chart)));
    if (chart == nullptr)
        return nullptr;
    // The caller owns this first reference and gives it up with XlsChart_release.
    chart->references = 1;
    ChartFrameFormat& area = chart->chartFrame;
    area.line = ChartLineFormat{{0, 0, 0, 255}, 77, 0, 0, 1};
    area.area = ChartAreaFormat{{255, 255, 255, 255}, {0, 0, 0, 255}, 1, 78, 77, 1};
    ChartFrameFormat& plot = chart->plotFrame;
    plot.line = ChartLineFormat{{128, 128, 128, 255}, 23, 0, 0, 0};
    plot.area = ChartAreaFormat{{192, 192, 192, 255}, {0, 0, 0, 255}, 1, 22, 79, 0};
    // This back pointer is not counted as a reference; if it were, the count could never fall to
    // 0.
    chart->primary.chart = chart;
    chart->gap = 50;
    return chart;
}

ErrorNumber XlsChart_addRef(Chart* chart)
{
    if (chart == nullptr)
        return Err_nullArgument;
    // The count stops at 255. On this error it is unchanged, so the caller holds no new reference
    // and must not release one.
    if (chart->references >= 255)
        return Err_indexTooLarge;
    ++chart->references;
    return Err_none;
}

void XlsChart_release(Chart* chart)
{
    // Each successful XlsChart_addRef needs one release of its own; the chart is gone once the
    // count reaches 0.
    if (chart != nullptr && --chart->references == 0)
        freeChart(chart);
}

// Rewrites the layout in place, so it must run only once per chart: with a width of 800, an x of
// 500 becomes 100, and a second call would make it 20. The results are relative to the chart's
// left and top, which are not added.
void XlsChart_scaleLayout(Chart* chart)
{
    const std::int32_t w = chart->right - chart->left, h = chart->bottom - chart->top;
    ChartAxisParent& p = chart->primary;
    p.x = scaled(p.x, w);
    p.dx = scaled(p.dx, w);
    p.y = scaled(p.y, h);
    p.dy = scaled(p.dy, h);
    if (chart->legend != nullptr) {
        ChartLegend& l = *chart->legend;
        l.x = scaled(l.x, w);
        l.dx = scaled(l.dx, w);
        l.y = scaled(l.y, h);
        l.dy = scaled(l.dy, h);
    }
}

ErrorNumber XlsChart_addMember(SheetWorkbook* book, Chart* chart, std::uint32_t* counter, int embedded)
{
    if (book == nullptr || chart == nullptr || counter == nullptr)
        return Err_nullArgument;
    char name[24];
    // The number is one above the counter, in hex: a counter of 25 gives "chart 0x1a". The longest
    // name has 16 characters, so it fits the buffer with its NUL.
    const int n = std::snprintf(name, sizeof name, "chart 0x%x", *counter + 1);
    char16_t wide[24];
    // Running up to and including n copies the terminating NUL as well.
    for (int i = 0; i <= n; ++i)
        wide[i] = char16_t(name[i]);
    ERR_TRY(SheetBook_addChart(book, chart, wide, embedded));
    // The counter moves only after the book has accepted the chart, so a failed add leaves the
    // number for the next one.
    chart->serial = ++*counter;
    return Err_none;
}

void ChartDataFormat_freeList(ChartDataFormat* list)
{
    while (list != nullptr) {
        // next has to be read before the node that holds it is freed.
        ChartDataFormat* next = list->next;
        Heap_free(list->line);
        Heap_free(list->area);
        Heap_free(list->marker);
        Heap_free(list->fill);
        Heap_free(list);
        list = next;
    }
}

ChartValueArray* ChartValueArray_create(std::uint32_t count)
{
    auto* array = static_cast<ChartValueArray*>(Heap_calloc(1, sizeof(ChartValueArray)));
    // A count of 0 gives a valid array without cells, on which every index is out of range; null
    // means out of memory only.
    if (array == nullptr || count == 0)
        return array;
    // Zeroed cells hold no text, so the setters and ChartValueArray_free can free a cell's text
    // without knowing whether it was ever set.
    array->cells = static_cast<ChartValueCell*>(Heap_calloc(count, sizeof(ChartValueCell)));
    if (array->cells == nullptr) {
        Heap_free(array);
        return nullptr;
    }
    array->count = count;
    return array;
}

void ChartValueArray_free(ChartValueArray* array)
{
    if (array == nullptr)
        return;
    for (std::uint32_t i = 0; i < array->count; ++i)
        Heap_free(array->cells[i].text);
    Heap_free(array->cells);
    Heap_free(array);
}

ErrorNumber ChartValueArray_setNumber(ChartValueArray* array, std::uint32_t index, double value)
{
    if (array == nullptr)
        return Err_nullArgument;
    if (index >= array->count)
        return Err_badArgument;
    ChartValueCell& cell = array->cells[index];
    // The cell may hold a string from an earlier ChartValueArray_setText, which would be lost when
    // the cell is overwritten.
    Heap_free(cell.text);
    cell = ChartValueCell{ChartCell_number, value, nullptr};
    return Err_none;
}

// Takes ownership of text in every case: on an error it is freed here, so the caller must not
// touch it afterwards. It must not be the string the cell already holds, since that is freed
// first.
ErrorNumber ChartValueArray_setText(ChartValueArray* array, std::uint32_t index, char16_t* text)
{
    if (array == nullptr || index >= array->count) {
        Heap_free(text);
        return array == nullptr ? Err_nullArgument : Err_badArgument;
    }
    ChartValueCell& cell = array->cells[index];
    Heap_free(cell.text);
    cell = ChartValueCell{ChartCell_text, 0, text};
    return Err_none;
}

// Returns 0 for a missing or non-numeric cell too; ask ChartValueArray_hasNumber to tell that from
// a stored 0.
double ChartValueArray_numberAt(const ChartValueArray* array, std::uint32_t index)
{
    if (!ChartValueArray_hasNumber(array, index))
        return 0;
    return array->cells[index].number;
}

// The string still belongs to the array and lasts until the cell is set again or the array is
// freed.
const char16_t* ChartValueArray_textAt(const ChartValueArray* array, std::uint32_t index)
{
    if (array == nullptr || index >= array->count || array->cells[index].kind != ChartCell_text)
        return nullptr;
    return array->cells[index].text;
}

bool ChartValueArray_hasNumber(const ChartValueArray* array, std::uint32_t index)
{
    // The null and range tests must come before the cell is read.
    return array != nullptr && index < array->count && array->cells[index].kind == ChartCell_number;
}
